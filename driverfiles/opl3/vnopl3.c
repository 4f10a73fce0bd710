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
 *               drivers/driver_abi.h); returns 1.
 *   StopSong    stops the song and silences every voice at once; returns 1.
 *   SongAux     0 when no song plays; while one plays, 1 + the number of
 *               times it has started again from its beginning (so 1 during
 *               its first pass, 2 once it has looped, ...).
 *   SetVolume   the music volume, 0 (silence) to 128 (the bank's full
 *               levels), scaling every channel; returns 1, or 0 for any
 *               other value, which changes nothing.
 *   Tick        advances the song by exactly one period of the library's
 *               timer, divisor / 1193182 s (sequencer.h), playing at most
 *               256 events and 1024 MIDI bytes of messages (interrupt
 *               level).
 *   SetTickRate the rate of Tick in Hz, from which the driver derives the
 *               PIT divisor the library programs; 0 or less is ignored.
 *               Until it is first called the driver assumes 120 Hz.
 *
 * How the tracks are read: driverfiles/common/midi_events.h. What of MIDI
 * is played and what is ignored: fm_synth.h. The operations around the
 * sequencer are the shared ones of driverfiles/common/midi_driver.h; this
 * file supplies the chip's part.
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
#include "driverfiles/common/midi_driver.h"
#include "driverfiles/opl3/fm_synth.h"
#include "driverfiles/opl3/opl_chip.h"

VN_DRIVER_DESCRIPTION("OPL3 FM synthesiser (two-operator voices)");

/* ------------------------------------------------------------ the device */

int32_t midi_device_init(const HostServices* services) {
    opl_set_host(services);
    if (!opl_detect()) return 0;
    opl_reset();
    opl_start_opl3();
    synth_init_chip();
    return 1;
}

void midi_device_silence(void) {
    synth_silence();
}

void midi_device_close(void) {
    opl_reset();
    opl_forget();
}

/* Without a bank there is nothing to play the song's notes with. */
int32_t midi_device_begin_song(InstrumentBank* bank) {
    synth_start(bank);
    return bank != 0;
}

void midi_device_set_volume(int32_t volume) {
    synth_set_master_volume(volume);
}

void midi_device_tick(uint32_t tick_clocks) {
    synth_tick(tick_clocks);
}

VN_MIDI_DRIVER_OPERATIONS(0x4F4E5600u); /* "\0VNO" */
