// Shared pieces of the benchmarks that run the demo under a pseudo-terminal:
// starting it there (with the tests' child runner), getting it to its key
// loop, reading what it writes, and measuring its CPU time against what one
// busy core gives on this machine.
#ifndef VARNEK_BENCH_SUPPORT_DEMO_TERMINAL_H
#define VARNEK_BENCH_SUPPORT_DEMO_TERMINAL_H

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/clock.h"
#include "tests/support/child_process.h"

namespace bench {

// User plus system time of a process (all its threads), in seconds, from
// /proc/PID/stat.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double RusageSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds that one second of busy work costs this process: about 1.0 on
// an idle core, less when the machine is shared.
inline double BusyBaseline() {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    volatile unsigned long long spin = 0;
    while (Seconds(Clock::now() - start) < 1.0) spin = spin + 1;
    getrusage(RUSAGE_SELF, &after);
    return (RusageSeconds(after) - RusageSeconds(before)) / Seconds(Clock::now() - start);
}

// Starts the demo under a pseudo-terminal (the test support library's child
// runner) in `dataDir`, with the given NAME=value environment settings, and
// leaves it in its key loop (a key pressed at the banner). On failure it
// prints why, ends the demo and returns null.
inline std::unique_ptr<vntest::Child> StartDemoInKeyLoop(
    const std::string& demo, const std::string& dataDir,
    const std::vector<std::string>& environment) {
    vntest::ChildOptions options;
    options.input = vntest::Input::Terminal;
    options.cwd = dataDir;
    options.env = environment;
    auto child = std::make_unique<vntest::Child>(demo, options);
    constexpr int kStartLimitMs = 20000;
    if (!child->WaitForOutput("Press ENTER", kStartLimitMs) || !child->Type("\r") ||
        !child->WaitForOutput("EXIT to DOS.", kStartLimitMs)) {
        std::fprintf(stderr, "the demo did not reach its key loop in %s:\n%s\n", dataDir.c_str(),
                     child->Output().c_str());
        return nullptr;
    }
    child->ForgetOutput();
    return child;
}

// Reads what the demo writes for `ms` milliseconds without keeping it; false
// once the demo has ended.
inline bool DrainFor(vntest::Child& demo, int ms) {
    demo.ReadFor(ms);
    demo.ForgetOutput();
    vntest::Ending ending;
    return !demo.Ended(ending);
}

// Presses 'q' and waits up to 10 s for the demo to end; returns its end,
// with its resource use.
inline vntest::Ending QuitDemo(vntest::Child& demo) {
    if (!demo.Type("q")) demo.Signal(SIGTERM);
    return demo.Wait(10000);
}

}  // namespace bench

#endif  // VARNEK_BENCH_SUPPORT_DEMO_TERMINAL_H
