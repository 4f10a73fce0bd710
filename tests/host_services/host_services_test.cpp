// The host services table as drivers use it: every slot called through its
// function pointer, on a manual-time machine with a test device on the bus.
#include "drivers/host_services.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/heap_faults.h"
#include "platform/platform.h"
#include "tests/host_services/driver_call.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

// What CallInterrupt returns in place of EAX when the interrupt number is above 255.
constexpr std::uint32_t kRefused = 0xFFFFFFFFu;
constexpr std::uint32_t kDpmiInterrupt = 0x31;
constexpr std::uint32_t kDpmiAllocateDosMemory = 0x0100;
constexpr std::uint32_t kDpmiFreeDosMemory = 0x0101;
constexpr std::uint32_t kDpmiGetVector = 0x0204;
constexpr std::uint32_t kUnsupportedDpmiFunction = 0x0400;
// DPMI gives its error code in AX, so the tests mask EAX to 16 bits before comparing with this.
constexpr std::uint32_t kDpmiUnsupported = 0x8001;

// A device at 0x300..0x303: reads give fixed bytes with the top bit set (so
// a sign extension would show), writes are recorded.
constexpr std::uint16_t kDevicePort = 0x300;
// Words are read low byte first, so port 0x300 gives 0x9CA5 and port 0x302 gives 0xF081.
constexpr std::uint8_t kDeviceBytes[4] = {0xA5, 0x9C, 0x81, 0xF0};

struct Write {
    std::uint16_t port;
    std::uint8_t value;
    // Lets EXPECT_EQ compare whole vectors of writes, order included.
    bool operator==(const Write&) const = default;
};

// Each test gets a fresh machine and two logs of port traffic. writes_ holds the bytes the device
// received and accesses_ the accesses the observer saw, so one word write adds two entries to the
// first and one to the second.
class HostServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vntest::BootManualMachine(vntest::kSoundDevices);
        vnpc::PortDevice device;
        // Only four ports are claimed below, which keeps this index within 0..3.
        device.inByte = [](std::uint16_t port) { return kDeviceBytes[port - kDevicePort]; };
        device.outByte = [this](std::uint16_t port, std::uint8_t value) {
            writes_.push_back(Write{port, value});
        };
        vnpc::ClaimPorts(kDevicePort, 4, device);
        vnpc::SetPortObserver([this](const vnpc::PortAccess& a) { accesses_.push_back(a); });
        PlatformHeapFailNever();
        // Counted after the boot and compared again after Shutdown, so a test has to free every
        // block it takes through the slots.
        baselineBlocks_ = PlatformHeapLiveBlocks();
    }
    void TearDown() override {
        // The observer writes into this fixture's accesses_, so it is taken off before the fixture
        // is destroyed.
        vnpc::SetPortObserver(nullptr);
        vnpc::Shutdown();
        EXPECT_EQ(PlatformHeapLiveBlocks(), baselineBlocks_) << "heap blocks left behind";
    }

    // Bound when the fixture is constructed, before SetUp boots the machine, so the table must be
    // available without one.
    const HostServices& host_ = *VN_HostServices();
    std::vector<Write> writes_;
    std::vector<vnpc::PortAccess> accesses_;
    int baselineBlocks_ = 0;
};

TEST_F(HostServicesTest, OneConstantTableWithEverySlotFilled) {
    EXPECT_EQ(VN_HostServices(), &host_);
    // Reads the table as a plain array of 16 pointers. This holds only while every member is a
    // function pointer, and a slot added to the table needs a higher bound here.
    const auto* slots = reinterpret_cast<const void* const*>(&host_);
    for (int slot = 0; slot < 16; ++slot) EXPECT_NE(slots[slot], nullptr) << "slot " << slot;
}

// ---------------------------------------------------------------- heap and memset
TEST_F(HostServicesTest, HeapSlotsAndMemsetBehaveAsTheCFunctions) {
    // The C standard lets malloc(0) return either null or a pointer; the slot must give null.
    EXPECT_EQ(host_.malloc(0), nullptr);
    auto* block = static_cast<std::uint8_t*>(host_.malloc(300));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(PlatformHeapLiveBlocks(), baselineBlocks_ + 1) << "not the platform heap";
    // memset stores the low byte of its value and returns the address.
    EXPECT_EQ(host_.memset(block, 0x1234567F, 300), block);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(block[i], 0x7F) << i;
    // Fills bytes 10 to 14 only. The checks on 9 and 15 catch a fill that starts early or runs
    // long, and -1 must be stored as 0xFF.
    EXPECT_EQ(host_.memset(block + 10, -1, 5), block + 10);
    EXPECT_EQ(block[9], 0x7F);
    EXPECT_EQ(block[10], 0xFF);
    EXPECT_EQ(block[14], 0xFF);
    EXPECT_EQ(block[15], 0x7F);
    // A length of zero still returns the address but must leave byte 0 at 0x7F.
    EXPECT_EQ(host_.memset(block, 0, 0), block);
    EXPECT_EQ(block[0], 0x7F);
    host_.free(block);
    host_.free(nullptr);
    EXPECT_EQ(PlatformHeapLiveBlocks(), baselineBlocks_);
}

// ---------------------------------------------------------------- streams
class HostStreams : public HostServicesTest {
  protected:
    void SetUp() override {
        // The base goes first, because it boots the machine and takes the heap baseline.
        HostServicesTest::SetUp();
        path_ = scratch_.File("ten.bin");
        // Written with the plain C library, so the file's contents do not depend on the slots
        // under test.
        std::FILE* out = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(kTen, 1, sizeof kTen, out);
        std::fclose(out);
    }
    // The tests count positions in this array: a stream that has given n bytes must deliver
    // kTen[n] next.
    static constexpr std::uint8_t kTen[10] = {0x00, 0xFF, 0x80, 0x7F, 0x01,
                                              0xFE, 0x10, 0x20, 0x30, 0x40};
    vntest::ScratchDir scratch_;
    std::string path_;
};

TEST_F(HostStreams, FreadGivesWholeItemsAndFgetcBytesThenMinusOne) {
    void* stream = host_.fopen(path_.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // Bytes 0xFF and 0x80 come back as 255 and 128, not as negative numbers.
    EXPECT_EQ(host_.fgetc(stream), 0x00);
    // Read as a signed char this byte would be -1, which is also the answer at the end of the
    // file.
    EXPECT_EQ(host_.fgetc(stream), 0xFF);
    EXPECT_EQ(host_.fgetc(stream), 0x80);
    std::uint8_t items[12] = {};
    // 7 bytes are left: one whole item of 4, the other 3 make no item.
    EXPECT_EQ(host_.fread(items, 4, 3, stream), 1u);
    EXPECT_EQ(std::memcmp(items, kTen + 3, 4), 0);
    // The incomplete item still used up the last bytes, 0x20, 0x30 and 0x40, so the stream is at
    // its end.
    EXPECT_EQ(host_.fgetc(stream), -1);
    EXPECT_EQ(host_.fread(items, 1, 4, stream), 0u);
    EXPECT_EQ(host_.fclose(stream), 0);
}

// A stream the library opened is read by a driver's slots and the other way
// round: one stream, one position.
TEST_F(HostStreams, StreamsAreSharedWithTheLibrary) {
    std::FILE* stream = PlatformFopen(path_.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::uint8_t first[2];
    ASSERT_EQ(PlatformFread(first, 1, 2, stream), 2u);
    // The library has taken two bytes, so the slot must continue at kTen[2].
    EXPECT_EQ(host_.fgetc(stream), 0x80);
    std::uint8_t middle[3];
    // One item of three bytes, so the result is 1: fread counts items, not bytes.
    EXPECT_EQ(host_.fread(middle, 3, 1, stream), 1u);
    EXPECT_EQ(std::memcmp(middle, kTen + 3, 3), 0);
    // 2 + 1 + 3 bytes are gone, which leaves the library at kTen[6].
    EXPECT_EQ(PlatformFgetc(stream), 0x10);
    // The slot also closes a stream that PlatformFopen opened; closing it a second time through
    // the library would be an error.
    EXPECT_EQ(host_.fclose(stream), 0);
}

// The C library does not define these calls for null, so the slots must answer themselves: null
// from fopen, -1 from fclose and fgetc, and 0 items from fread.
TEST_F(HostStreams, FailuresGiveTheFailureValues) {
    const std::string missing = scratch_.File("missing.bin");
    EXPECT_EQ(host_.fopen(missing.c_str(), "rb"), nullptr);
    EXPECT_EQ(host_.fopen(nullptr, "rb"), nullptr);
    EXPECT_EQ(host_.fclose(nullptr), -1);
    std::uint8_t buffer[4];
    EXPECT_EQ(host_.fread(buffer, 1, 4, nullptr), 0u);
    EXPECT_EQ(host_.fgetc(nullptr), -1);
}

// ---------------------------------------------------------------- ports
struct PortInCase {
    const char* name;
    bool word;
    std::uint32_t port;  // as the driver passes it: only the low 16 bits count
    std::uint32_t expected;
};

// GoogleTest finds this by argument type and prints the case name in its messages instead of the
// struct's raw bytes.
void PrintTo(const PortInCase& c, std::ostream* out) {
    *out << c.name;
}

class PortIn : public HostServicesTest, public ::testing::WithParamInterface<PortInCase> {};

TEST_P(PortIn, ReadsZeroExtended) {
    const PortInCase& c = GetParam();
    const std::uint32_t got = c.word ? host_.PortInWord(c.port) : host_.PortInByte(c.port);
    EXPECT_EQ(got, c.expected);
    // A word read must reach the machine as one 16-bit access, not as two byte reads that happen
    // to give the same value.
    ASSERT_EQ(accesses_.size(), 1u);
    EXPECT_FALSE(accesses_[0].write);
    EXPECT_EQ(accesses_[0].word, c.word);
    EXPECT_EQ(accesses_[0].port, c.port & 0xFFFFu);
}

// For 0xABCD0301 only 0x0301 counts, which is the device's second byte, 0x9C. The cases with the
// top bit set would come back as 0xFFFFFFF0 or 0xFFFFF081 if the slot extended the sign. Ports
// that no device has claimed read as all ones, in the width of the access.
INSTANTIATE_TEST_SUITE_P(Reads, PortIn,
                         ::testing::Values(PortInCase{"Byte", false, 0x300, 0xA5},
                                           PortInCase{"ByteHighBitSet", false, 0x303, 0xF0},
                                           PortInCase{"ByteUpperArgumentBitsIgnored", false,
                                                      0xABCD0301u, 0x9C},
                                           PortInCase{"Word", true, 0x300, 0x9CA5},
                                           PortInCase{"WordHighBitSet", true, 0x302, 0xF081},
                                           PortInCase{"UnclaimedByte", false, 0x3F0, 0xFF},
                                           PortInCase{"UnclaimedWord", true, 0x3F0, 0xFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PortOutCase {
    const char* name;
    bool word;
    std::uint32_t port;
    std::uint32_t value;
    std::uint32_t expectedResult;
    // In the order the device must receive them; a word gives two entries, at port and port + 1.
    std::vector<Write> expectedWrites;
};

void PrintTo(const PortOutCase& c, std::ostream* out) {
    *out << c.name;
}

class PortOut : public HostServicesTest, public ::testing::WithParamInterface<PortOutCase> {};

// A byte write sends the value's low 8 bits and returns them; a word write
// sends the low 16 bits (low byte first, at the port) and returns the value
// it was given.
TEST_P(PortOut, WritesTheLowBitsAndReturnsAsDocumented) {
    const PortOutCase& c = GetParam();
    const std::uint32_t result =
        c.word ? host_.PortOutWord(c.port, c.value) : host_.PortOutByte(c.port, c.value);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(writes_, c.expectedWrites);
    // One access is expected even for a word, although the device then receives two bytes.
    ASSERT_EQ(accesses_.size(), 1u);
    EXPECT_TRUE(accesses_[0].write);
    EXPECT_EQ(accesses_[0].word, c.word);
}

// The wide values separate what is sent from what is returned. 0x1234ABCD written as a byte sends
// and returns 0xCD. 0xDEAD1234 written as a word sends 0x34 to 0x302 and 0x12 to 0x303, yet
// returns all 32 bits. Port 0x10301 must act as 0x301.
INSTANTIATE_TEST_SUITE_P(
    Writes, PortOut,
    ::testing::Values(
        PortOutCase{"Byte", false, 0x302, 0x5A, 0x5A, {{0x302, 0x5A}}},
        PortOutCase{"ByteOfAWideValue", false, 0x302, 0x1234ABCDu, 0xCD, {{0x302, 0xCD}}},
        PortOutCase{"ByteUpperPortBitsIgnored", false, 0x10301u, 0x81, 0x81, {{0x301, 0x81}}},
        PortOutCase{"Word", true, 0x300, 0xBEEF, 0xBEEF, {{0x300, 0xEF}, {0x301, 0xBE}}},
        PortOutCase{"WordOfAWideValue",
                    true,
                    0x302,
                    0xDEAD1234u,
                    0xDEAD1234u,
                    {{0x302, 0x34}, {0x303, 0x12}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- interrupt flag
TEST_F(HostServicesTest, InterruptFlagSlotsClearAndSetTheFlagWithoutCounting) {
    // Starts from a known state, so the test does not rely on how the boot left the flag.
    host_.EnableInterrupts();
    EXPECT_TRUE(vnpc::InterruptsEnabled());
    host_.DisableInterrupts();
    // The second clear is what would expose a nesting count: the single enable below would then
    // not be enough.
    host_.DisableInterrupts();
    EXPECT_FALSE(vnpc::InterruptsEnabled());
    host_.EnableInterrupts();  // one set undoes any number of clears
    EXPECT_TRUE(vnpc::InterruptsEnabled());
}

// ---------------------------------------------------------------- software interrupts
InterruptRegisters Registers(std::uint32_t eax, std::uint32_t ebx) {
    InterruptRegisters r;
    r.eax = eax;
    r.ebx = ebx;
    // Each register has its own pattern, so a swapped or skipped field shows up in a comparison.
    r.ecx = 0x11111111;
    r.edx = 0x22222222;
    r.esi = 0x33333333;
    r.edi = 0x44444444;
    // Neither 0 nor all ones, the two values a call may leave here, so a carry word that was never
    // written fails both checks.
    r.carry = 0x5A5A5A5A;
    return r;
}

struct CallCase {
    const char* name;
    bool sameBlock;
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.name;
}

class CallInterrupt : public HostServicesTest, public ::testing::WithParamInterface<CallCase> {
  protected:
    // Issues the call with separate blocks or with one block for both.
    std::uint32_t Call(std::uint32_t number, const InterruptRegisters& in,
                       InterruptRegisters& out) {
        if (GetParam().sameBlock) {
            // With one block the input replaces whatever the test had put in out, so the call
            // starts from the input values in both forms.
            out = in;
            return host_.CallInterrupt(number, &out, &out);
        }
        return host_.CallInterrupt(number, &in, &out);
    }
};

TEST_P(CallInterrupt, CarryWordIsZeroOnSuccessAndRegistersComeBack) {
    const InterruptRegisters in = Registers(kDpmiAllocateDosMemory, 0x10);  // 256 bytes
    InterruptRegisters out = Registers(0, 0);
    const std::uint32_t eax = Call(kDpmiInterrupt, in, out);
    EXPECT_EQ(out.carry, 0u);
    EXPECT_EQ(eax, out.eax);
    // DPMI function 0x0100 returns the real-mode segment in AX and the selector in DX. Times 16,
    // the segment is the linear address of the block, which must lie in conventional memory.
    const std::uint32_t segment = out.eax & 0xFFFFu;
    EXPECT_NE(segment, 0u);
    EXPECT_NE(vnpc::ConventionalPointer(segment * 16), nullptr);
    EXPECT_EQ(out.esi, in.esi);
    EXPECT_EQ(out.edi, in.edi);
    // Free it again with the selector the call gave.
    InterruptRegisters release = Registers(kDpmiFreeDosMemory, 0);
    // DPMI frees by selector, not by segment, and reads only DX.
    release.edx = out.edx & 0xFFFFu;
    InterruptRegisters freed = Registers(0, 0);
    Call(kDpmiInterrupt, release, freed);
    EXPECT_EQ(freed.carry, 0u);
}

TEST_P(CallInterrupt, CarryWordIsAllOnesOnFailure) {
    const InterruptRegisters in = Registers(kUnsupportedDpmiFunction, 0);
    InterruptRegisters out = Registers(0, 0);
    const std::uint32_t eax = Call(kDpmiInterrupt, in, out);
    EXPECT_EQ(out.carry, 0xFFFFFFFFu);
    EXPECT_EQ(out.eax & 0xFFFFu, kDpmiUnsupported);
    EXPECT_EQ(eax, out.eax);
}

// Numbers above 255 never reach the machine, nor wrap onto a number below
// 256 (0x131 is not 0x31): both blocks stay as they were.
TEST_P(CallInterrupt, NumbersAbove255AreRefusedWithoutTouchingMemory) {
    // A valid request on purpose: if 0x131 wrapped to 0x31, the call would succeed and change the
    // registers, which the comparison below would catch.
    const InterruptRegisters in = Registers(kDpmiGetVector, 8);
    for (std::uint32_t number : {0x100u, 0x131u, 0xFFFFFFFFu}) {
        InterruptRegisters out = Registers(0x77777777, 0x88888888);
        // In the one-block form Call has already copied in over out, so the untouched state is in,
        // not the pattern set above.
        const InterruptRegisters before = GetParam().sameBlock ? in : out;
        EXPECT_EQ(Call(number, in, out), kRefused) << number;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << number;
    }
}

// Runs every test of the fixture twice, since a service that writes its output before it has read
// all its input fails only when the blocks are the same.
INSTANTIATE_TEST_SUITE_P(Blocks, CallInterrupt,
                         ::testing::Values(CallCase{"SeparateBlocks", false},
                                           CallCase{"OneBlock", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- vectors
void VN_CALL SomeHandler() {}

TEST_F(HostServicesTest, VectorsRoundTripThroughSetAndGet) {
    // The offset is a 32-bit value, so the whole address survives this cast only where pointers
    // are 32 bits wide.
    const auto offset = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&SomeHandler));
    // Only the selector's low 16 bits are a selector.
    host_.SetInterruptVector(0x61, offset, 0xABCD0000u | vnpc::kCodeSelector);
    const VnFarPointer64 got = host_.GetInterruptVector(0x61);
    EXPECT_EQ(VN_FAR_OFFSET(got), offset);
    EXPECT_EQ(VN_FAR_SELECTOR(got), vnpc::kCodeSelector);
    // The far pointer uses 48 bits. The 0xABCD given above the selector must not turn up in the
    // top 16.
    EXPECT_EQ(got >> 48, 0u);
    // The machine's own table must hold the handler, not just a copy kept by the services.
    EXPECT_EQ(vnpc::GetVector(0x61).offset, offset);
    // The DPMI service sees the same vector: CX:EDX.
    InterruptRegisters query = Registers(kDpmiGetVector, 0x61);
    host_.CallInterrupt(kDpmiInterrupt, &query, &query);
    EXPECT_EQ(query.carry, 0u);
    EXPECT_EQ(query.edx, offset);
    EXPECT_EQ(query.ecx & 0xFFFFu, vnpc::kCodeSelector);
    // The machine's own timer handler is what vector 8 holds at boot.
    const vnpc::Vector bios = vnpc::BiosTimerVector();
    EXPECT_EQ(host_.GetInterruptVector(8), VN_MAKE_FAR(bios.offset, bios.selector));
}

TEST_F(HostServicesTest, VectorNumbersAbove255AreRefused) {
    // A snapshot of all 256 vectors, because a number that is cut to 8 bits could land on any of
    // them: 0x100 on 0, 0x108 on the timer's 8, and 0xFFFFFFFF on 255.
    std::vector<VnFarPointer64> before;
    for (std::uint32_t n = 0; n < 256; ++n) before.push_back(host_.GetInterruptVector(n));
    const auto offset = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&SomeHandler));
    for (std::uint32_t number : {0x100u, 0x108u, 0xFFFFFFFFu}) {
        host_.SetInterruptVector(number, offset, vnpc::kCodeSelector);
        // A refused read gives a far pointer of zero, even straight after a set with the same
        // number.
        EXPECT_EQ(host_.GetInterruptVector(number), 0u) << number;
    }
    // Compared once after all the refused sets, so a stray write from any of them is found here.
    for (std::uint32_t n = 0; n < 256; ++n) {
        EXPECT_EQ(host_.GetInterruptVector(n), before[n]) << "vector " << n;
    }
}

// ---------------------------------------------------------------- the calling convention
class DriverCall : public HostServicesTest, public ::testing::WithParamInterface<std::uint32_t> {
  protected:
    // Calls the slot at a byte offset in the table through the assembly caller, with the
    // misalignment of the current test case. Arguments are raw 32-bit words, so their number and
    // order must match the slot's signature; the compiler cannot check them here.
    std::uint64_t CallSlot(std::size_t offset, std::vector<std::uint32_t> arguments) {
        const auto* slots = reinterpret_cast<const std::uint8_t*>(&host_);
        const void* function;
        // Takes the pointer out by its bytes, since the slots have different function types.
        std::memcpy(&function, slots + offset, sizeof function);
        std::uint32_t intact = 0;
        const std::uint64_t result =
            vn_call_as_driver(function, arguments.data(),
                              static_cast<std::uint32_t>(arguments.size()), GetParam(), &intact);
        EXPECT_EQ(intact, 1u) << "slot at 0x" << std::hex << offset
                              << " moved the stack or lost a saved register";
        return result;
    }
    // Pointers go to the slots as 32-bit stack words, which hold a full address only in a 32-bit
    // build.
    static std::uint32_t Address(const void* p) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
    }
};

// Called from a stack that is only 4-byte aligned, with the caller popping
// the arguments, each slot does its work, leaves the caller's saved
// registers alone and gives its result in EAX (EDX:EAX for the far pointer).
TEST_P(DriverCall, SlotsWorkFromADriversStack) {
    // The caller returns EDX:EAX, but a 32-bit result fills only EAX, so whatever EDX held has to
    // be masked off.
    const std::uint64_t block = CallSlot(offsetof(HostServices, malloc), {64}) & 0xFFFFFFFFu;
    ASSERT_NE(block, 0u);
    auto* bytes = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(block));
    EXPECT_EQ(
        CallSlot(offsetof(HostServices, memset), {static_cast<std::uint32_t>(block), 0x3C, 64}) &
            0xFFFFFFFFu,
        block);
    // The last byte of the block shows that the length, the third argument, arrived intact.
    EXPECT_EQ(bytes[63], 0x3C);
    // Without this, the block count in TearDown would fail.
    CallSlot(offsetof(HostServices, free), {static_cast<std::uint32_t>(block)});

    // The value 0x1FF is cut to its low byte, and the result must fill EAX as 0xFF with zeros
    // above.
    EXPECT_EQ(CallSlot(offsetof(HostServices, PortOutByte), {0x301, 0x1FF}) & 0xFFFFFFFFu, 0xFFu);
    EXPECT_EQ(CallSlot(offsetof(HostServices, PortInWord), {0x302}) & 0xFFFFFFFFu, 0xF081u);

    const auto offset = Address(reinterpret_cast<const void*>(&SomeHandler));
    CallSlot(offsetof(HostServices, SetInterruptVector), {0x62, offset, vnpc::kCodeSelector});
    // Not masked, unlike the other results: the selector comes back in EDX, so all 64 bits count.
    EXPECT_EQ(CallSlot(offsetof(HostServices, GetInterruptVector), {0x62}),
              VN_MAKE_FAR(offset, vnpc::kCodeSelector));

    InterruptRegisters regs = Registers(kUnsupportedDpmiFunction, 0);
    // One block serves as input and output. Only AX carries the error code, hence the 16-bit mask.
    EXPECT_EQ(CallSlot(offsetof(HostServices, CallInterrupt),
                       {kDpmiInterrupt, Address(&regs), Address(&regs)}) &
                  0xFFFFu,
              kDpmiUnsupported);
    EXPECT_EQ(regs.carry, 0xFFFFFFFFu);
}

// All four positions a 4-byte aligned stack can have within 16 bytes, 0 being the fully aligned
// one. A slot that assumes 16-byte alignment can pass at 0 and fail at the others.
INSTANTIATE_TEST_SUITE_P(Misalignments, DriverCall, ::testing::Values(0u, 4u, 8u, 12u));

}  // namespace
