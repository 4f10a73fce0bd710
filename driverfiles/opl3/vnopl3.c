/*
 * vnopl3.drv: our MIDI driver for the OPL3 FM synthesiser at 0x388.
 *
 * Operations (MidiDriverOps), as this driver carries them out:
 *
 *   Init        detects the chip through its timer 1 (no OPL3: returns 0),
 *               resets it, switches it to OPL3 mode and silences its 18
 *               voices; returns 1. The setup record, voice table and DIGITAL
 *               driver are not used.
 *   Close       stops the song, silences the voices and resets the chip
 *               (every register 0, OPL2 mode).
 *   PlaySong    stops what plays and starts the song from its beginning with
 *               the bank (both read in place, see sequencer.h and
 *               bank_format.h); returns 1.
 *   StopSong    stops the song and silences every voice at once; returns 1.
 *   SongAux     0 when no song plays; while one plays, 1 + the number of
 *               times it has started again from its beginning (so 1 during
 *               its first pass, 2 once it has looped, ...).
 *   SetVolume   the music volume, 0 (silence) to 128 (the bank's full
 *               levels), scaling every channel; returns 1, or 0 for any
 *               other value, which changes nothing.
 *   Tick        advances the song by exactly one period of the library's
 *               timer, divisor / 1193182 s (sequencer.h), playing at most
 *               256 events (interrupt level).
 *   SetTickRate the rate of Tick in Hz, from which the driver derives the
 *               PIT divisor the library programs; 0 or less is ignored.
 *               Until it is first called the driver assumes 120 Hz.
 *
 * How the tracks are read: driverfiles/common/midi_events.h. What of MIDI
 * is played and what is ignored: fm_synth.h.
 *
 * The operations other than Tick run on the main line, and Tick may
 * interrupt them; each of them does its work inside vn_enter_critical/
 * vn_leave_critical (interrupts disabled, and the flag given back as it was
 * found), so Tick never sees a half-changed state or a half-written chip
 * register pair. What Tick writes is named isr_ (the sequencer's isr_seq,
 * the synthesiser's isr_voices, isr_channels and isr_stampCounter), and the
 * main line touches it only inside such a section; the rest (the host
 * table, the chip's presence, the bank and the music volume) is written by
 * the main line only, inside a section or before Init succeeds, and Tick
 * only reads it.
 * Operations that come before Init, or after a failed one, change the
 * driver's state but write no ports.
 */
#include "driverfiles/common/driver_runtime.h"
#include "driverfiles/common/sequencer.h"
#include "driverfiles/opl3/fm_synth.h"
#include "driverfiles/opl3/opl_chip.h"

VN_DRIVER_DESCRIPTION("OPL3 FM synthesiser (two-operator voices)");

static const HostServices* host = 0;

static int32_t VN_CALL MidiInit(SetupRecord* setup, VoiceRecord* voices,
                                const HostServices* services, const DigitalDriverOps* digital) {
    (void)setup;
    (void)voices;
    (void)digital;
    host = services;
    const unsigned savedFlag = vn_enter_critical(host);
    opl_set_host(services);
    int32_t result = 0;
    if (opl_detect()) {
        opl_reset();
        opl_start_opl3();
        synth_init_chip();
        result = 1;
    }
    vn_leave_critical(host, savedFlag);
    return result;
}

static int32_t VN_CALL MidiClose(void) {
    const unsigned savedFlag = vn_enter_critical(host);
    seq_stop();
    synth_silence();
    opl_reset();
    opl_forget();
    vn_leave_critical(host, savedFlag);
    return 1;
}

static int32_t VN_CALL MidiPlaySong(SongRecord* song, InstrumentBank* bank) {
    const unsigned savedFlag = vn_enter_critical(host);
    seq_stop();
    synth_silence();
    synth_start(bank);
    if (bank != 0) seq_start(song);
    vn_leave_critical(host, savedFlag);
    return 1;
}

static int32_t VN_CALL MidiStopSong(void) {
    const unsigned savedFlag = vn_enter_critical(host);
    seq_stop();
    synth_silence();
    vn_leave_critical(host, savedFlag);
    return 1;
}

static int32_t VN_CALL MidiSongAux(void) {
    return seq_status();
}

static int32_t VN_CALL MidiSetVolume(int32_t volume) {
    if (volume < 0 || volume > VN_MASTER_VOLUME_MAX) return 0;
    const unsigned savedFlag = vn_enter_critical(host);
    synth_set_master_volume(volume);
    vn_leave_critical(host, savedFlag);
    return 1;
}

static int32_t VN_CALL MidiTick(void) {
    seq_tick();
    return 0;
}

static int32_t VN_CALL MidiSetTickRate(int32_t rate_hz) {
    const unsigned savedFlag = vn_enter_critical(host);
    seq_set_rate(rate_hz);
    vn_leave_critical(host, savedFlag);
    return 1;
}

static MidiDriverOps operations = {
    {0x4F4E5600u, 0, 0, 0}, /* "\0VNO": ours, the host never reads it */
    MidiInit,
    MidiClose,
    MidiPlaySong,
    MidiStopSong,
    MidiSongAux,
    MidiSetVolume,
    MidiTick,
    MidiSetTickRate,
};

__declspec(dllexport) void* VN_CALL InitDriver_(void) {
    return &operations;
}
