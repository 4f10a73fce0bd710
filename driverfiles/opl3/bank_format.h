/*
 * What our FM MIDI driver (vnopl3.drv) reads in an InstrumentBank, and so what
 * a VNI bank file holds for it. This is the one place that defines it; the
 * bank tool (tools/vnibank) writes by it and the driver reads by it.
 *
 * A VNI file is 256 records of 52 bytes (13312 bytes), no header. The library
 * keeps of record r only the 16 data bytes (record bytes 36-51) and, for the
 * records of the second set (r = 128 + i), block bytes 28 and 31 (record bytes
 * 32 and 35) in InstrumentBank.byte28[i] and byte31[i]. The first set's block
 * bytes 28 and 31 are overwritten by the second set's and mean nothing.
 *
 *   record bytes  0-3   lead bytes: unused (our tool writes zeros)
 *   record bytes  4-31  block bytes 0-27: the instrument's name, NUL-padded
 *                       (for people reading the file; no program relies on it)
 *   record byte  32     block byte 28: see byte28 below (second set only)
 *   record bytes 33-34  block bytes 29-30: unused (zeros)
 *   record byte  35     block byte 31: see byte31 below (second set only)
 *   record bytes 36-51  the 16 data bytes of the instrument
 *
 * Sets: set1Data[p] is the melodic instrument for General MIDI program p
 * (0-127). set2Data[k] is the percussion sound for key k (0-127) on MIDI
 * channel 10.
 *
 * The 16 data bytes of an instrument: one two-operator OPL voice, as the
 * values the driver writes to the chip's registers (operator registers of the
 * modulator, then of the carrier, then the channel's feedback/connection),
 * followed by a note offset.
 *
 *   0  modulator 0x20: tremolo(7) vibrato(6) sustaining(5) KSR(4) multiple(3-0)
 *   1  modulator 0x40: key scale level(7-6) total level(5-0, 0 = loudest)
 *   2  modulator 0x60: attack rate(7-4) decay rate(3-0)
 *   3  modulator 0x80: sustain level(7-4) release rate(3-0)
 *   4  modulator 0xE0: waveform(2-0)
 *   5  carrier 0x20   (as byte 0)
 *   6  carrier 0x40   (as byte 1)
 *   7  carrier 0x60   (as byte 2)
 *   8  carrier 0x80   (as byte 3)
 *   9  carrier 0xE0   (as byte 4)
 *  10  channel 0xC0: feedback(3-1) connection(0: 0 = FM, 1 = additive).
 *      Bits 7-4 are ignored: the driver sets the left/right output bits
 *      from the channel's pan.
 *  11  note offset: signed semitones added to the note before it is played
 *      (notes are MIDI's, played at equal temperament with note 69 at 440 Hz)
 *  12-15 reserved, zero
 *
 * The driver scales the carrier's total level (and the modulator's too when
 * the connection is additive, since then both operators are heard) by the
 * note's velocity, the channel's volume and expression and the music volume;
 * the total levels in the bank are those of a note at full loudness.
 *
 * Percussion (MIDI channel 10, key k):
 *   byte31[k]  bit 0: the key has a sound. When it is clear the key is silent
 *              and takes no voice. Bit 1: the sound is one of the bank
 *              tool's own, filling a key the source bank left empty (for
 *              people and vninfo; the driver plays it like any other).
 *              Bits 7-2 are reserved, zero.
 *   byte28[k]  the MIDI note (0-127) at which the sound is played, whatever
 *              the key; data byte 11 is added to it as for a melodic note.
 *   Pitch bend does not move percussion.
 */
#ifndef VARNEK_OPL3_BANK_FORMAT_H
#define VARNEK_OPL3_BANK_FORMAT_H

/* The VNI file. */
#define VNI_RECORD_COUNT 256
#define VNI_RECORD_SIZE 52
#define VNI_FILE_SIZE (VNI_RECORD_COUNT * VNI_RECORD_SIZE)
#define VNI_SET_SIZE 128
#define VNI_NAME_OFFSET 4
#define VNI_NAME_SIZE 28
#define VNI_BYTE28_OFFSET 32
#define VNI_BYTE31_OFFSET 35
#define VNI_DATA_OFFSET 36

/* The 16 data bytes. */
#define VN_INST_MOD_CHARACTER 0
#define VN_INST_MOD_LEVEL 1
#define VN_INST_MOD_ATTACK_DECAY 2
#define VN_INST_MOD_SUSTAIN_RELEASE 3
#define VN_INST_MOD_WAVEFORM 4
#define VN_INST_CAR_CHARACTER 5
#define VN_INST_CAR_LEVEL 6
#define VN_INST_CAR_ATTACK_DECAY 7
#define VN_INST_CAR_SUSTAIN_RELEASE 8
#define VN_INST_CAR_WAVEFORM 9
#define VN_INST_FEEDBACK_CONNECTION 10
#define VN_INST_NOTE_OFFSET 11
#define VN_INST_OPERATOR_BYTES 5 /* bytes per operator, carrier = modulator + 5 */

#define VN_INST_CONNECTION_ADDITIVE 0x01u
#define VN_INST_LEVEL_MASK 0x3Fu /* total level bits of bytes 1 and 6 */
#define VN_INST_KSL_MASK 0xC0u

/* Percussion bytes. */
#define VN_PERC_HAS_SOUND 0x01u
#define VN_PERC_OUR_SOUND 0x02u

#endif /* VARNEK_OPL3_BANK_FORMAT_H */
