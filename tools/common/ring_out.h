// How the tools end a song they play once through: its last notes ring out.
//
// The MIDI drivers start a song again in the very tick its last track ends,
// and stopping a song cuts every note at once, so a player that stopped at
// the end would either cut the final chord or hear the song's first notes.
// Instead it adds a closing rest to the song before playing it, lets the
// song play past its end while the last notes release, and stops it once
// the mix has fallen below kRingOutFloorDbfs, or at the latest
// kMostRingOutSeconds after the end (an instrument that never dies away).
//
// The rest opens at the song's end by lifting the sustain pedal and
// releasing every note still keyed on all 16 channels, as General MIDI
// players do when a song ends (and as our drivers do before they start a
// song again): a chord the pedal holds through the end rings out its
// release instead of sounding until the bound cuts it. It is a track of its
// own after the song's; a song whose every track slot is taken has its
// last-ending track played on with the rest instead.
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

// A rest at the end of a loaded song.
class ClosingRest {
  public:
    ClosingRest() = default;
    ~ClosingRest() { Remove(); }
    ClosingRest(const ClosingRest&) = delete;
    ClosingRest& operator=(const ClosingRest&) = delete;

    // Adds the rest to `song` (not playing), ending `seconds` after its
    // longest track at the tempo of the song's end. Gives whether it was
    // added: not to a record whose track count is out of its range.
    bool Add(SongRecord& song, double seconds);
    // Takes the rest off again, leaving the record as it was; the song must
    // not be playing. Before the song is released, as the library frees
    // every track it holds.
    void Remove();
    bool Added() const { return song_ != nullptr; }

  private:
    SongRecord* song_ = nullptr;
    int track_ = 0;                      // the slot the rest is in
    bool ownSlot_ = false;               // a slot of its own, or a track of the song's played on
    std::uint8_t* songTrack_ = nullptr;  // that track's data and header, to give back
    std::uint8_t songHeader_[VN_CHUNK_HEADER_SIZE] = {};
    std::vector<std::uint8_t> bytes_;
};

// After the song's end: true once the last notes have rung out, that is
// when the mix's largest magnitude over the last span (16-bit full scale
// 32767, before the output stage) was below the floor, or when the most
// ring-out time has passed.
bool RingOutOver(std::int32_t spanPeak, double secondsSinceEnd);

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_RING_OUT_H
