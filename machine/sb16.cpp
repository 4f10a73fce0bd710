// The Sound Blaster 16-compatible card; see sb16.h.
#include "machine/sb16.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "chips/sb16.h"
#include "machine/audio_channel.h"
#include "machine/bus.h"
#include "machine/card_mixer.h"
#include "machine/clock.h"
#include "machine/device.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/time_units.h"

namespace vnpc {
namespace {

constexpr std::uint8_t kWriteReady = static_cast<std::uint8_t>(~SB16_STATUS_BIT);

constexpr std::uint32_t kDefaultRateHz = 22050;
// The card's frames taken and not yet made into sound, by frame number: a
// power of two, far more than a machine step takes.
constexpr std::uint64_t kTakenFrames = 4096;
// The most frames one DMA read takes (a stereo 16-bit frame is 4 bytes).
constexpr std::size_t kTakeChunkFrames = 256;
constexpr std::uint64_t kNoSound = ~std::uint64_t{0};

// The Pro's output filter: a one-pole low-pass at about 3.2 kHz on the
// card's frames, its coefficient 1 - exp(-2 pi 3200 / rate) in 1/32768.
constexpr double kFilterCutoffHz = 3200.0;
constexpr int kFilterShift = 15;
// Below this the filter's step rounds to nothing: its state is at rest.
constexpr std::int32_t kFilterRest = 3;

// The filter's coefficient at a rate of `rateHz` frames a second, in
// 1/32768: the one-pole whose response is 3 dB down at the cutoff exactly,
// the pole p = (2 - cos w) - sqrt((2 - cos w)^2 - 1) for w = 2 pi cutoff /
// rate. A rate whose half lies below the cutoff passes unchanged.
std::int32_t FilterCoefficient(std::uint32_t rateHz) {
    if (rateHz <= 2 * kFilterCutoffHz) return 1 << kFilterShift;
    const double b = 2.0 - std::cos(2.0 * std::numbers::pi * kFilterCutoffHz / rateHz);
    const double pole = b - std::sqrt(b * b - 1.0);
    return static_cast<std::int32_t>(std::lround((1.0 - pole) * (1 << kFilterShift)));
}

// A level in dB through an output gain of 2^`gainShift` as a channel's
// volume, in 1/65536 (rounded once, so that the gain does not multiply the
// level's rounding).
std::int32_t VolumeOf(int db, unsigned gainShift) {
    return static_cast<std::int32_t>(std::lround(
        kAudioChannelUnityVolume * double(1u << gainShift) * std::pow(10.0, db / 20.0)));
}

// The 16's level of a side (0x30-0x35) in dB: 0 at the top, 2 dB a step.
int Sb16LevelDb(std::uint8_t value) {
    return -SB16_VOLUME_STEP_DB * static_cast<int>(SB16_VOLUME_MAX - (value >> SB16_VOLUME_SHIFT));
}

// The Pro's level of one side (a nibble of 0x04, 0x22 or 0x26) in dB: its low
// bit does not count on the Pro.
int ProLevelDb(unsigned nibble) {
    const unsigned level = (nibble & SB16_PRO_VOLUME_MAX) | SB16_PRO_VOLUME_UNUSED_BIT;
    return -SB16_PRO_VOLUME_STEP_DB * static_cast<int>(SB16_PRO_VOLUME_MAX - level);
}

// The 16's view of a Pro-style register: each side's level n there is
// level 2n + 1 of its own.
std::uint8_t Sb16LevelOfNibble(unsigned nibble) {
    return static_cast<std::uint8_t>((2 * (nibble & SB16_PRO_VOLUME_MAX) + 1) << SB16_VOLUME_SHIFT);
}
unsigned NibbleOfSb16Level(std::uint8_t value) {
    return (value >> SB16_VOLUME_SHIFT) >> 1;
}

// The Pro-style volume registers and the 16's left register each stands
// for on the 16 (the right one follows it).
struct ProView {
    std::uint8_t proRegister;
    std::uint8_t left16;
};
constexpr std::array<ProView, 3> kProViews{{{SB16_MIXER_PRO_VOICE, SB16_MIXER_VOICE_LEFT},
                                            {SB16_MIXER_PRO_MASTER, SB16_MIXER_MASTER_LEFT},
                                            {SB16_MIXER_PRO_FM, SB16_MIXER_FM_LEFT}}};
const ProView* ProViewOf(std::uint8_t reg) {
    for (const ProView& view : kProViews) {
        if (view.proRegister == reg) return &view;
    }
    return nullptr;
}

// A side's levels in dB: master, voice and FM.
struct SideLevels {
    int masterDb;
    int voiceDb;
    int fmDb;
};

// What sets the two cards apart; everything else is one DSP.
struct CardModel {
    std::uint8_t versionMajor;
    std::uint8_t versionMinor;
    bool channel16Bit;     // the 16-bit DMA channel and its interrupt acknowledge (+0xF)
    bool selectRegisters;  // mixer 0x80-0x82 report the settings and the interrupt status
    bool speakerMutes;     // speaker off (0xD3) silences the output
    bool outputFilter;     // mixer 0x0E bit 5 clear puts the low-pass on the output
    bool volumes16;        // the 16's volume registers (0x30-0x33), else the Pro's (0x04, 0x22)
    // Highest rate in samples per second (both channels counted), in normal
    // and in high-speed mode; 0 for none.
    std::uint32_t normalRateMaxHz;
    std::uint32_t highSpeedRateMaxHz;
};
constexpr CardModel kSb16Model{.versionMajor = SB16_DSP_MAJOR,
                               .versionMinor = SB16_DSP_MINOR,
                               .channel16Bit = true,
                               .selectRegisters = true,
                               .speakerMutes = false,
                               .outputFilter = false,
                               .volumes16 = true,
                               .normalRateMaxHz = 0,
                               .highSpeedRateMaxHz = 0};
constexpr CardModel kSbPro2Model{.versionMajor = SB16_PRO_DSP_MAJOR,
                                 .versionMinor = SB16_PRO_DSP_MINOR,
                                 .channel16Bit = false,
                                 .selectRegisters = false,
                                 .speakerMutes = true,
                                 .outputFilter = true,
                                 .volumes16 = false,
                                 .normalRateMaxHz = SB16_PRO_RATE_MAX_HZ,
                                 .highSpeedRateMaxHz = SB16_PRO_HIGH_SPEED_RATE_MAX_HZ};

const CardModel& ModelOf(SoundBlasterType type) {
    return type == SoundBlasterType::SbPro2 ? kSbPro2Model : kSb16Model;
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

class SoundBlaster16 final : public Device, public DmaRequester {
  public:
    explicit SoundBlaster16(const MachineConfig& config)
        : base_(config.sbBasePort),
          irq_(config.sbIrq),
          dma8_(config.sbDma8),
          dma16_(config.sbDma16),
          model_(ModelOf(config.sbType)) {
        g_card = this;
    }
    ~SoundBlaster16() override {
        g_card = nullptr;
        SetCardFmVolume(kAudioChannelUnityVolume, kAudioChannelUnityVolume);
    }

    // Silent until a program plays something.
    void Reset() override {
        ResetDsp();
        ResetMixer();
        ApplyFrameRate();
        channel_.Sleep();
        takenUpTo_ = channel_.FrameAt(ClocksToNs(NowClocks()));
    }

    // A read finds the card at its own machine time too: a status read or
    // an interrupt acknowledged between two interrupts sees the frames taken
    // and the block ended up to that moment.
    std::uint8_t In(std::uint16_t port) override {
        BringUpTo(BusNowNs());
        const std::uint8_t value = Read(Offset(port));
        ScheduleBlockEnd();
        return value;
    }

    // The DMA controller asks before a program reads the card's channel's
    // address, count or status.
    void BringDmaUpTo(std::uint64_t ns) override {
        BringUpTo(ns);
        ScheduleBlockEnd();
    }

    // Every write takes effect at its own machine time: the card takes its
    // DMA frames and makes its sound up to that moment under the state
    // before the write.
    void Out(std::uint16_t port, std::uint8_t value) override {
        const std::uint64_t now = BusNowNs();
        BringUpTo(now);
        Write(Offset(port), value);
        ApplyFrameRate();
        TakeFramesAt(now);  // a transfer just started takes its first frame at once
        WakeForSound();
        ScheduleBlockEnd();
    }

    void OnTime(std::uint64_t nowClocks) override {
        BringUpTo(ClocksToNs(nowClocks));
        RestIfSilent();
        ScheduleBlockEnd();
    }

    // Runs at interrupt level in real time: no allocation, no lock. Frame n
    // is the sound of the DMA frame taken at frame n - 1: a frame's sample
    // is taken as it begins, so the one before it is always there to make
    // (the mix's interpolation asks for a frame of the present moment).
    void Produce(std::int32_t* stereo, std::size_t frames) override {
        const std::uint64_t first = channel_.NextFrame();
        framesMade_ += frames;
        if (first + frames > takenUpTo_ + 1) TakeFramesUpTo(first + frames - 1);
        for (std::size_t i = 0; i < frames; i++) {
            const std::uint64_t frame = first + i;
            std::array<std::int32_t, 2> sample{};
            if (frame > 0 && frame - 1 + kTakenFrames >= takenUpTo_) {
                const std::array<std::int16_t, 2>& taken = taken_[(frame - 1) % kTakenFrames];
                sample = {taken[0], taken[1]};
            }
            stereo[2 * i] = Output(0, sample[0]);
            stereo[2 * i + 1] = Output(1, sample[1]);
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
        state.frameRateHz = transfer_.active ? FrameRateHz() : 0;
        state.highSpeed = highSpeed_;
        state.blockTransfers = transfer_.blockUnits;
        state.irqStatus = irqStatus_;
        state.interrupts = interrupts_;
        state.asleep = channel_.Asleep();
        state.framesMade = framesMade_;
        return state;
    }

  private:
    // ------------------------------------------------------------ ports
    std::uint16_t Offset(std::uint16_t port) const {
        return static_cast<std::uint16_t>(port - base_);
    }

    std::uint8_t Read(std::uint16_t offset) {
        switch (offset) {
            case SB16_PORT_MIXER_DATA:
                return ReadMixer();
            case SB16_PORT_DSP_READ:
                return PopRead();
            case SB16_PORT_DSP_WRITE:
                return kWriteReady;
            case SB16_PORT_DSP_READ_STATUS:
                irqStatus_ &= static_cast<std::uint8_t>(~SB16_IRQ_STATUS_8BIT);
                return readCount_ > 0 ? static_cast<std::uint8_t>(SB16_STATUS_BIT | kWriteReady)
                                      : kWriteReady;
            case SB16_PORT_DSP_ACK16:
                if (model_.channel16Bit)
                    irqStatus_ &= static_cast<std::uint8_t>(~SB16_IRQ_STATUS_16BIT);
                return 0xFF;
            default:
                return 0xFF;
        }
    }

    void Write(std::uint16_t offset, std::uint8_t value) {
        switch (offset) {
            case SB16_PORT_MIXER_INDEX:
                mixerIndex_ = value;
                break;
            case SB16_PORT_MIXER_DATA:
                WriteMixer(value);
                break;
            case SB16_PORT_DSP_RESET:
                if (value & 1) {
                    resetHeld_ = true;
                } else if (resetHeld_) {
                    resetHeld_ = false;
                    ResetDsp();
                    PushRead(SB16_RESET_READY);
                }
                break;
            case SB16_PORT_DSP_WRITE:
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
        commandKnown_ = false;
        argumentsWanted_ = 0;
        argumentsHave_ = 0;
        speakerOn_ = false;
        highSpeed_ = false;
        rateHz_ = kDefaultRateHz;
        rateCountsSamples_ = false;
        legacyBlockUnits_ = 0x800;
        irqStatus_ = 0;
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
        if (highSpeed_) return;  // the DSP takes no command until its reset
        if (argumentsWanted_ > argumentsHave_) {
            arguments_[argumentsHave_++] = value;
            if (argumentsHave_ == argumentsWanted_) Execute();
            return;
        }
        command_ = value;
        const unsigned wanted = sb16_command_argument_count(model_.versionMajor, value);
        commandKnown_ = wanted != SB16_NO_COMMAND;
        argumentsWanted_ =
            commandKnown_ ? static_cast<int>(std::min<std::size_t>(wanted, arguments_.size())) : 0;
        argumentsHave_ = 0;
        if (argumentsWanted_ == 0) Execute();
    }

    std::uint32_t Argument16LowFirst() const {
        return static_cast<std::uint32_t>(arguments_[0] | (arguments_[1] << 8));
    }

    void Execute() {
        argumentsWanted_ = 0;
        if (!commandKnown_) return;  // a command this DSP lacks does nothing
        const std::uint8_t group = command_ & SB16_CMD_GROUP_MASK;
        if (group == SB16_CMD_GROUP_16BIT || group == SB16_CMD_GROUP_8BIT) {
            if ((command_ & SB16_CMD_INPUT) == 0) {
                StartTransfer(group == SB16_CMD_GROUP_16BIT, (command_ & SB16_CMD_AUTO_INIT) != 0,
                              arguments_[0], arguments_[1] | (arguments_[2] << 8));
            }
            return;
        }
        switch (command_) {
            case SB16_CMD_SINGLE_8BIT:
                StartDsp3Transfer(false, false, Argument16LowFirst());
                break;
            case SB16_CMD_AUTO_8BIT:
                StartDsp3Transfer(true, false, legacyBlockUnits_ - 1);
                break;
            case SB16_CMD_HIGH_SPEED_AUTO:
                StartDsp3Transfer(true, true, legacyBlockUnits_ - 1);
                break;
            case SB16_CMD_HIGH_SPEED_SINGLE:
                StartDsp3Transfer(false, true, legacyBlockUnits_ - 1);
                break;
            case SB16_CMD_TIME_CONSTANT:
                rateHz_ = SB16_TIME_CONSTANT_CLOCK_HZ / (256u - arguments_[0]);
                rateCountsSamples_ = true;
                break;
            case SB16_CMD_SET_OUTPUT_RATE:
                rateHz_ = static_cast<std::uint32_t>((arguments_[0] << 8) | arguments_[1]);
                rateCountsSamples_ = false;
                break;
            case SB16_CMD_SET_INPUT_RATE:
                inputRateHz_ = static_cast<std::uint32_t>((arguments_[0] << 8) | arguments_[1]);
                break;
            case SB16_CMD_BLOCK_SIZE:
                legacyBlockUnits_ = Argument16LowFirst() + 1;
                break;
            case SB16_CMD_PAUSE_8BIT:
            case SB16_CMD_PAUSE_16BIT:
                if (transfer_.bits16 == (command_ == SB16_CMD_PAUSE_16BIT)) transfer_.paused = true;
                break;
            case SB16_CMD_CONTINUE_8BIT:
            case SB16_CMD_CONTINUE_16BIT:
                if (transfer_.bits16 == (command_ == SB16_CMD_CONTINUE_16BIT))
                    transfer_.paused = false;
                break;
            case SB16_CMD_SPEAKER_ON:
                speakerOn_ = true;
                break;
            case SB16_CMD_SPEAKER_OFF:
                speakerOn_ = false;
                break;
            case SB16_CMD_SPEAKER_STATUS:
                PushRead(speakerOn_ ? 0xFF : 0x00);
                break;
            case SB16_CMD_EXIT_AUTO_8BIT:
            case SB16_CMD_EXIT_AUTO_16BIT:
                if (transfer_.bits16 == (command_ == SB16_CMD_EXIT_AUTO_16BIT))
                    transfer_.exitAtBlockEnd = true;
                break;
            case SB16_CMD_IDENTIFY:
                PushRead(static_cast<std::uint8_t>(~arguments_[0]));
                break;
            case SB16_CMD_VERSION:
                PushRead(model_.versionMajor);
                PushRead(model_.versionMinor);
                break;
            case SB16_CMD_WRITE_TEST:
                testRegister_ = arguments_[0];
                break;
            case SB16_CMD_READ_TEST:
                PushRead(testRegister_);
                break;
            case SB16_CMD_IRQ_8BIT:
                RaiseCardIrq(SB16_IRQ_STATUS_8BIT);
                break;
            case SB16_CMD_IRQ_16BIT:
                RaiseCardIrq(SB16_IRQ_STATUS_16BIT);
                break;
            default:
                break;
        }
    }

    void StartTransfer(bool bits16, bool autoInit, std::uint8_t mode, std::uint32_t length) {
        transfer_ = Transfer{};
        transfer_.active = true;
        transfer_.bits16 = bits16;
        transfer_.autoInit = autoInit;
        transfer_.stereo = (mode & SB16_MODE_STEREO) != 0;
        transfer_.isSigned = (mode & SB16_MODE_SIGNED) != 0;
        transfer_.blockUnits = length + 1;
        transfer_.unitsLeft = transfer_.blockUnits;
    }

    // The DSP 3 transfers: unsigned 8-bit, mono or stereo as mixer register
    // 0x0E says when they start.
    void StartDsp3Transfer(bool autoInit, bool highSpeed, std::uint32_t length) {
        const bool stereo = (mixer_[SB16_MIXER_OUTPUT] & SB16_OUTPUT_STEREO) != 0;
        highSpeed_ = highSpeed;
        StartTransfer(false, autoInit, stereo ? SB16_MODE_STEREO : 0, length);
    }

    // Frames per second of the transfer under way. A time constant counts
    // single samples, so a stereo frame takes two of them; a rate set in
    // Hz (0x41) counts frames. The Pro plays no faster than its mode allows.
    std::uint32_t FrameRateHz() const {
        std::uint32_t samplesHz = rateHz_;
        const std::uint32_t limitHz =
            highSpeed_ ? model_.highSpeedRateMaxHz : model_.normalRateMaxHz;
        if (limitHz != 0) samplesHz = std::min(samplesHz, limitHz);
        return rateCountsSamples_ && transfer_.stereo ? samplesHz / 2 : samplesHz;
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
            case SB16_MIXER_IRQ_SELECT:
                if (!model_.selectRegisters) return kUnclaimedByte;
                return static_cast<std::uint8_t>(sb16_irq_select_bit(irq_));
            case SB16_MIXER_DMA_SELECT:
                if (!model_.selectRegisters) return kUnclaimedByte;
                return static_cast<std::uint8_t>(SB16_DMA_SELECT_BIT(dma8_) |
                                                 SB16_DMA_SELECT_BIT(dma16_));
            case SB16_MIXER_IRQ_STATUS:
                if (!model_.selectRegisters) return kUnclaimedByte;
                return irqStatus_;
            default:
                if (const ProView* view = ProViewOf(mixerIndex_); view && model_.volumes16)
                    return ProViewRead(view->left16);
                return mixer_[mixerIndex_];
        }
    }

    void WriteMixer(std::uint8_t value) {
        if (mixerIndex_ == SB16_MIXER_RESET) {
            ResetMixer();
            return;
        }
        if (mixerIndex_ >= SB16_MIXER_IRQ_SELECT && mixerIndex_ <= SB16_MIXER_IRQ_STATUS) return;
        if (const ProView* view = ProViewOf(mixerIndex_); view && model_.volumes16) {
            // The 16 keeps the Pro's volumes as its own two sides.
            mixer_[view->left16] = Sb16LevelOfNibble(value >> SB16_PRO_VOLUME_LEFT_SHIFT);
            mixer_[view->left16 + 1] = Sb16LevelOfNibble(value);
        } else {
            mixer_[mixerIndex_] = value;
        }
        ApplyMixerVolume();
    }

    // The mixer's power-on state: master, voice and FM volumes at their top
    // (the card's own defaults are lower; a program that sets none plays its
    // samples and its FM music at full level), every other register 0 (the
    // 16's output gain x1).
    void ResetMixer() {
        mixer_.fill(0);
        for (const ProView& view : kProViews) {
            if (model_.volumes16) {
                constexpr auto kTop =
                    static_cast<std::uint8_t>(SB16_VOLUME_MAX << SB16_VOLUME_SHIFT);
                mixer_[view.left16] = kTop;
                mixer_[view.left16 + 1] = kTop;
            } else {
                mixer_[view.proRegister] = static_cast<std::uint8_t>(
                    SB16_PRO_VOLUME_MAX << SB16_PRO_VOLUME_LEFT_SHIFT | SB16_PRO_VOLUME_MAX);
            }
        }
        ApplyMixerVolume();
    }

    // The Pro-style register the 16 shows for its two sides from `left` on.
    std::uint8_t ProViewRead(std::uint8_t left) const {
        return static_cast<std::uint8_t>(NibbleOfSb16Level(mixer_[left])
                                             << SB16_PRO_VOLUME_LEFT_SHIFT |
                                         NibbleOfSb16Level(mixer_[left + 1]));
    }

    // One side's master, voice and FM levels (side 0 left, 1 right).
    SideLevels LevelsOfSide(unsigned side) const {
        if (model_.volumes16) {
            return {Sb16LevelDb(mixer_[SB16_MIXER_MASTER_LEFT + side]),
                    Sb16LevelDb(mixer_[SB16_MIXER_VOICE_LEFT + side]),
                    Sb16LevelDb(mixer_[SB16_MIXER_FM_LEFT + side])};
        }
        const unsigned shift = side == 0 ? SB16_PRO_VOLUME_LEFT_SHIFT : 0;
        return {ProLevelDb(mixer_[SB16_MIXER_PRO_MASTER] >> shift),
                ProLevelDb(mixer_[SB16_MIXER_PRO_VOICE] >> shift),
                ProLevelDb(mixer_[SB16_MIXER_PRO_FM] >> shift)};
    }

    // The 16's output gain of a side as a shift (x1 to x8); the Pro has none.
    unsigned OutputGainShift(unsigned side) const {
        if (!model_.volumes16) return 0;
        return mixer_[SB16_MIXER_OUTPUT_GAIN_LEFT + side] >> SB16_OUTPUT_GAIN_SHIFT;
    }

    // The volumes as the mix applies them, a side each: master plus voice on
    // the card's channel, master plus FM on the OPL3's (card_mixer.h), both
    // through the output gain.
    void ApplyMixerVolume() {
        std::array<std::int32_t, 2> voice{};
        std::array<std::int32_t, 2> fm{};
        for (unsigned side = 0; side < 2; ++side) {
            const SideLevels levels = LevelsOfSide(side);
            const unsigned gain = OutputGainShift(side);
            voice[side] = VolumeOf(levels.masterDb + levels.voiceDb, gain);
            fm[side] = VolumeOf(levels.masterDb + levels.fmDb, gain);
        }
        channel_.SetVolume(voice[0], voice[1]);
        SetCardFmVolume(fm[0], fm[1]);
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

    // The card's sound up to machine time `ns`: its DMA frames taken, its
    // channel's frames made.
    void BringUpTo(std::uint64_t ns) {
        TakeFramesAt(ns);
        WakeForSound();
        channel_.BringUpTo(ns);
    }

    // A running transfer takes each frame as the frame begins (the one under
    // way at `ns` too: the first frame of a transfer is taken at its start);
    // without one the frames that have ended are silence.
    void TakeFramesAt(std::uint64_t ns) {
        const std::uint64_t ended = channel_.FrameAt(ns);
        TakeFramesUpTo(ended);
        if (Running()) TakeFramesUpTo(ended + 1);
    }

    // Takes the card's frames up to (not including) frame `end` from the DMA
    // controller, as many as a read allows at once, each block ending
    // with its interrupt at its own frame.
    void TakeFramesUpTo(std::uint64_t end) {
        while (takenUpTo_ < end) {
            if (!Running()) {
                KeepSilence(end - takenUpTo_);
                takenUpTo_ = end;
                return;
            }
            const std::uint32_t perFrame = UnitsPerFrame();
            const std::uint64_t blockFrames = (transfer_.unitsLeft + perFrame - 1) / perFrame;
            const std::size_t frames = static_cast<std::size_t>(
                std::min<std::uint64_t>({end - takenUpTo_, blockFrames, kTakeChunkFrames}));
            const std::size_t units = frames * perFrame;
            const DmaReadResult got =
                DmaRead(transfer_.bits16 ? dma16_ : dma8_, dmaBytes_.data(), units);
            // Without a DMA request granted the card waits: silence.
            const std::size_t whole = got.units / perFrame;
            Keep(whole);
            KeepSilence(frames - whole);
            takenUpTo_ += frames;
            CountUnits(static_cast<std::uint32_t>(got.units));
        }
    }

    // The first `frames` frames of the DMA bytes read, from takenUpTo_ on.
    void Keep(std::size_t frames) {
        const std::size_t unitBytes = transfer_.bits16 ? 2 : 1;
        const std::size_t frameBytes = unitBytes * UnitsPerFrame();
        const bool audible = !Muted();
        for (std::size_t i = 0; i < frames; i++) {
            const std::uint8_t* bytes = &dmaBytes_[i * frameBytes];
            const std::int16_t left = Decode(bytes);
            const std::int16_t right = transfer_.stereo ? Decode(bytes + unitBytes) : left;
            const std::uint64_t frame = takenUpTo_ + i;
            taken_[frame % kTakenFrames] = {left, right};
            if ((left | right) == 0) continue;
            silentRun_ = 0;
            if (!audible) continue;
            soundEnd_ = frame + 2;  // made as frame + 1
            if (channel_.Asleep() && soundFrom_ == kNoSound) soundFrom_ = frame + 1;
        }
        silentRun_ += frames;
    }

    // `frames` frames of silence from takenUpTo_ on (nothing to write once
    // every kept frame is silence).
    void KeepSilence(std::uint64_t frames) {
        if (frames == 0 || silentRun_ >= kTakenFrames) return;
        const std::uint64_t fill = std::min(frames, kTakenFrames);
        for (std::uint64_t i = 0; i < fill; i++) taken_[(takenUpTo_ + i) % kTakenFrames] = {0, 0};
        silentRun_ += frames;
    }

    // A channel asleep wakes at the first frame of sound taken.
    void WakeForSound() {
        if (soundFrom_ == kNoSound) return;
        if (channel_.Asleep()) channel_.Wake(channel_.NsOfFrame(soundFrom_));
        soundFrom_ = kNoSound;
    }

    // Once every frame of sound taken is made and the output has settled,
    // the channel sleeps: a silent transfer costs its DMA reads alone.
    void RestIfSilent() {
        if (channel_.Asleep() || !FilterAtRest()) return;
        if (!Muted() && soundEnd_ > channel_.NextFrame()) return;
        channel_.Sleep();
        filter_ = {0, 0};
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
        RaiseCardIrq(transfer_.bits16 ? SB16_IRQ_STATUS_16BIT : SB16_IRQ_STATUS_8BIT);
        if (transfer_.autoInit && !transfer_.exitAtBlockEnd) {
            transfer_.unitsLeft = transfer_.blockUnits;
        } else {
            transfer_.active = false;
            highSpeed_ = false;  // a single high-speed block leaves the mode at its end
        }
    }

    // The channel plays at the transfer's frame rate; a new rate starts
    // with the present frame (the frames taken keep their numbers).
    void ApplyFrameRate() {
        const std::uint32_t rateHz = std::max<std::uint32_t>(FrameRateHz(), 1);
        if (rateHz == channel_.RateHz() && filterCoefficient_ != 0) return;
        channel_.SetRate(rateHz);
        filterCoefficient_ = FilterCoefficient(channel_.RateHz());
        // The channel's new rate goes on from the frame under way, so the
        // frames taken keep their numbers; without a transfer the frames
        // counted so far were silence.
        const std::uint64_t ended = channel_.FrameAt(BusNowNs());
        if (!Running()) takenUpTo_ = std::min(takenUpTo_, ended);
        if (ended > takenUpTo_) {
            KeepSilence(ended - takenUpTo_);
            takenUpTo_ = ended;
        }
    }

    // The Pro's speaker switch silences whatever the DMA brings.
    bool Muted() const { return model_.speakerMutes && !speakerOn_; }
    bool FilterOn() const {
        return model_.outputFilter && (mixer_[SB16_MIXER_OUTPUT] & SB16_OUTPUT_FILTER_OFF) == 0;
    }
    bool FilterAtRest() const {
        return std::abs(filter_[0]) < kFilterRest && std::abs(filter_[1]) < kFilterRest;
    }

    // The card's output stage: the Pro's speaker switch and output filter.
    std::int32_t Output(int channel, std::int32_t value) {
        if (Muted()) value = 0;
        if (!FilterOn()) return value;
        filter_[channel] += ((value - filter_[channel]) * filterCoefficient_) >> kFilterShift;
        return filter_[channel];
    }

    // Asks the machine for a step at the moment the running block takes its
    // last frame: as that frame begins.
    void ScheduleBlockEnd() {
        if (!Running()) return;
        const std::uint32_t perFrame = UnitsPerFrame();
        const std::uint64_t framesLeft = (transfer_.unitsLeft + perFrame - 1) / perFrame;
        const std::uint64_t lastFrame = takenUpTo_ + framesLeft - 1;
        const std::uint64_t ns = channel_.NsOfFrame(lastFrame);
        ScheduleWakeup(time_units::ConvertUp(ns, kNsPerSecond, kPitClockHz));
    }

    std::uint16_t base_;
    int irq_;
    int dma8_;
    int dma16_;
    const CardModel& model_;
    Transfer transfer_;
    std::array<std::uint8_t, 64> readQueue_{};
    std::size_t readFirst_ = 0;
    std::size_t readCount_ = 0;
    std::uint8_t lastRead_ = 0xFF;
    std::uint8_t command_ = 0;
    bool commandKnown_ = false;  // command_ is one of this DSP's commands
    int argumentsWanted_ = 0;
    int argumentsHave_ = 0;
    std::array<std::uint8_t, 3> arguments_{};
    bool resetHeld_ = false;
    bool speakerOn_ = false;
    bool highSpeed_ = false;  // from 0x90/0x91 until a reset or a single block's end
    std::uint32_t rateHz_ = kDefaultRateHz;
    bool rateCountsSamples_ = false;  // the rate came from a time constant
    std::uint32_t inputRateHz_ = kDefaultRateHz;
    std::uint32_t legacyBlockUnits_ = 0x800;
    std::uint8_t testRegister_ = 0;
    std::uint8_t irqStatus_ = 0;
    std::uint32_t interrupts_ = 0;
    std::uint8_t mixerIndex_ = 0;
    std::array<std::uint8_t, 256> mixer_{};
    // The frames taken from the DMA controller, by the channel's frame
    // number: frames [.., takenUpTo_) are taken (silence where no transfer
    // ran); silentRun_ of the last ones are silence.
    std::array<std::array<std::int16_t, 2>, kTakenFrames> taken_{};
    std::uint64_t takenUpTo_ = 0;
    std::uint64_t silentRun_ = 0;
    std::array<std::uint8_t, kTakeChunkFrames * 4> dmaBytes_{};
    // The channel frame after the last one of sound taken, and the first
    // one of sound taken while the channel slept (kNoSound: none).
    std::uint64_t soundEnd_ = 0;
    std::uint64_t soundFrom_ = kNoSound;
    std::uint64_t framesMade_ = 0;
    std::array<std::int32_t, 2> filter_{};  // the output filter's state
    std::int32_t filterCoefficient_ = 0;
    // base + 0..3 and + 8..9 are the OPL3's.
    PortClaim mixerPorts_{static_cast<std::uint16_t>(base_ + SB16_PORT_MIXER_INDEX), 4, *this};
    PortClaim dspPorts_{static_cast<std::uint16_t>(base_ + SB16_PORT_DSP_READ), 6, *this};
    TimeListener listener_{*this};
    DmaRequest dma8Request_{dma8_, *this};
    DmaRequest dma16Request_{model_.channel16Bit ? dma16_ : kNoDmaChannel, *this};
    AudioChannel channel_{*this, {.rateHz = kDefaultRateHz}};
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
