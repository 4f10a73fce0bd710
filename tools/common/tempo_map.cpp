// The song's tempo map; see tempo_map.h.
#include "tools/common/tempo_map.h"

#include <algorithm>

namespace vntools {

TempoMap::TempoMap(std::int32_t division, std::vector<TempoChange> changes) {
    vn_midi_timing(division, &timing_);
    if (!timing_.uses_tempo) changes.clear();
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    changes_ = std::move(changes);
    // The sum runs in tick order over the stretches between changes, so a
    // time is the same whichever tick it is asked for.
    ticksTimesNumAt_.reserve(changes_.size());
    double ticksTimesNum = 0;
    std::uint64_t from = 0;
    std::uint32_t num = timing_.uses_tempo ? VN_MIDI_DEFAULT_TEMPO_US : timing_.tick_num;
    for (const TempoChange& change : changes_) {
        ticksTimesNum += double(change.tick - from) * num;
        ticksTimesNumAt_.push_back(ticksTimesNum);
        from = change.tick;
        num = change.tempoUs;
    }
}

double TempoMap::Seconds(std::uint64_t tick) const {
    // The changes before `tick` apply; one at `tick` itself starts after it.
    const auto after = std::lower_bound(
        changes_.begin(), changes_.end(), tick,
        [](const TempoChange& change, std::uint64_t t) { return change.tick < t; });
    const std::size_t applied = std::size_t(after - changes_.begin());
    double ticksTimesNum = 0;
    std::uint64_t from = 0;
    std::uint32_t num = timing_.uses_tempo ? VN_MIDI_DEFAULT_TEMPO_US : timing_.tick_num;
    if (applied > 0) {
        ticksTimesNum = ticksTimesNumAt_[applied - 1];
        from = changes_[applied - 1].tick;
        num = changes_[applied - 1].tempoUs;
    }
    ticksTimesNum += double(tick - from) * num;
    return ticksTimesNum / double(timing_.tick_den);
}

}  // namespace vntools
