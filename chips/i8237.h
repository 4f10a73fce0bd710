/*
 * Intel 8237 DMA controllers of the AT and their page registers. The first
 * controller moves bytes on channels 0-3 (registers at 0x00-0x0F), the
 * second moves words on channels 4-7 (register n at 0xC0 + 2n; channel 4
 * cascades the first). Plain C, shared by the machine and the driver
 * sources.
 */
#ifndef VARNEK_CHIPS_I8237_H
#define VARNEK_CHIPS_I8237_H

#define I8237_CHANNELS 8u
#define I8237_CHANNELS_PER_CONTROLLER 4u

#define I8237_CONTROLLER1_BASE 0x00u
#define I8237_CONTROLLER2_BASE 0xC0u
#define I8237_CONTROLLER_REGISTERS 16u

/* Address and count registers, RW through the flip-flop (low byte, then
 * high byte). Channel n of the first controller: address 2n, count 2n + 1;
 * channel 4 + n of the second: address 0xC0 + 4n, count 0xC2 + 4n. The
 * count is transfers - 1; on channels 4-7 address and count are in words. */
#define I8237_ADDRESS_PORT(channel)                        \
    ((unsigned)(channel) < I8237_CHANNELS_PER_CONTROLLER   \
         ? I8237_CONTROLLER1_BASE + (unsigned)(channel)*2u \
         : I8237_CONTROLLER2_BASE + ((unsigned)(channel)-4u) * 4u)
#define I8237_COUNT_PORT(channel) \
    (I8237_ADDRESS_PORT(channel) + ((unsigned)(channel) < I8237_CHANNELS_PER_CONTROLLER ? 1u : 2u))

/* Page registers: bits 23-16 of the address (on channels 4-7 bit 16 is
 * ignored: a word transfer stays within a 128 KB page). */
#define I8237_PAGE_PORT_CH0 0x87u
#define I8237_PAGE_PORT_CH1 0x83u
#define I8237_PAGE_PORT_CH2 0x81u
#define I8237_PAGE_PORT_CH3 0x82u
#define I8237_PAGE_PORT_CH4 0x8Fu
#define I8237_PAGE_PORT_CH5 0x8Bu
#define I8237_PAGE_PORT_CH6 0x89u
#define I8237_PAGE_PORT_CH7 0x8Au
/* The page ports in channel order, as an array initializer. */
#define I8237_PAGE_PORTS                                                                       \
    {                                                                                          \
        I8237_PAGE_PORT_CH0, I8237_PAGE_PORT_CH1, I8237_PAGE_PORT_CH2, I8237_PAGE_PORT_CH3,    \
            I8237_PAGE_PORT_CH4, I8237_PAGE_PORT_CH5, I8237_PAGE_PORT_CH6, I8237_PAGE_PORT_CH7 \
    }
/* The page register block, 0x81-0x8F. */
#define I8237_PAGE_PORT_FIRST 0x81u
#define I8237_PAGE_PORT_COUNT 15u

/* Control registers, by number within a controller (port = base + number
 * on the first controller, base + 2 * number on the second). */
#define I8237_REG_STATUS_COMMAND 0x08u /* R status / W command */
#define I8237_REG_REQUEST 0x09u
#define I8237_REG_SINGLE_MASK 0x0Au
#define I8237_REG_MODE 0x0Bu
#define I8237_REG_CLEAR_FLIP_FLOP 0x0Cu
#define I8237_REG_MASTER_CLEAR 0x0Du
#define I8237_REG_CLEAR_MASKS 0x0Eu
#define I8237_REG_ALL_MASKS 0x0Fu
#define I8237_CONTROL_PORT(channel, reg)                 \
    ((unsigned)(channel) < I8237_CHANNELS_PER_CONTROLLER \
         ? I8237_CONTROLLER1_BASE + (unsigned)(reg)      \
         : I8237_CONTROLLER2_BASE + (unsigned)(reg)*2u)
#define I8237_MASK_PORT(channel) I8237_CONTROL_PORT(channel, I8237_REG_SINGLE_MASK)
#define I8237_MODE_PORT(channel) I8237_CONTROL_PORT(channel, I8237_REG_MODE)
#define I8237_CLEAR_FLIP_FLOP_PORT(channel) I8237_CONTROL_PORT(channel, I8237_REG_CLEAR_FLIP_FLOP)

/* Single mask register
 *   -----x-- 1 masks the channel, 0 unmasks it
 *   ------xx channel within the controller */
#define I8237_MASK_SET 0x04u
#define I8237_CHANNEL_BITS 0x03u

/* Mode register
 *   xx------ mode: 00 demand, 01 single, 10 block, 11 cascade
 *   --x----- address decrement (else increment)
 *   ---x---- auto-initialise at terminal count
 *   ----xx-- transfer: 00 verify, 01 write to memory, 10 read from memory
 *   ------xx channel within the controller */
#define I8237_MODE_DEMAND 0x00u
#define I8237_MODE_SINGLE 0x40u
#define I8237_MODE_BLOCK 0x80u
#define I8237_MODE_CASCADE 0xC0u
#define I8237_MODE_DECREMENT 0x20u
#define I8237_MODE_AUTO_INIT 0x10u
#define I8237_MODE_TRANSFER_SHIFT 2
#define I8237_MODE_TRANSFER_BITS 0x03u
#define I8237_MODE_VERIFY 0x00u
#define I8237_MODE_WRITE_MEMORY 0x04u /* device to memory (recording) */
#define I8237_MODE_READ_MEMORY 0x08u  /* memory to device (playback) */

#endif /* VARNEK_CHIPS_I8237_H */
