// The song's notes from its tracks; see song_notes.h.
#include "tools/common/song_notes.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "driverfiles/common/midi_events.h"
#include "tools/common/song_reading.h"

namespace vntools {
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

// Keeps the note-ons and note-offs among the song's events.
void KeepKeyEvent(std::uint64_t tick, const VnMidiEvent& e, std::vector<KeyEvent>& keys) {
    if (e.kind != VN_MIDI_EVENT_CHANNEL) return;
    const unsigned kind = e.status & MIDI_KIND_MASK;
    if (kind != MIDI_NOTE_ON && kind != MIDI_NOTE_OFF) return;
    const bool on = kind == MIDI_NOTE_ON && e.data2 > 0;
    keys.push_back({tick, on, int(e.status & MIDI_CHANNEL_MASK), e.data1});
}

}  // namespace

std::vector<MidiNote> SongNotes(const SongRecord& song) {
    std::vector<KeyEvent> keys;
    const vntools::SongReading reading = vntools::ReadSong(
        song, [&keys](std::uint64_t tick, const VnMidiEvent& e) { KeepKeyEvent(tick, e, keys); });
    std::stable_sort(keys.begin(), keys.end(),
                     [](const KeyEvent& a, const KeyEvent& b) { return a.tick < b.tick; });
    const vntools::TempoMap& clock = reading.tempoMap;
    const double endSeconds = clock.Seconds(reading.endTick);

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

}  // namespace vntools
