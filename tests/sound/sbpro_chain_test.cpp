// vnsbpro.drv through the whole chain in manual time, on a Sound Blaster Pro
// 2 and on a 16: every format the setup offers for it plays a tone at its
// true pitch (the driver mixes at the rate the card's time constant gives)
// with its pan; a setup it cannot play, or a card set otherwise, fails Init
// with its reason on the debug port; stopping leaves the card as it was.
// And vnsb16.drv on a Pro fails Init with its reason, cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/sb16.h"
#include "tests/machine/card_ports.h"
#include "tests/sound/sound_support.h"
#include "tests/support/debug_log.h"

namespace {

using vnpc::SoundBlasterType;
using vnsound::Capture;
using vnsound::ChainSettings;
using vnsound::Samples;

class ProChain : public vnsound::SoundChain {
  protected:
    static void SetUpTestSuite() { LoadDrivers("vnsbpro.drv"); }
};

class Sb16DriverOnAPro : public vnsound::SoundChain {};

const char* Name(SoundBlasterType type) {
    return type == SoundBlasterType::SbPro2 ? "Sound Blaster Pro 2" : "Sound Blaster 16";
}

constexpr double kToneHz = 1000;
constexpr std::uint32_t kToneRate = 22050;

// A 16-bit sine of kToneHz at kToneRate, `seconds` long.
Samples Tone(double seconds) {
    Samples out(static_cast<std::size_t>(seconds * kToneRate));
    for (std::size_t i = 0; i < out.size(); i++) {
        out[i] = static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * kToneHz * i / kToneRate));
    }
    return out;
}

// The tone's frequency in `channel`, from its first and last rising zero
// crossings (placed between samples); 0 when it has fewer than two.
double MeasuredHz(const Samples& channel) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < channel.size(); i++) {
        if (channel[i - 1] < 0 && channel[i] >= 0) {
            const double at =
                double(i - 1) + double(-channel[i - 1]) / (channel[i] - channel[i - 1]);
            if (first < 0) first = at;
            last = at;
            crossings++;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * double(vnpc::kAudioRateHz) / (last - first);
}

bool Silent(const Samples& channel) {
    for (std::int16_t s : channel) {
        if (s != 0) return false;
    }
    return true;
}

// Each format vnsetup offers for the Pro, on both cards: the tone at its
// pitch within 0.05 % (a driver mixing at the rate asked instead of the
// time constant's would be 0.3 to 1.4 % off), in the channel of its pan in
// stereo, the same in both channels in mono.
TEST_F(ProChain, EveryFormatPlaysTheToneAtItsPitchWithItsPan) {
    struct Format {
        const char* what;
        bool stereo;
        std::uint32_t rateHz;
    };
    const std::vector<Format> formats = {
        {"mono 44100 Hz (high speed)", false, 44100},
        {"mono 11025 Hz", false, 11025},
        {"stereo 22050 Hz (high speed)", true, 22050},
        {"stereo 11025 Hz", true, 11025},
    };
    const Samples tone = Tone(0.5);
    for (SoundBlasterType card : {SoundBlasterType::SbPro2, SoundBlasterType::Sb16}) {
        for (const Format& format : formats) {
            for (std::uint8_t pan : {0, 255}) {
                SCOPED_TRACE(std::string(Name(card)) + ", " + format.what + ", pan " +
                             std::to_string(pan));
                ChainSettings settings;
                settings.cardType = card;
                settings.formatFlags = format.stereo ? VN_FORMAT_STEREO : 0;
                settings.rateHz = format.rateHz;
                ASSERT_EQ(Start(settings), 4);
                SampleRecord* sample =
                    LoadWav("tone.wav", vntest::WavFile(vnsound::Le16Bytes(tone), 16, kToneRate));
                ASSERT_NE(sample, nullptr);
                Play(0, sample, kToneRate, 64, pan);
                Seconds(0.7);
                VN_FreeWav(sample);
                const Capture capture = Finish();
                ASSERT_EQ(capture.problem, "");
                const Samples& loud = pan == 0 || !format.stereo ? capture.left : capture.right;
                const Samples& other = pan == 0 || !format.stereo ? capture.right : capture.left;
                EXPECT_NEAR(MeasuredHz(loud), kToneHz, kToneHz * 0.0005);
                if (format.stereo) {
                    EXPECT_TRUE(Silent(other));
                } else {
                    EXPECT_EQ(capture.left, capture.right);
                }
            }
        }
    }
}

TEST_F(ProChain, InitRefusesWhatItCannotPlayWithItsReason) {
    struct Case {
        SoundBlasterType card;
        std::uint8_t format;
        std::uint8_t cardIrq;
        int granted;
        const char* log;
    };
    const char* const kEightBitOnly =
        "vnsbpro: plays 8-bit sound only; the setup asks for 16-bit\n";
    const std::vector<Case> cases = {
        {SoundBlasterType::SbPro2, VN_FORMAT_16BIT, 0, -1, kEightBitOnly},
        {SoundBlasterType::Sb16, VN_FORMAT_16BIT | VN_FORMAT_STEREO, 0, -1, kEightBitOnly},
        {SoundBlasterType::Sb16, 0, 7, -1, "vnsbpro: the card is not set to the setup's IRQ 5\n"},
        {SoundBlasterType::SbPro2, VN_FORMAT_STEREO, 0, 4, ""},
        {SoundBlasterType::Sb16, VN_FORMAT_STEREO, 0, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.card)) + ", format " + std::to_string(c.format));
        vntest::DebugLog log(dir_);
        ChainSettings settings;
        settings.cardType = c.card;
        settings.formatFlags = c.format;
        settings.rateHz = 22050;
        settings.irq = 5;
        settings.cardIrq = c.cardIrq;
        EXPECT_EQ(Start(settings), c.granted);
        EXPECT_EQ(vntest::LinesStartingWith(log, "vnsbpro"), c.log);
        if (c.granted < 0) {
            EXPECT_EQ(vntest::Text(VN_LastError), vntest::kDigitalText);
        }
        Stop();
        vnpc::Shutdown();
    }
}

// After output in high-speed stereo, the driver's shutdown leaves the DSP
// taking commands again, idle, and mixer register 0x0E as it found it.
TEST_F(ProChain, ShutdownLeavesTheCardAsItWas) {
    ChainSettings settings;
    settings.cardType = SoundBlasterType::SbPro2;
    settings.formatFlags = VN_FORMAT_STEREO;
    settings.rateHz = 22050;
    ASSERT_EQ(Start(settings), 4);
    EXPECT_TRUE(vnpc::SoundBlasterStatus().highSpeed);
    EXPECT_TRUE(vnpc::SoundBlasterStatus().stereo);
    Seconds(0.5);
    EXPECT_GE(vnpc::SoundBlasterStatus().interrupts, 2u) << "two blocks of 4096 frames";
    Stop();
    EXPECT_FALSE(vnpc::SoundBlasterStatus().transferActive);
    EXPECT_FALSE(vnpc::SoundBlasterStatus().highSpeed);
    EXPECT_EQ(vnsound::MixerRead(0x0E), 0x00);
    vnsound::DspWrite(0xE1);
    EXPECT_EQ(vnsound::DspRead(), 3);
    EXPECT_EQ(vnsound::DspRead(), 2);
}

// vnsb16.drv needs DSP 4's commands: on a Pro its Init fails with the
// reason on the debug port and the library's text, the card's IRQ stays
// masked and its vector as it was.
TEST_F(Sb16DriverOnAPro, InitFailsWithItsReason) {
    vntest::DebugLog log(dir_);
    ChainSettings settings;
    settings.cardType = SoundBlasterType::SbPro2;
    settings.formatFlags = 0;
    settings.rateHz = 22050;
    // The vector as the machine boots with it.
    vnpc::Boot(vntest::TestMachineConfig({.soundBlaster = true}));
    const vnpc::Vector before = vnpc::GetVector(8 + VN_DEFAULT_IRQ);
    vnpc::Shutdown();
    EXPECT_EQ(Start(settings), -1);
    EXPECT_EQ(vntest::LinesStartingWith(log, "vnsb16"),
              "vnsb16: needs a DSP of version 4 or later; the card's is version 3\n");
    EXPECT_EQ(vntest::Text(VN_LastError), vntest::kDigitalText);
    EXPECT_EQ(VN_DigitalOk, 0);
    Stop();
    EXPECT_EQ(vnpc::InByte(0x21) & (1 << VN_DEFAULT_IRQ), 1 << VN_DEFAULT_IRQ);
    EXPECT_EQ(vnpc::GetVector(8 + VN_DEFAULT_IRQ).offset, before.offset);
}

}  // namespace
