/*
 * The MIDI synthesiser of our FM driver: 16 MIDI channels played on the
 * OPL3's 18 two-operator voices with the instruments of an InstrumentBank.
 *
 * Voices are allocated per note: a voice whose key is off first (the one
 * released longest ago), then the oldest voice held only by the sustain
 * pedal, then the oldest sounding voice, which is stolen. MIDI channel 10
 * (index 9) plays percussion from the bank's second set.
 *
 * Everything here runs inside the driver's Tick (interrupt level) or on the
 * main line with interrupts disabled, never both at once; nothing allocates.
 *
 * What it honours of MIDI:
 *   note on/off      velocity (0 = note off); the same key again on a channel
 *                    takes over its own voice; on channel 10 a note-off
 *                    that comes before the sound's attack has reached its
 *                    full level (in the same tick as the note-on, say)
 *                    keys it off only once it has, so a drum always sounds
 *   program change   melodic channels: the instrument; channel 10: the drum
 *                    kit. Every kit plays the bank's one set of drums; the
 *                    room (8), power (16), electronic (24), analogue (25),
 *                    jazz (32) and brush (40) kits play the keys a General
 *                    MIDI render's kit plays louder or softer so (bass
 *                    drums, snares, toms, hi-hats, cymbals); any other kit
 *                    number plays the standard kit
 *   pitch bend       14 bits over the channel's bend range, 2 semitones
 *                    until RPN 0 sets another (up to 24 semitones 99 cents);
 *                    not on channel 10
 *   CC 6/38          data entry MSB (semitones) / LSB (cents) of RPN 0 0
 *   CC 7, CC 11      channel volume and expression; 0 silences the channel's
 *                    notes entirely (their outputs are switched off)
 *   CC 10            pan: left, centre or right (the chip has no finer pan)
 *   CC 64            sustain pedal
 *   CC 98/99         NRPN select: cancels the RPN selection (NRPNs ignored)
 *   CC 100/101       RPN select; 127/127 (RPN null) selects none
 *   CC 120           all sound off (cut at once)
 *   CC 121           reset controllers: expression, sustain, bend, RPN
 *                    selection (volume, pan and bend range stay)
 *   CC 123-127       all notes off (released)
 *   sysex            GM system on (F0 7E xx 09 01 F7, and GM2's 09 03), GS
 *                    reset (F0 41 xx 42 12 40 00 7F 00 41 F7), XG system on
 *                    (F0 43 xx 4C 00 00 7E 00 F7): every note released and
 *                    every channel back to its defaults (program 0, volume
 *                    100, expression 127, pan centre, sustain off, bend
 *                    centre, range 2 semitones, no RPN selected)
 * and what it ignores: key and channel pressure, modulation, breath, foot,
 * portamento, soft pedal and every other controller, other RPNs, NRPN data,
 * and every other system-exclusive message (GS drum-part and XG parameter
 * changes among them).
 */
#ifndef VARNEK_OPL3_FM_SYNTH_H
#define VARNEK_OPL3_FM_SYNTH_H

#include "chips/midi.h"
#include "driverfiles/common/midi_driver.h"
#include "drivers/driver_abi.h"

#define VN_MASTER_VOLUME_MAX VN_MIDI_MUSIC_VOLUME_MAX

/* A channel's bend range, set by RPN 0 (channel defaults: chips/midi.h). */
#define VN_MAX_BEND_SEMITONES 24

/* Keys every voice off at once and silences it (total level off, fastest
 * release); the voices are then free. */
void synth_silence(void);

/* Puts the chip's 18 voices in a known silent state (after a chip reset). */
void synth_init_chip(void);

/* A new song: the bank to play with and every channel at its defaults. */
void synth_start(const InstrumentBank* bank);

/* The music volume (0-128); 0 silences at once and keys no notes. */
void synth_set_master_volume(int volume);

/* The time a Tick took, in PIT clocks, at the start of each Tick: drum
 * notes whose note-off came early end when their attack has sounded. */
void synth_tick(uint32_t tick_clocks);

/* The MIDI events themselves come as the sequencer's output: this
 * synthesiser defines seq_out_* (driverfiles/common/sequencer.h), which the
 * sequencer calls from the driver's Tick. */

#endif /* VARNEK_OPL3_FM_SYNTH_H */
