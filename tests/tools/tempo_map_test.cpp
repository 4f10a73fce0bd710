// The tools' MIDI tick to seconds conversion (tools/common/tempo_map.h)
// against times worked out by hand from the division and the tempo changes.
#include "tools/common/tempo_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TempoCase {
    const char* name;
    std::int32_t division;
    std::vector<vntools::TempoChange> changes;
    std::uint64_t tick;
    double seconds;
    std::size_t changesCounted;
};

class TempoMapTimes : public testing::TestWithParam<TempoCase> {};

TEST_P(TempoMapTimes, SecondsAsTheDriverPlaysThem) {
    const TempoCase& c = GetParam();
    const vntools::TempoMap map(c.division, c.changes);
    EXPECT_DOUBLE_EQ(map.Seconds(c.tick), c.seconds);
    EXPECT_EQ(map.ChangeCount(), c.changesCounted);
}

// At 96 ticks a quarter a tick lasts tempo / 96 us: 96 ticks are 0.5 s at
// the default 500000 us a quarter. SMPTE 0xE728 is 25 frames a second of 40
// ticks, 1000 ticks a second.
INSTANTIATE_TEST_SUITE_P(
    Cases, TempoMapTimes,
    testing::Values(
        TempoCase{"defaultTempo", 96, {}, 96, 0.5, 0},
        TempoCase{"changeHalfway", 96, {{96, 250000}}, 192, 0.75, 1},
        TempoCase{"lastChangeOfATickCounts", 96, {{96, 1000000}, {96, 250000}}, 192, 0.75, 2},
        TempoCase{"changesInAnyOrder", 96, {{192, 1000000}, {96, 250000}}, 288, 1.75, 2},
        TempoCase{"smpteIgnoresTempo", 0xE728, {{10, 250000}}, 1000, 1.0, 0},
        TempoCase{"fallbackDivisionIgnoresTempo", 0, {{10, 250000}}, 96, 0.5, 0}),
    [](const testing::TestParamInfo<TempoCase>& info) { return info.param.name; });

}  // namespace
