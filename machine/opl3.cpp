// The OPL3 device: port decoding, the timers and status register, and the
// configured emulator (opl_emulator.h) on the chip's channel of the mix.
// See opl3.h.
#include "machine/opl3.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "machine/audio_channel.h"
#include "machine/bus.h"
#include "machine/card_mixer.h"
#include "machine/clock.h"
#include "machine/device.h"
#include "machine/machine.h"
#include "machine/opl_emulator.h"

namespace vnpc {
namespace {

constexpr std::size_t kProduceChunkFrames = 256;
// The card's FM output level, in 1/256: one voice at full level peaks at
// about an eighth of the emulator's range, so the chip's sound is raised
// (by 9 dB) until the bank's loudest-made programs, whose operators are
// already at full level, sound as loud as the same programs through the
// General MIDI synthesiser; the bank's other programs are levelled down to
// theirs (tools/vnibank/program_levels.h), so that a song is about as loud
// through either, and dense songs keep their peaks about as far below full
// scale as through the synthesiser (the output stage's limiter takes the
// rare rest).
constexpr std::int32_t kFmOutputGain = 900;
// The chip's output stays silent for this many frames after its envelopes
// are all closed before it sleeps (the last samples leave its pipeline).
constexpr std::size_t kSilentTailFrames = 4;
// The frames at which the chip may go to rest: every this many of its own.
constexpr std::uint64_t kRestGridFrames = 64;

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
            const std::uint64_t periodNs = (OPL3_TIMER_STEPS - preset_) * stepNs_;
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

class Opl3Device;
// The attached chip, for Opl3Present and Opl3Register.
Opl3Device* g_opl3 = nullptr;
Opl3WriteHook g_writeHook;

// The registers of the chip's own timers: they change no sound.
bool ChangesSound(std::uint16_t reg) {
    return reg != OPL3_REG_TIMER1 && reg != OPL3_REG_TIMER2 && reg != OPL3_REG_TIMER_CTRL;
}

// The chip's sound in the mix: at its emulator's rate, AC-coupled as a
// sound card's output is (its half-wave and pulse waveforms carry a DC
// offset that never reaches the speaker), at the card's FM output level.
AudioChannelSettings ChannelSettingsFor(const OplEmulator& emulator) {
    return {.rateHz = emulator.RateHz(), .gain = kFmOutputGain, .acCoupled = true};
}

// A window of the chip's ports: index, data, index, data from its first port.
PortClaim Window(std::uint16_t first, std::uint16_t count, Device& chip) {
    return PortClaim(first, count, chip);
}

class Opl3Device final : public Device {
  public:
    explicit Opl3Device(const MachineConfig& config)
        : emulator_(MakeOplEmulator(config.oplEmulator)) {
        windows_.push_back(Window(OPL3_PORT_INDEX0, OPL3_PORT_COUNT, *this));
        if (config.soundBlaster) {
            const std::uint16_t base = config.sbBasePort;
            windows_.push_back(
                Window(static_cast<std::uint16_t>(base + SB16_PORT_FM), OPL3_PORT_COUNT, *this));
            windows_.push_back(Window(static_cast<std::uint16_t>(base + SB16_PORT_FM_COMPAT),
                                      kOplSbCompatPortCount, *this));
            // On the card, the chip sounds through the card's mixer.
            cardLine_.emplace(channel_);
        }
        g_opl3 = this;
    }
    ~Opl3Device() override { g_opl3 = nullptr; }

    // Silent until the first write.
    void Reset() override {
        emulator_->Reset();
        channel_.Sleep();
    }

    // The index ports read back the status; the data ports are write-only.
    std::uint8_t In(std::uint16_t port) override {
        return (WindowOffset(port) & 1) != 0 ? kUnclaimedByte : ReadStatus();
    }

    void Out(std::uint16_t port, std::uint8_t value) override {
        switch (WindowOffset(port) & 3) {
            case 0:
                return WriteIndex(false, value);
            case 2:
                return WriteIndex(true, value);
            default:
                return WriteData(value);
        }
    }

    std::uint8_t ReadStatus() {
        const std::uint64_t now = BusNowNs();
        const bool t1 = timer1_.Flag(now);
        const bool t2 = timer2_.Flag(now);
        std::uint8_t status = 0;
        if (t1) status |= OPL3_STATUS_T1;
        if (t2) status |= OPL3_STATUS_T2;
        if (t1 || t2) status |= OPL3_STATUS_IRQ;
        return status;
    }

    void WriteIndex(bool bank1, std::uint8_t index) {
        // With OPL3 mode off, only register 0x105 lives in bank 1; the
        // others decode to bank 0 as on an OPL2.
        const bool toBank1 = bank1 && (index == (OPL3_REG_NEW & 0xFF) ||
                                       (registers_[OPL3_REG_NEW] & OPL3_NEW_ENABLE));
        index_ = static_cast<std::uint16_t>((toBank1 ? OPL3_BANK1 : 0) | index);
    }

    void WriteData(std::uint8_t value) {
        const std::uint64_t now = BusNowNs();
        const std::uint16_t reg = index_;
        registers_[reg] = value;
        if (reg == OPL3_REG_TIMER1) timer1_.SetPreset(value);
        if (reg == OPL3_REG_TIMER2) timer2_.SetPreset(value);
        if (reg == OPL3_REG_TIMER_CTRL) WriteTimerControl(value, now);
        if (ChangesSound(reg)) {
            // The sound up to this moment is made under the old state, so
            // that the write sounds from its own machine time on (not
            // through the emulator's write queue, which spaces writes two
            // samples apart and would hold a chip reset's few hundred
            // writes back by ~28 ms).
            channel_.Wake(now);
            channel_.BringUpTo(now);
        }
        emulator_->Write(reg, value);
        if (g_writeHook) g_writeHook(Opl3RegisterWrite{now, reg, value});
    }

    std::uint8_t Register(std::uint16_t reg) const { return registers_[reg & 0x1FF]; }
    bool Asleep() const { return channel_.Asleep(); }

    // Runs at interrupt level: no allocation, no lock.
    // The chip rests only at a frame of the rest grid, so that where it
    // rests (and so the state its oscillators wake with) follows from its
    // own frames alone, not from how the mix split its requests: the same
    // writes give the same sound however often the machine stepped.
    void Produce(std::int32_t* stereo, std::size_t frames) override {
        std::uint64_t next = channel_.NextFrame();
        while (frames > 0) {
            const std::size_t toGrid =
                static_cast<std::size_t>(kRestGridFrames - next % kRestGridFrames);
            const std::size_t chunk = std::min({frames, kProduceChunkFrames, toGrid});
            emulator_->Generate(scratch_.data(), static_cast<std::uint32_t>(chunk));
            std::copy_n(scratch_.data(), chunk * 2, stereo);
            CountSilentFrames(chunk);
            stereo += chunk * 2;
            frames -= chunk;
            next += chunk;
            if (next % kRestGridFrames == 0 && silentFrames_ >= kSilentTailFrames &&
                emulator_->Silent()) {
                channel_.Sleep();  // the rest of this request is silence too
                std::fill_n(stereo, frames * 2, 0);
                return;
            }
        }
    }

  private:
    // The run of silent frames up to the last one made, across requests.
    void CountSilentFrames(std::size_t chunk) {
        for (std::size_t i = 0; i < chunk; i++) {
            const bool silent = scratch_[2 * i] == 0 && scratch_[2 * i + 1] == 0;
            silentFrames_ = silent ? silentFrames_ + 1 : 0;
        }
    }

    // Where a window overlaps an earlier one, the later claim answers.
    std::uint16_t WindowOffset(std::uint16_t port) const {
        for (auto window = windows_.rbegin(); window != windows_.rend(); ++window) {
            if (window->Contains(port)) return static_cast<std::uint16_t>(port - window->First());
        }
        return 0;  // unreachable: the bus calls only for the claimed windows
    }

    void WriteTimerControl(std::uint8_t value, std::uint64_t now) {
        // Bring both timers up to now under their old settings first.
        timer1_.Flag(now);
        timer2_.Flag(now);
        if (value & OPL3_TIMER_CTRL_RESET_FLAGS) {
            timer1_.ClearFlag();
            timer2_.ClearFlag();
            return;
        }
        timer1_.SetMasked(value & OPL3_TIMER_CTRL_MASK_T1);
        timer2_.SetMasked(value & OPL3_TIMER_CTRL_MASK_T2);
        if (value & OPL3_TIMER_CTRL_START_T1) {
            timer1_.Start(now);
        } else {
            timer1_.Stop();
        }
        if (value & OPL3_TIMER_CTRL_START_T2) {
            timer2_.Start(now);
        } else {
            timer2_.Stop();
        }
    }

    std::unique_ptr<OplEmulator> emulator_;
    std::array<std::int16_t, kProduceChunkFrames * 2> scratch_{};
    std::size_t silentFrames_ = 0;  // Produce's run of silent frames
    std::array<std::uint8_t, 0x200> registers_{};
    std::uint16_t index_ = 0;
    ChipTimer timer1_{OPL3_TIMER1_STEP_NS};
    ChipTimer timer2_{OPL3_TIMER2_STEP_NS};
    std::vector<PortClaim> windows_;
    AudioChannel channel_{*this, ChannelSettingsFor(*emulator_)};
    std::optional<CardFmLine> cardLine_;
};

}  // namespace

std::unique_ptr<Device> MakeOpl3(const MachineConfig& config) {
    if (!config.opl3) return nullptr;
    return std::make_unique<Opl3Device>(config);
}

bool Opl3Present() {
    return g_opl3 != nullptr;
}

std::uint8_t Opl3Register(std::uint16_t reg) {
    return g_opl3 == nullptr ? 0 : g_opl3->Register(reg);
}

void SetOpl3WriteHook(Opl3WriteHook hook) {
    clock::Scope scope;
    g_writeHook = std::move(hook);
}

bool Opl3Asleep() {
    return g_opl3 != nullptr && g_opl3->Asleep();
}

}  // namespace vnpc
