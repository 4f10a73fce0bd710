// The song's tracks read by the drivers' rules; see song_reading.h.
#include "tools/common/song_reading.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vntools {
namespace {

// The length is big-endian in bytes 4 to 7 of the stored chunk header, after the id: 00 00 01 02
// gives 258.
std::uint32_t TrackLength(const SongRecord& song, int track) {
    const std::uint8_t* h = song.chunkHeaders[track];
    return (std::uint32_t(h[4]) << 24) | (std::uint32_t(h[5]) << 16) | (std::uint32_t(h[6]) << 8) |
           h[7];
}

// One track's events; gives the tick it ends at.
std::uint64_t ReadTrack(const SongRecord& song, int track, const SongEventVisitor& visit,
                        std::vector<TempoChange>& tempos) {
    VnMidiReader reader;
    vn_midi_reader_init(&reader, song.tracks[track], TrackLength(song, track));
    VnMidiEvent event;
    std::uint64_t tick = 0;
    while (vn_midi_next_event(&reader, &event)) {
        // Deltas count from the previous event, so they add up: deltas 0, 96 and 48 put events at
        // ticks 0, 96 and 144.
        tick += event.delta;
        if (event.tempo_us != 0) tempos.push_back({tick, event.tempo_us});
        if (visit) visit(tick, event);
    }
    return tick;
}

}  // namespace

SongReading ReadSong(const SongRecord& song, const SongEventVisitor& visit) {
    const int count = std::clamp<std::int32_t>(song.trackCount, 0, VN_MAX_TRACKS);
    std::vector<TempoChange> tempos;
    std::uint64_t end = 0;
    // Tempo changes gather in track order, and TempoMap's stable sort keeps that order within a
    // tick, which lets the later track's change win.
    for (int i = 0; i < count; i++) end = std::max(end, ReadTrack(song, i, visit, tempos));
    return {end, TempoMap(song.division, std::move(tempos))};
}

double SongSeconds(const SongRecord& song) {
    const SongReading reading = ReadSong(song);
    return reading.tempoMap.Seconds(reading.endTick);
}

}  // namespace vntools
