/*
 * vngus.drv: our DIGITAL driver for the Gravis Ultrasound. The card mixes:
 * each sample is uploaded once into the card's memory, and every voice of
 * the voice table plays on a voice of the card's GF1, so the driver's Tick
 * only hands each voice's changes to the card. Nothing is mixed here.
 *
 * Written against the DIGITAL driver contract in drivers/driver_abi.h and
 * the card's register map in chips/gf1.h.
 *
 * Settings come from the setup record: base port (bytes 0-1, 0x210 to 0x260;
 * 0 for 0x240), IRQ (byte 8: 2, 3, 5, 7, 11, 12 or 15; 0 for 5) and DMA
 * channel (byte 9: 1, 3, 5, 6 or 7; 0 for 1). The output format and rate of
 * the record do not apply: the card plays stereo at the rate its active
 * voices give (GF1_OUTPUT_RATE_HZ).
 *
 * Init finds the card by the memory probe of the time (bytes written at card
 * addresses 0 and 1 and read back, then one at each 256 KB step for the
 * size), grants the voices asked for (up to 32) and makes at least 14 of
 * the card's active, at the output rate that follows. It fails, with the
 * reason on the debug port, when the card does not interrupt on the
 * setup's IRQ (a short DMA that asks for the IRQ at its end); when all is
 * well it says nothing, as the other drivers do.
 *
 * Samples: RegisterSample reads the data from the stream in pieces through
 * a buffer in conventional memory and has the card take each piece by DMA,
 * which also turns unsigned data into the card's signed samples; when the
 * DMA does not finish (a channel the card is not on, no conventional
 * memory), the pieces are written byte by byte through the DRAM port
 * instead, with the reason on the debug port once. After the data, the
 * sample's first sample is copied past its end, so that a loop of the whole
 * sample interpolates across its wrap without a click; a voice looping
 * inside the sample gets the same fix-up at its loop's end when it starts.
 * A sample the card's memory cannot hold is refused (bit 15). 16-bit
 * samples stay within one 256 KB bank, as the card addresses them. A handle
 * is the slot number in bits 0-6 and the slot's generation in bits 7-14.
 *
 * Voices: voice n of the table plays on the card's voice n. A voice starts
 * when its startMark appears (the driver takes the region, clears both
 * marks and sets playing), at its volume and pan at once as the software
 * mixer does. Later changes of volume reach the card through a volume ramp
 * of about 5 ms, pan one position a Tick, rate at once; a voice whose
 * playing the host cleared fades out over a ramp and then stops. A voice
 * that reached its end stops on the card, tells it by its end-of-wave IRQ,
 * and the next Tick clears playing; each Tick also reads back the state of
 * two voices in turn, so that a lost IRQ costs at most a round of Ticks.
 * Looping voices raise no IRQ. A Tick's port I/O is only for what changed:
 * its cost does not grow with the voices that simply play on.
 *
 * Interrupt level: Tick and the IRQ handler use only the port services and
 * the driver's static memory; the handler's only output is isr_ended, which
 * Tick takes and clears with the interrupt flag clear. The main line's own register accesses
 * (uploads, releases) run with the interrupt flag clear, so that a Tick never comes between a
 * register's select and its data; Tick itself runs with the flag clear. The
 * g_ state that Tick reads is written by the main line only, g_running last
 * as the single store that hands the card to Tick.
 */
#include "chips/gf1.h"
#include "chips/i8237.h"
#include "driverfiles/common/digital_driver.h"
#include "driverfiles/common/digital_samples.h"
#include "driverfiles/common/dos_memory.h"
#include "driverfiles/common/driver_runtime.h"
#include "driverfiles/common/isa_dma.h"
#include "driverfiles/common/pic.h"
#include "drivers/driver_abi.h"

#define GUS_LOG_NAME "vngus:"
#define GUS_DEFAULT_IRQ 5u
#define GUS_DEFAULT_DMA 1u

/* Volume and pan changes ramp over the time the voice table's contract
 * gives them (driver_abi.h). */
#define GUS_RAMP_MS 5u

/* The upload's pieces: a conventional-memory buffer the DMA reads, within
 * one 64 KB page. Card addresses of DMA start on 32-byte boundaries
 * (16-byte steps, in words on 16-bit channels). */
#define GUS_PIECE_BYTES 4096u
#define GUS_CARD_ALIGN 32u
#define GUS_DMA_POLLS 20000u
#define GUS_POKE_RUN_BYTES 256u
#define GUS_RESET_READS 16u
/* Init's check of the IRQ: a DMA this long (a card alignment's worth). */
#define GUS_CHECK_BYTES GUS_CARD_ALIGN
/* Voices whose state each Tick reads back from the card, in turn, in case
 * an end-of-wave IRQ was lost. */
#define GUS_LOOKS_PER_TICK 2u

#define DMA_MODE_UPLOAD (I8237_MODE_SINGLE | I8237_MODE_READ_MEMORY)

#define SAMPLE_LENGTH_MAX (GF1_MEMORY_MAX_KB * 1024u)

/* ------------------------------------------------------------ state */

typedef struct CardSettings {
    uint16_t base;
    uint8_t irq;
    uint8_t dma;
    uint32_t memoryBytes;
    uint32_t activeVoices;
    uint32_t rateHz;
    uint32_t rampFrames;
} CardSettings;

typedef struct SampleSlot {
    uint32_t address; /* physical card address of the first byte */
    uint32_t bytes;   /* card memory held, guard and alignment included */
    uint32_t length;  /* samples */
    uint8_t bits16;
    uint8_t reserved[3];
} SampleSlot;

/* What the driver last gave a voice of the card. */
typedef struct VoiceWatch {
    uint32_t rate;
    uint16_t volume;    /* the card volume the voice should reach */
    uint8_t hostVolume; /* the voice record's volume it came from */
    uint8_t hostPan;
    uint8_t pan;     /* the card's pan now */
    uint8_t started; /* the driver set playing for this voice */
    uint8_t releasing;
    uint8_t ramping; /* a volume ramp runs; its end writes the exact volume */
    uint8_t slot;
    uint8_t looping;
    uint8_t reserved[2];
} VoiceWatch;

VN_DRIVER_DESCRIPTION("Gravis Ultrasound digital sound (32 voices mixed on the card)");

static CardSettings g_card = {0, 0, 0, 0, 0, 0, 0};
static int g_dmaUsable = 0;

/* The conventional-memory buffer of the uploads. */
static uint16_t g_pieceSelector = 0;
static int g_pieceAllocated = 0;
static uint8_t* g_piece = 0;
static uint32_t g_pieceLinear = 0;

/* Card volumes for the voice table's volumes 0..64. */
static uint16_t g_volumeTable[VN_VOLUME_UNITY + 1] = {0};

static VoiceWatch isr_watch[VN_VOICE_COUNT] = {{0}};
/* Voices whose end-of-wave IRQ came since the last Tick (bit n: voice n). */
static volatile uint32_t isr_ended = 0;
static volatile uint32_t isr_irqCount = 0;
/* Which voices the next Tick looks at on the card, a few each Tick. */
static uint32_t isr_lookNext = 0;

/* The card's IRQ vector while our handler is installed. */
static PicHandler g_irqHandler = {0, 0, 0};
static SampleSlot g_samples[VN_SAMPLE_SLOTS] = {{0}};
static VnSampleTag g_sampleTags[VN_SAMPLE_SLOTS] = {{0}};

/* ------------------------------------------------------------ ports */

static uint8_t in_byte(uint32_t port) {
    return (uint8_t)g_host->PortInByte(port);
}
static void out_byte(uint32_t port, uint32_t value) {
    g_host->PortOutByte(port, value & 0xFFu);
}

/* Register access: callers at the main line hold a critical section. */
static void gf1_select(uint32_t reg) {
    out_byte(g_card.base + GF1_PORT_REGISTER_SELECT, reg);
}
static void gf1_write8(uint32_t reg, uint32_t value) {
    gf1_select(reg);
    out_byte(g_card.base + GF1_PORT_DATA_HIGH, value);
}
static void gf1_write16(uint32_t reg, uint32_t value) {
    gf1_select(reg);
    g_host->PortOutWord(g_card.base + GF1_PORT_DATA_LOW, value & 0xFFFFu);
}
static uint32_t gf1_read8(uint32_t reg) {
    gf1_select(reg);
    return in_byte(g_card.base + GF1_PORT_DATA_HIGH);
}
static uint32_t gf1_read16(uint32_t reg) {
    gf1_select(reg);
    return g_host->PortInWord(g_card.base + GF1_PORT_DATA_LOW) & 0xFFFFu;
}
static void gf1_voice(uint32_t voice) {
    out_byte(g_card.base + GF1_PORT_VOICE_SELECT, voice);
}

static void dram_address(uint32_t address) {
    gf1_write16(GF1_DRAM_ADDRESS_LOW, address & 0xFFFFu);
    gf1_write8(GF1_DRAM_ADDRESS_HIGH, (address >> 16) & 0x0Fu);
}
static void dram_poke(uint32_t address, uint32_t value) {
    dram_address(address);
    out_byte(g_card.base + GF1_PORT_DRAM, value);
}
static uint8_t dram_peek(uint32_t address) {
    dram_address(address);
    return in_byte(g_card.base + GF1_PORT_DRAM);
}

/* A voice address in the card's registers (sample units, bits 0-19). */
static void gf1_address(uint32_t highRegister, uint32_t address) {
    gf1_write16(highRegister, GF1_ADDRESS_HIGH(address));
    gf1_write16(highRegister + 1u, GF1_ADDRESS_LOW(address));
}

/* ------------------------------------------------------------ logging */

static void log_reason(const char* what) {
    vn_log_begin(GUS_LOG_NAME);
    vn_log_word(what);
    vn_log_end();
}

static void log_value(const char* what, uint32_t value) {
    vn_log_begin(GUS_LOG_NAME);
    vn_log_word(what);
    vn_log_unsigned(value);
    vn_log_end();
}

/* A port as the user sets it: in hex. */
static void log_port(const char* what, uint32_t port) {
    vn_log_begin(GUS_LOG_NAME);
    vn_log_word(what);
    vn_log_hex(port);
    vn_log_end();
}

/* ------------------------------------------------------------ settings */

static int irq_usable(uint32_t irq) {
    return irq == 2 || irq == 3 || irq == 5 || irq == 7 || irq == 11 || irq == 12 || irq == 15;
}

static int dma_usable(uint32_t dma) {
    return dma == 1 || dma == 3 || dma == 5 || dma == 6 || dma == 7;
}

static int read_settings(const SetupRecord* setup) {
    const uint8_t* bytes = (const uint8_t*)setup;
    const uint32_t base = setup->driverBytes0[0] | ((uint32_t)setup->driverBytes0[1] << 8);
    const uint32_t irq = bytes[VN_SETUP_IRQ_OFFSET];
    const uint32_t dma = bytes[VN_SETUP_DMA8_OFFSET];
    g_card.base = (uint16_t)(base != 0 ? base : GF1_DEFAULT_BASE);
    g_card.irq = (uint8_t)(irq != 0 ? irq : GUS_DEFAULT_IRQ);
    g_card.dma = (uint8_t)(dma != 0 ? dma : GUS_DEFAULT_DMA);
    if (g_card.base < GF1_BASE_FIRST || g_card.base > GF1_BASE_LAST ||
        (g_card.base % GF1_BASE_STEP) != 0) {
        log_port("the card sits at 0x210 to 0x260; the setup's port is", g_card.base);
        return 0;
    }
    if (!irq_usable(g_card.irq)) {
        log_value("the card cannot use the setup's IRQ", g_card.irq);
        return 0;
    }
    if (!dma_usable(g_card.dma)) {
        log_value("the card cannot use the setup's DMA channel", g_card.dma);
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------ the card */

/* Holds the synthesiser in reset, then lets it run with the output on. */
static void card_reset(void) {
    gf1_write8(GF1_RESET, 0);
    for (uint32_t i = 0; i < GUS_RESET_READS; i++) in_byte(g_card.base + GF1_PORT_IRQ_STATUS);
    gf1_write8(GF1_RESET, GF1_RESET_RUN);
    for (uint32_t i = 0; i < GUS_RESET_READS; i++) in_byte(g_card.base + GF1_PORT_IRQ_STATUS);
}

static void card_output_on(void) {
    gf1_write8(GF1_RESET, GF1_RESET_RUN | GF1_RESET_DAC | GF1_RESET_IRQ);
    out_byte(g_card.base + GF1_PORT_MIX_CONTROL, GF1_MIX_LINE_IN_OFF);
}

/* The memory probe of the time: bytes at 0 and 1 read back, then one byte
 * at the start of each further 256 KB bank, as long as the banks before
 * keep theirs. Returns the card's memory in bytes, 0 for no card. */
static uint32_t card_probe_memory(void) {
    dram_poke(0, 0xAAu);
    dram_poke(1, 0x55u);
    if (dram_peek(0) != 0xAAu || dram_peek(1) != 0x55u) return 0;
    uint32_t banks = 1;
    while (banks < GF1_MEMORY_MAX_KB / GF1_MEMORY_STEP_KB) {
        const uint32_t at = banks * (uint32_t)GF1_BANK_BYTES;
        const uint32_t mark = 0x5Au ^ banks;
        dram_poke(at, mark);
        if (dram_peek(at) != mark || dram_peek(0) != 0xAAu) break;
        banks++;
    }
    return banks * (uint32_t)GF1_BANK_BYTES;
}

static void voice_halt(uint32_t v) {
    gf1_voice(v);
    gf1_write8(GF1_VOICE_CONTROL, GF1_CONTROL_HALT);
    gf1_write8(GF1_VOICE_RAMP_CONTROL, GF1_CONTROL_HALT);
    gf1_write16(GF1_VOICE_VOLUME, 0);
}

static void voices_halt(void) {
    for (uint32_t v = 0; v < GF1_VOICES_MAX; v++) {
        voice_halt(v);
        gf1_write8(GF1_VOICE_PAN, GF1_PAN_CENTRE);
        isr_watch[v].started = 0;
        isr_watch[v].releasing = 0;
        isr_watch[v].ramping = 0;
    }
}

/* ------------------------------------------------------------ volume and pan */

/* log2(x / 65536) x 256 for x in [65536, 131072): the eight fraction bits
 * by repeated squaring. */
static uint32_t log2_fraction_q8(uint32_t x) {
    uint32_t result = 0;
    for (uint32_t bit = 0x80u; bit != 0; bit >>= 1) {
        x = (uint32_t)(((uint64_t)x * x) >> 16);
        if (x >= 0x20000u) {
            x >>= 1;
            result |= bit;
        }
    }
    return result;
}

/* The card's volume steps are 1/256 of an octave below unity: a voice table
 * volume v of 64 is unity, 32 is 256 steps below. */
static void volume_table_make(void) {
    g_volumeTable[0] = 0;
    for (uint32_t v = 1; v <= VN_VOLUME_UNITY; v++) {
        uint32_t whole = 0;
        while ((v >> (whole + 1)) != 0) whole++;
        const uint32_t normalised = (v << 16) >> whole;
        const uint32_t steps = whole * GF1_VOLUME_STEPS_PER_OCTAVE + log2_fraction_q8(normalised);
        const uint32_t unitySteps = 6u * GF1_VOLUME_STEPS_PER_OCTAVE; /* log2(64) */
        g_volumeTable[v] = (uint16_t)(GF1_VOLUME_UNITY + steps - unitySteps);
    }
}

static uint16_t card_volume(uint32_t volume) {
    return g_volumeTable[volume > VN_VOLUME_UNITY ? VN_VOLUME_UNITY : volume];
}

/* The card's pan position nearest the voice table's pan: 0..128 onto
 * 0..7, 128..255 onto 7..15. */
static uint8_t card_pan(uint32_t pan) {
    if (pan <= VN_PAN_CENTRE)
        return (uint8_t)((pan * GF1_PAN_CENTRE + VN_PAN_CENTRE / 2u) / VN_PAN_CENTRE);
    const uint32_t span = VN_PAN_RIGHT - VN_PAN_CENTRE;
    const uint32_t right = GF1_PAN_RIGHT - GF1_PAN_CENTRE;
    return (uint8_t)(GF1_PAN_CENTRE + ((pan - VN_PAN_CENTRE) * right + span / 2u) / span);
}

/* FC for a source rate: rate x 1024 / the card's rate, rounded. */
static uint32_t card_frequency(uint32_t rateHz) {
    const uint32_t most = 0xFFFFu;
    if (rateHz >= (most * g_card.rateHz) / GF1_FC_ONE) return most;
    return (rateHz * GF1_FC_ONE + g_card.rateHz / 2u) / g_card.rateHz;
}

/* Starts a ramp of the selected voice from its volume now to `to` over
 * the ramp time; a step below the ramp's resolution is written at once.
 * Returns 1 when a ramp runs. */
static int ramp_volume(uint32_t to) {
    const uint32_t from = gf1_read16(GF1_READ | GF1_VOICE_VOLUME) >> GF1_VOLUME_REGISTER_SHIFT;
    gf1_write8(GF1_VOICE_RAMP_CONTROL, GF1_CONTROL_HALT);
    if ((from >> GF1_RAMP_LIMIT_SHIFT) == (to >> GF1_RAMP_LIMIT_SHIFT)) {
        gf1_write16(GF1_VOICE_VOLUME, to << GF1_VOLUME_REGISTER_SHIFT);
        return 0;
    }
    const int up = to > from;
    const uint32_t distance = up ? to - from : from - to;
    uint32_t increment = (distance + g_card.rampFrames - 1u) / g_card.rampFrames;
    if (increment == 0) increment = 1;
    if (increment > GF1_RAMP_INCREMENT_MASK) increment = GF1_RAMP_INCREMENT_MASK;
    const uint32_t low = (up ? from : to) >> GF1_RAMP_LIMIT_SHIFT;
    const uint32_t high = (up ? to : from) >> GF1_RAMP_LIMIT_SHIFT;
    gf1_write8(GF1_VOICE_RAMP_START, low);
    gf1_write8(GF1_VOICE_RAMP_END, high);
    gf1_write8(GF1_VOICE_RAMP_RATE, increment);
    gf1_write8(GF1_VOICE_RAMP_CONTROL, up ? 0u : GF1_CONTROL_BACKWARDS);
    return 1;
}

static int ramp_stopped(void) {
    return (gf1_read8(GF1_READ | GF1_VOICE_RAMP_CONTROL) & GF1_CONTROL_HALT) != 0;
}

/* ------------------------------------------------------------ samples */

static SampleSlot* slot_of(int32_t handle) {
    const int index = vn_sample_slot(g_sampleTags, handle);
    return index < 0 ? 0 : &g_samples[index];
}

/* The voice address of a slot's sample `index` (16-bit samples count in
 * samples within their bank). */
static uint32_t sample_address(const SampleSlot* slot, uint32_t index) {
    if (slot->bits16) return (uint32_t)GF1_ADDRESS_16(slot->address) + index;
    return slot->address + index;
}

static uint32_t bytes_per_sample(const SampleSlot* slot) {
    return slot->bits16 ? 2u : 1u;
}

/* ------------------------------------------------------------ voices */

static void voice_stopped(int v) {
    if (isr_watch[v].started) g_voices[v].playing = 0;
    isr_watch[v].started = 0;
    isr_watch[v].releasing = 0;
    isr_watch[v].ramping = 0;
}

/* A loop inside the sample: its first sample copied to the loop's end, so
 * that the interpolation across the wrap meets the sound it wraps to. */
static void loop_fix_up(const SampleSlot* slot, uint32_t loopStart, uint32_t loopEnd) {
    if (loopEnd >= slot->length) return; /* the guard past the end holds it */
    const uint32_t width = bytes_per_sample(slot);
    for (uint32_t b = 0; b < width; b++) {
        dram_poke(slot->address + loopEnd * width + b,
                  dram_peek(slot->address + loopStart * width + b));
    }
}

/* Starts the voice on the region that the host handed over. */
static void voice_take(int v) {
    volatile VoiceRecord* record = &g_voices[v];
    VnVoiceRegion region;
    vn_voice_take_region(record, &region);

    voice_halt((uint32_t)v);
    SampleSlot* slot = slot_of(region.sample);
    if (slot == 0 || !vn_voice_region_fit(&region, slot->length)) {
        voice_stopped(v);
        record->playing = 0;
        return;
    }
    const uint32_t start = region.start;
    const uint32_t end = region.end;
    const uint32_t loopStart = region.loopStart;
    const uint32_t loopEnd = region.loopEnd;
    const int loop = (region.flags & VN_SAMPLE_FLAG_LOOP) != 0 && loopStart < loopEnd;
    if (loop) loop_fix_up(slot, loopStart, loopEnd);

    VoiceWatch* watch = &isr_watch[v];
    watch->hostVolume = record->volume;
    watch->hostPan = record->pan;
    watch->volume = card_volume(watch->hostVolume);
    watch->pan = card_pan(watch->hostPan);
    watch->rate = record->rate;
    watch->slot = (uint8_t)(slot - g_samples);
    watch->releasing = 0;
    watch->ramping = 0;

    gf1_voice((uint32_t)v);
    gf1_address(GF1_VOICE_START_HIGH, sample_address(slot, loop ? loopStart : start));
    gf1_address(GF1_VOICE_END_HIGH, sample_address(slot, loop ? loopEnd : end));
    gf1_address(GF1_VOICE_POSITION_HIGH, sample_address(slot, start));
    gf1_write16(GF1_VOICE_FREQUENCY, card_frequency(watch->rate));
    gf1_write16(GF1_VOICE_VOLUME, (uint32_t)watch->volume << GF1_VOLUME_REGISTER_SHIFT);
    gf1_write8(GF1_VOICE_PAN, watch->pan);
    /* A voice that plays once tells its end by the end-of-wave IRQ. */
    uint32_t control = loop ? GF1_CONTROL_LOOP : GF1_CONTROL_IRQ;
    if (slot->bits16) control |= GF1_CONTROL_16BIT;
    isr_ended = isr_ended & ~(1u << v);
    watch->looping = (uint8_t)loop;
    gf1_write8(GF1_VOICE_CONTROL, control);
    watch->started = 1;
    record->playing = 1;
}

/* The pan moves one position a Tick towards the record's. */
static void voice_follow_pan(VoiceWatch* watch, uint8_t pan) {
    watch->hostPan = pan;
    const uint8_t target = card_pan(pan);
    if (target == watch->pan) return;
    watch->pan = (uint8_t)(target > watch->pan ? watch->pan + 1u : watch->pan - 1u);
    gf1_write8(GF1_VOICE_PAN, watch->pan);
}

/* Whether the card stopped the voice at its end: told by the end-of-wave
 * IRQ, or seen in the voice's control when `look` (the Ticks' round of
 * voices, for a lost IRQ). */
static int voice_ended(int v, uint32_t ended, int look) {
    if (ended & (1u << v)) return 1;
    if (!look || isr_watch[v].looping) return 0;
    gf1_voice((uint32_t)v);
    return (gf1_read8(GF1_READ | GF1_VOICE_CONTROL) & GF1_CONTROL_STOPPED) != 0;
}

/* Volume, pan and rate as the host left them; a cleared playing fades the
 * voice out; a voice the card stopped at its end clears playing. Only what
 * changed reaches the card's ports. */
static void voice_follow(int v, uint32_t ended, int look) {
    VoiceWatch* watch = &isr_watch[v];
    if (!watch->started) return;
    volatile VoiceRecord* record = &g_voices[v];
    if (watch->releasing) {
        gf1_voice((uint32_t)v);
        if (ramp_stopped()) {
            voice_halt((uint32_t)v);
            voice_stopped(v);
        }
        return;
    }
    if (voice_ended(v, ended, look)) {
        voice_halt((uint32_t)v);
        voice_stopped(v);
        return;
    }
    if (record->playing == 0) {
        gf1_voice((uint32_t)v);
        watch->releasing = 1;
        if (!ramp_volume(0)) {
            voice_halt((uint32_t)v);
            voice_stopped(v);
        }
        return;
    }
    const uint8_t volume = record->volume;
    const uint8_t pan = record->pan;
    const uint32_t rate = record->rate;
    const int panMoves = card_pan(pan) != watch->pan;
    if (!watch->ramping && volume == watch->hostVolume && !panMoves && rate == watch->rate) return;
    gf1_voice((uint32_t)v);
    if (watch->ramping && ramp_stopped()) {
        gf1_write16(GF1_VOICE_VOLUME, (uint32_t)watch->volume << GF1_VOLUME_REGISTER_SHIFT);
        watch->ramping = 0;
    }
    if (volume != watch->hostVolume) {
        watch->hostVolume = volume;
        watch->volume = card_volume(volume);
        watch->ramping = (uint8_t)ramp_volume(watch->volume);
    }
    if (panMoves) voice_follow_pan(watch, pan);
    if (rate != watch->rate) {
        watch->rate = rate;
        gf1_write16(GF1_VOICE_FREQUENCY, card_frequency(rate));
    }
}

/* ------------------------------------------------------------ the card's IRQ */

/* Notes every voice whose wave ended, as the IRQ source register tells them
 * one by one (each read acknowledges one), then acknowledges the
 * interrupt controllers. */
static void VN_CALL gus_irq_handler(void) {
    const HostServices* host = g_host;
    if (host == 0) return;
    uint32_t ended = 0;
    for (uint32_t i = 0; i < GF1_VOICES_MAX; i++) {
        host->PortOutByte(g_card.base + GF1_PORT_REGISTER_SELECT, GF1_READ | GF1_IRQ_SOURCE);
        const uint32_t source = host->PortInByte(g_card.base + GF1_PORT_DATA_HIGH);
        if ((source & (GF1_SOURCE_NO_WAVE | GF1_SOURCE_NO_RAMP)) ==
            (GF1_SOURCE_NO_WAVE | GF1_SOURCE_NO_RAMP))
            break;
        if ((source & GF1_SOURCE_NO_WAVE) == 0) ended |= 1u << (source & GF1_SOURCE_VOICE_MASK);
    }
    isr_ended = isr_ended | ended;
    pic_end_of_interrupt(host, g_card.irq);
    isr_irqCount = isr_irqCount + 1u;
}

static void irq_install(void) {
    pic_install_handler(g_host, &g_irqHandler, g_card.irq, gus_irq_handler);
}

static void irq_remove(void) {
    pic_remove_handler(g_host, &g_irqHandler);
}

/* ------------------------------------------------------------ conventional memory */

/* The buffer the DMA reads, within one 64 KB page. */
static int piece_acquire(void) {
    if (g_pieceAllocated) return 1;
    if (!dos_allocate_dma_buffer(g_host, GUS_PIECE_BYTES, &g_pieceSelector, &g_pieceLinear))
        return 0;
    g_pieceAllocated = 1;
    g_piece = (uint8_t*)(uintptr_t)g_pieceLinear;
    return 1;
}

static void piece_release(void) {
    if (!g_pieceAllocated) return;
    dos_free(g_host, g_pieceSelector);
    g_pieceAllocated = 0;
    g_piece = 0;
    g_pieceLinear = 0;
}

/* ------------------------------------------------------------ uploads */

/* The card's conversion for the data's format: unsigned data gets its high
 * bit inverted into the card's signed samples. */
static uint32_t dma_conversion(uint32_t flags) {
    uint32_t control = (flags & VN_SAMPLE_FLAG_16BIT) ? GF1_DMA_16BIT_DATA : 0u;
    if ((flags & VN_SAMPLE_FLAG_SIGNED) == 0) control |= GF1_DMA_INVERT;
    return control;
}

/* One piece by DMA into card memory at `address`, the card's IRQ at its end
 * when `irqAtEnd`; 0 when the card did not report the transfer's end. */
static int upload_piece_dma(uint32_t address, uint32_t bytes, uint32_t flags, int irqAtEnd) {
    if (g_card.dma >= 4 && (bytes & 1u)) bytes++;
    const unsigned saved = vn_enter_critical(g_host);
    isa_dma_program(g_host, g_card.dma, g_pieceLinear, DMA_MODE_UPLOAD,
                    g_card.dma >= 4 ? bytes / 2u : bytes);
    const uint32_t cardAddress = g_card.dma >= 4 ? (uint32_t)GF1_ADDRESS_16(address) : address;
    gf1_write16(GF1_DMA_ADDRESS, cardAddress >> GF1_DMA_ADDRESS_SHIFT);
    uint32_t control = GF1_DMA_GO | dma_conversion(flags);
    if (g_card.dma >= 4) control |= GF1_DMA_16BIT_CHANNEL;
    if (irqAtEnd) control |= GF1_DMA_IRQ;
    gf1_write8(GF1_DMA_CONTROL, control);
    int done = 0;
    for (uint32_t i = 0; i < GUS_DMA_POLLS && !done; i++) {
        done = (gf1_read8(GF1_DMA_CONTROL) & GF1_DMA_TC_PENDING) != 0;
    }
    gf1_write8(GF1_DMA_CONTROL, 0);
    isa_dma_mask(g_host, g_card.dma);
    vn_leave_critical(g_host, saved);
    return done;
}

/* The byte as the card keeps it: `odd` is the byte's place within its
 * 16-bit sample. */
static uint8_t card_byte(uint8_t byte, uint32_t flags, int odd) {
    const int bits16 = (flags & VN_SAMPLE_FLAG_16BIT) != 0;
    const int unsignedData = (flags & VN_SAMPLE_FLAG_SIGNED) == 0;
    if (unsignedData && (!bits16 || odd)) byte ^= 0x80u;
    return byte;
}

/* Byte by byte through the DRAM port, the interrupt flag clear for a short
 * run of bytes at a time so that the Ticks keep coming meanwhile. */
static void upload_piece_poke(uint32_t address, const uint8_t* data, uint32_t bytes,
                              uint32_t flags) {
    for (uint32_t run = 0; run < bytes; run += GUS_POKE_RUN_BYTES) {
        const uint32_t end = bytes - run < GUS_POKE_RUN_BYTES ? bytes : run + GUS_POKE_RUN_BYTES;
        const unsigned saved = vn_enter_critical(g_host);
        for (uint32_t i = run; i < end; i++) {
            dram_poke(address + i, card_byte(data[i], flags, (int)(i & 1u)));
        }
        vn_leave_critical(g_host, saved);
    }
}

static void dma_give_up(void) {
    g_dmaUsable = 0;
    vn_log_begin(GUS_LOG_NAME);
    vn_log_word("the DMA to card memory did not finish on channel");
    vn_log_unsigned(g_card.dma);
    vn_log_text("; writing bytes instead");
    vn_log_end();
}

/* Reads the sample from the stream into card memory, piece by piece;
 * whatever the stream lacks stays silent. */
static void upload_sample(void* stream, const SampleSlot* slot, uint32_t flags) {
    static uint8_t fallback[GUS_PIECE_BYTES] = {0};
    uint8_t* piece = g_pieceAllocated ? g_piece : fallback;
    const uint32_t total = slot->length * bytes_per_sample(slot);
    const uint8_t silence = (flags & VN_SAMPLE_FLAG_SIGNED) ? 0x00u : 0x80u;
    for (uint32_t done = 0; done < total;) {
        uint32_t bytes = total - done;
        if (bytes > GUS_PIECE_BYTES) bytes = GUS_PIECE_BYTES;
        const uint32_t got = g_host->fread(piece, 1, bytes, stream);
        for (uint32_t i = got; i < bytes; i++) {
            const int low16 = slot->bits16 && ((done + i) & 1u) == 0;
            piece[i] = low16 ? 0x00u : silence;
        }
        if (g_dmaUsable && g_pieceAllocated &&
            !upload_piece_dma(slot->address + done, bytes, flags, 0))
            dma_give_up();
        if (!g_dmaUsable || !g_pieceAllocated)
            upload_piece_poke(slot->address + done, piece, bytes, flags);
        done += bytes;
    }
}

/* The sample's first sample again past its end (see loop_fix_up). */
static void upload_guard(const SampleSlot* slot) {
    const uint32_t width = bytes_per_sample(slot);
    const unsigned saved = vn_enter_critical(g_host);
    for (uint32_t b = 0; b < width; b++) {
        const uint8_t first = slot->length > 0 ? dram_peek(slot->address + b) : 0u;
        dram_poke(slot->address + slot->length * width + b, first);
    }
    vn_leave_critical(g_host, saved);
}

/* What drivers of the time did at start-up: the card must interrupt on the
 * setup's IRQ. A short DMA of silence to the start of card memory asks
 * for the card's IRQ at its end, which our handler on the setup's IRQ must
 * see (the handler counts it once the interrupt flag is set again). A DMA
 * that does not finish (the card on another channel) tells nothing about
 * the IRQ: the uploads then write bytes, and the check is passed. */
static int card_check_irq(void) {
    if (!g_dmaUsable) return 1;
    for (uint32_t i = 0; i < GUS_CHECK_BYTES; i++) g_piece[i] = 0;
    irq_install();
    const uint32_t irqsBefore = isr_irqCount;
    const int finished = upload_piece_dma(0, GUS_CHECK_BYTES, VN_SAMPLE_FLAG_SIGNED, 1);
    const int came = isr_irqCount != irqsBefore;
    irq_remove();
    if (!finished) {
        dma_give_up();
        return 1;
    }
    if (!came) log_value("a DMA to card memory raised no interrupt on IRQ", g_card.irq);
    return came;
}

/* ------------------------------------------------------------ card memory */

static uint32_t align_up(uint32_t value, uint32_t step) {
    return (value + step - 1u) / step * step;
}

/* The first free run of `bytes` in card memory (16-bit data within one
 * bank), or all ones. */
static uint32_t card_memory_find(uint32_t bytes, int bits16) {
    uint32_t at = 0;
    while (at + bytes <= g_card.memoryBytes) {
        if (bits16 && (at / GF1_BANK_BYTES) != ((at + bytes - 1u) / GF1_BANK_BYTES)) {
            at = align_up(at + 1u, GF1_BANK_BYTES);
            continue;
        }
        int clash = 0;
        for (uint32_t i = 0; i < VN_SAMPLE_SLOTS && !clash; i++) {
            const SampleSlot* slot = &g_samples[i];
            if (!g_sampleTags[i].used || slot->address >= at + bytes ||
                slot->address + slot->bytes <= at)
                continue;
            at = slot->address + slot->bytes;
            clash = 1;
        }
        if (!clash) return at;
    }
    return 0xFFFFFFFFu;
}

/* ------------------------------------------------------------ operations */

static void card_stop(void) {
    g_running = 0;
    const unsigned saved = vn_enter_critical(g_host);
    voices_halt();
    vn_leave_critical(g_host, saved);
    irq_remove();
    for (int v = 0; v < VN_VOICE_COUNT; v++) g_voices[v].playing = 0;
}

/* The card's memory of every sample is free again. */
static void free_samples(void) {
    vn_sample_retire_all(g_sampleTags);
}

void digital_card_release(void) {
    card_stop();
    piece_release();
    free_samples();
}

int32_t digital_card_init(SetupRecord* setup, int32_t voicesWanted) {
    if (!read_settings(setup)) return 0;
    card_reset();
    g_card.memoryBytes = card_probe_memory();
    if (g_card.memoryBytes == 0) {
        log_port("no card answers the memory probe at port", g_card.base);
        gf1_write8(GF1_RESET, 0);
        return 0;
    }
    g_granted = (voicesWanted <= 0 || voicesWanted > (int32_t)GF1_VOICES_MAX) ? (int)GF1_VOICES_MAX
                                                                              : (int)voicesWanted;
    g_card.activeVoices =
        (uint32_t)g_granted < GF1_VOICES_MIN ? GF1_VOICES_MIN : (uint32_t)g_granted;
    g_card.rateHz = GF1_OUTPUT_RATE_HZ(g_card.activeVoices);
    g_card.rampFrames = g_card.rateHz * GUS_RAMP_MS / 1000u;
    gf1_write8(GF1_ACTIVE_VOICES, GF1_ACTIVE_VOICES_FIXED_BITS | (g_card.activeVoices - 1u));
    voices_halt();
    card_output_on();
    volume_table_make();
    g_dmaUsable = piece_acquire();
    if (!g_dmaUsable) log_reason("no conventional memory for DMA; writing card memory by bytes");
    free_samples();
    if (!card_check_irq()) {
        gf1_write8(GF1_RESET, 0);
        piece_release();
        return 0;
    }
    return g_granted;
}

int32_t digital_card_start(void) {
    const unsigned saved = vn_enter_critical(g_host);
    voices_halt();
    isr_ended = 0;
    vn_leave_critical(g_host, saved);
    irq_install();
    return 1;
}

void digital_card_stop(void) {
    card_stop();
}

void digital_card_close(void) {
    card_stop();
    gf1_write8(GF1_RESET, 0);
    piece_release();
    free_samples();
}

void digital_card_tick(void) {
    const uint32_t ended = isr_ended;
    isr_ended = 0;
    const uint32_t lookFirst = isr_lookNext;
    isr_lookNext = (isr_lookNext + GUS_LOOKS_PER_TICK) % (uint32_t)g_granted;
    for (int v = 0; v < g_granted; v++) {
        if (g_voices[v].startMark != 0) {
            voice_take(v);
            continue;
        }
        const uint32_t sinceFirst =
            ((uint32_t)v + (uint32_t)g_granted - lookFirst) % (uint32_t)g_granted;
        voice_follow(v, ended, sinceFirst < GUS_LOOKS_PER_TICK);
    }
}

int32_t digital_card_register_sample(void* stream, uint32_t length, uint32_t flags) {
    if (!g_initialised || stream == 0 || length > SAMPLE_LENGTH_MAX)
        return VN_SAMPLE_HANDLE_REFUSED;
    const int index = vn_sample_free_slot(g_sampleTags);
    if (index < 0) return VN_SAMPLE_HANDLE_REFUSED;
    SampleSlot* slot = &g_samples[index];
    const int bits16 = (flags & VN_SAMPLE_FLAG_16BIT) != 0;
    const uint32_t width = bits16 ? 2u : 1u;
    const uint32_t bytes = align_up((length + 1u) * width, GUS_CARD_ALIGN);
    const uint32_t address = card_memory_find(bytes, bits16);
    if (address == 0xFFFFFFFFu) {
        log_value("card memory is full; refused a sample of bytes", length * width);
        return VN_SAMPLE_HANDLE_REFUSED;
    }
    slot->address = address;
    slot->bytes = bytes;
    slot->length = length;
    slot->bits16 = (uint8_t)bits16;
    upload_sample(stream, slot, flags);
    upload_guard(slot);
    return vn_sample_use(g_sampleTags, (uint32_t)index);
}

/* The memory goes back only after every voice on it has stopped, with the
 * interrupt flag clear so no Tick starts one in between. */
int32_t digital_card_release_sample(int32_t handle) {
    SampleSlot* slot = slot_of((int16_t)handle);
    if (slot == 0 || g_host == 0) return 0;
    const uint8_t index = (uint8_t)(slot - g_samples);
    const unsigned saved = vn_enter_critical(g_host);
    for (int v = 0; v < VN_VOICE_COUNT; v++) {
        if (isr_watch[v].slot == index && isr_watch[v].started) {
            voice_halt((uint32_t)v);
            voice_stopped(v);
        }
    }
    vn_sample_retire(g_sampleTags, index);
    vn_leave_critical(g_host, saved);
    return 1;
}
