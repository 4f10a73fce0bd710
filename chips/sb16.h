/*
 * Sound Blaster 16-compatible card: the DSP and the mixer at the card's
 * base port (0x220 by default). Plain C, shared by the machine and the
 * driver sources.
 */
#ifndef VARNEK_CHIPS_SB16_H
#define VARNEK_CHIPS_SB16_H

#define SB16_DEFAULT_BASE 0x220u
/* The base ports the card's jumpers offer: 0x220 to 0x280 in steps of 0x20. */
#define SB16_BASE_FIRST 0x220u
#define SB16_BASE_LAST 0x280u
#define SB16_BASE_STEP 0x20u
/* The Sound Blaster Pro 2's: 0x220 or 0x240. It has no 16-bit DMA channel. */
#define SB16_PRO_BASE_FIRST 0x220u
#define SB16_PRO_BASE_LAST 0x240u

/* Ports, relative to the base:
 *   +0x0-0x3 RW FM synthesiser, both banks (as OPL3 0x388-0x38B)
 *   +0x4     W  mixer register index
 *   +0x5     RW mixer register data
 *   +0x6     W  DSP reset
 *   +0x8-0x9 RW FM synthesiser, bank 0
 *   +0xA     R  DSP read data
 *   +0xC     W  DSP command / data; R write status (bit 7 = busy)
 *   +0xE     R  DSP read status (bit 7 = data ready); acknowledges the
 *               8-bit IRQ
 *   +0xF     R  acknowledges the 16-bit IRQ */
#define SB16_PORT_FM 0x0u
#define SB16_PORT_MIXER_INDEX 0x4u
#define SB16_PORT_MIXER_DATA 0x5u
#define SB16_PORT_DSP_RESET 0x6u
#define SB16_PORT_FM_COMPAT 0x8u
#define SB16_PORT_DSP_READ 0xAu
#define SB16_PORT_DSP_WRITE 0xCu
#define SB16_PORT_DSP_READ_STATUS 0xEu
#define SB16_PORT_DSP_ACK16 0xFu

/* Write status and read status
 *   x------- busy (write status) / data ready (read status) */
#define SB16_STATUS_BIT 0x80u

/* The reset sequence: write 1 to the reset port, hold it at least 3 us,
 * write 0; within about 100 us the read status shows data and the DSP reads
 * SB16_RESET_READY. */
#define SB16_RESET_START 0x01u
#define SB16_RESET_END 0x00u
#define SB16_RESET_READY 0xAAu

/* DSP commands (arguments in order after the command byte). */
#define SB16_CMD_ASP_STATUS 0x03u        /* DSP 4 */
#define SB16_CMD_ASP_SET_MODE 0x04u      /* mode (DSP 4); DSP 3: the old status query */
#define SB16_CMD_ASP_SET_CODEC 0x05u     /* parameter, value (DSP 4) */
#define SB16_CMD_ASP_SET_REGISTER 0x0Eu  /* register, value (DSP 4) */
#define SB16_CMD_ASP_GET_REGISTER 0x0Fu  /* register (DSP 4) */
#define SB16_CMD_DIRECT_OUTPUT 0x10u     /* one 8-bit sample, not DMA */
#define SB16_CMD_SINGLE_8BIT 0x14u       /* length - 1 low, high: one 8-bit block */
#define SB16_CMD_ADPCM2_SINGLE 0x16u     /* length - 1 low, high */
#define SB16_CMD_ADPCM2_SINGLE_REF 0x17u /* length - 1 low, high */
#define SB16_CMD_AUTO_8BIT 0x1Cu         /* 8-bit auto-init, length from 0x48 */
#define SB16_CMD_ADPCM2_AUTO_REF 0x1Fu   /* length from 0x48 */
#define SB16_CMD_DIRECT_INPUT 0x20u
#define SB16_CMD_INPUT_SINGLE_8BIT 0x24u /* length - 1 low, high */
#define SB16_CMD_DIRECT_INPUT_BURST 0x28u
#define SB16_CMD_INPUT_AUTO_8BIT 0x2Cu
#define SB16_CMD_MIDI_READ_POLL 0x30u /* 0x30-0x37: the MIDI read and UART modes */
#define SB16_CMD_MIDI_UART_LAST 0x37u
#define SB16_CMD_MIDI_WRITE 0x38u          /* one MIDI byte */
#define SB16_CMD_TIME_CONSTANT 0x40u       /* 256 - 1000000 / (channels * rate) */
#define SB16_CMD_SET_OUTPUT_RATE 0x41u     /* rate high, low (DSP 4) */
#define SB16_CMD_SET_INPUT_RATE 0x42u      /* rate high, low (DSP 4) */
#define SB16_CMD_CONTINUE_AUTO_8BIT 0x45u  /* DSP 4 */
#define SB16_CMD_CONTINUE_AUTO_16BIT 0x47u /* DSP 4 */
#define SB16_CMD_BLOCK_SIZE 0x48u          /* length - 1 low, high */
#define SB16_CMD_ADPCM4_SINGLE 0x74u       /* 0x74-0x77: ADPCM blocks, length - 1 low, high */
#define SB16_CMD_ADPCM3_SINGLE_REF 0x77u
#define SB16_CMD_ADPCM4_AUTO_REF 0x7Du   /* length from 0x48 */
#define SB16_CMD_ADPCM3_AUTO_REF 0x7Fu   /* length from 0x48 */
#define SB16_CMD_SILENCE 0x80u           /* length - 1 low, high: a block of silence */
#define SB16_CMD_HIGH_SPEED_AUTO 0x90u   /* 8-bit high-speed auto-init, length from 0x48 */
#define SB16_CMD_HIGH_SPEED_SINGLE 0x91u /* 8-bit high-speed single block */
#define SB16_CMD_HIGH_SPEED_INPUT_AUTO 0x98u
#define SB16_CMD_HIGH_SPEED_INPUT_SINGLE 0x99u
#define SB16_CMD_INPUT_MONO 0xA0u   /* DSP 3 */
#define SB16_CMD_INPUT_STEREO 0xA8u /* DSP 3 */
#define SB16_CMD_PAUSE_8BIT 0xD0u
#define SB16_CMD_SPEAKER_ON 0xD1u
#define SB16_CMD_SPEAKER_OFF 0xD3u
#define SB16_CMD_CONTINUE_8BIT 0xD4u
#define SB16_CMD_PAUSE_16BIT 0xD5u
#define SB16_CMD_CONTINUE_16BIT 0xD6u
#define SB16_CMD_SPEAKER_STATUS 0xD8u
#define SB16_CMD_EXIT_AUTO_16BIT 0xD9u
#define SB16_CMD_EXIT_AUTO_8BIT 0xDAu
#define SB16_CMD_IDENTIFY 0xE0u     /* byte -> its complement */
#define SB16_CMD_VERSION 0xE1u      /* -> major, minor */
#define SB16_CMD_DMA_IDENTIFY 0xE2u /* byte, answered by DMA */
#define SB16_CMD_COPYRIGHT 0xE3u    /* -> the copyright text */
#define SB16_CMD_WRITE_TEST 0xE4u   /* byte kept for 0xE8 */
#define SB16_CMD_READ_TEST 0xE8u
#define SB16_CMD_IRQ_8BIT 0xF2u  /* raises the 8-bit IRQ */
#define SB16_CMD_IRQ_16BIT 0xF3u /* raises the 16-bit IRQ */
#define SB16_CMD_STATUS_F8 0xF8u /* DSP 4 */
#define SB16_CMD_READ_RAM 0xF9u  /* address (DSP 4) */
#define SB16_CMD_WRITE_RAM 0xFAu /* address, value (DSP 4) */
#define SB16_CMD_STATUS_FB 0xFBu /* 0xFB-0xFD: status queries (DSP 4) */
#define SB16_CMD_STATUS_FD 0xFDu

/* The SB16's first DSP major version: the rate commands 0x41/0x42 and the
 * 0xB0-0xCF transfers came with it. */
#define SB16_DSP_MAJOR 4u
#define SB16_DSP_MINOR 5u /* the version the card answers: 4.05 */

/* The Sound Blaster Pro's DSP major version (3.02 on the Pro 2): 8-bit
 * output by 0x14/0x1C and 0x90/0x91 at a time constant, stereo through
 * mixer register 0x0E; none of DSP 4's commands. The 16 plays these too. */
#define SB16_PRO_DSP_MAJOR 3u
#define SB16_PRO_DSP_MINOR 2u

/* Time constant (0x40): rate = SB16_TIME_CONSTANT_CLOCK_HZ / (256 - tc)
 * single samples a second, both channels of a stereo frame counted. */
#define SB16_TIME_CONSTANT_CLOCK_HZ 1000000u

/* The DSP 3's highest rates in samples a second: in normal mode (0x14,
 * 0x1C), and in high-speed mode (0x90, 0x91), which faster rates need. */
#define SB16_PRO_RATE_MAX_HZ 23000u
#define SB16_PRO_HIGH_SPEED_RATE_MAX_HZ 44100u

/* 0xB0-0xBF 16-bit transfer, 0xC0-0xCF 8-bit transfer (DSP 4), then a mode
 * byte and length - 1 in samples (both channels counted), low byte first
 *   xxxx---- 1011 16-bit / 1100 8-bit
 *   ----x--- input (else output)
 *   -----x-- auto-init (else one block)
 *   ------x- FIFO on
 * The card interrupts at the end of every block. */
#define SB16_CMD_GROUP_MASK 0xF0u
#define SB16_CMD_GROUP_16BIT 0xB0u
#define SB16_CMD_GROUP_8BIT 0xC0u
#define SB16_CMD_INPUT 0x08u
#define SB16_CMD_AUTO_INIT 0x04u
#define SB16_CMD_FIFO 0x02u
#define SB16_CMD_OUTPUT_16BIT_AUTO (SB16_CMD_GROUP_16BIT | SB16_CMD_AUTO_INIT | SB16_CMD_FIFO)
#define SB16_CMD_OUTPUT_8BIT_AUTO (SB16_CMD_GROUP_8BIT | SB16_CMD_AUTO_INIT | SB16_CMD_FIFO)
#define SB16_CMD_OUTPUT_16BIT_SINGLE (SB16_CMD_GROUP_16BIT | SB16_CMD_FIFO)
#define SB16_CMD_OUTPUT_8BIT_SINGLE (SB16_CMD_GROUP_8BIT | SB16_CMD_FIFO)

/* Transfer mode byte
 *   --x----- stereo
 *   ---x---- signed samples */
#define SB16_MODE_STEREO 0x20u
#define SB16_MODE_SIGNED 0x10u

/* The argument bytes every DSP command takes after it, on DSP 3 (the Pro 2)
 * and on DSP 4 (the 16): one row per command or run of commands. A DSP
 * takes a command it lacks (SB16_NO_COMMAND, or a byte in no row) as a
 * command of no arguments that does nothing, so that the bytes meant as its
 * arguments reach it as commands. */
#define SB16_NO_COMMAND 0xFFu
struct sb16_command_arguments {
    unsigned char first, last; /* the commands of the row */
    unsigned char dsp3, dsp4;  /* their argument bytes, or SB16_NO_COMMAND */
};

static inline unsigned sb16_command_argument_count(unsigned dsp_major, unsigned command) {
    static const struct sb16_command_arguments rows[] = {
        {SB16_CMD_ASP_STATUS, SB16_CMD_ASP_STATUS, SB16_NO_COMMAND, 0},
        {SB16_CMD_ASP_SET_MODE, SB16_CMD_ASP_SET_MODE, 0, 1},
        {SB16_CMD_ASP_SET_CODEC, SB16_CMD_ASP_SET_CODEC, SB16_NO_COMMAND, 2},
        {SB16_CMD_ASP_SET_REGISTER, SB16_CMD_ASP_SET_REGISTER, SB16_NO_COMMAND, 2},
        {SB16_CMD_ASP_GET_REGISTER, SB16_CMD_ASP_GET_REGISTER, SB16_NO_COMMAND, 1},
        {SB16_CMD_DIRECT_OUTPUT, SB16_CMD_DIRECT_OUTPUT, 1, 1},
        {SB16_CMD_SINGLE_8BIT, SB16_CMD_SINGLE_8BIT, 2, 2},
        {SB16_CMD_ADPCM2_SINGLE, SB16_CMD_ADPCM2_SINGLE_REF, 2, 2},
        {SB16_CMD_AUTO_8BIT, SB16_CMD_AUTO_8BIT, 0, 0},
        {SB16_CMD_ADPCM2_AUTO_REF, SB16_CMD_ADPCM2_AUTO_REF, 0, 0},
        {SB16_CMD_DIRECT_INPUT, SB16_CMD_DIRECT_INPUT, 0, 0},
        {SB16_CMD_INPUT_SINGLE_8BIT, SB16_CMD_INPUT_SINGLE_8BIT, 2, 2},
        {SB16_CMD_DIRECT_INPUT_BURST, SB16_CMD_DIRECT_INPUT_BURST, 0, 0},
        {SB16_CMD_INPUT_AUTO_8BIT, SB16_CMD_INPUT_AUTO_8BIT, 0, 0},
        {SB16_CMD_MIDI_READ_POLL, SB16_CMD_MIDI_UART_LAST, 0, 0},
        {SB16_CMD_MIDI_WRITE, SB16_CMD_MIDI_WRITE, 1, 1},
        {SB16_CMD_TIME_CONSTANT, SB16_CMD_TIME_CONSTANT, 1, 1},
        {SB16_CMD_SET_OUTPUT_RATE, SB16_CMD_SET_INPUT_RATE, SB16_NO_COMMAND, 2},
        {SB16_CMD_CONTINUE_AUTO_8BIT, SB16_CMD_CONTINUE_AUTO_8BIT, SB16_NO_COMMAND, 0},
        {SB16_CMD_CONTINUE_AUTO_16BIT, SB16_CMD_CONTINUE_AUTO_16BIT, SB16_NO_COMMAND, 0},
        {SB16_CMD_BLOCK_SIZE, SB16_CMD_BLOCK_SIZE, 2, 2},
        {SB16_CMD_ADPCM4_SINGLE, SB16_CMD_ADPCM3_SINGLE_REF, 2, 2},
        {SB16_CMD_ADPCM4_AUTO_REF, SB16_CMD_ADPCM4_AUTO_REF, 0, 0},
        {SB16_CMD_ADPCM3_AUTO_REF, SB16_CMD_ADPCM3_AUTO_REF, 0, 0},
        {SB16_CMD_SILENCE, SB16_CMD_SILENCE, 2, 2},
        {SB16_CMD_HIGH_SPEED_AUTO, SB16_CMD_HIGH_SPEED_SINGLE, 0, 0},
        {SB16_CMD_HIGH_SPEED_INPUT_AUTO, SB16_CMD_HIGH_SPEED_INPUT_SINGLE, 0, 0},
        {SB16_CMD_INPUT_MONO, SB16_CMD_INPUT_MONO, 0, SB16_NO_COMMAND},
        {SB16_CMD_INPUT_STEREO, SB16_CMD_INPUT_STEREO, 0, SB16_NO_COMMAND},
        {SB16_CMD_GROUP_16BIT, SB16_CMD_GROUP_8BIT | 0x0Fu, SB16_NO_COMMAND, 3},
        {SB16_CMD_PAUSE_8BIT, SB16_CMD_SPEAKER_ON, 0, 0},
        {SB16_CMD_SPEAKER_OFF, SB16_CMD_CONTINUE_8BIT, 0, 0},
        {SB16_CMD_PAUSE_16BIT, SB16_CMD_CONTINUE_16BIT, SB16_NO_COMMAND, 0},
        {SB16_CMD_SPEAKER_STATUS, SB16_CMD_SPEAKER_STATUS, 0, 0},
        {SB16_CMD_EXIT_AUTO_16BIT, SB16_CMD_EXIT_AUTO_16BIT, SB16_NO_COMMAND, 0},
        {SB16_CMD_EXIT_AUTO_8BIT, SB16_CMD_EXIT_AUTO_8BIT, 0, 0},
        {SB16_CMD_IDENTIFY, SB16_CMD_IDENTIFY, 1, 1},
        {SB16_CMD_VERSION, SB16_CMD_VERSION, 0, 0},
        {SB16_CMD_DMA_IDENTIFY, SB16_CMD_DMA_IDENTIFY, 1, 1},
        {SB16_CMD_COPYRIGHT, SB16_CMD_COPYRIGHT, 0, 0},
        {SB16_CMD_WRITE_TEST, SB16_CMD_WRITE_TEST, 1, 1},
        {SB16_CMD_READ_TEST, SB16_CMD_READ_TEST, 0, 0},
        {SB16_CMD_IRQ_8BIT, SB16_CMD_IRQ_8BIT, 0, 0},
        {SB16_CMD_IRQ_16BIT, SB16_CMD_IRQ_16BIT, SB16_NO_COMMAND, 0},
        {SB16_CMD_STATUS_F8, SB16_CMD_STATUS_F8, SB16_NO_COMMAND, 0},
        {SB16_CMD_READ_RAM, SB16_CMD_READ_RAM, SB16_NO_COMMAND, 1},
        {SB16_CMD_WRITE_RAM, SB16_CMD_WRITE_RAM, SB16_NO_COMMAND, 2},
        {SB16_CMD_STATUS_FB, SB16_CMD_STATUS_FD, SB16_NO_COMMAND, 0},
    };
    unsigned i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        if (command >= rows[i].first && command <= rows[i].last) {
            return dsp_major >= SB16_DSP_MAJOR ? rows[i].dsp4 : rows[i].dsp3;
        }
    }
    return SB16_NO_COMMAND;
}

/* Mixer registers (index to +0x4, value through +0x5). */
#define SB16_MIXER_RESET 0x00u /* any write: defaults */

/* 0x0E output (the older cards' stereo switch)
 *   --x----- output filter off
 *   ------x- stereo */
#define SB16_MIXER_OUTPUT 0x0Eu
#define SB16_OUTPUT_FILTER_OFF 0x20u
#define SB16_OUTPUT_STEREO 0x02u

/* Volumes of the 16: one register a side, the level in bits
 * 7-3, 0-31 = -62 dB to 0 dB in 2 dB steps
 *   xxxxx--- level */
#define SB16_MIXER_MASTER_LEFT 0x30u
#define SB16_MIXER_MASTER_RIGHT 0x31u
#define SB16_MIXER_VOICE_LEFT 0x32u
#define SB16_MIXER_VOICE_RIGHT 0x33u
#define SB16_MIXER_FM_LEFT 0x34u /* the FM synthesiser's (MIDI) volume */
#define SB16_MIXER_FM_RIGHT 0x35u
#define SB16_VOLUME_SHIFT 3u
#define SB16_VOLUME_MAX 31u
#define SB16_VOLUME_STEP_DB 2

/* Volumes of the Pro, both sides in one register; the 16
 * keeps them as views of its own registers (level n there is 2n + 1 here)
 *   xxxx---- left, 0-15 = -60 dB to 0 dB in 4 dB steps
 *   ----xxxx right
 * On the Pro only the upper three bits of each side count (bits 7-5, 3-1). */
#define SB16_MIXER_PRO_VOICE 0x04u
#define SB16_MIXER_PRO_MASTER 0x22u
#define SB16_MIXER_PRO_FM 0x26u
#define SB16_PRO_VOLUME_LEFT_SHIFT 4u
#define SB16_PRO_VOLUME_MAX 15u
#define SB16_PRO_VOLUME_STEP_DB 4
#define SB16_PRO_VOLUME_UNUSED_BIT 0x1u /* of each side, on the Pro */

/* Output gain of the 16, one register a side, after the master volume (on
 * every source the card mixes)
 *   xx------ x1, x2, x4, x8 */
#define SB16_MIXER_OUTPUT_GAIN_LEFT 0x41u
#define SB16_MIXER_OUTPUT_GAIN_RIGHT 0x42u
#define SB16_OUTPUT_GAIN_SHIFT 6u

/* 0x80 IRQ select
 *   ----x--- IRQ 10 / -----x-- IRQ 7 / ------x- IRQ 5 / -------x IRQ 2 */
#define SB16_MIXER_IRQ_SELECT 0x80u
#define SB16_IRQ_SELECT_2 0x01u
#define SB16_IRQ_SELECT_5 0x02u
#define SB16_IRQ_SELECT_7 0x04u
#define SB16_IRQ_SELECT_10 0x08u

/* The IRQ select bit of an IRQ line; 0 for a line the card cannot use. */
static inline unsigned sb16_irq_select_bit(int irq) {
    switch (irq) {
        case 2:
            return SB16_IRQ_SELECT_2;
        case 5:
            return SB16_IRQ_SELECT_5;
        case 7:
            return SB16_IRQ_SELECT_7;
        case 10:
            return SB16_IRQ_SELECT_10;
        default:
            return 0;
    }
}

/* 0x81 DMA select: bit n set = the card uses DMA channel n
 *   xxx----- 16-bit channel 7, 6, 5 / ----x-xx 8-bit channel 3, 1, 0 */
#define SB16_MIXER_DMA_SELECT 0x81u
#define SB16_DMA_SELECT_BIT(channel) (1u << (channel))
#define SB16_DMA_SELECT_8BIT_CHANNELS 0x0Bu  /* 0, 1 and 3 */
#define SB16_DMA_SELECT_16BIT_CHANNELS 0xE0u /* 5, 6 and 7 */

/* 0x82 IRQ status (read only)
 *   -----x-- MPU-401 / ------x- 16-bit transfer / -------x 8-bit transfer */
#define SB16_MIXER_IRQ_STATUS 0x82u
#define SB16_IRQ_STATUS_8BIT 0x01u
#define SB16_IRQ_STATUS_16BIT 0x02u
#define SB16_IRQ_STATUS_MPU 0x04u

#endif /* VARNEK_CHIPS_SB16_H */
