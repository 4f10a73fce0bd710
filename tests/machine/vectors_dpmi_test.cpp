// The vector table, the BIOS handlers and the software-interrupt services.
#include <cstring>
#include <vector>

#include "tests/machine/machine_fixture.h"

namespace vntest {
namespace {

// Calls the vector table and the interrupt 0x31 services directly and checks registers, memory and
// the handler log. Most tests build a request with Registers, run it through Int31 and compare the
// returned block with the markers put in, so a register changed by mistake shows up. Vectors
// covers the table and the BIOS timer handler, Dpmi the services for memory, vectors and the
// interrupt flag. Blocks, vectors and the flag belong to the machine and persist from call to call
// within a test, so the order of the calls matters there.
class Vectors : public ManualMachine {};
class Dpmi : public ManualMachine {};

// The fields after EDX start as patterns. Carry starts at 0x12345678, neither 0 nor kCarry, so
// either result proves that the call wrote it.
InterruptRegisters Registers(std::uint32_t eax, std::uint32_t ebx = 0, std::uint32_t ecx = 0,
                             std::uint32_t edx = 0) {
    return InterruptRegisters{eax, ebx, ecx, edx, 0x51515151, 0xD1D1D1D1, 0x12345678};
}

// Uses separate input and output blocks, so a register that passes through must have been copied
// by the service. The output starts zeroed, and a missing copy would read as 0.
InterruptRegisters Int31(const InterruptRegisters& in) {
    InterruptRegisters out{};
    const std::uint32_t eax = vnpc::SoftwareInterrupt(0x31, &in, &out);
    EXPECT_EQ(eax, out.eax) << "the result is EAX after the interrupt";
    return out;
}

// A set carry fills the whole 32-bit field, not just bit 0.
constexpr std::uint32_t kCarry = 0xFFFFFFFF;

TEST_F(Vectors, NumbersAbove255AreRefusedWithoutTouchingTheTable) {
    const vnpc::Vector before = vnpc::GetVector(255);
    EXPECT_FALSE(vnpc::SetVector(256, vnpc::Vector{0x1234, 0x10}));
    EXPECT_FALSE(vnpc::SetVector(0xFFFFFFFF, vnpc::Vector{0x1234, 0x10}));
    const vnpc::Vector refused = vnpc::GetVector(256);
    EXPECT_EQ(refused.offset, 0u);
    EXPECT_EQ(refused.selector, 0u);
    EXPECT_EQ(vnpc::GetVector(255).offset, before.offset);
    // Cut to eight bits, 256 would land on vector 0 and 0xFFFFFFFF on vector 255; the scan finds a
    // store under any number.
    for (std::uint32_t number = 0; number < 256; ++number)
        ASSERT_NE(vnpc::GetVector(number).offset, 0x1234u) << number;

    InterruptRegisters canary;
    std::memset(&canary, 0xA5, sizeof canary);
    InterruptRegisters out = canary;
    // A well-formed set-vector request, so the refusal can come only from the interrupt number
    // 256.
    const InterruptRegisters in = Registers(0x0205, 0x08, vnpc::kCodeSelector, 0x1234);
    EXPECT_EQ(vnpc::SoftwareInterrupt(256, &in, &out), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(&out, &canary, sizeof out), 0) << "output block untouched";
}

TEST_F(Vectors, SetAndGetKeepAFarPointer) {
    // Neither half has to point at anything real: the table stores the pair as data and this
    // vector is never called.
    EXPECT_TRUE(vnpc::SetVector(0x66, vnpc::Vector{0xCAFE0000, 0x0123}));
    EXPECT_EQ(vnpc::GetVector(0x66).offset, 0xCAFE0000u);
    EXPECT_EQ(vnpc::GetVector(0x66).selector, 0x0123u);
}

TEST_F(Vectors, TheBiosTimerHandlerCountsATickAndEndsTheInterrupt) {
    const vnpc::Vector bios = vnpc::BiosTimerVector();
    EXPECT_EQ(vnpc::GetVector(8).offset, bios.offset);
    EXPECT_EQ(bios.selector, vnpc::kCodeSelector);
    std::vector<vnpc::PortAccess> seen;
    vnpc::SetPortObserver([&](const vnpc::PortAccess& access) { seen.push_back(access); });
    vnpc::CallVector(8);
    vnpc::CallVector(8);
    EXPECT_EQ(vnpc::BiosTickCount(), 2u);
    // Two accesses for two calls: each run of the handler writes its EOI and touches no other
    // port.
    ASSERT_EQ(seen.size(), 2u);
    for (const vnpc::PortAccess& access : seen) {
        EXPECT_TRUE(access.write);
        EXPECT_EQ(access.port, I8259_PORT_MASTER_CMD);
        EXPECT_EQ(access.value, I8259_EOI);
    }
}

TEST_F(Vectors, ChainingToTheSavedBiosHandlerKeepsItCounting) {
    // A handler that took over vector 8 and calls the previous one, as the
    // library's timer service does.
    static vnpc::Vector previous;
    // Must be read before vector 8 is replaced below; otherwise Handler would chain to itself
    // without end.
    previous = vnpc::GetVector(8);
    struct Chain {
        static void VN_CALL Handler() {
            Calls().push_back(HandlerCall{vnpc::NowClocks(), 8, vnpc::InterruptsEnabled()});
            // CallVector takes a number, not a pointer, so the saved vector is put into slot 0x90
            // to be called.
            vnpc::SetVector(0x90, previous);
            vnpc::CallVector(0x90);
        }
    };
    vnpc::SetVector(8, VectorOf(&Chain::Handler));
    ProgramPit(kMode3LowHigh, 9943);
    vnpc::AdvanceSeconds(1);
    // 1193182 / 9943 gives 120 whole periods. The handler sends no EOI itself, so reaching 120
    // depends on the chained BIOS handler ending each interrupt.
    EXPECT_EQ(Calls().size(), std::size_t{vnpc::kPitClockHz / 9943});
    EXPECT_EQ(vnpc::BiosTickCount(), Calls().size()) << "every interrupt was chained and ended";
}

TEST_F(Dpmi, DosMemoryIsAllocatedAtItsRealAddressAndFreed) {
    // Sizes are in paragraphs of 16 bytes: 0x0100 of them make 0x1000 bytes. AX returns the
    // segment and DX the selector that frees the block.
    const InterruptRegisters first = Int31(Registers(0x0100, 0x0100));
    ASSERT_EQ(first.carry, 0u);
    const std::uint32_t segment = first.eax & 0xFFFF;
    EXPECT_GE(segment * 16, vnpc::kConventionalBase);
    EXPECT_LE(segment * 16 + 0x1000, vnpc::kConventionalEnd);
    EXPECT_EQ(first.ecx, 0u);
    EXPECT_EQ(first.esi, 0x51515151u) << "other registers pass through";

    // The block is memory at segment * 16, zero after boot.
    std::uint8_t* block = vnpc::ConventionalPointer(segment * 16);
    // Conventional memory is mapped in the process at its own linear address, so segment * 16 is
    // also the pointer's numeric value.
    ASSERT_EQ(block, reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(segment * 16)));
    for (int i = 0; i < 0x1000; ++i) ASSERT_EQ(block[i], 0) << i;
    std::memset(block, 0x5A, 0x1000);

    const InterruptRegisters second = Int31(Registers(0x0100, 0x0010));
    ASSERT_EQ(second.carry, 0u);
    const std::uint32_t secondSegment = second.eax & 0xFFFF;
    EXPECT_TRUE(secondSegment >= segment + 0x100 || secondSegment + 0x10 <= segment)
        << "blocks do not overlap";
    EXPECT_NE(second.edx & 0xFFFF, first.edx & 0xFFFF);

    const InterruptRegisters freed = Int31(Registers(0x0101, 0, 0, first.edx & 0xFFFF));
    EXPECT_EQ(freed.carry, 0u);
    // The first free retired the selector, so using it again fails with error 9 and not silently.
    const InterruptRegisters again = Int31(Registers(0x0101, 0, 0, first.edx & 0xFFFF));
    EXPECT_EQ(again.carry, kCarry);
    EXPECT_EQ(again.eax & 0xFFFF, 9u);

    // The freed space is found again.
    const InterruptRegisters reused = Int31(Registers(0x0100, 0x0100));
    ASSERT_EQ(reused.carry, 0u);
    EXPECT_EQ(reused.eax & 0xFFFF, segment);
}

TEST_F(Dpmi, ARequestTooLargeReportsTheLargestBlock) {
    const InterruptRegisters all = Int31(Registers(0x0100, 0xFFFF));
    EXPECT_EQ(all.carry, kCarry);
    EXPECT_EQ(all.eax & 0xFFFF, 8u);
    const std::uint32_t largest = all.ebx & 0xFFFF;
    // The largest block being the whole range shows that a fresh boot has nothing allocated.
    EXPECT_EQ(largest * 16, vnpc::kConventionalEnd - vnpc::kConventionalBase);

    const InterruptRegisters taken = Int31(Registers(0x0100, 0x1000));
    ASSERT_EQ(taken.carry, 0u);
    const InterruptRegisters rest = Int31(Registers(0x0100, 0xFFFF));
    EXPECT_EQ(rest.carry, kCarry);
    EXPECT_EQ(rest.ebx & 0xFFFF, largest - 0x1000);
    // An exact fit must succeed; after it not even one paragraph is left, and the largest block is
    // reported as 0.
    const InterruptRegisters exact = Int31(Registers(0x0100, largest - 0x1000));
    EXPECT_EQ(exact.carry, 0u);
    const InterruptRegisters none = Int31(Registers(0x0100, 1));
    EXPECT_EQ(none.carry, kCarry);
    EXPECT_EQ(none.ebx & 0xFFFF, 0u);
}

TEST_F(Dpmi, BlocksRunOutAfterSixtyFourAndComeBackWhenFreed) {
    std::vector<std::uint32_t> selectors;
    // One paragraph each, 1 KB in all, so the number of blocks runs out long before the memory
    // does.
    for (int i = 0; i < 64; ++i) {
        const InterruptRegisters out = Int31(Registers(0x0100, 1));
        ASSERT_EQ(out.carry, 0u) << i;
        selectors.push_back(out.edx & 0xFFFF);
    }
    const InterruptRegisters full = Int31(Registers(0x0100, 1));
    EXPECT_EQ(full.carry, kCarry);
    EXPECT_EQ(full.eax & 0xFFFF, 8u);
    // BX is 0 although plenty of memory is free, since no further block of any size could be
    // recorded.
    EXPECT_EQ(full.ebx & 0xFFFF, 0u) << "nothing can be had";
    const InterruptRegisters zero = Int31(Registers(0x0100, 0));
    EXPECT_EQ(zero.carry, kCarry);
    // Freeing a block from the middle of the sequence is enough to make room for one more.
    ASSERT_EQ(Int31(Registers(0x0101, 0, 0, selectors[10])).carry, 0u);
    EXPECT_EQ(Int31(Registers(0x0100, 1)).carry, 0u);
}

TEST_F(Dpmi, FreeingSomethingNeverAllocatedFails) {
    // Nothing has been allocated since boot, so every selector is unknown, the null one included.
    for (std::uint32_t selector : {0u, 0x0008u, 0x0100u, 0x0101u, 0xFFF8u}) {
        const InterruptRegisters out = Int31(Registers(0x0101, 0, 0, selector));
        EXPECT_EQ(out.carry, kCarry) << selector;
        EXPECT_EQ(out.eax & 0xFFFF, 9u) << selector;
    }
}

TEST_F(Dpmi, ProtectedModeVectorsAreReadAndSet) {
    // BL holds the vector number and the answer comes back in CX:EDX. The ones in the upper half
    // of ECX show whether more than CX was written.
    const InterruptRegisters got = Int31(Registers(0x0204, 0x08, 0xFFFF0000));
    EXPECT_EQ(got.carry, 0u);
    EXPECT_EQ(got.edx, vnpc::BiosTimerVector().offset);
    EXPECT_EQ(got.ecx, 0xFFFF0000u | vnpc::kCodeSelector) << "CX only: the high half stays";

    const InterruptRegisters set = Int31(Registers(0x0205, 0x7F, 0x0123, 0x89ABCDEF));
    EXPECT_EQ(set.carry, 0u);
    EXPECT_EQ(vnpc::GetVector(0x7F).offset, 0x89ABCDEFu);
    EXPECT_EQ(vnpc::GetVector(0x7F).selector, 0x0123u);
}

// The virtual interrupt state functions: AL says what the flag was, the
// rest of EAX and the other registers pass through.
TEST_F(Dpmi, InterruptStateFunctionsReportTheFlagTheyFound) {
    struct Case {
        std::uint32_t function;
        bool flagBefore;
        std::uint32_t al;
        bool flagAfter;
    };
    const Case cases[] = {
        {0x0900, true, 1, false}, {0x0900, false, 0, false},  // get and disable
        {0x0901, true, 1, true},  {0x0901, false, 0, true},   // get and enable
        {0x0902, true, 1, true},  {0x0902, false, 0, false},  // get
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.function << " flag " << c.flagBefore);
        // Each case sets the flag itself, so what the previous case left behind has no effect.
        if (c.flagBefore)
            vnpc::EnableInterrupts();
        else
            vnpc::DisableInterrupts();
        const InterruptRegisters out = Int31(Registers(0xABCD0000 | c.function, 0x11));
        EXPECT_EQ(out.carry, 0u);
        // For example, 0xABCD0900 with the flag set returns 0xABCD0901, while 0xABCD0902 with it
        // clear returns 0xABCD0900.
        EXPECT_EQ(out.eax, 0xABCD0000u | (c.function & 0xFF00) | c.al) << "AL only";
        EXPECT_EQ(out.ebx, 0x11u);
        EXPECT_EQ(out.esi, 0x51515151u);
        EXPECT_EQ(vnpc::InterruptsEnabled(), c.flagAfter);
    }
}

TEST_F(Dpmi, GetAndEnableDeliversWhatWaitedForTheFlag) {
    vnpc::SetVector(0x0F, VectorOf(&Irq7EoiHandler));
    vnpc::OutByte(I8259_PORT_MASTER_DATA, 0x00);  // everything unmasked
    const InterruptRegisters disabled = Int31(Registers(0x0900));
    EXPECT_EQ(disabled.eax & 0xFF, 1u);
    vnpc::RaiseIrq(7);
    EXPECT_TRUE(Calls().empty()) << "the request waits while the flag is clear";
    // Asking for the state with 0x0902 must not let the waiting request through.
    EXPECT_EQ(Int31(Registers(0x0902)).eax & 0xFF, 0u);
    // The handler runs inside this call, without any advance of time. AL still reports the flag as
    // it was found, 0.
    const InterruptRegisters enabled = Int31(Registers(0x0901));
    EXPECT_EQ(enabled.eax & 0xFF, 0u);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].vector, 0x0Fu);
    // The flag is clear while the handler runs and set again once it returns.
    EXPECT_FALSE(Calls()[0].interruptsEnabled);
    EXPECT_TRUE(vnpc::InterruptsEnabled());
}

TEST_F(Dpmi, OtherFunctionsAndInterruptsWithoutAServiceSetCarry) {
    for (std::uint32_t function : {0x0000u, 0x0201u, 0x0300u, 0x0600u, 0x0102u}) {
        const InterruptRegisters out = Int31(Registers(0xABCD0000 | function, 0x11));
        EXPECT_EQ(out.carry, kCarry) << function;
        // AX becomes 0x8001 while the upper half of EAX keeps 0xABCD. Even 0x0102, next to the
        // supported 0x0100 and 0x0101, is refused.
        EXPECT_EQ(out.eax, 0xABCD8001u) << function;
        EXPECT_EQ(out.ebx, 0x11u) << function;
    }
    InterruptRegisters block = Registers(0x4C00, 1, 2, 3);
    // Unlike an unknown 0x31 function, an interrupt without a service leaves EAX as it was and
    // reports the failure through carry alone.
    EXPECT_EQ(vnpc::SoftwareInterrupt(0x21, &block, &block), 0x4C00u);  // in == out
    EXPECT_EQ(block.carry, kCarry);
    EXPECT_EQ(block.ebx, 1u);
}

TEST_F(Dpmi, TheSameBlockMayBeInputAndOutput) {
    InterruptRegisters block = Registers(0x0100, 0x0020);
    // With one block for both, the service has to take its inputs before its results overwrite
    // them.
    vnpc::SoftwareInterrupt(0x31, &block, &block);
    EXPECT_EQ(block.carry, 0u);
    EXPECT_GE((block.eax & 0xFFFF) * 16, vnpc::kConventionalBase);
}

TEST_F(Dpmi, ASoftwareInterruptRunsAHandlerInstalledInItsVector) {
    struct Hook {
        static void VN_CALL Handler() {
            Calls().push_back(HandlerCall{vnpc::NowClocks(), 0x60, vnpc::InterruptsEnabled()});
        }
    };
    vnpc::SetVector(0x60, VectorOf(&Hook::Handler));
    InterruptRegisters block = Registers(0x1234);
    // The handler receives no registers, so EAX comes back unchanged and carry goes from its
    // marker to 0.
    EXPECT_EQ(vnpc::SoftwareInterrupt(0x60, &block, &block), 0x1234u);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_FALSE(Calls()[0].interruptsEnabled);
    EXPECT_EQ(block.carry, 0u);
}

}  // namespace
}  // namespace vntest
