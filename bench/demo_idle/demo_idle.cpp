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
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCpuTargetPercent = 5.0;
constexpr double kOutputTargetBytes = 1024.0 * 1024.0;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// User plus system time of a process, in seconds, from /proc/PID/stat.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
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

// CPU seconds that one second of busy work costs this process: about 1.0 on
// an idle core, less when the machine is shared.
double BusyBaseline() {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    volatile unsigned long long spin = 0;
    while (Seconds(Clock::now() - start) < 1.0) spin = spin + 1;
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const rusage& r) {
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    return (cpu(after) - cpu(before)) / Seconds(Clock::now() - start);
}

// Reads what is there; false once the terminal's other side has closed.
bool Drain(int fd, std::string* keep, std::size_t& count) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            count += static_cast<std::size_t>(n);
            if (keep) keep->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

bool WaitFor(int fd, std::string& seen, const char* text, double timeoutSeconds) {
    const auto start = Clock::now();
    std::size_t ignored = 0;
    while (seen.find(text) == std::string::npos) {
        if (Seconds(Clock::now() - start) > timeoutSeconds) return false;
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 20);
        if (!Drain(fd, &seen, ignored)) return seen.find(text) != std::string::npos;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data = VN_BENCH_DEMO_DATA_DIR;
    double windowSeconds = 10.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--data")) data = argv[i + 1];
        if (!std::strcmp(argv[i], "--seconds")) windowSeconds = std::atof(argv[i + 1]);
    }
    const std::string demo = std::string(VN_BENCH_BIN_DIR) + "/vndemo";
    const double baseline = BusyBaseline();

    int master = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (pid == 0) {
        if (chdir(data.c_str()) != 0) _exit(126);
        setenv("VNPC_AUDIO", getenv("VNPC_AUDIO") ? getenv("VNPC_AUDIO") : "none", 1);
        execl(demo.c_str(), demo.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string seen;
    if (!WaitFor(master, seen, "Press ENTER", 20) || write(master, "x", 1) != 1 ||
        !WaitFor(master, seen, "EXIT to DOS.", 20)) {
        std::fprintf(stderr, "demo_idle: the demo did not reach its key loop in %s:\n%s\n",
                     data.c_str(), seen.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }

    std::size_t bytes = 0;
    const double cpuStart = ProcessCpuSeconds(pid);
    const auto start = Clock::now();
    while (Seconds(Clock::now() - start) < windowSeconds) {
        pollfd p = {master, POLLIN, 0};
        poll(&p, 1, 50);
        if (!Drain(master, nullptr, bytes)) break;
    }
    const double wall = Seconds(Clock::now() - start);
    const double cpu = ProcessCpuSeconds(pid) - cpuStart;

    std::size_t after = 0;
    if (write(master, "q", 1) != 1) kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    for (auto end = Clock::now(); Seconds(Clock::now() - end) < 10;) {
        Drain(master, nullptr, after);
        if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
        usleep(10000);
    }
    close(master);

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
                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    const bool met = cpuPercent < kCpuTargetPercent && bytes < kOutputTargetBytes;
    std::printf("  %s\n", met ? "both targets met" : "TARGET MISSED");
    return met ? 0 : 1;
}
