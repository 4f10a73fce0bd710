// The song's notes from its tracks; see song_notes.h.
#include "song_notes.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

#include "driverfiles/common/midi_events.h"
#include "tools/common/tempo_map.h"

namespace vnrender {
namespace {

constexpr int kChannels = 16;
constexpr int kKeys = 128;

// A note-on or note-off at its tick, in the order the driver plays them:
// by tick, then by track, then as written.
struct KeyEvent {
    std::uint64_t tick;
    bool on;
    int channel, key;
};

// One track's key events and tempo changes; gives the tick it ends at.
std::uint64_t ReadTrack(const std::uint8_t* data, std::uint32_t length, std::vector<KeyEvent>& keys,
                        std::vector<vntools::TempoChange>& tempos) {
    VnMidiReader reader;
    vn_midi_reader_init(&reader, data, length);
    VnMidiEvent e;
    std::uint64_t tick = 0;
    while (vn_midi_next_event(&reader, &e)) {
        tick += e.delta;
        if (e.tempo_us != 0) tempos.push_back({tick, e.tempo_us});
        if (e.kind != VN_MIDI_EVENT_CHANNEL) continue;
        const unsigned kind = e.status & 0xF0u;
        if (kind != VN_MIDI_NOTE_ON && kind != VN_MIDI_NOTE_OFF) continue;
        const bool on = kind == VN_MIDI_NOTE_ON && e.data2 > 0;
        keys.push_back({tick, on, e.status & 0x0F, e.data1});
    }
    return tick;
}

std::uint32_t TrackLength(const SongRecord& song, int i) {
    const std::uint8_t* h = song.chunkHeaders[i];
    return (std::uint32_t(h[4]) << 24) | (std::uint32_t(h[5]) << 16) | (std::uint32_t(h[6]) << 8) |
           h[7];
}

}  // namespace

std::vector<MidiNote> SongNotes(const SongRecord& song) {
    const int count = std::clamp<int>(song.trackCount, 0, VN_MAX_TRACKS);
    std::vector<KeyEvent> keys;
    std::vector<vntools::TempoChange> tempos;
    std::uint64_t end = 0;
    for (int i = 0; i < count; i++) {
        end = std::max(end, ReadTrack(song.tracks[i], TrackLength(song, i), keys, tempos));
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const KeyEvent& a, const KeyEvent& b) { return a.tick < b.tick; });
    const vntools::TempoMap clock(song.division, std::move(tempos));
    const double endSeconds = clock.Seconds(end);

    // A note-off ends the earliest note still held on its channel and key.
    std::vector<MidiNote> notes;
    std::vector<std::deque<std::size_t>> held(kChannels * kKeys);
    for (const KeyEvent& k : keys) {
        std::deque<std::size_t>& open = held[std::size_t(k.channel * kKeys + k.key)];
        const double t = clock.Seconds(k.tick);
        if (k.on) {
            open.push_back(notes.size());
            notes.push_back({t, endSeconds, k.key, k.channel});
        } else if (!open.empty()) {
            notes[open.front()].endSeconds = t;
            open.pop_front();
        }
    }
    return notes;
}

std::vector<MidiNote> NotesPlayed(const std::vector<MidiNote>& once, double songSeconds,
                                  double seconds) {
    std::vector<MidiNote> played;
    for (double pass = 0; pass < seconds; pass += songSeconds) {
        for (const MidiNote& n : once) {
            if (pass + n.startSeconds >= seconds) break;
            played.push_back(
                {pass + n.startSeconds, std::min(seconds, pass + n.endSeconds), n.key, n.channel});
        }
        if (songSeconds <= 0) break;  // a song of no length plays its notes once
    }
    return played;
}

}  // namespace vnrender
