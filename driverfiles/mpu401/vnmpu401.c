/*
 * vnmpu401.drv: our MIDI driver for a General MIDI synthesiser behind an
 * MPU-401 interface at 0x330, in UART mode (chips/mpu401.h).
 *
 * Operations (MidiDriverOps), as this driver carries them out:
 *
 *   Init        resets the interface and waits for its acknowledgement,
 *               then switches it to UART mode and waits for that one too;
 *               no interface (or no answer): returns 0, with the reason on
 *               the debug port. Every wait is a bounded number of status
 *               reads, so Init never hangs. The setup record, voice table
 *               and DIGITAL driver are not used.
 *   Close       stops the song, silences every channel and resets the
 *               interface (back to its intelligent mode).
 *   PlaySong    stops what plays, sends a General MIDI reset (F0 7E 7F 09 01
 *               F7) and every channel's volume, and starts the song from its
 *               beginning with the shared sequencer (driverfiles/common/
 *               sequencer.h); returns 1. The bank is not needed and not
 *               read: the synthesiser has its own General MIDI sounds.
 *   StopSong    stops the song and silences every channel at once: all
 *               notes off, sustain off and all sound off on all 16; returns 1.
 *   SongAux     0 when no song plays; while one plays, 1 + the number of
 *               times it has started again from its beginning.
 *   SetVolume   the music volume, 0 (silence) to 128 (the song's own
 *               levels), on the loudness curve both MIDI drivers share
 *               (driverfiles/common/midi_loudness.h): every channel's volume
 *               controller is sent as the value whose General MIDI loudness
 *               is the song's own value lowered by the music volume, and
 *               sent again to all 16 channels when the volume changes;
 *               returns 1, or 0 for any other value, which changes nothing.
 *   Tick        advances the song by one period of the library's timer
 *               (interrupt level), writing its events as MIDI bytes.
 *   SetTickRate the rate of Tick in Hz; 0 or less is ignored.
 *
 * Every message is put whole in the driver's queue of bytes on their way
 * (isr_out), or, when the queue has no room for it, dropped whole; the
 * queue is written to the data port as status bit 6 says the interface can
 * take a byte, with at most MPU_WRITE_POLLS status reads for each. Inside
 * Tick, an interface that stays full ends the Tick there: what it has not
 * taken stays queued, and the song's events wait, for the next Tick (the
 * sequencer's seq_out_flush), so a full interface costs a Tick a few bytes'
 * time and never loses or splits a message. The main line's operations
 * write their messages before they return; there, a byte the interface
 * never takes is dropped with everything behind it, so a stuck interface
 * never holds the program either. The driver does not pace its bytes to
 * the 31250-baud line itself: the interface buffers what it is given, and
 * a Tick hands it at most what the sequencer's budget allows (256 events,
 * 1024 bytes).
 *
 * The operations around the sequencer are the shared ones of
 * driverfiles/common/midi_driver.h; this file supplies the interface's
 * part. They run on the main line inside vn_enter_critical/
 * vn_leave_critical (interrupts disabled, the flag given back as it was
 * found), so a Tick never comes between the bytes of one message. What Tick
 * writes is named isr_ (the sequencer's isr_seq and the song's channel
 * volumes isr_songVolume, the queue isr_out), and the main line touches it only inside such a
 * section; g_host, g_ready and g_volume are written by the main line only,
 * inside a section or before Init succeeds, and Tick only reads them.
 */
#include "chips/midi.h"
#include "chips/mpu401.h"
#include "driverfiles/common/driver_runtime.h"
#include "driverfiles/common/midi_driver.h"
#include "driverfiles/common/midi_events.h"
#include "driverfiles/common/midi_loudness.h"
#include "driverfiles/common/sequencer.h"

VN_DRIVER_DESCRIPTION("General MIDI through an MPU-401 in UART mode");

#define MPU_DATA_PORT (MPU401_DEFAULT_PORT + MPU401_DATA_OFFSET)
#define MPU_COMMAND_PORT (MPU401_DEFAULT_PORT + MPU401_COMMAND_OFFSET)
#define MPU_STATUS_PORT MPU_COMMAND_PORT

/* Status reads before giving up: for a command's acknowledgement (a card
 * answers within a few hundred microseconds; a bus cycle is about one), and
 * for room to write one byte (a few bytes' time on the MIDI line). */
#define MPU_ACK_POLLS 65536
#define MPU_WRITE_POLLS 2048
/* Bytes read while looking for an acknowledgement (MIDI input may be
 * waiting ahead of it). */
#define MPU_ACK_READS 64

/* The velocity of a note-off: the middle one, for "no particular". */
#define NOTE_OFF_VELOCITY 0x40u

static const HostServices* g_host = 0;
static int g_ready = 0; /* Init found the interface and set UART mode */
static int g_volume = VN_MIDI_MUSIC_VOLUME_MAX;
/* Each channel's volume as the song set it (before the music volume). */
static uint8_t isr_songVolume[MIDI_CHANNELS] = {
    MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME,
    MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME,
    MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME,
    MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME, MIDI_GM_DEFAULT_VOLUME};

/* Bytes on their way to the interface, oldest first: a power of two, room
 * for the longest message of a Tick with what the driver adds to it. */
#define MPU_OUT_BYTES 2048u
static uint8_t isr_out[MPU_OUT_BYTES] = {0};
static uint32_t isr_outPut = 0;     /* bytes put in the queue, ever */
static uint32_t isr_outWritten = 0; /* bytes of them written to the interface */

static const uint8_t kGmReset[] = {MIDI_GM_SYSTEM_ON_MESSAGE};

/* ------------------------------------------------------------ the interface */

static uint8_t mpu_status(void) {
    return (uint8_t)g_host->PortInByte(MPU_STATUS_PORT);
}

/* Waits until the interface can take a byte; 0 if it never could. */
static int mpu_wait_writable(int polls) {
    for (int i = 0; i < polls; i++) {
        if ((mpu_status() & MPU401_STATUS_OUTPUT_BUSY) == 0) return 1;
    }
    return 0;
}

/* Sends a command and waits for its acknowledgement; 0 without one. */
static int mpu_command(uint8_t command) {
    if (!mpu_wait_writable(MPU_ACK_POLLS)) return 0;
    g_host->PortOutByte(MPU_COMMAND_PORT, command);
    int reads = 0;
    for (int i = 0; i < MPU_ACK_POLLS && reads < MPU_ACK_READS; i++) {
        if (mpu_status() & MPU401_STATUS_NO_INPUT) continue;
        reads++;
        if ((uint8_t)g_host->PortInByte(MPU_DATA_PORT) == MPU401_ACK) return 1;
    }
    return 0;
}

static void log_failure(const char* reason) {
    vn_log_begin("vnmpu401:");
    vn_log_word(reason);
    vn_log_end();
}

/* ------------------------------------------------------------ the queue */

static uint32_t out_waiting(void) {
    return isr_outPut - isr_outWritten;
}

/* Room for a message of `bytes`; without it the message is dropped whole. */
static int out_begin(uint32_t bytes) {
    return g_ready && MPU_OUT_BYTES - out_waiting() >= bytes;
}

static void out_put(uint8_t byte) {
    isr_out[isr_outPut % MPU_OUT_BYTES] = byte;
    isr_outPut++;
}

/* Writes what waits while the interface takes it; 0 when it stayed full. */
static int out_write_waiting(void) {
    while (out_waiting() > 0) {
        if (!mpu_wait_writable(MPU_WRITE_POLLS)) return 0;
        g_host->PortOutByte(MPU_DATA_PORT, isr_out[isr_outWritten % MPU_OUT_BYTES]);
        isr_outWritten++;
    }
    return 1;
}

/* The main line's end of an operation: everything written, or, from the
 * first byte the interface would not take, dropped. */
static void out_write_all(void) {
    if (!out_write_waiting()) isr_outWritten = isr_outPut;
}

int seq_out_flush(void) {
    return out_write_waiting();
}

/* ------------------------------------------------------------ MIDI output */

static void send2(uint8_t status, uint8_t d1) {
    if (!out_begin(2)) return;
    out_put(status);
    out_put(d1);
}

static void send3(uint8_t status, uint8_t d1, uint8_t d2) {
    if (!out_begin(3)) return;
    out_put(status);
    out_put(d1);
    out_put(d2);
}

/* The synthesiser has no music volume of its own: the channel's volume
 * carries it, on the curve the FM driver gives it too. */
static uint8_t scaled_volume(unsigned channel) {
    if (g_volume == 0) return 0;
    return vn_midi_value_lowered(isr_songVolume[channel], vn_music_volume_attenuation[g_volume]);
}

static void send_volume(unsigned channel) {
    send3((uint8_t)(MIDI_CONTROL | channel), MIDI_CC_VOLUME, scaled_volume(channel));
}

static void send_all_volumes(void) {
    for (unsigned c = 0; c < MIDI_CHANNELS; c++) send_volume(c);
}

/* A reset message of the song, or ours, sets every channel's volume back to
 * the synthesiser's default. */
static void forget_song_volumes(void) {
    for (unsigned c = 0; c < MIDI_CHANNELS; c++) isr_songVolume[c] = MIDI_GM_DEFAULT_VOLUME;
}

/* Every channel at once: notes off, pedal up, sound cut. */
static void silence_all_channels(void) {
    for (unsigned c = 0; c < MIDI_CHANNELS; c++) {
        const uint8_t status = (uint8_t)(MIDI_CONTROL | c);
        send3(status, MIDI_CC_ALL_NOTES_OFF, 0);
        send3(status, MIDI_CC_SUSTAIN, 0);
        send3(status, MIDI_CC_ALL_SOUND_OFF, 0);
    }
}

void seq_out_note_on(unsigned channel, unsigned key, unsigned velocity) {
    send3((uint8_t)(MIDI_NOTE_ON | channel), (uint8_t)key, (uint8_t)velocity);
}

void seq_out_note_off(unsigned channel, unsigned key) {
    send3((uint8_t)(MIDI_NOTE_OFF | channel), (uint8_t)key, NOTE_OFF_VELOCITY);
}

void seq_out_control(unsigned channel, unsigned controller, unsigned value) {
    if (controller == MIDI_CC_VOLUME) {
        isr_songVolume[channel] = (uint8_t)value;
        send_volume(channel);
        return;
    }
    send3((uint8_t)(MIDI_CONTROL | channel), (uint8_t)controller, (uint8_t)value);
}

void seq_out_program(unsigned channel, unsigned program) {
    send2((uint8_t)(MIDI_PROGRAM | channel), (uint8_t)program);
}

void seq_out_pitch_bend(unsigned channel, unsigned value14) {
    send3((uint8_t)(MIDI_PITCH_BEND | channel), (uint8_t)(value14 & MIDI_DATA_MASK),
          (uint8_t)((value14 >> 7) & MIDI_DATA_MASK));
}

void seq_out_sysex(const uint8_t* data, uint32_t length) {
    const int closed = length > 0 && data[length - 1] == MIDI_SYSEX_END;
    if (!out_begin(1 + length + (closed ? 0 : 1))) return;
    out_put(MIDI_SYSEX);
    for (uint32_t i = 0; i < length; i++) out_put(data[i]);
    if (!closed) out_put(MIDI_SYSEX_END);
    if (midi_is_reset_sysex(data, length)) {
        forget_song_volumes();
        if (g_volume != VN_MIDI_MUSIC_VOLUME_MAX) send_all_volumes();
    }
}

void seq_out_release_all(void) {
    for (unsigned c = 0; c < MIDI_CHANNELS; c++) {
        const uint8_t status = (uint8_t)(MIDI_CONTROL | c);
        send3(status, MIDI_CC_SUSTAIN, 0);
        send3(status, MIDI_CC_ALL_NOTES_OFF, 0);
    }
}

/* ------------------------------------------------------------ the device */

int32_t midi_device_init(const HostServices* services) {
    g_host = services;
    vn_log_set_host(services);
    g_ready = 0;
    isr_outWritten = isr_outPut;
    if (!mpu_command(MPU401_CMD_RESET)) {
        log_failure("no MPU-401 answers its reset at 0x330");
    } else if (!mpu_command(MPU401_CMD_UART_MODE)) {
        log_failure("the MPU-401 at 0x330 refuses UART mode");
    } else {
        g_ready = 1;
    }
    return g_ready;
}

void midi_device_silence(void) {
    silence_all_channels();
    out_write_all();
}

void midi_device_close(void) {
    if (g_ready) mpu_command(MPU401_CMD_RESET);
    g_ready = 0;
    isr_outWritten = isr_outPut;
}

/* The synthesiser has its own General MIDI sounds: the bank is not read. */
int32_t midi_device_begin_song(InstrumentBank* bank) {
    (void)bank;
    if (out_begin(sizeof kGmReset)) {
        for (uint32_t i = 0; i < sizeof kGmReset; i++) out_put(kGmReset[i]);
    }
    forget_song_volumes();
    send_all_volumes();
    out_write_all();
    return 1;
}

void midi_device_set_volume(int32_t volume) {
    const int changed = volume != g_volume;
    g_volume = volume;
    if (changed) send_all_volumes();
    out_write_all();
}

/* The synthesiser times its own sounds: nothing to do here. */
void midi_device_tick(uint32_t tick_clocks) {
    (void)tick_clocks;
}

VN_MIDI_DRIVER_OPERATIONS(0x504D5600u); /* "\0VMP" */
