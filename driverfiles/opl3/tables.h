/*
 * Fixed tables of our FM MIDI driver: the chip's F-numbers for one octave in
 * steps of 1/32 semitone, and loudness curves in quarter steps of the chip's
 * total level (0.75 dB / 4 = 0.1875 dB).
 */
#ifndef VARNEK_OPL3_TABLES_H
#define VARNEK_OPL3_TABLES_H

#include <stdint.h>

#define VN_PITCH_STEPS_PER_SEMITONE 32
#define VN_PITCH_STEPS_PER_OCTAVE (12 * VN_PITCH_STEPS_PER_SEMITONE)
#define VN_ATTENUATION_QUARTERS 4 /* table units per total-level step */

extern const uint16_t vn_fnum_table[VN_PITCH_STEPS_PER_OCTAVE];
extern const uint8_t vn_midi_attenuation[128];
extern const uint8_t vn_master_attenuation[129];

#endif /* VARNEK_OPL3_TABLES_H */
