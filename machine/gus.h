// The emulated PC's Gravis Ultrasound: a GF1 synthesiser that plays up to 32
// voices from the card's own memory (256 KB to 1 MB), each with its own
// rate, loop, volume ramp and pan, mixed on the card. The register map is
// chips/gf1.h; what the card does with it:
//
// Ports: base + 0x0-0xF and base + 0x102-0x107 (MachineConfig::gusBasePort,
// 0x240 by default). 16-bit registers take their low byte at 3X4 and are
// written when their high byte reaches 3X5 (a word write to 3X4 does both);
// 8-bit registers are written at 3X5. Reads give the low byte at 3X4 and the
// high byte (or the 8-bit value) at 3X5. The card's IRQ line and DMA channel
// are the machine's settings (gusIrq, gusDma); what a program writes to the
// IRQ/DMA latch at 2XB is kept and selects nothing.
//
// Reset (0x4C): bit 0 clear holds the synthesiser in reset (every voice
// and ramp stopped, no IRQ pending, timers stopped, the output silent);
// set, it runs. Bit 1 puts the output on, bit 2 lets the card raise its IRQ.
// Card memory (poke through 3X7 at the address of 0x43/0x44, and DMA)
// works in reset too; memory past the card's size reads 0xFF and keeps
// nothing, so the size shows in the memory probe.
//
// Voices: 14 to 32 are active (0x0E); the output runs at
// GF1_OUTPUT_RATE_HZ(active) frames a second, and voices past the active
// ones neither sound nor move. Each output frame, every running voice adds
// its sample at the current position (linear interpolation between the
// sample there and the next, by the position's fraction; 8-bit data is
// signed, 16-bit signed little-endian at GF1_PHYSICAL_16 of its address)
// times its volume and pan, then moves FC / 1024 samples. Forward, at the
// end address or past it (backward, before the start) the voice raises its
// wave IRQ when asked (control bit 5), then loops (bit 3: to the other end,
// or reversing with bit 4) or, with neither loop nor the ramp control's
// roll-over bit, stops there. A stopped voice is silent. The voices' sum
// is saturated to 16 bits, as at the card's converter.
//
// Volume: 12 bits, gain 2^((v - 4095) / 256), 0 silent. A running ramp
// moves the volume by its increment (0x06 bits 0-5) every 1, 8, 64 or 512
// frames (bits 6-7) towards the ramp end (0x08 x 16; up) or the ramp start
// (0x07 x 16; down, ramp control bit 6); at that limit it raises its ramp
// IRQ when asked, then loops (to the other limit, or reversing) or stops at
// the limit.
//
// Pan: 16 positions at constant power, the right channel's share of the
// power linear in the position: 0 hard left, 7 centre (both channels
// 1/sqrt 2), 15 hard right.
//
// IRQs: the IRQ status at 2X6 shows what is pending. A voice's wave and ramp
// IRQs are told one voice at a time by the IRQ source register (0x8F), which
// its read acknowledges; writing a control register with its IRQ bit clear
// also clears that kind for the voice. The DMA's terminal count shows in the
// read of 0x41 (bit 6), which acknowledges it. Timers: 0x46/0x47 the counts,
// timer control at 2X8/2X9 (index 4) starts, masks and resets them; a timer
// that runs out raises its IRQ when 0x45 enables it, acknowledged by
// clearing that bit. Every new event raises the line once (edge), at the
// output frame it happens in: the card asks the machine for a step then.
//
// DMA (0x41 bit 0): the card takes the whole block the 8237 channel gives,
// up to its terminal count, into card memory from 0x42 x 16 (16-bit
// channels: that address through GF1_PHYSICAL_16), inverting the high bit
// of each byte (bit 7; with bit 6 of each second byte) at the write of the
// go bit. A masked channel gives nothing and the card takes nothing.
//
// Timing: the card is one channel of the machine's mix (audio_channel.h)
// at its output rate, which follows the active voices. Every port access
// brings the card's frames up to its own bus time first, so a write sounds
// from its own machine time and a read tells the state then. A voice's or
// ramp's IRQ comes at the card frame it happens in: the card asks the
// machine for a step then. Held in reset, the card sleeps (no frames made).
#ifndef VARNEK_MACHINE_GUS_H
#define VARNEK_MACHINE_GUS_H

#include <cstdint>
#include <memory>

#include "chips/gf1.h"
#include "machine/device.h"

namespace vnpc {

// The card as a device of the machine; null when the config has no card.
std::unique_ptr<Device> MakeUltrasound(const MachineConfig& config);

struct UltrasoundState {
    bool present = false;
    bool running = false;             // 0x4C bit 0
    std::uint32_t activeVoices = 0;   // 14..32
    std::uint32_t outputRateHz = 0;   // frames a second of the card's output
    std::uint32_t memoryBytes = 0;    // card memory
    std::uint32_t interrupts = 0;     // edges raised on the IRQ line since boot
    std::uint32_t dmaBytes = 0;       // bytes the DMA brought into card memory since boot
    std::uint32_t runningVoices = 0;  // active voices not stopped
};
UltrasoundState UltrasoundStatus();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_GUS_H
