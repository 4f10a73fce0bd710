// The card's sound on the machine's timeline: a DSP write is heard from its
// own machine time, also from the main line between two timer interrupts in
// real time; a transfer of silence keeps its DMA and interrupt timing while
// its channel makes no frames, and the card wakes at the first frame of
// sound the DMA brings. A mixer write is heard from its own frame too, on
// the OPL3 on the card as on the card's own sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chips/sb16.h"
#include "machine/bus.h"
#include "machine/machine.h"
#include "machine/sb16.h"
#include "tests/machine/card_ports.h"
#include "tests/machine/machine_fixture.h"
#include "tests/machine/opl3_ports.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wav_files.h"

namespace vntest {
namespace {

using vnsound::DspWrite;
using vnsound::ProgramChannel1;

constexpr std::uint32_t kBuffer = 0x20000;
constexpr std::uint16_t kBufferBytes = 8000;
// The card's samples are 8-bit unsigned 0xC0: 64 x 256 in the capture.
constexpr std::uint8_t kLoud = 0xC0;
constexpr std::uint8_t kSilence = 0x80;
constexpr int kLevel = 64 * 256;
// Half the level: the sound's edge, on the frame where the interpolation
// between silence and the first sample crosses it.
constexpr int kEdge = kLevel / 2;

vnpc::MachineConfig CardAlone(vnpc::TimeMode time, const std::string& capture) {
    vnpc::MachineConfig config = TestMachineConfig(Devices{.soundBlaster = true}, time);
    config.audioOutput = "capture";
    config.capturePath = capture;
    return config;
}

void FillBuffer(std::uint8_t value, std::size_t from = 0, std::size_t to = kBufferBytes) {
    std::uint8_t* memory = vnpc::ConventionalPointer(kBuffer);
    for (std::size_t i = from; i < to; i++) memory[i] = value;
}

void SetRate(std::uint32_t hz) {
    DspWrite(SB16_CMD_SET_OUTPUT_RATE);
    DspWrite(static_cast<std::uint8_t>(hz >> 8));
    DspWrite(static_cast<std::uint8_t>(hz & 0xFF));
}

// An 8-bit unsigned mono auto-init transfer in blocks of `blockFrames`,
// all but its last command byte; StartLastByte starts it.
void PrepareTransfer(std::uint16_t blockFrames) {
    ProgramChannel1(kBuffer, kBufferBytes, true);
    DspWrite(0xC6);
    DspWrite(0x00);
    DspWrite(static_cast<std::uint8_t>((blockFrames - 1) & 0xFF));
}
void StartLastByte(std::uint16_t blockFrames) {
    DspWrite(static_cast<std::uint8_t>((blockFrames - 1) >> 8));
}

// The first frame from `from` on whose left sample is past the edge (`loud`)
// or back within it; the capture's size when there is none.
std::size_t Edge(const std::vector<std::int16_t>& left, bool loud, std::size_t from = 0) {
    for (std::size_t i = from; i < left.size(); ++i) {
        if ((std::abs(left[i]) > kEdge) == loud) return i;
    }
    return left.size();
}

std::uint64_t FrameOfNs(std::uint64_t ns) {
    return vnpc::ClocksToFrames(vnpc::NsToClocks(ns));
}

volatile std::uint32_t g_ticks = 0;

void VN_CALL TickHandler() {
    g_ticks = g_ticks + 1;
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

constexpr std::uint16_t kDivisor100Hz = 11932;

// Waits for the next timer interrupt, then `us` microseconds more.
void AfterNextTick(int us) {
    const std::uint32_t tick = g_ticks;
    while (g_ticks == tick) std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// In real time at 100 Hz, the main line starts a transfer 3.7 ms after one
// interrupt and pauses it 6.1 ms after a later one: machine time has moved
// on since each interrupt and no interrupt has stepped it. The sound starts
// and stops at the writes' own frames (within the card's frame and the
// interpolation's), not at the last interrupt's.
TEST(Sb16Timeline, MainLineStartAndPauseSoundFromTheirOwnFrames) {
    ScratchDir scratch;
    const std::string capture = scratch.File("main-line.wav");
    g_ticks = 0;
    vnpc::Boot(CardAlone(vnpc::TimeMode::RealTime, capture));
    vnpc::SetVector(8, VectorOf(&TickHandler));
    ProgramPit(kMode3LowHigh, kDivisor100Hz);
    FillBuffer(kLoud);
    SetRate(44100);
    PrepareTransfer(4000);
    while (g_ticks < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AfterNextTick(3700);
    const std::uint64_t startNs = vnpc::BusNowNs();
    StartLastByte(4000);
    for (int i = 0; i < 3; i++) AfterNextTick(0);
    AfterNextTick(6100);
    const std::uint64_t pauseNs = vnpc::BusNowNs();
    DspWrite(SB16_CMD_PAUSE_8BIT);
    const std::uint32_t ticksAtPause = g_ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_GT(g_ticks, ticksAtPause) << "the timer kept interrupting after the writes";
    vnpc::Shutdown();
    const Capture sound = ReadCapture(capture);
    ASSERT_EQ(sound.problem, "");
    const std::size_t onset = Edge(sound.left, true);
    const std::size_t end = Edge(sound.left, false, onset);
    ASSERT_LT(end, sound.left.size()) << "the pause silenced the card";
    const double startFrame = double(FrameOfNs(startNs));
    const double pauseFrame = double(FrameOfNs(pauseNs));
    EXPECT_NEAR(double(onset), startFrame + 1, 1.5)
        << "the start sounded " << double(onset) - startFrame << " frames from its own frame";
    // The frame under way at the pause was taken: it is the last heard.
    EXPECT_NEAR(double(end), pauseFrame + 2, 1.5)
        << "the pause silenced " << double(end) - pauseFrame << " frames from its own frame";
}

// The host frames at which the left side's square wave turns: the first
// frame past the edge of the other sign.
std::vector<std::size_t> Crossings(const std::vector<std::int16_t>& left) {
    std::vector<std::size_t> crossings;
    int sign = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const int now = left[i] > kEdge ? 1 : left[i] < -kEdge ? -1 : 0;
        if (now == 0) continue;
        if (sign != 0 && now != sign) crossings.push_back(i);
        sign = now;
    }
    return crossings;
}

// The buffer as a square wave of `halfPeriod` frames high, then as many low.
void FillSquare(std::size_t halfPeriod) {
    std::uint8_t* memory = vnpc::ConventionalPointer(kBuffer);
    for (std::size_t i = 0; i < kBufferBytes; i++)
        memory[i] = (i / halfPeriod) % 2 == 0 ? kLoud : static_cast<std::uint8_t>(0x40);
}

// When a port access took place in real time: between the bus's time
// before it and after it (far apart in a slow build on a loaded host).
struct Moment {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};
template <typename Access>
Moment Timed(Access access) {
    Moment moment;
    moment.before = vnpc::BusNowNs();
    access();
    moment.after = vnpc::BusNowNs();
    return moment;
}

// What one real-time run of the rate change saw.
struct RateChangeRun {
    std::string capture;
    Moment change;
    Moment volume;
    std::uint16_t countBefore = 0;  // the DMA count read just before the change
    Moment count;
    std::vector<std::uint64_t> irqClocks;
};

constexpr std::uint32_t kSlowRate = 22050;
constexpr std::uint32_t kFastRate = 44100;
constexpr std::uint16_t kRateBlock = 4000;
constexpr std::size_t kHalfPeriod = 10;  // card frames
// -12 dB on the left master volume: level 25 of 31.
constexpr std::uint8_t kMasterMinus12Db = 25 << SB16_VOLUME_SHIFT;

// In real time at 100 Hz: a transfer of a square wave at 22050 Hz, its rate
// set to 44100 Hz by the main line 4.3 ms after a timer interrupt in its
// first block, its left master volume lowered 5.2 ms after a later one.
RateChangeRun RunRateChange(const std::string& capture) {
    RateChangeRun run;
    run.capture = capture;
    g_ticks = 0;
    vnpc::Boot(CardAlone(vnpc::TimeMode::RealTime, capture));
    vnpc::SetVector(8, VectorOf(&TickHandler));
    vnsound::InstallCardHandler(5);
    vnsound::g_irqClocks.reserve(16);  // the handler must not allocate
    ProgramPit(kMode3LowHigh, kDivisor100Hz);
    FillSquare(kHalfPeriod);
    SetRate(kSlowRate);
    PrepareTransfer(kRateBlock);
    while (g_ticks < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AfterNextTick(1000);
    StartLastByte(kRateBlock);
    AfterNextTick(0);
    AfterNextTick(4300);
    DspWrite(SB16_CMD_SET_OUTPUT_RATE);
    DspWrite(static_cast<std::uint8_t>(kFastRate >> 8));
    run.count = Timed([&] { run.countBefore = vnsound::Channel1Count(); });
    run.change = Timed([] { DspWrite(static_cast<std::uint8_t>(kFastRate & 0xFF)); });
    for (int i = 0; i < 10; i++) AfterNextTick(0);
    AfterNextTick(5200);
    run.volume = Timed([] { vnsound::MixerWrite(SB16_MIXER_MASTER_LEFT, kMasterMinus12Db); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    vnpc::DisableInterrupts();
    run.irqClocks = vnsound::g_irqClocks;
    vnpc::EnableInterrupts();
    vnpc::Shutdown();
    return run;
}

// Checks the interrupts of a run: the block under way at the change takes
// its frames at the old rate up to the change and the rest at the new one,
// and ends with its last; the next block ends 4000 frames of the new rate
// later. The frames taken by the change are the count read just before it
// and those begun at the old rate between the two (a frame either way for
// where the two rates' grids fall). In real time an interrupt may come late
// by the host's latency (never early): a run is taken when both come within
// 0.5 ms of their time.
std::optional<std::string> LateInterrupts(const RateChangeRun& run) {
    if (run.irqClocks.size() < 2) return "fewer than two interrupts";
    const double takenAtRead = double((kBufferBytes - 1u - run.countBefore) % kRateBlock);
    const double oldFramesLeast =
        std::max(0.0, double(run.change.before - run.count.after) * kSlowRate / 1e9 - 1);
    const double oldFramesMost = double(run.change.after - run.count.before) * kSlowRate / 1e9 + 1;
    // The block's last frame is taken as it begins, `left - 1` frames of the
    // new rate after the first one the new rate takes.
    const double leftLeast = kRateBlock - takenAtRead - oldFramesMost;
    const double leftMost = kRateBlock - takenAtRead - oldFramesLeast;
    const double blockNs = double(kRateBlock) * 1e9 / kFastRate;
    const double frameNs = 1e9 / kFastRate;
    for (int b = 0; b < 2; b++) {
        const double earliest = double(run.change.before) + (leftLeast - 2) * frameNs + b * blockNs;
        const double latest = double(run.change.after) + leftMost * frameNs + b * blockNs + 500000;
        const double got =
            double(run.irqClocks[static_cast<std::size_t>(b)]) * 1e9 / vnpc::kPitClockHz;
        if (got < earliest)
            return "block " + std::to_string(b) + " ended " +
                   std::to_string((earliest - got) / 1e3) + " us before its time";
        if (got > latest)
            return "block " + std::to_string(b) + " ended " + std::to_string((got - latest) / 1e3) +
                   " us after its time and 0.5 ms";
    }
    return std::nullopt;
}

// In real time, the main line changes the rate of a transfer under way
// between two timer interrupts, and later its left master volume: the sound
// plays at the old rate up to the change's own frame and at the new one
// from there, without a gap; the block under way ends with its frames left
// taken at the new rate and the next block 4000 new frames later; the
// volume falls by 12 dB from its write's frame on the left only. (Before,
// the new rate took over from where the mix stood, up to the time since the
// last interrupt earlier, and the card skipped the frames that the new
// rate's count had passed meanwhile: about 95 frames of silence, its block
// interrupts 2 ms late.)
TEST(Sb16Timeline, ARateChangeAndAVolumeWriteBetweenInterruptsTakeEffectAtTheirOwnFrames) {
    ScratchDir scratch;
    std::optional<RateChangeRun> run;
    std::optional<std::string> late;
    for (int attempt = 0; attempt < 3; attempt++) {
        run = RunRateChange(scratch.File("rate" + std::to_string(attempt) + ".wav"));
        late = LateInterrupts(*run);
        if (!late) break;
    }
    EXPECT_FALSE(late.has_value()) << *late;

    const Capture sound = ReadCapture(run->capture);
    ASSERT_EQ(sound.problem, "");
    const std::vector<std::size_t> crossings = Crossings(sound.left);
    // The write's frame: between the frames of the bus's time before and
    // after it.
    const double changeFrame = double(FrameOfNs(run->change.before));
    const double changeFrameAfter = double(FrameOfNs(run->change.after));
    // Crossings 20 host frames apart at 22050 Hz, 10 at 44100 Hz; the last
    // at the old spacing and the first at the new bracket the change.
    const double oldSpacing = double(2 * kHalfPeriod);
    const double newSpacing = double(kHalfPeriod);
    std::size_t lastOld = 0;
    std::size_t firstNew = 0;
    const double volumeFrameBefore = double(FrameOfNs(run->volume.before)) - 30;
    for (std::size_t i = 1; i + 1 < crossings.size(); ++i) {
        const double spacing = double(crossings[i + 1] - crossings[i]);
        if (double(crossings[i + 1]) < changeFrame) {
            ASSERT_NEAR(spacing, oldSpacing, 1.0) << "before the change, at " << crossings[i];
            lastOld = i + 1;
        } else if (double(crossings[i]) > changeFrameAfter + 3) {
            if (double(crossings[i]) > volumeFrameBefore) break;
            ASSERT_NEAR(spacing, newSpacing, 1.0) << "after the change, at " << crossings[i];
            if (firstNew == 0) firstNew = i;
        }
    }
    ASSERT_GT(lastOld, 0u);
    ASSERT_GT(firstNew, lastOld);
    // Between the two crossings lie (firstNew - lastOld) half periods of the
    // card: x host frames at the old rate (2 per card frame), the rest at the
    // new (1 per card frame); where the rate changed is x frames on.
    const double between = double(crossings[firstNew] - crossings[lastOld]);
    const double cardFrames = double((firstNew - lastOld) * kHalfPeriod);
    const double heardChange = double(crossings[lastOld]) + 2.0 * (between - cardFrames);
    // The new rate starts at the first output frame after the write; the
    // card's frame under way then is played on at most one frame of the old
    // rate (two output frames) past it.
    EXPECT_GE(heardChange, changeFrame - 1.0)
        << "the rate changed " << changeFrame - heardChange << " host frames before the write";
    EXPECT_LE(heardChange, changeFrameAfter + 3.0)
        << "the rate changed " << heardChange - changeFrameAfter << " host frames after the write";

    // The volume: the last full-level sample on the left lies at the write's
    // frame (within the interpolation's frame); the right stays at full level.
    const std::size_t volumeFrame = FrameOfNs(run->volume.before);
    const std::size_t volumeFrameAfter = FrameOfNs(run->volume.after);
    ASSERT_LT(volumeFrameAfter + 2000, sound.left.size());
    std::size_t lastLoud = 0;
    for (std::size_t i = volumeFrame - 200; i < volumeFrame + 2000; ++i) {
        if (std::abs(sound.left[i]) > kLevel * 3 / 4) lastLoud = i;
    }
    EXPECT_GE(double(lastLoud), double(volumeFrame) - 2.0);
    EXPECT_LE(double(lastLoud), double(volumeFrameAfter) + 2.0);
    int quietPeak = 0;
    int rightPeak = 0;
    for (std::size_t i = lastLoud + 1; i < volumeFrame + 2000; ++i) {
        quietPeak = std::max(quietPeak, std::abs(int{sound.left[i]}));
        rightPeak = std::max(rightPeak, std::abs(int{sound.right[i]}));
    }
    EXPECT_NEAR(20.0 * std::log10(double(quietPeak) / kLevel), -12.0, 0.05);
    EXPECT_EQ(rightPeak, kLevel);
}

// In real time at 100 Hz, the OPL3 on the card plays a steady square tone
// and the main line lowers the card's FM volume on the left by 20 dB 5.2 ms
// after a timer interrupt: the chip's left side falls by 20 dB from the
// write's own frame (within the tone's edges, a few frames), its right side
// keeps its level.
TEST(Sb16Timeline, AnFmVolumeWriteBetweenInterruptsIsHeardOnTheChipFromItsOwnFrame) {
    ScratchDir scratch;
    const std::string capture = scratch.File("fm.wav");
    g_ticks = 0;
    vnpc::MachineConfig config = CardAlone(vnpc::TimeMode::RealTime, capture);
    config.opl3 = true;
    vnpc::Boot(config);
    vnpc::SetVector(8, VectorOf(&TickHandler));
    ProgramPit(kMode3LowHigh, kDivisor100Hz);
    vnsound::PrepareSquareTone();
    vnsound::KeyOn();
    while (g_ticks < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AfterNextTick(5200);
    constexpr std::uint8_t kFmMinus20Db = 21 << SB16_VOLUME_SHIFT;
    const Moment write = Timed([] { vnsound::MixerWrite(SB16_MIXER_FM_LEFT, kFmMinus20Db); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    vnpc::Shutdown();

    const Capture sound = ReadCapture(capture);
    ASSERT_EQ(sound.problem, "");
    const std::size_t writeFrame = FrameOfNs(write.before);
    const std::size_t writeFrameAfter = FrameOfNs(write.after);
    constexpr std::size_t kWindow = vnpc::kAudioRateHz / 20;  // 50 ms
    ASSERT_GT(writeFrame, kWindow + 100);
    ASSERT_LT(writeFrameAfter + 441 + kWindow, sound.left.size());
    const auto rms = [](const std::vector<std::int16_t>& side, std::size_t from) {
        double sum = 0;
        for (std::size_t i = from; i < from + kWindow; ++i) sum += double(side[i]) * side[i];
        return std::sqrt(sum / kWindow);
    };
    const std::size_t before = writeFrame - 100 - kWindow;
    const std::size_t after = writeFrameAfter + 441;
    ASSERT_GT(rms(sound.left, before), 10000) << "the tone plays";
    EXPECT_NEAR(20 * std::log10(rms(sound.left, after) / rms(sound.left, before)), -20.0, 0.1);
    EXPECT_NEAR(20 * std::log10(rms(sound.right, after) / rms(sound.right, before)), 0.0, 0.05);
    // The last frame at the old level: at the write's (a square wave's edge
    // under it takes a few frames more to show).
    int peak = 0;
    for (std::size_t i = before; i < before + kWindow; ++i)
        peak = std::max(peak, std::abs(int{sound.left[i]}));
    std::size_t lastLoud = 0;
    for (std::size_t i = writeFrame - 200; i < writeFrameAfter + 1000; ++i) {
        if (std::abs(int{sound.left[i]}) > peak * 3 / 10) lastLoud = i;
    }
    EXPECT_GE(double(lastLoud), double(writeFrame) - 4.0);
    EXPECT_LE(double(lastLoud), double(writeFrameAfter) + 2.0);
}

// In real time, a program reads the DMA channel's count and address in the
// middle of a block, 4.3 ms after a timer interrupt: it finds the frames
// taken up to the read (the first at the start, then one as each frame
// begins), not those of the last interrupt, 95 frames before.
TEST(Sb16Timeline, APositionReadBetweenInterruptsSeesTheFramesTakenUpToIt) {
    struct Case {
        const char* name;
        bool bits16;
    };
    for (const Case& c : {Case{"8-bit on DMA 1", false}, Case{"16-bit on DMA 5", true}}) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        g_ticks = 0;
        vnpc::Boot(CardAlone(vnpc::TimeMode::RealTime, scratch.File("position.wav")));
        vnpc::SetVector(8, VectorOf(&TickHandler));
        ProgramPit(kMode3LowHigh, kDivisor100Hz);
        FillBuffer(kSilence);
        SetRate(kSlowRate);
        const int channel = c.bits16 ? 5 : 1;
        if (c.bits16) {
            vnsound::ProgramChannel5(kBuffer, kBufferBytes / 2, true);
        } else {
            vnsound::ProgramChannel1(kBuffer, kBufferBytes, true);
        }
        DspWrite(c.bits16 ? SB16_CMD_OUTPUT_16BIT_AUTO : SB16_CMD_OUTPUT_8BIT_AUTO);
        DspWrite(0x00);
        DspWrite(static_cast<std::uint8_t>((kRateBlock - 1) & 0xFF));
        const std::uint16_t startAddress = vnsound::ChannelRegister(channel, false);
        while (g_ticks < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        AfterNextTick(1000);
        const Moment start =
            Timed([] { DspWrite(static_cast<std::uint8_t>((kRateBlock - 1) >> 8)); });
        AfterNextTick(0);
        AfterNextTick(4300);
        std::uint16_t count = 0;
        std::uint16_t address = 0;
        const Moment countRead = Timed([&] { count = vnsound::ChannelRegister(channel, true); });
        const Moment addressRead =
            Timed([&] { address = vnsound::ChannelRegister(channel, false); });
        vnpc::Shutdown();
        // Frames begin every 1/22050 s on the card's grid: those begun
        // between the start and the read, and the one under way at the start
        // (one frame either way for where the grid falls).
        const auto expectInRange = [&](double taken, const Moment& read, const char* what) {
            const double least = double(read.before - start.after) * kSlowRate / 1e9 + 1;
            const double most = double(read.after - start.before) * kSlowRate / 1e9 + 1;
            EXPECT_GE(taken, least - 1.0) << what;
            EXPECT_LE(taken, most + 1.0) << what;
        };
        const std::uint16_t units = c.bits16 ? kBufferBytes / 2 : kBufferBytes;
        expectInRange(double(units - 1 - count), countRead, "the count");
        expectInRange(double(address - startAddress), addressRead, "the address");
    }
}

// A timer handler that feeds the card reads its DMA position, as a driver's
// does: what each call saw, its machine time and the count.
constexpr std::uint32_t kMostReads = 32;
volatile std::uint64_t g_readClocks[kMostReads] = {};
volatile std::uint16_t g_readCounts[kMostReads] = {};

void VN_CALL PositionReadingTickHandler() {
    const std::uint32_t n = g_ticks;
    if (n < kMostReads) {
        g_readClocks[n] = vnpc::NowClocks();
        g_readCounts[n] = vnsound::Channel1Count();
    }
    g_ticks = n + 1;
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

// In real time at 100 Hz a transfer runs at 22050 Hz, and the host holds the
// timer signal off for 14 ms just after an interrupt, so that the next one
// runs at least 4 ms late. Its handler still finds the card where it stood
// at that interrupt: the card took the frames of the time from one
// interrupt to the next (220.5 on average), not those of the host's delay
// too (about 90 more), which the handler had not yet had the chance to
// fill. Each handler's machine time is its interrupt's, whole periods of the
// timer after the first one's.
TEST(Sb16Timeline, APositionReadInAHandlerTheHostRanLateIsAtItsInterruptsMoment) {
    ScratchDir scratch;
    g_ticks = 0;
    vnpc::Boot(CardAlone(vnpc::TimeMode::RealTime, scratch.File("late.wav")));
    vnpc::SetVector(8, VectorOf(&PositionReadingTickHandler));
    ProgramPit(kMode3LowHigh, kDivisor100Hz);
    FillBuffer(kSilence);
    SetRate(kSlowRate);
    PrepareTransfer(kRateBlock);
    StartLastByte(kRateBlock);
    AfterNextTick(0);
    AfterNextTick(0);
    const std::uint32_t first = g_ticks;
    AfterNextTick(0);
    const std::uint32_t late = g_ticks;
    const std::uint64_t letIn = HoldOffSignalsFor(0.014);
    while (g_ticks < late + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vnpc::Shutdown();
    EXPECT_LE(g_readClocks[late] + vnpc::NsToClocks(4000000), letIn)
        << "the handler held off ran at the host's time, not at its interrupt's";
    for (std::uint32_t i = first + 1; i < late + 3; i++) {
        SCOPED_TRACE("read " + std::to_string(i));
        const std::uint64_t clocks = g_readClocks[i] - g_readClocks[i - 1];
        EXPECT_EQ(clocks % kDivisor100Hz, 0u) << "the handler ran off its interrupt";
        const std::uint16_t taken =
            static_cast<std::uint16_t>(g_readCounts[i - 1] - g_readCounts[i]) % kBufferBytes;
        const double periods = std::round(double(clocks) / kDivisor100Hz);
        const double frames = periods * kDivisor100Hz * kSlowRate / vnpc::kPitClockHz;
        EXPECT_NEAR(double(taken), frames, 1.0) << "frames taken between two interrupts";
    }
}

// A transfer of silence (0x80 bytes) runs for a second: its interrupts come
// block by block and the DMA count moves, while the card's channel sleeps
// and makes no frames. Sound written into the buffer later wakes it at its
// own frame: the first 0xC0 byte, 3000 bytes into the buffer, is heard as
// the card's frame after the one that read it (the card's frame n is the
// sample taken as frame n - 1 began). The same run twice gives the same
// capture bytes.
TEST(Sb16Timeline, ASilentTransferKeepsItsTimeAndMakesNoFrames) {
    constexpr std::uint32_t kRate = 22050;
    constexpr std::uint16_t kBlock = 1000;
    constexpr std::size_t kFirstLoudByte = 3000;
    ScratchDir scratch;
    std::vector<Bytes> captures;
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        const std::string capture = scratch.File("silent" + std::to_string(run) + ".wav");
        vnpc::Boot(CardAlone(vnpc::TimeMode::Manual, capture));
        vnsound::InstallCardHandler(5);
        FillBuffer(kSilence);
        SetRate(kRate);
        PrepareTransfer(kBlock);
        StartLastByte(kBlock);
        const std::uint16_t countAtStart = vnsound::Channel1Count();
        vnpc::AdvanceClocks(vnsound::ClockOfFrames(kRate, kRate) - vnpc::NowClocks());
        vnpc::SoundBlasterState state = vnpc::SoundBlasterStatus();
        EXPECT_TRUE(state.asleep);
        EXPECT_EQ(state.framesMade, 0u) << "a silent card makes no frames";
        ASSERT_EQ(vnsound::g_irqClocks.size(), kRate / kBlock);
        for (std::size_t b = 0; b < vnsound::g_irqClocks.size(); b++)
            EXPECT_EQ(vnsound::g_irqClocks[b], vnsound::ClockOfFrames((b + 1) * kBlock, kRate))
                << "block " << b;
        EXPECT_EQ(countAtStart, kBufferBytes - 2) << "the first frame is taken at the start";
        EXPECT_EQ(vnsound::Channel1Count(), kBufferBytes - 1 - kRate % kBufferBytes)
            << "the DMA count moved frame by frame";

        // The transfer's frame n reads byte n % 8000: at frame 22050 it is
        // at byte 6050, so sound in bytes 3000-5999 is next heard from
        // frame 27000 on.
        FillBuffer(kLoud, kFirstLoudByte, kFirstLoudByte + 3000);
        const std::uint64_t soundFrame = 3 * kBufferBytes + kFirstLoudByte;
        vnpc::AdvanceClocks(vnsound::ClockOfFrames(soundFrame + 2000, kRate) - vnpc::NowClocks());
        state = vnpc::SoundBlasterStatus();
        EXPECT_FALSE(state.asleep);
        EXPECT_GT(state.framesMade, 0u);
        vnpc::Shutdown();
        const Capture sound = ReadCapture(capture);
        ASSERT_EQ(sound.problem, "");
        // Card frame n + 1 (n counted from the start, at time 0) lies at
        // host frame (n + 1) x 2; the interpolation rises to it from the
        // frame before.
        const std::size_t heard = (soundFrame + 1) * (vnpc::kAudioRateHz / kRate);
        ASSERT_GT(sound.left.size(), heard);
        for (std::size_t i = 0; i + 2 < heard; i++)
            ASSERT_EQ(sound.left[i], 0) << "the silent passes are silence: frame " << i;
        EXPECT_NEAR(double(Edge(sound.left, true)), double(heard), 1.5);
        captures.push_back(ReadBytes(capture));
    }
    EXPECT_EQ(captures[0], captures[1]) << "the same run gives the same capture bytes";
}

}  // namespace
}  // namespace vntest
