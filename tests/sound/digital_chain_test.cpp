// Digital sound through the whole chain in manual time: WAV samples loaded
// by the library and registered with our DIGITAL driver file, voices started
// through the voice table, the driver's Tick mixing into the card's DMA
// buffer from the 120 Hz timer interrupt, the emulated card playing it, and
// the machine's capture file read back sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/sound/sound_support.h"

namespace {

using vnsound::AllZero;
using vnsound::Bytes;
using vnsound::Capture;
using vnsound::ChainSettings;
using vnsound::FirstNonZero;
using vnsound::Samples;

class DigitalChain : public vnsound::SoundChain {};

constexpr std::uint32_t kOutputRate = 44100;

// One voice at the output rate and unity volume, hard left or right: the
// sample comes out in that channel exactly (an 8-bit sample as its values
// times 256), and the other channel stays silent.
TEST_F(DigitalChain, OneVoiceAtUnityReproducesTheSampleInOneChannel) {
    const Samples signal = vnsound::TestSignal(3000);
    Bytes eightBit;
    Samples eightBitExpected;
    for (std::size_t i = 0; i < 3000; i++) {
        const auto byte = static_cast<std::uint8_t>((i * 7 + 3) % 251 + 2);
        eightBit.push_back(byte);
        eightBitExpected.push_back(static_cast<std::int16_t>((byte - 128) * 256));
    }
    struct Case {
        const char* what;
        int bits;
        Bytes data;
        Samples expected;
        std::uint8_t pan;
    };
    const std::vector<Case> cases = {
        {"16-bit, hard left", 16, vnsound::Le16Bytes(signal), signal, 0},
        {"16-bit, hard right", 16, vnsound::Le16Bytes(signal), signal, 255},
        {"8-bit, hard left", 8, eightBit, eightBitExpected, 0},
        {"8-bit, hard right", 8, eightBit, eightBitExpected, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Start(), 4);
        SampleRecord* sample = LoadWav("s.wav", vnsound::MonoWav(c.bits, c.data));
        ASSERT_NE(sample, nullptr);
        Play(0, sample, kOutputRate, 64, c.pan);
        Seconds(0.5);
        VN_FreeWav(sample);
        const Capture capture = Finish();
        ASSERT_EQ(capture.problem, "");
        const Samples& loud = c.pan == 0 ? capture.left : capture.right;
        const Samples& quiet = c.pan == 0 ? capture.right : capture.left;
        const std::size_t first = FirstNonZero(loud);
        ASSERT_LT(first + c.expected.size(), loud.size());
        const Samples played(loud.begin() + first, loud.begin() + first + c.expected.size());
        EXPECT_EQ(played, c.expected);
        EXPECT_TRUE(AllZero(loud, first + c.expected.size(), loud.size()));
        EXPECT_TRUE(AllZero(quiet, 0, quiet.size()));
    }
}

TEST_F(DigitalChain, CentrePanGivesBothChannelsTheSame) {
    ASSERT_EQ(Start(), 4);
    const Samples signal = vnsound::TestSignal(4000);
    SampleRecord* sample = LoadWav("s.wav", vnsound::MonoWav(16, vnsound::Le16Bytes(signal)));
    ASSERT_NE(sample, nullptr);
    Play(0, sample, 31000, 64, 128);
    Seconds(0.5);
    VN_FreeWav(sample);
    const Capture capture = Finish();
    ASSERT_EQ(capture.problem, "");
    EXPECT_EQ(capture.left, capture.right);
    const std::size_t first = FirstNonZero(capture.left);
    ASSERT_LT(first, capture.left.size());
    // Constant power: the centre is 1/sqrt(2) of unity in each channel.
    const auto peak = *std::max_element(capture.left.begin(), capture.left.end());
    const auto sourcePeak = *std::max_element(signal.begin(), signal.end());
    EXPECT_NEAR(peak, sourcePeak * 0.7071, sourcePeak * 0.01);
}

}  // namespace
