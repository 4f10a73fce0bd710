// General MIDI songs as a listener hears them through vnrender, the library,
// our FM driver and the emulated OPL3 with the demo's bank: every percussion
// key sounds, a note at time 0 sounds at the first tick, channel volume 0 is
// silence; a dense song at the highest music volume never reaches full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/music/render_support.h"

namespace {

using vnmusic::Bytes;
using vnmusic::RenderOptions;
using vnmusic::Rms;
using vnmusic::Scratch;
using vnmusic::Song;
using vntest::AppendVarLen;
constexpr double kTickSeconds = 9943.0 / 1193182.0;  // the library's timer at 120 Hz
constexpr int kFullScale = 32768;

// Renders `song` for `seconds` (at music volume `volume`); the left
// channel's samples, and vnrender's report in `report`.
std::vector<int> Render(const Scratch& s, const Bytes& song, const char* seconds,
                        const char* volume = "100", std::string* report = nullptr) {
    return vnmusic::RenderLeft(s, song, RenderOptions{.seconds = seconds, .volume = volume},
                               report);
}

TEST(GmRender, EveryPercussionKeySounds) {
    // Each key 35-81 alone on channel 10 for half a second. A silent key
    // renders digital silence (RMS 0); a sounding one is far above -70 dBFS.
    Scratch s;
    constexpr double kFloor = kFullScale * 0.0003;  // -70 dBFS
    for (int key = 35; key <= 81; key++) {
        SCOPED_TRACE(key);
        Bytes events = {0x00, 0xB9, 7, 127, 0x00, 0x99, std::uint8_t(key), 110};
        AppendVarLen(events, 48);
        events.insert(events.end(), {0x89, std::uint8_t(key), 0});
        const std::vector<int> left = Render(s, Song(events), "0.75");
        EXPECT_GT(Rms(left), kFloor);
    }
}

TEST(GmRender, ANoteAtTimeZeroSoundsAtTheFirstTick) {
    // The sound starts within one timer period of the song's start (plus the
    // attack's first samples); it once came ~29 ms late, with everything of
    // the song's first 28 ms.
    Scratch s;
    Bytes events = {0x00, 0x90, 60, 127};
    AppendVarLen(events, 96);
    events.insert(events.end(), {0x80, 60, 0});
    const std::vector<int> left = Render(s, Song(events), "0.5");
    std::size_t first = 0;
    while (first < left.size() && std::abs(left[first]) < 50) first++;
    ASSERT_LT(first, left.size()) << "no sound";
    EXPECT_LE(double(first) / 44100.0, kTickSeconds + 0.001);
}

TEST(GmRender, ChannelVolumeZeroIsSilence) {
    // A loud note on a channel at volume 0, then at expression 0: no sample
    // leaves zero; at volume 1 it is heard.
    Scratch s;
    for (const std::uint8_t controller : {7, 11}) {
        SCOPED_TRACE(int(controller));
        Bytes events = {0x00, 0xB0, controller, 0, 0x00, 0x90, 60, 127};
        AppendVarLen(events, 96);
        events.insert(events.end(), {0x80, 60, 0});
        const std::vector<int> left = Render(s, Song(events), "0.6");
        int peak = 0;
        for (int v : left) peak = std::max(peak, std::abs(v));
        EXPECT_EQ(peak, 0);
    }
    Bytes quiet = {0x00, 0xB0, 7, 1, 0x00, 0x90, 60, 127};
    AppendVarLen(quiet, 96);
    quiet.insert(quiet.end(), {0x80, 60, 0});
    EXPECT_GT(Rms(Render(s, Song(quiet), "0.6")), 0.0);
}

// The output stage's report: "N samples clipped; the limiter held P % of
// the frames down, by R dB at most; the mix peaked at M dBFS before it".
struct StageReport {
    long clipped = -1;
    double heldPercent = -1;
    double reductionDb = -1;
    double mixPeakDbfs = -1000;
};
StageReport ReadStageReport(const std::string& out) {
    StageReport report;
    const std::size_t line = out.find(" samples clipped");
    if (line == std::string::npos) return report;
    const std::size_t from = out.rfind("vnrender: ", line);
    std::sscanf(out.c_str() + from,
                "vnrender: %ld samples clipped; the limiter held %lf %% of the frames down, by "
                "%lf dB at most; the mix peaked at %lf dBFS",
                &report.clipped, &report.heldPercent, &report.reductionDb, &report.mixPeakDbfs);
    return report;
}

// Two seconds of a wall of sound: nine melodic channels each with a loud
// low chord of two notes on every beat (18 FM voices, all the chip has)
// and drums on every eighth, everything at velocity 127 and full channel
// volume. At vnrender's default volume and at 127 no sample reaches full
// scale; at 127 the mix before the output stage goes beyond it and the
// limiter reports the gain reduction it applied.
Bytes DenseSong() {
    const std::uint8_t programs[9] = {0, 16, 29, 33, 48, 56, 61, 62, 81};
    Bytes events;
    std::uint32_t wait = 0;  // ticks before the next event
    const auto put = [&](std::initializer_list<std::uint8_t> event) {
        AppendVarLen(events, wait);
        events.insert(events.end(), event);
        wait = 0;
    };
    for (std::uint8_t c = 0; c < 9; c++) {
        put({std::uint8_t(0xC0 | c), programs[c]});
        put({std::uint8_t(0xB0 | c), 7, 127});
    }
    put({0xB9, 7, 127});
    for (int beat = 0; beat < 4; beat++) {
        for (std::uint8_t c = 0; c < 9; c++) {
            const auto root = std::uint8_t(36 + 2 * c);
            put({std::uint8_t(0x90 | c), root, 127});
            put({std::uint8_t(0x90 | c), std::uint8_t(root + 7), 127});
        }
        for (int eighth = 0; eighth < 2; eighth++) {
            for (const std::uint8_t key : {36, 38, 42, 49}) put({0x99, key, 127});
            wait = 48;
            for (const std::uint8_t key : {36, 38, 42, 49}) put({0x89, key, 0});
        }
        for (std::uint8_t c = 0; c < 9; c++) {
            const auto root = std::uint8_t(36 + 2 * c);
            put({std::uint8_t(0x80 | c), root, 0});
            put({std::uint8_t(0x80 | c), std::uint8_t(root + 7), 0});
        }
    }
    return Song(events);
}

TEST(GmRender, ADenseSongNeverReachesFullScale) {
    Scratch s;
    const Bytes song = DenseSong();
    for (const char* volume : {"100", "127"}) {
        SCOPED_TRACE(volume);
        std::string out;
        const std::vector<int> left = Render(s, song, "2.5", volume, &out);
        int peak = 0;
        for (int v : left) peak = std::max(peak, std::abs(v));
        EXPECT_LT(peak, 32767);
        EXPECT_GT(peak, 16384) << "loud: above -6 dBFS";
        const StageReport report = ReadStageReport(out);
        EXPECT_EQ(report.clipped, 0) << out;
        // The limiter works exactly where the mix went past its threshold.
        if (report.mixPeakDbfs > -0.1) {
            EXPECT_GT(report.reductionDb, 0.0) << out;
            EXPECT_GT(report.heldPercent, 0.0) << out;
        } else {
            EXPECT_EQ(report.reductionDb, 0.0) << out;
        }
        if (std::string(volume) == "127") {
            EXPECT_GT(report.mixPeakDbfs, 0.0) << out;
        }
    }
}

}  // namespace
