// The demo waiting in its key loop: how much of one core it uses and how many
// bytes it writes to its terminal while no key is pressed.
//
//   demo_idle [--data DIR] [--seconds N] [--demo PROGRAM]
//
// Runs build/bin/vndemo (or PROGRAM, another build's demo to compare with)
// under a pseudo-terminal in DIR (default: the build's demo-data), presses a
// key at the banner, waits for the key help, then measures for N seconds
// (default 10) before pressing 'q'. The demo runs as a user runs it, its
// music rendered: into a capture file in the temporary folder (removed
// afterwards), or where VNPC_AUDIO says (live: into the sound server). CPU time is read
// from /proc for the demo process (all its threads) at both ends of the
// window. A busy loop run in this process for one second gives the baseline
// of one fully used core on this machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/support/demo_terminal.h"

namespace {

constexpr double kCpuTargetPercent = 5.0;
constexpr double kOutputTargetBytes = 1024.0 * 1024.0;

}  // namespace

int main(int argc, char** argv) {
    using bench::Clock;
    using bench::Seconds;
    std::string data = VN_DEMO_DATA_DIR;
    std::string demo = std::string(VN_BIN_DIR) + "/vndemo";
    double windowSeconds = 10.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--data")) data = argv[i + 1];
        if (!std::strcmp(argv[i], "--seconds")) windowSeconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--demo")) demo = argv[i + 1];
    }
    const double baseline = bench::BusyBaseline();
    const char* audio = std::getenv("VNPC_AUDIO");
    const std::string output = audio != nullptr && audio[0] != '\0' ? audio : "capture";
    const std::string capture = (std::filesystem::temp_directory_path() /
                                 ("demo_idle_" + std::to_string(getpid()) + ".wav"))
                                    .string();
    const auto d =
        bench::StartDemoInKeyLoop(demo, data, {"VNPC_AUDIO=" + output, "VNPC_CAPTURE=" + capture});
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
    std::filesystem::remove(capture);
    const rusage& usage = end.usage;

    const double cpuPercent = 100.0 * cpu / wall;
    const double baselinePercent = 100.0 * baseline;
    std::printf("demo idle in its key loop for %.2f s (%s in %s, sound output %s)\n", wall,
                demo.c_str(), data.c_str(), output.c_str());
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
