/*
 * Loudness in our MIDI drivers, one set of curves for both (vnopl3.drv and
 * vnmpu401.drv), so that a song at a music volume is as loud through one as
 * through the other. Attenuations are in steps of 3/16 dB
 * (VN_LOUDNESS_STEP_DB_X16 sixteenths of a dB; the OPL3's total-level step
 * of 0.75 dB is 4 of them).
 *
 *   vn_midi_value_attenuation[x]   a velocity, channel volume or expression
 *       x of 1..127 on the curve General MIDI synthesisers give these
 *       values: 40 log10(127 / x) dB. x = 0 is silence.
 *   vn_music_volume_attenuation[m] the music volume m of 1..128
 *       (VN_MIDI_MUSIC_VOLUME_MAX), linear in amplitude as the DIGITAL
 *       side's voice volume is: 20 log10(128 / m) dB, so 64 is 6 dB down
 *       and 32 is 12 dB down. m = 0 is silence.
 *
 * The FM driver adds the attenuations of a note's velocity, its channel's
 * volume and expression and the music volume into the chip's total level.
 * The General MIDI driver hands the synthesiser, for each channel, the
 * volume whose curve is the song's own volume lowered by the music volume
 * (vn_midi_value_lowered), as the synthesiser has no music volume of its own.
 */
#ifndef VARNEK_COMMON_MIDI_LOUDNESS_H
#define VARNEK_COMMON_MIDI_LOUDNESS_H

#include <stdint.h>

#define VN_LOUDNESS_STEP_DB_X16 3
#define VN_LOUDNESS_SILENCE 0xFFFFu /* the entry of a value that silences */
#define VN_MIDI_VALUE_MAX 127
#define VN_MUSIC_VOLUME_STEPS 129 /* music volumes 0..128 */

extern const uint16_t vn_midi_value_attenuation[VN_MIDI_VALUE_MAX + 1];
extern const uint16_t vn_music_volume_attenuation[VN_MUSIC_VOLUME_STEPS];

/* The value of 1..127 whose attenuation on the MIDI value curve is nearest
 * to that of `value` plus `steps` more; 0 stays 0 (silence). Runs at
 * interrupt level: a search of the table, nothing more. */
uint8_t vn_midi_value_lowered(uint8_t value, unsigned steps);

#endif /* VARNEK_COMMON_MIDI_LOUDNESS_H */
