/*
 * The OPL3 registers our FM MIDI driver programs, as the chip lays them out.
 * Plain C: the driver, the tests and vnrender's piano roll all read it.
 *
 *   ports   0x388 index (bank 0) / status on read   0x389 data (bank 0)
 *           0x38A index (bank 1)                    0x38B data (bank 1)
 *
 *   bank 0  0x01 test / waveform-select enable
 *           0x02 timer 1 count (80 us steps)   0x03 timer 2 count (320 us steps)
 *           0x04 timer control: bit7 reset flags, bit6 mask T1, bit5 mask T2,
 *                bit1 start T2, bit0 start T1
 *           0x08 CSM / note select            0xBD tremolo/vibrato depth, rhythm
 *   bank 1  0x104 four-operator pairs          0x105 bit0 NEW: OPL3 mode
 *
 *   per operator (offset o, see below)
 *           0x20+o AM VIB EGT KSR MULT     0x40+o KSL TL
 *           0x60+o AR DR                   0x80+o SL RR        0xE0+o WS
 *   per channel c (0-8 within a bank)
 *           0xA0+c F-number low 8 bits
 *           0xB0+c bit5 KEY-ON, bits4-2 block, bits1-0 F-number high bits
 *           0xC0+c bit5 right, bit4 left, bits3-1 feedback, bit0 connection
 *
 *   status  bit7 IRQ (a flag below is set), bit6 timer 1 overflow,
 *           bit5 timer 2 overflow; an OPL2 also shows bits 2 and 1.
 */
#ifndef VARNEK_OPL3_REGS_H
#define VARNEK_OPL3_REGS_H

#define OPL_PORT_INDEX0 0x388u
#define OPL_PORT_DATA0 0x389u
#define OPL_PORT_INDEX1 0x38Au
#define OPL_PORT_DATA1 0x38Bu
#define OPL_PORT_STATUS OPL_PORT_INDEX0

#define OPL_BANK1 0x100u /* register number offset of the second bank */

#define OPL_REG_TEST 0x01u
#define OPL_REG_TIMER1 0x02u
#define OPL_REG_TIMER2 0x03u
#define OPL_REG_TIMER_CONTROL 0x04u
#define OPL_REG_NOTE_SELECT 0x08u
#define OPL_REG_RHYTHM 0xBDu
#define OPL_REG_FOUR_OP 0x104u
#define OPL_REG_NEW 0x105u

#define OPL_TIMER_RESET_FLAGS 0x80u
#define OPL_TIMER_MASK_T1 0x40u
#define OPL_TIMER_MASK_T2 0x20u
#define OPL_TIMER_START_T2 0x02u
#define OPL_TIMER_START_T1 0x01u

#define OPL_STATUS_IRQ 0x80u
#define OPL_STATUS_T1 0x40u
#define OPL_STATUS_T2 0x20u
#define OPL_STATUS_FLAGS 0xE0u
#define OPL_STATUS_OPL2_BITS 0x06u

#define OPL_NEW_OPL3 0x01u

#define OPL_REG_CHARACTER 0x20u
#define OPL_REG_LEVEL 0x40u
#define OPL_REG_ATTACK_DECAY 0x60u
#define OPL_REG_SUSTAIN_RELEASE 0x80u
#define OPL_REG_WAVEFORM 0xE0u
#define OPL_REG_FNUM_LOW 0xA0u
#define OPL_REG_KEY_BLOCK 0xB0u
#define OPL_REG_FEEDBACK 0xC0u

#define OPL_KEY_ON 0x20u
#define OPL_BLOCK_SHIFT 2
#define OPL_BLOCK_MASK 0x1Cu
#define OPL_FNUM_HIGH_MASK 0x03u
#define OPL_OUTPUT_LEFT 0x10u
#define OPL_OUTPUT_RIGHT 0x20u
#define OPL_LEVEL_SILENT 0x3Fu
#define OPL_RELEASE_FASTEST 0x0Fu

#define OPL_CHANNELS_PER_BANK 9
#define OPL_CHANNELS 18

/* The chip's own sample rate: 14.31818 MHz / 288. */
#define OPL_NATIVE_RATE_HZ 49716

/* Modulator operator offset of channel c (0-8) within its bank; the carrier
 * is 3 further. */
#define OPL_MODULATOR_OFFSETS \
    { 0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12 }
#define OPL_CARRIER_DISTANCE 3

/* Register number of channel c (0-17) for a channel register base. */
#define OPL_CHANNEL_REG(base, c) \
    ((unsigned)(base) +          \
     ((c) >= OPL_CHANNELS_PER_BANK ? OPL_BANK1 + (c)-OPL_CHANNELS_PER_BANK : (c)))

#endif /* VARNEK_OPL3_REGS_H */
