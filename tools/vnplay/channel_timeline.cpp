// The channels' notes and programs over time; see channel_timeline.h.
#include "channel_timeline.h"

#include <algorithm>

#include "driverfiles/common/midi_events.h"

namespace vnplay {
namespace {

constexpr std::uint8_t kStatusKindMask = 0xF0;
constexpr std::uint8_t kChannelMask = 0x0F;
constexpr int kKeys = 128;

// A channel message or a tempo change at its tick, in the order the tracks
// hold them.
struct TimedEvent {
    std::uint64_t tick = 0;
    std::uint8_t status = 0;  // 0: a tempo change
    std::uint8_t data1 = 0, data2 = 0;
    std::uint32_t tempoUs = 0;
};

std::uint32_t TrackLength(const SongRecord& song, int track) {
    const std::uint8_t* h = song.chunkHeaders[track];
    return (std::uint32_t(h[4]) << 24) | (std::uint32_t(h[5]) << 16) | (std::uint32_t(h[6]) << 8) |
           h[7];
}

void ReadTrack(const std::uint8_t* data, std::uint32_t length, std::vector<TimedEvent>& events) {
    VnMidiReader reader;
    vn_midi_reader_init(&reader, data, length);
    VnMidiEvent event;
    std::uint64_t tick = 0;
    while (vn_midi_next_event(&reader, &event)) {
        tick += event.delta;
        if (event.kind == VN_MIDI_EVENT_CHANNEL) {
            events.push_back({tick, event.status, event.data1, event.data2, 0});
        } else if (event.tempo_us != 0) {
            events.push_back({tick, 0, 0, 0, event.tempo_us});
        }
    }
}

// Every track's events merged in time, each tick's in track order.
std::vector<TimedEvent> MergedEvents(const SongRecord& song) {
    std::vector<TimedEvent> events;
    const int count = std::clamp<std::int32_t>(song.trackCount, 0, VN_MAX_TRACKS);
    for (int i = 0; i < count; i++) ReadTrack(song.tracks[i], TrackLength(song, i), events);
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
    VnMidiTiming timing;
    vn_midi_timing(song.division, &timing);
    SongTimeline timeline;
    OpenNotes open;
    // Seconds = the sum of ticks x tick length over the tempo map's stretches.
    std::uint32_t num = timing.uses_tempo ? VN_MIDI_DEFAULT_TEMPO_US : timing.tick_num;
    std::uint64_t at = 0;
    double seconds = 0;
    for (const TimedEvent& e : MergedEvents(song)) {
        seconds += double(e.tick - at) * num / double(timing.tick_den);
        at = e.tick;
        if (e.status == 0) {
            if (timing.uses_tempo) num = e.tempoUs;
        } else {
            Apply(e, seconds, timeline, open);
        }
    }
    // Notes never ended sound to the last event.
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
