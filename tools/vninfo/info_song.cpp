// VNS songs and Standard MIDI Files: the same layout after the first eight
// bytes. The track chunks are walked as the song loader reads them, and each
// track's events are walked as a sequencer would, to show what is in them
// and where a track is damaged.
#include <algorithm>
#include <vector>

#include "driverfiles/common/midi_events.h"
#include "tools/common/tempo_map.h"
#include "tools/vninfo/info.h"

namespace vninfo {
namespace {

constexpr std::size_t kVnsHeaderSize = 14;
constexpr std::uint16_t kLibraryMaxTracks = 30;

struct TrackSummary {
    std::uint32_t events = 0;
    std::uint32_t notes = 0;
    std::uint16_t channels = 0;  // bit n: channel n + 1 used
    std::uint64_t endTick = 0;
    bool endOfTrack = false;
    std::size_t bytesAfterEnd = 0;
    std::string damage;  // empty when the events read cleanly
};

// Why a track that ended without its end-of-track event ended, where the
// driver stops playing it.
std::string EndDamage(const VnMidiReader& reader) {
    // The position counts from the start of the track's data, not of the file, because the reader
    // was given only that part. Ends without a case here yield an empty text, which stands for no
    // damage.
    const unsigned at = reader.pos;
    switch (reader.end) {
        case VN_MIDI_END_DATA:
            return "no end-of-track event (played to the end of its data)";
        case VN_MIDI_END_CUT:
            return Format("an event cut short by the end of the data after byte %u", at);
        case VN_MIDI_END_NO_STATUS:
            return Format("running status with no status before it at byte %u", at);
        case VN_MIDI_END_BAD_DELTA:
            return Format("a delta time longer than 4 bytes before byte %u", at);
        case VN_MIDI_END_BAD_DATA:
            return Format("a status byte where a data byte belongs at byte %u", at);
        default:
            return "";
    }
}

// The track's events as the driver reads them (driverfiles/common/
// midi_events.h): it plays everything up to where this walk stops.
TrackSummary WalkEvents(const ByteView& data, std::vector<vntools::TempoChange>& tempos) {
    TrackSummary t;
    VnMidiReader reader;
    vn_midi_reader_init(&reader, data.data(), static_cast<std::uint32_t>(data.size()));
    VnMidiEvent e;
    std::uint64_t tick = 0;
    // The loop runs until the reader gives no further event; reader.end then holds the reason that
    // EndDamage puts into words.
    while (vn_midi_next_event(&reader, &e)) {
        // Every event's delta counts, also that of events skipped further down, or later tempo
        // changes and the end tick would come too early.
        tick += e.delta;
        ++t.events;
        // The tracks of a song append to the same list while each counts its ticks from 0, so the
        // entries are in tick order only within one track.
        if (e.tempo_us != 0) tempos.push_back({tick, e.tempo_us});
        if (e.kind == VN_MIDI_EVENT_END_OF_TRACK) {
            t.endOfTrack = true;
            t.bytesAfterEnd = data.size() - reader.pos;
        }
        if (e.kind != VN_MIDI_EVENT_CHANNEL) continue;
        // The low four bits of the status are the channel: 0x93 sets bit 3, which ChannelList
        // shows as 4.
        t.channels |= static_cast<std::uint16_t>(1u << (e.status & MIDI_CHANNEL_MASK));
        // A note-on with velocity 0 is a note-off in MIDI, so it is not counted as a note.
        if ((e.status & MIDI_KIND_MASK) == MIDI_NOTE_ON && e.data2 > 0) ++t.notes;
    }
    t.endTick = tick;
    if (!t.endOfTrack) t.damage = EndDamage(reader);
    return t;
}

// Numbers the channels from 1: a mask of 0x0201 gives "1,10", and an empty mask gives "none".
std::string ChannelList(std::uint16_t mask) {
    std::string text;
    for (int c = 0; c < 16; ++c) {
        if (mask & (1u << c)) text += (text.empty() ? "" : ",") + std::to_string(c + 1);
    }
    return text.empty() ? "none" : text;
}

}  // namespace

// Settles where the first track chunk starts, reads the header fields, walks the tracks and last
// turns the longest track's ticks into seconds. A header that is cut or too short ends the report
// at once; track problems end at most the track walk, so the length is still given.
Report DescribeSong(const ByteView& bytes, bool midiFile) {
    Report report;
    report.kind = midiFile ? "Standard MIDI File" : "VNS song";
    std::size_t at = kVnsHeaderSize;
    if (midiFile) {
        std::uint32_t headerLength = 0;
        if (!bytes.Be32(4, headerLength)) {
            report.Problem("the MThd header is cut before its length");
            return report;
        }
        if (headerLength < 6) {
            report.Problem(Format("the MThd header is %u bytes, shorter than 6", headerLength));
            return report;
        }
        if (!bytes.Has(8, headerLength)) {
            report.Problem(Format("the MThd header announces %u bytes but only %zu remain",
                                  headerLength, bytes.size() - 8));
            return report;
        }
        // The usual 6-byte header gives 14, the same start as in a VNS song; one of 10 bytes gives
        // 18.
        at = 8 + headerLength;
        if (headerLength != 6) {
            report.Problem(
                Format("MThd header of %u bytes; a VNS song holds only 6", headerLength));
        }
    } else if (bytes.size() < kVnsHeaderSize) {
        report.Problem(Format("%zu bytes, too short for the 14-byte song header", bytes.size()));
        return report;
    }
    std::uint16_t format = 0, tracks = 0, division = 0;
    std::uint8_t lead = 0;
    // The results of these reads need no check: both branches above return unless the first 14
    // bytes are there.
    bytes.Be16(8, format), bytes.Be16(10, tracks), bytes.Be16(12, division), bytes.U8(7, lead);
    if (!midiFile) report.Line(Format("byte 7:    %u (not examined)", lead));
    report.Line(Format("format:    %u", format));
    if (format == 2 && !midiFile) report.Problem("format 2: the library refuses it");
    report.Line(Format("tracks:    %u", tracks));
    if (tracks > kLibraryMaxTracks) {
        report.Line(Format("           (the library reads only the first %u)", kLibraryMaxTracks));
    }
    const bool smpte = (division & 0x8000) != 0;
    if (smpte) {
        // The high byte holds the frame rate as a negative number. For 0xE728 it is 0xE7, or -25,
        // so 25 frames of 0x28 = 40 ticks: a tick of 1 ms.
        const int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        report.Line(Format("division:  0x%04X (%s frames a second, %u ticks a frame)", division,
                           fps == 29 ? "29.97 (drop-frame)" : std::to_string(fps).c_str(),
                           division & 0xFF));
    } else {
        report.Line(Format("division:  %u ticks a quarter note", division));
    }

    const std::uint16_t read = midiFile ? tracks : std::min(tracks, kLibraryMaxTracks);
    std::vector<vntools::TempoChange> tempos;
    std::uint64_t lastTick = 0;
    for (std::uint16_t i = 0; i < read; ++i) {
        std::uint32_t length = 0;
        if (!bytes.Has(at, 8) || !bytes.Be32(at + 4, length)) {
            report.Problem(Format("the file ends before the header of track %u", i));
            break;
        }
        const std::string rawId = bytes.String(at, 4);
        const std::string id = vntools::Printable(rawId);
        const bool fits = bytes.Has(at + 8, length);
        // A track cut off by the end of the file is still walked over what remains, so the report
        // shows its events up to the cut. The header check above keeps at + 8 within the file, so
        // the subtraction cannot wrap.
        const ByteView data = bytes.Sub(at + 8, fits ? length : bytes.size() - at - 8);
        TrackSummary t = WalkEvents(data, tempos);
        report.Line(
            Format("track %2u:  %-4s %6u bytes, %5u events, %5u notes, channels %s, "
                   "%llu ticks",
                   i, id.c_str(), length, t.events, t.notes, ChannelList(t.channels).c_str(),
                   static_cast<unsigned long long>(t.endTick)));
        lastTick = std::max(lastTick, t.endTick);
        if (!fits) {
            report.Problem(Format("track %u announces %u bytes but only %zu remain", i, length,
                                  bytes.size() - at - 8));
            break;
        }
        if (rawId != "MTrk")
            report.Problem(Format("track %u is a \"%s\" chunk, not MTrk", i, id.c_str()));
        if (length == 0 && !midiFile) {
            report.Problem(Format("track %u is empty: the library refuses to load it", i));
        }
        if (!t.damage.empty()) report.Problem(Format("track %u: %s", i, t.damage.c_str()));
        if (t.bytesAfterEnd) {
            report.Line(
                Format("           (%zu bytes after its end-of-track event)", t.bytesAfterEnd));
        }
        at += 8 + length;
    }
    // After a break, at still points to the track that failed, so the remaining bytes are called
    // ignored only when no problem was found.
    if (at < bytes.size() && report.problems.empty()) {
        report.Line(Format("(%zu bytes after the last track read, ignored)", bytes.size() - at));
    }
    VnMidiTiming timing;
    vn_midi_timing(division, &timing);
    if (!timing.as_written) {
        report.Line("           (not playable as written: played at 96 ticks a quarter, 120 bpm)");
    }
    // The map is built only after the walk because any track read may have added tempo changes.
    const vntools::TempoMap tempoMap(static_cast<std::int32_t>(division), std::move(tempos));
    if (timing.uses_tempo) {
        report.Line(Format("length:    %.1f seconds (%zu tempo changes)",
                           tempoMap.Seconds(lastTick), tempoMap.ChangeCount()));
    } else {
        report.Line(Format("length:    %.2f seconds (tempo events do not apply)",
                           tempoMap.Seconds(lastTick)));
    }
    return report;
}

}  // namespace vninfo
