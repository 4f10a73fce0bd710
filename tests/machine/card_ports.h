// The Sound Blaster card and the DMA controller as the device tests drive
// them, through their ports alone: DSP writes and reads, a handler that
// notes each interrupt's clock, channel 1 programmed and read back, and the
// clock at which a transfer has taken a number of frames.
#ifndef VARNEK_TESTS_MACHINE_CARD_PORTS_H
#define VARNEK_TESTS_MACHINE_CARD_PORTS_H

#include <cstdint>
#include <vector>

#include "chips/i8237.h"
#include "chips/i8259.h"
#include "chips/sb16.h"
#include "machine/machine.h"
#include "machine/time_units.h"
#include "tests/machine/irq_handler.h"

namespace vnsound {

inline constexpr std::uint16_t kCardBase = SB16_DEFAULT_BASE;

inline void DspWrite(std::uint8_t value) {
    vnpc::OutByte(kCardBase + SB16_PORT_DSP_WRITE, value);
}

// The next byte the DSP has to read, or -1 when it has none.
inline int DspRead() {
    if ((vnpc::InByte(kCardBase + SB16_PORT_DSP_READ_STATUS) & 0x80) == 0) return -1;
    return vnpc::InByte(kCardBase + SB16_PORT_DSP_READ);
}

inline void DspReset() {
    vnpc::OutByte(kCardBase + SB16_PORT_DSP_RESET, 1);
    vnpc::OutByte(kCardBase + SB16_PORT_DSP_RESET, 0);
}

inline void MixerWrite(std::uint8_t reg, std::uint8_t value) {
    vnpc::OutByte(kCardBase + SB16_PORT_MIXER_INDEX, reg);
    vnpc::OutByte(kCardBase + SB16_PORT_MIXER_DATA, value);
}

inline std::uint8_t MixerRead(std::uint8_t reg) {
    vnpc::OutByte(kCardBase + SB16_PORT_MIXER_INDEX, reg);
    return vnpc::InByte(kCardBase + SB16_PORT_MIXER_DATA);
}

// The clock of every interrupt the card raised since InstallCardHandler.
inline std::vector<std::uint64_t> g_irqClocks;

// Notes the clock, acknowledges the card (8-bit and 16-bit) and the controller.
inline void VN_CALL CardHandler() {
    g_irqClocks.push_back(vnpc::NowClocks());
    vnpc::InByte(kCardBase + SB16_PORT_DSP_READ_STATUS);
    vnpc::InByte(kCardBase + SB16_PORT_DSP_ACK16);
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

inline void InstallCardHandler(std::uint8_t irq) {
    g_irqClocks.clear();
    vntest::InstallIrqHandler(irq, CardHandler);
}

// Channel 1 reads `count` bytes from linear address `linear`, auto-initialised or not.
inline void ProgramChannel1(std::uint32_t linear, std::uint16_t count, bool autoInit) {
    vnpc::OutByte(I8237_MASK_PORT(1), 0x05);
    vnpc::OutByte(I8237_CLEAR_FLIP_FLOP_PORT(1), 0);
    vnpc::OutByte(I8237_MODE_PORT(1), autoInit ? 0x59 : 0x49);
    vnpc::OutByte(I8237_ADDRESS_PORT(1), linear & 0xFF);
    vnpc::OutByte(I8237_ADDRESS_PORT(1), (linear >> 8) & 0xFF);
    vnpc::OutByte(I8237_COUNT_PORT(1), (count - 1) & 0xFF);
    vnpc::OutByte(I8237_COUNT_PORT(1), (count - 1) >> 8);
    vnpc::OutByte(I8237_PAGE_PORT_CH1, linear >> 16);
    vnpc::OutByte(I8237_MASK_PORT(1), 0x01);
}

// Channel 5 reads `words` 16-bit words from linear address `linear` (even,
// within its 128 KB page), auto-initialised or not.
inline void ProgramChannel5(std::uint32_t linear, std::uint16_t words, bool autoInit) {
    const std::uint32_t wordAddress = (linear >> 1) & 0xFFFF;
    vnpc::OutByte(I8237_MASK_PORT(5), 0x05);
    vnpc::OutByte(I8237_CLEAR_FLIP_FLOP_PORT(5), 0);
    vnpc::OutByte(I8237_MODE_PORT(5), autoInit ? 0x59 : 0x49);
    vnpc::OutByte(I8237_ADDRESS_PORT(5), wordAddress & 0xFF);
    vnpc::OutByte(I8237_ADDRESS_PORT(5), wordAddress >> 8);
    vnpc::OutByte(I8237_COUNT_PORT(5), (words - 1) & 0xFF);
    vnpc::OutByte(I8237_COUNT_PORT(5), (words - 1) >> 8);
    vnpc::OutByte(I8237_PAGE_PORT_CH5, linear >> 16);
    vnpc::OutByte(I8237_MASK_PORT(5), 0x01);
}

// A channel's current count or address through its ports, low byte first.
inline std::uint16_t ChannelRegister(int channel, bool count) {
    const std::uint16_t port = count ? I8237_COUNT_PORT(channel) : I8237_ADDRESS_PORT(channel);
    vnpc::OutByte(I8237_CLEAR_FLIP_FLOP_PORT(channel), 0);
    const std::uint8_t low = vnpc::InByte(port);
    return static_cast<std::uint16_t>(low | (vnpc::InByte(port) << 8));
}

inline std::uint16_t Channel1Count() {
    return ChannelRegister(1, true);
}

// The clock at which the card has taken `frames` frames of a transfer that
// started at clock 0, at `rate`: the first at once, then each as it begins,
// one per 1/rate s of machine time.
inline std::uint64_t ClockOfFrames(std::uint32_t frames, std::uint32_t rate) {
    const std::uint64_t ns = vnpc::time_units::ConvertUp(frames - 1, rate, vnpc::kNsPerSecond);
    return vnpc::time_units::ConvertUp(ns, vnpc::kNsPerSecond, vnpc::kPitClockHz);
}

}  // namespace vnsound

#endif  // VARNEK_TESTS_MACHINE_CARD_PORTS_H
