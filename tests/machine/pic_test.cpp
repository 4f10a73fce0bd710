// The 8259s: in-service bits, one waiting request per line, the interrupt
// flag, the mask and fully nested priority.
#include <vector>

#include "tests/machine/machine_fixture.h"

namespace vntest {
namespace {

// Drives the two interrupt controllers through their ports and checks when, and in what order,
// handlers run. Each test starts with channel 0 of the timer programmed to interrupt every 1000
// clocks, and steps machine time itself. A request is delivered inside the call that makes it
// deliverable, be it a clock step, an EOI, an unmasking or setting the interrupt flag, so the
// tests check right after that call. Handlers append to the shared Calls() list, which the tests
// compare with the request and in-service bits read from the command ports.
class Pic : public ManualMachine {
  protected:
    void SetUp() override {
        ManualMachine::SetUp();
        ProgramPit(kMode2LowHigh, kPeriod);
    }
    static constexpr std::uint16_t kPeriod = 1000;
};

std::vector<std::uint32_t> Vectors() {
    std::vector<std::uint32_t> vectors;
    for (const HandlerCall& call : Calls()) vectors.push_back(call.vector);
    return vectors;
}

// Takes no argument, so it records 0x70 whichever slave vector it is installed on. A slave
// interrupt is in service on both chips and needs an EOI on each.
void VN_CALL SlaveLineHandler() {
    Calls().push_back(HandlerCall{vnpc::NowClocks(), 0x70, vnpc::InterruptsEnabled()});
    vnpc::OutByte(0xA0, I8259_EOI);
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

// Ends the master only: the BIOS handler that forwards here has already ended the slave.
void VN_CALL CascadeVectorHandler() {
    Calls().push_back(HandlerCall{vnpc::NowClocks(), 0x0A, vnpc::InterruptsEnabled()});
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

std::uint8_t InService(std::uint16_t commandPort) {
    vnpc::OutByte(commandPort, I8259_OCW3_READ_ISR);
    const std::uint8_t isr = vnpc::InByte(commandPort);
    // Selects the request register again, because later plain reads of the command port expect it.
    vnpc::OutByte(commandPort, 0x0A);
    return isr;
}

TEST_F(Pic, NoSecondTimerInterruptBeforeTheEndOfInterrupt) {
    vnpc::SetVector(8, VectorOf(&TimerNoEoiHandler));
    // The edge at 1000 is delivered; those at 2000, 3000, 4000 and 5000 find IRQ 0 still in
    // service and leave one request.
    vnpc::AdvanceClocks(5 * kPeriod);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].clock, kPeriod);
    EXPECT_FALSE(Calls()[0].interruptsEnabled) << "a handler runs with the flag clear";
    EXPECT_TRUE(vnpc::InterruptsEnabled()) << "and the flag comes back after it";

    // One request waited; the EOI delivers it at once, on the EOI's clock.
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[1].clock, 5 * kPeriod);
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
    EXPECT_EQ(Calls().size(), 2u) << "edges while in service collapse into one request";
}

TEST_F(Pic, ARequestWaitsWhileTheFlagIsClearAndComesWithEnableInterrupts) {
    vnpc::SetVector(8, VectorOf(&TimerEoiHandler));
    vnpc::DisableInterrupts();
    vnpc::AdvanceClocks(3 * kPeriod + 10);
    EXPECT_TRUE(Calls().empty());
    vnpc::EnableInterrupts();
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].clock, 3 * kPeriod + 10);
    // From 3010 to 4010, which takes in just the edge at 4000.
    vnpc::AdvanceClocks(kPeriod);
    EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(Pic, AMaskedLineWaitsInTheRequestRegisterUntilUnmasked) {
    vnpc::SetVector(8, VectorOf(&TimerEoiHandler));
    const std::uint8_t powerOnMask = vnpc::InByte(I8259_PORT_MASTER_DATA);
    EXPECT_EQ(powerOnMask & 0x01, 0) << "IRQ 0 is unmasked at power-on";
    EXPECT_EQ(powerOnMask & 0x20, 0x20) << "other lines start masked";
    vnpc::OutByte(I8259_PORT_MASTER_DATA, powerOnMask | 0x01);
    vnpc::AdvanceClocks(2 * kPeriod);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(vnpc::InByte(I8259_PORT_MASTER_CMD) & 0x01, 0x01) << "IRR shows the waiting request";
    vnpc::OutByte(I8259_PORT_MASTER_DATA, powerOnMask);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(vnpc::InByte(I8259_PORT_MASTER_CMD) & 0x01, 0x00);
}

TEST_F(Pic, LowerLinesPreemptHigherOnesOnlyWhileNested) {
    vnpc::SetVector(8, VectorOf(&TimerEoiHandler));
    vnpc::SetVector(0x0D, VectorOf(&Irq5NoEoiHandler));
    vnpc::SetVector(0x0F, VectorOf(&Irq7EoiHandler));
    vnpc::OutByte(I8259_PORT_MASTER_DATA, 0x00);  // everything unmasked

    vnpc::RaiseIrq(5);
    vnpc::RaiseIrq(5);  // in service: waits, once
    vnpc::RaiseIrq(7);  // lower priority than the line in service: waits
    EXPECT_EQ(Vectors(), (std::vector<std::uint32_t>{0x0D}));
    EXPECT_EQ(InService(I8259_PORT_MASTER_CMD), 0x20);
    EXPECT_EQ(vnpc::InByte(I8259_PORT_MASTER_CMD), 0xA0) << "IRR: 5 and 7 wait";

    // The timer handler's own EOI clears IRQ 0, the highest line in service, so IRQ 5 stays in
    // service and its second request still waits.
    vnpc::AdvanceClocks(kPeriod);  // IRQ 0 outranks the IRQ 5 in service
    EXPECT_EQ(Vectors(), (std::vector<std::uint32_t>{0x0D, 0x08}));

    // The EOI ends IRQ 5; its waiting request outranks IRQ 7.
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
    EXPECT_EQ(Vectors(), (std::vector<std::uint32_t>{0x0D, 0x08, 0x0D}));
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
    EXPECT_EQ(Vectors(), (std::vector<std::uint32_t>{0x0D, 0x08, 0x0D, 0x0F}));
}

TEST_F(Pic, SlaveLinesArriveThroughTheCascade) {
    struct SlaveCase {
        int irq;
        int slaveLine;
        std::uint32_t vector;
        VnInterruptHandler handler;  // null: the BIOS default stays
        std::uint32_t seenVector;    // what the handler that runs records
    };
    const SlaveCase cases[] = {
        {10, 2, 0x72, &SlaveLineHandler, 0x70},
        {15, 7, 0x77, &SlaveLineHandler, 0x70},
        {9, 1, 0x71, &SlaveLineHandler, 0x70},
        // IRQ 2 on the bus is wired to IRQ 9; the BIOS's IRQ 9 handler ends
        // it on the slave and forwards it to INT 0Ah.
        {2, 1, 0x0A, &CascadeVectorHandler, 0x0A},
        {11, 3, 0x73, nullptr, 0},
    };
    for (const SlaveCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "IRQ " << c.irq);
        // A new boot restores the masks and the BIOS vectors. The IRQ 2 case needs this: the case
        // before it put its own handler on 0x71.
        vnpc::Boot(BareConfig(vnpc::TimeMode::Manual));
        Calls().clear();
        if (c.handler != nullptr) vnpc::SetVector(c.vector, VectorOf(c.handler));
        vnpc::RaiseIrq(c.irq);
        EXPECT_EQ(vnpc::InByte(0xA0), 1 << c.slaveLine) << "masked at power-on: it waits";
        EXPECT_TRUE(Calls().empty());
        vnpc::OutByte(0xA1, static_cast<std::uint8_t>(~(1u << c.slaveLine)));
        EXPECT_EQ(vnpc::InByte(0xA0), 0);
        // With the BIOS default nothing is recorded; the cleared request and in-service bits show
        // that it ran and ended the interrupt.
        if (c.handler != nullptr) {
            ASSERT_EQ(Calls().size(), 1u);
            EXPECT_EQ(Calls()[0].vector, c.seenVector);
        }
        EXPECT_EQ(InService(0xA0), 0) << "ended on the slave";
        EXPECT_EQ(InService(I8259_PORT_MASTER_CMD), 0) << "and on the master";
    }
}

}  // namespace
}  // namespace vntest
