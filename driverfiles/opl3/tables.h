/*
 * The fixed pitch table of our FM MIDI driver: the chip's F-numbers for one
 * octave in steps of 1/32 semitone. Its loudness curves are those of both
 * MIDI drivers, in driverfiles/common/midi_loudness.h.
 */
#ifndef VARNEK_OPL3_TABLES_H
#define VARNEK_OPL3_TABLES_H

#include <stdint.h>

#define VN_PITCH_STEPS_PER_SEMITONE 32
#define VN_PITCH_STEPS_PER_OCTAVE (12 * VN_PITCH_STEPS_PER_SEMITONE)

extern const uint16_t vn_fnum_table[VN_PITCH_STEPS_PER_OCTAVE];

#endif /* VARNEK_OPL3_TABLES_H */
