// Manual time: listeners, wake-ups, the order of a step, and reboots.
#include <vector>

#include "tests/machine/machine_fixture.h"

namespace vntest {
namespace {

// Moves a manual-time machine by exact clock counts and compares the clocks that time listeners
// and interrupt handlers saw. An advance proceeds from stop to stop: a PIT interrupt, a requested
// wake-up or its own end. At each stop the listeners run first and pending interrupts are
// delivered after them. Handlers log into the shared Calls(), read once the advance has returned.
// The last test reboots with requests, memory and a listener outstanding to show that none of them
// carries over.
class Time : public ManualMachine {};

TEST_F(Time, ListenersSeeEachInterruptClockBeforeTheInterrupt) {
    std::vector<std::uint64_t> listened;
    vnpc::AddTimeListener([&](std::uint64_t now) {
        EXPECT_EQ(now, vnpc::NowClocks());
        listened.push_back(now);
    });
    // The handler checks that the devices were already brought to its clock.
    static std::vector<std::uint64_t>* heard;
    // Handler is a plain static function without captures, so it can reach the test's state
    // through statics alone.
    static bool listenerWasFirst;
    heard = &listened;
    listenerWasFirst = true;
    struct Check {
        static void VN_CALL Handler() {
            // The && keeps an early failure from being hidden by a later good call.
            listenerWasFirst =
                listenerWasFirst && !heard->empty() && heard->back() == vnpc::NowClocks();
            TimerEoiHandler();
        }
    };
    vnpc::SetVector(8, VectorOf(&Check::Handler));
    ProgramPit(kMode2LowHigh, 300);
    vnpc::AdvanceClocks(1000);
    // Period 300 interrupts at 300, 600 and 900; the next would fall at 1200, so 1000 is just the
    // end of the advance.
    EXPECT_EQ(listened, (std::vector<std::uint64_t>{300, 600, 900, 1000}));
    EXPECT_EQ(Calls().size(), 3u);
    EXPECT_TRUE(listenerWasFirst);
}

TEST_F(Time, AWakeupStopsTimeAtItsClockForTheListeners) {
    std::vector<std::uint64_t> listened;
    vnpc::AddTimeListener([&](std::uint64_t now) {
        listened.push_back(now);
        if (now == 250) vnpc::ScheduleWakeup(260);  // a device asks again
    });
    ProgramPit(kMode2LowHigh, 1000);
    vnpc::ScheduleWakeup(400);
    // One request is pending at a time: 250 replaces 400, and 400 never shows up among the stops
    // below.
    vnpc::ScheduleWakeup(250);  // the earliest request counts
    vnpc::AdvanceClocks(1100);
    EXPECT_EQ(listened, (std::vector<std::uint64_t>{250, 260, 1000, 1100}));
    // Now is 1100, so the wake-up comes at 1101 and the advance ends at 1105.
    vnpc::ScheduleWakeup(10);  // already passed: the next clock
    vnpc::AdvanceClocks(5);
    EXPECT_EQ(listened, (std::vector<std::uint64_t>{250, 260, 1000, 1100, 1101, 1105}));
}

TEST_F(Time, ARequestRaisedByADeviceAtAnInterruptClockWaitsItsTurn) {
    vnpc::OutByte(I8259_PORT_MASTER_DATA, 0x00);
    vnpc::SetVector(8, VectorOf(&TimerEoiHandler));
    vnpc::SetVector(0x0F, VectorOf(&Irq7EoiHandler));
    vnpc::AddTimeListener([](std::uint64_t now) {
        if (now == 500) vnpc::RaiseIrq(7);
        if (now == 700) {
            EXPECT_EQ(Calls().size(), 2u) << "nothing delivered inside a listener";
        }
    });
    ProgramPit(kMode2LowHigh, 500);
    vnpc::ScheduleWakeup(700);
    vnpc::AdvanceClocks(600);
    // Both requests of clock 500, by priority.
    ASSERT_EQ(Calls().size(), 2u);
    // IRQ 0 outranks IRQ 7, and its handler's EOI lets the second request through without time
    // moving.
    EXPECT_EQ(Calls()[0].vector, 8u);
    EXPECT_EQ(Calls()[1].vector, 0x0Fu);
    EXPECT_EQ(Calls()[1].clock, 500u);
}

TEST_F(Time, SecondsAreCountedInChipClocks) {
    vnpc::AdvanceSeconds(2.5);
    EXPECT_EQ(vnpc::NowClocks(), 2982955u);  // 2.5 * 1193182
    vnpc::AdvanceSeconds(-1);
    EXPECT_EQ(vnpc::NowClocks(), 2982955u);
}

TEST_F(Time, BootBringsEverythingBackToPowerOn) {
    vnpc::SetVector(8, VectorOf(&TimerEoiHandler));
    vnpc::SetVector(0x31, vnpc::Vector{1, 2});
    vnpc::OutByte(I8259_PORT_MASTER_DATA, 0x00);
    ProgramPit(kMode2LowHigh, 100);
    // With the flag clear, the timer and IRQ 5 requests stay pending, which gives the reboot
    // something to discard.
    vnpc::DisableInterrupts();
    vnpc::RaiseIrq(5);
    vnpc::AdvanceClocks(1000);
    InterruptRegisters regs{0x0100, 0x0800, 0, 0, 0, 0, 0};
    vnpc::SoftwareInterrupt(0x31, &regs, &regs);
    ASSERT_EQ(regs.carry, 0u);
    std::uint8_t* block = vnpc::ConventionalPointer((regs.eax & 0xFFFF) * 16);
    ASSERT_NE(block, nullptr);
    block[0] = 0x77;
    int listenerCalls = 0;
    vnpc::AddTimeListener([&](std::uint64_t) { ++listenerCalls; });

    vnpc::Boot(BareConfig(vnpc::TimeMode::Manual));
    EXPECT_EQ(vnpc::NowClocks(), 0u);
    EXPECT_TRUE(vnpc::InterruptsEnabled());
    EXPECT_EQ(vnpc::GetVector(8).offset, vnpc::BiosTimerVector().offset);
    // 0xFA has bits 0 and 2 clear: only IRQ 0 and IRQ 2 are unmasked.
    EXPECT_EQ(vnpc::InByte(I8259_PORT_MASTER_DATA), 0xFA);
    EXPECT_EQ(vnpc::InByte(I8259_PORT_MASTER_CMD), 0x00) << "no request survives";
    EXPECT_EQ(block[0], 0) << "conventional memory cleared";
    // 0xFFFF paragraphs cannot be had, so the call fails and leaves the largest free block in BX.
    InterruptRegisters all{0x0100, 0xFFFF, 0, 0, 0, 0, 0};
    vnpc::SoftwareInterrupt(0x31, &all, &all);
    EXPECT_EQ((all.ebx & 0xFFFF) * 16, vnpc::kConventionalEnd - vnpc::kConventionalBase)
        << "every block free again";
    EXPECT_EQ(LatchedCount(), 0) << "65536 at clock 0";
    vnpc::AdvanceSeconds(1);
    // 1193182 / 65536 is 18.2, so 18 whole ticks.
    EXPECT_EQ(vnpc::BiosTickCount(), 18u);
    EXPECT_EQ(listenerCalls, 0) << "listeners of the previous boot dropped";
}

}  // namespace
}  // namespace vntest
