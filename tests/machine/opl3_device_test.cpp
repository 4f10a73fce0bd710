// The machine's OPL3: its ports and mirrors, the timers and status register
// that drivers detect it with, and its sound in the capture file, placed on
// the machine's timeline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chips/opl3.h"
#include "chips/sb16.h"
#include "machine/audio_mix.h"
#include "machine/machine.h"
#include "machine/opl3.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wav_files.h"

namespace {

constexpr std::uint16_t kSbBase = SB16_DEFAULT_BASE;

// Boots on manual time, so the clock moves when a test advances it. Without a capture path there
// is no audio output; with one, the sound goes to that file.
void Boot(bool opl3, bool soundBlaster, std::uint16_t sbBase = kSbBase,
          const std::string& capture = "") {
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.opl3 = opl3;
    config.soundBlaster = soundBlaster;
    config.sbBasePort = sbBase;
    config.audioOutput = capture.empty() ? "none" : "capture";
    config.capturePath = capture;
    vnpc::Boot(config);
}

void Write(std::uint16_t reg, std::uint8_t value, std::uint16_t base = OPL3_PORT_INDEX0) {
    // Each bank has an index and data port pair, the second bank's two ports higher: from base
    // 0x220, bank 0 is written at 0x220 and 0x221, bank 1 at 0x222 and 0x223.
    const std::uint16_t index = (reg & OPL3_BANK1) ? base + 2 : base;
    vnpc::OutByte(index, reg & 0xFF);
    vnpc::OutByte(index + 1, value);
}

std::uint8_t Status(std::uint16_t port = OPL3_PORT_STATUS) {
    return vnpc::InByte(port);
}

// The values are dropped; the reads matter for the time they stand for.
void ReadStatusTimes(int count) {
    for (int i = 0; i < count; i++) Status();
}

class Opl3Device : public ::testing::Test {
  protected:
    void SetUp() override { Boot(true, true); }
    void TearDown() override { vnpc::Shutdown(); }
};

TEST_F(Opl3Device, TheUsualDetectionSequenceFindsAnOpl3) {
    EXPECT_TRUE(vnpc::Opl3Present());
    Write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_MASK_T1 | OPL3_TIMER_CTRL_MASK_T2);
    Write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_RESET_FLAGS);
    EXPECT_EQ(Status() & OPL3_STATUS_FLAGS, 0);
    // The timer counts up from its preset and overflows past 0xFF, so this preset is one 80 us
    // step from the flag.
    Write(OPL3_REG_TIMER1, 0xFF);
    Write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_MASK_T2 | OPL3_TIMER_CTRL_START_T1);
    // Machine time stands still; the status reads are the 80 us of waiting.
    ReadStatusTimes(100);
    // An OPL2 would return some of the low bits set, which is how drivers tell the two apart.
    EXPECT_EQ(Status(), OPL3_STATUS_IRQ | OPL3_STATUS_T1) << "an OPL3: the low bits stay clear";
    Write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_MASK_T1 | OPL3_TIMER_CTRL_MASK_T2);
    Write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_RESET_FLAGS);
    EXPECT_EQ(Status(), 0);
}

// A timer runs 256 minus its preset steps: 0xF0 gives 16 x 80 = 1280 us, between the 1200 and 1300
// checked; 0xFE gives 2 x 320 = 640 us, between 600 and 660. The last two cases watch a full
// second to show that no flag comes.
TEST_F(Opl3Device, TimersOverflowOnMachineTime) {
    struct TimerCase {
        const char* name;
        std::uint8_t preset;
        std::uint8_t control;
        double quietUs;  // no flag before this much machine time
        double flagUs;   // the flag by this much
        std::uint8_t status;
    } cases[] = {
        {"timer 1, 16 steps of 80 us", 0xF0, OPL3_TIMER_CTRL_MASK_T2 | OPL3_TIMER_CTRL_START_T1,
         1200, 1300, OPL3_STATUS_IRQ | OPL3_STATUS_T1},
        {"timer 2, 2 steps of 320 us", 0xFE, OPL3_TIMER_CTRL_MASK_T1 | OPL3_TIMER_CTRL_START_T2,
         600, 660, OPL3_STATUS_IRQ | OPL3_STATUS_T2},
        {"timer 1 masked", 0xFF,
         OPL3_TIMER_CTRL_MASK_T1 | OPL3_TIMER_CTRL_MASK_T2 | OPL3_TIMER_CTRL_START_T1, 1000,
         1000000, 0},
        {"timer 1 not started", 0xFF, OPL3_TIMER_CTRL_MASK_T2, 1000, 1000000, 0},
    };
    for (const TimerCase& c : cases) {
        // A new machine for each case, so no flag or running timer carries over from the one
        // before.
        Boot(true, true);
        // Both timers get the same preset, so the control byte alone decides which one may raise
        // its flag.
        Write(OPL3_REG_TIMER1, c.preset);
        Write(OPL3_REG_TIMER2, c.preset);
        Write(OPL3_REG_TIMER_CTRL, c.control);
        vnpc::AdvanceSeconds(c.quietUs / 1e6);
        EXPECT_EQ(Status(), 0) << c.name;
        // Only the remainder: the first case moves from 1200 to 1300 us, not by another 1300.
        vnpc::AdvanceSeconds((c.flagUs - c.quietUs) / 1e6);
        EXPECT_EQ(Status(), c.status) << c.name;
    }
}

TEST_F(Opl3Device, ResettingTheFlagsLeavesTheTimerRunning) {
    Write(OPL3_REG_TIMER1, 0x00);  // 256 steps: 20.48 ms
    Write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_MASK_T2 | OPL3_TIMER_CTRL_START_T1);
    vnpc::AdvanceSeconds(0.021);
    EXPECT_EQ(Status(), OPL3_STATUS_IRQ | OPL3_STATUS_T1);
    // Timer 1 is masked and its start bit is missing here. Were those bits obeyed, the timer would
    // stop and the second flag expected below would never come.
    Write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_RESET_FLAGS | OPL3_TIMER_CTRL_MASK_T1);
    EXPECT_EQ(Status(), 0) << "bit 7 clears the flags and ignores the other bits";
    vnpc::AdvanceSeconds(0.019);  // the second overflow comes at 40.96 ms
    // 21 + 19 = 40 ms, just short of the second overflow; the next 2 ms pass it.
    EXPECT_EQ(Status(), 0);
    vnpc::AdvanceSeconds(0.002);
    EXPECT_EQ(Status(), OPL3_STATUS_IRQ | OPL3_STATUS_T1);
    // Masking clears the flag; stopping keeps a new one from coming.
    Write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_MASK_T1 | OPL3_TIMER_CTRL_START_T1);
    EXPECT_EQ(Status(), 0);
    Write(OPL3_REG_TIMER_CTRL, 0);
    // Long enough for four more 20.48 ms overflows if the timer were still running.
    vnpc::AdvanceSeconds(0.1);
    EXPECT_EQ(Status(), 0);
}

TEST(Opl3Ports, MirrorsFollowTheSoundBlastersBase) {
    struct PortCase {
        bool soundBlaster;
        std::uint16_t base;
        std::uint16_t window;  // where a bank-0/bank-1 pair of writes is tried
        bool reaches;
    } cases[] = {
        {true, 0x220, OPL3_PORT_INDEX0, true},
        {true, 0x220, 0x220, true},
        {true, 0x240, 0x240, true},
        {true, 0x240, 0x220, false},
        {false, 0x220, 0x220, false},
        {false, 0x220, OPL3_PORT_INDEX0, true},
    };
    for (const PortCase& c : cases) {
        Boot(true, c.soundBlaster, c.base);
        // Must come first: until this mode is on, the bank-1 write below would land in bank 0 and
        // overwrite the 0x21 there. Its own register lies in bank 1 but is reachable in either
        // mode.
        Write(OPL3_REG_NEW, OPL3_NEW_ENABLE, c.window);
        Write(0x20, 0x21, c.window);
        Write(OPL3_BANK1 | 0x20, 0x31, c.window);
        // Looks into the chip's registers directly, so it tells whether the port writes arrived
        // without relying on port reads.
        const bool reached = vnpc::Opl3Register(OPL3_REG_NEW) == OPL3_NEW_ENABLE &&
                             vnpc::Opl3Register(0x20) == 0x21 &&
                             vnpc::Opl3Register(OPL3_BANK1 | 0x20) == 0x31;
        EXPECT_EQ(reached, c.reaches) << std::hex << c.window << " base " << c.base;
        // An idle chip's status is 0, while an unclaimed port reads 0xFF.
        EXPECT_EQ(vnpc::InByte(c.window) != 0xFF, c.reaches)
            << "status at " << std::hex << c.window;
    }
    // base + 8 and + 9 reach bank 0 and read the status.
    Boot(true, true, 0x220);
    vnpc::OutByte(0x228, 0x40);
    vnpc::OutByte(0x229, 0x3F);
    EXPECT_EQ(vnpc::Opl3Register(0x40), 0x3F);
    EXPECT_EQ(vnpc::InByte(0x228), 0);
    EXPECT_EQ(vnpc::InByte(OPL3_PORT_DATA0), 0xFF) << "the data ports are write-only";
    vnpc::Shutdown();
}

TEST(Opl3Ports, BankOneIsReachedOnlyInOpl3Mode) {
    Boot(true, true);
    // OPL2 mode: a bank-1 index other than 5 lands in bank 0.
    Write(OPL3_BANK1 | 0xA0, 0x55);
    // The bank bit was dropped: the value sits at 0xA0 in bank 0 and bank 1 is untouched.
    EXPECT_EQ(vnpc::Opl3Register(0xA0), 0x55);
    EXPECT_EQ(vnpc::Opl3Register(OPL3_BANK1 | 0xA0), 0);
    Write(OPL3_REG_NEW, OPL3_NEW_ENABLE);
    Write(OPL3_BANK1 | 0xA0, 0x66);
    EXPECT_EQ(vnpc::Opl3Register(OPL3_BANK1 | 0xA0), 0x66);
    // The earlier value stays, so the second write went to bank 1 alone.
    EXPECT_EQ(vnpc::Opl3Register(0xA0), 0x55);
    vnpc::Shutdown();
}

TEST(Opl3Ports, NoChipMeansNothingAnswers) {
    Boot(false, true);
    EXPECT_FALSE(vnpc::Opl3Present());
    EXPECT_EQ(vnpc::InByte(OPL3_PORT_STATUS), 0xFF);
    // The Sound Blaster is present, yet its base answers nothing, because these ports belong to
    // the OPL3.
    EXPECT_EQ(vnpc::InByte(kSbBase), 0xFF);
    Write(0x20, 0x21);
    EXPECT_EQ(vnpc::Opl3Register(0x20), 0);
    vnpc::Shutdown();
}

// ---------------------------------------------------------------- sound

using vntest::Capture;
using vntest::ReadCapture;
using vntest::Rms;

// Frequency by counting rising zero crossings.
double Frequency(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int crossings = 0;
    std::size_t first = 0, last = 0;
    // Starts one past `from` because it looks back a sample, and stops at the end of the data if
    // `to` lies beyond it.
    for (std::size_t i = from + 1; i < to && i < s.size(); i++) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            crossings++;
        }
    }
    // With one crossing or none, first equals last and the division below would be by zero.
    if (crossings < 2) return 0;
    // Crossings enclose one period fewer than their number: 111 of them over a quarter second are
    // 110 periods, or 440 Hz.
    return (crossings - 1) * double(vnpc::kAudioRateHz) / double(last - first);
}

// A sine tone at full level on one channel (0-17), held.
void KeyTone(int channel, unsigned fnum, unsigned block, std::uint8_t outputs) {
    const std::uint8_t offsets[] = OPL3_MODULATOR_OFFSETS;
    const unsigned bank = channel >= 9 ? OPL3_BANK1 : 0;
    // Channels 9 to 17 repeat the first nine in bank 1, so channel 12 uses the offset of index 3
    // there.
    const unsigned mod = bank + offsets[channel % 9];
    const unsigned car = mod + OPL3_CARRIER_DISTANCE;
    Write(std::uint16_t(OPL3_REG_CHARACTER + mod), 0x21);  // sustaining, multiple 1
    // A silent modulator leaves the carrier unmodulated, so the output is a plain sine whose
    // frequency can be counted.
    Write(std::uint16_t(OPL3_REG_LEVEL + mod), OPL3_LEVEL_SILENT);
    Write(std::uint16_t(OPL3_REG_ATTACK_DECAY + mod), 0xF0);
    Write(std::uint16_t(OPL3_REG_SUSTAIN_RELEASE + mod), 0x0F);
    Write(std::uint16_t(OPL3_REG_CHARACTER + car), 0x21);
    Write(std::uint16_t(OPL3_REG_LEVEL + car), 0x00);
    // Fastest attack and no decay: the tone is at full level almost at once, which the check soon
    // after key-on needs.
    Write(std::uint16_t(OPL3_REG_ATTACK_DECAY + car), 0xF0);
    Write(std::uint16_t(OPL3_REG_SUSTAIN_RELEASE + car), 0x0F);
    Write(std::uint16_t(OPL3_CHANNEL_REG(OPL3_REG_FEEDBACK, channel)), outputs);
    Write(std::uint16_t(OPL3_CHANNEL_REG(OPL3_REG_FNUM_LOW, channel)), fnum & 0xFF);
    // Written last, since key-on starts the note and the operators must be set by then. The
    // frequency number's top two bits share this register: 580 is 0x244, so 0x44 goes to the low
    // register and 2 here.
    Write(std::uint16_t(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, channel)),
          OPL3_KEY_ON | (block << OPL3_BLOCK_SHIFT) | (fnum >> 8));
}

// No boot in the set-up, because each rendering boots with a capture path of its own.
class Opl3Sound : public ::testing::Test {
  protected:
    void TearDown() override { vnpc::Shutdown(); }

    // Two tones keyed a quarter second apart, one per output, into a capture.
    Capture RenderTwoTones(const std::string& name) {
        const std::string path = scratch_.File(name);
        Boot(true, true, kSbBase, path);
        // Needed for the second tone: in OPL2 mode the writes for channel 12 would fall on bank 0,
        // where channel 3 is.
        Write(OPL3_REG_NEW, OPL3_NEW_ENABLE);
        vnpc::AdvanceSeconds(0.25);
        // 440 Hz: fnum 580 at block 4 (580 x 49716 / 2^16); left only.
        KeyTone(0, 580, 4, OPL3_OUTPUT_LEFT);
        vnpc::AdvanceSeconds(0.25);
        // 660 Hz: fnum 870 at block 4; right only, on a bank-1 channel.
        KeyTone(12, 870, 4, OPL3_OUTPUT_RIGHT);
        vnpc::AdvanceSeconds(0.5);
        // Shut down before reading, so the file is read once the machine has finished with it.
        vnpc::Shutdown();
        return ReadCapture(path);
    }

    vntest::ScratchDir scratch_;
};

TEST_F(Opl3Sound, TonesSoundOnTheirOutputsFromTheirMomentOn) {
    const Capture c = RenderTwoTones("tones.wav");
    // Frames in a quarter second, the spacing of the two key-ons; the run is four of these long.
    const std::size_t quarter = vnpc::kAudioRateHz / 4;
    // Fatal, as the windows below need the full second; two frames are allowed for rounding.
    ASSERT_GE(c.left.size(), 4 * quarter - 2);
    // Silence before the first key-on, on both outputs.
    EXPECT_LT(Rms(c.left, 0, quarter - 50), 1.0);
    // Reaches over the quarter second in which the left tone plays alone, so leakage into the
    // right output would show.
    EXPECT_LT(Rms(c.right, 0, 2 * quarter - 50), 1.0);
    // The 440 Hz tone from 0.25 s, left only; it starts within a few ms.
    EXPECT_GT(Rms(c.left, quarter + 200, 2 * quarter), 1000.0);
    // The window skips the first 200 frames of the onset and runs on past the second key-on, so
    // the new tone must not disturb this one.
    EXPECT_NEAR(Frequency(c.left, quarter + 200, 4 * quarter), 440.0, 2.0);
    EXPECT_GT(Rms(c.left, quarter, quarter + 200), 100.0) << "sound within 5 ms of the key-on";
    // The 660 Hz tone from 0.5 s, right only.
    EXPECT_GT(Rms(c.right, 2 * quarter + 200, 4 * quarter), 1000.0);
    EXPECT_NEAR(Frequency(c.right, 2 * quarter + 200, 4 * quarter), 660.0, 3.0);
    EXPECT_NEAR(Frequency(c.left, 2 * quarter + 200, 4 * quarter), 440.0, 2.0)
        << "the left output keeps only its own tone";
}

TEST_F(Opl3Sound, TheSameRunGivesTheSameCapture) {
    const Capture a = RenderTwoTones("a.wav");
    const Capture b = RenderTwoTones("b.wav");
    // Two empty captures would compare equal and prove nothing.
    ASSERT_FALSE(a.left.empty());
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

}  // namespace
