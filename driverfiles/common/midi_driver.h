/*
 * The operations of a MIDI driver that plays songs with the shared
 * sequencer (sequencer.h): the table of MidiDriverOps and what each
 * operation does around the sequencer, written once for every such driver.
 * The driver supplies its device (the midi_device_* functions below) and
 * the sequencer's output (seq_out_*), and defines its table with
 * VN_MIDI_DRIVER_OPERATIONS.
 *
 *   Init        calls midi_device_init and returns what it gives (1 when
 *               the device is there and ready, 0 when not).
 *   Close       stops the song, silences the device and closes it.
 *   PlaySong    stops what plays, silences the device, lets it prepare for
 *               the song (midi_device_begin_song) and starts the song from
 *               its beginning when the device says it can play; returns 1.
 *   StopSong    stops the song and silences the device at once; returns 1.
 *   SongAux     the sequencer's status (seq_status).
 *   SetVolume   the music volume, 0 (silence) to VN_MIDI_MUSIC_VOLUME_MAX
 *               (the song's own levels), handed to the device; returns 1,
 *               or 0 for any other value, which changes nothing.
 *   Tick        advances the song by one period of the library's timer
 *               (interrupt level).
 *   SetTickRate the rate of Tick in Hz; 0 or less is ignored.
 *
 * Every operation but Tick and SongAux does its work, the device's part
 * included, inside vn_enter_critical/vn_leave_critical (interrupts
 * disabled, the flag given back as it was found), so Tick never sees a
 * half-changed state nor comes between two writes that belong together.
 */
#ifndef VARNEK_COMMON_MIDI_DRIVER_H
#define VARNEK_COMMON_MIDI_DRIVER_H

#include "drivers/driver_abi.h"

#define VN_MIDI_MUSIC_VOLUME_MAX 128

/* The device: each driver that uses these operations defines them. They
 * run on the main line, inside the critical section. */

/* Finds and sets up the device; 1 when it is ready, 0 when not. */
int32_t midi_device_init(const HostServices* services);
/* Every sound cut at once. */
void midi_device_silence(void);
/* After midi_device_silence: the device back to how Init found it. */
void midi_device_close(void);
/* After midi_device_silence, before the song starts: 1 when the song can
 * play with this bank, 0 to leave it silent. */
int32_t midi_device_begin_song(InstrumentBank* bank);
/* The music volume, already checked to be 0..VN_MIDI_MUSIC_VOLUME_MAX. */
void midi_device_set_volume(int32_t volume);
/* At the start of every Tick, before the song's events, at interrupt level
 * (not inside the critical section): the time that passed since the last,
 * in PIT clocks, for what the device times itself. */
void midi_device_tick(uint32_t tick_clocks);

/* The operations themselves, for the table below. */
int32_t VN_CALL midi_op_init(SetupRecord* setup, VoiceRecord* voices, const HostServices* services,
                             const DigitalDriverOps* digital);
int32_t VN_CALL midi_op_close(void);
int32_t VN_CALL midi_op_play_song(SongRecord* song, InstrumentBank* bank);
int32_t VN_CALL midi_op_stop_song(void);
int32_t VN_CALL midi_op_song_aux(void);
int32_t VN_CALL midi_op_set_volume(int32_t volume);
int32_t VN_CALL midi_op_tick(void);
int32_t VN_CALL midi_op_set_tick_rate(int32_t rate_hz);

/* The driver's operation table, which InitDriver_ (midi_driver.c) returns;
 * tag is the driver's own first word, which the host never reads. Used
 * once per driver file, at file level. */
extern MidiDriverOps midi_operations;
#define VN_MIDI_DRIVER_OPERATIONS(tag)                                \
    MidiDriverOps midi_operations = {                                 \
        {(tag), 0, 0, 0},   midi_op_init,      midi_op_close,         \
        midi_op_play_song,  midi_op_stop_song, midi_op_song_aux,      \
        midi_op_set_volume, midi_op_tick,      midi_op_set_tick_rate, \
    }

#endif /* VARNEK_COMMON_MIDI_DRIVER_H */
