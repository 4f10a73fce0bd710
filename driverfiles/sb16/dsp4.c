/*
 * vnsb16.drv's DSP dialect, DSP 4 or later: the rate in Hz (0x41), 0xC6 and
 * 0xB6 transfers of 8 or 16 bits, mono or stereo, 5000 to 44100 Hz; the
 * card reports which of its interrupts is pending in mixer register 0x82.
 */
#include "chips/sb16.h"
#include "driverfiles/common/driver_runtime.h"
#include "driverfiles/sb16/card.h"

VN_DRIVER_DESCRIPTION("Sound Blaster 16 digital sound (32 mixed voices, 8 or 16 bits)");

const char dsp_log_name[] = "vnsb16:";
const uint32_t dsp_major_needed = SB16_DSP_MAJOR;
const uint32_t dsp_stereo_rate_max_hz = SB_RATE_MAX_HZ;

int dsp_format_playable(void) {
    return 1;
}

void dsp_save_mixer(void) {}
void dsp_restore_mixer(void) {}

void dsp_set_format(void) {
    dsp_write(SB16_CMD_SET_OUTPUT_RATE);
    dsp_write(g_card.rateHz >> 8);
    dsp_write(g_card.rateHz & 0xFFu);
}

void dsp_start_transfer(int autoInit, int stereo, uint32_t units) {
    uint32_t mode = stereo ? SB16_MODE_STEREO : 0u;
    if (g_card.bits16) mode |= SB16_MODE_SIGNED;
    if (g_card.bits16) {
        dsp_write(autoInit ? SB16_CMD_OUTPUT_16BIT_AUTO : SB16_CMD_OUTPUT_16BIT_SINGLE);
    } else {
        dsp_write(autoInit ? SB16_CMD_OUTPUT_8BIT_AUTO : SB16_CMD_OUTPUT_8BIT_SINGLE);
    }
    dsp_write(mode);
    dsp_write((units - 1u) & 0xFFu);
    dsp_write((units - 1u) >> 8);
}

void dsp_stop_transfer(void) {
    if (g_card.bits16) {
        dsp_write(SB16_CMD_PAUSE_16BIT);
        dsp_write(SB16_CMD_EXIT_AUTO_16BIT);
    } else {
        dsp_write(SB16_CMD_PAUSE_8BIT);
        dsp_write(SB16_CMD_EXIT_AUTO_8BIT);
    }
    dsp_write(SB16_CMD_SPEAKER_OFF);
}

void dsp_acknowledge_irq(const HostServices* host) {
    host->PortOutByte(g_card.base + SB16_PORT_MIXER_INDEX, SB16_MIXER_IRQ_STATUS);
    const uint32_t status = host->PortInByte(g_card.base + SB16_PORT_MIXER_DATA);
    if (status & SB16_IRQ_STATUS_8BIT) host->PortInByte(g_card.base + SB16_PORT_DSP_READ_STATUS);
    if (status & SB16_IRQ_STATUS_16BIT) host->PortInByte(g_card.base + SB16_PORT_DSP_ACK16);
}
