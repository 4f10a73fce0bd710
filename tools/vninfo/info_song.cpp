// VNS songs and Standard MIDI Files: the same layout after the first eight
// bytes. The track chunks are walked as the song loader reads them, and each
// track's events are walked as a sequencer would, to show what is in them
// and where a track is damaged.
#include <algorithm>
#include <map>

#include "info.h"

namespace vninfo {
namespace {

constexpr std::size_t kVnsHeaderSize = 14;
constexpr std::uint16_t kLibraryMaxTracks = 30;
constexpr std::uint32_t kDefaultMicrosPerQuarter = 500000;  // 120 beats a minute

struct TrackSummary {
    std::uint32_t events = 0;
    std::uint32_t notes = 0;
    std::uint16_t channels = 0;  // bit n: channel n + 1 used
    std::uint64_t endTick = 0;
    bool endOfTrack = false;
    std::size_t bytesAfterEnd = 0;
    std::string damage;  // empty when the events read cleanly
};

// The tempo changes of all tracks, by tick.
using TempoMap = std::multimap<std::uint64_t, std::uint32_t>;

// A MIDI variable-length number of at most four bytes.
bool ReadVarLen(const ByteView& data, std::size_t& at, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t byte = 0;
        if (!data.U8(at++, byte)) return false;
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) return true;
    }
    return false;
}

std::size_t ChannelDataBytes(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

TrackSummary WalkEvents(const ByteView& data, TempoMap& tempos) {
    TrackSummary t;
    std::size_t at = 0;
    std::uint8_t running = 0;
    std::uint64_t tick = 0;
    while (at < data.size()) {
        const std::size_t eventStart = at;
        std::uint32_t delta = 0;
        if (!ReadVarLen(data, at, delta)) {
            t.damage = Format("bad or cut delta time at byte %zu", eventStart);
            break;
        }
        tick += delta;
        std::uint8_t status = 0;
        if (!data.U8(at, status)) {
            t.damage = Format("the data ends after a delta time at byte %zu", eventStart);
            break;
        }
        if (status & 0x80) {
            ++at;
        } else if (running) {
            status = running;
        } else {
            t.damage = Format("running status with no status before it at byte %zu", at);
            break;
        }
        ++t.events;
        if (status == 0xFF || status == 0xF0 || status == 0xF7) {
            std::uint8_t type = 0;
            if (status == 0xFF && !data.U8(at++, type)) {
                t.damage = Format("meta event cut at byte %zu", eventStart);
                break;
            }
            std::uint32_t length = 0;
            if (!ReadVarLen(data, at, length) || !data.Has(at, length)) {
                t.damage = Format("%s event at byte %zu runs past the track's end",
                                  status == 0xFF ? "meta" : "system-exclusive", eventStart);
                break;
            }
            if (status == 0xFF && type == 0x51 && length == 3) {
                std::uint32_t micros = 0;
                std::uint8_t b0 = 0, b1 = 0, b2 = 0;
                data.U8(at, b0), data.U8(at + 1, b1), data.U8(at + 2, b2);
                micros = (std::uint32_t{b0} << 16) | (std::uint32_t{b1} << 8) | b2;
                if (micros) tempos.emplace(tick, micros);
            }
            at += length;
            running = 0;
            if (status == 0xFF && type == 0x2F) {
                t.endOfTrack = true;
                t.bytesAfterEnd = data.size() - at;
                break;
            }
            continue;
        }
        if (status >= 0xF0) {  // other system messages: no running status
            at += status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
            if (at > data.size()) {
                t.damage = Format("system message cut at byte %zu", eventStart);
                break;
            }
            continue;
        }
        running = status;
        const std::size_t count = ChannelDataBytes(status);
        std::uint8_t d1 = 0, d2 = 0;
        if (!data.U8(at, d1) || (count == 2 && !data.U8(at + 1, d2))) {
            t.damage = Format("channel message cut at byte %zu", eventStart);
            break;
        }
        if ((d1 | d2) & 0x80) {
            t.damage = Format("data byte with its top bit set at byte %zu", at);
            break;
        }
        at += count;
        t.channels |= static_cast<std::uint16_t>(1u << (status & 0x0F));
        if ((status & 0xF0) == 0x90 && d2 > 0) ++t.notes;
    }
    t.endTick = tick;
    if (t.damage.empty() && !t.endOfTrack) t.damage = "no end-of-track event";
    return t;
}

std::string ChannelList(std::uint16_t mask) {
    std::string text;
    for (int c = 0; c < 16; ++c) {
        if (mask & (1u << c)) text += (text.empty() ? "" : ",") + std::to_string(c + 1);
    }
    return text.empty() ? "none" : text;
}

// Seconds from tick 0 to `tick`, following the tempo changes.
double SecondsAt(std::uint64_t tick, std::uint16_t ticksPerQuarter, const TempoMap& tempos) {
    double seconds = 0.0;
    std::uint64_t from = 0;
    std::uint32_t micros = kDefaultMicrosPerQuarter;
    for (const auto& [at, next] : tempos) {
        if (at >= tick) break;
        seconds += static_cast<double>(at - from) * micros / 1e6 / ticksPerQuarter;
        from = at;
        micros = next;
    }
    return seconds + static_cast<double>(tick - from) * micros / 1e6 / ticksPerQuarter;
}

}  // namespace

Report DescribeSong(const ByteView& bytes, bool midiFile) {
    Report report;
    report.kind = midiFile ? "Standard MIDI File" : "VNS song";
    std::size_t at = kVnsHeaderSize;
    if (midiFile) {
        std::uint32_t headerLength = 0;
        if (!bytes.Be32(4, headerLength) || headerLength < 6 || !bytes.Has(8, headerLength)) {
            report.Problem("the MThd header is cut or shorter than 6 bytes");
            return report;
        }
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
        report.Line(Format("division:  0x%04X (%d frames a second, %u ticks a frame)", division,
                           -static_cast<int>(static_cast<std::int8_t>(division >> 8)),
                           division & 0xFF));
    } else {
        report.Line(Format("division:  %u ticks a quarter note", division));
    }

    const std::uint16_t read = midiFile ? tracks : std::min(tracks, kLibraryMaxTracks);
    TempoMap tempos;
    std::uint64_t lastTick = 0;
    for (std::uint16_t i = 0; i < read; ++i) {
        std::uint32_t length = 0;
        if (!bytes.Has(at, 8) || !bytes.Be32(at + 4, length)) {
            report.Problem(Format("the file ends before the header of track %u", i));
            break;
        }
        const std::string id = bytes.String(at, 4);
        const bool fits = bytes.Has(at + 8, length);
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
        if (id != "MTrk")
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
    if (at < bytes.size() && report.problems.empty()) {
        report.Line(Format("(%zu bytes after the last track read, ignored)", bytes.size() - at));
    }
    if (!smpte && division > 0) {
        report.Line(Format("length:    %.1f seconds (%zu tempo changes)",
                           SecondsAt(lastTick, division, tempos), tempos.size()));
    }
    return report;
}

}  // namespace vninfo
