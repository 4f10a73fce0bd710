// Song length by walking its tracks with the driver's own event reader; see
// song_timeline.h.
#include "song_timeline.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driverfiles/common/midi_events.h"

namespace vnrender {
namespace {

struct TempoEvent {
    std::uint64_t tick;
    std::uint32_t tempo;
};

// The tick at which a track ends; its tempo events go to `tempos`.
std::uint64_t TrackEnd(const std::uint8_t* data, std::uint32_t length,
                       std::vector<TempoEvent>& tempos) {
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
    VnMidiTiming timing;
    vn_midi_timing(song.division, &timing);
    std::vector<TempoEvent> tempos;
    std::uint64_t end = 0;
    for (std::int32_t i = 0; i < count; i++) {
        const std::uint8_t* h = song.chunkHeaders[i];
        const std::uint32_t length =
            (std::uint32_t(h[4]) << 24) | (h[5] << 16) | (h[6] << 8) | h[7];
        end = std::max(end, TrackEnd(song.tracks[i], length, tempos));
    }
    if (!timing.uses_tempo) tempos.clear();
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    // Seconds = the sum of ticks x tick length over the tempo map's stretches.
    double ticksTimesNum = 0;
    std::uint64_t at = 0;
    std::uint32_t num = timing.uses_tempo ? VN_MIDI_DEFAULT_TEMPO_US : timing.tick_num;
    for (const TempoEvent& t : tempos) {
        if (t.tick >= end) break;
        ticksTimesNum += double(t.tick - at) * num;
        at = t.tick;
        num = t.tempo;
    }
    ticksTimesNum += double(end - at) * num;
    return ticksTimesNum / double(timing.tick_den);
}

}  // namespace vnrender
