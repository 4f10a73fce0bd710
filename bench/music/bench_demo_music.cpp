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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetPercent = 10.0;
constexpr double kKeyIntervalSeconds = 0.25;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double BusyBaseline() {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    volatile unsigned long spin = 0;
    while (Seconds(Clock::now() - start) < 1.0) spin = spin + 1;
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    return (cpu(after) - cpu(before)) / Seconds(Clock::now() - start);
}

// Reads what the terminal has; false once its other side has closed.
bool Drain(int fd, std::string* keep) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (keep) keep->append(buffer, std::size_t(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

bool WaitFor(int fd, std::string& seen, const char* text, double timeoutSeconds) {
    const auto start = Clock::now();
    while (seen.find(text) == std::string::npos) {
        if (Seconds(Clock::now() - start) > timeoutSeconds) return false;
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 20);
        if (!Drain(fd, &seen)) return seen.find(text) != std::string::npos;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data = VN_BENCH_DEMO_DATA_DIR;
    double window = 10.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--data")) data = argv[i + 1];
        if (!std::strcmp(argv[i], "--seconds")) window = std::max(1.0, std::atof(argv[i + 1]));
    }
    char folder[] = "/tmp/vn-bench-demo-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string capture = std::string(folder) + "/demo.wav";
    const std::string demo = std::string(VN_BENCH_BIN_DIR) + "/vndemo";
    const double baseline = BusyBaseline();

    int master = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return 1;
    if (pid == 0) {
        if (chdir(data.c_str()) != 0) _exit(126);
        setenv("VNPC_AUDIO", "capture", 1);
        setenv("VNPC_CAPTURE", capture.c_str(), 1);
        execl(demo.c_str(), demo.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string seen;
    if (!WaitFor(master, seen, "Press ENTER", 20) || write(master, "\r", 1) != 1 ||
        !WaitFor(master, seen, "EXIT to DOS.", 20)) {
        std::fprintf(stderr, "bench_demo_music: the demo did not reach its key loop:\n%s\n",
                     seen.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    const double cpuStart = ProcessCpuSeconds(pid);
    const auto start = Clock::now();
    int keys = 0;
    while (Seconds(Clock::now() - start) < window) {
        if (Seconds(Clock::now() - start) >= keys * kKeyIntervalSeconds) {
            const char key = char('1' + keys % 4);
            if (write(master, &key, 1) == 1) keys++;
        }
        pollfd p = {master, POLLIN, 0};
        poll(&p, 1, 10);
        if (!Drain(master, nullptr)) break;
    }
    const double wall = Seconds(Clock::now() - start);
    const double cpu = ProcessCpuSeconds(pid) - cpuStart;
    if (write(master, "q", 1) != 1) kill(pid, SIGTERM);
    int status = 0;
    for (auto end = Clock::now(); Seconds(Clock::now() - end) < 10;) {
        Drain(master, nullptr);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        poll(nullptr, 0, 20);
    }
    std::error_code ignored;
    const auto captured = std::filesystem::file_size(capture, ignored);
    std::filesystem::remove_all(folder, ignored);
    const double percent = 100.0 * cpu / wall;
    std::printf(
        "demo with music and %d effect keys in %.1f s: %.2f s of CPU = %.1f %% of one core "
        "(target under %.0f %%: %s); busy-loop baseline %.2f of a core; %.1f MB captured\n",
        keys, wall, cpu, percent, kTargetPercent, percent < kTargetPercent ? "met" : "missed",
        baseline, double(captured) / 1e6);
    return 0;
}
