// The demo with music and sound effects playing: how much of one core it
// uses (target: under 10 %). Runs build/bin/vndemo under a pseudo-terminal
// in the demo's data folder with its sound going to a capture file (so the
// OPL3 and the Sound Blaster really render), presses a key at the banner,
// then for N seconds presses 1, 2, 3, 4 in turn, one every 250 ms, while
// the first song plays. The demo's CPU time comes from /proc at both ends
// of the window; a busy loop in this process gives the baseline of one
// fully used core on this (possibly shared) machine.
//
//   bench_demo_music [--data DIR] [--seconds N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/support/demo_terminal.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr double kTargetPercent = 10.0;
constexpr double kKeyIntervalSeconds = 0.25;

}  // namespace

int main(int argc, char** argv) {
    using bench::Clock;
    using bench::Seconds;
    std::string data = VN_DEMO_DATA_DIR;
    double window = 10.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--data")) data = argv[i + 1];
        if (!std::strcmp(argv[i], "--seconds")) window = std::max(1.0, std::atof(argv[i + 1]));
    }
    const vntest::ScratchDir folder;
    const std::string capture = folder.File("demo.wav");
    const std::string demo = std::string(VN_BIN_DIR) + "/vndemo";
    const double baseline = bench::BusyBaseline();
    const auto d =
        bench::StartDemoInKeyLoop(demo, data, {"VNPC_AUDIO=capture", "VNPC_CAPTURE=" + capture});
    if (!d) return 1;

    const double cpuStart = bench::ProcessCpuSeconds(d->Pid());
    const auto start = Clock::now();
    int keys = 0;
    while (Seconds(Clock::now() - start) < window) {
        if (Seconds(Clock::now() - start) >= keys * kKeyIntervalSeconds) {
            const char key = char('1' + keys % 4);
            if (d->Type(std::string(1, key))) keys++;
        }
        if (!bench::DrainFor(*d, 10)) break;
    }
    const double wall = Seconds(Clock::now() - start);
    const double cpu = bench::ProcessCpuSeconds(d->Pid()) - cpuStart;
    bench::QuitDemo(*d);
    std::error_code ignored;
    const auto captured = std::filesystem::file_size(capture, ignored);
    const double percent = 100.0 * cpu / wall;
    std::printf(
        "demo with music and %d effect keys in %.1f s: %.2f s of CPU = %.1f %% of one core "
        "(target under %.0f %%: %s); busy-loop baseline %.2f of a core; %.1f MB captured\n",
        keys, wall, cpu, percent, kTargetPercent, percent < kTargetPercent ? "met" : "missed",
        baseline, double(captured) / 1e6);
    return 0;
}
