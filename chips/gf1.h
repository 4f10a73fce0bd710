/*
 * The GF1 wavetable synthesiser card: 32 voices played from the card's own
 * memory, at a base port of 0x210 to 0x260 (0x240 by default). Plain C,
 * shared by the machine and the driver sources.
 */
#ifndef VARNEK_CHIPS_GF1_H
#define VARNEK_CHIPS_GF1_H

#define GF1_DEFAULT_BASE 0x240u
#define GF1_BASE_FIRST 0x210u
#define GF1_BASE_LAST 0x260u
#define GF1_BASE_STEP 0x10u

/* Ports, relative to the base (2X0):
 *   +0x000 W  mix control
 *   +0x006 R  IRQ status
 *   +0x008 RW timer control (index W, status R, as the FM chip's timers)
 *   +0x009 W  timer data
 *   +0x00B W  IRQ / DMA control latch (which one: mix control bit 6)
 *   +0x102 RW voice select (3X2)
 *   +0x103 RW register select (3X3)
 *   +0x104 RW data, low byte (16-bit registers: written first)
 *   +0x105 RW data, high byte (8-bit registers: their value); the write
 *             that completes a register write
 *   +0x107 RW card memory byte at the address of registers 0x43/0x44 */
#define GF1_PORT_MIX_CONTROL 0x000u
#define GF1_PORT_IRQ_STATUS 0x006u
#define GF1_PORT_TIMER_CONTROL 0x008u
#define GF1_PORT_TIMER_DATA 0x009u
#define GF1_PORT_IRQ_DMA_CONTROL 0x00Bu
#define GF1_PORT_VOICE_SELECT 0x102u
#define GF1_PORT_REGISTER_SELECT 0x103u
#define GF1_PORT_DATA_LOW 0x104u
#define GF1_PORT_DATA_HIGH 0x105u
#define GF1_PORT_DRAM 0x107u
/* The two port ranges the card answers: base + 0x0-0xF and base + 0x102-0x107. */
#define GF1_PORTS_LOW_COUNT 0x10u
#define GF1_PORTS_HIGH_FIRST GF1_PORT_VOICE_SELECT
#define GF1_PORTS_HIGH_COUNT 6u

/* Mix control (2X0)
 *   -x------ 2XB is the IRQ latch (else the DMA latch)
 *   ----x--- IRQ and DMA latches enabled
 *   ------x- output off
 *   -------x line input off */
#define GF1_MIX_LINE_IN_OFF 0x01u
#define GF1_MIX_OUTPUT_OFF 0x02u
#define GF1_MIX_LATCHES_ON 0x08u
#define GF1_MIX_SELECT_IRQ_LATCH 0x40u

/* IRQ status (2X6)
 *   x------- DMA terminal count
 *   -x------ a volume ramp's end
 *   --x----- a wave's end
 *   ----x--- timer 2
 *   -----x-- timer 1 */
#define GF1_IRQ_TIMER1 0x04u
#define GF1_IRQ_TIMER2 0x08u
#define GF1_IRQ_WAVE 0x20u
#define GF1_IRQ_RAMP 0x40u
#define GF1_IRQ_DMA 0x80u

/* Timer control (2X8 index 0x04, data through 2X9), as the FM chip's:
 *   x------- reset the timers' flags
 *   -x------ mask timer 1
 *   --x----- mask timer 2
 *   ------x- start timer 2
 *   -------x start timer 1
 * The status read at 2X8: bit 7 either flag, bit 6 timer 1, bit 5 timer 2. */
#define GF1_TIMER_INDEX_CONTROL 0x04u
#define GF1_TIMER_START_T1 0x01u
#define GF1_TIMER_START_T2 0x02u
#define GF1_TIMER_MASK_T2 0x20u
#define GF1_TIMER_MASK_T1 0x40u
#define GF1_TIMER_RESET_FLAGS 0x80u
#define GF1_TIMER_STATUS_ANY 0x80u
#define GF1_TIMER_STATUS_T1 0x40u
#define GF1_TIMER_STATUS_T2 0x20u
/* Timer 1 counts 80 us steps, timer 2 320 us steps, from the count of
 * register 0x46 / 0x47 up to 256. */
#define GF1_TIMER1_STEP_US 80u
#define GF1_TIMER2_STEP_US 320u

/* Voice registers (voice at 3X2, register at 3X3). Reads are at the
 * register's number + GF1_READ. */
#define GF1_READ 0x80u
#define GF1_VOICE_CONTROL 0x00u
#define GF1_VOICE_FREQUENCY 0x01u /* 16-bit: position advance x 1024 per frame */
#define GF1_VOICE_START_HIGH 0x02u
#define GF1_VOICE_START_LOW 0x03u
#define GF1_VOICE_END_HIGH 0x04u
#define GF1_VOICE_END_LOW 0x05u
#define GF1_VOICE_RAMP_RATE 0x06u
#define GF1_VOICE_RAMP_START 0x07u
#define GF1_VOICE_RAMP_END 0x08u
#define GF1_VOICE_VOLUME 0x09u /* 16-bit: bits 4-15 the volume */
#define GF1_VOICE_POSITION_HIGH 0x0Au
#define GF1_VOICE_POSITION_LOW 0x0Bu
#define GF1_VOICE_PAN 0x0Cu
#define GF1_VOICE_RAMP_CONTROL 0x0Du
#define GF1_VOICE_REGISTERS 0x0Eu

/* Voice control (0x00) and ramp control (0x0D)
 *   x------- IRQ pending (read)
 *   -x------ direction backwards (volume: decreasing)
 *   --x----- IRQ at the end
 *   ---x---- bidirectional
 *   ----x--- loop
 *   -----x-- voice: 16-bit data; ramp: roll over (voice control 0x00 only
 *            for the data width)
 *   ------x- stop
 *   -------x stopped (read) */
#define GF1_CONTROL_STOPPED 0x01u
#define GF1_CONTROL_STOP 0x02u
#define GF1_CONTROL_16BIT 0x04u
#define GF1_CONTROL_ROLL_OVER 0x04u
#define GF1_CONTROL_LOOP 0x08u
#define GF1_CONTROL_BIDIRECTIONAL 0x10u
#define GF1_CONTROL_IRQ 0x20u
#define GF1_CONTROL_BACKWARDS 0x40u
#define GF1_CONTROL_IRQ_PENDING 0x80u
#define GF1_CONTROL_HALT (GF1_CONTROL_STOPPED | GF1_CONTROL_STOP)

/* Addresses in the start, end and position registers: the high register's
 * bits 0-12 are address bits 7-19, the low register's bits 9-15 address
 * bits 0-6 and bits 5-8 a fraction of a sample in sixteenths. */
#define GF1_ADDRESS_HIGH(address) ((unsigned)(((address) >> 7) & 0x1FFFu))
#define GF1_ADDRESS_LOW(address) ((unsigned)(((address)&0x7Fu) << 9))
#define GF1_ADDRESS_FROM(high, low) \
    ((((unsigned long)(high)&0x1FFFu) << 7) | (((unsigned)(low) >> 9) & 0x7Fu))
#define GF1_FRACTION_SHIFT 5
#define GF1_FRACTION_BITS 4
#define GF1_ADDRESS_BITS 20

/* 16-bit samples are addressed in samples within 256 KB banks: the
 * sample at voice address a has its low byte at physical byte
 * GF1_PHYSICAL_16(a); GF1_ADDRESS_16 is the way back. */
#define GF1_BANK_BYTES 0x40000ul
#define GF1_BANK_MASK 0xC0000ul
#define GF1_PHYSICAL_16(a) (((a)&GF1_BANK_MASK) | (((a)&0x1FFFFul) << 1))
#define GF1_ADDRESS_16(p) (((p)&GF1_BANK_MASK) | (((p)&0x3FFFFul) >> 1))

/* The frequency control: the position advances FC / 1024 samples a frame. */
#define GF1_FC_ONE 1024u

/* Ramp rate (0x06)
 *   xx------ how often the volume moves: every 1, 8, 64 or 512 frames
 *   --xxxxxx by how many volume steps */
#define GF1_RAMP_INCREMENT_MASK 0x3Fu
#define GF1_RAMP_RATE_SHIFT 6
#define GF1_RAMP_RATE_FRAMES(rate) (1u << (3u * (rate)))

/* Volumes: 12 bits, in steps of 1/256 of an octave of amplitude (about
 * 0.0235 dB); GF1_VOLUME_UNITY plays the sample as it is, 0 is silence.
 * The volume register holds the volume in bits 4-15; the ramp start and
 * end registers its top 8 bits. */
#define GF1_VOLUME_UNITY 4095u
#define GF1_VOLUME_STEPS_PER_OCTAVE 256u
#define GF1_VOLUME_REGISTER_SHIFT 4
#define GF1_RAMP_LIMIT_SHIFT 4 /* ramp limit = volume >> 4 */

/* Pan (0x0C): 0 hard left, 7 centre, 15 hard right. */
#define GF1_PAN_LEFT 0u
#define GF1_PAN_CENTRE 7u
#define GF1_PAN_RIGHT 15u

/* Global registers (at 3X3, no voice). */
#define GF1_ACTIVE_VOICES 0x0Eu /* voices - 1, bits 6-7 set */
#define GF1_ACTIVE_VOICES_FIXED_BITS 0xC0u
#define GF1_VOICES_MIN 14u
#define GF1_VOICES_MAX 32u
#define GF1_IRQ_SOURCE 0x0Fu /* read at 0x8F */
#define GF1_DMA_CONTROL 0x41u
#define GF1_DMA_ADDRESS 0x42u /* card address >> 4 (16-bit channels: GF1_ADDRESS_16) */
#define GF1_DRAM_ADDRESS_LOW 0x43u
#define GF1_DRAM_ADDRESS_HIGH 0x44u /* bits 0-3: address bits 16-19 */
#define GF1_TIMER_CONTROL 0x45u
#define GF1_TIMER1_COUNT 0x46u
#define GF1_TIMER2_COUNT 0x47u
#define GF1_RESET 0x4Cu

/* DMA control (0x41)
 *   x------- invert the high bit of each sample (signed <-> unsigned)
 *   -x------ read data as 16-bit samples (the invert takes each second byte);
 *            read: terminal count reached (the read clears it)
 *   --x----- IRQ at the terminal count
 *   ---xx--- rate divisor (kept)
 *   -----x-- 16-bit DMA channel
 *   ------x- direction: 1 = card memory to the PC (not supported)
 *   -------x go */
#define GF1_DMA_GO 0x01u
#define GF1_DMA_READ 0x02u
#define GF1_DMA_16BIT_CHANNEL 0x04u
#define GF1_DMA_RATE_MASK 0x18u
#define GF1_DMA_IRQ 0x20u
#define GF1_DMA_16BIT_DATA 0x40u
#define GF1_DMA_TC_PENDING 0x40u
#define GF1_DMA_INVERT 0x80u
#define GF1_DMA_ADDRESS_SHIFT 4

/* Timer control (0x45)
 *   ----x--- timer 2 IRQ on
 *   -----x-- timer 1 IRQ on */
#define GF1_TIMER_IRQ_T1 0x04u
#define GF1_TIMER_IRQ_T2 0x08u

/* IRQ source (0x8F)
 *   x------- clear: a wave's end is pending for the voice
 *   -x------ clear: a ramp's end is pending for the voice
 *   ---xxxxx the voice */
#define GF1_SOURCE_NO_WAVE 0x80u
#define GF1_SOURCE_NO_RAMP 0x40u
#define GF1_SOURCE_FIXED 0x20u
#define GF1_SOURCE_VOICE_MASK 0x1Fu

/* Reset (0x4C)
 *   -----x-- IRQs on
 *   ------x- output (DAC) on
 *   -------x run (0: the synthesiser held in reset) */
#define GF1_RESET_RUN 0x01u
#define GF1_RESET_DAC 0x02u
#define GF1_RESET_IRQ 0x04u

/* Card memory: 256 KB to 1 MB, in 256 KB banks. */
#define GF1_MEMORY_MIN_KB 256u
#define GF1_MEMORY_MAX_KB 1024u
#define GF1_MEMORY_STEP_KB 256u

/* The output rate for a number of active voices: 1,000,000 / (1.619695497 x
 * voices) frames a second, whole frames: 44100 Hz for 14 voices, 19293 for
 * 32. */
#define GF1_RATE_VOICE_HZ 617400u
#define GF1_OUTPUT_RATE_HZ(voices) (GF1_RATE_VOICE_HZ / (unsigned)(voices))

#endif /* VARNEK_CHIPS_GF1_H */
