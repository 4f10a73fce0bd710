// The library's timer in real time: the machine's timer signal interrupts
// this process, the library's handler takes vector 8 at 120 Hz and chains
// the machine's BIOS handler. For about ten seconds of wall time the main
// line notes the machine time of every new interrupt count and every new
// BIOS tick, and then prints both rates against what they should be:
//
//   VN_Timer     1193182 / 9943 per second of the chip's clock (the chip
//                runs at 1193182 Hz, the library divides 1193180 by 120);
//   BIOS ticks   18.2065 per second, the BIOS's own rate; the truncated
//                chaining increment 659 predicts 18.2097.
//
// The rates come from the first and the last change seen, so the count's
// granularity does not limit the precision. Target: both within 0.2 %.
//
//   bench_timer [seconds]
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench/support/clock.h"
#include "lib/varnek.h"
#include "machine/machine.h"
#include "tools/common/library_session.h"

namespace {

constexpr double kChipClockHz = vnpc::kPitClockHz;  // 1193182
constexpr std::int16_t kRateHz = vntools::kSessionTickRateHz;
constexpr double kDivisor = 9943;                     // 1193180 / 120, truncated
constexpr double kBiosRateHz = kChipClockHz / 65536;  // 18.2065
constexpr double kChainIncrement = 659;               // 6553600 / 9943, truncated
constexpr double kTargetPercent = 0.2;

void RestBriefly() {
    timespec rest{0, 200000};  // 0.2 ms; the timer signal may cut it short
    nanosleep(&rest, nullptr);
}

// First and last change of a counter, with the machine time of each.
struct Edges {
    std::uint32_t firstCount = 0, lastCount = 0;
    std::uint64_t firstClock = 0, lastClock = 0;
    bool seen = false;
    std::uint32_t previous = 0;

    void Note(std::uint32_t count, std::uint64_t clock) {
        if (count == previous) return;
        previous = count;
        if (!seen) {
            seen = true;
            firstCount = count;
            firstClock = clock;
        }
        lastCount = count;
        lastClock = clock;
    }
    double RatePerChipSecond() const {
        if (lastClock == firstClock) return 0;
        return (lastCount - firstCount) * kChipClockHz /
               static_cast<double>(lastClock - firstClock);
    }
};

double PercentOff(double measured, double expected) {
    return (measured - expected) / expected * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::RealTime);
    config.soundBlaster = false;
    config.opl3 = false;
    config.audioOutput = "none";
    vnpc::Boot(config);

    Edges timer, bios;
    timer.previous = VN_Timer;
    bios.previous = vnpc::BiosTickCount();
    vntools::StartTimerWithoutDrivers();
    const double wallStart = bench::MonotonicSeconds();
    const std::uint64_t clockStart = vnpc::NowClocks();
    const std::uint32_t timerStart = VN_Timer, biosStart = vnpc::BiosTickCount();
    while (bench::MonotonicSeconds() - wallStart < seconds) {
        const std::uint32_t t = VN_Timer;
        const std::uint32_t b = vnpc::BiosTickCount();
        const std::uint64_t now = vnpc::NowClocks();
        timer.Note(t, now);
        bios.Note(b, now);
        RestBriefly();
    }
    const double wallSeconds = bench::MonotonicSeconds() - wallStart;
    const double chipSeconds = static_cast<double>(vnpc::NowClocks() - clockStart) / kChipClockHz;
    const std::uint32_t interrupts = VN_Timer - timerStart;
    const std::uint32_t biosTicks = vnpc::BiosTickCount() - biosStart;
    vntools::EndLibrarySession();
    vnpc::Shutdown();

    const double expectedTimer = kChipClockHz / kDivisor;
    const double predictedBios = expectedTimer * 100.0 / kChainIncrement;
    const double timerRate = timer.RatePerChipSecond();
    const double biosRate = bios.RatePerChipSecond();
    std::printf("library timer at %d Hz, BIOS handler chained, %.2f s wall, %.2f s of the chip\n",
                kRateHz, wallSeconds, chipSeconds);
    std::printf("  interrupts %u (%.4f per wall second), BIOS ticks %u (%.4f per wall second)\n",
                interrupts, interrupts / wallSeconds, biosTicks, biosTicks / wallSeconds);
    std::printf("  VN_Timer    %10.4f /s   expected %10.4f /s   %+.4f %%\n", timerRate,
                expectedTimer, PercentOff(timerRate, expectedTimer));
    std::printf(
        "  BIOS ticks  %10.4f /s   BIOS rate %9.4f /s   %+.4f %%  (predicted %.4f, %+.4f %%)\n",
        biosRate, kBiosRateHz, PercentOff(biosRate, kBiosRateHz), predictedBios,
        PercentOff(biosRate, predictedBios));
    const bool met = std::fabs(PercentOff(timerRate, expectedTimer)) <= kTargetPercent &&
                     std::fabs(PercentOff(biosRate, kBiosRateHz)) <= kTargetPercent;
    std::printf("  target: both within %.1f %%: %s\n", kTargetPercent, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
