// The timer service on a manual-time machine, with the machine's own BIOS
// timer handler as the handler it displaces: installation and removal with
// their port traffic and vector, the chaining that keeps the BIOS handler at
// its own rate, the refused rates, and the tick dispatch under the four
// library flags.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "chips/i8254.h"
#include "tests/timer/timer_support.h"

namespace {

using vntest::driverCalls;
using vntest::endOfInterrupts;
using vntest::pitWrites;
using vntest::PortWrite;
using Writes = std::vector<PortWrite>;

constexpr std::uint64_t kBiosDivisor = 65536;

class TimerService : public vntest::TimerFixture {};

TEST_F(TimerService, Rate120ProgramsThePitAndTakesVector8) {
    VN_SetTimerRate(120);
    EXPECT_EQ(driverCalls.tickRates, std::vector<std::int32_t>{120});
    EXPECT_EQ(pitWrites, (Writes{{0x43, 0x36}, {0x40, 0xD7}, {0x40, 0x26}}));  // 9943
    EXPECT_EQ(VN_ChainIncrement, 659);
    EXPECT_EQ(VN_ChainAccumulator, 0);
    EXPECT_EQ(VN_TimerInstalled, 1);
    EXPECT_TRUE(VectorIs(vntest::kTimerVector, LibraryHandler()));
    const vnpc::Vector bios = vnpc::BiosTimerVector();
    EXPECT_EQ(VN_OldTimerHandler.offset, bios.offset);
    EXPECT_EQ(VN_OldTimerHandler.selector, bios.selector);

    // The chip now interrupts every 9943 clocks, and every interrupt is
    // acknowledged exactly once (by the library or by the BIOS handler).
    const std::uint32_t before = VN_Timer;
    vnpc::AdvanceClocks(9943u * 120u);
    EXPECT_EQ(VN_Timer - before, 120u);
    EXPECT_EQ(endOfInterrupts, 120u);
}

TEST_F(TimerService, InstallSavesTheOldHandlerFirstAndMarksItselfInstalledLast) {
    bool sawControlWord = false;
    vnpc::SetPortObserver([&](const vnpc::PortAccess& access) {
        if (!access.write || access.port != I8254_PORT_CONTROL || access.value != 0x36) return;
        sawControlWord = true;
        EXPECT_TRUE(VectorIs(vntest::kTimerVector, LibraryHandler()));
        EXPECT_EQ(VN_OldTimerHandler.offset, vnpc::BiosTimerVector().offset);
        EXPECT_EQ(VN_TimerInstalled, 0);
    });
    VN_SetTimerRate(120);
    EXPECT_TRUE(sawControlWord);

    bool sawRemoval = false;
    vnpc::SetPortObserver([&](const vnpc::PortAccess& access) {
        if (!access.write || access.port != I8254_PORT_CONTROL || access.value != 0x34) return;
        sawRemoval = true;
        EXPECT_TRUE(VectorIs(vntest::kTimerVector, vnpc::BiosTimerVector()));
        EXPECT_EQ(VN_TimerInstalled, 1);
    });
    VN_RemoveTimer();
    EXPECT_TRUE(sawRemoval);
}

// Which of the first interrupts after programming the PIT call the BIOS
// handler: the first always, then whenever the accumulator has run down.
TEST_F(TimerService, ChainingCallsTheBiosHandlerAtItsOwnRate) {
    struct Case {
        std::uint16_t divisor;
        std::int32_t increment;
        int interrupts;
        int shortestGap, longestGap;
        int chainedCount;  // -1: only near interrupts * 100 / increment
    };
    const Case cases[] = {
        {9943, 659, 100000, 6, 7, 15175},
        {65535, 100, 3000, 1, 1, 3000},
        {120, 54613, 100000, 546, 547, -1},
        {1000, 6553, 50000, 65, 66, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor);
        VN_RemoveTimer();
        VN_InstallTimer(c.divisor);
        ASSERT_EQ(VN_ChainIncrement, c.increment);
        std::vector<int> chainedAt;
        int faults = 0;
        for (int i = 1; i <= c.interrupts && faults < 5; ++i) {
            const std::uint32_t timer = VN_Timer, bios = vnpc::BiosTickCount();
            const std::uint32_t eois = endOfInterrupts;
            OneInterrupt();
            const std::uint32_t chained = vnpc::BiosTickCount() - bios;
            if (chained == 1) chainedAt.push_back(i);
            const bool ok = VN_Timer == timer + 1 && chained <= 1 && endOfInterrupts == eois + 1 &&
                            VN_ChainAccumulator >= 0 && VN_ChainAccumulator < c.increment;
            if (!ok) {
                ++faults;
                ADD_FAILURE() << "interrupt " << i << ": timer +" << (VN_Timer - timer)
                              << ", BIOS calls +" << chained << ", ends of interrupt +"
                              << (endOfInterrupts - eois) << ", accumulator "
                              << VN_ChainAccumulator;
            }
        }
        ASSERT_FALSE(chainedAt.empty());
        EXPECT_EQ(chainedAt.front(), 1);
        for (std::size_t k = 1; k < chainedAt.size(); ++k) {
            const int gap = chainedAt[k] - chainedAt[k - 1];
            if (gap < c.shortestGap || gap > c.longestGap) {
                ADD_FAILURE() << "gap of " << gap << " before interrupt " << chainedAt[k];
                break;
            }
        }
        const auto chained = static_cast<int>(chainedAt.size());
        if (c.chainedCount >= 0) {
            EXPECT_EQ(chained, c.chainedCount);
        } else {
            EXPECT_NEAR(chained, c.interrupts * 100.0 / c.increment, 1.0);
        }
        if (c.divisor == 9943) {
            EXPECT_EQ(std::vector<int>(chainedAt.begin(), chainedAt.begin() + 6),
                      (std::vector<int>{1, 7, 14, 20, 27, 33}));
        }
    }
}

TEST_F(TimerService, ARefusedFirstRateInstallsAHandlerThatChainsEveryInterrupt) {
    VN_SetTimerRate(10000);  // divisor 119
    EXPECT_EQ(driverCalls.tickRates, std::vector<std::int32_t>{10000});
    EXPECT_TRUE(pitWrites.empty());
    EXPECT_EQ(VN_TimerInstalled, 1);
    EXPECT_TRUE(VectorIs(vntest::kTimerVector, LibraryHandler()));
    EXPECT_EQ(VN_ChainIncrement, 0);

    // The PIT keeps the BIOS rate.
    const std::uint64_t now = vnpc::NowClocks();
    const std::uint64_t expected = (now + 5 * kBiosDivisor) / kBiosDivisor - now / kBiosDivisor;
    const std::uint32_t timer = VN_Timer, bios = vnpc::BiosTickCount();
    vnpc::AdvanceClocks(5 * kBiosDivisor);
    EXPECT_EQ(VN_Timer - timer, expected);
    EXPECT_EQ(vnpc::BiosTickCount() - bios, expected);

    // Every interrupt chains, and the accumulator stays at its floor instead
    // of running down towards an overflow.
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t before = vnpc::BiosTickCount();
        OneInterrupt();
        ASSERT_EQ(vnpc::BiosTickCount(), before + 1) << "interrupt " << i;
        ASSERT_EQ(VN_ChainAccumulator, 0) << "interrupt " << i;
    }
    // Even an accumulator that had run down all the way neither overflows
    // (the sanitizer build would stop here) nor stops the chaining.
    for (std::int32_t runDown : {INT_MIN, INT_MIN + 99, -100, -1}) {
        VN_ChainAccumulator = runDown;
        const std::uint32_t before = vnpc::BiosTickCount();
        OneInterrupt();
        EXPECT_EQ(vnpc::BiosTickCount(), before + 1);
        EXPECT_EQ(VN_ChainAccumulator, 0);
    }
}

// A null previous handler (vector 8 was empty when the library took it)
// cannot acknowledge the interrupt: the library does, on the interrupts that
// would have chained as well, so the timer keeps running.
TEST_F(TimerService, ANullPreviousHandlerLeavesTheAcknowledgeToTheLibrary) {
    ASSERT_TRUE(vnpc::SetVector(vntest::kTimerVector, vnpc::Vector{0, 0}));
    VN_SetTimerRate(120);
    ASSERT_EQ(VN_OldTimerHandler.offset, 0u);
    const std::uint32_t before = VN_Timer;
    vnpc::AdvanceClocks(9943u * 120u);
    EXPECT_EQ(VN_Timer - before, 120u) << "IRQ 0 stayed in service";
    EXPECT_EQ(endOfInterrupts, 120u) << "one acknowledge per interrupt, chained or not";
    EXPECT_EQ(vnpc::BiosTickCount(), 0u);
}

// Rates the PIT can follow are 19 to 9943 Hz. Every other rate is refused
// like a rate above 9943: the MIDI driver is told, the handler goes in, the
// PIT and the chaining stay as they were. No division by zero, and never the
// low 16 bits of a too-large divisor.
TEST_F(TimerService, OnlyRatesFrom19To9943ReachThePit) {
    struct Case {
        std::int16_t rate;
        Writes writes;
        std::int32_t increment;
    };
    const Case cases[] = {
        {19, {{0x43, 0x36}, {0x40, 0x4E}, {0x40, 0xF5}}, 104},      // divisor 62798
        {60, {{0x43, 0x36}, {0x40, 0xAE}, {0x40, 0x4D}}, 329},      // 19886
        {120, {{0x43, 0x36}, {0x40, 0xD7}, {0x40, 0x26}}, 659},     // 9943
        {9943, {{0x43, 0x36}, {0x40, 0x78}, {0x40, 0x00}}, 54613},  // 120
        {9944, {}, 0},
        {10000, {}, 0},
        {32767, {}, 0},
        {18, {}, 0},
        {1, {}, 0},
        {0, {}, 0},
        {-1, {}, 0},
        {-32768, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        VN_RemoveTimer();
        VN_ChainIncrement = 0;
        VN_ChainAccumulator = 0;
        ClearPortLog();
        driverCalls = vntest::DriverCalls{};
        VN_SetTimerRate(c.rate);
        EXPECT_EQ(driverCalls.tickRates, std::vector<std::int32_t>{c.rate});
        EXPECT_EQ(pitWrites, c.writes);
        EXPECT_EQ(VN_ChainIncrement, c.increment);
        EXPECT_EQ(VN_TimerInstalled, 1);
        EXPECT_TRUE(VectorIs(vntest::kTimerVector, LibraryHandler()));
        const std::uint32_t timer = VN_Timer, bios = vnpc::BiosTickCount();
        OneInterrupt();
        EXPECT_EQ(VN_Timer, timer + 1);
        EXPECT_EQ(vnpc::BiosTickCount(), bios + 1);  // the first interrupt always chains
    }
}

TEST_F(TimerService, ASecondSetTimerRateOnlyTellsTheMidiDriver) {
    VN_SetTimerRate(120);
    for (int i = 0; i < 5; ++i) OneInterrupt();
    const std::int32_t accumulator = VN_ChainAccumulator;
    ClearPortLog();
    VN_SetTimerRate(60);
    EXPECT_EQ(driverCalls.tickRates, (std::vector<std::int32_t>{120, 60}));
    EXPECT_TRUE(pitWrites.empty());
    EXPECT_EQ(VN_ChainIncrement, 659);
    EXPECT_EQ(VN_ChainAccumulator, accumulator);
    EXPECT_TRUE(VectorIs(vntest::kTimerVector, LibraryHandler()));
    const std::uint32_t timer = VN_Timer;
    vnpc::AdvanceClocks(9943u * 10u);  // still the divisor for 120 Hz
    EXPECT_EQ(VN_Timer - timer, 10u);
}

TEST_F(TimerService, SetMidiRateTellsTheDriverAndLeavesTheTimerAlone) {
    const std::int16_t rates[] = {120, 60, 0, -5, 10000};
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        if (installed) VN_SetTimerRate(120);
        ClearPortLog();
        driverCalls = vntest::DriverCalls{};
        for (std::int16_t rate : rates) VN_SetMidiRate(rate);
        EXPECT_EQ(driverCalls.tickRates, (std::vector<std::int32_t>{120, 60, 0, -5, 10000}));
        EXPECT_TRUE(pitWrites.empty());
        EXPECT_EQ(VN_TimerInstalled, installed ? 1 : 0);
        EXPECT_TRUE(
            VectorIs(vntest::kTimerVector, installed ? LibraryHandler() : vnpc::BiosTimerVector()));
    }
}

TEST_F(TimerService, RemoveTimerGivesVectorAndPitBackOnce) {
    VN_SetTimerRate(120);
    for (int i = 0; i < 9; ++i) OneInterrupt();
    const std::uint32_t timer = VN_Timer;
    const std::int32_t accumulator = VN_ChainAccumulator;
    ClearPortLog();

    VN_RemoveTimer();
    EXPECT_EQ(pitWrites, (Writes{{0x43, 0x34}, {0x40, 0x00}, {0x40, 0x00}}));
    EXPECT_EQ(VN_TimerInstalled, 0);
    EXPECT_TRUE(VectorIs(vntest::kTimerVector, vnpc::BiosTimerVector()));
    EXPECT_EQ(VN_ChainIncrement, 659);
    EXPECT_EQ(VN_ChainAccumulator, accumulator);
    EXPECT_EQ(VN_Timer, timer);

    // The PIT is back at the BIOS rate and the library sees no interrupt.
    const std::uint32_t bios = vnpc::BiosTickCount();
    vnpc::AdvanceClocks(4 * kBiosDivisor);
    EXPECT_EQ(VN_Timer, timer);
    EXPECT_EQ(vnpc::BiosTickCount() - bios, 4u);

    ClearPortLog();
    VN_RemoveTimer();
    EXPECT_TRUE(pitWrites.empty());
    EXPECT_TRUE(VectorIs(vntest::kTimerVector, vnpc::BiosTimerVector()));

    // Removing and setting again is how the rate changes.
    VN_SetTimerRate(60);
    EXPECT_EQ(pitWrites, (Writes{{0x43, 0x36}, {0x40, 0xAE}, {0x40, 0x4D}}));
    EXPECT_EQ(VN_ChainIncrement, 329);
    EXPECT_EQ(VN_ChainAccumulator, 0);
}

TEST_F(TimerService, TickDispatchFollowsTheFourFlags) {
    VN_SetTimerRate(120);
    for (int bits = 0; bits < 32; ++bits) {
        const int song = bits & 1, midi = (bits >> 1) & 1, initialised = (bits >> 2) & 1,
                  digital = (bits >> 3) & 1, running = (bits >> 4) & 1;
        SCOPED_TRACE(testing::Message()
                     << "playing " << song << " midiOk " << midi << " initialised " << initialised
                     << " digitalOk " << digital << " running " << running);
        SetFlags(song, midi, initialised, digital);
        VN_DigitalRunning = running;  // no part in the decision
        driverCalls.ticks.clear();
        const std::uint32_t eois = endOfInterrupts, bios = vnpc::BiosTickCount();
        const std::uint32_t timer = VN_Timer;
        OneInterrupt();
        std::string expected;
        if (song && midi) expected += 'M';
        if (initialised && digital) expected += 'D';
        EXPECT_EQ(driverCalls.ticks, expected);
        EXPECT_EQ(VN_Timer, timer + 1);
        if (!expected.empty()) {
            // The drivers' work comes before the acknowledgement and the BIOS.
            EXPECT_EQ(driverCalls.eoisBeforeTick, eois);
            EXPECT_EQ(driverCalls.biosTicksAtTick, bios);
        }
    }
    VN_DigitalRunning = 0;
    EXPECT_FALSE(driverCalls.interruptsEnabledInTick);
}

TEST_F(TimerService, InterruptCountWrapsAround) {
    VN_SetTimerRate(120);
    VN_Timer = 0xFFFFFFFFu;
    OneInterrupt();
    EXPECT_EQ(VN_Timer, 0u);
    OneInterrupt();
    EXPECT_EQ(VN_Timer, 1u);
}

}  // namespace
