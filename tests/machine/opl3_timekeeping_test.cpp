// The OPL3's timers keep machine time through a long run with many port
// accesses: the bus time of the accesses lets a driver's status polling see
// a timer run out while machine time stands still, but it must not pile up
// and carry the chip's clock ahead of machine time for good.
#include <gtest/gtest.h>

#include <cstdint>

#include "machine/machine.h"
#include "tests/support/machine_fixture.h"

namespace vntest {
namespace {

// The chip's ports and the registers used here, as literal numbers: an
// independent check of the device's decoding.
constexpr std::uint16_t kOplIndex = 0x388;
constexpr std::uint16_t kOplData = 0x389;
constexpr std::uint8_t kRegTimer1 = 0x02;
constexpr std::uint8_t kRegTimer2 = 0x03;
constexpr std::uint8_t kRegTimerControl = 0x04;
constexpr std::uint8_t kMaskT2StartT1 = 0x21;
constexpr std::uint8_t kResetFlags = 0x80;
constexpr std::uint8_t kStatusT1 = 0x40;

// Timer 1 from preset 0: 256 steps of 80 us.
constexpr std::uint64_t kPeriodNs = 256 * 80000;
constexpr std::uint64_t kClockHz = 1193182;

std::uint64_t NsOfClock(std::uint64_t clock) {
    return clock * 1000000000 / kClockHz;  // below 2^64 for hours of machine time
}

void WriteRegister(std::uint8_t reg, std::uint8_t value) {
    vnpc::OutByte(kOplIndex, reg);
    vnpc::OutByte(kOplData, value);
}

bool Timer1Flag() {
    return (vnpc::InByte(kOplIndex) & kStatusT1) != 0;
}

// A fresh manual-time machine with the OPL3 alone for each test.
class Opl3Timekeeping : public ManualMachineTest {
  protected:
    Opl3Timekeeping() : ManualMachineTest(Devices{.opl3 = true}) {}
};

TEST_F(Opl3Timekeeping, TimerOneOverflowsOnMachineTimeAfterMinutesOfMusicTraffic) {
    WriteRegister(kRegTimer1, 0x00);
    WriteRegister(kRegTimerControl, kMaskT2StartT1);  // runs from machine time 0

    // Three minutes of machine time in steps of about a millisecond, each
    // with the port traffic of a busy music driver: 30 accesses, five
    // million in all (five seconds of bus time if it piled up).
    constexpr std::uint64_t kStepClocks = 1193;
    constexpr std::uint64_t kRunClocks = 180 * kClockHz;
    std::uint8_t value = 0;
    for (std::uint64_t now = 0; now < kRunClocks; now += kStepClocks) {
        for (int i = 0; i < 10; ++i) {
            WriteRegister(kRegTimer2, value++);
            Timer1Flag();
        }
        vnpc::AdvanceClocks(kStepClocks);
    }

    // Clear the flag, then watch for the next overflow in steps of 12
    // clocks (10 us), one status read each.
    WriteRegister(kRegTimerControl, kResetFlags);
    const std::uint64_t clearedNs = NsOfClock(vnpc::NowClocks());
    ASSERT_FALSE(Timer1Flag());
    const std::uint64_t expectedNs = (clearedNs / kPeriodNs + 1) * kPeriodNs;
    constexpr std::uint64_t kWatchClocks = 12;
    std::uint64_t seenNs = 0;
    for (int step = 0; step < 5000 && seenNs == 0; ++step) {
        vnpc::AdvanceClocks(kWatchClocks);
        if (Timer1Flag()) seenNs = NsOfClock(vnpc::NowClocks());
    }
    ASSERT_NE(seenNs, 0u) << "timer 1 never overflowed again";
    // Within a watch step and the few accesses of one instant.
    EXPECT_LE(seenNs, expectedNs + 20000) << "the chip's timer ran behind machine time";
    EXPECT_GE(seenNs + 20000, expectedNs)
        << "the chip's timer ran ahead of machine time by " << (expectedNs - seenNs) << " ns";
}

}  // namespace
}  // namespace vntest
