// Song length by walking its tracks; see song_timeline.h.
#include "song_timeline.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vnrender {
namespace {

constexpr std::uint32_t kDefaultTempo = 500000;
constexpr std::int32_t kFallbackDivision = 96;
constexpr std::int32_t kMaxDivision = 0x7FFF;

struct TempoEvent {
    std::uint64_t tick;
    std::uint32_t tempo;
};

class TrackReader {
  public:
    TrackReader(const std::uint8_t* data, std::uint32_t length)
        : data_(data), length_(data ? length : 0) {}

    bool Byte(std::uint8_t& out) {
        if (pos_ >= length_) return false;
        out = data_[pos_++];
        return true;
    }
    bool VarLen(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; i++) {
            std::uint8_t b;
            if (!Byte(b)) return false;
            out = (out << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool Skip(std::uint32_t count) {
        if (count > length_ - pos_) return false;
        pos_ += count;
        return true;
    }
    const std::uint8_t* Here() const { return data_ + pos_; }
    void Back() { pos_--; }

  private:
    const std::uint8_t* data_;
    std::uint32_t length_;
    std::uint32_t pos_ = 0;
};

// Reads one event after its delta time; false when the track ends there.
bool Event(TrackReader& r, std::uint8_t& running, std::uint64_t tick,
           std::vector<TempoEvent>& tempos) {
    std::uint8_t status;
    if (!r.Byte(status)) return false;
    if (status < 0x80) {
        if (running == 0) return false;
        r.Back();
        status = running;
    }
    if (status < 0xF0) {
        running = status;
        const std::uint8_t kind = status & 0xF0;
        return r.Skip(kind == 0xC0 || kind == 0xD0 ? 1 : 2);
    }
    std::uint32_t length;
    if (status == 0xF0 || status == 0xF7) return r.VarLen(length) && r.Skip(length);
    if (status != 0xFF) return false;
    std::uint8_t type;
    if (!r.Byte(type) || !r.VarLen(length)) return false;
    const std::uint8_t* data = r.Here();
    if (!r.Skip(length) || type == 0x2F) return false;
    if (type == 0x51 && length >= 3) {
        const std::uint32_t tempo = (std::uint32_t(data[0]) << 16) | (data[1] << 8) | data[2];
        if (tempo != 0) tempos.push_back({tick, tempo});
    }
    return true;
}

// The tick at which a track ends; its tempo events go to `tempos`.
std::uint64_t TrackEnd(const std::uint8_t* data, std::uint32_t length,
                       std::vector<TempoEvent>& tempos) {
    TrackReader r(data, length);
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    for (;;) {
        std::uint32_t delta;
        if (!r.VarLen(delta)) return tick;
        tick += delta;
        if (!Event(r, running, tick, tempos)) return tick;
    }
}

}  // namespace

double SongSeconds(const SongRecord& song) {
    const std::int32_t count = std::clamp<std::int32_t>(song.trackCount, 0, VN_MAX_TRACKS);
    const bool fallback = song.division <= 0 || song.division > kMaxDivision;
    const double division = fallback ? kFallbackDivision : song.division;
    std::vector<TempoEvent> tempos;
    std::uint64_t end = 0;
    for (std::int32_t i = 0; i < count; i++) {
        const std::uint8_t* h = song.chunkHeaders[i];
        const std::uint32_t length =
            (std::uint32_t(h[4]) << 24) | (h[5] << 16) | (h[6] << 8) | h[7];
        end = std::max(end, TrackEnd(song.tracks[i], length, tempos));
    }
    if (fallback) tempos.clear();
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    double microseconds = 0;
    std::uint64_t at = 0;
    std::uint32_t tempo = kDefaultTempo;
    for (const TempoEvent& t : tempos) {
        if (t.tick >= end) break;
        microseconds += double(t.tick - at) * tempo / division;
        at = t.tick;
        tempo = t.tempo;
    }
    microseconds += double(end - at) * tempo / division;
    return microseconds / 1e6;
}

}  // namespace vnrender
