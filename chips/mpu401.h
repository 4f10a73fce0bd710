/*
 * MPU-401 MIDI interface at 0x330. Plain C, shared by the machine, the
 * General MIDI driver and the tests.
 *
 * 0x330 R/W data: bytes from the interface (acknowledgements) / MIDI bytes to it
 * 0x331 R status  W command
 *
 * Status (read 0x331), both bits active low:
 *   x------- set: no byte waits to be read at 0x330
 *   -x------ set: the interface cannot take a byte at 0x330/0x331 now
 *   --xxxxxx not driven (read as ones)
 *
 * Commands (write 0x331): every command the interface takes in its
 * intelligent mode is answered with MPU401_ACK at the data port. Reset
 * returns it to intelligent mode (from UART mode too); UART mode makes it a
 * plain serial port that passes every data byte to the MIDI output and
 * ignores every command but reset.
 */
#ifndef VARNEK_CHIPS_MPU401_H
#define VARNEK_CHIPS_MPU401_H

#define MPU401_DEFAULT_PORT 0x330u
#define MPU401_PORT_COUNT 2u
#define MPU401_DATA_OFFSET 0u    /* base + 0 */
#define MPU401_COMMAND_OFFSET 1u /* base + 1: status when read */

#define MPU401_STATUS_NO_INPUT 0x80u    /* clear: a byte waits at the data port */
#define MPU401_STATUS_OUTPUT_BUSY 0x40u /* clear: a byte may be written */
#define MPU401_STATUS_UNUSED 0x3Fu

#define MPU401_CMD_RESET 0xFFu
#define MPU401_CMD_UART_MODE 0x3Fu
#define MPU401_ACK 0xFEu

/* The MIDI line: 31250 bits a second, 10 bits a byte. */
#define MPU401_MIDI_BYTES_PER_SECOND 3125u

#endif /* VARNEK_CHIPS_MPU401_H */
