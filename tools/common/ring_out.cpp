// The last notes of a song ring out; see ring_out.h.
#include "tools/common/ring_out.h"

#include <algorithm>
#include <cmath>

#include "chips/midi.h"
#include "tools/common/midi_track_bytes.h"
#include "tools/common/song_reading.h"

namespace vntools {
namespace {

constexpr std::uint64_t kMostDeltaTicks = 0x0FFFFFFF;  // what a variable-length delta holds
constexpr double kFullScale = 32767.0;

using TrackBytes = std::vector<std::uint8_t>;

// Waits `ticks` before the next event: empty text events carry what one
// delta time cannot. The next event's delta time is still to be put.
void PutWait(TrackBytes& out, std::uint64_t& ticks) {
    while (ticks > kMostDeltaTicks) {
        AppendVarLen(out, std::uint32_t(kMostDeltaTicks));
        out.insert(out.end(), {MIDI_META, MIDI_META_TEXT, 0});
        ticks -= kMostDeltaTicks;
    }
}

// `wait` ticks on, the pedal lifted and every note released on every
// channel; `rest` ticks later the end of the track.
void PutRest(TrackBytes& out, std::uint64_t wait, std::uint64_t rest) {
    PutWait(out, wait);
    for (std::uint8_t channel = 0; channel < MIDI_CHANNELS; channel++) {
        const auto control = std::uint8_t(MIDI_CONTROL | channel);
        AppendVarLen(out, std::uint32_t(wait));
        out.insert(out.end(), {control, MIDI_CC_SUSTAIN, 0});
        AppendVarLen(out, 0);
        out.insert(out.end(), {control, MIDI_CC_ALL_NOTES_OFF, 0});
        wait = 0;
    }
    PutWait(out, rest);
    AppendVarLen(out, std::uint32_t(rest));
    out.insert(out.end(), {MIDI_META, MIDI_META_END_OF_TRACK, 0});
}

// MIDI ticks that last at least `seconds` after the song's end (the tempo
// of its end holds after it).
std::uint64_t TicksAfter(const SongReading& reading, double seconds) {
    const double tickSeconds =
        reading.tempoMap.Seconds(reading.endTick + 1) - reading.tempoMap.Seconds(reading.endTick);
    if (!(tickSeconds > 0)) return 1;
    return std::uint64_t(std::ceil(seconds / tickSeconds)) + 1;
}

std::uint32_t TrackLength(const SongRecord& song, int track) {
    const std::uint8_t* h = song.chunkHeaders[track];
    return (std::uint32_t(h[4]) << 24) | (std::uint32_t(h[5]) << 16) | (std::uint32_t(h[6]) << 8) |
           h[7];
}

// A track as the drivers play it, up to its end: the bytes of its whole
// events before its end-of-track event, and the tick of the last of them.
struct PlayedTrack {
    std::uint32_t bytes = 0;
    std::uint64_t lastEventTick = 0;
    std::uint64_t endTick = 0;
};

PlayedTrack ReadPlayedTrack(const SongRecord& song, int track) {
    VnMidiReader reader;
    vn_midi_reader_init(&reader, song.tracks[track], TrackLength(song, track));
    VnMidiEvent event;
    PlayedTrack played;
    std::uint64_t tick = 0;
    while (vn_midi_next_event(&reader, &event)) {
        tick += event.delta;
        if (event.kind == VN_MIDI_EVENT_END_OF_TRACK) break;
        played.bytes = reader.pos;
        played.lastEventTick = tick;
    }
    played.endTick = tick;
    return played;
}

// The track a full song's rest goes in: of those that end last, the one
// whose events at that tick play last (the drivers play a tick's events in
// track order), so the rest's releases follow every note of the song.
int LastEndingTrack(const SongRecord& song, std::uint64_t endTick) {
    for (int i = song.trackCount - 1; i > 0; i--) {
        if (ReadPlayedTrack(song, i).endTick == endTick) return i;
    }
    return 0;
}

void WriteChunkHeader(std::uint8_t* header, std::size_t length) {
    const auto bytes = TrackChunkHeader(std::uint32_t(length));
    std::copy(bytes.begin(), bytes.end(), header);
}

}  // namespace

bool ClosingRest::Add(SongRecord& song, double seconds) {
    Remove();
    if (song.trackCount < 0 || song.trackCount > VN_MAX_TRACKS) return false;
    const SongReading reading = ReadSong(song);
    const std::uint64_t rest = TicksAfter(reading, seconds);
    ownSlot_ = song.trackCount < VN_MAX_TRACKS;
    track_ = ownSlot_ ? song.trackCount : LastEndingTrack(song, reading.endTick);
    bytes_.clear();
    std::uint64_t wait = reading.endTick;
    if (!ownSlot_) {
        const PlayedTrack played = ReadPlayedTrack(song, track_);
        bytes_.assign(song.tracks[track_], song.tracks[track_] + played.bytes);
        wait = reading.endTick - played.lastEventTick;
        songTrack_ = song.tracks[track_];
        std::copy(std::begin(song.chunkHeaders[track_]), std::end(song.chunkHeaders[track_]),
                  songHeader_);
    }
    PutRest(bytes_, wait, rest);
    WriteChunkHeader(song.chunkHeaders[track_], bytes_.size());
    song.tracks[track_] = bytes_.data();
    if (ownSlot_) song.trackCount = track_ + 1;
    song_ = &song;
    return true;
}

void ClosingRest::Remove() {
    if (song_ == nullptr) return;
    if (ownSlot_) {
        song_->tracks[track_] = nullptr;
        std::fill(std::begin(song_->chunkHeaders[track_]), std::end(song_->chunkHeaders[track_]),
                  0);
        song_->trackCount = track_;
    } else {
        song_->tracks[track_] = songTrack_;
        std::copy(std::begin(songHeader_), std::end(songHeader_), song_->chunkHeaders[track_]);
    }
    song_ = nullptr;
    songTrack_ = nullptr;
    bytes_.clear();
}

bool RingOutOver(std::int32_t spanPeak, double secondsSinceEnd) {
    const double floor = kFullScale * std::pow(10.0, kRingOutFloorDbfs / 20.0);
    return double(spanPeak) < floor || secondsSinceEnd >= kMostRingOutSeconds;
}

}  // namespace vntools
