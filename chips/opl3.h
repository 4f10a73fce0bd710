/*
 * Yamaha OPL3 FM synthesiser at 0x388. Plain C, shared by the machine, the
 * FM driver, the tests and vnrender's piano roll. Registers 0x000-0x0FF are
 * bank 0, 0x100-0x1FF bank 1 (the second nine channels).
 */
#ifndef VARNEK_CHIPS_OPL3_H
#define VARNEK_CHIPS_OPL3_H

/* 0x388 W index (bank 0) / R status   0x389 W data (bank 0)
 * 0x38A W index (bank 1)              0x38B W data (bank 1) */
#define OPL3_PORT_INDEX0 0x388u
#define OPL3_PORT_DATA0 0x389u
#define OPL3_PORT_INDEX1 0x38Au
#define OPL3_PORT_DATA1 0x38Bu
#define OPL3_PORT_STATUS OPL3_PORT_INDEX0
#define OPL3_PORT_COUNT 4u

/* Register number offset of the second bank. */
#define OPL3_BANK1 0x100u

/* The chip's own sample rate: 14.31818 MHz / 288. */
#define OPL3_NATIVE_RATE_HZ 49716

/* Status (read 0x388)
 *   x------- IRQ: a flag below is set
 *   -x------ timer 1 overflowed
 *   --x----- timer 2 overflowed
 *   -----xx- always set on an OPL2, clear on an OPL3 */
#define OPL3_STATUS_IRQ 0x80u
#define OPL3_STATUS_T1 0x40u
#define OPL3_STATUS_T2 0x20u
#define OPL3_STATUS_FLAGS 0xE0u
#define OPL3_STATUS_OPL2_BITS 0x06u

/* 0x01  --x----- waveform select enable (OPL2; the OPL3 ignores it) */
#define OPL3_REG_TEST 0x01u
#define OPL3_TEST_WAVEFORM_ENABLE 0x20u

/* 0x02  xxxxxxxx timer 1 start count: overflows after 256 - count steps of 80 us
 * 0x03  xxxxxxxx timer 2 start count: overflows after 256 - count steps of 320 us */
#define OPL3_REG_TIMER1 0x02u
#define OPL3_REG_TIMER2 0x03u
#define OPL3_TIMER1_STEP_NS 80000u
#define OPL3_TIMER2_STEP_NS 320000u
#define OPL3_TIMER_STEPS 256u

/* 0x04  x------- reset the status flags (the other bits are then ignored)
 *       -x------ mask timer 1 (its overflow sets no flag)
 *       --x----- mask timer 2
 *       ------x- start timer 2
 *       -------x start timer 1 */
#define OPL3_REG_TIMER_CTRL 0x04u
#define OPL3_TIMER_CTRL_RESET_FLAGS 0x80u
#define OPL3_TIMER_CTRL_MASK_T1 0x40u
#define OPL3_TIMER_CTRL_MASK_T2 0x20u
#define OPL3_TIMER_CTRL_START_T2 0x02u
#define OPL3_TIMER_CTRL_START_T1 0x01u

/* 0x08  x------- composite sine mode / -x------ note select (keyboard split) */
#define OPL3_REG_NOTE_SELECT 0x08u
#define OPL3_NOTE_SELECT_CSM 0x80u
#define OPL3_NOTE_SELECT_NTS 0x40u

/* Operator registers: base + operator offset (see OPL3_MODULATOR_OFFSETS).
 *
 * 0x20-0x35  x------- tremolo (AM) / -x------ vibrato / --x----- sustaining
 *            envelope (EGT) / ---x---- key scale rate / ----xxxx frequency
 *            multiple */
#define OPL3_REG_CHARACTER 0x20u
#define OPL3_CHARACTER_TREMOLO 0x80u
#define OPL3_CHARACTER_VIBRATO 0x40u
#define OPL3_CHARACTER_SUSTAIN 0x20u
#define OPL3_CHARACTER_KSR 0x10u
#define OPL3_CHARACTER_MULTIPLE_MASK 0x0Fu

/* 0x40-0x55  xx------ key scale level / --xxxxxx total level (attenuation,
 *            0 = loudest, 0x3F = quietest) */
#define OPL3_REG_LEVEL 0x40u
#define OPL3_LEVEL_KSL_MASK 0xC0u
#define OPL3_LEVEL_TOTAL_MASK 0x3Fu
#define OPL3_LEVEL_SILENT 0x3Fu

/* 0x60-0x75  xxxx---- attack rate / ----xxxx decay rate */
#define OPL3_REG_ATTACK_DECAY 0x60u
#define OPL3_ATTACK_SHIFT 4
#define OPL3_DECAY_MASK 0x0Fu

/* 0x80-0x95  xxxx---- sustain level (0 = loudest) / ----xxxx release rate */
#define OPL3_REG_SUSTAIN_RELEASE 0x80u
#define OPL3_SUSTAIN_SHIFT 4
#define OPL3_RELEASE_MASK 0x0Fu
#define OPL3_RELEASE_FASTEST 0x0Fu

/* 0xE0-0xF5  -----xxx waveform (0-7 on the OPL3, 0-3 on the OPL2) */
#define OPL3_REG_WAVEFORM 0xE0u
#define OPL3_WAVEFORM_MASK 0x07u

/* Channel registers: base + channel (0-8 within the bank).
 *
 * 0xA0-0xA8  xxxxxxxx f-number low 8 bits */
#define OPL3_REG_FNUM_LOW 0xA0u

/* 0xB0-0xB8  --x----- key on / ---xxx-- block / ------xx f-number high
 * The pitch: f-number * native rate / 2^(20 - block). */
#define OPL3_REG_KEY_BLOCK 0xB0u
#define OPL3_KEY_ON 0x20u
#define OPL3_BLOCK_SHIFT 2
#define OPL3_BLOCK_MASK 0x1Cu
#define OPL3_FNUM_HIGH_MASK 0x03u
#define OPL3_FNUM_BITS 10

/* 0xBD  x------- tremolo depth / -x------ vibrato depth / --x----- rhythm mode
 *       ---x---- bass drum / ----x--- snare / -----x-- tom-tom / ------x- cymbal
 *       -------x hi-hat */
#define OPL3_REG_RHYTHM 0xBDu
#define OPL3_RHYTHM_TREMOLO_DEPTH 0x80u
#define OPL3_RHYTHM_VIBRATO_DEPTH 0x40u
#define OPL3_RHYTHM_ENABLE 0x20u
#define OPL3_RHYTHM_DRUM_MASK 0x1Fu

/* 0xC0-0xC8  xx------ outputs D, C (OPL3) / --x----- right (B) / ---x---- left (A)
 *            ----xxx- modulator feedback / -------x connection (1 = additive) */
#define OPL3_REG_FEEDBACK 0xC0u
#define OPL3_OUTPUT_RIGHT 0x20u
#define OPL3_OUTPUT_LEFT 0x10u
#define OPL3_FEEDBACK_SHIFT 1
#define OPL3_FEEDBACK_MASK 0x0Eu
#define OPL3_CONNECTION_ADDITIVE 0x01u

/* 0x104  --xxxxxx four-operator pairs: bit n joins channel n (0-2 of bank 0,
 *        then 0-2 of bank 1) with channel n + 3 */
#define OPL3_REG_FOUR_OP 0x104u
#define OPL3_FOUR_OP_MASK 0x3Fu

/* 0x105  -------x NEW: OPL3 mode (bank 1, the waveforms 4-7 and the stereo
 *        outputs exist only while it is set) */
#define OPL3_REG_NEW 0x105u
#define OPL3_NEW_ENABLE 0x01u

#define OPL3_CHANNELS_PER_BANK 9
#define OPL3_CHANNELS 18

/* Modulator operator offset of channel c (0-8) within its bank; the carrier
 * is 3 further. */
#define OPL3_MODULATOR_OFFSETS \
    { 0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12 }
#define OPL3_CARRIER_DISTANCE 3

/* Register number of channel c (0-17) for a channel register base. */
#define OPL3_CHANNEL_REG(base, c) \
    ((unsigned)(base) +           \
     ((c) >= OPL3_CHANNELS_PER_BANK ? OPL3_BANK1 + (c)-OPL3_CHANNELS_PER_BANK : (unsigned)(c)))

#endif /* VARNEK_CHIPS_OPL3_H */
