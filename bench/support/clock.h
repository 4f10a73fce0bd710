// The host's monotonic clock as the benchmarks read it.
#ifndef VARNEK_BENCH_SUPPORT_CLOCK_H
#define VARNEK_BENCH_SUPPORT_CLOCK_H

#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Seconds since an arbitrary start of the monotonic clock.
inline double MonotonicSeconds() {
    return Seconds(Clock::now().time_since_epoch());
}

}  // namespace bench

#endif  // VARNEK_BENCH_SUPPORT_CLOCK_H
