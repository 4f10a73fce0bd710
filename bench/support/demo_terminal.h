// Shared pieces of the benchmarks that run the demo under a pseudo-terminal:
// starting it there, getting it to its key loop, reading what it writes, and
// measuring its CPU time against what one busy core gives on this machine.
#ifndef VARNEK_BENCH_DEMO_TERMINAL_H
#define VARNEK_BENCH_DEMO_TERMINAL_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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

// Reads what the terminal has (counting the bytes, and keeping them when
// `keep` is given); false once its other side has closed.
inline bool Drain(int fd, std::string* keep, std::size_t* count = nullptr) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (count) *count += static_cast<std::size_t>(n);
            if (keep) keep->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

inline bool WaitFor(int fd, std::string& seen, const char* text, double timeoutSeconds) {
    const auto start = Clock::now();
    while (seen.find(text) == std::string::npos) {
        if (Seconds(Clock::now() - start) > timeoutSeconds) return false;
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 20);
        if (!Drain(fd, &seen)) return seen.find(text) != std::string::npos;
    }
    return true;
}

struct DemoInTerminal {
    pid_t pid = -1;
    int master = -1;
};

// Starts the demo under a new 80x25 pseudo-terminal in `dataDir`, with the
// given environment settings, and leaves it in its key loop (a key pressed at
// the banner). On failure it prints why, ends the demo and returns pid -1.
inline DemoInTerminal StartDemoInKeyLoop(
    const std::string& demo, const std::string& dataDir,
    std::initializer_list<std::pair<const char*, std::string>> environment) {
    DemoInTerminal d;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    d.pid = forkpty(&d.master, nullptr, nullptr, &size);
    if (d.pid < 0) {
        std::perror("forkpty");
        return d;
    }
    if (d.pid == 0) {
        if (chdir(dataDir.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : environment) setenv(name, value.c_str(), 1);
        execl(demo.c_str(), demo.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(d.master, F_SETFL, fcntl(d.master, F_GETFL) | O_NONBLOCK);
    std::string seen;
    if (!WaitFor(d.master, seen, "Press ENTER", 20) || write(d.master, "\r", 1) != 1 ||
        !WaitFor(d.master, seen, "EXIT to DOS.", 20)) {
        std::fprintf(stderr, "the demo did not reach its key loop in %s:\n%s\n", dataDir.c_str(),
                     seen.c_str());
        kill(d.pid, SIGKILL);
        waitpid(d.pid, nullptr, 0);
        close(d.master);
        d.pid = -1;
    }
    return d;
}

// Presses 'q' and waits up to 10 s for the demo to end; returns its wait
// status, with its resource use in `usage`.
inline int QuitDemo(const DemoInTerminal& d, rusage* usage) {
    if (write(d.master, "q", 1) != 1) kill(d.pid, SIGTERM);
    int status = 0;
    for (auto end = Clock::now(); Seconds(Clock::now() - end) < 10;) {
        Drain(d.master, nullptr);
        if (wait4(d.pid, &status, WNOHANG, usage) == d.pid) break;
        usleep(10000);
    }
    close(d.master);
    return status;
}

}  // namespace bench

#endif  // VARNEK_BENCH_DEMO_TERMINAL_H
