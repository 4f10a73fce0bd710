/*
 * What the DIGITAL driver's two DSP dialects share with the rest of it: the
 * card's settings, the DSP and mixer ports as the driver talks to them, and
 * what each dialect supplies. The build compiles one dialect into each
 * driver file: dsp4.c into vnsb16.drv (DSP 4: rate in Hz, 0xC6/0xB6
 * transfers of 8 or 16 bits), dsp3.c into vnsbpro.drv (DSP 3: 8-bit output
 * by time constant, stereo through mixer register 0x0E), which plays on a
 * 16 too.
 */
#ifndef VARNEK_DRIVERFILES_SB16_CARD_H
#define VARNEK_DRIVERFILES_SB16_CARD_H

#include "drivers/driver_abi.h"

/* The rates the driver plays, in frames a second. */
#define SB_RATE_MIN_HZ 5000u
#define SB_RATE_MAX_HZ 44100u

typedef struct CardSettings {
    uint16_t base;
    uint8_t irq;
    uint8_t dma8;
    uint8_t dma16;
    uint8_t stereo;
    uint8_t bits16;
    uint8_t highSpeed;    /* DSP 3: the rate needs the DSP's high-speed mode */
    uint32_t rateHz;      /* frames a second, as the card plays them */
    uint8_t timeConstant; /* DSP 3: the rate's time constant */
    uint8_t dspMajor;
    uint8_t savedOutput; /* DSP 3: mixer register 0x0E before the driver changed it */
    uint8_t reserved;
} CardSettings;

/* Written by the main line only; interrupt code reads them. */
extern const HostServices* g_host;
extern CardSettings g_card;

/* The card's ports (vnsb16.c). */
uint8_t in_byte(uint32_t port);
void out_byte(uint32_t port, uint32_t value);
void dsp_write(uint32_t value);
int dsp_reset(void);
uint32_t mixer_read(uint32_t reg);
void mixer_write(uint32_t reg, uint32_t value);
/* 1 or 2. */
int channels(void);

/* ------------------------------------------------------------ the dialect */

/* The first word of the driver's lines on the debug port. */
extern const char dsp_log_name[];
/* The oldest DSP major version the dialect plays on. */
extern const uint32_t dsp_major_needed;
/* The fastest stereo rate, in frames a second. */
extern const uint32_t dsp_stereo_rate_max_hz;

/* 1 when the card plays the setup's format (g_card), which the dialect
 * may adjust to what the card will play; 0 with the reason on the debug
 * port. */
int dsp_format_playable(void);

/* Keeps and gives back what the dialect changes in the card's mixer. */
void dsp_save_mixer(void);
void dsp_restore_mixer(void);

/* The rate and channels of g_card, then a transfer of `units` (samples,
 * both channels counted), one block or auto-initialised. */
void dsp_set_format(void);
void dsp_start_transfer(int autoInit, int stereo, uint32_t units);
/* Ends the transfer under way, the speaker off. */
void dsp_stop_transfer(void);

/* Interrupt level: acknowledges whichever of the card's interrupts is
 * pending. */
void dsp_acknowledge_irq(const HostServices* host);

#endif /* VARNEK_DRIVERFILES_SB16_CARD_H */
