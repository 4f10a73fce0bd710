// The last notes of a song ring out; see ring_out.h.
#include "tools/common/ring_out.h"

#include <algorithm>
#include <cmath>

#include "tools/common/song_reading.h"

namespace vntools {
namespace {

constexpr std::uint64_t kMostDeltaTicks = 0x0FFFFFFF;  // what a variable-length delta holds
constexpr double kFullScale = 32767.0;

void PutVarLen(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    while (count-- > 0) out.push_back(std::uint8_t(groups[count] | (count > 0 ? 0x80 : 0)));
}

// A track that waits `ticks` and ends: empty text events carry what one
// delta time cannot.
std::vector<std::uint8_t> RestTrack(std::uint64_t ticks) {
    std::vector<std::uint8_t> track;
    while (ticks > kMostDeltaTicks) {
        PutVarLen(track, std::uint32_t(kMostDeltaTicks));
        track.insert(track.end(), {VN_MIDI_META, VN_MIDI_META_TEXT, 0});
        ticks -= kMostDeltaTicks;
    }
    PutVarLen(track, std::uint32_t(ticks));
    track.insert(track.end(), {VN_MIDI_META, VN_MIDI_META_END_OF_TRACK, 0});
    return track;
}

// MIDI ticks that last at least `seconds` after `tick` (the tempo of the
// song's end holds after it).
std::uint64_t TicksAfter(const SongReading& reading, double seconds) {
    const double tickSeconds =
        reading.tempoMap.Seconds(reading.endTick + 1) - reading.tempoMap.Seconds(reading.endTick);
    if (!(tickSeconds > 0)) return 1;
    return std::uint64_t(std::ceil(seconds / tickSeconds)) + 1;
}

}  // namespace

bool ClosingRest::Add(SongRecord& song, double seconds) {
    Remove();
    if (song.trackCount < 0 || song.trackCount >= VN_MAX_TRACKS) return false;
    const SongReading reading = ReadSong(song);
    track_ = RestTrack(reading.endTick + TicksAfter(reading, seconds));
    const int index = song.trackCount;
    const auto length = std::uint32_t(track_.size());
    const std::uint8_t header[VN_CHUNK_HEADER_SIZE] = {'M',
                                                       'T',
                                                       'r',
                                                       'k',
                                                       std::uint8_t(length >> 24),
                                                       std::uint8_t(length >> 16),
                                                       std::uint8_t(length >> 8),
                                                       std::uint8_t(length)};
    std::copy(std::begin(header), std::end(header), song.chunkHeaders[index]);
    song.tracks[index] = track_.data();
    song.trackCount = index + 1;
    song_ = &song;
    return true;
}

void ClosingRest::Remove() {
    if (song_ == nullptr) return;
    const int index = song_->trackCount - 1;
    song_->tracks[index] = nullptr;
    std::fill(std::begin(song_->chunkHeaders[index]), std::end(song_->chunkHeaders[index]), 0);
    song_->trackCount = index;
    song_ = nullptr;
    track_.clear();
}

bool RingOutOver(std::int32_t spanPeak, double secondsSinceEnd) {
    const double floor = kFullScale * std::pow(10.0, kRingOutFloorDbfs / 20.0);
    return double(spanPeak) < floor || secondsSinceEnd >= kMostRingOutSeconds;
}

}  // namespace vntools
