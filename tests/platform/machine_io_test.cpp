// The platform's interrupt calls over a manual-time machine: chaining to a
// previous handler as an interrupt, vectors as far pointers, and software
// interrupts with refused numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "machine/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_fixture.h"

namespace {

class MachineFixture : public vntest::ManualMachineTest {
  protected:
    MachineFixture() : ManualMachineTest(vntest::kSoundDevices) {}
};

// What a chained handler saw.
int g_calls = 0;
bool g_flagInside = true;

void VN_CALL RecordingHandler() {
    ++g_calls;
    g_flagInside = vnpc::InterruptsEnabled();
}

void VN_CALL HandlerThatEnables() {
    ++g_calls;
    g_flagInside = vnpc::InterruptsEnabled();
    vnpc::EnableInterrupts();
}

void VN_CALL HandlerThatDisables() {
    ++g_calls;
    g_flagInside = vnpc::InterruptsEnabled();
    vnpc::DisableInterrupts();
}

struct ChainCase {
    const char* name;
    VnInterruptHandler handler;
    bool flagBefore;
};

void PrintTo(const ChainCase& c, std::ostream* out) {
    *out << c.name;
}

class ChainInterrupt : public MachineFixture, public ::testing::WithParamInterface<ChainCase> {};

// The handler runs once with the flag clear, and whatever it does to the
// flag, the flag afterwards is what it was before (its interrupt return
// brings back the pushed flags).
TEST_P(ChainInterrupt, RunsTheHandlerAsAnInterrupt) {
    const ChainCase& c = GetParam();
    if (c.flagBefore) {
        vnpc::EnableInterrupts();
    } else {
        vnpc::DisableInterrupts();
    }
    g_calls = 0;
    g_flagInside = true;
    PlatformChainInterrupt(PlatformFarPointerTo(c.handler));
    EXPECT_EQ(g_calls, 1);
    EXPECT_FALSE(g_flagInside);
    EXPECT_EQ(vnpc::InterruptsEnabled(), c.flagBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, ChainInterrupt,
    ::testing::Values(ChainCase{"PlainFlagSet", RecordingHandler, true},
                      ChainCase{"PlainFlagClear", RecordingHandler, false},
                      ChainCase{"EnablingFlagClear", HandlerThatEnables, false},
                      ChainCase{"DisablingFlagSet", HandlerThatDisables, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Chaining to the machine's own timer handler counts one BIOS tick and
// acknowledges the interrupt controller once.
TEST_F(MachineFixture, ChainToTheBiosTimerHandlerCountsATickAndAcknowledges) {
    const vnpc::Vector bios = vnpc::BiosTimerVector();
    int acknowledgements = 0;
    vnpc::SetPortObserver([&](const vnpc::PortAccess& access) {
        if (access.write && access.port == 0x20 && access.value == 0x20) ++acknowledgements;
    });
    const std::uint32_t ticks = vnpc::BiosTickCount();
    PlatformChainInterrupt(FarPointer{bios.offset, bios.selector});
    vnpc::SetPortObserver(nullptr);
    EXPECT_EQ(vnpc::BiosTickCount(), ticks + 1);
    EXPECT_EQ(acknowledgements, 1);
}

TEST_F(MachineFixture, ChainToAnEmptyVectorCallsNothing) {
    g_calls = 0;
    PlatformChainInterrupt(FarPointer{0, PlatformCodeSelector()});
    EXPECT_EQ(g_calls, 0);
}

TEST_F(MachineFixture, VectorsAreFarPointersOfTheProgramsCodeSelector) {
    EXPECT_EQ(PlatformCodeSelector(), vnpc::kCodeSelector);
    const FarPointer handler = PlatformFarPointerTo(RecordingHandler);
    EXPECT_EQ(handler.offset, reinterpret_cast<std::uintptr_t>(&RecordingHandler));
    EXPECT_EQ(handler.selector, vnpc::kCodeSelector);
    ASSERT_TRUE(PlatformSetVector(0x60, handler));
    const FarPointer back = PlatformGetVector(0x60);
    EXPECT_EQ(back.offset, handler.offset);
    EXPECT_EQ(back.selector, handler.selector);
    EXPECT_EQ(vnpc::GetVector(0x60).offset, handler.offset);
    // Running the vector as the machine does reaches the handler.
    g_calls = 0;
    vnpc::CallVector(0x60);
    EXPECT_EQ(g_calls, 1);
}

std::vector<FarPointer> AllVectors() {
    std::vector<FarPointer> all;
    for (std::uint32_t n = 0; n < PlatformVectorCount; ++n) all.push_back(PlatformGetVector(n));
    return all;
}

bool SameVectors(const std::vector<FarPointer>& a, const std::vector<FarPointer>& b) {
    for (std::size_t n = 0; n < a.size(); ++n) {
        if (a[n].offset != b[n].offset || a[n].selector != b[n].selector) return false;
    }
    return a.size() == b.size();
}

// Numbers from 256 on are refused; in particular they do not wrap around
// onto a vector of the table (0x108 is not vector 8).
TEST_F(MachineFixture, VectorNumbersFrom256AreRefused) {
    const std::vector<FarPointer> before = AllVectors();
    for (std::uint32_t number : {256u, 0x108u, 0x10008u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(PlatformSetVector(number, PlatformFarPointerTo(RecordingHandler))) << number;
        const FarPointer got = PlatformGetVector(number);
        EXPECT_EQ(got.offset, 0u) << number;
        EXPECT_EQ(got.selector, 0u) << number;
    }
    EXPECT_TRUE(SameVectors(before, AllVectors()));
}

TEST_F(MachineFixture, SoftwareInterruptRefusalsTouchNoBlock) {
    InterruptRegisters in;
    InterruptRegisters out;
    std::memset(&in, 0xA5, sizeof in);
    in.eax = 0x0204;  // a valid DPMI function, should the number wrap to 0x31
    std::memset(&out, 0x5A, sizeof out);
    const InterruptRegisters untouched = out;
    for (std::uint32_t number : {256u, 0x131u, 0xFFFFFFFFu}) {
        EXPECT_EQ(PlatformCallInterrupt(number, &in, &out), 0xFFFFFFFFu) << number;
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0) << number;
    }
    EXPECT_EQ(PlatformCallInterrupt(0x31, nullptr, &out), 0xFFFFFFFFu);
    EXPECT_EQ(PlatformCallInterrupt(0x31, &in, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
}

}  // namespace
