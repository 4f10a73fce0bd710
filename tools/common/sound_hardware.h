// The sound hardware a machine has, as the setup program's probe finds it
// (tools/vnsetup/hardware_probe.h) and the catalogue of driver files
// matches its driver files to it (driver_catalogue.h).
#ifndef VARNEK_TOOLS_COMMON_SOUND_HARDWARE_H
#define VARNEK_TOOLS_COMMON_SOUND_HARDWARE_H

#include <cstdint>

namespace vnsetup {

struct Hardware {
    bool card = false;  // a Sound Blaster DSP answered
    std::uint16_t cardPort = 0;
    int dspMajor = 0;
    int dspMinor = 0;
    int irq = 0;   // from a DSP 4 card's mixer; 0 when the card does not say
    int dma8 = 0;  // -1 when the card does not say
    int dma16 = 0;
    bool fm = false;    // an OPL chip's timers answered at 0x388
    bool opl3 = false;  // and it is an OPL3
    bool mpu = false;   // an MPU-401 acknowledged its reset at 0x330
    bool gus = false;   // a GF1's memory answered the probe
    std::uint16_t gusPort = 0;
    std::uint32_t gusMemoryKb = 0;
    bool gusFromUltrasnd = false;  // ULTRASND named the card's port
    int gusIrq = 0;                // from ULTRASND; 0 when it does not say
    int gusDma = 0;
};

}  // namespace vnsetup

#endif  // VARNEK_TOOLS_COMMON_SOUND_HARDWARE_H
