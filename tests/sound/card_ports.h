// The Sound Blaster card and the DMA controller as the device tests drive
// them, through their ports alone: DSP writes and reads, a handler that
// notes each interrupt's clock, channel 1 programmed and read back, and the
// clock at which a transfer has taken a number of frames.
#ifndef VARNEK_TESTS_SOUND_CARD_PORTS_H
#define VARNEK_TESTS_SOUND_CARD_PORTS_H

#include <cstdint>
#include <vector>

#include "machine/audio_mix.h"
#include "machine/machine.h"

namespace vnsound {

inline constexpr std::uint16_t kCardBase = 0x220;

inline void DspWrite(std::uint8_t value) {
    vnpc::OutByte(kCardBase + 0xC, value);
}

// The next byte the DSP has to read, or -1 when it has none.
inline int DspRead() {
    if ((vnpc::InByte(kCardBase + 0xE) & 0x80) == 0) return -1;
    return vnpc::InByte(kCardBase + 0xA);
}

inline void DspReset() {
    vnpc::OutByte(kCardBase + 0x6, 1);
    vnpc::OutByte(kCardBase + 0x6, 0);
}

inline void MixerWrite(std::uint8_t reg, std::uint8_t value) {
    vnpc::OutByte(kCardBase + 0x4, reg);
    vnpc::OutByte(kCardBase + 0x5, value);
}

inline std::uint8_t MixerRead(std::uint8_t reg) {
    vnpc::OutByte(kCardBase + 0x4, reg);
    return vnpc::InByte(kCardBase + 0x5);
}

// The clock of every interrupt the card raised since InstallCardHandler.
inline std::vector<std::uint64_t> g_irqClocks;

// Notes the clock, acknowledges the card (8-bit and 16-bit) and the controller.
inline void VN_CALL CardHandler() {
    g_irqClocks.push_back(vnpc::NowClocks());
    vnpc::InByte(kCardBase + 0xE);
    vnpc::InByte(kCardBase + 0xF);
    vnpc::OutByte(0x20, 0x20);
}

inline void InstallCardHandler(std::uint8_t irq) {
    g_irqClocks.clear();
    vnpc::SetVector(
        8 + irq,
        vnpc::Vector{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&CardHandler)),
                     vnpc::kCodeSelector});
    vnpc::OutByte(0x21, vnpc::InByte(0x21) & ~(1 << irq));
}

// Channel 1 reads `count` bytes from linear address `linear`, auto-initialised or not.
inline void ProgramChannel1(std::uint32_t linear, std::uint16_t count, bool autoInit) {
    vnpc::OutByte(0x0A, 0x05);
    vnpc::OutByte(0x0C, 0);
    vnpc::OutByte(0x0B, autoInit ? 0x59 : 0x49);
    vnpc::OutByte(0x02, linear & 0xFF);
    vnpc::OutByte(0x02, (linear >> 8) & 0xFF);
    vnpc::OutByte(0x03, (count - 1) & 0xFF);
    vnpc::OutByte(0x03, (count - 1) >> 8);
    vnpc::OutByte(0x83, linear >> 16);
    vnpc::OutByte(0x0A, 0x01);
}

inline std::uint16_t Channel1Count() {
    vnpc::OutByte(0x0C, 0);
    const std::uint8_t low = vnpc::InByte(0x03);
    return static_cast<std::uint16_t>(low | (vnpc::InByte(0x03) << 8));
}

// The clock at which the card has taken `frames` frames of a transfer that
// started at clock 0, at `rate`: the first at once, then one per 1/rate s,
// on the output's frames.
inline std::uint64_t ClockOfFrames(std::uint32_t frames, std::uint32_t rate) {
    const std::uint64_t hostFrame =
        ((frames - 1) * std::uint64_t(vnpc::kAudioRateHz) + rate - 1) / rate;
    const std::uint64_t next = hostFrame + 1;
    return next / vnpc::kAudioRateHz * vnpc::kPitClockHz +
           (next % vnpc::kAudioRateHz * vnpc::kPitClockHz + vnpc::kAudioRateHz - 1) /
               vnpc::kAudioRateHz;
}

}  // namespace vnsound

#endif  // VARNEK_TESTS_SOUND_CARD_PORTS_H
