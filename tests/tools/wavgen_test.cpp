// wavgen and the demo's two sound effects that the build makes with it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/program_runner.h"
#include "tests/support/test_files.h"

namespace vntest {
namespace {

// Checks the wavgen program and two demo sound files by parsing WAV bytes into plain facts and
// normalised samples. Parse reads the header through Le and itself reports a broken layout as test
// failures, so tests can go straight to the format, the length and the loudness. The demo files
// are read from the demo data folder, while the Wavgen tests run the program in a scratch folder.
const std::string kWavgen = std::string(VN_BIN_DIR) + "/wavgen";

struct WavFacts {
    std::uint16_t channels = 0, bits = 0, align = 0;
    std::uint32_t rateHz = 0, dataBytes = 0;
    std::vector<double> samples;  // -1..1
};

// Reads n bytes, at most 4, with the lowest byte first, by starting from the last one: 0x11 0x2B
// gives 0x2B11, which is 11025. The bounds check of at() turns a header cut short into an
// exception instead of a stray read.
std::uint32_t Le(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return v;
}

// Reads the plain layout the library's sample loader needs: fmt at 12, data right after.
WavFacts Parse(const Bytes& b) {
    WavFacts f;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    const std::uint32_t fmtSize = Le(b, 16, 4);
    f.channels = static_cast<std::uint16_t>(Le(b, 22, 2));
    f.rateHz = Le(b, 24, 4);
    f.align = static_cast<std::uint16_t>(Le(b, 32, 2));
    f.bits = static_cast<std::uint16_t>(Le(b, 34, 2));
    // 12 bytes of RIFF header and 8 of chunk name and size come before the fmt body. A body of 16
    // bytes puts the data chunk at 36 and the first sample at 44.
    const std::size_t data = 20 + fmtSize;
    EXPECT_EQ(std::string(b.begin() + data, b.begin() + data + 4), "data");
    f.dataBytes = Le(b, data + 4, 4);
    EXPECT_EQ(b.size(), data + 8 + f.dataBytes);
    // Steps by whole frames and keeps the first channel's sample of each.
    for (std::size_t i = data + 8; i + f.align <= b.size(); i += f.align) {
        // 16-bit samples are signed, but 8-bit ones are unsigned with silence at 128, so byte 0
        // becomes -1 and byte 255 about 0.99.
        f.samples.push_back(f.bits == 16 ? static_cast<std::int16_t>(Le(b, i, 2)) / 32768.0
                                         : (b[i] - 128) / 128.0);
    }
    return f;
}

// Covers from up to but not including to, cut off at the end of the samples; an empty range gives
// 0.
double Peak(const std::vector<double>& s, std::size_t from, std::size_t to) {
    double peak = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::abs(s[i]));
    return peak;
}

struct DemoSample {
    const char* file;
    std::uint16_t bits;
};

TEST(DemoSamples, AreShortMonoEffectsOfTheirSize) {
    const DemoSample samples[] = {{"s1.wav", 8}, {"s2.wav", 16}};
    for (const DemoSample& s : samples) {
        SCOPED_TRACE(s.file);
        const WavFacts f = Parse(ReadBytes(std::string(VN_DEMO_DATA_DIR) + "/" + s.file));
        EXPECT_EQ(f.channels, 1);
        EXPECT_EQ(f.bits, s.bits);
        EXPECT_EQ(f.align, s.bits / 8);
        EXPECT_TRUE(f.rateHz == 11025 || f.rateHz == 22050) << f.rateHz;
        // Asserted because the checks below rely on it: with more than a tenth of a second
        // present, taking off the last hundredth cannot wrap below zero, and front() has a sample
        // to return.
        ASSERT_GT(f.samples.size(), f.rateHz / 10);
        EXPECT_LT(f.samples.size(), f.rateHz);  // under a second
        // Loud near the start, faded out at the end, starting from silence.
        EXPECT_GT(Peak(f.samples, 0, f.samples.size() / 4), 0.5);
        // Looks at the last 10 ms, which is 110 samples at 11025 Hz.
        EXPECT_LT(Peak(f.samples, f.samples.size() - f.rateHz / 100, f.samples.size()), 0.1);
        EXPECT_LT(std::abs(f.samples.front()), 0.02);
    }
}

TEST(Wavgen, SameArgumentsGiveTheSameBytes) {
    ScratchDir dir(VN_TEST_SCRATCH_DIR);
    // args[1] must be the output name, since that file is read back. The bytes are returned at
    // once, so a later call may reuse the name.
    auto make = [&](const std::vector<std::string>& args) {
        RunOptions o;
        o.args = args;
        o.cwd = dir.path();
        const RunResult r = RunProgram(kWavgen, o);
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadBytes(dir.File(args[1]));
    };
    EXPECT_EQ(make({"boom", "a.wav", "--seed", "6"}), make({"boom", "b.wav", "--seed", "6"}));
    EXPECT_NE(make({"boom", "a.wav", "--seed", "6"}), make({"boom", "b.wav", "--seed", "7"}));
    // Without --seed the result must repeat as well, so the default seed has to be fixed.
    EXPECT_EQ(make({"laser", "a.wav"}), make({"laser", "b.wav"}));
    const WavFacts f =
        Parse(make({"laser", "c.wav", "--rate", "8000", "--bits", "8", "--seconds", "0.25"}));
    EXPECT_EQ(f.rateHz, 8000u);
    EXPECT_EQ(f.bits, 8);
    // 8000 samples a second for 0.25 s is 2000.
    EXPECT_EQ(f.samples.size(), 2000u);
}

TEST(Wavgen, RefusesUnknownEffectsAndOptions) {
    ScratchDir dir(VN_TEST_SCRATCH_DIR);
    // Apart from the unknown effect and the missing output name, each entry is a valid command
    // with one bad option added.
    const std::vector<std::vector<std::string>> refused = {{"whistle", "x.wav"},
                                                           {"laser", "x.wav", "--bits", "12"},
                                                           {"laser", "x.wav", "--rate", "100"},
                                                           {"laser", "x.wav", "--seconds", "0"},
                                                           {"laser", "x.wav", "--loud"},
                                                           {"laser"}};
    for (const auto& args : refused) {
        RunOptions o;
        o.args = args;
        o.cwd = dir.path();
        const RunResult r = RunProgram(kWavgen, o);
        EXPECT_EQ(r.status, 2) << args[0];
        // The folder is shared by all the cases, so a file written by one would also fail those
        // after it.
        EXPECT_FALSE(FileExists(dir.File("x.wav")));
    }
}

}  // namespace
}  // namespace vntest
