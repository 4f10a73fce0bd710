// A device's reads through the DMA controller: the bytes in the order the
// channel's address runs, the count to its terminal count, the reload of an
// auto-initialised channel, the self-mask of a single-cycle one, the
// address's wrap within its page, word channels and the decrementing mode;
// a program's read of the address or count while a requester takes its
// transfers at each read.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chips/i8237.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "tests/machine/machine_fixture.h"

namespace vntest {
namespace {

constexpr std::uint8_t kSingleRead = I8237_MODE_SINGLE | I8237_MODE_READ_MEMORY;
constexpr std::uint8_t kAutoInitRead = kSingleRead | I8237_MODE_AUTO_INIT;
constexpr std::uint8_t kDecrementRead = kSingleRead | I8237_MODE_DECREMENT;

struct Program {
    int channel;
    std::uint8_t mode;     // without the channel bits
    std::uint32_t linear;  // the byte address of the first transfer
    std::uint16_t count;   // transfers
};

void ProgramChannel(const Program& p) {
    const int ch = p.channel;
    const std::uint16_t address =
        static_cast<std::uint16_t>(ch < 4 ? p.linear & 0xFFFF : (p.linear >> 1) & 0xFFFF);
    const std::uint8_t pages[] = I8237_PAGE_PORTS;
    vnpc::OutByte(I8237_MASK_PORT(ch),
                  static_cast<std::uint8_t>(I8237_MASK_SET | (ch & I8237_CHANNEL_BITS)));
    vnpc::OutByte(I8237_CLEAR_FLIP_FLOP_PORT(ch), 0);
    vnpc::OutByte(I8237_MODE_PORT(ch),
                  static_cast<std::uint8_t>(p.mode | (ch & I8237_CHANNEL_BITS)));
    vnpc::OutByte(I8237_ADDRESS_PORT(ch), address & 0xFF);
    vnpc::OutByte(I8237_ADDRESS_PORT(ch), address >> 8);
    vnpc::OutByte(I8237_COUNT_PORT(ch), (p.count - 1) & 0xFF);
    vnpc::OutByte(I8237_COUNT_PORT(ch), (p.count - 1) >> 8);
    vnpc::OutByte(pages[ch], static_cast<std::uint8_t>(p.linear >> 16));
    vnpc::OutByte(I8237_MASK_PORT(ch), static_cast<std::uint8_t>(ch & I8237_CHANNEL_BITS));
}

TEST_F(ManualMachine, DmaReadsFollowTheChannelsAddressAndCount) {
    struct Case {
        const char* what;
        Program program;
        std::size_t units;                     // asked for
        std::vector<std::uint32_t> addresses;  // the linear addresses read, in order
        bool masked;                           // afterwards
    };
    const std::vector<Case> cases = {
        {"auto-init: the count reloads at the terminal count",
         {1, kAutoInitRead, 0x20010, 3},
         7,
         {0x20010, 0x20011, 0x20012, 0x20010, 0x20011, 0x20012, 0x20010},
         false},
        {"single cycle: the channel masks itself at the terminal count",
         {1, kSingleRead, 0x20010, 3},
         7,
         {0x20010, 0x20011, 0x20012},
         true},
        {"the address wraps within its 64 KB page",
         {3, kSingleRead, 0x2FFFE, 4},
         4,
         {0x2FFFE, 0x2FFFF, 0x20000, 0x20001},
         true},
        {"a word channel reads two bytes a transfer",
         {5, kAutoInitRead, 0x40004, 2},
         3,
         {0x40004, 0x40005, 0x40006, 0x40007, 0x40004, 0x40005},
         false},
        {"decrementing", {1, kDecrementRead, 0x20012, 3}, 3, {0x20012, 0x20011, 0x20010}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::uint32_t a : c.addresses) {
            std::uint8_t* byte = vnpc::ConventionalPointer(a);
            ASSERT_NE(byte, nullptr);
            *byte = static_cast<std::uint8_t>(a * 7 + 1);
        }
        ProgramChannel(c.program);
        std::vector<std::uint8_t> out(c.units * 2, 0);
        const vnpc::DmaReadResult got = vnpc::DmaRead(c.program.channel, out.data(), c.units);
        const std::size_t unitBytes = c.program.channel < 4 ? 1 : 2;
        ASSERT_EQ(got.units * unitBytes, c.addresses.size());
        for (std::size_t i = 0; i < c.addresses.size(); i++)
            EXPECT_EQ(out[i], static_cast<std::uint8_t>(c.addresses[i] * 7 + 1)) << "byte " << i;
        EXPECT_EQ(got.terminalCount, got.units >= c.program.count);
        EXPECT_EQ(vnpc::DmaState(c.program.channel).masked, c.masked);
    }
}

// A requester that takes `unitsPerRead` transfers each time the controller
// asks, as a card whose frames begin between a program's port reads.
class SteadyRequester final : public vnpc::DmaRequester {
  public:
    SteadyRequester(int channel, std::size_t unitsPerRead)
        : channel_(channel), unitsPerRead_(unitsPerRead) {}
    void BringDmaUpTo(std::uint64_t) override {
        std::vector<std::uint8_t> bytes(unitsPerRead_ * 2);
        vnpc::DmaRead(channel_, bytes.data(), unitsPerRead_);
    }

  private:
    int channel_;
    std::size_t unitsPerRead_;
};

// The word a program reads from a channel's register (its low byte first).
std::uint16_t ReadWord(int channel, std::uint16_t port) {
    vnpc::OutByte(I8237_CLEAR_FLIP_FLOP_PORT(channel), 0);
    const std::uint8_t low = vnpc::InByte(port);
    const std::uint8_t high = vnpc::InByte(port);
    return static_cast<std::uint16_t>(high << 8 | low);
}

// The requester is brought up to the read of the low byte; the high byte is
// that moment's too, even where the next transfers carry into it (a torn
// read showed a position 128 frames off, and a driver that mixes ahead of
// the position silenced sound not yet played).
TEST_F(ManualMachine, AWordReadDuringTransfersIsOfOneMoment) {
    constexpr int kChannel = 7;  // a word channel no card of the machine uses
    constexpr std::size_t kUnitsPerRead = 2;
    struct Case {
        const char* what;
        std::uint16_t port;
        std::uint32_t linear;
        std::uint16_t count;
        std::vector<std::uint16_t> words;  // read one after the other
    };
    const std::vector<Case> cases = {
        {"the count borrows from its high byte",
         I8237_COUNT_PORT(kChannel),
         0x44000,
         0x0103,
         {0x0100, 0x00FE, 0x00FC}},
        {"the address carries into its high byte",
         I8237_ADDRESS_PORT(kChannel),
         0x441F8,
         0x1000,
         {0x20FE, 0x2100, 0x2102}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramChannel({kChannel, kAutoInitRead, c.linear, c.count});
        SteadyRequester requester(kChannel, kUnitsPerRead);
        const vnpc::DmaRequest request(kChannel, requester);
        for (std::uint16_t expected : c.words) EXPECT_EQ(ReadWord(kChannel, c.port), expected);
    }
}

}  // namespace
}  // namespace vntest
