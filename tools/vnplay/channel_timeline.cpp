// The channels' notes and programs over time; see channel_timeline.h.
#include "channel_timeline.h"

#include <algorithm>
#include <utility>

#include "driverfiles/common/midi_events.h"
#include "tools/common/tempo_map.h"

namespace vnplay {
namespace {

constexpr std::uint8_t kStatusKindMask = 0xF0;
constexpr std::uint8_t kChannelMask = 0x0F;
constexpr int kKeys = 128;

// A channel message at its tick, in the order the tracks hold them.
struct TimedEvent {
    std::uint64_t tick = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0, data2 = 0;
};

std::uint32_t TrackLength(const SongRecord& song, int track) {
    const std::uint8_t* h = song.chunkHeaders[track];
    return (std::uint32_t(h[4]) << 24) | (std::uint32_t(h[5]) << 16) | (std::uint32_t(h[6]) << 8) |
           h[7];
}

void ReadTrack(const std::uint8_t* data, std::uint32_t length, std::vector<TimedEvent>& events,
               std::vector<vntools::TempoChange>& tempos) {
    VnMidiReader reader;
    vn_midi_reader_init(&reader, data, length);
    VnMidiEvent event;
    std::uint64_t tick = 0;
    while (vn_midi_next_event(&reader, &event)) {
        tick += event.delta;
        if (event.kind == VN_MIDI_EVENT_CHANNEL) {
            events.push_back({tick, event.status, event.data1, event.data2});
        } else if (event.tempo_us != 0) {
            tempos.push_back({tick, event.tempo_us});
        }
    }
}

// Every track's events merged in time, each tick's in track order.
std::vector<TimedEvent> MergedEvents(const SongRecord& song,
                                     std::vector<vntools::TempoChange>& tempos) {
    std::vector<TimedEvent> events;
    const int count = std::clamp<std::int32_t>(song.trackCount, 0, VN_MAX_TRACKS);
    for (int i = 0; i < count; i++) ReadTrack(song.tracks[i], TrackLength(song, i), events, tempos);
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
    return events;
}

// Notes begun and not yet ended, per channel and key, oldest first (a key
// struck again before its note-off holds two notes).
using OpenNotes = std::array<std::array<std::vector<std::size_t>, kKeys>, kMidiChannels>;

void Apply(const TimedEvent& e, double seconds, SongTimeline& timeline, OpenNotes& open) {
    const std::uint8_t kind = e.status & kStatusKindMask;
    const int channel = e.status & kChannelMask;
    ChannelTimeline& c = timeline.channels[channel];
    const bool noteOn = kind == VN_MIDI_NOTE_ON && e.data2 != 0;
    const bool noteOff = kind == VN_MIDI_NOTE_OFF || (kind == VN_MIDI_NOTE_ON && e.data2 == 0);
    if (noteOn) {
        open[channel][e.data1].push_back(c.notes.size());
        c.notes.push_back({seconds, seconds});
    } else if (noteOff && !open[channel][e.data1].empty()) {
        c.notes[open[channel][e.data1].front()].endSeconds = seconds;
        open[channel][e.data1].erase(open[channel][e.data1].begin());
    } else if (kind == VN_MIDI_PROGRAM) {
        c.programs.push_back({seconds, e.data1});
    }
}

}  // namespace

SongTimeline BuildTimeline(const SongRecord& song) {
    std::vector<vntools::TempoChange> tempos;
    const std::vector<TimedEvent> events = MergedEvents(song, tempos);
    std::uint64_t lastTick = events.empty() ? 0 : events.back().tick;
    for (const vntools::TempoChange& t : tempos) lastTick = std::max(lastTick, t.tick);
    const vntools::TempoMap clock(song.division, std::move(tempos));
    SongTimeline timeline;
    OpenNotes open;
    for (const TimedEvent& e : events) Apply(e, clock.Seconds(e.tick), timeline, open);
    // Notes never ended sound to the last event.
    const double seconds = clock.Seconds(lastTick);
    for (int ch = 0; ch < kMidiChannels; ch++) {
        for (const auto& key : open[ch]) {
            for (std::size_t n : key) timeline.channels[ch].notes[n].endSeconds = seconds;
        }
    }
    return timeline;
}

int NotesSounding(const ChannelTimeline& channel, double seconds) {
    int count = 0;
    for (const NoteSpan& n : channel.notes) {
        if (n.startSeconds > seconds) break;
        const double end = std::max(n.endSeconds, n.startSeconds + kShortestShownSeconds);
        if (seconds < end) count++;
    }
    return count;
}

int ProgramAt(const ChannelTimeline& channel, double seconds) {
    int program = kNoProgram;
    for (const ProgramChange& p : channel.programs) {
        if (p.atSeconds > seconds) break;
        program = p.program;
    }
    return program;
}

}  // namespace vnplay
