// How faithfully the machine's timer interrupt follows the PIT in real time.
//
// For each rate the library may ask for (120, 1000 and 9943 Hz, divisors by
// the library's 1193180 arithmetic), the PIT runs in mode 3 for a few
// seconds while the main line idles as the demo's key poll does. A handler
// at vector 8 records the host time of every interrupt. Printed: delivered
// against expected interrupts (machine time elapsed / divisor), and the
// median and 99th percentile of |interval - period|. A baseline runs a bare
// periodic POSIX timer signal at the same period in the same process, so the
// host's own jitter can be told from the machine's.
//
//   bench_pit [seconds per rate, default 3]
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "machine/machine.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr std::uint32_t kLibraryClockHz = 1193180;
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::size_t kMaxStamps = 200000;

std::int64_t g_stamps[kMaxStamps];
volatile std::size_t g_stampCount = 0;

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec;
}

void Stamp() {
    const std::size_t index = g_stampCount;
    if (index < kMaxStamps) {
        g_stamps[index] = MonotonicNs();
        g_stampCount = index + 1;
    }
}

void VN_CALL TimerHandler() {
    Stamp();
    vnpc::OutByte(0x20, 0x20);
}

void BaselineSignal(int) {
    Stamp();
}

struct Figures {
    std::size_t delivered;
    double expected;
    double medianErrorUs;
    double p99ErrorUs;
};

Figures Analyse(double expected, double periodNs) {
    const std::size_t count = std::min(std::size_t{g_stampCount}, kMaxStamps);
    std::vector<double> errors;
    for (std::size_t i = 1; i < count; ++i) {
        const double interval = static_cast<double>(g_stamps[i] - g_stamps[i - 1]);
        errors.push_back(std::abs(interval - periodNs) / 1000.0);
    }
    std::sort(errors.begin(), errors.end());
    auto at = [&](double q) {
        return errors.empty() ? 0.0 : errors[static_cast<std::size_t>(q * (errors.size() - 1))];
    };
    return Figures{count, expected, at(0.5), at(0.99)};
}

void IdleFor(double seconds) {
    const std::int64_t until = MonotonicNs() + static_cast<std::int64_t>(seconds * kNsPerSecond);
    while (MonotonicNs() < until) vnpc::Idle();
}

Figures RunMachine(std::uint16_t divisor, double seconds) {
    vnpc::Boot(vntest::TestMachineConfig(vntest::kNoSoundDevices, vnpc::TimeMode::RealTime));
    vnpc::SetVector(
        8, vnpc::Vector{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&TimerHandler)),
                        vnpc::kCodeSelector});
    g_stampCount = 0;
    vnpc::OutByte(0x43, 0x36);
    vnpc::OutByte(0x40, static_cast<std::uint8_t>(divisor & 0xFF));
    vnpc::OutByte(0x40, static_cast<std::uint8_t>(divisor >> 8));
    const std::uint64_t start = vnpc::NowClocks();
    IdleFor(seconds);
    vnpc::DisableInterrupts();
    const std::uint64_t end = vnpc::NowClocks();
    const std::size_t delivered = g_stampCount;
    vnpc::Shutdown();
    vnpc::EnableInterrupts();
    g_stampCount = delivered;
    const double expected = static_cast<double>((end - start) / divisor);
    return Analyse(expected, divisor * 1e9 / vnpc::kPitClockHz);
}

Figures RunBaseline(std::uint16_t divisor, double seconds) {
    const int signalNumber = SIGRTMIN + 5;
    struct sigaction action {};
    action.sa_handler = &BaselineSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signalNumber;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer{};
    timer_create(CLOCK_MONOTONIC, &event, &timer);
    const std::int64_t periodNs = std::int64_t{divisor} * kNsPerSecond / vnpc::kPitClockHz;
    itimerspec timerSpec{};
    timerSpec.it_interval.tv_sec = static_cast<time_t>(periodNs / kNsPerSecond);
    timerSpec.it_interval.tv_nsec = static_cast<long>(periodNs % kNsPerSecond);
    timerSpec.it_value = timerSpec.it_interval;
    g_stampCount = 0;
    const std::int64_t start = MonotonicNs();
    timer_settime(timer, 0, &timerSpec, nullptr);
    while (MonotonicNs() - start < static_cast<std::int64_t>(seconds * kNsPerSecond)) {
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    timer_delete(timer);
    const double elapsed = static_cast<double>(MonotonicNs() - start);
    return Analyse(elapsed / static_cast<double>(periodNs), static_cast<double>(periodNs));
}

void Print(const char* what, int rate, const Figures& f) {
    std::printf(
        "%-9s %5d Hz  delivered %7zu  expected %9.1f  ratio %.5f  "
        "interval error median %7.1f us  p99 %7.1f us\n",
        what, rate, f.delivered, f.expected, f.delivered / f.expected, f.medianErrorUs,
        f.p99ErrorUs);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_pit [seconds per rate]\n");
        return 2;
    }
    for (const int rate : {120, 1000, 9943}) {
        const auto divisor = static_cast<std::uint16_t>(kLibraryClockHz / rate);
        Print("machine", rate, RunMachine(divisor, seconds));
        Print("baseline", rate, RunBaseline(divisor, seconds));
    }
    return 0;
}
