/*
 * Intel 8254 programmable interval timer, as wired in the PC: counter 0
 * drives IRQ 0, counter 2 the speaker. Plain C, shared by the machine, the
 * library and the driver sources.
 */
#ifndef VARNEK_CHIPS_I8254_H
#define VARNEK_CHIPS_I8254_H

/* The clock every counter counts: 14.31818 MHz / 12. */
#define I8254_INPUT_CLOCK_HZ 1193182u

/* A count of 0 stands for 65536. */
#define I8254_COUNT_MAX 65536u

/* 0x40-0x42  RW  counter 0-2 data: the count, or a latched reading, one
 *                byte at a time in the order the access field chose */
#define I8254_PORT_COUNTER0 0x40u
#define I8254_PORT_COUNTER1 0x41u
#define I8254_PORT_COUNTER2 0x42u

/* 0x43  W  control word
 *   xx------ counter select (00 counter 0, 01 counter 1, 10 counter 2,
 *            11 read-back command)
 *   --xx---- access (00 latch the count, 01 low byte, 10 high byte,
 *            11 low byte then high byte)
 *   ----xxx- mode 0-5 (010 rate generator, 011 square wave)
 *   -------x BCD counting (else binary) */
#define I8254_PORT_CONTROL 0x43u
#define I8254_CTRL_SELECT_COUNTER0 0x00u
#define I8254_CTRL_SELECT_COUNTER1 0x40u
#define I8254_CTRL_SELECT_COUNTER2 0x80u
#define I8254_CTRL_READ_BACK 0xC0u
#define I8254_CTRL_SELECT_MASK 0xC0u
#define I8254_CTRL_SELECT_SHIFT 6
#define I8254_CTRL_ACCESS_LATCH 0x00u
#define I8254_CTRL_ACCESS_LOW 0x10u
#define I8254_CTRL_ACCESS_HIGH 0x20u
#define I8254_CTRL_ACCESS_LOW_HIGH 0x30u
#define I8254_CTRL_ACCESS_MASK 0x30u
#define I8254_CTRL_ACCESS_SHIFT 4
#define I8254_CTRL_MODE_INTERRUPT_ON_COUNT 0x00u /* mode 0 */
#define I8254_CTRL_MODE_ONE_SHOT 0x02u           /* mode 1 */
#define I8254_CTRL_MODE_RATE_GENERATOR 0x04u     /* mode 2 */
#define I8254_CTRL_MODE_SQUARE_WAVE 0x06u        /* mode 3 */
#define I8254_CTRL_MODE_SOFTWARE_STROBE 0x08u    /* mode 4 */
#define I8254_CTRL_MODE_HARDWARE_STROBE 0x0Au    /* mode 5 */
#define I8254_CTRL_MODE_MASK 0x0Eu
#define I8254_CTRL_MODE_SHIFT 1
#define I8254_CTRL_BCD 0x01u

/* The read-back command (control word 11xxxxxx)
 *   --x----- do not latch the counts
 *   ---x---- do not latch the status bytes
 *   ----xxx- counters 2, 1, 0 */
#define I8254_READ_BACK_NO_COUNT 0x20u
#define I8254_READ_BACK_NO_STATUS 0x10u
#define I8254_READ_BACK_COUNTER0 0x02u

/* A latched status byte, read before the count
 *   x------- the counter's output
 *   -x------ null count: the count written is not yet in the counter
 *   --xxxxxx the counter's control word bits 5-0 (access, mode, BCD) */
#define I8254_STATUS_OUTPUT 0x80u
#define I8254_STATUS_NULL_COUNT 0x40u

#endif /* VARNEK_CHIPS_I8254_H */
