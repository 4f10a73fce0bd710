// A device's reads through the DMA controller: the bytes in the order the
// channel's address runs, the count to its terminal count, the reload of an
// auto-initialised channel, the self-mask of a single-cycle one, the
// address's wrap within its page, word channels and the decrementing mode.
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

}  // namespace
}  // namespace vntest
