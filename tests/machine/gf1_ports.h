// The Gravis Ultrasound as the device tests drive it, through its ports
// alone: register writes and reads, card memory by poke, a voice set up to
// play, and a handler that notes each interrupt's clock and what the card
// said caused it.
#ifndef VARNEK_TESTS_MACHINE_GF1_PORTS_H
#define VARNEK_TESTS_MACHINE_GF1_PORTS_H

#include <cstdint>
#include <vector>

#include "chips/gf1.h"
#include "chips/i8259.h"
#include "machine/machine.h"
#include "tests/machine/irq_handler.h"

namespace vnsound {

inline constexpr std::uint16_t kGusBase = GF1_DEFAULT_BASE;

inline void GusSelect(std::uint8_t reg) {
    vnpc::OutByte(kGusBase + GF1_PORT_REGISTER_SELECT, reg);
}
inline void GusVoice(std::uint8_t voice) {
    vnpc::OutByte(kGusBase + GF1_PORT_VOICE_SELECT, voice);
}
inline void GusWrite8(std::uint8_t reg, std::uint8_t value) {
    GusSelect(reg);
    vnpc::OutByte(kGusBase + GF1_PORT_DATA_HIGH, value);
}
inline void GusWrite16(std::uint8_t reg, std::uint16_t value) {
    GusSelect(reg);
    vnpc::OutWord(kGusBase + GF1_PORT_DATA_LOW, value);
}
inline std::uint8_t GusRead8(std::uint8_t reg) {
    GusSelect(reg);
    return vnpc::InByte(kGusBase + GF1_PORT_DATA_HIGH);
}
inline std::uint16_t GusRead16(std::uint8_t reg) {
    GusSelect(reg);
    return vnpc::InWord(kGusBase + GF1_PORT_DATA_LOW);
}

inline void GusPoke(std::uint32_t address, std::uint8_t value) {
    GusWrite16(GF1_DRAM_ADDRESS_LOW, static_cast<std::uint16_t>(address & 0xFFFF));
    GusWrite8(GF1_DRAM_ADDRESS_HIGH, static_cast<std::uint8_t>(address >> 16));
    vnpc::OutByte(kGusBase + GF1_PORT_DRAM, value);
}
inline std::uint8_t GusPeek(std::uint32_t address) {
    GusWrite16(GF1_DRAM_ADDRESS_LOW, static_cast<std::uint16_t>(address & 0xFFFF));
    GusWrite8(GF1_DRAM_ADDRESS_HIGH, static_cast<std::uint8_t>(address >> 16));
    return vnpc::InByte(kGusBase + GF1_PORT_DRAM);
}

// Out of reset with the output and IRQs on, `voices` active.
inline void GusRun(std::uint8_t voices) {
    GusWrite8(GF1_RESET, 0);
    GusWrite8(GF1_RESET, GF1_RESET_RUN | GF1_RESET_DAC | GF1_RESET_IRQ);
    GusWrite8(GF1_ACTIVE_VOICES,
              static_cast<std::uint8_t>(GF1_ACTIVE_VOICES_FIXED_BITS | (voices - 1)));
}

// Addresses in samples, positions on sample boundaries.
inline void GusAddress(std::uint8_t highRegister, std::uint32_t address) {
    GusWrite16(highRegister, static_cast<std::uint16_t>(GF1_ADDRESS_HIGH(address)));
    GusWrite16(static_cast<std::uint8_t>(highRegister + 1),
               static_cast<std::uint16_t>(GF1_ADDRESS_LOW(address)));
}

struct GusVoiceSetup {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint16_t frequency = GF1_FC_ONE;
    std::uint16_t volume = GF1_VOLUME_UNITY;
    std::uint8_t pan = GF1_PAN_CENTRE;
    std::uint8_t control = 0;  // GF1_CONTROL_* bits; the voice starts with it
};

inline void GusPlay(std::uint8_t voice, const GusVoiceSetup& setup) {
    GusVoice(voice);
    GusWrite8(GF1_VOICE_CONTROL, GF1_CONTROL_HALT);
    GusWrite8(GF1_VOICE_RAMP_CONTROL, GF1_CONTROL_HALT);
    GusAddress(GF1_VOICE_START_HIGH, setup.start);
    GusAddress(GF1_VOICE_END_HIGH, setup.end);
    GusAddress(GF1_VOICE_POSITION_HIGH, setup.start);
    GusWrite16(GF1_VOICE_FREQUENCY, setup.frequency);
    GusWrite16(GF1_VOICE_VOLUME,
               static_cast<std::uint16_t>(setup.volume << GF1_VOLUME_REGISTER_SHIFT));
    GusWrite8(GF1_VOICE_PAN, setup.pan);
    GusWrite8(GF1_VOICE_CONTROL, setup.control);
}

// What the handler saw at each interrupt.
struct GusInterrupt {
    std::uint64_t clock;
    std::uint8_t status;                // 2X6
    std::vector<std::uint8_t> sources;  // 0x8F reads until none was pending
    bool dma;                           // 0x41 told a terminal count
};
inline std::vector<GusInterrupt> g_gusInterrupts;

inline void VN_CALL GusHandler() {
    GusInterrupt seen{vnpc::NowClocks(), vnpc::InByte(kGusBase + GF1_PORT_IRQ_STATUS), {}, false};
    for (unsigned i = 0; i < GF1_VOICES_MAX; i++) {
        const std::uint8_t source = GusRead8(GF1_READ | GF1_IRQ_SOURCE);
        if ((source & (GF1_SOURCE_NO_WAVE | GF1_SOURCE_NO_RAMP)) ==
            (GF1_SOURCE_NO_WAVE | GF1_SOURCE_NO_RAMP))
            break;
        seen.sources.push_back(source);
    }
    seen.dma = (GusRead8(GF1_DMA_CONTROL) & GF1_DMA_TC_PENDING) != 0;
    g_gusInterrupts.push_back(seen);
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

inline void InstallGusHandler(std::uint8_t irq) {
    g_gusInterrupts.clear();
    vntest::InstallIrqHandler(irq, GusHandler);
}

}  // namespace vnsound

#endif  // VARNEK_TESTS_MACHINE_GF1_PORTS_H
