// The emulated Gravis Ultrasound through its ports alone, in manual time:
// card memory by poke (and the probe that finds its size) and by DMA with
// its conversions, a looping voice's exact samples and pitch, the output
// rate for 14 and 32 voices, volume ramps, pan positions, the end-of-wave
// and end-of-ramp IRQs at their clocks, and the timers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/gus.h"
#include "machine/machine.h"
#include "tests/machine/card_ports.h"
#include "tests/machine/gf1_ports.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wav_files.h"

namespace {

using vnpc::InByte;
using vnpc::OutByte;
using vnsound::g_gusInterrupts;
using vnsound::GusPeek;
using vnsound::GusPlay;
using vnsound::GusPoke;
using vnsound::GusRead16;
using vnsound::GusRead8;
using vnsound::GusRun;
using vnsound::GusVoice;
using vnsound::GusVoiceSetup;
using vnsound::GusWrite16;
using vnsound::GusWrite8;
using vnsound::kGusBase;

constexpr std::uint8_t kIrq = 7;
constexpr std::uint32_t kClocksPerFrame = vnpc::FramesToClocksUp(1);

struct CardSettings {
    std::uint32_t memoryKb = 1024;
    std::uint8_t dma = 1;
    std::string capturePath;
};

void BootCard(const CardSettings& settings) {
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.audioOutput = settings.capturePath.empty() ? "none" : "capture";
    config.capturePath = settings.capturePath;
    config.soundBlaster = false;
    config.opl3 = false;
    config.mpu401 = false;
    config.gus = true;
    config.gusIrq = kIrq;
    config.gusDma = settings.dma;
    config.gusMemoryKb = settings.memoryKb;
    vnpc::Boot(config);
    vnsound::InstallGusHandler(kIrq);
}

// The bus time of the last port access, in machine clocks.
double BusClock() {
    return double(vnpc::BusNowNs()) * vnpc::kPitClockHz / 1e9;
}

using Samples = std::vector<std::int16_t>;

std::size_t FirstNonZero(const Samples& channel) {
    std::size_t i = 0;
    while (i < channel.size() && channel[i] == 0) i++;
    return i;
}

// Signed 8-bit bytes into card memory from `address`.
void PokeBytes(std::uint32_t address, const std::vector<std::int8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i++) {
        GusPoke(static_cast<std::uint32_t>(address + i), static_cast<std::uint8_t>(bytes[i]));
    }
}

// A ramp of distinct values, so that a wrong loop point shows.
std::vector<std::int8_t> Ramp(int n, int first = -100, int step = 3) {
    std::vector<std::int8_t> out;
    for (int i = 0; i < n; i++) out.push_back(static_cast<std::int8_t>(first + (i * step) % 200));
    return out;
}

// Runs `seconds` of machine time into a capture and returns it.
vntest::Capture RunAndCapture(const vntest::ScratchDir& dir, double seconds) {
    vnpc::AdvanceSeconds(seconds);
    vnpc::Shutdown();
    return vntest::ReadCapture(dir.File("capture.wav"));
}

// The first frame of the capture at which `channel` holds the `pattern`
// that follows, or -1.
long Find(const Samples& channel, const std::vector<int>& pattern) {
    for (std::size_t at = 0; at + pattern.size() <= channel.size(); at++) {
        bool same = true;
        for (std::size_t i = 0; i < pattern.size() && same; i++)
            same = channel[at + i] == pattern[i];
        if (same) return static_cast<long>(at);
    }
    return -1;
}

// Frequency of the strongest partial near `hz` by counting upward crossings
// of the mean over [from, to).
double CrossingRate(const Samples& channel, std::size_t from, std::size_t to) {
    double mean = 0;
    for (std::size_t i = from; i < to; i++) mean += channel[i];
    mean /= double(to - from);
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = from + 1; i < to; i++) {
        if (channel[i - 1] < mean && channel[i] >= mean) {
            if (crossings == 0) first = i;
            last = i;
            crossings++;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) * vnpc::kAudioRateHz / double(last - first);
}

TEST(GusDevice, MemoryByPokeAndTheSizeProbe) {
    for (std::uint32_t kb : {256u, 512u, 1024u}) {
        SCOPED_TRACE(kb);
        BootCard({kb, 1, ""});
        // The probe of the time: bytes at 0 and 1 read back, then one at each 256 KB step.
        GusPoke(0, 0xAA);
        GusPoke(1, 0x55);
        EXPECT_EQ(GusPeek(0), 0xAA);
        EXPECT_EQ(GusPeek(1), 0x55);
        std::uint32_t found = 0;
        for (std::uint32_t bank = 0; bank < 4; bank++) {
            const std::uint32_t at = bank * 0x40000 + 0x100;
            GusPoke(at, static_cast<std::uint8_t>(0x30 + bank));
            if (GusPeek(at) == 0x30 + bank) found = bank + 1;
        }
        EXPECT_EQ(found * 256, kb);
        EXPECT_EQ(GusPeek(kb * 1024 - 1), 0x00) << "the last byte of the card";
        GusPoke(kb * 1024 - 1, 0x77);
        EXPECT_EQ(GusPeek(kb * 1024 - 1), 0x77);
        EXPECT_EQ(GusPeek(0), 0xAA) << "no write went elsewhere";
        EXPECT_EQ(vnpc::UltrasoundStatus().memoryBytes, kb * 1024);
        vnpc::Shutdown();
    }
    vnpc::MachineConfig none;
    none.time = vnpc::TimeMode::Manual;
    none.audioOutput = "none";
    vnpc::Boot(none);
    EXPECT_FALSE(vnpc::UltrasoundStatus().present);
    GusPoke(0, 0xAA);
    EXPECT_EQ(GusPeek(0), 0xFF) << "no card: nothing answers";
    vnpc::Shutdown();
}

// DMA into card memory: the 8237 channel's block, with the high bit of each
// sample inverted or not, on an 8-bit and on a 16-bit channel (whose card
// address goes through the 16-bit bank addressing), and the terminal count
// told in 0x41 and by the IRQ.
TEST(GusDevice, MemoryByDmaWithSignConversion) {
    struct Case {
        const char* name;
        std::uint8_t channel;
        std::uint8_t control;  // beyond go and IRQ
        std::uint32_t cardAddress;
        std::vector<std::uint8_t> expected;  // of the source bytes 0x00, 0x81, 0x7F, 0xFE
    };
    const std::vector<Case> cases = {
        {"8-bit as is", 1, 0, 0x1230, {0x00, 0x81, 0x7F, 0xFE}},
        {"8-bit unsigned to signed", 1, GF1_DMA_INVERT, 0x41230, {0x80, 0x01, 0xFF, 0x7E}},
        {"16-bit words, high bytes inverted",
         5,
         GF1_DMA_16BIT_CHANNEL | GF1_DMA_16BIT_DATA | GF1_DMA_INVERT,
         0x82460,
         {0x00, 0x01, 0x7F, 0x7E}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootCard({1024, c.channel, ""});
        std::uint8_t* memory = vnpc::ConventionalPointer(0x20000);
        ASSERT_NE(memory, nullptr);
        const std::uint8_t source[4] = {0x00, 0x81, 0x7F, 0xFE};
        for (int i = 0; i < 4; i++) memory[i] = source[i];
        GusRun(14);
        if (c.channel < 4) {
            vnsound::ProgramChannel1(0x20000, 4, false);
        } else {
            OutByte(0xD4, 0x05);
            OutByte(0xD8, 0);
            OutByte(0xD6, 0x49);
            OutByte(0xC4, 0x00);  // word address 0x10000 = byte 0x20000
            OutByte(0xC4, 0x00);
            OutByte(0xC6, 1);  // two words
            OutByte(0xC6, 0);
            OutByte(0x8B, 0x02);
            OutByte(0xD4, 0x01);
        }
        const std::uint32_t registerAddress =
            c.channel < 4 ? c.cardAddress
                          : static_cast<std::uint32_t>(GF1_ADDRESS_16(c.cardAddress));
        GusWrite16(GF1_DMA_ADDRESS, static_cast<std::uint16_t>(registerAddress >> 4));
        GusWrite8(GF1_DMA_CONTROL, GF1_DMA_GO | GF1_DMA_IRQ | c.control);
        ASSERT_EQ(g_gusInterrupts.size(), 1u);
        EXPECT_EQ(g_gusInterrupts[0].status & GF1_IRQ_DMA, GF1_IRQ_DMA);
        EXPECT_TRUE(g_gusInterrupts[0].dma);
        EXPECT_EQ(GusRead8(GF1_DMA_CONTROL) & GF1_DMA_TC_PENDING, 0) << "the read acknowledged it";
        for (int i = 0; i < 4; i++) EXPECT_EQ(GusPeek(c.cardAddress + i), c.expected[i]) << i;
        EXPECT_EQ(GusPeek(c.cardAddress + 4), 0x00) << "nothing past the block";
        vnpc::Shutdown();
    }
}

// A looping voice at FC 1024 with 14 active voices (44100 Hz, the output's
// own rate): the capture holds the loop's samples themselves, from the start
// through the end and back to the start, at full volume in the left channel
// only; at FC 512 every second frame is the mean of two samples.
TEST(GusDevice, LoopPlaysItsExactSamples) {
    vntest::ScratchDir dir;
    BootCard({1024, 1, dir.File("capture.wav")});
    const std::vector<std::int8_t> data = Ramp(80);
    PokeBytes(0x1000, data);
    GusRun(14);
    EXPECT_EQ(vnpc::UltrasoundStatus().outputRateHz, 44100u);
    GusPlay(0, {0x1000 + 10, 0x1000 + 60, GF1_FC_ONE, GF1_VOLUME_UNITY, GF1_PAN_LEFT,
                GF1_CONTROL_LOOP});
    GusPlay(1, {0x1000 + 10, 0x1000 + 60, GF1_FC_ONE / 2, GF1_VOLUME_UNITY, GF1_PAN_RIGHT,
                GF1_CONTROL_LOOP});
    const vntest::Capture capture = RunAndCapture(dir, 0.1);
    ASSERT_EQ(capture.problem, "");
    std::vector<int> loop;
    for (int i = 10; i < 60; i++) loop.push_back(data[i] * 256);
    const long at = Find(capture.left, loop);
    ASSERT_GE(at, 0) << "the loop's samples in order";
    for (std::size_t i = 0; i < 2000; i++) {
        ASSERT_EQ(capture.left[at + i], loop[i % loop.size()]) << i;
    }
    std::vector<int> halfSpeed;
    for (int i = 10; i < 20; i++) {
        halfSpeed.push_back(data[i] * 256);
        halfSpeed.push_back((data[i] * 256 + data[i + 1] * 256) / 2);
    }
    EXPECT_GE(Find(capture.right, halfSpeed), 0) << "interpolated halfway";
}

// The output rate follows the active voices: 1,000,000 / (1.619695497 x N)
// frames a second, so the same 100-sample loop at FC 1024 sounds at 441 Hz
// with 14 voices and at 192.9 Hz with 32; read back from 0x8E.
TEST(GusDevice, OutputRateFollowsTheActiveVoices) {
    struct Case {
        std::uint8_t voices;
        std::uint32_t rateHz;
    };
    for (const Case& c : std::vector<Case>{{14, 44100}, {32, 19293}, {20, 30870}}) {
        SCOPED_TRACE(int(c.voices));
        vntest::ScratchDir dir;
        BootCard({1024, 1, dir.File("capture.wav")});
        std::vector<std::int8_t> sine;
        for (int i = 0; i < 100; i++) {
            sine.push_back(
                static_cast<std::int8_t>(std::lround(100 * std::sin(2 * M_PI * i / 100))));
        }
        PokeBytes(0, sine);
        GusRun(c.voices);
        EXPECT_EQ(GusRead8(GF1_READ | GF1_ACTIVE_VOICES), 0xC0 | (c.voices - 1));
        EXPECT_EQ(vnpc::UltrasoundStatus().outputRateHz, c.rateHz);
        GusPlay(0, {0, 100, GF1_FC_ONE, GF1_VOLUME_UNITY, GF1_PAN_CENTRE, GF1_CONTROL_LOOP});
        const vntest::Capture capture = RunAndCapture(dir, 1.0);
        ASSERT_EQ(capture.problem, "");
        EXPECT_NEAR(CrossingRate(capture.left, 2000, 40000), c.rateHz / 100.0, 0.05);
    }
}

// A ramp from volume 0x100 up to 0xF00 by 16 every frame takes 224 frames;
// its end raises the ramp IRQ at that frame's clock, told by 0x8F for the
// voice and acknowledged by the read; the level then holds at the ramp
// end's gain, 2^((0xF00 - 4095) / 256), and rose steadily before.
TEST(GusDevice, VolumeRampReachesItsEndWithItsIrq) {
    vntest::ScratchDir dir;
    BootCard({1024, 1, dir.File("capture.wav")});
    PokeBytes(0, std::vector<std::int8_t>(100, 100));  // a steady level
    GusRun(14);
    vnpc::AdvanceClocks(1000);
    GusPlay(3, {0, 100, GF1_FC_ONE, 0x100, GF1_PAN_LEFT, GF1_CONTROL_LOOP});
    GusWrite8(GF1_VOICE_RAMP_START, 0x10);
    GusWrite8(GF1_VOICE_RAMP_END, 0xF0);
    GusWrite8(GF1_VOICE_RAMP_RATE, 16);
    GusWrite8(GF1_VOICE_RAMP_CONTROL, GF1_CONTROL_IRQ);
    const double started = BusClock();
    vnpc::AdvanceSeconds(0.05);
    ASSERT_EQ(g_gusInterrupts.size(), 1u);
    const vnsound::GusInterrupt& irq = g_gusInterrupts[0];
    EXPECT_EQ(irq.status & (GF1_IRQ_RAMP | GF1_IRQ_WAVE), GF1_IRQ_RAMP);
    ASSERT_EQ(irq.sources.size(), 1u);
    EXPECT_EQ(irq.sources[0], GF1_SOURCE_FIXED | GF1_SOURCE_NO_WAVE | 3);
    const double due = started + 224.0 * vnpc::kPitClockHz / vnpc::kAudioRateHz;
    EXPECT_NEAR(double(irq.clock), due, 2.0 * kClocksPerFrame);
    GusVoice(3);
    EXPECT_EQ(GusRead16(GF1_READ | GF1_VOICE_VOLUME), 0xF00 << 4);
    EXPECT_EQ(GusRead8(GF1_READ | GF1_VOICE_RAMP_CONTROL) & GF1_CONTROL_HALT, GF1_CONTROL_STOPPED);
    EXPECT_EQ(InByte(kGusBase + GF1_PORT_IRQ_STATUS) & GF1_IRQ_RAMP, 0);
    const vntest::Capture capture = RunAndCapture(dir, 0.05);
    ASSERT_EQ(capture.problem, "");
    const long first = static_cast<long>(FirstNonZero(capture.left));
    ASSERT_LT(first, 2000);
    const double held = 100 * 256 * std::exp2((0xF00 - 4095.0) / 256);
    EXPECT_NEAR(capture.left[first + 400], held, 1.0);
    EXPECT_NEAR(capture.left[first + 2000], held, 1.0);
    for (long i = first + 1; i < first + 224; i++) {
        ASSERT_GE(capture.left[i], capture.left[i - 1]) << "rising at frame " << i - first;
    }
    EXPECT_GT(capture.left[first + 200], capture.left[first + 180] * 1.3) << "by 0.38 dB a frame";
    EXPECT_LT(capture.left[first + 100], held / 4);
}

// Pan positions at constant power, the right's share of the power linear in
// the position: both channels of a steady voice for a table of positions.
TEST(GusDevice, PanPositions) {
    struct Case {
        std::uint8_t pan;
        double left, right;
    };
    const std::vector<Case> cases = {{0, 1, 0},
                                     {3, std::sqrt(1 - 3 / 14.0), std::sqrt(3 / 14.0)},
                                     {7, std::sqrt(0.5), std::sqrt(0.5)},
                                     {11, std::sqrt(1 - 0.75), std::sqrt(0.75)},
                                     {15, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.pan));
        vntest::ScratchDir dir;
        BootCard({1024, 1, dir.File("capture.wav")});
        PokeBytes(0, std::vector<std::int8_t>(100, 100));
        GusRun(14);
        GusPlay(0, {0, 100, GF1_FC_ONE, GF1_VOLUME_UNITY, c.pan, GF1_CONTROL_LOOP});
        const vntest::Capture capture = RunAndCapture(dir, 0.05);
        ASSERT_EQ(capture.problem, "");
        EXPECT_NEAR(capture.left[1000], 25600 * c.left, 1.0);
        EXPECT_NEAR(capture.right[1000], 25600 * c.right, 1.0);
    }
}

// The end-of-wave IRQ: a voice that plays once raises it at the frame it
// passes its end and stops there; a looping one raises it at every pass. The
// source register tells each voice in turn until none is left. A machine
// with no sound output keeps the card's time too: a long voice's end comes
// at its clock after far more frames than the mix would have kept.
TEST(GusDevice, EndOfWaveIrqAtItsClock) {
    BootCard({1024, 1, ""});
    PokeBytes(0, Ramp(2000));
    GusRun(14);
    vnpc::AdvanceClocks(500);
    // Each voice starts at its control write's bus time (port accesses take
    // bus time even while machine time stands still).
    GusPlay(5, {0, 1000, GF1_FC_ONE, GF1_VOLUME_UNITY, GF1_PAN_CENTRE, GF1_CONTROL_IRQ});
    const double started5 = BusClock();
    GusPlay(9, {0, 441, GF1_FC_ONE, GF1_VOLUME_UNITY, GF1_PAN_CENTRE,
                GF1_CONTROL_IRQ | GF1_CONTROL_LOOP});
    const double started = BusClock();
    vnpc::AdvanceSeconds(0.12);
    // Voice 9 every 441 frames (10 ms), voice 5 once after 1000 frames.
    std::vector<std::uint64_t> voice5, voice9;
    for (const vnsound::GusInterrupt& irq : g_gusInterrupts) {
        EXPECT_EQ(irq.status & GF1_IRQ_WAVE, GF1_IRQ_WAVE);
        for (std::uint8_t source : irq.sources) {
            EXPECT_EQ(source & GF1_SOURCE_NO_WAVE, 0);
            if ((source & GF1_SOURCE_VOICE_MASK) == 5) voice5.push_back(irq.clock);
            if ((source & GF1_SOURCE_VOICE_MASK) == 9) voice9.push_back(irq.clock);
        }
    }
    const double frame = double(vnpc::kPitClockHz) / vnpc::kAudioRateHz;
    ASSERT_EQ(voice5.size(), 1u);
    EXPECT_NEAR(double(voice5[0]), started5 + 1000 * frame, 2 * frame);
    ASSERT_GE(voice9.size(), 10u);
    for (std::size_t i = 0; i < voice9.size(); i++) {
        EXPECT_NEAR(double(voice9[i]), started + 441.0 * double(i + 1) * frame, 2 * frame) << i;
    }
    GusVoice(5);
    EXPECT_EQ(GusRead8(GF1_READ | GF1_VOICE_CONTROL) & GF1_CONTROL_STOPPED, GF1_CONTROL_STOPPED);
    EXPECT_EQ(GusRead16(GF1_READ | GF1_VOICE_POSITION_HIGH), GF1_ADDRESS_HIGH(1000));
    EXPECT_EQ(vnpc::UltrasoundStatus().runningVoices, 1u);
    vnpc::Shutdown();
}

TEST(GusDevice, EndOfWaveIrqOfALongVoiceWithoutSoundOutput) {
    BootCard({1024, 1, ""});
    GusRun(14);
    GusPlay(2, {0, 44100 * 2, GF1_FC_ONE, GF1_VOLUME_UNITY, GF1_PAN_CENTRE, GF1_CONTROL_IRQ});
    const double started = BusClock();
    vnpc::AdvanceSeconds(2.5);
    ASSERT_EQ(g_gusInterrupts.size(), 1u);
    const double frame = double(vnpc::kPitClockHz) / vnpc::kAudioRateHz;
    EXPECT_NEAR(double(g_gusInterrupts[0].clock), started + 2 * vnpc::kPitClockHz, 2 * frame);
    vnpc::Shutdown();
}

// Timer 1 at count 0xF6 runs out every 10 x 80 us; with its IRQ on in 0x45
// each run raises the IRQ until it is acknowledged by clearing that bit.
// Masked, its flag stays clear at 2X8.
TEST(GusDevice, TimerOneRaisesItsIrq) {
    BootCard({1024, 1, ""});
    GusRun(14);
    GusWrite8(GF1_TIMER1_COUNT, 0xF6);
    GusWrite8(GF1_TIMER_CONTROL, GF1_TIMER_IRQ_T1);
    OutByte(kGusBase + GF1_PORT_TIMER_CONTROL, GF1_TIMER_INDEX_CONTROL);
    OutByte(kGusBase + GF1_PORT_TIMER_DATA, GF1_TIMER_START_T1);
    const double started = BusClock();
    vnpc::AdvanceSeconds(0.0005);
    EXPECT_EQ(InByte(kGusBase + GF1_PORT_TIMER_CONTROL), 0);
    vnpc::AdvanceSeconds(0.0004);
    ASSERT_EQ(g_gusInterrupts.size(), 1u);
    EXPECT_EQ(g_gusInterrupts[0].status & GF1_IRQ_TIMER1, GF1_IRQ_TIMER1);
    EXPECT_NEAR(double(g_gusInterrupts[0].clock), started + 0.0008 * vnpc::kPitClockHz, 2.0);
    EXPECT_EQ(InByte(kGusBase + GF1_PORT_TIMER_CONTROL),
              GF1_TIMER_STATUS_ANY | GF1_TIMER_STATUS_T1);
    vnpc::AdvanceSeconds(0.002);
    EXPECT_EQ(g_gusInterrupts.size(), 1u) << "not acknowledged: no new edge";
    GusWrite8(GF1_TIMER_CONTROL, 0);
    GusWrite8(GF1_TIMER_CONTROL, GF1_TIMER_IRQ_T1);
    vnpc::AdvanceSeconds(0.001);
    EXPECT_EQ(g_gusInterrupts.size(), 2u);
    vnpc::Shutdown();
}

// A 16-bit voice reads its samples through the bank addressing: samples at
// voice address 0x40000 + n lie at physical byte 0x40000 + 2n.
TEST(GusDevice, SixteenBitVoiceUsesTheBankAddressing) {
    vntest::ScratchDir dir;
    BootCard({1024, 1, dir.File("capture.wav")});
    std::vector<int> expected;
    for (int n = 0; n < 40; n++) {
        const auto value = static_cast<std::int16_t>(n * 1111 - 20000);
        GusPoke(0x40000 + 2 * n, static_cast<std::uint8_t>(value & 0xFF));
        GusPoke(0x40000 + 2 * n + 1, static_cast<std::uint8_t>((value >> 8) & 0xFF));
        expected.push_back(value);
    }
    GusRun(14);
    GusPlay(0, {0x40000, 0x40000 + 40, GF1_FC_ONE, GF1_VOLUME_UNITY, GF1_PAN_LEFT,
                GF1_CONTROL_LOOP | GF1_CONTROL_16BIT});
    const vntest::Capture capture = RunAndCapture(dir, 0.05);
    ASSERT_EQ(capture.problem, "");
    EXPECT_GE(Find(capture.left, expected), 0);
}

}  // namespace
