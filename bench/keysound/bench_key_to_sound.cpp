// Key to sound at a sound server's sink: the demo against a bare SDL2
// client, in one run against one server of the benchmark's own.
//
//   bench_key_to_sound [--presses N] [--each]
//
// Starts PulseAudio with a null sink (tests/support/sound_server.h), then:
//   - runs the demo as a user does (vnsb16.drv, its FM music playing) under
//     a pseudo-terminal, presses its effect key 1 N times (default 10),
//     spread over a timer period, and times each press from the key to its
//     effect's first frame at the sink (tests/support/live_demo.h, the
//     sound-server test's measure); a run whose music or presses were not
//     heard in the recording is measured again, up to three runs in all;
//   - runs bench_bare_sdl_client on the same server with the same 256-frame
//     period and presses its trigger key N times on the same schedule, each
//     timed from the key to the trigger tone's first frame at the sink, on
//     the same clock and with the same matcher (three runs at most, too).
// Printed: min, median and max over the presses heard for both, and the
// demo's figures as a ratio of the bare client's; the host's load average
// at the start and the end, since the demo's figure grows with it. With
// --each, every press is printed (the demo's as the test prints them).
// Exit status 0 when the demo's median meets the target, 1 when it does
// not, 2 when nothing could be measured.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/keysound/trigger_tone.h"
#include "tests/support/build_folders.h"
#include "tests/support/child_process.h"
#include "tests/support/live_demo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sound_onsets.h"
#include "tests/support/sound_server.h"

namespace {

using vntest::PressMeasure;
using vntest::Spread;

constexpr double kMedianTargetMs = 20.0;
// A run whose sound was not heard well enough (the music, or six in ten
// presses) is measured again, up to this many runs in all.
constexpr int kAttempts = 3;
constexpr int kStartLimitMs = 20000;
// The server waits this long without a client before it leaves by itself:
// longer than the matching after a run takes (some seconds; tens in the
// sanitizer build), so that it is there for the next.
constexpr int kServerIdleExitSeconds = 120;

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string oneMinute;
    in >> oneMinute;
    return oneMinute.empty() ? "?" : oneMinute;
}

// The demo's presses on `server`, measured again while the run did not
// match (no music or too few presses heard in the recording); empty, with
// the reason, when no run could be measured.
std::vector<PressMeasure> MeasureDemo(const vntest::SoundServer& server, int presses, bool each,
                                      std::string& why) {
    const vntest::LiveRun& run = vntest::kLiveDemoRuns[0];
    for (int attempt = 1; attempt <= kAttempts; attempt++) {
        const vntest::LiveDemoMeasure measure =
            vntest::MeasureLiveDemo(server, run, presses, each ? stdout : nullptr);
        why = !measure.unavailable.empty() ? measure.unavailable : measure.problem;
        if (!why.empty()) return {};
        if (!each) std::printf("%s", vntest::LiveOutputReport(measure.said).c_str());
        if (measure.Matched()) return measure.presses;
        if (measure.live) {
            std::printf(
                "  demo run %d of %d: the music matched with %.3f, %zu of %zu presses heard; "
                "measured again\n",
                attempt, kAttempts, measure.music.similarity, vntest::PressesHeard(measure.presses),
                measure.presses.size());
        } else {
            std::printf("  demo run %d of %d: its sound did not go to the server; measured again\n",
                        attempt, kAttempts);
        }
    }
    why = "no run of the demo was heard at the sink";
    return {};
}

// The bare client on `server`: its trigger key pressed on the demo's
// schedule, each press timed to the tone's first frame at the sink.
std::vector<PressMeasure> MeasureBareClient(const vntest::SoundServer& server, int presses,
                                            bool each, std::string& why) {
    vntest::MonitorRecorder recorder;
    if (!recorder.Start(server.ClientEnvironment(), why)) return {};
    vntest::ChildOptions options;
    options.input = vntest::Input::Pipe;
    options.env = server.ClientEnvironment();
    options.env.push_back("SDL_AUDIODRIVER=pulseaudio");
    vntest::Child client(std::string(VN_BIN_DIR) + "/bench_bare_sdl_client", options);
    if (!client.WaitForOutput("ready", kStartLimitMs)) {
        why = "the bare client did not start: " + client.Output() + client.Errors();
        return {};
    }
    client.ReadFor(300);
    const std::string& said = client.Output();
    std::printf("  bare client %s", said.substr(said.find("ready")).c_str());
    const std::vector<double> keySeconds = vntest::PressSpreadOverPeriod(client, "k", presses);
    client.ReadFor(300);
    if (!client.Type("q")) client.Signal(SIGTERM);
    const vntest::Ending end = client.Wait(10000);
    usleep(300000);  // the last frames on their way to the recorder
    const vntest::Recording recording = recorder.Stop();
    // Its status is not looked at: once ready it ends with 0, but in the
    // sanitizer build the leak checker fails it for the sound server's
    // client library (tests/leak_suppressions.txt, which ctest gives).
    if (!end.exited || keySeconds.size() != std::size_t(presses)) {
        why = "the bare client did not take its keys and end: " + client.Errors();
        return {};
    }
    const std::vector<double> tone = bench::TriggerTone();
    const std::vector<vntest::Match> plays =
        vntest::FindPlays(recording.frames, tone, keySeconds.size());
    std::vector<PressMeasure> measured;
    for (std::size_t at = 0; at < plays.size(); at++) {
        PressMeasure press;
        press.keySeconds = keySeconds[at];
        press.inSource = {0, 1.0};  // the tone as the client plays it
        press.heard = plays[at];
        press.latencyMs =
            (recording.SecondsAtSink(double(plays[at].lag)) - press.keySeconds) * 1000;
        measured.push_back(press);
        if (each) {
            std::printf(
                "  bare press %zu: the tone matched in the recording with %.4f; key press to the "
                "tone at the sink %.1f ms\n",
                at + 1, press.heard.similarity, press.latencyMs);
        }
    }
    return measured;
}

int Fail(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "bench_key_to_sound: %s\n", what.c_str());
    return 2;
}

void PrintSpread(const char* what, const std::vector<PressMeasure>& presses) {
    const Spread s = vntest::LatencyOf(presses);
    std::printf("  %-30s min %6.1f  median %6.1f  max %6.1f ms  (%zu of %zu presses heard)\n", what,
                s.min, s.median, s.max, vntest::PressesHeard(presses), presses.size());
}

}  // namespace

int main(int argc, char** argv) {
    int presses = vntest::kKeyPresses;
    bool each = false;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--presses") && i + 1 < argc) {
            presses = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--each")) {
            each = true;
        } else {
            presses = 0;
        }
    }
    if (presses < 1) {
        std::fprintf(stderr, "usage: bench_key_to_sound [--presses N] [--each]\n");
        return 2;
    }
    const std::string loadAtStart = LoadAverage();
    vntest::ScratchDir dir;
    vntest::SoundServer server(dir, kServerIdleExitSeconds);
    std::string why;
    if (!server.Start(why)) return Fail("no sound server: " + why);
    std::printf(
        "key to sound at a sound server's null sink (PulseAudio, 256-frame period), %d presses "
        "each\n",
        presses);
    const std::vector<PressMeasure> demo = MeasureDemo(server, presses, each, why);
    if (demo.empty()) return Fail("the demo: " + why);
    std::vector<PressMeasure> bare;
    for (int attempt = 1; attempt <= kAttempts && why.empty(); attempt++) {
        bare = MeasureBareClient(server, presses, each, why);
        if (vntest::EnoughHeard(bare)) break;
        std::printf("  bare client run %d of %d: %zu of %d presses heard%s\n", attempt, kAttempts,
                    vntest::PressesHeard(bare), presses,
                    attempt < kAttempts ? "; measured again" : "");
    }
    if (!why.empty()) return Fail("the bare client: " + why);
    if (!vntest::EnoughHeard(bare)) return Fail("the bare client's tone was not heard");
    server.Stop();
    const Spread d = vntest::LatencyOf(demo);
    const Spread b = vntest::LatencyOf(bare);
    PrintSpread("demo (vnsb16.drv, FM music)", demo);
    PrintSpread("bare SDL2 client", bare);
    std::printf("  demo / bare: median %.2f x (min %.2f x, max %.2f x), %.1f ms more\n",
                d.median / b.median, d.min / b.min, d.max / b.max, d.median - b.median);
    std::printf("  load average %s at the start, %s at the end\n", loadAtStart.c_str(),
                LoadAverage().c_str());
    const bool met = d.median < kMedianTargetMs;
    std::printf("  target: the demo's median under %.0f ms: %s\n", kMedianTargetMs,
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}
