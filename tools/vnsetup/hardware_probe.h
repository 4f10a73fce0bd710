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
//   Ultrasound     the GF1's memory probe at 0x210 to 0x260 (the port that
//                  the ULTRASND variable names tried first): the
//                  synthesiser reset, bytes written at card addresses 0 and
//                  1 read back, then one at each 256 KB step for the size.
//                  The card does not tell its IRQ and DMA channel; ULTRASND
//                  (port,playback DMA,record DMA,GF1 IRQ,MIDI IRQ, e.g.
//                  240,1,1,5,5) does, as programs of the time read it.
//
// A wait is a bounded number of status reads; each is an ISA bus cycle of
// about a microsecond, on the emulated machine as on the PC.
#ifndef VARNEK_TOOLS_VNSETUP_HARDWARE_PROBE_H
#define VARNEK_TOOLS_VNSETUP_HARDWARE_PROBE_H

#include <cstdint>
#include <functional>
#include <string>

#include "tools/common/sound_hardware.h"

namespace vnsetup {

// The port bus the probe talks to.
struct PortIo {
    std::function<std::uint8_t(std::uint16_t port)> in;
    std::function<void(std::uint16_t port, std::uint8_t value)> out;
};

// ULTRASND's settings; false when the text is not five numbers of a card
// (port in hex 210-260, DMA 1, 3, 5, 6 or 7 (0 for none recording), IRQs
// 2-15).
struct Ultrasnd {
    std::uint16_t port = 0;
    int playbackDma = 0;
    int recordDma = 0;
    int gf1Irq = 0;
    int midiIrq = 0;
};
bool ParseUltrasnd(const std::string& text, Ultrasnd& settings);

// `ultrasnd`: the ULTRASND variable's text, null when it is not set.
Hardware ProbeHardware(const PortIo& io, const char* ultrasnd);

// The card's name from its DSP version: "Sound Blaster 16" for 4.x,
// "Sound Blaster Pro" for 3.x, "Sound Blaster" for older ones.
std::string CardName(const Hardware& hardware);

// What was found, one line for each device, each line starting with
// `indent`.
std::string DescribeHardware(const Hardware& hardware, const std::string& indent);

}  // namespace vnsetup

#endif  // VARNEK_TOOLS_VNSETUP_HARDWARE_PROBE_H
