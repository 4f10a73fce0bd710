// The OPL3's sound on the machine's timeline: a register write is heard
// from its own machine time, whether the main line makes it between two
// timer interrupts in real time or a handler makes it at interrupt level,
// and a chip nobody makes sound with costs nothing and adds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "chips/i8254.h"
#include "chips/opl3.h"
#include "machine/machine.h"
#include "machine/opl3.h"
#include "tests/machine/machine_fixture.h"
#include "tests/machine/opl3_ports.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace vntest {
namespace {

constexpr std::size_t kWavHeaderBytes = 44;
// A square wave at full level from the chip comes out near 5000; anything
// above this is the tone, not the DC filter's settling or rounding.
constexpr int kToneThreshold = 1000;

using vnsound::KeyOn;
using vnsound::kKeyOn440Hz;
using vnsound::OplWrite;
using vnsound::PrepareSquareTone;

// A square wave on channel 1, on the right output only, keyed by
// KeyOnRight; `keyed` keys it at once (the chip is then awake and making
// sound when the left channel's key-on comes).
void PrepareRightTone(bool keyed) {
    const std::uint8_t offsets[] = OPL3_MODULATOR_OFFSETS;
    const std::uint16_t mod = offsets[1];
    const std::uint16_t car = static_cast<std::uint16_t>(mod + OPL3_CARRIER_DISTANCE);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_LEVEL + mod), OPL3_LEVEL_SILENT);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_CHARACTER + car), 0x21);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_LEVEL + car), 0x00);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_ATTACK_DECAY + car), 0xF0);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_SUSTAIN_RELEASE + car), 0x0F);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_WAVEFORM + car), 6);
    OplWrite(static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_FEEDBACK, 1)), OPL3_OUTPUT_RIGHT);
    OplWrite(static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_FNUM_LOW, 1)), 0x44);
    if (keyed)
        OplWrite(static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, 1)), kKeyOn440Hz);
}

void KeyOnRight() {
    OplWrite(static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, 1)), kKeyOn440Hz);
}

// One channel of a capture file (0 left, 1 right).
std::vector<std::int16_t> CaptureSide(const std::string& path, int side) {
    const Bytes bytes = ReadBytes(path);
    std::vector<std::int16_t> samples;
    for (std::size_t i = kWavHeaderBytes + 2 * side; i + 2 <= bytes.size(); i += 4)
        samples.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return samples;
}

std::vector<std::int16_t> CaptureLeft(const std::string& path) {
    return CaptureSide(path, 0);
}

// The first frame of the capture at the tone's level; the capture's size
// when there is none.
std::size_t Onset(const std::vector<std::int16_t>& left) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::abs(left[i]) > kToneThreshold) return i;
    }
    return left.size();
}

vnpc::MachineConfig ChipAlone(vnpc::TimeMode time, const std::string& capture) {
    vnpc::MachineConfig config = TestMachineConfig(Devices{.opl3 = true}, time);
    config.audioOutput = "capture";
    config.capturePath = capture;
    return config;
}

volatile std::uint32_t g_ticks = 0;
// The interrupt whose handler keys the left tone on, and the right one.
volatile std::uint32_t g_keyOnTick = 0;
volatile std::uint32_t g_rightKeyOnTick = 0;
volatile std::uint64_t g_keyOnClock = 0;

void VN_CALL TickHandler() {
    g_ticks = g_ticks + 1;
    if (g_ticks == g_keyOnTick) {
        g_keyOnClock = vnpc::NowClocks();
        KeyOn();
    }
    if (g_ticks == g_rightKeyOnTick) KeyOnRight();
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

constexpr std::uint16_t kDivisor100Hz = 11932;

TEST(Opl3Timeline, AMainLineWriteBetweenTwoTimerInterruptsSoundsAtItsOwnFrame) {
    ScratchDir scratch;
    const std::string capture = scratch.File("main-line.wav");
    g_ticks = 0;
    g_keyOnTick = 0;
    g_rightKeyOnTick = 5;
    // The bus times at which the chip took the two key-ons: the right
    // tone's from the handler of the fifth interrupt, the left one's from
    // the main line later.
    std::uint64_t keyOnNs[2] = {0, 0};
    vnpc::SetOpl3WriteHook([&keyOnNs](const vnpc::Opl3RegisterWrite& write) {
        for (int channel = 0; channel < 2; ++channel) {
            if (write.reg == OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, channel) &&
                write.value == kKeyOn440Hz)
                keyOnNs[channel] = write.busNs;
        }
    });
    vnpc::Boot(ChipAlone(vnpc::TimeMode::RealTime, capture));
    vnpc::SetVector(8, VectorOf(&TickHandler));
    ProgramPit(kMode3LowHigh, kDivisor100Hz);
    PrepareSquareTone();
    PrepareRightTone(false);
    // The key-on from the main line 3.7 ms after an interrupt, in real
    // time: machine time has moved on since the interrupt, and no
    // interrupt has stepped it.
    while (g_ticks < 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint32_t tick = g_ticks;
    while (g_ticks == tick) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(3700));
    KeyOn();
    const std::uint32_t ticksAtWrite = g_ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(g_ticks, ticksAtWrite) << "the timer kept interrupting after the write";
    vnpc::Shutdown();
    vnpc::SetOpl3WriteHook({});
    g_rightKeyOnTick = 0;
    ASSERT_GT(keyOnNs[0], keyOnNs[1]);
    ASSERT_GT(keyOnNs[1], 0u);
    // The two tones start as far apart in the capture as the two writes
    // were in machine time, to within a frame (the square wave is at full
    // level from the chip's first sample after its key-on, and both
    // onsets are found alike).
    const double apartFrames = double(vnpc::ClocksToFrames(vnpc::NsToClocks(keyOnNs[0]))) -
                               double(vnpc::ClocksToFrames(vnpc::NsToClocks(keyOnNs[1])));
    const double onsetsApart =
        double(Onset(CaptureSide(capture, 0))) - double(Onset(CaptureSide(capture, 1)));
    EXPECT_NEAR(onsetsApart, apartFrames, 2.0)
        << "the main line's tone started " << onsetsApart - apartFrames
        << " frames from its write's own frame";
}

TEST(Opl3Timeline, AWriteAtInterruptLevelSoundsAtItsInterruptsFrame) {
    ScratchDir scratch;
    const std::string capture = scratch.File("interrupt.wav");
    g_ticks = 0;
    g_keyOnTick = 5;
    vnpc::Boot(ChipAlone(vnpc::TimeMode::Manual, capture));
    vnpc::SetVector(8, VectorOf(&TickHandler));
    ProgramPit(kMode3LowHigh, kDivisor100Hz);
    PrepareSquareTone();
    PrepareRightTone(true);
    vnpc::AdvanceSeconds(0.1);
    vnpc::Shutdown();
    g_keyOnTick = 0;
    ASSERT_GT(g_keyOnClock, 0u);
    const std::uint64_t writeFrame = vnpc::ClocksToFrames(g_keyOnClock);
    const std::size_t onset = Onset(CaptureLeft(capture));
    EXPECT_GE(onset + 1, writeFrame);
    EXPECT_LE(onset, writeFrame + 2);
}

TEST(Opl3Timeline, AChipNobodyKeysSleepsAndAddsNothing) {
    ScratchDir scratch;
    const std::string capture = scratch.File("idle.wav");
    vnpc::Boot(ChipAlone(vnpc::TimeMode::Manual, capture));
    EXPECT_TRUE(vnpc::Opl3Asleep()) << "asleep from the boot";
    // A driver's detection and reset: timers, then every register cleared.
    OplWrite(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_RESET_FLAGS);
    OplWrite(OPL3_REG_TIMER1, 0xFF);
    EXPECT_TRUE(vnpc::Opl3Asleep()) << "the timers make no sound";
    for (std::uint16_t reg = 0x20; reg < 0xF6; ++reg) OplWrite(reg, 0);
    vnpc::AdvanceSeconds(0.05);
    EXPECT_TRUE(vnpc::Opl3Asleep()) << "asleep again once the writes made no sound";
    // A note and its release: awake while it sounds, asleep once it is over.
    PrepareSquareTone();
    KeyOn();
    vnpc::AdvanceSeconds(0.05);
    EXPECT_FALSE(vnpc::Opl3Asleep());
    OplWrite(static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, 0)), 0);
    vnpc::AdvanceSeconds(0.5);
    EXPECT_TRUE(vnpc::Opl3Asleep()) << "asleep after the release";
    vnpc::AdvanceSeconds(0.5);
    vnpc::Shutdown();
    const std::vector<std::int16_t> left = CaptureLeft(capture);
    ASSERT_GT(left.size(), std::size_t{vnpc::kAudioRateHz});
    const std::size_t keyOn = Onset(left);
    EXPECT_NEAR(double(keyOn), 0.05 * vnpc::kAudioRateHz, 2.0);
    for (std::size_t i = 0; i < keyOn; ++i) ASSERT_EQ(left[i], 0) << "frame " << i;
    // The last half second: the DC filter has settled, the chip sleeps.
    for (std::size_t i = left.size() - vnpc::kAudioRateHz / 2; i < left.size(); ++i)
        ASSERT_EQ(left[i], 0) << "frame " << i;
}

TEST(Opl3Timeline, ANoteWithASlowAttackKeepsTheChipAwakeUntilItSounds) {
    // A slow attack starts at full attenuation: silent for its first
    // samples, though its envelope is already moving.
    ScratchDir scratch;
    const std::string capture = scratch.File("slow-attack.wav");
    vnpc::Boot(ChipAlone(vnpc::TimeMode::Manual, capture));
    PrepareSquareTone();
    const std::uint8_t offsets[] = OPL3_MODULATOR_OFFSETS;
    constexpr std::uint8_t kAttackRate5 = 0x50;
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_ATTACK_DECAY + offsets[0] + OPL3_CARRIER_DISTANCE),
             kAttackRate5);
    KeyOn();
    vnpc::AdvanceSeconds(1.0);
    EXPECT_FALSE(vnpc::Opl3Asleep());
    vnpc::Shutdown();
    const std::vector<std::int16_t> left = CaptureLeft(capture);
    ASSERT_EQ(left.size(), std::size_t{vnpc::kAudioRateHz});
    EXPECT_LT(Onset(left), left.size()) << "the note never sounded";
}

// A note with vibrato and tremolo, its release, a rest and the note again,
// the machine stepped `stepClocks` PIT clocks at a time (0: each stretch at
// once):
// the capture's bytes.
Bytes NoteRestNote(const std::string& capture, std::uint64_t stepClocks) {
    const auto advance = [stepClocks](double seconds) {
        const auto clocks = static_cast<std::uint64_t>(seconds * I8254_INPUT_CLOCK_HZ);
        if (stepClocks == 0) return vnpc::AdvanceClocks(clocks);
        for (std::uint64_t done = 0; done < clocks; done += stepClocks)
            vnpc::AdvanceClocks(std::min(stepClocks, clocks - done));
    };
    vnpc::Boot(ChipAlone(vnpc::TimeMode::Manual, capture));
    PrepareSquareTone();
    const std::uint8_t offsets[] = OPL3_MODULATOR_OFFSETS;
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_CHARACTER + offsets[0] + OPL3_CARRIER_DISTANCE),
             OPL3_CHARACTER_TREMOLO | OPL3_CHARACTER_VIBRATO | 0x21);
    OplWrite(OPL3_REG_RHYTHM, OPL3_RHYTHM_TREMOLO_DEPTH | OPL3_RHYTHM_VIBRATO_DEPTH);
    KeyOn();
    advance(0.05);
    OplWrite(static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, 0)), 0);
    advance(0.3);
    KeyOn();
    advance(0.2);
    vnpc::Shutdown();
    return ReadBytes(capture);
}

// Where the chip rests after a note follows from its own frames, not from
// how often the machine stepped (each step has the mix take the sound up to
// it): the note after the rest starts with the same vibrato and tremolo, so
// the same writes give the same bytes stepped at once or every millisecond or so.
TEST(Opl3Timeline, TheSameWritesSoundTheSameHoweverOftenTheMachineSteps) {
    ScratchDir scratch;
    const Bytes atOnce = NoteRestNote(scratch.File("at-once.wav"), 0);
    // About 0.7, 1.3 and 5.1 ms.
    for (const std::uint64_t step : {835u, 1551u, 6085u}) {
        SCOPED_TRACE(testing::Message() << "stepped every " << step << " clocks");
        const Bytes stepped = NoteRestNote(scratch.File("stepped.wav"), step);
        ASSERT_EQ(stepped.size(), atOnce.size());
        EXPECT_TRUE(stepped == atOnce);
    }
}

}  // namespace
}  // namespace vntest
