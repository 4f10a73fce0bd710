// Digital sound through the whole chain in manual time: WAV samples loaded
// by the library and registered with our DIGITAL driver file, voices started
// through the voice table, the driver's Tick mixing into the card's DMA
// buffer from the 120 Hz timer interrupt, the emulated card playing it, and
// the machine's capture file read back sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/audio_mix.h"
#include "machine/dma.h"
#include "machine/sb16.h"
#include "platform/heap_faults.h"
#include "tests/sound/sound_support.h"
#include "tests/support/debug_log.h"

namespace {

using vnsound::AllZero;
using vnsound::Bytes;
using vnsound::Capture;
using vnsound::ChainSettings;
using vnsound::FirstNonZero;
using vnsound::Samples;

class DigitalChain : public vnsound::SoundChain {
  protected:
    // `signal` as a 16-bit 22050 Hz sample played once on voice 0 at unity
    // volume, at `rate` and `pan`, for `seconds`; then everything taken
    // down and the capture read (its problem says so when the sample was
    // refused).
    Capture PlayOnce(const Samples& signal, std::uint32_t rate, std::uint8_t pan, double seconds) {
        SampleRecord* sample =
            LoadWav("s.wav", vntest::WavFile(vnsound::Le16Bytes(signal), 16, 22050));
        if (sample == nullptr) {
            Capture refused = Finish();
            refused.problem = "the library refused the sample";
            return refused;
        }
        Play(0, sample, rate, 64, pan);
        Seconds(seconds);
        VN_FreeWav(sample);
        return Finish();
    }
};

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
        SampleRecord* sample = LoadWav("s.wav", vntest::WavFile(c.data, c.bits, 22050));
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
    const Capture capture = PlayOnce(signal, 31000, 128, 0.5);
    ASSERT_EQ(capture.problem, "");
    EXPECT_EQ(capture.left, capture.right);
    const std::size_t first = FirstNonZero(capture.left);
    ASSERT_LT(first, capture.left.size());
    // Constant power: the centre is 1/sqrt(2) of unity in each channel.
    const auto peak = *std::max_element(capture.left.begin(), capture.left.end());
    const auto sourcePeak = *std::max_element(signal.begin(), signal.end());
    EXPECT_NEAR(peak, sourcePeak * 0.7071, sourcePeak * 0.01);
}

TEST_F(DigitalChain, LoopedRegionRepeatsExactly) {
    ASSERT_EQ(Start(), 4);
    const Samples signal = vnsound::TestSignal(1000);
    SampleRecord* sample = LoadWav("s.wav", vntest::WavFile(vnsound::Le16Bytes(signal), 16, 22050));
    ASSERT_NE(sample, nullptr);
    constexpr std::uint32_t kLoopStart = 200, kLoopEnd = 700;
    Play(0, sample, kOutputRate, 64, 0, VN_SAMPLE_FLAG_LOOP, kLoopStart, kLoopEnd);
    Seconds(0.4);
    EXPECT_NE(VN_VoiceStatus(0), 0) << "a looping voice never ends by itself";
    VN_FreeWav(sample);
    const Capture capture = Finish();
    ASSERT_EQ(capture.problem, "");
    const std::size_t first = FirstNonZero(capture.left);
    ASSERT_LT(first + kLoopEnd, capture.left.size());
    EXPECT_EQ(Samples(capture.left.begin() + first, capture.left.begin() + first + kLoopEnd),
              Samples(signal.begin(), signal.begin() + kLoopEnd));
    const Samples loop(signal.begin() + kLoopStart, signal.begin() + kLoopEnd);
    const std::size_t length = kLoopEnd - kLoopStart;
    int repeats = 0;
    for (std::size_t at = first + kLoopEnd; at + length <= capture.left.size() - 4000;
         at += length) {
        ASSERT_EQ(Samples(capture.left.begin() + at, capture.left.begin() + at + length), loop)
            << "repeat " << repeats;
        repeats++;
    }
    EXPECT_GT(repeats, 20);
}

// The driver sets playing when it takes the region and clears it at the
// region's end; from then on the voice adds nothing.
TEST_F(DigitalChain, PlayingTurnsZeroAtTheEnd) {
    ASSERT_EQ(Start(), 4);
    const Samples signal = vnsound::TestSignal(4410);  // 0.1 s at the voice's rate
    SampleRecord* sample = LoadWav("s.wav", vntest::WavFile(vnsound::Le16Bytes(signal), 16, 22050));
    ASSERT_NE(sample, nullptr);
    Play(1, sample, kOutputRate, 64, 255);
    EXPECT_EQ(VN_VoiceStatus(1), 0) << "the host never sets playing itself";
    Seconds(0.02);
    EXPECT_EQ(VN_VoiceStatus(1), 1);
    EXPECT_EQ(static_cast<int>(VoiceTable[1].startMark), 0) << "the driver took the region";
    Seconds(0.05);
    EXPECT_EQ(VN_VoiceStatus(1), 1);
    Seconds(0.1);
    EXPECT_EQ(VN_VoiceStatus(1), 0);
    Seconds(0.2);
    VN_FreeWav(sample);
    const Capture capture = Finish();
    ASSERT_EQ(capture.problem, "");
    const std::size_t first = FirstNonZero(capture.right);
    ASSERT_LT(first + signal.size(), capture.right.size());
    EXPECT_TRUE(AllZero(capture.right, first + signal.size(), capture.right.size()));
}

// Clearing playing from the host stops the voice: it fades out within a
// few milliseconds after the mix catches up, and stays silent.
TEST_F(DigitalChain, ClearingPlayingStopsTheVoice) {
    ASSERT_EQ(Start(), 4);
    const Samples signal = vnsound::TestSignal(44100);
    SampleRecord* sample = LoadWav("s.wav", vntest::WavFile(vnsound::Le16Bytes(signal), 16, 22050));
    ASSERT_NE(sample, nullptr);
    Play(2, sample, kOutputRate, 64, 0);
    Seconds(0.2);
    const std::size_t stopFrame = vnpc::AudioFrameAt(vnpc::NowClocks());
    VN_StopVoice(2);
    EXPECT_EQ(VN_VoiceStatus(2), 0);
    Seconds(0.3);
    EXPECT_EQ(VN_VoiceStatus(2), 0);
    VN_FreeWav(sample);
    const Capture capture = Finish();
    ASSERT_EQ(capture.problem, "");
    std::size_t last = capture.left.size();
    while (last > 0 && capture.left[last - 1] == 0) last--;
    // Mixing runs 30 ms ahead of the card, Ticks come every 8.3 ms, the
    // fade takes 5 ms.
    EXPECT_GT(last, stopFrame);
    EXPECT_LT(last, stopFrame + 44100 * 50 / 1000);
    const std::size_t first = FirstNonZero(capture.left);
    for (std::size_t i = first; i < last; i++) {
        ASSERT_LE(std::abs(capture.left[i]), std::abs(signal[i - first])) << "frame " << i;
    }
}

// Voices that add up beyond full scale are turned down by the output
// stage's limiter: after its attack they hold just below full scale, what
// the attack lets through saturates at the limits, and none wraps to the
// other sign. (Before the limiter they saturated on every sample.)
TEST_F(DigitalChain, VoicesAddingUpAreLimitedAndNeverWrap) {
    struct Case {
        const char* what;
        int voices;
        std::int16_t level;
    };
    const std::vector<Case> cases = {
        {"2 voices at 20000", 2, 20000},
        {"32 voices at full scale", 32, 32767},
    };
    constexpr std::size_t kAttackFrames = 44100 * 5 / 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainSettings settings;
        settings.voicesWanted = static_cast<std::int8_t>(c.voices);
        ASSERT_EQ(Start(settings), c.voices);
        Samples block;
        for (int i = 0; i < 1000; i++) block.push_back(i % 200 < 100 ? c.level : -c.level);
        SampleRecord* sample =
            LoadWav("s.wav", vntest::WavFile(vnsound::Le16Bytes(block), 16, 22050));
        ASSERT_NE(sample, nullptr);
        for (int v = 0; v < c.voices; v++)
            Play(static_cast<std::uint8_t>(v), sample, kOutputRate, 64, 0);
        Seconds(0.3);
        const vnpc::AudioMixStatistics limited = vnpc::AudioMixStatisticsNow();
        VN_FreeWav(sample);
        const Capture capture = Finish();
        ASSERT_EQ(capture.problem, "");
        const std::size_t first = FirstNonZero(capture.left);
        ASSERT_LT(first + block.size(), capture.left.size());
        for (std::size_t i = 0; i < block.size(); i++) {
            const int got = capture.left[first + i];
            ASSERT_EQ(got > 0, block[i] > 0) << "frame " << i;
            if (i < kAttackFrames) continue;
            ASSERT_GT(std::abs(got), 30000) << "frame " << i;
            ASSERT_LT(std::abs(got), 32500) << "frame " << i;
        }
        EXPECT_GT(limited.framesLimited, block.size() - kAttackFrames);
        EXPECT_GT(limited.maxGainReductionDb, 0.05);
        EXPECT_LT(limited.clippedSamples, kAttackFrames) << "only the attack lets peaks through";
    }
}

TEST_F(DigitalChain, InitGrantsTheVoicesWantedUpTo32) {
    const std::vector<std::pair<int, int>> cases = {{4, 4},    {1, 1},  {32, 32}, {33, 32},
                                                    {127, 32}, {0, 32}, {-1, 32}, {-128, 32}};
    for (const auto& [wanted, granted] : cases) {
        SCOPED_TRACE(wanted);
        ChainSettings settings;
        settings.voicesWanted = static_cast<std::int8_t>(wanted);
        EXPECT_EQ(Start(settings), granted);
        Stop();
    }
}

// Without a card where the setup says, Init fails and the library reports
// the DIGITAL card's text; the driver leaves the machine as it found it.
TEST_F(DigitalChain, NoCardAtTheConfiguredPortFailsInit) {
    struct Case {
        const char* what;
        bool card;
        std::uint16_t basePort;
    };
    const std::vector<Case> cases = {
        {"no card in the machine", false, 0},
        {"card at 0x220, setup says 0x240", true, 0x240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainSettings settings;
        settings.card = c.card;
        settings.basePort = c.basePort;
        EXPECT_EQ(Start(settings), -1);
        EXPECT_EQ(vntest::Text(VN_LastError), vntest::kDigitalText);
        EXPECT_EQ(VN_DigitalOk, 0);
        const vnpc::Vector vector = vnpc::GetVector(8 + VN_DEFAULT_IRQ);
        Stop();
        EXPECT_EQ(vnpc::InByte(0x21) & (1 << VN_DEFAULT_IRQ), 1 << VN_DEFAULT_IRQ)
            << "IRQ still masked";
        EXPECT_EQ(vector.offset, vnpc::GetVector(8 + VN_DEFAULT_IRQ).offset);
        vnpc::Shutdown();
    }
}

// A card set to other DMA channels or another IRQ than the setup says plays
// nothing: Init refuses it and says why on the debug port. With the card set
// as the setup says, Init succeeds and writes nothing there.
TEST_F(DigitalChain, ACardSetOtherwiseThanTheSetupFailsInitWithItsReason) {
    constexpr std::uint8_t kMono8 = 0;
    constexpr std::uint8_t kStereo16 = VN_FORMAT_STEREO | VN_FORMAT_16BIT;
    struct Case {
        const char* what;
        std::uint8_t format;
        std::uint8_t cardIrq, cardDma8, cardDma16;
        int granted;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"8-bit output, card on DMA 3 against 1", kMono8, 0, 3, 7, -1,
         "vnsb16: the card is not set to the setup's DMA channel 1\n"},
        {"16-bit output, card on DMA 7 against 5", kStereo16, 0, 3, 7, -1,
         "vnsb16: the card is not set to the setup's DMA channel 5\n"},
        {"card on IRQ 7 against 5", kStereo16, 7, 0, 0, -1,
         "vnsb16: the card is not set to the setup's IRQ 5\n"},
        {"card as the setup says, 8-bit", kMono8, 5, 1, 5, 4, ""},
        {"card as the setup says, 16-bit", kStereo16, 5, 1, 5, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vntest::DebugLog log(dir_);
        ChainSettings settings;
        settings.formatFlags = c.format;
        settings.irq = 5;
        settings.dma8 = 1;
        settings.dma16 = 5;
        settings.cardIrq = c.cardIrq;
        settings.cardDma8 = c.cardDma8;
        settings.cardDma16 = c.cardDma16;
        EXPECT_EQ(Start(settings), c.granted);
        // The probe MIDI driver reports on the same port: only the DIGITAL
        // driver's lines count here.
        EXPECT_EQ(vntest::LinesStartingWith(log, "vnsb16"), c.log);
        if (c.granted < 0) {
            EXPECT_EQ(vntest::Text(VN_LastError), vntest::kDigitalText);
        }
        Stop();
        vnpc::Shutdown();
    }
}

// Every output format of the setup record: the 16-bit sample comes out at
// the format's precision (8-bit output keeps the top 8 bits), in one
// channel for a hard pan in stereo and in both for mono.
TEST_F(DigitalChain, EveryOutputFormatPlaysTheSample) {
    const Samples signal = vnsound::TestSignal(2000);
    Samples top8;
    for (std::int16_t s : signal) top8.push_back(static_cast<std::int16_t>((s >> 8) * 256));
    struct Case {
        const char* what;
        std::uint8_t format;
        const Samples* expected;
    };
    const std::vector<Case> cases = {
        {"16-bit stereo", VN_FORMAT_16BIT | VN_FORMAT_STEREO, &signal},
        {"16-bit mono", VN_FORMAT_16BIT, &signal},
        {"8-bit stereo", VN_FORMAT_STEREO, &top8},
        {"8-bit mono", 0, &top8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainSettings settings;
        settings.formatFlags = c.format;
        ASSERT_EQ(Start(settings), 4);
        const Capture capture = PlayOnce(signal, kOutputRate, 0, 0.3);
        ASSERT_EQ(capture.problem, "");
        const std::size_t first = FirstNonZero(capture.left);
        ASSERT_LT(first + signal.size(), capture.left.size());
        EXPECT_EQ(
            Samples(capture.left.begin() + first, capture.left.begin() + first + signal.size()),
            *c.expected);
        if (c.format & VN_FORMAT_STEREO) {
            EXPECT_TRUE(AllZero(capture.right, 0, capture.right.size()));
        } else {
            EXPECT_EQ(capture.left, capture.right);
        }
    }
}

// At an output rate of half the host's, the card's frames come out with a
// linearly interpolated frame between each two.
TEST_F(DigitalChain, LowerCardRateIsInterpolatedToTheHostRate) {
    ChainSettings settings;
    settings.rateHz = 22050;
    ASSERT_EQ(Start(settings), 4);
    const Samples signal = vnsound::TestSignal(1000);
    const Capture capture = PlayOnce(signal, 22050, 0, 0.3);
    ASSERT_EQ(capture.problem, "");
    const std::size_t first = FirstNonZero(capture.left);
    ASSERT_LT(first + 2 * signal.size(), capture.left.size());
    const auto half = [](int from, int to) { return from + (((to - from) * 16384) >> 15); };
    EXPECT_EQ(capture.left[first], half(0, signal[0]));
    for (std::size_t k = 0; k + 1 < signal.size(); k++) {
        ASSERT_EQ(capture.left[first + 1 + 2 * k], signal[k]) << k;
        ASSERT_EQ(capture.left[first + 2 + 2 * k], half(signal[k], signal[k + 1])) << k;
    }
}

// A voice's rate is the sample's own: a sample at 11025 Hz lasts four times
// as long at the 44100 Hz output, passing through the sample's values.
TEST_F(DigitalChain, VoiceRateStretchesTheSample) {
    ASSERT_EQ(Start(), 4);
    Samples ramp;
    for (int i = 0; i < 1000; i++) ramp.push_back(static_cast<std::int16_t>(1000 + i * 16));
    const Capture capture = PlayOnce(ramp, 11025, 0, 0.4);
    ASSERT_EQ(capture.problem, "");
    const std::size_t first = FirstNonZero(capture.left);
    std::size_t last = capture.left.size();
    while (last > 0 && capture.left[last - 1] == 0) last--;
    EXPECT_EQ(last - first, ramp.size() * 4);
    for (std::size_t i = 0; i + 4 < last - first; i++) {
        // Interpolation between neighbours of the ramp: 16 per source step.
        ASSERT_EQ(capture.left[first + i], 1000 + static_cast<int>(i) * 4) << i;
    }
}

// Samples: a released handle no longer plays, even when its slot holds a
// new sample; a voice on a sample that is released stops at once.
TEST_F(DigitalChain, ReleasedSamplesStopAndTheirHandlesAreRefused) {
    ASSERT_EQ(Start(), 4);
    const Bytes wav = vntest::WavFile(vnsound::Le16Bytes(vnsound::TestSignal(44100)), 16, 22050);
    SampleRecord* first = LoadWav("a.wav", wav);
    ASSERT_NE(first, nullptr);
    SampleRecord stale = *first;
    Play(0, first, kOutputRate, 64, 0);
    Seconds(0.05);
    ASSERT_EQ(VN_VoiceStatus(0), 1);
    VN_FreeWav(first);
    EXPECT_EQ(VN_VoiceStatus(0), 0) << "releasing the sample stops its voice";
    SampleRecord* second = LoadWav("b.wav", wav);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->handle, stale.handle);
    Play(1, &stale, kOutputRate, 64, 0);
    Seconds(0.05);
    EXPECT_EQ(VN_VoiceStatus(1), 0) << "a stale handle plays nothing";
    EXPECT_EQ(static_cast<int>(VoiceTable[1].startMark), 0);
    VN_FreeWav(second);
}

// RegisterSample refuses (bit 15 set) when the heap has no block for the
// data or every handle is taken; the library then hands out no record.
TEST_F(DigitalChain, RegisterSampleRefusesWithoutMemoryOrHandles) {
    ASSERT_EQ(Start(), 4);
    const Bytes wav = vntest::WavFile(Bytes(100, 0x90), 8, 22050);
    const int liveBefore = PlatformHeapLiveBlocks();
    PlatformHeapFailAfter(1);  // the library's record, then not the driver's data
    EXPECT_EQ(LoadWav("a.wav", wav), nullptr);
    PlatformHeapFailNever();
    EXPECT_EQ(PlatformHeapLiveBlocks(), liveBefore);

    std::vector<SampleRecord*> samples;
    for (;;) {
        SampleRecord* sample = LoadWav("a.wav", wav);
        if (sample == nullptr) break;
        samples.push_back(sample);
        ASSERT_LT(samples.size(), 1000u);
    }
    EXPECT_EQ(samples.size(), 128u);
    VN_FreeWav(samples.back());
    samples.pop_back();
    SampleRecord* again = LoadWav("a.wav", wav);
    EXPECT_NE(again, nullptr) << "a released handle's slot is free again";
    if (again != nullptr) samples.push_back(again);
    for (SampleRecord* sample : samples) VN_FreeWav(sample);
    EXPECT_EQ(PlatformHeapLiveBlocks(), liveBefore);
}

// Every IRQ line and DMA channel the setup program offers: the driver
// takes over the line's vector and unmasks it while output runs, the card's
// block interrupts reach its handler and are acknowledged (the card raises
// no second one before that), the sample plays, and Stop gives the vector
// and the mask back.
TEST_F(DigitalChain, EveryIrqAndDmaSettingWorks) {
    struct Case {
        std::uint8_t irq, dma8, dma16, format;
        std::uint32_t vector;
        std::uint16_t maskPort;
        std::uint8_t maskBit;
    };
    const std::vector<Case> cases = {
        {5, 1, 5, VN_FORMAT_16BIT | VN_FORMAT_STEREO, 0x0D, 0x21, 5},
        {7, 3, 6, VN_FORMAT_16BIT, 0x0F, 0x21, 7},
        {2, 0, 7, VN_FORMAT_16BIT | VN_FORMAT_STEREO, 0x71, 0xA1, 1},  // IRQ 2 is line 9 on an AT
        {10, 3, 5, VN_FORMAT_STEREO, 0x72, 0xA1, 2},
        {5, 1, 5, 0, 0x0D, 0x21, 5},
    };
    const Samples signal = vnsound::TestSignal(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE("IRQ " + std::to_string(c.irq) + ", DMA " + std::to_string(c.dma8) + "/" +
                     std::to_string(c.dma16) + ", format " + std::to_string(c.format));
        ChainSettings settings;
        settings.irq = c.irq;
        settings.dma8 = c.dma8;
        settings.dma16 = c.dma16;
        settings.formatFlags = c.format;
        ASSERT_EQ(Start(settings), 4);
        const vnpc::Vector before = vnpc::GetVector(c.vector);
        SampleRecord* sample =
            LoadWav("s.wav", vntest::WavFile(vnsound::Le16Bytes(signal), 16, 22050));
        ASSERT_NE(sample, nullptr);
        Play(0, sample, kOutputRate, 64, 0);
        EXPECT_EQ(vnpc::InByte(c.maskPort) & (1 << c.maskBit), 0) << "line unmasked";
        const std::uint32_t interruptsBefore = vnpc::SoundBlasterStatus().interrupts;
        Seconds(1.0);
        // Blocks of half the driver's 8192-frame buffer: about 10.8 a second.
        EXPECT_GE(vnpc::SoundBlasterStatus().interrupts - interruptsBefore, 10u);
        const int channel =
            (c.format & VN_FORMAT_16BIT) ? (c.dma16 ? c.dma16 : 5) : (c.dma8 ? c.dma8 : 1);
        EXPECT_FALSE(vnpc::DmaState(channel).masked);
        VN_FreeWav(sample);
        Stop();
        EXPECT_NE(vnpc::InByte(c.maskPort) & (1 << c.maskBit), 0) << "line masked again";
        EXPECT_TRUE(vnpc::DmaState(channel).masked);
        EXPECT_NE(vnpc::GetVector(c.vector).offset, before.offset)
            << "the handler in place while output ran is gone";
        const Capture capture = Finish();
        ASSERT_EQ(capture.problem, "");
        const std::size_t first = FirstNonZero(capture.left);
        ASSERT_LT(first + signal.size(), capture.left.size());
    }
}

std::uint32_t LargestDosBlockParagraphs() {
    InterruptRegisters regs{};
    regs.eax = 0x0100;
    regs.ebx = 0xFFFF;  // more than there is: the answer names the largest block
    vnpc::SoftwareInterrupt(0x31, &regs, &regs);
    return regs.ebx & 0xFFFF;
}

// Shutdown gives back everything the driver took: its conventional memory,
// the IRQ vector and mask, and the sample data it still held (a record the
// application frees afterwards releases nothing twice).
TEST_F(DigitalChain, ShutdownGivesEverythingBack) {
    // A machine as it boots (Start boots another, alike) gives the state
    // to come back to.
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.audioOutput = "none";
    config.opl3 = false;
    vnpc::Boot(config);
    const std::uint32_t freeParagraphs = LargestDosBlockParagraphs();
    const vnpc::Vector vector = vnpc::GetVector(8 + VN_DEFAULT_IRQ);
    const int liveBlocks = PlatformHeapLiveBlocks();
    ASSERT_EQ(Start(), 4);
    EXPECT_LT(LargestDosBlockParagraphs(), freeParagraphs) << "the DMA buffer is taken";
    SampleRecord* kept = LoadWav("a.wav", vntest::WavFile(Bytes(5000, 0xA0), 8, 22050));
    ASSERT_NE(kept, nullptr);
    Play(0, kept, kOutputRate, 64, 0);
    Seconds(0.05);
    EXPECT_EQ(VN_VoiceStatus(0), 1);
    Stop();
    EXPECT_EQ(VN_VoiceStatus(0), 0) << "stopping the output silences the voices";
    EXPECT_EQ(LargestDosBlockParagraphs(), freeParagraphs);
    EXPECT_EQ(vnpc::GetVector(8 + VN_DEFAULT_IRQ).offset, vector.offset);
    EXPECT_EQ(vnpc::GetVector(8 + VN_DEFAULT_IRQ).selector, vector.selector);
    EXPECT_NE(vnpc::InByte(0x21) & (1 << VN_DEFAULT_IRQ), 0);
    EXPECT_EQ(PlatformHeapLiveBlocks(), liveBlocks + 1) << "only the application's record is left";
    VN_FreeWav(kept);
    EXPECT_EQ(PlatformHeapLiveBlocks(), liveBlocks);
}

// Manual time is deterministic: the same run gives the same capture bytes.
TEST_F(DigitalChain, SameRunGivesTheSameCaptureBytes) {
    const auto run = [this]() {
        EXPECT_EQ(Start(), 4);
        const Bytes wav =
            vntest::WavFile(vnsound::Le16Bytes(vnsound::TestSignal(30000)), 16, 22050);
        SampleRecord* sample = LoadWav("s.wav", wav);
        EXPECT_NE(sample, nullptr);
        if (sample == nullptr) return Bytes();
        Play(0, sample, 11025, 50, 30);
        Play(1, sample, 17000, 64, 200);
        Seconds(0.2);
        VN_SetVoiceVolume(0, 10);
        VN_SetVoicePan(1, 128);
        Seconds(0.2);
        VN_StopVoice(1);
        Seconds(0.2);
        VN_FreeWav(sample);
        EXPECT_EQ(Finish().problem, "");
        return vntest::ReadBytes(capturePath_);
    };
    const Bytes first = run();
    const Bytes second = run();
    EXPECT_GT(first.size(), 44u + 44100u * 4 / 2);
    EXPECT_TRUE(first == second);
}

// Volume and pan changes while a voice sounds ramp over about 5 ms in small
// steps: no jump in either channel, and the new level holds afterwards.
TEST_F(DigitalChain, VolumeAndPanChangesAreRamped) {
    constexpr std::int16_t kLevel = 16000;
    struct Case {
        const char* what;
        std::uint8_t volume, pan;  // after the change; before: 64, pan 0
        int left, right;           // levels after the ramp
    };
    const std::vector<Case> cases = {
        {"volume 64 to 0", 0, 0, 0, 0},
        {"volume 64 to 32", 32, 0, kLevel / 2, 0},
        {"pan 0 to 255", 64, 255, 0, kLevel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Start(), 4);
        SampleRecord* sample =
            LoadWav("s.wav", vntest::WavFile(vnsound::Le16Bytes(Samples(1000, kLevel)), 16, 22050));
        ASSERT_NE(sample, nullptr);
        Play(0, sample, kOutputRate, 64, 0, VN_SAMPLE_FLAG_LOOP, 0, 1000);
        Seconds(0.1);
        VN_SetVoiceVolume(0, c.volume);
        VN_SetVoicePan(0, c.pan);
        Seconds(0.3);
        VN_FreeWav(sample);
        const Capture capture = Finish();
        ASSERT_EQ(capture.problem, "");
        const std::size_t first = FirstNonZero(capture.left);
        const std::size_t after = first + 44100 * 25 / 100;
        ASSERT_LT(after, capture.left.size());
        for (const Samples* channel : {&capture.left, &capture.right}) {
            std::size_t changing = 0;
            for (std::size_t i = first + 1; i < after; i++) {
                const int jump = std::abs((*channel)[i] - (*channel)[i - 1]);
                ASSERT_LE(jump, kLevel / 40) << "frame " << i;
                if (jump != 0) changing++;
            }
            EXPECT_LE(changing, 44100u * 6 / 1000) << "the ramp takes about 5 ms";
        }
        EXPECT_NEAR(capture.left[after], c.left, 2);
        EXPECT_NEAR(capture.right[after], c.right, 2);
    }
}

// Ticks held off for longer than the card's buffer (the interrupt flag
// clear for half a second): the driver silences what the card has played
// behind it, so the card, going round its buffer meanwhile, repeats at most
// the 30 ms the mix was ahead, and the voice then goes on where its mix had
// got to.
TEST_F(DigitalChain, LateTicksRepeatAtMostTheLead) {
    ASSERT_EQ(Start(), 4);
    const Samples signal = vnsound::TestSignal(44100);
    SampleRecord* sample = LoadWav("s.wav", vntest::WavFile(vnsound::Le16Bytes(signal), 16, 22050));
    ASSERT_NE(sample, nullptr);
    Play(0, sample, kOutputRate, 64, 0);
    Seconds(0.1);
    vnpc::DisableInterrupts();
    Seconds(0.5);
    vnpc::EnableInterrupts();
    Seconds(0.3);
    VN_FreeWav(sample);
    const Capture capture = Finish();
    ASSERT_EQ(capture.problem, "");
    std::size_t playedUpTo = 0;
    std::size_t runs = 0;
    for (std::size_t at = FirstNonZero(capture.left); at < capture.left.size(); runs++) {
        std::size_t length = 0;
        while (at + length < capture.left.size() && capture.left[at + length] != 0) length++;
        std::size_t from = 0;  // where in the signal the stretch comes from
        while (from + length <= signal.size() &&
               !std::equal(capture.left.begin() + at, capture.left.begin() + at + length,
                           signal.begin() + from)) {
            from++;
        }
        ASSERT_LE(from + length, signal.size())
            << "the stretch at frame " << at << " is no part of the signal";
        if (from >= playedUpTo) {
            playedUpTo = from + length;
        } else {
            EXPECT_LE(length, 44100u * 30 / 1000) << "a repeat of old sound at frame " << at;
        }
        at = FirstNonZero(capture.left, at + length);
    }
    EXPECT_GE(runs, 2u);
    EXPECT_GT(playedUpTo, 44100u * 3 / 10) << "the voice went on after the ticks came back";
}

}  // namespace

// A voice is started by the card's next short-block interrupt, not by the
// next Tick a timer period (8.3 ms at 120 Hz) away: two voices started half
// a period apart, wherever the Ticks fall, begin that far apart in the
// capture, give or take one of the card's blocks (4 ms). Started only by
// Ticks, both would begin at one Tick or a whole period apart, half a
// period off either way.
TEST_F(DigitalChain, AVoiceStartsWithinACardBlockOfItsCallNotAtTheNextTick) {
    constexpr std::size_t kBlockFrames = kOutputRate * 4 / 1000;
    constexpr double apartMs = 1000.0 / 120 / 2;
    for (const double afterMs : {0.0, 1.7, 4.1, 6.9}) {
        SCOPED_TRACE(testing::Message() << afterMs << " ms in");
        ASSERT_EQ(Start(), 4);
        const Samples signal = vnsound::TestSignal(4000);
        SampleRecord* sample =
            LoadWav("s.wav", vntest::WavFile(vnsound::Le16Bytes(signal), 16, 22050));
        ASSERT_NE(sample, nullptr);
        Seconds(0.05 + afterMs / 1000);
        Play(0, sample, kOutputRate, 64, 0);
        Seconds(apartMs / 1000);
        Play(1, sample, kOutputRate, 64, 255);
        Seconds(0.2);
        VN_FreeWav(sample);
        const Capture capture = Finish();
        ASSERT_EQ(capture.problem, "");
        const std::size_t left = FirstNonZero(capture.left);
        const std::size_t right = FirstNonZero(capture.right);
        ASSERT_LT(left, capture.left.size());
        ASSERT_LT(right, capture.right.size());
        const double apartFrames = apartMs * kOutputRate / 1000;
        const double started = static_cast<double>(right) - static_cast<double>(left);
        EXPECT_NEAR(started, apartFrames, kBlockFrames + 2.0);
    }
}
