// The card's sound on the machine's timeline: a DSP write is heard from its
// own machine time, also from the main line between two timer interrupts in
// real time; a transfer of silence keeps its DMA and interrupt timing while
// its channel makes no frames, and the card wakes at the first frame of
// sound the DMA brings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "chips/sb16.h"
#include "machine/bus.h"
#include "machine/machine.h"
#include "machine/sb16.h"
#include "tests/machine/card_ports.h"
#include "tests/machine/machine_fixture.h"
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
    vnpc::OutByte(kPicCommand, kEoi);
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
