// VN_MeasurePit against a scripted channel 0: each latch command moves to
// the next count of a script, so the wait's arithmetic (including a reload
// of the counter between two readings) is checked reading by reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chips/i8254.h"
#include "tests/timer/timer_support.h"

namespace {

// Claims ports 0x40-0x43 in place of the machine's PIT (the next test's
// boot gives them back). Once the script has run out it answers with
// counts that end any wait, so a wrong sum fails the test instead of
// hanging it.
struct ScriptedCounter {
    std::vector<std::uint16_t> script;
    std::size_t latches = 0;
    std::uint16_t latched = 0;
    int bytesRead = 0;

    std::uint16_t Next() {
        const std::size_t index = latches++;
        if (index < script.size()) return script[index];
        return (index % 2 == 0) ? 0xFFFF : 0x0000;
    }
};
ScriptedCounter counter;

void ClaimScriptedCounter(std::vector<std::uint16_t> script) {
    counter = ScriptedCounter{};
    counter.script = std::move(script);
    vnpc::PortDevice device;
    device.outByte = [](std::uint16_t port, std::uint8_t value) {
        if (port == I8254_PORT_CONTROL && value == 0x00) {
            counter.latched = counter.Next();
            counter.bytesRead = 0;
        }
    };
    device.inByte = [](std::uint16_t port) -> std::uint8_t {
        if (port != I8254_PORT_COUNTER0) return 0xFF;
        const int byte = counter.bytesRead++;
        return static_cast<std::uint8_t>(byte == 0 ? counter.latched : counter.latched >> 8);
    };
    vnpc::ClaimPorts(I8254_PORT_COUNTER0, 4, device);
}

class MeasurePit : public vntest::TimerFixture {};

TEST_F(MeasurePit, AWaitOfNothingTakesTwoReadings) {
    ClaimScriptedCounter({5000, 5000});
    vntest::pitAccesses.clear();
    VN_MeasurePit(0);
    EXPECT_EQ(counter.latches, 2u);
    ASSERT_EQ(vntest::pitAccesses.size(), 6u);
    for (int reading = 0; reading < 2; ++reading) {
        const vnpc::PortAccess* a = &vntest::pitAccesses[reading * 3];
        EXPECT_TRUE(a[0].write && a[0].port == 0x43 && a[0].value == 0x00);
        EXPECT_TRUE(!a[1].write && a[1].port == 0x40);
        EXPECT_TRUE(!a[2].write && a[2].port == 0x40);
    }
}

TEST_F(MeasurePit, WaitsUntilTheCountsHavePassed) {
    struct Case {
        const char* what;
        std::int16_t rate;  // 0: the library's timer not installed (BIOS divisor)
        bool removedAgain;
        std::vector<std::uint16_t> script;
        std::uint32_t counts;
        std::size_t readings;
    };
    const Case cases[] = {
        {"no time passes", 0, false, {5000, 4000}, 0, 2},
        {"steady, past the request", 0, false, {1000, 990, 980, 970, 960, 950}, 35, 5},
        {"steady, exactly the request", 0, false, {1000, 990, 980, 970, 960, 950}, 40, 5},
        {"one count after another", 0, false, {300, 299, 298, 297}, 3, 4},
        // 60 counts, then a reload: 40 down to 0 and 9943 down to 9900.
        {"reload at 120 Hz", 120, false, {100, 40, 9900, 9800}, 200, 4},
        // 50 counts, then 50 + (65536 - 65500).
        {"reload at the BIOS divisor", 0, false, {50, 65500, 65000}, 580, 3},
        {"reload after the PIT was given back", 120, true, {50, 65500, 65000}, 580, 3},
        // A count above the divisor the library set: the counter was
        // reprogrammed behind its back, so only the counts down to 0 count.
        {"reading above the known divisor", 120, false, {100, 20000, 19990}, 105, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VN_RemoveTimer();
        ClaimScriptedCounter(c.script);
        if (c.rate != 0) VN_SetTimerRate(c.rate);
        if (c.removedAgain) VN_RemoveTimer();
        counter.latches = 0;
        VN_MeasurePit(c.counts);
        EXPECT_EQ(counter.latches, c.readings);
    }
}

}  // namespace
