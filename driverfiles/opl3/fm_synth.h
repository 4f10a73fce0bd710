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
 */
#ifndef VARNEK_OPL3_FM_SYNTH_H
#define VARNEK_OPL3_FM_SYNTH_H

#include "drivers/driver_abi.h"

#define VN_MIDI_CHANNELS 16
#define VN_PERCUSSION_CHANNEL 9
#define VN_MASTER_VOLUME_MAX 128

/* Controllers the synthesiser acts on. */
#define VN_CC_VOLUME 7
#define VN_CC_PAN 10
#define VN_CC_EXPRESSION 11
#define VN_CC_SUSTAIN 64
#define VN_CC_ALL_SOUND_OFF 120
#define VN_CC_RESET_CONTROLLERS 121
#define VN_CC_ALL_NOTES_OFF 123
#define VN_CC_OMNI_OFF 124 /* 124-127 end every note too, as in MIDI */
#define VN_CC_POLY_ON 127

/* Default controller values of a channel. */
#define VN_DEFAULT_VOLUME 100
#define VN_DEFAULT_EXPRESSION 127
#define VN_DEFAULT_PAN 64
#define VN_BEND_CENTRE 8192

/* Keys every voice off at once and silences it (total level off, fastest
 * release); the voices are then free. */
void synth_silence(void);

/* Keys every voice off (their notes release normally). */
void synth_release_all(void);

/* Puts the chip's 18 voices in a known silent state (after a chip reset). */
void synth_init_chip(void);

/* A new song: the bank to play with and every channel at its defaults. */
void synth_start(const InstrumentBank* bank);

/* The music volume (0-128); 0 silences at once and keys no notes. */
void synth_set_master_volume(int volume);

void synth_note_on(unsigned channel, unsigned key, unsigned velocity);
void synth_note_off(unsigned channel, unsigned key);
void synth_control(unsigned channel, unsigned controller, unsigned value);
void synth_program(unsigned channel, unsigned program);
void synth_pitch_bend(unsigned channel, unsigned value14);

#endif /* VARNEK_OPL3_FM_SYNTH_H */
