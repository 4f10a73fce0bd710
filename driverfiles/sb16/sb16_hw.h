/*
 * The hardware our DIGITAL driver programs: the Sound Blaster 16 DSP and
 * mixer at the card's base port, the 8237 DMA controllers and the 8259
 * interrupt controllers.
 *
 * DSP ports, relative to the base port (0x220 by default):
 *
 *   +0x4 W  mixer register index      +0x5 RW mixer register data
 *   +0x6 W  reset (1, wait, 0)        +0xA R  read data
 *   +0xC W  command / data            +0xC R  write status (bit 7 = busy)
 *   +0xE R  read status (bit 7 = data ready); acknowledges the 8-bit IRQ
 *   +0xF R  acknowledges the 16-bit IRQ
 *
 * Output commands: 0xB0 | flags (16-bit) or 0xC0 | flags (8-bit), then a
 * mode byte and the block length - 1 in samples (both channels counted),
 * low byte first. The card interrupts at the end of every block.
 */
#ifndef VARNEK_SB16_HW_H
#define VARNEK_SB16_HW_H

#define SB_MIXER_INDEX 0x4u
#define SB_MIXER_DATA 0x5u
#define SB_DSP_RESET 0x6u
#define SB_DSP_READ 0xAu
#define SB_DSP_WRITE 0xCu
#define SB_DSP_READ_STATUS 0xEu
#define SB_DSP_ACK16 0xFu

#define SB_STATUS_BIT 0x80u
#define SB_RESET_READY 0xAAu

#define SB_CMD_SET_OUTPUT_RATE 0x41u
#define SB_CMD_OUTPUT_16BIT_AUTO 0xB6u /* 16-bit, output, auto-init, FIFO */
#define SB_CMD_OUTPUT_8BIT_AUTO 0xC6u  /* 8-bit, output, auto-init, FIFO */
#define SB_CMD_PAUSE_8BIT 0xD0u
#define SB_CMD_SPEAKER_ON 0xD1u
#define SB_CMD_SPEAKER_OFF 0xD3u
#define SB_CMD_PAUSE_16BIT 0xD5u
#define SB_CMD_EXIT_AUTO_16BIT 0xD9u
#define SB_CMD_EXIT_AUTO_8BIT 0xDAu
#define SB_CMD_VERSION 0xE1u

#define SB_MODE_SIGNED 0x10u
#define SB_MODE_STEREO 0x20u

#define SB_MIXER_IRQ_STATUS 0x82u
#define SB_IRQ_STATUS_8BIT 0x01u
#define SB_IRQ_STATUS_16BIT 0x02u

#define SB_DSP_MAJOR_MIN 4u /* the 16-bit output commands came with DSP 4 */

/* 8237 DMA: channels 0-3 on the first controller (byte transfers), 4-7 on
 * the second (word transfers, register n at 0xC0 + 2n). */
#define DMA1_MASK 0x0Au
#define DMA1_MODE 0x0Bu
#define DMA1_FLIP_FLOP 0x0Cu
#define DMA2_MASK 0xD4u
#define DMA2_MODE 0xD6u
#define DMA2_FLIP_FLOP 0xD8u
#define DMA_MASK_SET 0x04u
#define DMA_MODE_PLAYBACK_AUTO 0x58u /* single transfers, auto-init, read from memory */

/* 8259 interrupt controllers. */
#define PIC1_COMMAND 0x20u
#define PIC1_MASK 0x21u
#define PIC2_COMMAND 0xA0u
#define PIC2_MASK 0xA1u
#define PIC_EOI 0x20u
#define PIC_CASCADE_IRQ 2u
#define PIC1_VECTOR_BASE 0x08u
#define PIC2_VECTOR_BASE 0x70u

/* DPMI services through INT 31h. */
#define DPMI_INTERRUPT 0x31u
#define DPMI_ALLOCATE_DOS_MEMORY 0x0100u
#define DPMI_FREE_DOS_MEMORY 0x0101u

#endif /* VARNEK_SB16_HW_H */
