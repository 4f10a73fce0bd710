// The Gravis Ultrasound's GF1; see gus.h.
#include "machine/gus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "chips/gf1.h"
#include "machine/audio_channel.h"
#include "machine/audio_mix.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/device.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/time_units.h"

namespace vnpc {
namespace {

// Fixes the size of the voice array. Selected masks with this value minus one, so it has to be a
// power of two.
constexpr int kVoices = GF1_VOICES_MAX;

// Positions count 1/1024 of a sample: FC is the step in these units.
constexpr int kPositionShift = 10;
// The low ten bits of a position, so 2560 is sample 2 with fraction 512, halfway to sample 3.
constexpr std::uint32_t kPositionFraction = (1u << kPositionShift) - 1;
constexpr int kRegisterFractionShift = kPositionShift - GF1_FRACTION_BITS;
constexpr std::uint32_t kAddressMask = (1u << GF1_ADDRESS_BITS) - 1;
constexpr std::uint32_t kVolumeLevels = GF1_VOLUME_UNITY + 1;
// A voice's pan is masked with GF1_PAN_RIGHT when written, so it cannot index past tables of this
// size.
constexpr std::uint32_t kPanPositions = GF1_PAN_RIGHT + 1;
// The two NO bits are active low, so both are set when no voice waits. A handler that reads
// sources in a loop stops on this value.
constexpr std::uint8_t kSourceNone = GF1_SOURCE_NO_WAVE | GF1_SOURCE_NO_RAMP | GF1_SOURCE_FIXED;

// The 80 us and 320 us timers' steps, in nanoseconds.
constexpr std::uint64_t kTimerStepNs[2] = {GF1_TIMER1_STEP_US * 1000ull,
                                           GF1_TIMER2_STEP_US * 1000ull};
// These tables are indexed by timer, 0 for the 80 us one and 1 for the 320 us one, in step with
// kTimerStepNs and timers_.
constexpr std::uint8_t kTimerIrqBit[2] = {GF1_IRQ_TIMER1, GF1_IRQ_TIMER2};
constexpr std::uint8_t kTimerEnableBit[2] = {GF1_TIMER_IRQ_T1, GF1_TIMER_IRQ_T2};
constexpr std::uint8_t kTimerStartBit[2] = {GF1_TIMER_START_T1, GF1_TIMER_START_T2};
constexpr std::uint8_t kTimerMaskBit[2] = {GF1_TIMER_MASK_T1, GF1_TIMER_MASK_T2};
constexpr std::uint8_t kTimerStatusBit[2] = {GF1_TIMER_STATUS_T1, GF1_TIMER_STATUS_T2};

// The largest value, so that std::min passes over an event that will not come. Check for it before
// doing arithmetic on a time.
constexpr std::uint64_t kNever = ~std::uint64_t{0};

// A voice is two independent machines, the wave that walks through memory and the ramp that walks
// the volume. Their control bytes share one bit layout (halt, loop, direction, IRQ), and each
// starts halted.
struct Voice {
    std::uint8_t control = GF1_CONTROL_HALT;
    std::uint8_t rampControl = GF1_CONTROL_HALT;
    std::uint16_t frequency = 0;
    std::uint32_t start = 0;  // positions in 1/1024 of a sample
    std::uint32_t end = 0;
    std::uint32_t position = 0;
    std::uint8_t rampRate = 0;
    std::uint8_t rampStart = 0;
    std::uint8_t rampEnd = 0;
    std::uint8_t pan = GF1_PAN_CENTRE;
    std::uint16_t volume = 0;  // 12 bits
    // Frames counted since the ramp last moved the volume; StepRamp compares it with the interval
    // that rampRate gives.
    std::uint32_t rampCounter = 0;
    // The pending flags live outside the control bytes and are merged in when a register is read,
    // so a program writing a control byte back cannot raise one.
    bool wavePending = false;
    bool rampPending = false;

    // PassedEnd stops a voice by setting GF1_CONTROL_STOPPED, so the halt mask has to include that
    // bit. StepRamp relies on the same for ramps.
    bool Stopped() const { return (control & GF1_CONTROL_HALT) != 0; }
    bool RampStopped() const { return (rampControl & GF1_CONTROL_HALT) != 0; }
};

// The status flag and the pending IRQ are separate. Masking holds back only the flag, and each is
// cleared through a register of its own.
struct Timer {
    std::uint8_t count = 0;
    bool started = false;
    bool masked = false;
    bool flag = false;        // the status bit at 2X8
    bool irqPending = false;  // the IRQ status bit at 2X6
    std::uint64_t dueClock = kNever;
};

// The position registers: address bits 7-19 in the high register; address
// bits 0-6 and the top four bits of the fraction in the low one.
std::uint16_t HighOf(std::uint32_t position) {
    return static_cast<std::uint16_t>(GF1_ADDRESS_HIGH(position >> kPositionShift));
}
std::uint16_t LowOf(std::uint32_t position) {
    // The register holds only the top bits of the ten-bit fraction and the finer ones are lost on
    // a read: with four bits kept, 512 reads as 8.
    const std::uint32_t fraction = (position & kPositionFraction) >> kRegisterFractionShift;
    return static_cast<std::uint16_t>(GF1_ADDRESS_LOW(position >> kPositionShift) |
                                      (fraction << GF1_FRACTION_SHIFT));
}
std::uint32_t WithHigh(std::uint32_t position, std::uint16_t high) {
    const std::uint32_t address = static_cast<std::uint32_t>(GF1_ADDRESS_FROM(high, 0));
    // A program writes a position in two halves, so the seven low address bits and the fraction
    // survive a write of the high one.
    const std::uint32_t keep = position & ((0x7Fu << kPositionShift) | kPositionFraction);
    return (address << kPositionShift) | keep;
}
std::uint32_t WithLow(std::uint32_t position, std::uint16_t low) {
    const std::uint32_t address = static_cast<std::uint32_t>(GF1_ADDRESS_FROM(0, low));
    const std::uint32_t fraction = ((low >> GF1_FRACTION_SHIFT) & ((1u << GF1_FRACTION_BITS) - 1))
                                   << kRegisterFractionShift;
    // All ten fraction bits are dropped here, not only those the register holds, so a write of the
    // low half also clears the finer bits left by earlier steps.
    const std::uint32_t keep = position & ~((0x7Fu << kPositionShift) | kPositionFraction);
    return keep | (address << kPositionShift) | fraction;
}

std::uint32_t OutputRateOf(std::uint32_t activeVoices) {
    return GF1_OUTPUT_RATE_HZ(activeVoices);
}

// Frames of the card's output until `distance` is covered in steps of
// `step` (at least one: the step of the next frame).
std::uint64_t FramesToCover(std::uint64_t distance, std::uint64_t step) {
    // Zero distance still takes a frame, because the end is only tested after a step. Otherwise
    // the division rounds up: 2500 in steps of 1024 takes 3 frames. The step must not be zero,
    // which the callers check first.
    if (distance == 0) return 1;
    return (distance + step - 1) / step;
}

class Ultrasound;
// Set by the constructor and cleared by the destructor, so it describes one card at a time.
Ultrasound* g_card = nullptr;  // the attached card, for UltrasoundStatus

// Port accesses and timed wakeups both first bring the audio channel up to the present, and the
// channel calls back into Produce for the frames in between. Making frames is what moves voices
// and ramps and raises their IRQs. After a write or a wakeup the next event is predicted from the
// new state, so the machine stops there even if the program touches no port.
class Ultrasound final : public Device {
  public:
    // The exponentials and square roots are worked out here, and the sample memory allocated, so
    // that Produce only looks values up.
    explicit Ultrasound(const MachineConfig& config)
        : base_(config.gusBasePort),
          irq_(config.gusIrq),
          dma_(config.gusDma),
          memory_(static_cast<std::size_t>(config.gusMemoryKb) * 1024u, 0) {
        // The formula would leave a faint gain at volume 0; a true zero makes it silent.
        gain_[0] = 0;
        for (std::uint32_t v = 1; v < kVolumeLevels; v++) {
            // Volume is logarithmic: GF1_VOLUME_UNITY gives exp2(0) = 1, and each
            // GF1_VOLUME_STEPS_PER_OCTAVE below it halves the gain.
            gain_[v] = static_cast<float>(std::exp2((static_cast<double>(v) - GF1_VOLUME_UNITY) /
                                                    GF1_VOLUME_STEPS_PER_OCTAVE));
        }
        for (std::uint32_t p = 0; p < kPanPositions; p++) {
            const double centre = GF1_PAN_CENTRE;
            // Two straight pieces, so that the centre position gives exactly one half even if it
            // is not midway between the ends. Position 0 gives 0, which is all left.
            const double share = p <= GF1_PAN_CENTRE
                                     ? 0.5 * p / centre
                                     : 0.5 + 0.5 * (p - centre) / (GF1_PAN_RIGHT - centre);
            // Square roots keep the power constant across the pan: the squares of both gains add
            // up to 1, and at the centre each is about 0.707.
            panLeft_[p] = static_cast<float>(std::sqrt(1.0 - share));
            panRight_[p] = static_cast<float>(std::sqrt(share));
        }
        g_card = this;
    }
    ~Ultrasound() override { g_card = nullptr; }

    // Held in reset, silent, until a program lets it run.
    void Reset() override {
        ResetSynthesiser();
        channel_.Sleep();
    }

    // Reads tell the state at the machine time of the read (positions,
    // stopped voices, volumes under a ramp).
    std::uint8_t In(std::uint16_t port) override {
        BringUpTo(BusNowNs());
        return Read(Offset(port));
    }

    // Every write takes effect at its own machine time: the card's frames
    // before it are made under the state before it.
    void Out(std::uint16_t port, std::uint8_t value) override {
        BringUpTo(BusNowNs());
        Write(Offset(port), value);
        // A write may change a step, a limit, the frame rate or a timer, and any of these moves
        // the next event.
        ScheduleNextEvent();
    }

    void OnTime(std::uint64_t nowClocks) override {
        // Frames come before timers, and the next event last, since it is predicted from the
        // positions and due times these two leave behind.
        BringUpTo(ClocksToNs(nowClocks));
        RunTimers(nowClocks);
        ScheduleNextEvent();
    }

    // The card's frames up to machine time `ns` (a port access's bus time,
    // which runs ahead of machine time while a program makes many accesses
    // in a row, or machine time itself).
    void BringUpTo(std::uint64_t ns) {
        broughtNs_ = std::max(broughtNs_, ns);
        channel_.BringUpTo(ns);
    }

    // Runs at interrupt level in real time: no allocation, no lock.
    void Produce(std::int32_t* stereo, std::size_t frames) override {
        // Each frame made here also advances the voices, so the number of frames asked for decides
        // the positions that port reads see.
        for (std::size_t i = 0; i < frames; i++) {
            const std::array<std::int32_t, 2> frame = NextCardFrame();
            stereo[2 * i] = frame[0];
            stereo[2 * i + 1] = frame[1];
        }
    }

    UltrasoundState Status() const {
        UltrasoundState state;
        state.present = true;
        state.running = Running();
        state.activeVoices = activeVoices_;
        state.outputRateHz = OutputRateOf(activeVoices_);
        state.memoryBytes = static_cast<std::uint32_t>(memory_.size());
        state.interrupts = interrupts_;
        state.dmaBytes = dmaBytes_;
        // Voices above the active count are not stepped, so they are not counted as running even
        // when their halt bits are clear.
        for (std::uint32_t v = 0; v < activeVoices_; v++) {
            if (!voices_[v].Stopped()) state.runningVoices++;
        }
        return state;
    }

  private:
    // ------------------------------------------------------------ ports
    std::uint16_t Offset(std::uint16_t port) const {
        // The low and the high port ranges share this one offset space: with a base of 0x220, port
        // 0x322 is offset 0x102.
        return static_cast<std::uint16_t>(port - base_);
    }

    std::uint8_t Read(std::uint16_t offset) {
        switch (offset) {
            case GF1_PORT_IRQ_STATUS:
                return IrqStatus();
            case GF1_PORT_TIMER_CONTROL:
                return TimerStatus();
            case GF1_PORT_VOICE_SELECT:
                return voiceSelect_;
            case GF1_PORT_REGISTER_SELECT:
                return registerSelect_;
            case GF1_PORT_DATA_LOW:
                // Reading the low byte acknowledges nothing, so a program can read 3X4 and then
                // 3X5 and still find the pending state in the second read.
                return static_cast<std::uint8_t>(ReadRegister(false) & 0xFF);
            case GF1_PORT_DATA_HIGH:
                return static_cast<std::uint8_t>(ReadRegister(true) >> 8);
            case GF1_PORT_DRAM:
                // The DRAM address does not move after an access, so the program sets it for each
                // byte. An address beyond the fitted memory reads as an unclaimed port.
                return dramAddress_ < memory_.size() ? memory_[dramAddress_] : kUnclaimedByte;
            default:
                return kUnclaimedByte;
        }
    }

    void Write(std::uint16_t offset, std::uint8_t value) {
        switch (offset) {
            case GF1_PORT_MIX_CONTROL:
                mixControl_ = value;
                break;
            case GF1_PORT_TIMER_CONTROL:
                timerIndex_ = value;
                break;
            case GF1_PORT_TIMER_DATA:
                // Only the control index does anything; data written under another index is
                // ignored.
                if (timerIndex_ == GF1_TIMER_INDEX_CONTROL) WriteTimerControl(value);
                break;
            case GF1_PORT_IRQ_DMA_CONTROL:
                latches_[(mixControl_ & GF1_MIX_SELECT_IRQ_LATCH) != 0 ? 1 : 0] = value;
                break;
            case GF1_PORT_VOICE_SELECT:
                voiceSelect_ = value;
                break;
            case GF1_PORT_REGISTER_SELECT:
                registerSelect_ = value;
                break;
            case GF1_PORT_DATA_LOW:
                // Held until 3X5 is written, which is what carries out the register write.
                dataLow_ = value;
                break;
            case GF1_PORT_DATA_HIGH:
                // The low byte is not cleared afterwards: a 16-bit register written through 3X5
                // alone takes the low byte of the last 3X4 write.
                WriteRegister(static_cast<std::uint16_t>(dataLow_ | (value << 8)), value);
                break;
            case GF1_PORT_DRAM:
                if (dramAddress_ < memory_.size()) memory_[dramAddress_] = value;
                break;
            default:
                break;
        }
    }

    // A select value beyond the voices wraps: with 32 voices, 33 means voice 1. The select port
    // itself still reads back what was written.
    Voice& Selected() { return voices_[voiceSelect_ & (kVoices - 1)]; }

    // `high`: the read at 3X5, which acknowledges what the register reports.
    std::uint16_t ReadRegister(bool high) {
        const std::uint8_t reg = registerSelect_;
        // The voice registers read at their write number plus GF1_READ. Taking that off lets both
        // directions share one set of register names.
        if (reg >= GF1_READ && reg < GF1_READ + GF1_VOICE_REGISTERS) {
            return ReadVoiceRegister(Selected(), static_cast<std::uint8_t>(reg - GF1_READ));
        }
        switch (reg) {
            case GF1_READ | GF1_ACTIVE_VOICES:
                // The register holds the count less one, the reverse of what WriteRegister adds.
                return Byte16(GF1_ACTIVE_VOICES_FIXED_BITS | (activeVoices_ - 1));
            case GF1_READ | GF1_IRQ_SOURCE:
                return Byte16(high ? TakeIrqSource() : PeekIrqSource());
            case GF1_DMA_CONTROL: {
                // Taken before the flag is cleared, so the read that acknowledges a finished
                // transfer still reports it. The control bits written are not read back.
                const std::uint8_t status = dmaPending_ ? GF1_DMA_TC_PENDING : 0;
                if (high) dmaPending_ = false;
                return Byte16(status);
            }
            case GF1_DMA_ADDRESS:
                return dmaAddress_;
            case GF1_DRAM_ADDRESS_LOW:
                return static_cast<std::uint16_t>(dramAddress_ & 0xFFFF);
            case GF1_DRAM_ADDRESS_HIGH:
                return Byte16(dramAddress_ >> 16);
            case GF1_TIMER_CONTROL:
                return Byte16(timerControl_);
            case GF1_TIMER1_COUNT:
                return Byte16(timers_[0].count);
            case GF1_TIMER2_COUNT:
                return Byte16(timers_[1].count);
            case GF1_RESET:
                return Byte16(reset_);
            default:
                // Both halves then read 0xFF, whichever data port is used.
                return 0xFFFF;
        }
    }

    // An 8-bit register reads at 3X5, the high byte.
    static std::uint16_t Byte16(std::uint32_t value) {
        // 0x12 becomes 0x1200, so Read gives 0x12 at 3X5 and 0 at 3X4.
        return static_cast<std::uint16_t>((value & 0xFF) << 8);
    }

    std::uint16_t ReadVoiceRegister(const Voice& voice, std::uint8_t reg) const {
        switch (reg) {
            case GF1_VOICE_CONTROL:
                // Reading a voice's control shows a pending IRQ without clearing it; the read of
                // the IRQ source register does that.
                return Byte16(voice.control | (voice.wavePending ? GF1_CONTROL_IRQ_PENDING : 0));
            case GF1_VOICE_FREQUENCY:
                return voice.frequency;
            case GF1_VOICE_START_HIGH:
                return HighOf(voice.start);
            case GF1_VOICE_START_LOW:
                return LowOf(voice.start);
            case GF1_VOICE_END_HIGH:
                return HighOf(voice.end);
            case GF1_VOICE_END_LOW:
                return LowOf(voice.end);
            case GF1_VOICE_RAMP_RATE:
                return Byte16(voice.rampRate);
            case GF1_VOICE_RAMP_START:
                return Byte16(voice.rampStart);
            case GF1_VOICE_RAMP_END:
                return Byte16(voice.rampEnd);
            case GF1_VOICE_VOLUME:
                return static_cast<std::uint16_t>(voice.volume << GF1_VOLUME_REGISTER_SHIFT);
            case GF1_VOICE_POSITION_HIGH:
                return HighOf(voice.position);
            case GF1_VOICE_POSITION_LOW:
                return LowOf(voice.position);
            case GF1_VOICE_PAN:
                return Byte16(voice.pan);
            case GF1_VOICE_RAMP_CONTROL:
                return Byte16(voice.rampControl |
                              (voice.rampPending ? GF1_CONTROL_IRQ_PENDING : 0));
            default:
                return 0xFFFF;
        }
    }

    // `word`: low byte from 3X4 and the high byte just written to 3X5;
    // `byte`: the 3X5 byte alone, for 8-bit registers.
    void WriteRegister(std::uint16_t word, std::uint8_t byte) {
        const std::uint8_t reg = registerSelect_;
        if (reg < GF1_VOICE_REGISTERS) {
            WriteVoiceRegister(Selected(), reg, word, byte);
            return;
        }
        switch (reg) {
            case GF1_ACTIVE_VOICES:
                activeVoices_ =
                    std::clamp<std::uint32_t>((byte & 0x1Fu) + 1u, GF1_VOICES_MIN, GF1_VOICES_MAX);
                // The frame rate follows the number of active voices. Out has already made the
                // frames before this write at the old rate.
                channel_.SetRate(OutputRateOf(activeVoices_));
                break;
            case GF1_DMA_CONTROL:
                dmaControl_ = byte;
                // The whole transfer runs inside this port write, and only towards the card's
                // memory. A start in the other direction just stores the byte.
                if ((byte & GF1_DMA_GO) != 0 && (byte & GF1_DMA_READ) == 0) RunDma();
                break;
            case GF1_DMA_ADDRESS:
                dmaAddress_ = word;
                break;
            case GF1_DRAM_ADDRESS_LOW:
                // The address is 20 bits in two registers, each leaving the other's part alone:
                // low 0x1234 and high 0x3 give 0x31234.
                dramAddress_ = (dramAddress_ & 0xF0000u) | word;
                break;
            case GF1_DRAM_ADDRESS_HIGH:
                dramAddress_ = (dramAddress_ & 0xFFFFu) | ((byte & 0x0Fu) << 16);
                break;
            case GF1_TIMER_CONTROL:
                timerControl_ = byte;
                for (int t = 0; t < 2; t++) {
                    // Turning a timer's IRQ off is also how it is acknowledged. RunTimers raises
                    // nothing while one is pending, so a handler clears the enable bit and sets it
                    // again to get the next.
                    if ((byte & kTimerEnableBit[t]) == 0) timers_[t].irqPending = false;
                }
                break;
            case GF1_TIMER1_COUNT:
                // A running timer keeps its present due time; the new count is used from its next
                // period on.
                timers_[0].count = byte;
                break;
            case GF1_TIMER2_COUNT:
                timers_[1].count = byte;
                break;
            case GF1_RESET:
                reset_ = byte;
                // Clearing the run bit stops everything and lets the audio channel sleep. Setting
                // it wakes the channel at the time of this port access, but voices stay halted
                // until their control is written.
                if ((byte & GF1_RESET_RUN) == 0) {
                    ResetSynthesiser();
                    channel_.Sleep();
                } else {
                    channel_.Wake(BusNowNs());
                }
                break;
            default:
                break;
        }
    }

    void WriteVoiceRegister(Voice& voice, std::uint8_t reg, std::uint16_t word, std::uint8_t byte) {
        switch (reg) {
            case GF1_VOICE_CONTROL:
                // The pending bit is read-only in effect: it is removed here, and wavePending
                // supplies it on a read.
                voice.control = byte & static_cast<std::uint8_t>(~GF1_CONTROL_IRQ_PENDING);
                // Disabling a voice's IRQ also drops the one it had pending.
                if ((byte & GF1_CONTROL_IRQ) == 0) voice.wavePending = false;
                break;
            case GF1_VOICE_FREQUENCY:
                voice.frequency = word;
                break;
            case GF1_VOICE_START_HIGH:
                voice.start = WithHigh(voice.start, word);
                break;
            case GF1_VOICE_START_LOW:
                voice.start = WithLow(voice.start, word);
                break;
            case GF1_VOICE_END_HIGH:
                voice.end = WithHigh(voice.end, word);
                break;
            case GF1_VOICE_END_LOW:
                voice.end = WithLow(voice.end, word);
                break;
            case GF1_VOICE_RAMP_RATE:
                voice.rampRate = byte;
                break;
            case GF1_VOICE_RAMP_START:
                voice.rampStart = byte;
                break;
            case GF1_VOICE_RAMP_END:
                voice.rampEnd = byte;
                break;
            case GF1_VOICE_VOLUME:
                // The volume sits in the upper bits of its register, and the bits below it are
                // discarded.
                voice.volume = static_cast<std::uint16_t>(word >> GF1_VOLUME_REGISTER_SHIFT);
                break;
            case GF1_VOICE_POSITION_HIGH:
                voice.position = WithHigh(voice.position, word);
                break;
            case GF1_VOICE_POSITION_LOW:
                voice.position = WithLow(voice.position, word);
                break;
            case GF1_VOICE_PAN:
                voice.pan = byte & GF1_PAN_RIGHT;
                break;
            case GF1_VOICE_RAMP_CONTROL:
                voice.rampControl = byte & static_cast<std::uint8_t>(~GF1_CONTROL_IRQ_PENDING);
                // A ramp set going waits a full interval before its first step, whatever the last
                // one had counted.
                voice.rampCounter = 0;
                if ((byte & GF1_CONTROL_IRQ) == 0) voice.rampPending = false;
                break;
            default:
                break;
        }
    }

    // Reset held (0x4C bit 0 clear): nothing runs and nothing is pending.
    void ResetSynthesiser() {
        // Only the halt bits and pending flags change. Positions, frequencies, volumes, pans and
        // the sample memory keep their contents through a reset.
        for (Voice& voice : voices_) {
            voice.control |= GF1_CONTROL_HALT;
            voice.rampControl |= GF1_CONTROL_HALT;
            voice.wavePending = false;
            voice.rampPending = false;
        }
        // Puts the due time back to kNever and the count to 0, so a timer has to be loaded and
        // started again.
        for (Timer& timer : timers_) timer = Timer{};
        timerControl_ = 0;
        dmaPending_ = false;
    }

    bool Running() const { return (reset_ & GF1_RESET_RUN) != 0; }
    // Being silent is not being stopped: with the DAC or the output off, NextCardFrame still steps
    // the voices and their IRQs still come.
    bool Sounding() const {
        return Running() && (reset_ & GF1_RESET_DAC) != 0 &&
               (mixControl_ & GF1_MIX_OUTPUT_OFF) == 0;
    }

    // ------------------------------------------------------------ IRQs
    void RaiseCardIrq() {
        // Callers set their pending flag first, so a program that polls the status port sees the
        // event even when the card's IRQ line is off. Only interrupts that pass this gate are
        // counted.
        if ((reset_ & GF1_RESET_IRQ) == 0) return;
        interrupts_++;
        RaiseIrq(irq_);
    }

    std::uint8_t IrqStatus() const {
        std::uint8_t status = 0;
        for (const Voice& voice : voices_) {
            if (voice.wavePending) status |= GF1_IRQ_WAVE;
            if (voice.rampPending) status |= GF1_IRQ_RAMP;
        }
        for (int t = 0; t < 2; t++) {
            if (timers_[t].irqPending) status |= kTimerIrqBit[t];
        }
        // The flag is reported here only while the DMA IRQ is enabled; a read of GF1_DMA_CONTROL
        // shows it either way.
        if (dmaPending_ && (dmaControl_ & GF1_DMA_IRQ) != 0) status |= GF1_IRQ_DMA;
        return status;
    }

    int PendingVoice() const {
        // The lowest-numbered voice goes first, and voices above the active count are searched
        // too, so a flag set before the count was lowered can still be collected.
        for (int v = 0; v < kVoices; v++) {
            if (voices_[v].wavePending || voices_[v].rampPending) return v;
        }
        return -1;
    }

    // The NO bits are cleared for what is pending: voice 3 with only its wave pending gives
    // GF1_SOURCE_FIXED, 3 and GF1_SOURCE_NO_RAMP.
    std::uint8_t PeekIrqSource() const {
        const int v = PendingVoice();
        if (v < 0) return kSourceNone;
        std::uint8_t source = static_cast<std::uint8_t>(GF1_SOURCE_FIXED | v);
        if (!voices_[v].wavePending) source |= GF1_SOURCE_NO_WAVE;
        if (!voices_[v].rampPending) source |= GF1_SOURCE_NO_RAMP;
        return source;
    }

    // Each read clears one voice, wave and ramp together, so a handler reads until no voice is
    // reported. The source is taken first, as clearing the flags would change it.
    std::uint8_t TakeIrqSource() {
        const std::uint8_t source = PeekIrqSource();
        const int v = PendingVoice();
        if (v >= 0) {
            voices_[v].wavePending = false;
            voices_[v].rampPending = false;
        }
        return source;
    }

    // ------------------------------------------------------------ DMA
    void RunDma() {
        // Channels 4 and up move 16-bit units, which changes both the address arithmetic and the
        // number of units that fit in the chunk.
        const bool channel16 = dma_ >= 4;
        std::uint32_t address = static_cast<std::uint32_t>(dmaAddress_) << GF1_DMA_ADDRESS_SHIFT;
        if (channel16) address = static_cast<std::uint32_t>(GF1_PHYSICAL_16(address));
        const bool invert = (dmaControl_ & GF1_DMA_INVERT) != 0;
        const bool data16 = (dmaControl_ & GF1_DMA_16BIT_DATA) != 0;
        std::array<std::uint8_t, 256> chunk{};
        const std::size_t unitBytes = channel16 ? 2 : 1;
        bool done = false;
        while (!done) {
            // Asks for as many units as the chunk holds: 256 on an 8-bit channel, 128 on a 16-bit
            // one.
            const DmaReadResult got = DmaRead(dma_, chunk.data(), chunk.size() / unitBytes);
            // No units means the channel has nothing to give now. The loop ends without a terminal
            // count, so no completion is reported.
            if (got.units == 0) break;
            for (std::size_t i = 0; i < got.units * unitBytes; i++, address++) {
                std::uint8_t byte = chunk[i];
                const bool highByte = (address & 1u) != 0;
                // Flipping the top bit turns unsigned samples into signed ones, 0x80 into 0x00. In
                // 16-bit data that bit is in the high byte, at the odd addresses, so the low bytes
                // pass unchanged.
                if (invert && (!data16 || highByte)) byte ^= 0x80u;
                // Bytes beyond the fitted memory are dropped but still counted, and the transfer
                // goes on to its end.
                if (address < memory_.size()) memory_[address] = byte;
                dmaBytes_++;
            }
            done = got.terminalCount;
        }
        if (!done) return;
        dmaPending_ = true;
        if ((dmaControl_ & GF1_DMA_IRQ) != 0) RaiseCardIrq();
    }

    // ------------------------------------------------------------ timers
    std::uint64_t TimerPeriodClocks(int t) const {
        // The timer counts up to 256: at 80 us a step, a count of 255 lasts 80 us and a count of 0
        // lasts 20.48 ms.
        const std::uint64_t steps = 256u - timers_[t].count;
        // At least one clock, as RunTimers would never leave its loop with a period of zero.
        return std::max<std::uint64_t>(1, NsToClocks(steps * kTimerStepNs[t]));
    }

    void WriteTimerControl(std::uint8_t value) {
        // A write with this bit only clears the status flags; its start and mask bits are ignored.
        // Pending IRQs stay until the timer control register drops them.
        if ((value & GF1_TIMER_RESET_FLAGS) != 0) {
            for (Timer& timer : timers_) timer.flag = false;
            return;
        }
        for (int t = 0; t < 2; t++) {
            Timer& timer = timers_[t];
            timer.masked = (value & kTimerMaskBit[t]) != 0;
            const bool start = (value & kTimerStartBit[t]) != 0;
            // Starting a timer that already runs leaves its due time alone, so rewriting the
            // control byte does not stretch the period.
            if (start && !timer.started) {
                timer.dueClock = NsToClocks(BusNowNs()) + TimerPeriodClocks(t);
            }
            if (!start) timer.dueClock = kNever;
            timer.started = start;
        }
    }

    std::uint8_t TimerStatus() const {
        std::uint8_t status = 0;
        for (int t = 0; t < 2; t++) {
            if (timers_[t].flag) status |= kTimerStatusBit[t];
        }
        if (status != 0) status |= GF1_TIMER_STATUS_ANY;
        return status;
    }

    void RunTimers(std::uint64_t nowClocks) {
        for (int t = 0; t < 2; t++) {
            Timer& timer = timers_[t];
            while (timer.started && timer.dueClock <= nowClocks) {
                // The next period counts from when this one was due, not from now, so late steps
                // cause no drift. The loop catches up on each period missed.
                timer.dueClock += TimerPeriodClocks(t);
                if (!timer.masked) timer.flag = true;
                // The mask plays no part here: a masked timer still interrupts if its IRQ is
                // enabled.
                if ((timerControl_ & kTimerEnableBit[t]) != 0 && !timer.irqPending) {
                    timer.irqPending = true;
                    RaiseCardIrq();
                }
            }
        }
    }

    // ------------------------------------------------------------ voices
    std::int32_t SampleAt(const Voice& voice, std::uint32_t address) const {
        // Wraps the neighbour that VoiceValue asks for after the last address back to 0.
        address &= kAddressMask;
        if ((voice.control & GF1_CONTROL_16BIT) != 0) {
            const auto at = static_cast<std::size_t>(GF1_PHYSICAL_16(address));
            // Both bytes of the sample have to lie within the memory, or the sample is silence.
            if (at + 1 >= memory_.size()) return 0;
            return static_cast<std::int16_t>(memory_[at] | (memory_[at + 1] << 8));
        }
        if (address >= memory_.size()) return 0;
        // Scaled to the 16-bit range so that both widths mix alike: -128 becomes -32768.
        return static_cast<std::int32_t>(static_cast<std::int8_t>(memory_[address])) * 256;
    }

    float VoiceValue(const Voice& voice) const {
        const std::uint32_t address = voice.position >> kPositionShift;
        const std::int32_t first = SampleAt(voice, address);
        const std::int32_t second = SampleAt(voice, address + 1);
        const std::int32_t fraction = static_cast<std::int32_t>(voice.position & kPositionFraction);
        // Linear interpolation: 100 and 200 at fraction 512 give 150. The largest product, 65535
        // times 1023, still fits in 32 bits.
        return static_cast<float>(first + (((second - first) * fraction) >> kPositionShift));
    }

    // The voice passed an end of its region by `over`: its IRQ, then the
    // loop, the roll-over or the stop.
    void PassedEnd(Voice& voice, bool backwards, std::uint32_t over) {
        // One interrupt until it is acknowledged: further passes while the flag is set raise
        // nothing.
        if ((voice.control & GF1_CONTROL_IRQ) != 0 && !voice.wavePending) {
            voice.wavePending = true;
            RaiseCardIrq();
        }
        // An empty or reversed region has no span. It is then treated as not looping, which also
        // keeps the remainder below from dividing by zero.
        const std::uint32_t span = voice.end > voice.start ? voice.end - voice.start : 0;
        const bool loop = (voice.control & GF1_CONTROL_LOOP) != 0 && span > 0;
        if (!loop) {
            // The roll-over bit sits in the ramp's control byte though it governs the wave. The
            // voice then plays on past its end, with its IRQ raised but no stop.
            if ((voice.rampControl & GF1_CONTROL_ROLL_OVER) != 0) {
                // Going forward, StepVoice has already stored the new position; going backwards it
                // has not, so it is set here and held at 0.
                if (backwards) voice.position = voice.start >= over ? voice.start - over : 0;
                return;
            }
            voice.position = backwards ? voice.start : voice.end;
            voice.control |= GF1_CONTROL_STOPPED;
            return;
        }
        // A step may be longer than the loop, so only the remainder counts. With a region from
        // 1000 to 5000 passed forwards by 300, a plain loop goes on at 1300 and a bidirectional
        // one turns back from 4700.
        const std::uint32_t into = over % span;
        if ((voice.control & GF1_CONTROL_BIDIRECTIONAL) != 0) {
            voice.control ^= GF1_CONTROL_BACKWARDS;
            voice.position = backwards ? voice.start + into : voice.end - into;
        } else {
            voice.position = backwards ? voice.end - into : voice.start + into;
        }
    }

    void StepVoice(Voice& voice) {
        if (voice.Stopped()) return;
        if ((voice.control & GF1_CONTROL_BACKWARDS) != 0) {
            // Signed and wider, because a step below a small start goes under zero.
            const std::int64_t next = std::int64_t{voice.position} - voice.frequency;
            // Landing exactly on the start is still inside the region, while landing on the end
            // going forward counts as passed. FramesToVoiceEvent depends on this difference.
            if (next >= std::int64_t{voice.start}) {
                voice.position = static_cast<std::uint32_t>(next);
            } else {
                PassedEnd(voice, true, static_cast<std::uint32_t>(voice.start - next));
            }
            return;
        }
        voice.position += voice.frequency;
        if (voice.position >= voice.end) PassedEnd(voice, false, voice.position - voice.end);
    }

    void StepRamp(Voice& voice) {
        if (voice.RampStopped()) return;
        const std::uint32_t every = GF1_RAMP_RATE_FRAMES(voice.rampRate >> GF1_RAMP_RATE_SHIFT);
        // The volume moves once in this many frames; in the others only the counter does.
        if (++voice.rampCounter < every) return;
        voice.rampCounter = 0;
        const std::int32_t increment = voice.rampRate & GF1_RAMP_INCREMENT_MASK;
        const std::int32_t low = voice.rampStart << GF1_RAMP_LIMIT_SHIFT;
        const std::int32_t high = voice.rampEnd << GF1_RAMP_LIMIT_SHIFT;
        const bool down = (voice.rampControl & GF1_CONTROL_BACKWARDS) != 0;
        // Signed, so that a downward step past zero is seen as passing the limit instead of
        // wrapping round.
        std::int32_t volume = voice.volume + (down ? -increment : increment);
        const bool atLimit = down ? volume <= low : volume >= high;
        if (!atLimit) {
            voice.volume = static_cast<std::uint16_t>(volume);
            return;
        }
        // The volume is set to the limit itself, so it does not overshoot by part of an increment.
        volume = down ? low : high;
        if ((voice.rampControl & GF1_CONTROL_IRQ) != 0 && !voice.rampPending) {
            voice.rampPending = true;
            RaiseCardIrq();
        }
        if ((voice.rampControl & GF1_CONTROL_LOOP) == 0) {
            voice.rampControl |= GF1_CONTROL_STOPPED;
        } else if ((voice.rampControl & GF1_CONTROL_BIDIRECTIONAL) != 0) {
            voice.rampControl ^= GF1_CONTROL_BACKWARDS;
        } else {
            // A plain loop jumps straight to the opposite limit, where a bidirectional one stays
            // at this limit and turns round.
            volume = down ? high : low;
        }
        voice.volume = static_cast<std::uint16_t>(volume);
    }

    // One frame of the card's output: every active voice's sound, then
    // every voice and ramp moves on.
    std::array<std::int32_t, 2> NextCardFrame() {
        if (!Running()) return {0, 0};
        float left = 0;
        float right = 0;
        for (std::uint32_t v = 0; v < activeVoices_; v++) {
            Voice& voice = voices_[v];
            // Silence skips only the mixing. The voice is still stepped below, so a silent one
            // keeps its place and can reach its IRQ, and a ramp can run on a stopped voice.
            if (!voice.Stopped() && voice.volume != 0) {
                const float value = VoiceValue(voice) * gain_[voice.volume];
                left += value * panLeft_[voice.pan];
                right += value * panRight_[voice.pan];
            }
            // Stepped after its sample is taken, so the position a program wrote is the first one
            // heard.
            StepVoice(voice);
            StepRamp(voice);
        }
        cardFrames_++;
        // Tested after the voices have moved, so muting loses no time in the music or its
        // interrupts.
        if (!Sounding()) return {0, 0};
        return {Saturate(left), Saturate(right)};
    }

    static std::int32_t Saturate(float value) {
        // Voices are summed in floating point and clamped once at the end, so loud ones may cancel
        // each other before clipping.
        return static_cast<std::int32_t>(std::clamp(std::lround(value), -32768l, 32767l));
    }

    // Card frames until the voice's next IRQ, or kNever.
    std::uint64_t FramesToVoiceEvent(const Voice& voice) const {
        std::uint64_t frames = kNever;
        // A frequency of zero would never reach an end, and would divide by zero in FramesToCover.
        if (!voice.Stopped() && (voice.control & GF1_CONTROL_IRQ) != 0 && voice.frequency != 0) {
            const bool backwards = (voice.control & GF1_CONTROL_BACKWARDS) != 0;
            // Backwards needs one unit more, as the voice has to go below its start: from 1000
            // down to 0 by 500 takes 3 frames, while forward from 0 to an end at 1000 takes 2.
            const std::uint64_t distance =
                backwards ? (voice.position > voice.start ? voice.position - voice.start : 0) + 1
                          : (voice.end > voice.position ? voice.end - voice.position : 0);
            frames = FramesToCover(distance, voice.frequency);
        }
        const std::uint32_t increment = voice.rampRate & GF1_RAMP_INCREMENT_MASK;
        if (!voice.RampStopped() && (voice.rampControl & GF1_CONTROL_IRQ) != 0 && increment != 0) {
            const std::uint32_t every = GF1_RAMP_RATE_FRAMES(voice.rampRate >> GF1_RAMP_RATE_SHIFT);
            const bool down = (voice.rampControl & GF1_CONTROL_BACKWARDS) != 0;
            const std::int32_t limit = (down ? voice.rampStart : voice.rampEnd)
                                       << GF1_RAMP_LIMIT_SHIFT;
            const std::int32_t gap = down ? voice.volume - limit : limit - voice.volume;
            const std::uint64_t updates =
                FramesToCover(static_cast<std::uint64_t>(std::max(gap, 0)), increment);
            // The rate may have been lowered to fewer frames than are already counted; limiting
            // the counter keeps this at one or more, since the next frame then updates.
            const std::uint64_t first = every - std::min(voice.rampCounter, every - 1);
            // With an interval of 8, a counter of 3, a gap of 100 and an increment of 30, four
            // updates are needed: the first after 5 frames, the rest 8 apart, 29 in all.
            frames = std::min(frames, first + (updates - 1) * every);
        }
        return frames;
    }

    // The first clock at which the card has made its `cardFrames`-th frame
    // from now: its frames lie at whole multiples of 1/rate s of machine time.
    std::uint64_t ClockOfCardFrames(std::uint64_t cardFrames) const {
        const std::uint64_t rate = OutputRateOf(activeVoices_);
        // Rounded up to a whole nanosecond, so that the frame has been completed by then.
        const std::uint64_t ns =
            ClocksToNs(NowClocks()) + (cardFrames * kNsPerSecond + rate - 1) / rate;
        // The extra clock covers rounding down in the conversion; a wakeup just short of the frame
        // would find its IRQ not yet raised.
        return NsToClocks(ns) + 1;
    }

    // Asks the machine for a step at the next voice IRQ or timer.
    void ScheduleNextEvent() {
        std::uint64_t wake = kNever;
        // With the card's IRQ line off, voices need no wakeup, since port accesses bring them up
        // to date.
        if (Running() && (reset_ & GF1_RESET_IRQ) != 0) {
            std::uint64_t frames = kNever;
            for (std::uint32_t v = 0; v < activeVoices_; v++) {
                frames = std::min(frames, FramesToVoiceEvent(voices_[v]));
            }
            if (frames != kNever) wake = ClockOfCardFrames(frames);
        }
        // Timers count even with interrupts off: their flags are set only by RunTimers, from
        // OnTime, and a polling program would otherwise wait for ever.
        for (const Timer& timer : timers_) wake = std::min(wake, timer.dueClock);
        if (wake != kNever) ScheduleWakeup(wake);
    }

    std::uint16_t base_;
    int irq_;
    int dma_;
    std::vector<std::uint8_t> memory_;
    std::array<float, kVolumeLevels> gain_{};
    std::array<float, kPanPositions> panLeft_{};
    std::array<float, kPanPositions> panRight_{};
    std::array<Voice, kVoices> voices_{};
    std::array<Timer, 2> timers_{};
    // Has to agree with the rate channel_ is made with, as SetRate is called only when a program
    // writes the voice count.
    std::uint32_t activeVoices_ = GF1_VOICES_MIN;
    std::uint8_t reset_ = 0;
    std::uint8_t mixControl_ = 0;
    std::array<std::uint8_t, 2> latches_{};  // DMA, IRQ
    std::uint8_t voiceSelect_ = 0;
    std::uint8_t registerSelect_ = 0;
    std::uint8_t dataLow_ = 0;
    // 20 bits, which may reach beyond the fitted memory, so each access checks it.
    std::uint32_t dramAddress_ = 0;
    std::uint8_t dmaControl_ = 0;
    std::uint16_t dmaAddress_ = 0;
    bool dmaPending_ = false;
    std::uint8_t timerControl_ = 0;
    std::uint8_t timerIndex_ = 0;
    std::uint32_t interrupts_ = 0;
    std::uint32_t dmaBytes_ = 0;
    std::uint64_t cardFrames_ = 0;
    std::uint64_t broughtNs_ = 0;  // the latest time the card's frames were made up to
    // The members from here on are given base_ or this object, so they come after the state they
    // use. Members are made in order and destroyed in reverse, so these also go first.
    PortClaim lowPorts_{base_, GF1_PORTS_LOW_COUNT, *this};
    PortClaim highPorts_{static_cast<std::uint16_t>(base_ + GF1_PORTS_HIGH_FIRST),
                         GF1_PORTS_HIGH_COUNT, *this};
    TimeListener listener_{*this};
    AudioChannel channel_{*this, {.rateHz = OutputRateOf(GF1_VOICES_MIN)}};
};

}  // namespace

std::unique_ptr<Device> MakeUltrasound(const MachineConfig& config) {
    if (!config.gus) return nullptr;
    return std::make_unique<Ultrasound>(config);
}

UltrasoundState UltrasoundStatus() {
    // Without a card, the default state is returned.
    return g_card == nullptr ? UltrasoundState{} : g_card->Status();
}

}  // namespace vnpc
