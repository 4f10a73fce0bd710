// The cost of the library's timer handler per interrupt, without any
// driver's Tick, on a manual-time machine: N interrupts raised one by one
// with only the BIOS handler in vector 8 (the baseline: the machine's own
// delivery and the BIOS handler), then N with the library's handler at
// 120 Hz chaining that BIOS handler. Prints nanoseconds per interrupt of
// both and their ratio.
//
// For a count of instructions that does not depend on the machine's load,
// run it under callgrind and divide the cost of VN_TimerInterrupt by N:
//
//   valgrind --tool=callgrind --callgrind-out-file=cg.out bench_timer_cost 100000
//   callgrind_annotate --inclusive=yes cg.out | grep VN_TimerInterrupt   (with callees)
//   callgrind_annotate --tree=calling cg.out                             (its own lines)
//
//   bench_timer_cost [interrupts]
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench/support/clock.h"
#include "lib/varnek.h"
#include "machine/machine.h"
#include "tests/support/machine_fixture.h"
#include "tools/common/library_session.h"

namespace {

// Raises `count` timer interrupts and gives the nanoseconds per interrupt.
double RaiseInterrupts(std::uint32_t count) {
    const double start = bench::MonotonicSeconds();
    for (std::uint32_t i = 0; i < count; ++i) vnpc::RaiseIrq(0);
    return (bench::MonotonicSeconds() - start) * 1e9 / count;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t count =
        argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    vntest::BootManualMachine(vntest::kNoSoundDevices);

    RaiseInterrupts(count / 10 + 1);  // warm up
    const std::uint32_t biosBefore = vnpc::BiosTickCount();
    const double biosOnly = RaiseInterrupts(count);
    const std::uint32_t biosOnlyTicks = vnpc::BiosTickCount() - biosBefore;

    vntools::StartTimerWithoutDrivers();  // no driver is up, so no Tick runs
    const std::uint32_t timerBefore = VN_Timer, chainedBefore = vnpc::BiosTickCount();
    const double library = RaiseInterrupts(count);
    const std::uint32_t taken = VN_Timer - timerBefore;
    const std::uint32_t chained = vnpc::BiosTickCount() - chainedBefore;
    vntools::EndLibrarySession();
    vnpc::Shutdown();

    std::printf("%u interrupts each, manual time, no driver Ticks\n", count);
    std::printf("  BIOS handler only      %8.1f ns per interrupt (%u BIOS ticks)\n", biosOnly,
                biosOnlyTicks);
    std::printf("  library handler, 120 Hz %7.1f ns per interrupt (%u taken, %u chained, %.4f)\n",
                library, taken, chained, static_cast<double>(chained) / taken);
    std::printf("  ratio library / BIOS only: %.2f\n", library / biosOnly);
    return taken == count ? 0 : 1;
}
