// How the tools end a song they play once through: its last notes ring out.
//
// The MIDI drivers start a song again in the very tick its last track ends,
// and stopping a song cuts every note at once, so a player that stopped at
// the end would either cut the final chord or hear the song's first notes.
// Instead it adds a closing rest to the song before playing it (a track
// that holds nothing but its own end, a little after the song's), lets the
// song play past its end while the last notes release, and stops it once
// the mix has fallen below kRingOutFloorDbfs, or at the latest
// kMostRingOutSeconds after the end (an instrument that never dies away).
#ifndef VARNEK_TOOLS_COMMON_RING_OUT_H
#define VARNEK_TOOLS_COMMON_RING_OUT_H

#include <cstdint>
#include <vector>

#include "drivers/driver_abi.h"

namespace vntools {

inline constexpr double kRingOutFloorDbfs = -60.0;
inline constexpr double kMostRingOutSeconds = 4.0;
// The mix's level is judged over spans of this length.
inline constexpr double kRingOutSpanSeconds = 0.05;

// A rest at the end of a loaded song, kept in a track of its own.
class ClosingRest {
  public:
    ClosingRest() = default;
    ~ClosingRest() { Remove(); }
    ClosingRest(const ClosingRest&) = delete;
    ClosingRest& operator=(const ClosingRest&) = delete;

    // Adds the rest to `song` (not playing), ending `seconds` after its
    // longest track at the tempo of the song's end. A song whose every
    // track slot is taken gets none. Gives whether it was added.
    bool Add(SongRecord& song, double seconds);
    // Takes the rest off again; the song must not be playing. Before the
    // song is released, as the library frees every track it holds.
    void Remove();
    bool Added() const { return song_ != nullptr; }

  private:
    SongRecord* song_ = nullptr;
    std::vector<std::uint8_t> track_;
};

// After the song's end: true once the last notes have rung out, that is
// when the mix's largest magnitude over the last span (16-bit full scale
// 32767, before the output stage) was below the floor, or when the most
// ring-out time has passed.
bool RingOutOver(std::int32_t spanPeak, double secondsSinceEnd);

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_RING_OUT_H
