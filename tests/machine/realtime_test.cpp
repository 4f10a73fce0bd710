// Real time: the timer signal really interrupts the main line, and the
// machine keeps it out while the main line is inside.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/machine/machine_fixture.h"

namespace vntest {
namespace {

using Clock = std::chrono::steady_clock;

volatile std::uint32_t g_interrupts = 0;
volatile bool g_otherThreadTookOne = false;
volatile bool g_flagWasSetInside = false;
// Without the EOI, IRQ 0 stays in service after one interrupt, so exactly
// one can come, however late the host runs the signal.
volatile bool g_sendEoi = true;
pid_t g_mainThread = 0;

void VN_CALL CountingTimerHandler() {
    g_interrupts = g_interrupts + 1;
    if (static_cast<pid_t>(syscall(SYS_gettid)) != g_mainThread) g_otherThreadTookOne = true;
    if (vnpc::InterruptsEnabled()) g_flagWasSetInside = true;
    if (g_sendEoi) vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

class RealTime : public ::testing::Test {
  protected:
    static constexpr std::uint16_t kDivisor1000Hz = 1193;

    void SetUp() override {
        g_interrupts = 0;
        g_otherThreadTookOne = false;
        g_flagWasSetInside = false;
        g_sendEoi = true;
        g_mainThread = static_cast<pid_t>(syscall(SYS_gettid));
        vnpc::Boot(BareConfig(vnpc::TimeMode::RealTime));
        vnpc::SetVector(8, VectorOf(&CountingTimerHandler));
        programmedAt_ = Clock::now();
        ProgramPit(kMode3LowHigh, kDivisor1000Hz);
    }
    void TearDown() override { vnpc::Shutdown(); }

    Clock::time_point programmedAt_;

    static double SecondsSince(Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    // The most interrupts the PIT can have raised in `seconds`.
    static std::uint32_t MostPossible(double seconds) {
        return static_cast<std::uint32_t>(seconds * vnpc::kPitClockHz / kDivisor1000Hz) + 1;
    }
};

TEST_F(RealTime, InterruptsArriveFromTheSignalWhileTheMainLineRuns) {
    // Another thread spins meanwhile: the signal must still go to this one.
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop.load()) {
        }
    });
    const Clock::time_point start = Clock::now();
    std::uint32_t lastSeen = g_interrupts;
    int increases = 0;
    while (SecondsSince(start) < 0.5) {
        const std::uint32_t now = g_interrupts;  // the main line never enters the machine here
        if (now != lastSeen) ++increases;
        lastSeen = now;
    }
    const std::uint32_t taken = g_interrupts;
    const double sinceProgrammed = SecondsSince(programmedAt_);
    stop = true;
    other.join();
    // About 500 on an idle host; a loaded one may lose some, never add any:
    // no more interrupts than the PIT's edges since it was programmed.
    EXPECT_GT(increases, 50);
    EXPECT_LE(taken, MostPossible(sinceProgrammed));
    EXPECT_FALSE(g_otherThreadTookOne);
    EXPECT_FALSE(g_flagWasSetInside) << "handlers run with the interrupt flag clear";
}

TEST_F(RealTime, AClearedFlagHoldsRequestsUntilEnableInterrupts) {
    vnpc::DisableInterrupts();
    g_sendEoi = false;  // only now: anything taken before was ended
    const std::uint32_t before = g_interrupts;
    const Clock::time_point start = Clock::now();
    while (SecondsSince(start) < 0.05) {
    }
    EXPECT_EQ(g_interrupts, before);
    vnpc::EnableInterrupts();  // the one waiting request comes at once
    EXPECT_EQ(g_interrupts, before + 1);
}

TEST_F(RealTime, AMaskedRequestComesAtTheUnmask) {
    const std::uint8_t mask = vnpc::InByte(I8259_PORT_MASTER_DATA);
    vnpc::OutByte(I8259_PORT_MASTER_DATA, mask | 0x01);
    g_sendEoi = false;  // only now: anything taken before was ended
    const std::uint32_t before = g_interrupts;
    const Clock::time_point start = Clock::now();
    while (SecondsSince(start) < 0.02) {
    }
    EXPECT_EQ(g_interrupts, before);
    vnpc::OutByte(I8259_PORT_MASTER_DATA, mask);  // delivered on the way out of the write
    EXPECT_EQ(g_interrupts, before + 1);
}

TEST_F(RealTime, TheSignalWaitsWhileTheMainLineIsInsideTheMachine) {
    std::uint32_t seenInside = 0;
    std::uint32_t atEntry = 0;
    double secondsInside = 0;
    vnpc::SetPortObserver([&](const vnpc::PortAccess& access) {
        if (access.port != 0x80) return;
        atEntry = g_interrupts;
        const Clock::time_point start = Clock::now();
        while (SecondsSince(start) < 0.03) {
        }
        seenInside = g_interrupts;
        secondsInside = SecondsSince(start);
    });
    vnpc::OutByte(0x80, 0);  // the observer runs inside the machine
    const std::uint32_t after = g_interrupts;
    const double sinceProgrammed = SecondsSince(programmedAt_);
    EXPECT_EQ(seenInside, atEntry) << "no handler ran inside the machine";
    // On the way out the interrupts held off come, each PIT edge once.
    EXPECT_GE(after - atEntry, MostPossible(secondsInside) / 2);
    EXPECT_LE(after, MostPossible(sinceProgrammed));
}

TEST_F(RealTime, TheCountProgressesForABusyLoopReadingThePit) {
    // Counts the PIT's clocks by latched reads, as a calibration loop does.
    ProgramPit(kMode2LowHigh, 0);
    const std::uint32_t wanted = 11932;  // about 10 ms
    const Clock::time_point start = Clock::now();
    std::uint32_t elapsed = 0;
    std::uint16_t previous = LatchedCount();
    while (elapsed < wanted && SecondsSince(start) < 2.0) {
        const std::uint16_t current = LatchedCount();
        elapsed += static_cast<std::uint16_t>(previous - current);  // modulo a reload
        previous = current;
    }
    EXPECT_GE(elapsed, wanted) << "the count did not move";
    // Each latched read sees whole clocks, so the first and the last reading
    // together may lead the host's clock by up to one clock.
    EXPECT_GE(SecondsSince(start), (wanted - 1) / double{vnpc::kPitClockHz})
        << "the count ran faster than the chip's clock";
}

constexpr std::uint32_t kMostTimes = 64;
volatile std::uint64_t g_handlerClocks[kMostTimes] = {};

void VN_CALL TimingTimerHandler() {
    const std::uint32_t n = g_interrupts;
    if (n < kMostTimes) g_handlerClocks[n] = vnpc::NowClocks();
    g_interrupts = n + 1;
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

// The host holds the timer signal off for 6 ms (as when it does not run the
// process), so the handlers of the edges meanwhile run late, one after
// another once it lets the signal in. Each runs at its own edge's machine
// time all the same: the clocks the handlers see are whole periods apart,
// and the first one held off sees a moment at least 4 ms before the host's
// time when it ran.
TEST_F(RealTime, AHandlerTheHostRanLateRunsAtItsInterruptsOwnMoment) {
    vnpc::SetVector(8, VectorOf(&TimingTimerHandler));
    g_interrupts = 0;
    while (g_interrupts < 3) {
    }
    const std::uint32_t before = g_interrupts;
    const std::uint64_t letIn = HoldOffSignalsFor(0.006);
    while (g_interrupts < before + 8) {
    }
    const std::uint32_t taken = std::min(std::uint32_t{g_interrupts}, kMostTimes);
    for (std::uint32_t i = 1; i < taken; i++) {
        EXPECT_EQ((g_handlerClocks[i] - g_handlerClocks[0]) % kDivisor1000Hz, 0u)
            << "handler " << i << " ran off its edge by "
            << (g_handlerClocks[i] - g_handlerClocks[0]) % kDivisor1000Hz << " clocks";
    }
    EXPECT_LE(g_handlerClocks[before] + vnpc::NsToClocks(4000000), letIn)
        << "the first handler held off ran at the host's time, not at its edge's";
}

// As HLT: each idle call returns once an interrupt has been delivered, at
// the next 1 kHz tick, long before its 55 ms limit.
TEST_F(RealTime, IdleReturnsAtTheNextInterrupt) {
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t before = g_interrupts;
        const Clock::time_point start = Clock::now();
        vnpc::Idle();
        EXPECT_GT(g_interrupts, before) << "call " << i << " returned before an interrupt";
        EXPECT_LT(SecondsSince(start), 0.04) << "call " << i << " slept past the interrupt";
    }
}

TEST_F(RealTime, IdleReturnsWhenInputArrivesBeforeAnyInterrupt) {
    // No interrupt can end the wait: IRQ 0 masked, so only the 55 ms limit
    // or the input does.
    vnpc::OutByte(I8259_PORT_MASTER_DATA, 0x01);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const char key = 'k';
        EXPECT_EQ(write(fds[1], &key, 1), 1);
    });
    const Clock::time_point start = Clock::now();
    vnpc::Idle(fds[0]);
    const double waited = SecondsSince(start);
    typist.join();
    EXPECT_LT(waited, 0.045) << "Idle slept through the input to its limit";
    EXPECT_GE(waited, 0.004) << "Idle returned before the input came";
    // With the input still unread, it returns at once; without the input
    // to watch, it waits for the limit.
    const Clock::time_point again = Clock::now();
    vnpc::Idle(fds[0]);
    EXPECT_LT(SecondsSince(again), 0.045);
    const Clock::time_point unwatched = Clock::now();
    vnpc::Idle();
    EXPECT_GE(SecondsSince(unwatched), 0.05) << "the limit, with nothing to wake it";
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace vntest
