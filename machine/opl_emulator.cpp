// The two OPL3 emulators from AdPlug's library; see opl_emulator.h. Their
// headers stay in this file: the fast one's defines names such as PI.
#include "machine/opl_emulator.h"

extern "C" {
#include <adplug/nukedopl.h>
}
#include <adplug/wemuopl.h>

#include <cstring>

#include "chips/opl3.h"

namespace vnpc {
namespace {

constexpr std::uint32_t kChipRateHz = OPL3_NATIVE_RATE_HZ;
// The fast emulator computes at the output rate, where it is cheapest.
constexpr std::uint32_t kFastRateHz = kAudioRateHz;
// An envelope at full attenuation: the operator's output is 0.
constexpr Bit16s kEnvelopeSilent = 0x1FF;
// The envelope generator's states as this build of Nuked OPL3 numbers them
// (off 0, attack 1, decay 2, sustain 3, release 4): a closed envelope is
// off, a key-on takes it to attack at the next sample.
constexpr Bit8u kEnvelopeOff = 0;
constexpr Bit8u kEnvelopeAttack = 1;

// Stepped one sample of its own clock at a time, at its own rate: no
// resampling of its own.
class NukedEmulator final : public OplEmulator {
  public:
    NukedEmulator() { Reset(); }
    void Reset() override { OPL3_Reset(&chip_, kChipRateHz); }
    void Write(std::uint16_t reg, std::uint8_t value) override {
        OPL3_WriteReg(&chip_, reg, value);
    }
    void Generate(std::int16_t* stereo, std::uint32_t frames) override {
        for (std::uint32_t i = 0; i < frames; ++i) OPL3_Generate(&chip_, stereo + i * 2);
    }
    // Silent: no operator sounds, none is in its attack (which a slow
    // attack rate may begin at full attenuation) and none has a key-on its
    // envelope has yet to take. Decay, sustain and release only attenuate.
    bool Silent() const override {
        for (const opl3_slot& slot : chip_.slot) {
            if (slot.eg_rout != kEnvelopeSilent || slot.eg_gen == kEnvelopeAttack) return false;
            if (slot.key != 0 && slot.eg_gen == kEnvelopeOff) return false;
        }
        return true;
    }
    std::uint32_t RateHz() const override { return kChipRateHz; }

  private:
    opl3_chip chip_{};
};

// CWemuopl takes the bank as its "chip" (0 or 1) and the register's low byte.
class FastEmulator final : public OplEmulator {
  public:
    FastEmulator() : chip_(static_cast<int>(kFastRateHz), /*bit16=*/true, /*usestereo=*/true) {
        Reset();
    }
    void Reset() override { chip_.init(); }
    void Write(std::uint16_t reg, std::uint8_t value) override {
        chip_.setchip((reg >> 8) & 1);
        chip_.write(reg & 0xFF, value);
    }
    void Generate(std::int16_t* stereo, std::uint32_t frames) override {
        chip_.update(stereo, static_cast<int>(frames));
    }
    bool Silent() const override { return false; }
    std::uint32_t RateHz() const override { return kFastRateHz; }

  private:
    CWemuopl chip_;
};

}  // namespace

std::unique_ptr<OplEmulator> MakeOplEmulator(OplEmulatorKind kind) {
    if (kind == OplEmulatorKind::Fast) return std::make_unique<FastEmulator>();
    return std::make_unique<NukedEmulator>();
}

const char* OplEmulatorName(OplEmulatorKind kind) {
    return kind == OplEmulatorKind::Fast ? "fast" : "nuked";
}

bool OplEmulatorFromName(const char* name, OplEmulatorKind& kind) {
    for (OplEmulatorKind k : {OplEmulatorKind::Nuked, OplEmulatorKind::Fast}) {
        if (std::strcmp(name, OplEmulatorName(k)) == 0) {
            kind = k;
            return true;
        }
    }
    return false;
}

}  // namespace vnpc
