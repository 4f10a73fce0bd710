// The OPL3 device: port decoding, the timers and status register, and the
// Nuked OPL3 emulator (from AdPlug's library) as an audio source. See opl3.h.
#include "machine/opl3.h"

extern "C" {
#include <adplug/nukedopl.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "machine/audio.h"
#include "machine/devices.h"
#include "machine/machine.h"

namespace vnpc {
namespace {

// Register map of the parts this device models itself (bank 0).
constexpr std::uint16_t kRegTimer1 = 0x02;
constexpr std::uint16_t kRegTimer2 = 0x03;
constexpr std::uint16_t kRegTimerControl = 0x04;
constexpr std::uint16_t kRegNew = 0x105;  // bank 1: bit 0 = OPL3 mode
constexpr std::uint16_t kBank1 = 0x100;
constexpr std::uint8_t kNewBit = 0x01;

constexpr std::uint8_t kControlResetFlags = 0x80;
constexpr std::uint8_t kControlMaskT1 = 0x40;
constexpr std::uint8_t kControlMaskT2 = 0x20;
constexpr std::uint8_t kControlStartT2 = 0x02;
constexpr std::uint8_t kControlStartT1 = 0x01;

constexpr std::uint8_t kStatusIrq = 0x80;
constexpr std::uint8_t kStatusT1 = 0x40;
constexpr std::uint8_t kStatusT2 = 0x20;

constexpr std::uint64_t kTimer1StepNs = 80000;
constexpr std::uint64_t kTimer2StepNs = 320000;

constexpr std::size_t kRenderChunkFrames = 1024;
// The card's FM output level: one voice at full level peaks at about an
// eighth of the emulator's range, so the chip's sound is raised by 6 dB to
// sit beside digital sound at unity gain.
constexpr std::int32_t kFmOutputGain = 2;

// Machine clocks to nanoseconds, exact for any machine time (no overflow).
std::uint64_t ClocksToNs(std::uint64_t clocks) {
    const std::uint64_t seconds = clocks / kPitClockHz;
    const std::uint64_t rest = clocks % kPitClockHz;
    return seconds * 1000000000ull + rest * 1000000000ull / kPitClockHz;
}

// One of the chip's two interval timers: counts up from its preset in steps
// and overflows at 256, reloading the preset each time.
class ChipTimer {
  public:
    explicit ChipTimer(std::uint64_t stepNs) : stepNs_(stepNs) {}

    void SetPreset(std::uint8_t preset) { preset_ = preset; }
    void SetMasked(bool masked) {
        masked_ = masked;
        if (masked) flag_ = false;
    }
    void Start(std::uint64_t nowNs) {
        if (running_) return;
        running_ = true;
        startNs_ = nowNs;
    }
    void Stop() { running_ = false; }
    void ClearFlag() { flag_ = false; }

    // Brings the timer up to nowNs and says whether its flag is set.
    bool Flag(std::uint64_t nowNs) {
        if (running_) {
            const std::uint64_t periodNs = (256u - preset_) * stepNs_;
            if (nowNs >= startNs_ + periodNs) {
                const std::uint64_t periods = (nowNs - startNs_) / periodNs;
                startNs_ += periods * periodNs;
                if (!masked_) flag_ = true;
            }
        }
        return flag_;
    }

  private:
    std::uint64_t stepNs_;
    std::uint8_t preset_ = 0;
    bool masked_ = false;
    bool running_ = false;
    bool flag_ = false;
    std::uint64_t startNs_ = 0;
};

// A sound card's output is AC-coupled: the chip's half-wave and pulse
// waveforms carry a DC offset that never reaches the speaker. A one-pole
// high-pass at about 5 Hz takes it out.
class DcBlocker {
  public:
    std::int32_t Filter(std::int16_t sample) {
        const float out = float(sample) - previousIn_ + kPole * previousOut_;
        previousIn_ = float(sample);
        previousOut_ = out;
        return static_cast<std::int32_t>(std::lrint(out));
    }

  private:
    static constexpr float kPole = 0.99929f;  // 1 - 2 pi 5 Hz / 44100 Hz
    float previousIn_ = 0;
    float previousOut_ = 0;
};

class Opl3Device final : public AudioSource {
  public:
    Opl3Device() { OPL3_Reset(&chip_, kAudioRateHz); }

    std::uint8_t ReadStatus() {
        const std::uint64_t now = ChipNs();
        const bool t1 = timer1_.Flag(now);
        const bool t2 = timer2_.Flag(now);
        std::uint8_t status = 0;
        if (t1) status |= kStatusT1;
        if (t2) status |= kStatusT2;
        if (t1 || t2) status |= kStatusIrq;
        return status;
    }

    void WriteIndex(bool bank1, std::uint8_t index) {
        ChipNs();
        // With OPL3 mode off, only register 0x105 lives in bank 1; the
        // others decode to bank 0 as on an OPL2.
        const bool toBank1 =
            bank1 && (index == (kRegNew & 0xFF) || (registers_[kRegNew] & kNewBit));
        index_ = static_cast<std::uint16_t>((toBank1 ? kBank1 : 0) | index);
    }

    void WriteData(std::uint8_t value) {
        const std::uint64_t now = ChipNs();
        const std::uint16_t reg = index_;
        registers_[reg] = value;
        if (reg == kRegTimer1) timer1_.SetPreset(value);
        if (reg == kRegTimer2) timer2_.SetPreset(value);
        if (reg == kRegTimerControl) WriteTimerControl(value, now);
        // Applied at once, not through the emulator's write queue (which
        // spaces writes two samples apart, so a chip reset's few hundred
        // writes would hold back the notes behind them by ~28 ms): the
        // sound before this moment is already rendered, so the write takes
        // effect at its own machine time.
        OPL3_WriteReg(&chip_, reg, value);
    }

    std::uint8_t Register(std::uint16_t reg) const { return registers_[reg & 0x1FF]; }

    // Runs at interrupt level: no allocation, no lock.
    void Render(std::int32_t* mix, std::size_t frames) override {
        while (frames > 0) {
            const std::size_t chunk = std::min(frames, kRenderChunkFrames);
            OPL3_GenerateStream(&chip_, scratch_.data(), static_cast<std::uint32_t>(chunk));
            for (std::size_t i = 0; i < chunk * 2; i++)
                mix[i] += kFmOutputGain * dcBlock_[i & 1].Filter(scratch_[i]);
            mix += chunk * 2;
            frames -= chunk;
        }
    }

  private:
    // The chip's time: machine time plus the bus time of its own accesses,
    // counting this one.
    std::uint64_t ChipNs() {
        busNs_ += kOplBusAccessNs;
        return ClocksToNs(NowClocks()) + busNs_;
    }

    void WriteTimerControl(std::uint8_t value, std::uint64_t now) {
        // Bring both timers up to now under their old settings first.
        timer1_.Flag(now);
        timer2_.Flag(now);
        if (value & kControlResetFlags) {
            timer1_.ClearFlag();
            timer2_.ClearFlag();
            return;
        }
        timer1_.SetMasked(value & kControlMaskT1);
        timer2_.SetMasked(value & kControlMaskT2);
        if (value & kControlStartT1) {
            timer1_.Start(now);
        } else {
            timer1_.Stop();
        }
        if (value & kControlStartT2) {
            timer2_.Start(now);
        } else {
            timer2_.Stop();
        }
    }

    opl3_chip chip_{};
    std::array<std::int16_t, kRenderChunkFrames * 2> scratch_{};
    DcBlocker dcBlock_[2];
    std::array<std::uint8_t, 0x200> registers_{};
    std::uint16_t index_ = 0;
    std::uint64_t busNs_ = 0;
    ChipTimer timer1_{kTimer1StepNs};
    ChipTimer timer2_{kTimer2StepNs};
};

// The attached chip; the port handlers claimed at boot reach it through
// this pointer, which Detach clears.
Opl3Device* g_opl3 = nullptr;

std::uint8_t InPort(std::uint16_t offset) {
    // The index ports read back the status; the data ports are write-only.
    if (g_opl3 == nullptr || (offset & 1) != 0) return 0xFF;
    return g_opl3->ReadStatus();
}

void OutPort(std::uint16_t offset, std::uint8_t value) {
    if (g_opl3 == nullptr) return;
    switch (offset & 3) {
        case 0:
            g_opl3->WriteIndex(false, value);
            break;
        case 2:
            g_opl3->WriteIndex(true, value);
            break;
        default:
            g_opl3->WriteData(value);
            break;
    }
}

// A four-port window (index, data, index, data) starting at `first`.
void ClaimWindow(std::uint16_t first, std::uint16_t count) {
    PortDevice device;
    device.inByte = [first](std::uint16_t port) { return InPort(port - first); };
    device.outByte = [first](std::uint16_t port, std::uint8_t value) {
        OutPort(port - first, value);
    };
    ClaimPorts(first, count, std::move(device));
}

}  // namespace

void AttachOpl3(const MachineConfig& config) {
    DetachOpl3();
    if (!config.opl3) return;
    g_opl3 = new Opl3Device();
    ClaimWindow(kOplPort, kOplPortCount);
    if (config.soundBlaster) {
        ClaimWindow(config.sbBasePort + kOplSbOffset, kOplPortCount);
        ClaimWindow(config.sbBasePort + kOplSbCompatOffset, 2);
    }
    AddAudioSource(g_opl3);
}

void DetachOpl3() {
    if (g_opl3 == nullptr) return;
    RemoveAudioSource(g_opl3);
    delete g_opl3;
    g_opl3 = nullptr;
}

bool Opl3Present() {
    return g_opl3 != nullptr;
}

std::uint8_t Opl3Register(std::uint16_t reg) {
    return g_opl3 == nullptr ? 0 : g_opl3->Register(reg);
}

}  // namespace vnpc
