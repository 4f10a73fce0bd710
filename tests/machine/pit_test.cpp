// Channel 0 of the 8254: interrupt rate, counts as the chip shows them,
// latching and reloads.
#include <cstdint>
#include <vector>

#include "tests/machine/machine_fixture.h"

namespace vntest {
namespace {

using vnpc::AdvanceClocks;
using vnpc::kPitClockHz;

class Pit : public ManualMachine {};

struct RateCase {
    std::uint8_t control;
    std::uint16_t written;  // 0 stands for 65536
    std::uint32_t seconds;
};

// Every interrupt comes at an exact multiple of the count after the count
// was written, so N seconds hold floor(N * 1193182 / count) of them.
TEST_F(Pit, InterruptsComeOncePerCountAtTheirExactClocks) {
    const RateCase cases[] = {
        {kMode3LowHigh, 9943, 5}, {kMode2LowHigh, 9943, 5}, {kMode3LowHigh, 1193, 2},
        {kMode2LowHigh, 120, 1},  {kMode3LowHigh, 0, 20},   {kMode2LowHigh, 0, 20},
        {kMode3LowHigh, 9, 1},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int{c.control} << " count " << c.written);
        vnpc::Boot(BareConfig(vnpc::TimeMode::Manual));
        Calls().clear();
        vnpc::SetVector(8, VectorOf(&TimerEoiHandler));
        AdvanceClocks(777);  // the count starts when it is written, not at boot
        ProgramPit(c.control, c.written);
        const std::uint64_t start = vnpc::NowClocks();
        const std::uint64_t count = c.written == 0 ? 65536 : c.written;
        vnpc::AdvanceSeconds(c.seconds);
        const std::uint64_t expected = std::uint64_t{c.seconds} * kPitClockHz / count;
        ASSERT_EQ(Calls().size(), expected);
        for (std::size_t i = 0; i < Calls().size(); ++i)
            ASSERT_EQ(Calls()[i].clock, start + (i + 1) * count) << "interrupt " << i;
    }
}

TEST_F(Pit, PowerOnRunsTheBiosRateAndTheBiosHandlerCountsTicks) {
    vnpc::AdvanceSeconds(100);
    // 100 s at 1193182 / 65536 interrupts a second.
    EXPECT_EQ(vnpc::BiosTickCount(), 100u * kPitClockHz / 65536);
    vnpc::AdvanceClocks(65536 - (100ull * kPitClockHz) % 65536 - 1);
    EXPECT_EQ(vnpc::BiosTickCount(), 1820u);
    vnpc::AdvanceClocks(1);
    EXPECT_EQ(vnpc::BiosTickCount(), 1821u);
}

struct CountCase {
    std::uint8_t control;
    std::uint16_t written;
    std::uint64_t clocksAfterWrite;
    std::uint16_t expected;
};

// Values as the chip shows them: mode 2 counts N..1; mode 3 falls by two
// per clock and reloads at each half period (an odd N shows N-1..0 in the
// high half, N-1..2 in the low half); a count of 65536 reads as 0.
TEST_F(Pit, LatchedCountsFollowTheChip) {
    const CountCase cases[] = {
        {kMode2LowHigh, 1000, 0, 1000},    {kMode2LowHigh, 1000, 1, 999},
        {kMode2LowHigh, 1000, 999, 1},     {kMode2LowHigh, 1000, 1000, 1000},
        {kMode2LowHigh, 1000, 2501, 499},  {kMode3LowHigh, 1000, 0, 1000},
        {kMode3LowHigh, 1000, 1, 998},     {kMode3LowHigh, 1000, 499, 2},
        {kMode3LowHigh, 1000, 500, 1000},  {kMode3LowHigh, 1000, 999, 2},
        {kMode3LowHigh, 1000, 1000, 1000}, {kMode3LowHigh, 1001, 0, 1000},
        {kMode3LowHigh, 1001, 500, 0},     {kMode3LowHigh, 1001, 501, 1000},
        {kMode3LowHigh, 1001, 1000, 2},    {kMode3LowHigh, 1001, 1001, 1000},
        {kMode2LowHigh, 0, 0, 0},          {kMode2LowHigh, 0, 1, 65535},
        {kMode3LowHigh, 0, 1, 65534},      {kMode3LowHigh, 0, 32768, 0},
        {kMode3LowHigh, 0, 32769, 65534},  {kMode2LowHigh, 0, 65536 + 2, 65534},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int{c.control} << " count " << c.written
                                        << " after " << c.clocksAfterWrite);
        vnpc::Boot(BareConfig(vnpc::TimeMode::Manual));
        AdvanceClocks(12345);
        ProgramPit(c.control, c.written);
        AdvanceClocks(c.clocksAfterWrite);
        EXPECT_EQ(LatchedCount(), c.expected);
    }
}

TEST_F(Pit, ALatchHoldsUntilReadAndRepeatLatchesAreIgnored) {
    ProgramPit(kMode2LowHigh, 5000);
    AdvanceClocks(100);
    vnpc::OutByte(I8254_PORT_CONTROL, kLatchChannel0);
    AdvanceClocks(50);
    vnpc::OutByte(I8254_PORT_CONTROL, kLatchChannel0);  // ignored: the first is unread
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), (4900 & 0xFF));
    AdvanceClocks(50);
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), (4900 >> 8));
    // Read out, the next latch takes the count of its own clock.
    EXPECT_EQ(LatchedCount(), 4800);
}

TEST_F(Pit, UnlatchedReadsAlternateLowAndHighOfTheLiveCount) {
    ProgramPit(kMode2LowHigh, 0x1234);
    AdvanceClocks(0x10);
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), 0x24);
    AdvanceClocks(0x200);  // the high byte is read live, a moment later
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), 0x10);
}

TEST_F(Pit, SingleByteAccessModesReadAndWriteOneByte) {
    vnpc::OutByte(I8254_PORT_CONTROL, 0x14);  // channel 0, low byte only, mode 2
    vnpc::OutByte(I8254_PORT_COUNTER0, 200);
    AdvanceClocks(50);
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), 150);
    vnpc::OutByte(I8254_PORT_CONTROL, kLatchChannel0);
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), 150);  // one byte released the latch
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), 150);

    vnpc::OutByte(I8254_PORT_CONTROL, 0x24);  // high byte only, mode 2: count 0x0300
    vnpc::OutByte(I8254_PORT_COUNTER0, 0x03);
    AdvanceClocks(0x100);
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), 0x02);
}

// A count written to a running counter waits for the next reload: the end
// of the period in mode 2, the end of the current half period in mode 3.
TEST_F(Pit, ANewCountTakesEffectAtTheNextReload) {
    struct ReloadCase {
        std::uint8_t control;
        std::uint64_t writeAt;
        std::vector<std::uint64_t> interrupts;
    };
    const ReloadCase cases[] = {
        // 1000, then 500 from the reload at 1000.
        {kMode2LowHigh, 300, {1000, 1500, 2000}},
        // 1000; written in the high half, 400 starts with its low half at 500.
        {kMode3LowHigh, 100, {700, 1100, 1500}},
        // Written in the low half: the period at 1000 ends with 1000.
        {kMode3LowHigh, 600, {1000, 1400, 1800}},
    };
    for (const ReloadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int{c.control} << " at " << c.writeAt);
        vnpc::Boot(BareConfig(vnpc::TimeMode::Manual));
        Calls().clear();
        vnpc::SetVector(8, VectorOf(&TimerEoiHandler));
        ProgramPit(c.control, 1000);
        AdvanceClocks(c.writeAt);
        const std::uint16_t next = c.control == kMode2LowHigh ? 500 : 400;
        vnpc::OutByte(I8254_PORT_COUNTER0, next & 0xFF);
        vnpc::OutByte(I8254_PORT_COUNTER0, next >> 8);
        AdvanceClocks(c.interrupts.back() - c.writeAt);
        std::vector<std::uint64_t> seen;
        for (const HandlerCall& call : Calls()) seen.push_back(call.clock);
        EXPECT_EQ(seen, c.interrupts);
    }
}

TEST_F(Pit, AControlWordStopsTheCounterUntilItsCountIsWritten) {
    vnpc::SetVector(8, VectorOf(&TimerEoiHandler));
    vnpc::OutByte(I8254_PORT_CONTROL, kMode2LowHigh);
    vnpc::OutByte(I8254_PORT_COUNTER0, 100);  // low byte only: still stopped
    AdvanceClocks(10 * 65536);
    EXPECT_TRUE(Calls().empty());
    vnpc::OutByte(I8254_PORT_COUNTER0, 0);
    const std::uint64_t start = vnpc::NowClocks();
    AdvanceClocks(250);
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[0].clock, start + 100);
    EXPECT_EQ(Calls()[1].clock, start + 200);
}

TEST_F(Pit, ReadBackLatchesCountAndStatus) {
    ProgramPit(kMode3LowHigh, 1000);
    AdvanceClocks(600);                       // low half: output low
    vnpc::OutByte(I8254_PORT_CONTROL, 0xC2);  // read-back: count and status of channel 0
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0),
              0x36);  // status first: low/high, mode 3, output low
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), (800 & 0xFF));
    EXPECT_EQ(vnpc::InByte(I8254_PORT_COUNTER0), (800 >> 8));
}

TEST_F(Pit, OtherChannelsAreInert) {
    vnpc::SetVector(8, VectorOf(&TimerEoiHandler));
    ProgramPit(kMode2LowHigh, 1000);
    vnpc::OutByte(I8254_PORT_CONTROL, 0x74);  // channel 1, must not touch channel 0
    vnpc::OutByte(0x41, 0x10);
    vnpc::OutByte(0x41, 0x00);
    AdvanceClocks(2000);
    EXPECT_EQ(Calls().size(), 2u);
    EXPECT_EQ(vnpc::InByte(0x42), 0xFF);
}

}  // namespace
}  // namespace vntest
