// Digital sound through the Gravis Ultrasound in manual time: WAV samples
// registered with vngus.drv go into the card's memory (by DMA, or byte by
// byte when the DMA does not finish), the voice table plays on the card's
// voices from the 120 Hz Tick, and the capture is read back; the same
// sound through vnsb16.drv for comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "chips/gf1.h"
#include "machine/gus.h"
#include "tests/machine/gf1_ports.h"
#include "tests/sound/sound_support.h"
#include "tests/support/debug_log.h"

namespace {

using vnsound::Bytes;
using vnsound::Capture;
using vnsound::ChainSettings;
using vnsound::Samples;
using vntest::Rms;

class GusChain : public vnsound::SoundChain {
  protected:
    static void SetUpTestSuite() {
        LoadDrivers("vnsb16.drv");
        software_ = digital_;
        LoadDrivers("vngus.drv");
    }

    // Through vngus.drv (or the software mixer's vnsb16.drv, `software`), on
    // a machine with both cards.
    int StartWith(bool software, ChainSettings settings = GusSettings()) {
        VN_DigitalDriver = software ? software_ : digital_;
        return Start(settings);
    }

    static ChainSettings GusSettings() {
        ChainSettings settings;
        settings.gus = true;
        settings.irq = 7;  // the Ultrasound's; the Sound Blaster keeps its defaults
        settings.voicesWanted = 32;
        return settings;
    }

    static DigitalDriverOps* software_;
};
DigitalDriverOps* GusChain::software_ = nullptr;

// A sine of `hz` at `rateHz`, 8-bit unsigned, `seconds` long.
Bytes SineBytes(double hz, std::uint32_t rateHz, double seconds, double amplitude = 100) {
    Bytes out;
    const auto n = static_cast<std::size_t>(seconds * rateHz);
    for (std::size_t i = 0; i < n; i++) {
        out.push_back(static_cast<std::uint8_t>(
            128 + std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rateHz))));
    }
    return out;
}

double Db(double ratio) {
    return 20 * std::log10(ratio);
}

// Upward crossings of zero per second over [from, to).
double Pitch(const Samples& channel, std::size_t from, std::size_t to) {
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = from + 1; i < to; i++) {
        if (channel[i - 1] < 0 && channel[i] >= 0) {
            if (crossings++ == 0) first = i;
            last = i;
        }
    }
    return crossings < 2 ? 0 : double(crossings - 1) * vnpc::kAudioRateHz / double(last - first);
}

// The sample reaches card memory as the card's signed bytes, by DMA when
// the card sits on the setup's channel; on another channel the DMA never
// finishes and the bytes are written through the DRAM port instead, with
// the reason on the debug port. Either way the first sample follows the
// last (the loop fix-up).
TEST_F(GusChain, SamplesReachCardMemoryByDmaOrByBytes) {
    struct Case {
        const char* what;
        std::uint8_t setupDma, cardDma;
        bool byDma;
    };
    const std::vector<Case> cases = {
        {"DMA channel 1", 1, 1, true},
        {"DMA channel 5", 5, 5, true},
        {"the card on 3, the setup on 1", 1, 3, false},
    };
    const Bytes data = SineBytes(441, 22050, 0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vntest::DebugLog log(dir_);
        ChainSettings settings = GusSettings();
        settings.dma8 = c.setupDma;
        settings.gusDma = c.cardDma;
        ASSERT_EQ(StartWith(false, settings), 32);
        SampleRecord* sample = LoadWav("s.wav", vntest::WavFile(data, 8, 22050));
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(vnpc::UltrasoundStatus().dmaBytes >= data.size(), c.byDma);
        for (std::size_t i = 0; i < data.size(); i += 97) {
            ASSERT_EQ(vnsound::GusPeek(static_cast<std::uint32_t>(i)), data[i] ^ 0x80) << i;
        }
        EXPECT_EQ(vnsound::GusPeek(static_cast<std::uint32_t>(data.size())), data[0] ^ 0x80);
        const std::string lines = vntest::LinesStartingWith(log, "vngus: the DMA");
        EXPECT_EQ(lines, c.byDma ? ""
                                 : "vngus: the DMA to card memory did not finish on channel 1; "
                                   "writing bytes instead\n");
        VN_FreeWav(sample);
        Finish();
    }
}

// The card's memory holds what it holds: with 256 KB, two samples of 100 KB
// fit and a third is refused (the library hands out no record); releasing
// one makes room again.
TEST_F(GusChain, FullCardMemoryRefusesTheSample) {
    ChainSettings settings = GusSettings();
    settings.gusMemoryKb = 256;
    ASSERT_EQ(StartWith(false, settings), 32);
    const Bytes wav = vntest::WavFile(Bytes(100 * 1024, 0x90), 8, 22050);
    SampleRecord* first = LoadWav("a.wav", wav);
    SampleRecord* second = LoadWav("b.wav", wav);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(VN_RegisterSample(nullptr, 1, 0, 1, 0) & 0x8000, 0x8000) << "no stream";
    EXPECT_EQ(LoadWav("c.wav", wav), nullptr);
    VN_FreeWav(first);
    SampleRecord* third = LoadWav("c.wav", wav);
    EXPECT_NE(third, nullptr) << "the released memory is free again";
    VN_FreeWav(second);
    if (third != nullptr) VN_FreeWav(third);
}

// The voices granted and the card's voices and rate that follow; a start
// that goes well says nothing on the debug port.
TEST_F(GusChain, InitGrantsVoicesAndSetsTheCardsRate) {
    struct Case {
        std::int8_t wanted;
        int granted;
        std::uint32_t cardVoices, rateHz;
    };
    for (const Case& c :
         std::vector<Case>{{4, 4, 14, 44100}, {20, 20, 20, 30870}, {32, 32, 32, 19293}}) {
        SCOPED_TRACE(int(c.wanted));
        vntest::DebugLog log(dir_);
        ChainSettings settings = GusSettings();
        settings.voicesWanted = c.wanted;
        EXPECT_EQ(StartWith(false, settings), c.granted);
        EXPECT_EQ(vnpc::UltrasoundStatus().activeVoices, c.cardVoices);
        EXPECT_EQ(vnpc::UltrasoundStatus().outputRateHz, c.rateHz);
        EXPECT_EQ(vntest::LinesStartingWith(log, "vngus:"), "");
        Finish();
    }
}

// Without an Ultrasound at the setup's port, or with one that interrupts on
// another IRQ than the setup's, Init fails with the library's text, and
// the reason is on the debug port, the port in hex as the user sets it.
TEST_F(GusChain, NoCardFailsInitWithItsReason) {
    struct Case {
        const char* what;
        bool card;
        std::uint16_t port;
        std::uint8_t cardIrq;  // 0: the setup's
        const char* log;
    };
    const std::vector<Case> cases = {
        {"no card", false, 0, 0, "vngus: no card answers the memory probe at port 0x240\n"},
        {"another port", true, 0x260, 0, "vngus: no card answers the memory probe at port 0x260\n"},
        {"no such port", true, 0x300, 0,
         "vngus: the card sits at 0x210 to 0x260; the setup's port is 0x300\n"},
        {"another IRQ", true, 0, 5, "vngus: a DMA to card memory raised no interrupt on IRQ 7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vntest::DebugLog log(dir_);
        ChainSettings settings = GusSettings();
        settings.gus = c.card;
        settings.basePort = c.port;
        settings.gusIrq = c.cardIrq;
        EXPECT_EQ(StartWith(false, settings), -1);
        EXPECT_EQ(vntest::Text(VN_LastError), vntest::kDigitalText);
        EXPECT_EQ(vntest::LinesStartingWith(log, "vngus:"), c.log);
        Finish();
    }
}

// A one-shot voice clears playing after its end; a looping one plays on;
// a voice the host stops fades out within a Tick and a ramp.
TEST_F(GusChain, VoicesEndLoopAndStop) {
    ASSERT_EQ(StartWith(false), 32);
    // 44 whole periods of 50 samples: the loop wraps without a step.
    SampleRecord* sample =
        LoadWav("s.wav", vntest::WavFile(SineBytes(441, 22050, 2200.0 / 22050), 8, 22050));
    ASSERT_NE(sample, nullptr);
    Play(0, sample, 22050, 64, 0);
    Play(1, sample, 22050, 64, 255, VN_SAMPLE_FLAG_LOOP, 0, sample->length);
    Seconds(0.05);
    EXPECT_EQ(VN_VoiceStatus(0), 1);
    EXPECT_EQ(VN_VoiceStatus(1), 1);
    Seconds(0.1);
    EXPECT_EQ(VN_VoiceStatus(0), 0) << "ended";
    EXPECT_EQ(VN_VoiceStatus(1), 1) << "loops";
    Seconds(0.35);
    const std::size_t stopFrame = vnpc::AudioFrameAt(vnpc::NowClocks());
    VN_StopVoice(1);
    Seconds(0.2);
    VN_FreeWav(sample);
    const Capture capture = Finish();
    ASSERT_EQ(capture.problem, "");
    std::size_t last = capture.right.size();
    while (last > 0 && capture.right[last - 1] == 0) last--;
    EXPECT_GT(last, stopFrame);
    EXPECT_LT(last, stopFrame + 44100 * 20 / 1000) << "a Tick (8.3 ms) and the fade";
    // The loop plays on at its pitch, and the one-shot voice went quiet.
    EXPECT_NEAR(Pitch(capture.right, stopFrame - 15000, stopFrame - 100), 441, 1.0);
    EXPECT_LT(Rms(capture.left, stopFrame - 15000, stopFrame - 100), 1.0);
}

// The same effect through both drivers: the card's mixing and the software
// mixer give the same pitch and, channel by channel, the same level within
// 1 dB, at the pans the demo uses.
TEST_F(GusChain, SameEffectAlikeThroughBothDrivers) {
    struct Level {
        double left, right, pitch;
    };
    const Bytes data = SineBytes(500, 11025, 0.6);
    auto run = [&](bool software, std::uint8_t pan, std::uint8_t volume) {
        EXPECT_GT(StartWith(software), 0);
        SampleRecord* sample = LoadWav("s.wav", vntest::WavFile(data, 8, 11025));
        EXPECT_NE(sample, nullptr);
        if (sample != nullptr) Play(0, sample, 12000, volume, pan);
        Seconds(0.7);
        if (sample != nullptr) VN_FreeWav(sample);
        const Capture capture = Finish();
        const std::size_t first =
            vnsound::FirstNonZero(capture.left) < vnsound::FirstNonZero(capture.right)
                ? vnsound::FirstNonZero(capture.left)
                : vnsound::FirstNonZero(capture.right);
        const std::size_t from = first + 2000, to = first + 20000;
        const Samples& louder = pan < 128 ? capture.left : capture.right;
        return Level{Rms(capture.left, from, to), Rms(capture.right, from, to),
                     Pitch(louder, from, to)};
    };
    for (std::uint8_t pan : {0, 64, 128, 200, 255}) {
        for (std::uint8_t volume : {64, 40}) {
            SCOPED_TRACE("pan " + std::to_string(pan) + ", volume " + std::to_string(volume));
            const Level card = run(false, pan, volume);
            const Level mixer = run(true, pan, volume);
            EXPECT_NEAR(card.pitch, mixer.pitch, mixer.pitch * 0.002);
            EXPECT_NEAR(card.pitch, 500 * 12000.0 / 11025, 1.5);
            for (auto [a, b] :
                 {std::pair{card.left, mixer.left}, std::pair{card.right, mixer.right}}) {
                if (b < 30) {
                    EXPECT_LT(a, 30) << "silent in the software mixer, silent on the card";
                } else {
                    EXPECT_NEAR(Db(a / b), 0, 1.0);
                }
            }
        }
    }
}

}  // namespace
