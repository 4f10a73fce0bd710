// MIDI ticks to seconds as our MIDI drivers time a song: the length of a
// tick from the song's division word (vn_midi_timing, driverfiles/common/
// midi_events.h) and, where the division uses the tempo, the tempo changes
// of all its tracks. The tools that show or measure a song in seconds
// (vninfo, vnrender, vnplay) all time it here, so that they agree with the
// driver and with each other.
#ifndef VARNEK_TOOLS_COMMON_TEMPO_MAP_H
#define VARNEK_TOOLS_COMMON_TEMPO_MAP_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driverfiles/common/midi_events.h"

namespace vntools {

struct TempoChange {
    std::uint64_t tick;
    std::uint32_t tempoUs;  // microseconds a quarter note
};

class TempoMap {
  public:
    // `changes` in any order; of changes at one tick the last given counts,
    // as the driver plays the tracks of a tick in their order. They are
    // ignored where the division does not use the tempo.
    TempoMap(std::int32_t division, std::vector<TempoChange> changes);

    // Seconds from tick 0 to `tick`.
    double Seconds(std::uint64_t tick) const;

    // The tempo changes that count (none where the division ignores them).
    std::size_t ChangeCount() const { return changes_.size(); }

  private:
    VnMidiTiming timing_;
    std::vector<TempoChange> changes_;  // by tick
    // Ticks x tick numerator from tick 0 to each change.
    std::vector<double> ticksTimesNumAt_;
};

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_TEMPO_MAP_H
