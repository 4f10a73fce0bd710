// The Sound Blaster 16-compatible card; see sb16.h.
#include "machine/sb16.h"

#include <algorithm>
#include <array>

#include "machine/audio_mix.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/device.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/time_units.h"

namespace vnpc {
namespace {

// Port offsets from the base.
constexpr std::uint16_t kMixerIndex = 0x4;
constexpr std::uint16_t kMixerData = 0x5;
constexpr std::uint16_t kReset = 0x6;
constexpr std::uint16_t kReadData = 0xA;
constexpr std::uint16_t kWrite = 0xC;
constexpr std::uint16_t kReadStatus = 0xE;
constexpr std::uint16_t kAck16 = 0xF;

constexpr std::uint8_t kResetReady = 0xAA;
constexpr std::uint8_t kStatusBit = 0x80;
constexpr std::uint8_t kWriteReady = 0x7F;

// DSP commands.
enum : std::uint8_t {
    kCmdSingle8 = 0x14,
    kCmdAuto8Legacy = 0x1C,
    kCmdTimeConstant = 0x40,
    kCmdOutputRate = 0x41,
    kCmdInputRate = 0x42,
    kCmdBlockSize = 0x48,
    kCmdPause8 = 0xD0,
    kCmdSpeakerOn = 0xD1,
    kCmdSpeakerOff = 0xD3,
    kCmdContinue8 = 0xD4,
    kCmdPause16 = 0xD5,
    kCmdContinue16 = 0xD6,
    kCmdSpeakerStatus = 0xD8,
    kCmdExitAuto16 = 0xD9,
    kCmdExitAuto8 = 0xDA,
    kCmdIdentify = 0xE0,
    kCmdVersion = 0xE1,
    kCmdWriteTest = 0xE4,
    kCmdReadTest = 0xE8,
    kCmdIrq8 = 0xF2,
    kCmdIrq16 = 0xF3,
};
constexpr std::uint8_t kCmdGroupMask = 0xF0;
constexpr std::uint8_t kCmdGroup16 = 0xB0;
constexpr std::uint8_t kCmdGroup8 = 0xC0;
constexpr std::uint8_t kCmdInputBit = 0x08;
constexpr std::uint8_t kCmdAutoInitBit = 0x04;
constexpr std::uint8_t kModeSigned = 0x10;
constexpr std::uint8_t kModeStereo = 0x20;

// Mixer registers.
constexpr std::uint8_t kMixerReset = 0x00;
constexpr std::uint8_t kMixerIrqSelect = 0x80;
constexpr std::uint8_t kMixerDmaSelect = 0x81;
constexpr std::uint8_t kMixerIrqStatus = 0x82;
constexpr std::uint8_t kIrqStatus8 = 0x01;
constexpr std::uint8_t kIrqStatus16 = 0x02;

constexpr std::uint32_t kDefaultRateHz = 22050;
constexpr std::uint32_t kRingFrames = 8192;  // host frames kept for Render
constexpr std::uint32_t kHostRate = kAudioRateHz;

int ArgumentCount(std::uint8_t command) {
    const std::uint8_t group = command & kCmdGroupMask;
    if (group == kCmdGroup16 || group == kCmdGroup8) return 3;
    switch (command) {
        case 0x10:  // direct output of one sample: not played
        case kCmdTimeConstant:
        case kCmdIdentify:
        case kCmdWriteTest:
            return 1;
        case kCmdSingle8:
        case kCmdOutputRate:
        case kCmdInputRate:
        case kCmdBlockSize:
            return 2;
        default:
            return 0;
    }
}

std::uint8_t IrqSelectBits(int irq) {
    switch (irq) {
        case 2:
            return 0x01;
        case 5:
            return 0x02;
        case 7:
            return 0x04;
        case 10:
            return 0x08;
        default:
            return 0x00;
    }
}

struct Transfer {
    bool active = false;
    bool bits16 = false;
    bool stereo = false;
    bool isSigned = false;
    bool autoInit = false;
    bool paused = false;
    bool exitAtBlockEnd = false;
    std::uint32_t blockUnits = 0;
    std::uint32_t unitsLeft = 0;
};

class SoundBlaster16;
// The attached card, for SoundBlasterStatus.
SoundBlaster16* g_card = nullptr;

class SoundBlaster16 final : public Device {
  public:
    explicit SoundBlaster16(const MachineConfig& config)
        : base_(config.sbBasePort),
          irq_(config.sbIrq),
          dma8_(config.sbDma8),
          dma16_(config.sbDma16) {
        g_card = this;
    }
    ~SoundBlaster16() override { g_card = nullptr; }

    void Reset() override {
        ResetDsp();
        mixer_.fill(0);
        producedFrames_ = AudioFrameAt(NowClocks());
        renderedFrames_ = producedFrames_;
    }

    std::uint8_t In(std::uint16_t port) override { return Read(Offset(port)); }
    void Out(std::uint16_t port, std::uint8_t value) override { Write(Offset(port), value); }

    void OnTime(std::uint64_t nowClocks) override {
        Advance(AudioFrameAt(nowClocks));
        ScheduleBlockEnd();
    }

    // Runs at interrupt level in real time: copies from the ring only.
    void Render(std::int32_t* mix, std::size_t frames) override {
        Advance(renderedFrames_ + frames);
        for (std::size_t i = 0; i < frames; i++, renderedFrames_++) {
            if (renderedFrames_ + kRingFrames < producedFrames_) continue;  // already overwritten
            const std::size_t at = (renderedFrames_ % kRingFrames) * 2;
            mix[i * 2] += ring_[at];
            mix[i * 2 + 1] += ring_[at + 1];
        }
    }

    SoundBlasterState Status() const {
        SoundBlasterState state;
        state.present = true;
        state.transferActive = transfer_.active;
        state.transfer16Bit = transfer_.bits16;
        state.stereo = transfer_.stereo;
        state.isSigned = transfer_.isSigned;
        state.autoInit = transfer_.autoInit;
        state.paused = transfer_.paused;
        state.speakerOn = speakerOn_;
        state.rateHz = rateHz_;
        state.blockTransfers = transfer_.blockUnits;
        state.irqStatus = irqStatus_;
        state.interrupts = interrupts_;
        return state;
    }

  private:
    // ------------------------------------------------------------ ports
    std::uint16_t Offset(std::uint16_t port) const {
        return static_cast<std::uint16_t>(port - base_);
    }

    std::uint8_t Read(std::uint16_t offset) {
        switch (offset) {
            case kMixerData:
                return ReadMixer();
            case kReadData:
                return PopRead();
            case kWrite:
                return kWriteReady;
            case kReadStatus:
                irqStatus_ &= static_cast<std::uint8_t>(~kIrqStatus8);
                return readCount_ > 0 ? static_cast<std::uint8_t>(kStatusBit | kWriteReady)
                                      : kWriteReady;
            case kAck16:
                irqStatus_ &= static_cast<std::uint8_t>(~kIrqStatus16);
                return 0xFF;
            default:
                return 0xFF;
        }
    }

    void Write(std::uint16_t offset, std::uint8_t value) {
        switch (offset) {
            case kMixerIndex:
                mixerIndex_ = value;
                break;
            case kMixerData:
                WriteMixer(value);
                break;
            case kReset:
                if (value & 1) {
                    resetHeld_ = true;
                } else if (resetHeld_) {
                    resetHeld_ = false;
                    ResetDsp();
                    PushRead(kResetReady);
                }
                break;
            case kWrite:
                WriteDsp(value);
                break;
            default:
                break;
        }
    }

    // ------------------------------------------------------------ DSP
    void ResetDsp() {
        transfer_ = Transfer{};
        readCount_ = 0;
        readFirst_ = 0;
        command_ = 0;
        argumentsWanted_ = 0;
        argumentsHave_ = 0;
        speakerOn_ = false;
        rateHz_ = kDefaultRateHz;
        legacyBlockUnits_ = 0x800;
        irqStatus_ = 0;
        previous_ = {0, 0};
        current_ = {0, 0};
    }

    void PushRead(std::uint8_t value) {
        if (readCount_ == readQueue_.size()) return;
        readQueue_[(readFirst_ + readCount_) % readQueue_.size()] = value;
        readCount_++;
    }

    std::uint8_t PopRead() {
        if (readCount_ == 0) return lastRead_;
        lastRead_ = readQueue_[readFirst_];
        readFirst_ = (readFirst_ + 1) % readQueue_.size();
        readCount_--;
        return lastRead_;
    }

    void WriteDsp(std::uint8_t value) {
        if (argumentsWanted_ > argumentsHave_) {
            arguments_[argumentsHave_++] = value;
            if (argumentsHave_ == argumentsWanted_) Execute();
            return;
        }
        command_ = value;
        argumentsWanted_ = ArgumentCount(value);
        argumentsHave_ = 0;
        if (argumentsWanted_ == 0) Execute();
    }

    std::uint32_t Argument16LowFirst() const {
        return static_cast<std::uint32_t>(arguments_[0] | (arguments_[1] << 8));
    }

    void Execute() {
        argumentsWanted_ = 0;
        const std::uint8_t group = command_ & kCmdGroupMask;
        if (group == kCmdGroup16 || group == kCmdGroup8) {
            if ((command_ & kCmdInputBit) == 0) {
                StartTransfer(group == kCmdGroup16, (command_ & kCmdAutoInitBit) != 0,
                              arguments_[0], arguments_[1] | (arguments_[2] << 8));
            }
            return;
        }
        switch (command_) {
            case kCmdSingle8:
                StartTransfer(false, false, 0, Argument16LowFirst());
                break;
            case kCmdAuto8Legacy:
                StartTransfer(false, true, 0, legacyBlockUnits_ - 1);
                break;
            case kCmdTimeConstant:
                rateHz_ = 1000000u / (256u - arguments_[0]);
                break;
            case kCmdOutputRate:
                rateHz_ = static_cast<std::uint32_t>((arguments_[0] << 8) | arguments_[1]);
                break;
            case kCmdInputRate:
                inputRateHz_ = static_cast<std::uint32_t>((arguments_[0] << 8) | arguments_[1]);
                break;
            case kCmdBlockSize:
                legacyBlockUnits_ = Argument16LowFirst() + 1;
                break;
            case kCmdPause8:
            case kCmdPause16:
                if (transfer_.bits16 == (command_ == kCmdPause16)) transfer_.paused = true;
                break;
            case kCmdContinue8:
            case kCmdContinue16:
                if (transfer_.bits16 == (command_ == kCmdContinue16)) transfer_.paused = false;
                break;
            case kCmdSpeakerOn:
                speakerOn_ = true;
                break;
            case kCmdSpeakerOff:
                speakerOn_ = false;
                break;
            case kCmdSpeakerStatus:
                PushRead(speakerOn_ ? 0xFF : 0x00);
                break;
            case kCmdExitAuto8:
            case kCmdExitAuto16:
                if (transfer_.bits16 == (command_ == kCmdExitAuto16))
                    transfer_.exitAtBlockEnd = true;
                break;
            case kCmdIdentify:
                PushRead(static_cast<std::uint8_t>(~arguments_[0]));
                break;
            case kCmdVersion:
                PushRead(kSbDspVersionMajor);
                PushRead(kSbDspVersionMinor);
                break;
            case kCmdWriteTest:
                testRegister_ = arguments_[0];
                break;
            case kCmdReadTest:
                PushRead(testRegister_);
                break;
            case kCmdIrq8:
                RaiseCardIrq(kIrqStatus8);
                break;
            case kCmdIrq16:
                RaiseCardIrq(kIrqStatus16);
                break;
            default:
                break;
        }
    }

    void StartTransfer(bool bits16, bool autoInit, std::uint8_t mode, std::uint32_t length) {
        Advance(AudioFrameAt(NowClocks()));
        transfer_ = Transfer{};
        transfer_.active = true;
        transfer_.bits16 = bits16;
        transfer_.autoInit = autoInit;
        transfer_.stereo = (mode & kModeStereo) != 0;
        transfer_.isSigned = (mode & kModeSigned) != 0;
        transfer_.blockUnits = length + 1;
        transfer_.unitsLeft = transfer_.blockUnits;
        phase_ = kHostRate;  // the first frame is taken at once
        ScheduleBlockEnd();
    }

    void RaiseCardIrq(std::uint8_t kind) {
        const bool alreadyPending = (irqStatus_ & kind) != 0;
        irqStatus_ |= kind;
        if (alreadyPending) return;
        interrupts_++;
        RaiseIrq(irq_);
    }

    // ------------------------------------------------------------ mixer
    std::uint8_t ReadMixer() const {
        switch (mixerIndex_) {
            case kMixerIrqSelect:
                return IrqSelectBits(irq_);
            case kMixerDmaSelect:
                return static_cast<std::uint8_t>((1u << dma8_) | (1u << dma16_));
            case kMixerIrqStatus:
                return irqStatus_;
            default:
                return mixer_[mixerIndex_];
        }
    }

    void WriteMixer(std::uint8_t value) {
        if (mixerIndex_ == kMixerReset) {
            mixer_.fill(0);
            return;
        }
        if (mixerIndex_ >= kMixerIrqSelect && mixerIndex_ <= kMixerIrqStatus) return;
        mixer_[mixerIndex_] = value;
    }

    // ------------------------------------------------------------ playback
    bool Running() const { return transfer_.active && !transfer_.paused; }
    std::uint32_t UnitsPerFrame() const { return transfer_.stereo ? 2 : 1; }

    std::int16_t Decode(const std::uint8_t* unit) const {
        if (transfer_.bits16) {
            const auto raw = static_cast<std::uint16_t>(unit[0] | (unit[1] << 8));
            return static_cast<std::int16_t>(transfer_.isSigned ? raw : raw ^ 0x8000u);
        }
        const std::uint8_t raw = transfer_.isSigned ? unit[0] : unit[0] ^ 0x80u;
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw) << 8);
    }

    // Takes one frame from the DMA controller; false when no request was
    // granted (the card waits).
    bool FetchFrame() {
        const int channel = transfer_.bits16 ? dma16_ : dma8_;
        std::array<std::uint8_t, 4> bytes{};
        const std::uint32_t units = UnitsPerFrame();
        const DmaReadResult got = DmaRead(channel, bytes.data(), units);
        if (got.units < units) {
            CountUnits(static_cast<std::uint32_t>(got.units));
            return false;
        }
        previous_ = current_;
        const std::size_t unitBytes = transfer_.bits16 ? 2 : 1;
        current_[0] = Decode(bytes.data());
        current_[1] = transfer_.stereo ? Decode(bytes.data() + unitBytes) : current_[0];
        CountUnits(units);
        return true;
    }

    void CountUnits(std::uint32_t units) {
        while (units > 0 && transfer_.active) {
            const std::uint32_t take = std::min(units, transfer_.unitsLeft);
            transfer_.unitsLeft -= take;
            units -= take;
            if (transfer_.unitsLeft == 0) EndBlock();
        }
    }

    void EndBlock() {
        RaiseCardIrq(transfer_.bits16 ? kIrqStatus16 : kIrqStatus8);
        if (transfer_.autoInit && !transfer_.exitAtBlockEnd) {
            transfer_.unitsLeft = transfer_.blockUnits;
        } else {
            transfer_.active = false;
        }
    }

    // Produces host frames up to (not including) `target` into the ring.
    void Advance(std::uint64_t target) {
        while (producedFrames_ < target) {
            if (!Running()) {
                previous_ = {0, 0};
                current_ = {0, 0};
                phase_ = 0;
            } else {
                while (phase_ >= kHostRate && Running()) {
                    phase_ -= kHostRate;
                    if (!FetchFrame()) {
                        previous_ = {0, 0};
                        current_ = {0, 0};
                    }
                }
            }
            const std::int32_t weight = static_cast<std::int32_t>(phase_ * 32768u / kHostRate);
            const std::size_t at = (producedFrames_ % kRingFrames) * 2;
            for (int c = 0; c < 2; c++) {
                ring_[at + c] = static_cast<std::int16_t>(
                    previous_[c] + (((current_[c] - previous_[c]) * weight) >> 15));
            }
            if (Running()) phase_ += rateHz_;
            producedFrames_++;
        }
    }

    // Asks the machine for a step at the host frame in which the running
    // block takes its last transfer.
    void ScheduleBlockEnd() {
        if (!Running() || rateHz_ == 0) return;
        const std::uint32_t perFrame = UnitsPerFrame();
        const std::uint64_t framesLeft = (transfer_.unitsLeft + perFrame - 1) / perFrame;
        // Fetches by host frame producedFrames_ + m: floor((phase + m x rate) / host rate).
        const std::uint64_t need = framesLeft * kHostRate;
        const std::uint64_t m = need <= phase_ ? 0 : (need - phase_ + rateHz_ - 1) / rateHz_;
        ScheduleWakeup(FramesToClocksUp(producedFrames_ + m + 1));
    }

    std::uint16_t base_;
    int irq_;
    int dma8_;
    int dma16_;
    Transfer transfer_;
    std::array<std::uint8_t, 64> readQueue_{};
    std::size_t readFirst_ = 0;
    std::size_t readCount_ = 0;
    std::uint8_t lastRead_ = 0xFF;
    std::uint8_t command_ = 0;
    int argumentsWanted_ = 0;
    int argumentsHave_ = 0;
    std::array<std::uint8_t, 3> arguments_{};
    bool resetHeld_ = false;
    bool speakerOn_ = false;
    std::uint32_t rateHz_ = kDefaultRateHz;
    std::uint32_t inputRateHz_ = kDefaultRateHz;
    std::uint32_t legacyBlockUnits_ = 0x800;
    std::uint8_t testRegister_ = 0;
    std::uint8_t irqStatus_ = 0;
    std::uint32_t interrupts_ = 0;
    std::uint8_t mixerIndex_ = 0;
    std::array<std::uint8_t, 256> mixer_{};
    // Resampling: the last two frames taken and the position between them
    // in 1/kHostRate of a card frame.
    std::array<std::int32_t, 2> previous_{};
    std::array<std::int32_t, 2> current_{};
    std::uint64_t phase_ = 0;
    std::uint64_t producedFrames_ = 0;
    std::uint64_t renderedFrames_ = 0;
    std::array<std::int16_t, kRingFrames * 2> ring_{};
    // base + 0..3 and + 8..9 are the OPL3's.
    PortClaim mixerPorts_{static_cast<std::uint16_t>(base_ + kMixerIndex), 4, *this};
    PortClaim dspPorts_{static_cast<std::uint16_t>(base_ + kReadData), 6, *this};
    TimeListener listener_{*this};
    AudioFeed feed_{*this};
};

}  // namespace

std::unique_ptr<Device> MakeSoundBlaster(const MachineConfig& config) {
    if (!config.soundBlaster) return nullptr;
    return std::make_unique<SoundBlaster16>(config);
}

SoundBlasterState SoundBlasterStatus() {
    return g_card == nullptr ? SoundBlasterState{} : g_card->Status();
}

}  // namespace vnpc
