// The card as a Sound Blaster Pro 2, through its ports alone in manual time,
// beside the 16 where the 16 plays the same DSP 3 commands: the version,
// the time constant, the block size with 0x1C and 0x14, high-speed mode,
// stereo through mixer register 0x0E, the Pro's rate limits, DSP 4's
// commands doing nothing, the absent 16-bit DMA and select registers, and
// the Pro's speaker switch and output filter heard in the capture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "chips/i8237.h"
#include "chips/i8259.h"
#include "chips/sb16.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/sb16.h"
#include "tests/machine/card_ports.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wav_files.h"

namespace {

using vnpc::SoundBlasterType;
using vnsound::Channel1Count;
using vnsound::ClockOfFrames;
using vnsound::DspRead;
using vnsound::DspReset;
using vnsound::DspWrite;
using vnsound::g_irqClocks;
using vnsound::MixerRead;
using vnsound::MixerWrite;
using vnsound::ProgramChannel1;
using vntest::Rms;

constexpr std::uint32_t kBuffer = 0x20000;
constexpr std::uint8_t kStereo = 0x02;
constexpr std::uint8_t kFilterOff = 0x20;

const char* Name(SoundBlasterType type) {
    return type == SoundBlasterType::SbPro2 ? "Sound Blaster Pro 2" : "Sound Blaster 16";
}

// Boots the card of `type` with the usual settings; the capture goes to
// `capturePath` when one is given.
void BootCard(SoundBlasterType type, const std::string& capturePath = "") {
    vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = true});
    if (!capturePath.empty()) config.audioOutput = "capture";
    config.capturePath = capturePath;
    config.sbType = type;
    vnpc::Boot(config);
    vnsound::InstallCardHandler(5);
}

void SetBlockSize(std::uint32_t units) {
    DspWrite(0x48);
    DspWrite((units - 1) & 0xFF);
    DspWrite((units - 1) >> 8);
}

void SetTimeConstant(std::uint8_t tc) {
    DspWrite(0x40);
    DspWrite(tc);
}

const std::vector<SoundBlasterType> kBothCards = {SoundBlasterType::SbPro2, SoundBlasterType::Sb16};

TEST(SbProDevice, VersionAndMixerSelectRegisters) {
    struct Case {
        SoundBlasterType type;
        int major, minor;
        std::uint8_t irqSelect, dmaSelect;
    };
    for (const Case& c : std::vector<Case>{{SoundBlasterType::SbPro2, 3, 2, 0xFF, 0xFF},
                                           {SoundBlasterType::Sb16, 4, 5, 0x02, 0x22}}) {
        SCOPED_TRACE(Name(c.type));
        BootCard(c.type);
        DspReset();
        EXPECT_EQ(DspRead(), 0xAA);
        DspWrite(0xE1);
        EXPECT_EQ(DspRead(), c.major);
        EXPECT_EQ(DspRead(), c.minor);
        EXPECT_EQ(MixerRead(0x80), c.irqSelect);
        EXPECT_EQ(MixerRead(0x81), c.dmaSelect);
        MixerWrite(0x0E, kStereo | kFilterOff);
        EXPECT_EQ(MixerRead(0x0E), kStereo | kFilterOff);
        MixerWrite(0x00, 0);
        EXPECT_EQ(MixerRead(0x0E), 0) << "a mixer reset: mono, filter on";
        vnpc::Shutdown();
    }
}

// 10000 Hz by time constant: 0x1C plays blocks of 0x48's size, one
// interrupt at each block's last transfer; 0x14 plays one block of its own
// length. The same on both cards.
TEST(SbProDevice, TimeConstantBlockSizeAutoInitAndSingleCycle) {
    constexpr std::uint32_t kRate = 10000, kBlock = 500;
    for (SoundBlasterType type : kBothCards) {
        SCOPED_TRACE(Name(type));
        BootCard(type);
        ProgramChannel1(kBuffer, 4 * kBlock, true);
        SetTimeConstant(256 - 100);
        SetBlockSize(kBlock);
        DspWrite(0x1C);
        EXPECT_EQ(vnpc::SoundBlasterStatus().frameRateHz, kRate);
        vnpc::AdvanceClocks(ClockOfFrames(3 * kBlock, kRate));
        ASSERT_EQ(g_irqClocks.size(), 3u);
        for (std::uint32_t b = 0; b < 3; b++) {
            EXPECT_EQ(g_irqClocks[b], ClockOfFrames((b + 1) * kBlock, kRate)) << "block " << b;
        }
        EXPECT_TRUE(vnpc::SoundBlasterStatus().autoInit);
        vnpc::Shutdown();

        BootCard(type);
        ProgramChannel1(kBuffer, 300, false);
        SetTimeConstant(256 - 100);
        SetBlockSize(kBlock);  // 0x14 takes its own length
        DspWrite(0x14);
        DspWrite(299 & 0xFF);
        DspWrite(299 >> 8);
        vnpc::AdvanceSeconds(0.2);
        ASSERT_EQ(g_irqClocks.size(), 1u);
        EXPECT_EQ(g_irqClocks[0], ClockOfFrames(300, kRate));
        EXPECT_FALSE(vnpc::SoundBlasterStatus().transferActive);
        vnpc::Shutdown();
    }
}

// Mixer register 0x0E bit 1 makes the DSP 3 transfers stereo: a frame takes
// two bytes and the time constant's rate counts both, so a block of 1000
// bytes at 22222 samples a second is 500 frames at 11111 Hz.
TEST(SbProDevice, StereoThroughMixerRegister0E) {
    for (SoundBlasterType type : kBothCards) {
        SCOPED_TRACE(Name(type));
        BootCard(type);
        MixerWrite(0x0E, kStereo | kFilterOff);
        ProgramChannel1(kBuffer, 4000, true);
        SetTimeConstant(256 - 45);  // 1000000 / 45 = 22222 samples a second
        SetBlockSize(1000);
        DspWrite(0x1C);
        const vnpc::SoundBlasterState state = vnpc::SoundBlasterStatus();
        EXPECT_TRUE(state.stereo);
        EXPECT_EQ(state.frameRateHz, 11111u);
        vnpc::AdvanceClocks(ClockOfFrames(500, 11111));
        ASSERT_EQ(g_irqClocks.size(), 1u);
        EXPECT_EQ(g_irqClocks[0], ClockOfFrames(500, 11111));
        vnpc::Shutdown();
    }
}

// The left sample comes first: bytes alternating 0xC0, 0x40 put the high
// one on the left and the low one on the right.
TEST(SbProDevice, StereoFramesTakeTheLeftSampleFirst) {
    for (SoundBlasterType type : kBothCards) {
        SCOPED_TRACE(Name(type));
        vntest::ScratchDir dir;
        BootCard(type, dir.File("capture.wav"));
        std::uint8_t* memory = vnpc::ConventionalPointer(kBuffer);
        for (int i = 0; i < 4000; i++) memory[i] = i % 2 == 0 ? 0xC0 : 0x40;
        MixerWrite(0x0E, kStereo | kFilterOff);
        ProgramChannel1(kBuffer, 4000, true);
        DspWrite(0xD1);
        SetTimeConstant(256 - 45);
        SetBlockSize(2000);
        DspWrite(0x1C);
        vnpc::AdvanceSeconds(0.1);
        vnpc::Shutdown();
        const vntest::Capture capture = vntest::ReadCapture(dir.File("capture.wav"));
        ASSERT_EQ(capture.problem, "");
        ASSERT_GT(capture.left.size(), 2000u);
        for (std::size_t i = 100; i < 2000; i += 97) {
            EXPECT_EQ(capture.left[i], 64 * 256) << i;
            EXPECT_EQ(capture.right[i], -64 * 256) << i;
        }
    }
}

// High speed (0x48, then 0x90 or 0x91): the DSP takes no command until it
// is reset (0x90) or its block ends (0x91).
TEST(SbProDevice, HighSpeedModeEndsOnlyByResetOrTheSingleBlocksEnd) {
    for (SoundBlasterType type : kBothCards) {
        SCOPED_TRACE(Name(type));
        BootCard(type);
        ProgramChannel1(kBuffer, 8000, true);
        SetTimeConstant(256 - 23);  // 43478 samples a second
        SetBlockSize(2000);
        DspWrite(0x90);
        EXPECT_TRUE(vnpc::SoundBlasterStatus().highSpeed);
        EXPECT_EQ(vnpc::SoundBlasterStatus().frameRateHz, 43478u);
        DspWrite(0xE1);
        EXPECT_EQ(DspRead(), -1) << "no command in high-speed mode";
        DspWrite(0xD0);
        const std::uint16_t before = Channel1Count();
        vnpc::AdvanceSeconds(0.01);
        EXPECT_NE(Channel1Count(), before) << "a pause is no command either";
        vnpc::AdvanceClocks(ClockOfFrames(4000, 43478) - vnpc::NowClocks());
        EXPECT_EQ(g_irqClocks.size(), 2u);
        DspReset();
        EXPECT_EQ(DspRead(), 0xAA);
        EXPECT_FALSE(vnpc::SoundBlasterStatus().highSpeed);
        EXPECT_FALSE(vnpc::SoundBlasterStatus().transferActive);
        DspWrite(0xE1);
        EXPECT_NE(DspRead(), -1);
        DspRead();
        vnpc::Shutdown();

        BootCard(type);
        ProgramChannel1(kBuffer, 1000, false);
        SetTimeConstant(256 - 23);
        SetBlockSize(1000);
        DspWrite(0x91);
        EXPECT_TRUE(vnpc::SoundBlasterStatus().highSpeed);
        vnpc::AdvanceSeconds(0.05);
        EXPECT_EQ(g_irqClocks.size(), 1u);
        EXPECT_FALSE(vnpc::SoundBlasterStatus().highSpeed);
        DspWrite(0xE1);
        EXPECT_NE(DspRead(), -1) << "commands again after the single block";
        vnpc::Shutdown();
    }
}

// The Pro plays at most 23000 samples a second in normal mode and 44100 in
// high-speed mode (22050 stereo frames); the 16 has no such limits.
TEST(SbProDevice, RatesWithinTheProsLimits) {
    struct Case {
        SoundBlasterType type;
        bool highSpeed, stereo;
        std::uint8_t period;  // 256 - time constant
        std::uint32_t frameRateHz;
    };
    const std::vector<Case> cases = {
        {SoundBlasterType::SbPro2, false, false, 45, 22222},
        {SoundBlasterType::SbPro2, false, false, 23, 23000},
        {SoundBlasterType::SbPro2, true, false, 23, 43478},
        {SoundBlasterType::SbPro2, true, false, 16, 44100},
        {SoundBlasterType::SbPro2, true, true, 23, 21739},
        {SoundBlasterType::SbPro2, true, true, 16, 22050},
        {SoundBlasterType::SbPro2, false, true, 45, 11111},
        {SoundBlasterType::Sb16, false, false, 23, 43478},
        {SoundBlasterType::Sb16, true, false, 16, 62500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.type)) + (c.highSpeed ? " high speed" : " normal") +
                     (c.stereo ? " stereo" : " mono") + " period " + std::to_string(c.period));
        BootCard(c.type);
        MixerWrite(0x0E, c.stereo ? kStereo : 0);
        ProgramChannel1(kBuffer, 4000, true);
        SetTimeConstant(static_cast<std::uint8_t>(256 - c.period));
        SetBlockSize(1000);
        DspWrite(c.highSpeed ? 0x90 : 0x1C);
        EXPECT_EQ(vnpc::SoundBlasterStatus().frameRateHz, c.frameRateHz);
        vnpc::Shutdown();
    }
}

// DSP 4's commands do nothing on the Pro, and the bytes meant as their
// arguments reach it as commands: after each, the DSP still answers 0xE1 at
// once. No transfer starts, the 16-bit channel is never read and 0xF3
// raises nothing. The 16 runs the same bytes.
TEST(SbProDevice, Dsp4CommandsDoNothingOnThePro) {
    struct Case {
        SoundBlasterType type;
        bool transfer8, transfer16, irq16;
        std::uint32_t rateHz;
    };
    for (const Case& c : std::vector<Case>{{SoundBlasterType::SbPro2, false, false, false, 10000},
                                           {SoundBlasterType::Sb16, true, true, true, 44100}}) {
        SCOPED_TRACE(Name(c.type));
        BootCard(c.type);
        SetTimeConstant(256 - 100);
        for (std::uint8_t byte : {0x41, 0xAC, 0x44}) DspWrite(byte);
        EXPECT_EQ(vnpc::SoundBlasterStatus().rateHz, c.rateHz);
        if (c.type == SoundBlasterType::SbPro2) {
            DspWrite(0xE1);
            EXPECT_EQ(DspRead(), 3);
            EXPECT_EQ(DspRead(), 2);
        }
        ProgramChannel1(kBuffer, 1000, true);
        for (std::uint8_t byte : {0xC6, 0x00, 0x63, 0x00}) DspWrite(byte);  // 100 bytes
        EXPECT_EQ(vnpc::SoundBlasterStatus().transferActive, c.transfer8);
        DspReset();
        DspRead();
        // Channel 5: 1000 words at 0x30000.
        vnpc::OutByte(I8237_MASK_PORT(5), 0x05);
        vnpc::OutByte(I8237_CLEAR_FLIP_FLOP_PORT(5), 0);
        vnpc::OutByte(I8237_MODE_PORT(5), 0x59);
        vnpc::OutByte(I8237_ADDRESS_PORT(5), 0x00);
        vnpc::OutByte(I8237_ADDRESS_PORT(5), 0x80);
        vnpc::OutByte(I8237_COUNT_PORT(5), 999 & 0xFF);
        vnpc::OutByte(I8237_COUNT_PORT(5), 999 >> 8);
        vnpc::OutByte(I8237_PAGE_PORT_CH5, 0x03);
        vnpc::OutByte(I8237_MASK_PORT(5), 0x01);
        for (std::uint8_t byte : {0xB6, 0x10, 0x63, 0x00}) DspWrite(byte);
        vnpc::AdvanceSeconds(0.05);
        EXPECT_EQ(vnpc::DmaState(5).currentCount != 999, c.transfer16);
        DspReset();
        DspRead();
        g_irqClocks.clear();
        DspWrite(0xF3);
        vnpc::AdvanceSeconds(0.01);
        EXPECT_EQ(!g_irqClocks.empty(), c.irq16);
        DspWrite(0xE1);
        EXPECT_EQ(DspRead(), c.type == SoundBlasterType::SbPro2 ? 3 : 4);
        vnpc::Shutdown();
    }
}

// The left channel's RMS of a 5 kHz square wave (full-scale bytes
// alternating at 10989 samples a second) as the card of `type` puts it out.
double SquareWaveRms(SoundBlasterType type, bool speakerOn, std::uint8_t output) {
    vntest::ScratchDir dir;
    BootCard(type, dir.File("capture.wav"));
    std::uint8_t* memory = vnpc::ConventionalPointer(kBuffer);
    for (int i = 0; i < 4000; i++) memory[i] = i % 2 == 0 ? 0xFF : 0x01;
    MixerWrite(0x0E, output);
    ProgramChannel1(kBuffer, 4000, true);
    if (speakerOn) DspWrite(0xD1);
    SetTimeConstant(256 - 91);
    SetBlockSize(4000);
    DspWrite(0x1C);
    vnpc::AdvanceSeconds(0.2);
    vnpc::Shutdown();
    const vntest::Capture capture = vntest::ReadCapture(dir.File("capture.wav"));
    EXPECT_EQ(capture.problem, "");
    if (capture.left.size() < 8000) return -1;
    return Rms(capture.left, 1000, 8000);
}

// The Pro's speaker switch mutes its output and its output filter (0x0E bit
// 5 clear) turns a 5 kHz tone well down; the 16 plays it the same whatever
// the two say.
TEST(SbProDevice, ProsSpeakerSwitchAndOutputFilter) {
    const double unfiltered = SquareWaveRms(SoundBlasterType::SbPro2, true, kFilterOff);
    ASSERT_GT(unfiltered, 127 * 256 * 0.5);
    struct Case {
        SoundBlasterType type;
        bool speakerOn;
        std::uint8_t output;
        double low, high;  // the RMS expected, as parts of the unfiltered one
    };
    const std::vector<Case> cases = {
        {SoundBlasterType::SbPro2, false, kFilterOff, 0, 0},
        {SoundBlasterType::SbPro2, true, 0, 0.3, 0.65},
        {SoundBlasterType::Sb16, false, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.type)) + (c.speakerOn ? " speaker on" : " speaker off") +
                     (c.output & kFilterOff ? ", filter off" : ", filter on"));
        const double rms = SquareWaveRms(c.type, c.speakerOn, c.output);
        EXPECT_GE(rms, unfiltered * c.low);
        EXPECT_LE(rms, unfiltered * c.high);
    }
}

}  // namespace
