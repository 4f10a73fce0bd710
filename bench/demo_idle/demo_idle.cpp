// The demo waiting in its key loop: how much of one core it uses and how many
// bytes it writes to its terminal while no key is pressed.
//
//   demo_idle [--data DIR] [--seconds N]
//
// Runs build/bin/vndemo under a pseudo-terminal in DIR (default: the build's
// demo-data), presses a key at the banner, waits for the key help, then
// measures for N seconds (default 10) before pressing 'q'. CPU time is read
// from /proc for the demo process (all its threads) at both ends of the
// window. A busy loop run in this process for one second gives the baseline
// of one fully used core on this machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/demo_terminal.h"

namespace {

constexpr double kCpuTargetPercent = 5.0;
constexpr double kOutputTargetBytes = 1024.0 * 1024.0;

}  // namespace

int main(int argc, char** argv) {
    using bench::Clock;
    using bench::Seconds;
    std::string data = VN_BENCH_DEMO_DATA_DIR;
    double windowSeconds = 10.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--data")) data = argv[i + 1];
        if (!std::strcmp(argv[i], "--seconds")) windowSeconds = std::atof(argv[i + 1]);
    }
    const std::string demo = std::string(VN_BENCH_BIN_DIR) + "/vndemo";
    const double baseline = bench::BusyBaseline();
    const char* audio = std::getenv("VNPC_AUDIO");
    const auto d = bench::StartDemoInKeyLoop(
        demo, data, {std::string("VNPC_AUDIO=") + (audio ? audio : "none")});
    if (!d) return 1;

    const std::size_t bytesBefore = d->BytesRead();
    const double cpuStart = bench::ProcessCpuSeconds(d->Pid());
    const auto start = Clock::now();
    while (Seconds(Clock::now() - start) < windowSeconds) {
        if (!bench::DrainFor(*d, 50)) break;
    }
    const double wall = Seconds(Clock::now() - start);
    const double cpu = bench::ProcessCpuSeconds(d->Pid()) - cpuStart;
    const std::size_t bytes = d->BytesRead() - bytesBefore;
    const vntest::Ending end = bench::QuitDemo(*d);
    const rusage& usage = end.usage;

    const double cpuPercent = 100.0 * cpu / wall;
    const double baselinePercent = 100.0 * baseline;
    std::printf("demo idle in its key loop for %.2f s (%s)\n", wall, data.c_str());
    std::printf(
        "  CPU:    %.3f s = %.2f %% of one core (target < %.0f %%); a busy loop gets %.0f %%,\n"
        "          so the demo uses %.4f of what a spinning core would\n",
        cpu, cpuPercent, kCpuTargetPercent, baselinePercent, cpu / (wall * baseline));
    std::printf("  output: %zu bytes to the terminal = %.1f KB/s (target < 1 MB in the window)\n",
                bytes, bytes / wall / 1024.0);
    std::printf("  whole run: %.3f s user, %.3f s system; exit status %d\n",
                usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6, end.exited ? end.status : -1);
    const bool met = cpuPercent < kCpuTargetPercent && bytes < kOutputTargetBytes;
    std::printf("  %s\n", met ? "both targets met" : "TARGET MISSED");
    return met ? 0 : 1;
}
