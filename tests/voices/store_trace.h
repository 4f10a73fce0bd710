// Watches a block of memory while a piece of code runs one instruction at a
// time (the CPU's trap flag, a SIGTRAP after every instruction), and records
// which bytes of the block each instruction changed.
//
// That shows what interrupt-level code could see between two instructions:
// the order of the stores, and whether a field was written by one store of
// its own width (all its bytes change at one instruction) or in pieces, or
// merged with a neighbour.
#ifndef VARNEK_TESTS_STORE_TRACE_H
#define VARNEK_TESTS_STORE_TRACE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vntest {

namespace trace_detail {

inline constexpr std::size_t kTraceMaxBytes = 2048;
inline constexpr std::size_t kTraceMaxChanges = 16384;
inline constexpr std::uint32_t kTraceMaxSteps = 200000;

struct Change {
    std::uint32_t step;
    std::uint16_t offset;
};
struct State {
    const volatile std::uint8_t* block = nullptr;
    std::size_t size = 0;
    std::uint8_t last[kTraceMaxBytes] = {};
    Change changes[kTraceMaxChanges] = {};
    std::size_t changeCount = 0;
    std::uint32_t step = 0;
    bool overflow = false;
};
inline State state;

}  // namespace trace_detail

class StoreTrace {
  public:
    static constexpr std::size_t kMaxBytes = trace_detail::kTraceMaxBytes;
    static constexpr std::size_t kMaxChanges = trace_detail::kTraceMaxChanges;

    // The bytes that changed at one instruction, as offsets into the block.
    using Step = std::vector<std::size_t>;

    // Runs `body` single-stepped and returns, for every instruction that
    // changed the block, the offsets it changed, in order.
    template <class Body>
    static std::vector<Step> Run(const volatile void* block, std::size_t size, Body&& body) {
        if (size > kMaxBytes) std::abort();
        trace_detail::state.block = static_cast<const volatile std::uint8_t*>(block);
        trace_detail::state.size = size;
        trace_detail::state.step = 0;
        trace_detail::state.changeCount = 0;
        trace_detail::state.overflow = false;
        for (std::size_t i = 0; i < size; ++i)
            trace_detail::state.last[i] = trace_detail::state.block[i];

        struct sigaction action {};
        struct sigaction previous {};
        action.sa_sigaction = OnTrap;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTRAP, &action, &previous);
        SetTrapFlag();
        body();
        ClearTrapFlag();
        sigaction(SIGTRAP, &previous, nullptr);

        if (trace_detail::state.overflow) {
            ADD_FAILURE() << "the traced code ran too long or changed too many bytes to trace";
        }
        std::vector<Step> steps;
        std::uint32_t current = ~0u;
        for (std::size_t i = 0; i < trace_detail::state.changeCount; ++i) {
            const trace_detail::Change& change = trace_detail::state.changes[i];
            if (change.step != current) {
                steps.emplace_back();
                current = change.step;
            }
            steps.back().push_back(change.offset);
        }
        return steps;
    }

  private:
    static void SetTrapFlag() {
        asm volatile("pushfl\n\torl $0x100, (%%esp)\n\tpopfl" ::: "memory", "cc");
    }
    static void ClearTrapFlag() {
        asm volatile("pushfl\n\tandl $0xFFFFFEFF, (%%esp)\n\tpopfl" ::: "memory", "cc");
    }

    // Signal context: compares and copies bytes, nothing else. A body that
    // runs far longer than any traced call should (an error report, say)
    // is let go untraced rather than crawl along one instruction at a time.
    static void OnTrap(int, siginfo_t*, void* context) {
        trace_detail::State& s = trace_detail::state;
        if (s.step >= trace_detail::kTraceMaxSteps) {
            s.overflow = true;
            static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~0x100;
            return;
        }
        for (std::size_t i = 0; i < s.size; ++i) {
            const std::uint8_t now = s.block[i];
            if (now == s.last[i]) continue;
            s.last[i] = now;
            if (s.changeCount == kMaxChanges) {
                s.overflow = true;
                continue;
            }
            s.changes[s.changeCount++] =
                trace_detail::Change{s.step, static_cast<std::uint16_t>(i)};
        }
        ++s.step;
    }
};

}  // namespace vntest

#endif  // VARNEK_TESTS_STORE_TRACE_H
