// Song length by walking its tracks with the driver's own event reader; see
// song_timeline.h.
#include "song_timeline.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "driverfiles/common/midi_events.h"
#include "tools/common/tempo_map.h"

namespace vnrender {
namespace {

// The tick at which a track ends; its tempo events go to `tempos`.
std::uint64_t TrackEnd(const std::uint8_t* data, std::uint32_t length,
                       std::vector<vntools::TempoChange>& tempos) {
    VnMidiReader reader;
    vn_midi_reader_init(&reader, data, length);
    VnMidiEvent event;
    std::uint64_t tick = 0;
    while (vn_midi_next_event(&reader, &event)) {
        tick += event.delta;
        if (event.tempo_us != 0) tempos.push_back({tick, event.tempo_us});
    }
    return tick;
}

}  // namespace

double SongSeconds(const SongRecord& song) {
    const std::int32_t count = std::clamp<std::int32_t>(song.trackCount, 0, VN_MAX_TRACKS);
    std::vector<vntools::TempoChange> tempos;
    std::uint64_t end = 0;
    for (std::int32_t i = 0; i < count; i++) {
        const std::uint8_t* h = song.chunkHeaders[i];
        const std::uint32_t length =
            (std::uint32_t(h[4]) << 24) | (h[5] << 16) | (h[6] << 8) | h[7];
        end = std::max(end, TrackEnd(song.tracks[i], length, tempos));
    }
    return vntools::TempoMap(song.division, std::move(tempos)).Seconds(end);
}

}  // namespace vnrender
