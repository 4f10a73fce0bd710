// The machine's live output played into a real sound server. The test
// starts PulseAudio for itself alone and records the sink's monitor
// (tests/support/sound_server.h), and runs the demo in real time under a
// pseudo-terminal with VNPC_AUDIO=live+capture, so that the capture file
// holds the very frames the live sink was given. The music and the effect
// a key plays are found in the recording by cross-correlation with the
// capture, and the delay from each key press to the effect at the sink is
// measured and printed (tests/support/live_demo.h; bench_key_to_sound
// measures the same against a bare client of the same server).
//
// Where no server can be started (no pulseaudio or parec, or the daemon
// refuses) the test says why and skips.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "machine/time_units.h"
#include "tests/support/build_folders.h"
#include "tests/support/child_process.h"
#include "tests/support/live_demo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sound_server.h"

namespace {

using vntest::LiveDemoMeasure;
using vntest::LiveRun;
using vntest::LiveWay;
using vntest::PressMeasure;
using vntest::Said;
using vntest::SoundServer;

// Sound is there: the capture's silence is exact zeros, and the demo's
// music at its volume 50 has an RMS of about 200 (in the second song's
// quieter stretches under 100), well above -60 dBFS.
constexpr double kAudibleRms = 32.8;

// The median delay from a key to its sound at the sink that the demo must
// stay under on a loaded host. On an idle one it is well under 20 ms; a
// live output that kept a needless lead (a few device periods) would pass
// this only on a fast host, one with several it fails everywhere.
constexpr double kMedianCeilingMs = 60;

// Runs the demo once against a server of its own, recording the server's
// sink, and measures what reached it. A run that cannot be measured fails
// the test; a test without a server is skipped.
void PlayOnce(const LiveRun& run, const LiveWay& way, LiveDemoMeasure& measure, bool& skipped) {
    vntest::ScratchDir dir;
    SoundServer server(dir);
    std::string why;
    skipped = true;
    if (!server.Start(why)) GTEST_SKIP() << "no sound server for this test: " << why;
    measure = vntest::MeasureLiveDemo(server, run, vntest::kKeyPresses, stdout, way);
    if (!measure.unavailable.empty()) GTEST_SKIP() << measure.unavailable;
    skipped = false;
    ASSERT_EQ(measure.problem, "");
    EXPECT_EQ(measure.end.status, 0) << measure.said;
    if (measure.live) {
        EXPECT_GT(measure.musicRms, kAudibleRms) << "no music before the effect";
    }
}

// A run through one way to the server (VNPC_LIVE): every run through our
// own stream, the first through SDL2's back end too. (SDL's back end asks
// the server to hold a single period: under heavy load it runs out and the
// output skips much more than ours.)
class LiveServer : public ::testing::TestWithParam<std::tuple<LiveRun, LiveWay>> {};

// On a loaded host the sound server or the live output may miss a period
// inside the windows compared, or the server may not answer the demo
// within its 2 s (the demo then plays into its capture file alone); such a
// run is measured again, up to kAttempts times in all, each attempt's
// figures printed. A machine whose sound does not reach the server fails
// every attempt. The delay from key to sink is printed (min, median, max
// over the presses heard) and held to a ceiling a loaded host meets.
TEST_P(LiveServer, MusicAndEffectReachTheSinkAsCaptured) {
    constexpr int kAttempts = 4;
    LiveDemoMeasure measure;
    for (int attempt = 1; attempt <= kAttempts; attempt++) {
        bool skipped = false;
        measure = LiveDemoMeasure{};
        PlayOnce(std::get<0>(GetParam()), std::get<1>(GetParam()), measure, skipped);
        if (skipped || HasFatalFailure()) return;
        if (measure.Matched()) break;
        std::printf("  attempt %d of %d did not match; measured again\n", attempt, kAttempts);
    }
    ASSERT_TRUE(measure.live) << "the demo's sound never reached the server";
    EXPECT_GT(measure.music.similarity, 0.95) << "the music is not in the recording";
    EXPECT_EQ(measure.presses.size(), std::size_t{vntest::kKeyPresses});
    EXPECT_TRUE(vntest::EnoughHeard(measure.presses))
        << vntest::PressesHeard(measure.presses) << " presses heard: the effect is not in the "
        << "recording";
    for (std::size_t press = 0; press < measure.presses.size(); press++) {
        const PressMeasure& measured = measure.presses[press];
        SCOPED_TRACE("press " + std::to_string(press + 1));
        EXPECT_GT(measured.inSource.similarity, 0.8) << "the effect is not in the capture";
        if (!measured.Heard()) continue;
        EXPECT_GT(measured.latencyMs, 0) << "the effect reached the sink before its key";
        EXPECT_LT(measured.latencyMs, 1000) << "the effect came a second or more after its key";
    }
    EXPECT_LT(vntest::LatencyOf(measure.presses).median, kMedianCeilingMs);
}

// The sink's clock from the recorder's reads, on a sink whose clock runs
// apart from the host's: a read every 68 frames, each arriving a while
// after its first frame was due (0.1 to 3 ms, one in fifty at once). The
// time fitted to every frame, at the start, the middle and the end of
// 9 s, is within 50 us of when it was due; one start time for the whole
// recording would be off by up to the drift (5 ms at 0.06 %).
TEST(SinkClock, FollowsTheSinkThroughItsDrift) {
    constexpr double kRate = vnpc::kAudioRateHz;
    constexpr std::size_t kReadFrames = 68;
    constexpr std::size_t kReads = static_cast<std::size_t>(9 * kRate / kReadFrames);
    for (const double drift : {0.0, -600e-6, 400e-6}) {
        SCOPED_TRACE("drift " + std::to_string(drift));
        const auto due = [drift](double frame) { return 100 + (1 + drift) * frame / kRate; };
        std::vector<vntest::SinkRead> reads;
        for (std::size_t i = 0; i < kReads; i++) {
            const double delay = i % 50 == 0 ? 1e-6 : 1e-4 + double(i * 7919 % 2900) * 1e-6;
            reads.push_back({i * kReadFrames, due(double(i * kReadFrames)) + delay});
        }
        const vntest::SinkClock clock = vntest::FitSinkClock(reads);
        const double last = double((kReads - 1) * kReadFrames);
        for (const double frame : {0.0, 1.0, last / 2, last})
            EXPECT_NEAR(clock.SecondsAt(frame), due(frame), 50e-6) << "frame " << frame;
    }
}

// The sound server goes away while the demo plays, through either way to
// it: the demo goes on and ends as usual, and says once, at once, that its
// sound is lost.
class LiveServerGone : public ::testing::TestWithParam<LiveWay> {};

TEST_P(LiveServerGone, TheLossOfLiveSoundIsSaidOnce) {
    vntest::ScratchDir dir;
    SoundServer server(dir);
    std::string why;
    if (!server.Start(why)) GTEST_SKIP() << "no sound server for this test: " << why;
    const vntest::ChildOptions options =
        vntest::LiveDemoOptions(server, dir.File("demo"), "live", GetParam());
    vntest::Child demo(std::string(VN_BIN_DIR) + "/vndemo", options);
    ASSERT_TRUE(demo.WaitForOutput("Press ENTER", 20000)) << Said(demo.Output());
    ASSERT_TRUE(demo.Type("\r"));
    ASSERT_TRUE(demo.WaitForOutput("EXIT to DOS.", 20000)) << Said(demo.Output());
    demo.ReadFor(800);
    const std::string playing = std::string("live sound output (") + GetParam().described + ")";
    ASSERT_NE(Said(demo.Output()).find(playing), std::string::npos) << Said(demo.Output());
    const std::string lost = "vnpc: live sound output lost";
    EXPECT_EQ(demo.Output().find(lost), std::string::npos) << "not while the server plays";
    server.Stop();
    EXPECT_TRUE(demo.WaitForOutput(lost, 5000)) << Said(demo.Output());
    demo.ReadFor(1500);
    ASSERT_TRUE(demo.Type("q"));
    const vntest::Ending end = demo.Wait(10000);
    ASSERT_TRUE(end.exited) << Said(demo.Output());
    EXPECT_EQ(end.status, 0) << Said(demo.Output());
    const std::string said = Said(demo.Output());
    std::size_t count = 0;
    for (std::size_t at = said.find(lost); at != std::string::npos; at = said.find(lost, at + 1))
        count++;
    EXPECT_EQ(count, 1u) << said;
}

INSTANTIATE_TEST_SUITE_P(Ways, LiveServerGone, ::testing::ValuesIn(vntest::kLiveWays),
                         [](const ::testing::TestParamInfo<LiveWay>& info) {
                             return std::string(info.param.name);
                         });

std::string RunName(const ::testing::TestParamInfo<LiveServer::ParamType>& info) {
    return std::get<0>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Runs, LiveServer,
                         ::testing::Combine(::testing::ValuesIn(vntest::kLiveDemoRuns),
                                            ::testing::Values(vntest::kOwnStream)),
                         RunName);
INSTANTIATE_TEST_SUITE_P(Sdl, LiveServer,
                         ::testing::Combine(::testing::Values(vntest::kLiveDemoRuns[0]),
                                            ::testing::Values(vntest::kSdlStream)),
                         RunName);

}  // namespace
