/*
 * vnsb16.drv: our DIGITAL driver for a Sound Blaster 16-compatible card,
 * with the DSP 4 dialect (dsp4.c); vnsbpro.drv: the same driver with the
 * DSP 3 dialect (dsp3.c) for a Sound Blaster Pro, which plays on a 16 too.
 * The two differ only in how they talk to the DSP (card.h).
 *
 * Written against the DIGITAL driver contract in drivers/driver_abi.h alone.
 * The card plays one circular DMA buffer in conventional memory with
 * auto-initialised DMA; the driver's Tick mixes the voices into that buffer
 * a fixed distance ahead of the position the DMA controller reports.
 *
 * Settings come from the setup record: base port (bytes 0-1), IRQ (byte 8),
 * 8-bit DMA (byte 9), 16-bit DMA (byte 10), each 0 for the default; the
 * output format (formatFlags) and rate (sampleRate, kept within the card's
 * 5000 to 44100 Hz; 0 means 22050 Hz).
 *
 * Samples: RegisterSample reads the data into the driver's own heap block
 * and keeps it as signed 16-bit. Its flags fix the data's format: bit 0
 * 16-bit (else 8-bit), bit 2 signed (else unsigned); the WAV loader's 0 and
 * 5 give the usual 8-bit unsigned and 16-bit signed data. A handle is the
 * slot number in bits 0-6 and the slot's generation in bits 7-14, so a
 * handle that was released and whose slot was reused is refused instead of
 * playing someone else's sound.
 *
 * Voices: a voice starts when its startMark appears (the driver takes the
 * region, clears both marks and sets playing); it stops at its end with
 * playing 0, or fades out within a few milliseconds when the host clears
 * playing. Only the loop bit of the voice's flags counts; the data's format
 * is the one it was registered with. driverState and driverPrivate are left
 * alone (the MIDI driver may use them).
 *
 * Interrupt level: Tick and the IRQ handler use only the port services, the
 * mixer and the driver's static memory. What they write is named isr_ (the
 * mix, the voice watch and the frame counts for Tick, the IRQ count for the
 * handler, which also starts voices the host handed over, as Tick does;
 * the two never interrupt each other); the main line touches isr_ state
 * only while Tick and the handler are kept out (inside vn_enter_critical/vn_leave_critical, or with
 * g_running 0) or, for the volatile isr_irqCount, by single reads, and the g_ state that interrupt
 * code reads is written by the main line only, g_running last as the single store that hands the
 * card to Tick.
 */
#include "chips/i8237.h"
#include "chips/i8254.h"
#include "chips/sb16.h"
#include "driverfiles/common/digital_driver.h"
#include "driverfiles/common/digital_samples.h"
#include "driverfiles/common/dos_memory.h"
#include "driverfiles/common/driver_runtime.h"
#include "driverfiles/common/isa_dma.h"
#include "driverfiles/common/pic.h"
#include "driverfiles/sb16/card.h"
#include "driverfiles/sb16/mixer.h"
#include "drivers/driver_abi.h"

/* Single transfers, auto-init, read from memory (playback). */
#define DMA_MODE_PLAYBACK_AUTO (I8237_MODE_SINGLE | I8237_MODE_AUTO_INIT | I8237_MODE_READ_MEMORY)

#define SB_RATE_DEFAULT_HZ 22050u

#define SB_BUFFER_FRAMES 8192u
/* How far ahead of the DMA position the mix is kept: the most frames the
 * card played from one Tick to the next lately, and a guard for a Tick a
 * little late. A sound a Tick starts is heard that much later, so the lead
 * follows the Ticks instead of allowing for the slowest timer: it starts at
 * SB_LEAD_MS, rises at once to a longer gap, and once a window of Ticks
 * comes down to what the window's longest gap needed. */
#define SB_LEAD_MS 30u
#define SB_LEAD_GUARD_MS 3u
/* A voice a Tick starts is mixed from this far past the card's position
 * (start_voices_early): room for the card's own read-ahead while the Tick
 * writes, no more, since every frame of it is delay before the sound. */
#define SB_START_GUARD_MS 1u
/* The card interrupts this often while it plays, and its IRQ handler
 * starts a voice the host handed over at once (start_handed_over): a
 * sound waits for the next of these, not for the next Tick, which may be
 * a whole timer period away. Each interrupt wakes a program idling for
 * one, so shorter blocks cost more than they gain (2 ms doubled an idle
 * program's share of a core against half-buffer blocks, 4 ms took half
 * as much more for about the same delay). */
#define SB_START_POLL_MS 4u
#define SB_LEAD_WINDOW_TICKS 64u
#define SB_LEAD_FRAMES_MAX (SB_BUFFER_FRAMES / 2u)

#define SB_RESET_POLLS 1000u
#define SB_WRITE_POLLS 10000u
#define SB_READ_POLLS 10000u

/* Init's test transfer: a few units of silence, one block, and a wait for
 * its IRQ bounded both in machine time (PIT counts) and in polls, so that
 * it ends on any machine. A wait that saw the PIT stand still for
 * CHECK_STILL_POLLS polls is on a machine whose time moves only between
 * calls (stepped by hand): there the card's own select registers decide. */
#define CHECK_UNITS 16u
#define CHECK_WAIT_COUNTS 47727u /* 40 ms of PIT input clocks */
#define CHECK_POLLS_MAX 200000u
#define CHECK_STILL_POLLS 1000u

#define SAMPLE_LENGTH_MAX 0x3FFFFFFFu /* keeps the byte count within 32 bits */

/* ------------------------------------------------------------ state */

typedef struct SampleSlot {
    int16_t* data;
    uint32_t length;
} SampleSlot;

/* What a voice's record held when the driver last looked at it. */
typedef struct VoiceWatch {
    uint32_t rate;
    uint8_t volume;
    uint8_t pan;
    uint8_t started; /* the driver set playing for this voice */
    uint8_t slot;
} VoiceWatch;

CardSettings g_card = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

/* Conventional-memory block of the DMA buffer. */
static uint16_t g_dmaSelector = 0;
static int g_dmaAllocated = 0;
static uint8_t* g_dmaBuffer = 0;
static uint32_t g_dmaLinear = 0;

/* The card's IRQ vector while our handler is installed. */
static PicHandler g_irqHandler = {0, 0, 0};
static volatile uint32_t isr_irqCount = 0;

/* Mixing progress in frames, counted from StartOutput (wrapping). */
static uint32_t isr_playedFrames = 0;
static uint32_t isr_writtenFrames = 0;
static uint32_t isr_lastPlayFrame = 0;
static uint32_t g_leadFrames = 0; /* the lead before the Ticks are known */
static uint32_t g_guardFrames = 0;
static uint32_t g_startGuardFrames = 0;
static uint32_t g_pollFrames = 0; /* the card's block: SB_START_POLL_MS */
static uint32_t isr_leadFrames = 0;
static uint32_t isr_windowMostPlayed = 0; /* frames, from one Tick to the next */
static uint32_t isr_windowTicks = 0;
static uint32_t g_rampFrames = 0;

static VnMixVoice isr_mix[VN_MIX_MAX_VOICES] = {{0}};
static VoiceWatch isr_watch[VN_MIX_MAX_VOICES] = {{0}};
static int32_t isr_accumulator[VN_MIX_CHUNK_FRAMES * 2] = {0};
static SampleSlot g_samples[VN_SAMPLE_SLOTS] = {{0}};
static VnSampleTag g_sampleTags[VN_SAMPLE_SLOTS] = {{0}};

int channels(void) {
    return g_card.stereo ? 2 : 1;
}
static uint32_t bytes_per_frame(void) {
    return (uint32_t)channels() * (g_card.bits16 ? 2u : 1u);
}
static uint32_t buffer_bytes(void) {
    return SB_BUFFER_FRAMES * bytes_per_frame();
}

/* ------------------------------------------------------------ ports */

uint8_t in_byte(uint32_t port) {
    return (uint8_t)g_host->PortInByte(port);
}
void out_byte(uint32_t port, uint32_t value) {
    g_host->PortOutByte(port, value & 0xFFu);
}

void dsp_write(uint32_t value) {
    for (uint32_t i = 0; i < SB_WRITE_POLLS; i++) {
        if ((in_byte(g_card.base + SB16_PORT_DSP_WRITE) & SB16_STATUS_BIT) == 0) break;
    }
    out_byte(g_card.base + SB16_PORT_DSP_WRITE, value);
}

/* The next byte from the DSP, or -1 when none comes. */
static int32_t dsp_read(void) {
    for (uint32_t i = 0; i < SB_READ_POLLS; i++) {
        if (in_byte(g_card.base + SB16_PORT_DSP_READ_STATUS) & SB16_STATUS_BIT) {
            return in_byte(g_card.base + SB16_PORT_DSP_READ);
        }
    }
    return -1;
}

/* The reset handshake: 1 then 0 to the reset port, then 0xAA to read. */
int dsp_reset(void) {
    out_byte(g_card.base + SB16_PORT_DSP_RESET, SB16_RESET_START);
    /* The card wants the 1 held for 3 us: a few bus cycles. */
    for (int i = 0; i < 8; i++) in_byte(g_card.base + SB16_PORT_DSP_RESET);
    out_byte(g_card.base + SB16_PORT_DSP_RESET, SB16_RESET_END);
    for (uint32_t i = 0; i < SB_RESET_POLLS; i++) {
        if ((in_byte(g_card.base + SB16_PORT_DSP_READ_STATUS) & SB16_STATUS_BIT) &&
            in_byte(g_card.base + SB16_PORT_DSP_READ) == SB16_RESET_READY) {
            return 1;
        }
    }
    return 0;
}

static int dsp_version_major(void) {
    dsp_write(SB16_CMD_VERSION);
    const int32_t major = dsp_read();
    dsp_read(); /* minor */
    return major;
}

uint32_t mixer_read(uint32_t reg) {
    out_byte(g_card.base + SB16_PORT_MIXER_INDEX, reg);
    return in_byte(g_card.base + SB16_PORT_MIXER_DATA);
}

void mixer_write(uint32_t reg, uint32_t value) {
    out_byte(g_card.base + SB16_PORT_MIXER_INDEX, reg);
    out_byte(g_card.base + SB16_PORT_MIXER_DATA, value);
}

/* ------------------------------------------------------------ DMA */

static uint8_t dma_channel(void) {
    return g_card.bits16 ? g_card.dma16 : g_card.dma8;
}

/* Transfers of the whole buffer: bytes on channels 0-3, words on 4-7. */
static uint32_t dma_units(void) {
    return buffer_bytes() / (g_card.bits16 ? 2u : 1u);
}

/* Programs the card's channel for `units` transfers from the start of the
 * buffer in the given mode, and unmasks it. */
static void dma_program(uint32_t mode, uint32_t units) {
    isa_dma_program(g_host, dma_channel(), g_dmaLinear, mode, units);
}

/* The frame the card takes next, from the channel's current count. */
static uint32_t dma_play_frame(void) {
    const uint32_t remaining = isa_dma_remaining(g_host, dma_channel());
    const uint32_t units = dma_units();
    if (remaining == 0 || remaining > units) return 0;
    return ((units - remaining) / (uint32_t)channels()) % SB_BUFFER_FRAMES;
}

/* ------------------------------------------------------------ conventional memory */

/* The DMA buffer, within one 64 KB page. */
static int buffer_acquire(void) {
    if (g_dmaAllocated) return 1;
    uint16_t selector = 0;
    uint32_t linear = 0;
    if (!dos_allocate_dma_buffer(g_host, buffer_bytes(), &selector, &linear)) return 0;
    g_dmaSelector = selector;
    g_dmaAllocated = 1;
    g_dmaLinear = linear;
    g_dmaBuffer = (uint8_t*)(uintptr_t)linear;
    return 1;
}

static void buffer_release(void) {
    if (!g_dmaAllocated) return;
    dos_free(g_host, g_dmaSelector);
    g_dmaAllocated = 0;
    g_dmaBuffer = 0;
    g_dmaLinear = 0;
}

static void buffer_silence(void) {
    const uint8_t silence = g_card.bits16 ? 0x00u : 0x80u;
    g_host->memset(g_dmaBuffer, silence, buffer_bytes());
}

/* ------------------------------------------------------------ the card's IRQ */

static void start_handed_over(uint8_t* started);

/* Acknowledges whichever of the card's interrupts is pending, then the
 * interrupt controllers, and starts the voices the host handed over since
 * the last look. The rest of the mixing happens in Tick. */
static void VN_CALL sb_irq_handler(void) {
    const HostServices* host = g_host;
    if (host == 0) return;
    dsp_acknowledge_irq(host);
    pic_end_of_interrupt(host, g_card.irq);
    isr_irqCount = isr_irqCount + 1u;
    if (g_running && g_voices != 0) {
        uint8_t started[VN_MIX_MAX_VOICES];
        start_handed_over(started);
    }
}

static void irq_install(void) {
    pic_install_handler(g_host, &g_irqHandler, g_card.irq, sb_irq_handler);
}

static void irq_remove(void) {
    pic_remove_handler(g_host, &g_irqHandler);
}

/* ------------------------------------------------------------ voices */

static SampleSlot* slot_of(int32_t handle) {
    const int index = vn_sample_slot(g_sampleTags, handle);
    return index < 0 ? 0 : &g_samples[index];
}

static void voice_gains(volatile VoiceRecord* record, int32_t gains[2]) {
    vn_mix_gains(record->volume, record->pan, channels(), gains);
}

static void voice_stopped(int v) {
    isr_mix[v].active = 0;
    if (isr_watch[v].started) {
        g_voices[v].playing = 0;
        isr_watch[v].started = 0;
    }
}

/* Starts the voice on the region that the host handed over. */
static void voice_take(int v) {
    volatile VoiceRecord* record = &g_voices[v];
    VnVoiceRegion region;
    vn_voice_take_region(record, &region);

    VnMixVoice* voice = &isr_mix[v];
    SampleSlot* slot = slot_of(region.sample);
    voice->active = 0;
    int started = 0;
    if (slot != 0 && vn_voice_region_fit(&region, slot->length)) {
        int32_t gains[2];
        voice_gains(record, gains);
        isr_watch[v].volume = record->volume;
        isr_watch[v].pan = record->pan;
        isr_watch[v].rate = record->rate;
        isr_watch[v].slot = (uint8_t)(slot - g_samples);
        vn_mix_step(isr_watch[v].rate, g_card.rateHz, &voice->stepWhole, &voice->stepFraction);
        started = vn_mix_start(voice, slot->data, region.start, region.end,
                               (region.flags & VN_SAMPLE_FLAG_LOOP) != 0, region.loopStart,
                               region.loopEnd, gains);
    }
    if (started) {
        isr_watch[v].started = 1;
        record->playing = 1;
    } else {
        voice_stopped(v);
        record->playing = 0;
    }
}

/* Volume, pan and rate as the host left them; a cleared playing fades the
 * voice out. */
static void voice_follow(int v) {
    volatile VoiceRecord* record = &g_voices[v];
    VnMixVoice* voice = &isr_mix[v];
    if (!voice->active || voice->releasing) return;
    if (record->playing == 0) {
        vn_mix_release(voice, g_rampFrames);
        return;
    }
    const uint8_t volume = record->volume;
    const uint8_t pan = record->pan;
    if (volume != isr_watch[v].volume || pan != isr_watch[v].pan) {
        int32_t gains[2];
        vn_mix_gains(volume, pan, channels(), gains);
        vn_mix_set_gains(voice, gains, g_rampFrames);
        isr_watch[v].volume = volume;
        isr_watch[v].pan = pan;
    }
    const uint32_t rate = record->rate;
    if (rate != isr_watch[v].rate) {
        vn_mix_step(rate, g_card.rateHz, &voice->stepWhole, &voice->stepFraction);
        isr_watch[v].rate = rate;
    }
}

static void voices_silence(void) {
    for (int v = 0; v < VN_MIX_MAX_VOICES; v++) voice_stopped(v);
}

/* ------------------------------------------------------------ mixing */

/* Mixes frames into the DMA buffer from frame index `at`, without wrapping. */
static void mix_into_buffer(uint32_t at, uint32_t frames) {
    const int ch = channels();
    const uint32_t values = frames * (uint32_t)ch;
    vn_mix_clear(isr_accumulator, values);
    for (int v = 0; v < g_granted; v++) {
        if (isr_mix[v].active) vn_mix_voice(&isr_mix[v], isr_accumulator, frames, ch);
    }
    if (g_card.bits16) {
        vn_mix_store_s16(isr_accumulator, (int16_t*)g_dmaBuffer + at * (uint32_t)ch, values);
    } else {
        vn_mix_store_u8(isr_accumulator, g_dmaBuffer + at * (uint32_t)ch, values);
    }
}

/* Silences frames [from, from + count) of the buffer, wrapping. */
static void silence_frames(uint32_t from, uint32_t count) {
    const uint8_t silence = g_card.bits16 ? 0x00u : 0x80u;
    while (count > 0) {
        uint32_t run = SB_BUFFER_FRAMES - from;
        if (run > count) run = count;
        g_host->memset(g_dmaBuffer + from * bytes_per_frame(), silence, run * bytes_per_frame());
        count -= run;
        from = (from + run) % SB_BUFFER_FRAMES;
    }
}

static uint32_t lead_for_gap(uint32_t played) {
    const uint32_t lead = played + g_guardFrames;
    return lead < SB_LEAD_FRAMES_MAX ? lead : SB_LEAD_FRAMES_MAX;
}

/* Sets the lead from the frames the card played since the last Tick (see
 * SB_LEAD_MS). */
static void follow_tick_spacing(uint32_t played) {
    const uint32_t lead = lead_for_gap(played);
    if (lead > isr_leadFrames) isr_leadFrames = lead;
    if (played > isr_windowMostPlayed) isr_windowMostPlayed = played;
    if (++isr_windowTicks < SB_LEAD_WINDOW_TICKS) return;
    isr_leadFrames = lead_for_gap(isr_windowMostPlayed);
    isr_windowMostPlayed = 0;
    isr_windowTicks = 0;
}

/* Brings the mix up to the lead distance ahead of the card. What the card
 * has played is silenced behind it, so that if ticks ever come too late the
 * card plays silence rather than old sound; mixing then resumes at the
 * card. */
static void mix_ahead(void) {
    const uint32_t play = dma_play_frame();
    const uint32_t played = (play + SB_BUFFER_FRAMES - isr_lastPlayFrame) % SB_BUFFER_FRAMES;
    silence_frames(isr_lastPlayFrame, played);
    isr_playedFrames += played;
    isr_lastPlayFrame = play;
    follow_tick_spacing(played);
    if ((int32_t)(isr_writtenFrames - isr_playedFrames) < 0) isr_writtenFrames = isr_playedFrames;
    const uint32_t target = isr_playedFrames + isr_leadFrames;
    while ((int32_t)(target - isr_writtenFrames) > 0) {
        const uint32_t at = isr_writtenFrames % SB_BUFFER_FRAMES;
        uint32_t frames = target - isr_writtenFrames;
        if (frames > VN_MIX_CHUNK_FRAMES) frames = VN_MIX_CHUNK_FRAMES;
        if (frames > SB_BUFFER_FRAMES - at) frames = SB_BUFFER_FRAMES - at;
        mix_into_buffer(at, frames);
        isr_writtenFrames += frames;
    }
}

/* Adds the voices marked in `started` into frames [at, at + frames) of the
 * buffer (no wrap) as they are written there: read back into the
 * accumulator, the voices mixed in, stored again. */
static void mix_into_written(uint32_t at, uint32_t frames, const uint8_t* started) {
    const int ch = channels();
    const uint32_t values = frames * (uint32_t)ch;
    if (g_card.bits16) {
        const int16_t* stored = (const int16_t*)g_dmaBuffer + at * (uint32_t)ch;
        for (uint32_t i = 0; i < values; i++)
            isr_accumulator[i] = (int32_t)stored[i] * VN_MIX_UNITY;
    } else {
        const uint8_t* stored = g_dmaBuffer + at * (uint32_t)ch;
        for (uint32_t i = 0; i < values; i++)
            isr_accumulator[i] = ((int32_t)stored[i] - 128) * 256 * VN_MIX_UNITY;
    }
    for (int v = 0; v < g_granted; v++) {
        if (started[v] && isr_mix[v].active) vn_mix_voice(&isr_mix[v], isr_accumulator, frames, ch);
    }
    if (g_card.bits16) {
        vn_mix_store_s16(isr_accumulator, (int16_t*)g_dmaBuffer + at * (uint32_t)ch, values);
    } else {
        vn_mix_store_u8(isr_accumulator, g_dmaBuffer + at * (uint32_t)ch, values);
    }
}

/* A voice a Tick starts is heard a start guard after the card's position,
 * not a whole lead later: it is mixed into what is already written ahead
 * of the card from there on, and the mix goes on from the written end as
 * before. */
static void start_voices_early(const uint8_t* started) {
    const uint32_t play = dma_play_frame();
    const uint32_t played = (play + SB_BUFFER_FRAMES - isr_lastPlayFrame) % SB_BUFFER_FRAMES;
    uint32_t from = isr_playedFrames + played + g_startGuardFrames;
    while ((int32_t)(isr_writtenFrames - from) > 0) {
        const uint32_t at = from % SB_BUFFER_FRAMES;
        uint32_t frames = isr_writtenFrames - from;
        if (frames > VN_MIX_CHUNK_FRAMES) frames = VN_MIX_CHUNK_FRAMES;
        if (frames > SB_BUFFER_FRAMES - at) frames = SB_BUFFER_FRAMES - at;
        mix_into_written(at, frames, started);
        from += frames;
    }
}

/* Takes every voice whose startMark the host set and mixes it in from a
 * start guard past the card's position; `started` marks them. Runs in Tick
 * and in the card's IRQ handler, which never interrupt each other. */
static void start_handed_over(uint8_t* started) {
    int anyStarted = 0;
    for (int v = 0; v < g_granted; v++) {
        started[v] = 0;
        if (g_voices[v].startMark == 0) continue;
        voice_take(v);
        started[v] = (uint8_t)isr_mix[v].active;
        anyStarted |= started[v];
    }
    if (anyStarted) start_voices_early(started);
}

/* ------------------------------------------------------------ settings */

static void log_refusal(const char* what, uint32_t value) {
    vn_log_begin(dsp_log_name);
    vn_log_word(what);
    vn_log_unsigned(value);
    vn_log_end();
}

/* A card whose DSP lacks the commands this driver sends. */
static void log_dsp_too_old(int32_t major) {
    vn_log_begin(dsp_log_name);
    vn_log_word("needs a DSP of version");
    vn_log_unsigned(dsp_major_needed);
    if (major < 0) {
        vn_log_word("or later; the card does not say its version");
    } else {
        vn_log_word("or later; the card's is version");
        vn_log_unsigned((uint32_t)major);
    }
    vn_log_end();
}

static int read_settings(const SetupRecord* setup) {
    const uint32_t base = setup->driverBytes0[0] | ((uint32_t)setup->driverBytes0[1] << 8);
    const uint8_t* bytes = (const uint8_t*)setup;
    const uint32_t irq = bytes[VN_SETUP_IRQ_OFFSET];
    const uint32_t dma8 = bytes[VN_SETUP_DMA8_OFFSET];
    const uint32_t dma16 = bytes[VN_SETUP_DMA16_OFFSET];
    g_card.base = (uint16_t)(base != 0 ? base : VN_DEFAULT_BASE_PORT);
    g_card.irq = (uint8_t)(irq != 0 ? irq : VN_DEFAULT_IRQ);
    g_card.dma8 = (uint8_t)(dma8 != 0 ? dma8 : VN_DEFAULT_DMA8);
    g_card.dma16 = (uint8_t)(dma16 != 0 ? dma16 : VN_DEFAULT_DMA16);
    g_card.stereo = (setup->formatFlags & VN_FORMAT_STEREO) ? 1 : 0;
    g_card.bits16 = (setup->formatFlags & VN_FORMAT_16BIT) ? 1 : 0;
    uint32_t rate = setup->sampleRate;
    if (rate == 0) rate = SB_RATE_DEFAULT_HZ;
    if (rate < SB_RATE_MIN_HZ) rate = SB_RATE_MIN_HZ;
    if (rate > SB_RATE_MAX_HZ) rate = SB_RATE_MAX_HZ;
    if (g_card.stereo && rate > dsp_stereo_rate_max_hz) rate = dsp_stereo_rate_max_hz;
    g_card.rateHz = rate;
    const int irqOk = g_card.irq == 2 || g_card.irq == 5 || g_card.irq == 7 || g_card.irq == 10;
    const int dmaOk = g_card.dma8 <= 3 && g_card.dma16 >= 5 && g_card.dma16 <= 7;
    return irqOk && dmaOk && dsp_format_playable();
}

/* ------------------------------------------------------------ Init's check of the card */

/* Any other line counts as IRQ 10. */
static uint32_t irq_select_bit(void) {
    const uint32_t bit = sb16_irq_select_bit(g_card.irq);
    return bit != 0 ? bit : SB16_IRQ_SELECT_10;
}

/* The card says which IRQ and DMA channels it is set to. */
static int card_set_as_setup(void) {
    if ((mixer_read(SB16_MIXER_IRQ_SELECT) & irq_select_bit()) == 0) {
        log_refusal("the card is not set to the setup's IRQ", g_card.irq);
        return 0;
    }
    if ((mixer_read(SB16_MIXER_DMA_SELECT) & SB16_DMA_SELECT_BIT(dma_channel())) == 0) {
        log_refusal("the card is not set to the setup's DMA channel", dma_channel());
        return 0;
    }
    return 1;
}

static uint32_t pit_count(void) {
    out_byte(I8254_PORT_CONTROL, I8254_CTRL_SELECT_COUNTER0 | I8254_CTRL_ACCESS_LATCH);
    const uint32_t low = in_byte(I8254_PORT_COUNTER0);
    const uint32_t high = in_byte(I8254_PORT_COUNTER0);
    return (high << 8) | low;
}

/* One block of CHECK_UNITS units of silence from the start of the buffer. */
static void check_transfer_start(void) {
    buffer_silence();
    dma_program(I8237_MODE_SINGLE | I8237_MODE_READ_MEMORY, CHECK_UNITS);
    dsp_set_format();
    dsp_start_transfer(0, 0, CHECK_UNITS);
}

/* Waits for the test block's IRQ: 1 when it came or when machine time
 * stood still (nothing to judge by), 0 when the wait's time passed
 * without it. */
static int check_transfer_wait(uint32_t irqsBefore) {
    uint32_t previous = pit_count();
    uint32_t elapsed = 0;
    uint32_t still = 0;
    for (uint32_t poll = 0; poll < CHECK_POLLS_MAX; poll++) {
        if (isr_irqCount != irqsBefore) return 1;
        const uint32_t current = pit_count();
        if (current == previous && elapsed == 0 && ++still >= CHECK_STILL_POLLS) return 1;
        /* The count runs down; a rise is a reload, counted to 0 only. */
        elapsed += current <= previous ? previous - current : previous;
        previous = current;
        if (elapsed >= CHECK_WAIT_COUNTS) break;
    }
    return isr_irqCount != irqsBefore;
}

/* What drivers of the time did at start-up: the card must be set where the
 * setup says (a DSP 4 card reports its settings; an older one has no such
 * registers), and a short transfer must run and raise the card's IRQ. The
 * card and the DMA channel are left idle again. Needs the IRQ handler in
 * place. */
static int card_check(void) {
    if (g_card.dspMajor >= SB16_DSP_MAJOR && !card_set_as_setup()) return 0;
    const uint32_t irqsBefore = isr_irqCount;
    check_transfer_start();
    const int came = check_transfer_wait(irqsBefore);
    isa_dma_mask(g_host, dma_channel());
    dsp_reset();
    dsp_restore_mixer();
    if (!came) log_refusal("a test transfer raised no interrupt on IRQ", g_card.irq);
    return came;
}

/* ------------------------------------------------------------ operations */

static void card_stop(void) {
    if (!g_running) return;
    dsp_stop_transfer();
    isa_dma_mask(g_host, dma_channel());
    g_running = 0;
    voices_silence();
}

static void release_hardware(void) {
    card_stop();
    irq_remove();
    buffer_release();
}

static int acquire_hardware(void) {
    if (!buffer_acquire()) return 0;
    irq_install();
    return 1;
}

static void free_samples(void) {
    for (uint32_t i = 0; i < VN_SAMPLE_SLOTS; i++) {
        SampleSlot* slot = &g_samples[i];
        if (g_sampleTags[i].used && slot->data != 0) g_host->free(slot->data);
        slot->data = 0;
    }
    vn_sample_retire_all(g_sampleTags);
}

void digital_card_release(void) {
    release_hardware();
}

int32_t digital_card_init(SetupRecord* setup, int32_t voicesWanted) {
    if (!read_settings(setup)) return 0;
    if (!dsp_reset()) return 0;
    const int32_t major = dsp_version_major();
    if (major < (int32_t)dsp_major_needed) {
        log_dsp_too_old(major);
        return 0;
    }
    g_card.dspMajor = (uint8_t)major;
    dsp_save_mixer();
    if (!acquire_hardware()) return 0;
    if (!card_check()) {
        release_hardware();
        return 0;
    }
    g_leadFrames = g_card.rateHz * SB_LEAD_MS / 1000u;
    g_guardFrames = g_card.rateHz * SB_LEAD_GUARD_MS / 1000u;
    g_startGuardFrames = g_card.rateHz * SB_START_GUARD_MS / 1000u;
    g_pollFrames = g_card.rateHz * SB_START_POLL_MS / 1000u;
    g_rampFrames = vn_mix_ramp_frames(g_card.rateHz);
    g_granted =
        (voicesWanted <= 0 || voicesWanted > VN_MIX_MAX_VOICES) ? VN_MIX_MAX_VOICES : voicesWanted;
    return g_granted;
}

int32_t digital_card_start(void) {
    if (!acquire_hardware()) return 0;
    voices_silence();
    buffer_silence();
    isr_playedFrames = 0;
    isr_writtenFrames = 0;
    isr_lastPlayFrame = 0;
    isr_leadFrames = g_leadFrames;
    isr_windowMostPlayed = 0;
    isr_windowTicks = 0;
    dma_program(DMA_MODE_PLAYBACK_AUTO, dma_units());
    dsp_write(SB16_CMD_SPEAKER_ON);
    dsp_set_format();
    /* The card interrupts at the end of each short block (SB_START_POLL_MS). */
    dsp_start_transfer(1, g_card.stereo, g_pollFrames * (uint32_t)channels());
    return 1;
}

void digital_card_stop(void) {
    release_hardware();
}

void digital_card_close(void) {
    release_hardware();
    dsp_reset();
    free_samples();
}

void digital_card_tick(void) {
    uint8_t started[VN_MIX_MAX_VOICES];
    start_handed_over(started);
    for (int v = 0; v < g_granted; v++) {
        if (!started[v]) voice_follow(v);
    }
    mix_ahead();
    for (int v = 0; v < g_granted; v++) {
        if (!isr_mix[v].active && isr_watch[v].started) voice_stopped(v);
    }
}

/* ------------------------------------------------------------ samples */

/* Reads length samples from the stream as signed 16-bit; whatever the
 * stream lacks stays silent. */
static void read_sample_data(void* stream, int16_t* data, uint32_t length, uint32_t flags) {
    const int is16 = (flags & VN_SAMPLE_FLAG_16BIT) != 0;
    const int isSigned = (flags & VN_SAMPLE_FLAG_SIGNED) != 0;
    if (is16) {
        const uint32_t got = g_host->fread(data, 2, length, stream);
        for (uint32_t i = got; i < length; i++) data[i] = 0;
        if (!isSigned) {
            for (uint32_t i = 0; i < got; i++) data[i] = (int16_t)((uint16_t)data[i] ^ 0x8000u);
        }
        return;
    }
    /* 8-bit data lands in the upper half of the block and widens forward:
     * sample i reads byte length + i before words up to i are written. */
    uint8_t* bytes = (uint8_t*)data + length;
    const uint32_t got = g_host->fread(bytes, 1, length, stream);
    const uint8_t bias = isSigned ? 0x00u : 0x80u;
    for (uint32_t i = 0; i < length; i++) {
        const uint8_t value = i < got ? (uint8_t)(bytes[i] ^ bias) : 0;
        data[i] = (int16_t)((uint16_t)value << 8);
    }
}

int32_t digital_card_register_sample(void* stream, uint32_t length, uint32_t flags) {
    if (g_host == 0 || stream == 0 || length > SAMPLE_LENGTH_MAX) return VN_SAMPLE_HANDLE_REFUSED;
    const int index = vn_sample_free_slot(g_sampleTags);
    if (index < 0) return VN_SAMPLE_HANDLE_REFUSED;
    SampleSlot* slot = &g_samples[index];
    int16_t* data = 0;
    if (length != 0) {
        data = (int16_t*)g_host->malloc(length * 2u);
        if (data == 0) return VN_SAMPLE_HANDLE_REFUSED;
        read_sample_data(stream, data, length, flags);
    }
    /* A Tick may look the slot up as soon as it is used. */
    const unsigned savedFlag = vn_enter_critical(g_host);
    slot->data = data;
    slot->length = length;
    const int32_t sample = vn_sample_use(g_sampleTags, (uint32_t)index);
    vn_leave_critical(g_host, savedFlag);
    return sample;
}

/* The block is freed only after every voice on it has stopped, with the
 * interrupt flag clear so no Tick mixes from it in between. */
int32_t digital_card_release_sample(int32_t handle) {
    SampleSlot* slot = slot_of((int16_t)handle);
    if (slot == 0 || g_host == 0) return 0;
    const uint8_t index = (uint8_t)(slot - g_samples);
    const unsigned savedFlag = vn_enter_critical(g_host);
    for (int v = 0; v < VN_MIX_MAX_VOICES; v++) {
        if (isr_watch[v].slot == index && (isr_mix[v].active || isr_watch[v].started))
            voice_stopped(v);
    }
    int16_t* data = slot->data;
    slot->data = 0;
    vn_sample_retire(g_sampleTags, index);
    vn_leave_critical(g_host, savedFlag);
    if (data != 0) g_host->free(data);
    return 1;
}
