/*
 * vnsbpro.drv's DSP dialect, DSP 3 or later (a Sound Blaster Pro, and a 16
 * too): 8-bit output only (a 16-bit setup fails Init with its reason on the
 * debug port), the rate by time constant (0x40), 0x1C transfers, or
 * high-speed 0x90 above 23000 samples a second, stereo through mixer
 * register 0x0E with the output filter off; 5000 to 44100 Hz mono, 5000 to
 * 22050 Hz stereo. The card plays the rate its time constant gives (22222
 * Hz for 22050), and the driver mixes at that rate.
 */
#include "chips/sb16.h"
#include "driverfiles/common/driver_runtime.h"
#include "driverfiles/sb16/card.h"

VN_DRIVER_DESCRIPTION("Sound Blaster Pro digital sound (32 mixed voices, 8 bits; a 16 too)");

const char dsp_log_name[] = "vnsbpro:";
const uint32_t dsp_major_needed = SB16_PRO_DSP_MAJOR;
const uint32_t dsp_stereo_rate_max_hz = SB16_PRO_HIGH_SPEED_RATE_MAX_HZ / 2u;

/* The rate becomes the nearest time constant's, in high-speed mode when
 * the card would take more samples a second than its normal mode plays. */
int dsp_format_playable(void) {
    if (g_card.bits16) {
        vn_log_begin(dsp_log_name);
        vn_log_word("plays 8-bit sound only; the setup asks for 16-bit");
        vn_log_end();
        return 0;
    }
    const uint32_t samplesHz = g_card.rateHz * (uint32_t)channels();
    const uint32_t period = (SB16_TIME_CONSTANT_CLOCK_HZ + samplesHz / 2u) / samplesHz;
    g_card.timeConstant = (uint8_t)(256u - period);
    const uint32_t playedHz = SB16_TIME_CONSTANT_CLOCK_HZ / period;
    g_card.highSpeed = playedHz > SB16_PRO_RATE_MAX_HZ ? 1 : 0;
    g_card.rateHz = playedHz / (uint32_t)channels();
    return 1;
}

void dsp_save_mixer(void) {
    g_card.savedOutput = (uint8_t)mixer_read(SB16_MIXER_OUTPUT);
}

void dsp_restore_mixer(void) {
    mixer_write(SB16_MIXER_OUTPUT, g_card.savedOutput);
}

/* Stereo (or mono) and the output filter off in mixer register 0x0E, then
 * the time constant. */
void dsp_set_format(void) {
    uint32_t output = g_card.savedOutput & ~(uint32_t)SB16_OUTPUT_STEREO;
    if (g_card.stereo) output |= SB16_OUTPUT_STEREO;
    mixer_write(SB16_MIXER_OUTPUT, output | SB16_OUTPUT_FILTER_OFF);
    dsp_write(SB16_CMD_TIME_CONSTANT);
    dsp_write(g_card.timeConstant);
}

/* A transfer of `units` bytes, both channels counted (mono or stereo as
 * dsp_set_format left mixer register 0x0E). */
void dsp_start_transfer(int autoInit, int stereo, uint32_t units) {
    (void)stereo;
    if (!autoInit && !g_card.highSpeed) {
        dsp_write(SB16_CMD_SINGLE_8BIT);
    } else {
        dsp_write(SB16_CMD_BLOCK_SIZE);
    }
    dsp_write((units - 1u) & 0xFFu);
    dsp_write((units - 1u) >> 8);
    if (g_card.highSpeed) {
        dsp_write(autoInit ? SB16_CMD_HIGH_SPEED_AUTO : SB16_CMD_HIGH_SPEED_SINGLE);
    } else if (autoInit) {
        dsp_write(SB16_CMD_AUTO_8BIT);
    }
}

/* High-speed mode ends only with a reset, which ends the normal mode's
 * transfers as well; mixer register 0x0E gets back what it held. */
void dsp_stop_transfer(void) {
    dsp_reset();
    dsp_write(SB16_CMD_SPEAKER_OFF);
    dsp_restore_mixer();
}

/* A DSP 3 has only the 8-bit interrupt, acknowledged by reading the read
 * status. */
void dsp_acknowledge_irq(const HostServices* host) {
    host->PortInByte(g_card.base + SB16_PORT_DSP_READ_STATUS);
}
