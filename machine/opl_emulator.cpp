// The two OPL3 emulators from AdPlug's library; see opl_emulator.h. Their
// headers stay in this file: the fast one's defines names such as PI.
#include "machine/opl_emulator.h"

extern "C" {
#include <adplug/nukedopl.h>
}
#include <adplug/wemuopl.h>

#include <cstring>

namespace vnpc {
namespace {

class NukedEmulator final : public OplEmulator {
  public:
    explicit NukedEmulator(std::uint32_t rateHz) : rateHz_(rateHz) { Reset(); }
    void Reset() override { OPL3_Reset(&chip_, rateHz_); }
    void Write(std::uint16_t reg, std::uint8_t value) override {
        OPL3_WriteReg(&chip_, reg, value);
    }
    void Generate(std::int16_t* stereo, std::uint32_t frames) override {
        OPL3_GenerateStream(&chip_, stereo, frames);
    }

  private:
    std::uint32_t rateHz_;
    opl3_chip chip_{};
};

// CWemuopl takes the bank as its "chip" (0 or 1) and the register's low byte.
class FastEmulator final : public OplEmulator {
  public:
    explicit FastEmulator(std::uint32_t rateHz)
        : chip_(static_cast<int>(rateHz), /*bit16=*/true, /*usestereo=*/true) {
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

  private:
    CWemuopl chip_;
};

}  // namespace

std::unique_ptr<OplEmulator> MakeOplEmulator(OplEmulatorKind kind, std::uint32_t rateHz) {
    if (kind == OplEmulatorKind::Fast) return std::make_unique<FastEmulator>(rateHz);
    return std::make_unique<NukedEmulator>(rateHz);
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
