// What sound hardware the machine has, found as the setup programs of the
// time found it, through port I/O alone and with every wait bounded:
//
//   Sound Blaster  a DSP reset (1, then 0, to base + 6) at 0x220, 0x240,
//                  0x260 and 0x280, answered by 0xAA at base + 0xA; then
//                  the DSP's version (0xE1). A DSP 4 card also reports its
//                  IRQ and DMA channels in mixer registers 0x80 and 0x81.
//   FM synthesiser the OPL timers at 0x388: both timers stopped and the flags
//                  reset, timer 1 started with count 0xFF (80 us), a wait of
//                  well over 80 us (status reads), then the status shows
//                  0xC0 in its top bits; an OPL3 leaves status bits 1 and 2
//                  low where an OPL2 shows them.
//   MPU-401        a reset command (0xFF) to 0x331, answered by 0xFE at 0x330.
//
// A wait is a bounded number of status reads; each is an ISA bus cycle of
// about a microsecond, on the emulated machine as on the PC.
#ifndef VARNEK_TOOLS_VNSETUP_HARDWARE_PROBE_H
#define VARNEK_TOOLS_VNSETUP_HARDWARE_PROBE_H

#include <cstdint>
#include <functional>
#include <string>

namespace vnsetup {

// The port bus the probe talks to.
struct PortIo {
    std::function<std::uint8_t(std::uint16_t port)> in;
    std::function<void(std::uint16_t port, std::uint8_t value)> out;
};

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
};

Hardware ProbeHardware(const PortIo& io);

// The card's name from its DSP version: "Sound Blaster 16" for 4.x,
// "Sound Blaster Pro" for 3.x, "Sound Blaster" for older ones.
std::string CardName(const Hardware& hardware);

// What was found, one line for each device, each line starting with
// `indent`.
std::string DescribeHardware(const Hardware& hardware, const std::string& indent);

}  // namespace vnsetup

#endif  // VARNEK_TOOLS_VNSETUP_HARDWARE_PROBE_H
