// The card's mixer volumes heard in the capture, in manual time: master and
// voice of the 16 (2 dB a step, each side on its own) and the Pro's (4 dB a
// step of its nibbles, three bits of each counting), the 16's view of the
// Pro's registers, the 16's output gain and its clipping, the mixer's reset,
// and each write heard from its own frame; and the OPL3 on the card, which
// sounds through the same mixer (master and FM volume). At the mixer's
// power-on state the card and the chip play at full level, as they did
// before the volumes were applied.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chips/sb16.h"
#include "machine/bus.h"
#include "machine/machine.h"
#include "machine/sb16.h"
#include "tests/machine/card_ports.h"
#include "tests/machine/opl3_ports.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wav_files.h"

namespace {

using vnpc::SoundBlasterType;
using vnsound::DspWrite;
using vnsound::MixerRead;
using vnsound::MixerWrite;

constexpr std::uint32_t kBuffer = 0x20000;
constexpr std::uint16_t kBufferBytes = 4000;
// 8-bit unsigned 0xC0 throughout: 64 x 256 in the capture at full level.
constexpr std::uint8_t kLoud = 0xC0;
constexpr double kFullLevel = 64 * 256;
constexpr std::uint8_t kTimeConstant22222Hz = 256 - 45;

struct RegisterWrite {
    std::uint8_t reg;
    std::uint8_t value;
};

struct Case {
    const char* name;
    SoundBlasterType type;
    std::vector<RegisterWrite> writes;
    double leftDb, rightDb;  // the level after the writes
    // A register read back after the writes, and what it reads (none: 0xFF
    // for the register).
    std::uint8_t readRegister = 0xFF;
    std::uint8_t readValue = 0;
};

constexpr std::uint8_t Level16(unsigned level) {
    return static_cast<std::uint8_t>(level << SB16_VOLUME_SHIFT);
}

const std::vector<Case> kCases = {
    {"16: power-on", SoundBlasterType::Sb16, {}, 0, 0, SB16_MIXER_MASTER_LEFT, Level16(31)},
    {"16: master left 30", SoundBlasterType::Sb16, {{SB16_MIXER_MASTER_LEFT, Level16(30)}}, -2, 0},
    {"16: master right 0", SoundBlasterType::Sb16, {{SB16_MIXER_MASTER_RIGHT, 0}}, 0, -62},
    {"16: voice 20 / 10, low bits not counted",
     SoundBlasterType::Sb16,
     {{SB16_MIXER_VOICE_LEFT, Level16(20) | 0x07}, {SB16_MIXER_VOICE_RIGHT, Level16(10)}},
     -22,
     -42},
    {"16: master and voice at 24 add up",
     SoundBlasterType::Sb16,
     {{SB16_MIXER_MASTER_LEFT, Level16(24)},
      {SB16_MIXER_MASTER_RIGHT, Level16(24)},
      {SB16_MIXER_VOICE_LEFT, Level16(24)},
      {SB16_MIXER_VOICE_RIGHT, Level16(24)}},
     -28,
     -28},
    {"16: the Pro's master register, 15 / 0",
     SoundBlasterType::Sb16,
     {{SB16_MIXER_PRO_MASTER, 0xF0}},
     0,
     -60,
     SB16_MIXER_MASTER_RIGHT,
     Level16(1)},
    {"16: the Pro's voice register, 8 / 11",
     SoundBlasterType::Sb16,
     {{SB16_MIXER_PRO_VOICE, 0x8B}},
     -28,
     -16,
     SB16_MIXER_PRO_VOICE,
     0x8B},
    {"16: its own levels read through the Pro's register",
     SoundBlasterType::Sb16,
     {{SB16_MIXER_MASTER_LEFT, Level16(16)}},
     -30,
     0,
     SB16_MIXER_PRO_MASTER,
     0x8F},
    // 8 x -18 dB: +0.06 dB.
    {"16: output gain x8 over master 22",
     SoundBlasterType::Sb16,
     {{SB16_MIXER_MASTER_LEFT, Level16(22)},
      {SB16_MIXER_MASTER_RIGHT, Level16(22)},
      {SB16_MIXER_OUTPUT_GAIN_LEFT, 3 << SB16_OUTPUT_GAIN_SHIFT},
      {SB16_MIXER_OUTPUT_GAIN_RIGHT, 3 << SB16_OUTPUT_GAIN_SHIFT}},
     -18 + 20 * std::log10(8.0),
     -18 + 20 * std::log10(8.0)},
    {"16: output gain x2 on the left, the low bits not counted",
     SoundBlasterType::Sb16,
     {{SB16_MIXER_VOICE_LEFT, Level16(25)},
      {SB16_MIXER_OUTPUT_GAIN_LEFT, 1 << SB16_OUTPUT_GAIN_SHIFT | 0x3F}},
     -12 + 20 * std::log10(2.0),
     0},
    {"16: the mixer's reset",
     SoundBlasterType::Sb16,
     {{SB16_MIXER_MASTER_LEFT, 0}, {SB16_MIXER_OUTPUT_GAIN_LEFT, 0xC0}, {SB16_MIXER_RESET, 0}},
     0,
     0,
     SB16_MIXER_MASTER_LEFT,
     Level16(31)},
    {"16: its FM levels read through the Pro's FM register, the card's sound untouched",
     SoundBlasterType::Sb16,
     {{SB16_MIXER_FM_LEFT, Level16(16)}},
     0,
     0,
     SB16_MIXER_PRO_FM,
     0x8F},
    {"16: the FM power-on level",
     SoundBlasterType::Sb16,
     {},
     0,
     0,
     SB16_MIXER_FM_RIGHT,
     Level16(31)},
    {"Pro: power-on", SoundBlasterType::SbPro2, {}, 0, 0, SB16_MIXER_PRO_MASTER, 0xFF},
    {"Pro: the FM power-on level", SoundBlasterType::SbPro2, {}, 0, 0, SB16_MIXER_PRO_FM, 0xFF},
    {"Pro: master 13 / 13", SoundBlasterType::SbPro2, {{SB16_MIXER_PRO_MASTER, 0xDD}}, -8, -8},
    {"Pro: master 14 / 14 is 15 / 15",
     SoundBlasterType::SbPro2,
     {{SB16_MIXER_PRO_MASTER, 0xEE}},
     0,
     0},
    {"Pro: voice 9 / 7", SoundBlasterType::SbPro2, {{SB16_MIXER_PRO_VOICE, 0x97}}, -24, -32},
    {"Pro: master and voice add up",
     SoundBlasterType::SbPro2,
     {{SB16_MIXER_PRO_MASTER, 0x1F}, {SB16_MIXER_PRO_VOICE, 0xB3}},
     -56 - 16,
     -48},
    {"Pro: the 16's registers do nothing",
     SoundBlasterType::SbPro2,
     {{SB16_MIXER_MASTER_LEFT, 0},
      {SB16_MIXER_VOICE_RIGHT, 0},
      {SB16_MIXER_OUTPUT_GAIN_LEFT, 0xC0}},
     0,
     0},
    {"Pro: the mixer's reset",
     SoundBlasterType::SbPro2,
     // (The reset turns the Pro's output filter back on too.)
     {{SB16_MIXER_PRO_MASTER, 0x00},
      {SB16_MIXER_RESET, 0},
      {SB16_MIXER_OUTPUT, SB16_OUTPUT_FILTER_OFF}},
     0,
     0},
};

// A sample's rounding, and the volume's own (1/65536 of full level).
constexpr double kRounding = 0.5 + kFullLevel / 65536;

double Level(double db) {
    return kFullLevel * std::pow(10.0, db / 20.0);
}

// The first frame from `from` on that lies nearer `to` than `was`.
std::size_t Change(const std::vector<std::int16_t>& side, std::size_t from, double was, double to) {
    for (std::size_t i = from; i < side.size(); ++i) {
        if (std::abs(side[i] - to) < std::abs(side[i] - was)) return i;
    }
    return side.size();
}

// A transfer of a constant level plays 50 ms at the power-on volumes, then
// the case's writes are made and it plays 50 ms more: the level after them
// is the case's, to the rounding of the sample and of the volume, from the writes' own frame.
TEST(Sb16Mixer, VolumeWritesSetTheLevelInTheCardsStepsFromTheirOwnFrame) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        vntest::ScratchDir dir;
        vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = true});
        config.audioOutput = "capture";
        config.capturePath = dir.File("capture.wav");
        config.sbType = c.type;
        vnpc::Boot(config);
        std::uint8_t* memory = vnpc::ConventionalPointer(kBuffer);
        for (std::size_t i = 0; i < kBufferBytes; i++) memory[i] = kLoud;
        vnsound::ProgramChannel1(kBuffer, kBufferBytes, true);
        MixerWrite(SB16_MIXER_OUTPUT, SB16_OUTPUT_FILTER_OFF);
        DspWrite(SB16_CMD_SPEAKER_ON);
        DspWrite(SB16_CMD_TIME_CONSTANT);
        DspWrite(kTimeConstant22222Hz);
        DspWrite(SB16_CMD_BLOCK_SIZE);
        DspWrite((kBufferBytes - 1) & 0xFF);
        DspWrite((kBufferBytes - 1) >> 8);
        DspWrite(SB16_CMD_AUTO_8BIT);
        vnpc::AdvanceSeconds(0.05);
        const std::uint64_t writeNs = vnpc::BusNowNs();
        for (const RegisterWrite& w : c.writes) MixerWrite(w.reg, w.value);
        if (c.readRegister != 0xFF) {
            EXPECT_EQ(MixerRead(c.readRegister), c.readValue);
        }
        vnpc::AdvanceSeconds(0.05);
        vnpc::Shutdown();
        const vntest::Capture capture = vntest::ReadCapture(dir.File("capture.wav"));
        ASSERT_EQ(capture.problem, "");
        ASSERT_GT(capture.left.size(), 4000u);
        const std::size_t writeFrame = vnpc::ClocksToFrames(vnpc::NsToClocks(writeNs));
        const std::vector<std::int16_t>* sides[] = {&capture.left, &capture.right};
        const double dbs[] = {c.leftDb, c.rightDb};
        for (int side = 0; side < 2; side++) {
            SCOPED_TRACE(side == 0 ? "left" : "right");
            const std::vector<std::int16_t>& samples = *sides[side];
            EXPECT_EQ(samples[writeFrame - 100], kFullLevel) << "before the writes";
            EXPECT_NEAR(samples.back(), Level(dbs[side]), kRounding)
                << "measured " << 20 * std::log10(std::max(1, int{samples.back()}) / kFullLevel)
                << " dB";
            if (dbs[side] == 0) continue;
            // The card's frame under way at the writes is made at the new
            // level: it began up to one card frame (two output frames) before.
            const std::size_t heard =
                Change(samples, writeFrame - 100, kFullLevel, Level(dbs[side]));
            EXPECT_NEAR(double(heard), double(writeFrame), 2.5);
        }
    }
}

// ------------------------------------------------------------ the OPL3 on the card

// The 16's output gain takes the card past full scale: a sine at nearly full
// level through x2 clips, its tops flat at full scale (the card's output
// stage at its rails), instead of being turned down whole by the mix's
// limiter, which would keep its shape.
TEST(Sb16Mixer, OutputGainPastFullScaleClipsTheSound) {
    vntest::ScratchDir dir;
    vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = true});
    config.audioOutput = "capture";
    config.capturePath = dir.File("capture.wav");
    vnpc::Boot(config);
    // A 441 Hz sine at 22222 Hz, 127 of the 8-bit range.
    std::uint8_t* memory = vnpc::ConventionalPointer(kBuffer);
    for (std::size_t i = 0; i < kBufferBytes; i++) {
        const double phase = 2 * M_PI * 441.0 * double(i) / 22222.0;
        memory[i] = static_cast<std::uint8_t>(0x80 + std::lround(127 * std::sin(phase)));
    }
    vnsound::ProgramChannel1(kBuffer, kBufferBytes, true);
    MixerWrite(SB16_MIXER_OUTPUT_GAIN_LEFT, 1 << SB16_OUTPUT_GAIN_SHIFT);
    DspWrite(SB16_CMD_SPEAKER_ON);
    DspWrite(SB16_CMD_TIME_CONSTANT);
    DspWrite(kTimeConstant22222Hz);
    DspWrite(SB16_CMD_BLOCK_SIZE);
    DspWrite((kBufferBytes - 1) & 0xFF);
    DspWrite((kBufferBytes - 1) >> 8);
    DspWrite(SB16_CMD_AUTO_8BIT);
    vnpc::AdvanceSeconds(0.2);
    vnpc::Shutdown();
    const vntest::Capture capture = vntest::ReadCapture(dir.File("capture.wav"));
    ASSERT_EQ(capture.problem, "");
    ASSERT_GT(capture.left.size(), 8000u);
    // The last 0.1 s: the right side is the sine as it was; the left is
    // clipped where the sine passes half its peak, two thirds of the time.
    const std::size_t from = capture.left.size() - 4410;
    int leftPeak = 0;
    int rightPeak = 0;
    for (std::size_t i = from; i < capture.left.size(); ++i) {
        leftPeak = std::max(leftPeak, std::abs(int{capture.left[i]}));
        rightPeak = std::max(rightPeak, std::abs(int{capture.right[i]}));
    }
    std::size_t leftFlat = 0;
    std::size_t rightFlat = 0;
    for (std::size_t i = from; i < capture.left.size(); ++i) {
        if (std::abs(int{capture.left[i]}) >= leftPeak * 98 / 100) leftFlat++;
        if (std::abs(int{capture.right[i]}) >= rightPeak * 98 / 100) rightFlat++;
    }
    // (The mix's limiter, linked across the sides, turns both down a little
    // below full scale.)
    EXPECT_GT(rightPeak, 31000);
    EXPECT_GT(leftPeak, 31000);
    EXPECT_GT(double(leftFlat) / 4410, 0.6) << "the left side's tops are flat";
    EXPECT_LT(double(rightFlat) / 4410, 0.15) << "a sine's are not";
}

struct FmCase {
    const char* name;
    bool card;  // the OPL3 on a card, else alone at 0x388
    SoundBlasterType type;
    std::vector<RegisterWrite> writes;
    double leftDb, rightDb;  // the chip's level after the writes, against none
    // The writes change nothing: the sound is the same to the bit.
    bool same = false;
};

const std::vector<FmCase> kFmCases = {
    {"16: FM left 21 is -20 dB",
     true,
     SoundBlasterType::Sb16,
     {{SB16_MIXER_FM_LEFT, Level16(21)}},
     -20,
     0},
    {"16: FM right 16, low bits not counted",
     true,
     SoundBlasterType::Sb16,
     {{SB16_MIXER_FM_RIGHT, Level16(16) | 0x07}},
     0,
     -30},
    {"16: master reaches the chip",
     true,
     SoundBlasterType::Sb16,
     {{SB16_MIXER_MASTER_LEFT, Level16(26)}, {SB16_MIXER_MASTER_RIGHT, Level16(26)}},
     -10,
     -10},
    {"16: master and FM add up",
     true,
     SoundBlasterType::Sb16,
     {{SB16_MIXER_MASTER_LEFT, Level16(28)},
      {SB16_MIXER_FM_LEFT, Level16(24)},
      {SB16_MIXER_MASTER_RIGHT, Level16(23)},
      {SB16_MIXER_FM_RIGHT, Level16(29)}},
     -20,
     -20},
    {"16: voice does not reach the chip",
     true,
     SoundBlasterType::Sb16,
     {{SB16_MIXER_VOICE_LEFT, 0}, {SB16_MIXER_VOICE_RIGHT, Level16(10)}},
     0,
     0,
     true},
    {"16: the Pro's FM register, 9 / 15",
     true,
     SoundBlasterType::Sb16,
     {{SB16_MIXER_PRO_FM, 0x9F}},
     -24,
     0},
    {"16: output gain x2 over master 25",
     true,
     SoundBlasterType::Sb16,
     {{SB16_MIXER_MASTER_LEFT, Level16(25)},
      {SB16_MIXER_MASTER_RIGHT, Level16(25)},
      {SB16_MIXER_OUTPUT_GAIN_LEFT, 1 << SB16_OUTPUT_GAIN_SHIFT},
      {SB16_MIXER_OUTPUT_GAIN_RIGHT, 1 << SB16_OUTPUT_GAIN_SHIFT}},
     -12 + 20 * std::log10(2.0),
     -12 + 20 * std::log10(2.0)},
    {"16: the mixer's reset",
     true,
     SoundBlasterType::Sb16,
     {{SB16_MIXER_FM_LEFT, Level16(5)}, {SB16_MIXER_MASTER_RIGHT, 0}, {SB16_MIXER_RESET, 0}},
     0,
     0},
    {"Pro: FM 13 / 13", true, SoundBlasterType::SbPro2, {{SB16_MIXER_PRO_FM, 0xDD}}, -8, -8},
    {"Pro: master and FM add up",
     true,
     SoundBlasterType::SbPro2,
     {{SB16_MIXER_PRO_MASTER, 0x9F}, {SB16_MIXER_PRO_FM, 0xFB}},
     -24,
     -16},
    {"Pro: the 16's registers do nothing",
     true,
     SoundBlasterType::SbPro2,
     {{SB16_MIXER_FM_LEFT, 0}, {SB16_MIXER_MASTER_RIGHT, 0}, {SB16_MIXER_OUTPUT_GAIN_LEFT, 0xC0}},
     0,
     0,
     true},
    {"Pro: the mixer's reset",
     true,
     SoundBlasterType::SbPro2,
     {{SB16_MIXER_PRO_FM, 0x11}, {SB16_MIXER_RESET, 0}},
     0,
     0},
    {"the chip alone: no mixer",
     false,
     SoundBlasterType::Sb16,
     {{SB16_MIXER_FM_LEFT, Level16(21)}, {SB16_MIXER_PRO_FM, 0}},
     0,
     0,
     true},
};

struct FmRun {
    vntest::Capture capture;
    std::size_t writeFrame = 0;
};

// The square tone plays 50 ms, then `writes` are made and it plays 100 ms more.
FmRun RunFm(bool card, SoundBlasterType type, const std::vector<RegisterWrite>& writes) {
    vntest::ScratchDir dir;
    vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = card, .opl3 = true});
    config.audioOutput = "capture";
    config.capturePath = dir.File("capture.wav");
    config.sbType = type;
    vnpc::Boot(config);
    vnsound::PrepareSquareTone();
    vnsound::KeyOn();
    vnpc::AdvanceSeconds(0.05);
    FmRun run;
    run.writeFrame = vnpc::ClocksToFrames(vnpc::NsToClocks(vnpc::BusNowNs()));
    for (const RegisterWrite& w : writes) MixerWrite(w.reg, w.value);
    vnpc::AdvanceSeconds(0.1);
    vnpc::Shutdown();
    run.capture = vntest::ReadCapture(dir.File("capture.wav"));
    return run;
}

double Rms(const std::vector<std::int16_t>& side, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(side[i]) * side[i];
    return std::sqrt(sum / double(to - from));
}

// Each case's writes made while the chip plays a steady tone: its level from
// 10 ms after them on, measured against the same run without them, is the
// case's to 0.05 dB, and it changes from the writes' own frame; writes that
// change no volume of the chip leave its sound the same to the bit.
TEST(Sb16Mixer, FmAndMasterVolumesSetTheOplsLevelFromTheirOwnFrame) {
    for (const FmCase& c : kFmCases) {
        SCOPED_TRACE(c.name);
        const FmRun reference = RunFm(c.card, c.type, {});
        const FmRun run = RunFm(c.card, c.type, c.writes);
        ASSERT_EQ(run.capture.problem, "");
        ASSERT_EQ(run.writeFrame, reference.writeFrame);
        ASSERT_EQ(run.capture.left.size(), reference.capture.left.size());
        ASSERT_GT(run.capture.left.size(), run.writeFrame + 4000);
        const std::vector<std::int16_t>* sides[] = {&run.capture.left, &run.capture.right};
        const std::vector<std::int16_t>* references[] = {&reference.capture.left,
                                                         &reference.capture.right};
        const double dbs[] = {c.leftDb, c.rightDb};
        for (int side = 0; side < 2; side++) {
            SCOPED_TRACE(side == 0 ? "left" : "right");
            const std::vector<std::int16_t>& heard = *sides[side];
            const std::vector<std::int16_t>& was = *references[side];
            if (c.same) {
                EXPECT_EQ(heard, was);
                continue;
            }
            const std::size_t from = run.writeFrame + vnpc::kAudioRateHz / 100;
            ASSERT_GT(Rms(was, from, was.size()), 10000) << "the tone plays";
            const double db =
                20 * std::log10(Rms(heard, from, heard.size()) / Rms(was, from, was.size()));
            EXPECT_NEAR(db, dbs[side], 0.05);
            if (dbs[side] == 0) continue;
            std::size_t changed = run.writeFrame - 200;
            while (changed < heard.size() &&
                   std::abs(heard[changed] - was[changed]) <= std::abs(was[changed]) / 50 + 8)
                changed++;
            EXPECT_NEAR(double(changed), double(run.writeFrame), 2.5);
        }
    }
}

}  // namespace
