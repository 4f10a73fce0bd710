// Note spans from the bus, the capture read back, and the picture drawn;
// see picture.h.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "chips/opl3.h"
#include "png_writer.h"

namespace vnrender {
namespace {

double ChannelNote(std::uint8_t fnumLow, std::uint8_t keyBlock) {
    const unsigned fnum = fnumLow | ((keyBlock & OPL3_FNUM_HIGH_MASK) << 8);
    const unsigned block = (keyBlock & OPL3_BLOCK_MASK) >> OPL3_BLOCK_SHIFT;
    if (fnum == 0) return 0;
    const double hz = fnum * double(OPL3_NATIVE_RATE_HZ) / double(1u << (20 - block));
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

double NowSeconds() {
    return double(vnpc::NowClocks()) / vnpc::kPitClockHz;
}

// ---------------------------------------------------------------- drawing

constexpr int kWidth = 1600;
constexpr int kWaveLaneHeight = 120;
constexpr int kGap = 10;
constexpr int kRollTop = 2 * kWaveLaneHeight + kGap;
constexpr int kRollHeight = 470;
constexpr int kHeight = kRollTop + kRollHeight;
constexpr int kMinNoteRange = 24;
constexpr int kMaxNoteHeight = 10;

enum Colour : std::uint8_t {
    kBackground,
    kGrid,
    kWaveLeft,
    kWaveRight,
    kAxis,
    kFirstChannelColour,
};

std::vector<vnpng::Rgb> Palette() {
    std::vector<vnpng::Rgb> p = {
        {16, 18, 24}, {44, 48, 60}, {110, 180, 255}, {120, 230, 150}, {90, 96, 110}};
    // 18 channel colours around the hue circle.
    for (int i = 0; i < 18; i++) {
        const double h = i / 18.0 * 6.0;
        const double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
        double r = 0, g = 0, b = 0;
        switch (int(h)) {
            case 0:
                r = 1, g = x;
                break;
            case 1:
                r = x, g = 1;
                break;
            case 2:
                g = 1, b = x;
                break;
            case 3:
                g = x, b = 1;
                break;
            case 4:
                r = x, b = 1;
                break;
            default:
                r = 1, b = x;
                break;
        }
        auto level = [](double v) { return std::uint8_t(80 + 175 * v); };
        p.push_back({level(r), level(g), level(b)});
    }
    return p;
}

// One channel's waveform in a lane, min and max per column, drawn so that
// `peak` fills the lane.
void DrawWave(vnpng::IndexedImage& img, const std::vector<std::int16_t>& s, int top,
              std::uint8_t colour, double seconds, int rateHz, int peak) {
    const int middle = top + kWaveLaneHeight / 2;
    for (int x = 0; x < kWidth; x++) img.Set(x, middle, kAxis);
    const double samplesPerColumn = seconds * rateHz / kWidth;
    for (int x = 0; x < kWidth; x++) {
        const std::size_t from = std::size_t(x * samplesPerColumn);
        const std::size_t to = std::min(s.size(), std::size_t((x + 1) * samplesPerColumn) + 1);
        if (from >= to) continue;
        int lo = 32767, hi = -32768;
        for (std::size_t i = from; i < to; i++) {
            lo = std::min<int>(lo, s[i]);
            hi = std::max<int>(hi, s[i]);
        }
        const int half = kWaveLaneHeight / 2 - 1;
        const int yHi = middle - hi * half / peak;
        const int yLo = middle - lo * half / peak;
        for (int y = yHi; y <= yLo; y++) img.Set(x, y, colour);
    }
}

void DrawRoll(vnpng::IndexedImage& img, const std::vector<NoteSpan>& notes, double seconds) {
    int lowest = 127, highest = 0;
    for (const NoteSpan& n : notes) {
        lowest = std::min(lowest, int(std::floor(n.note + 0.5)));
        highest = std::max(highest, int(std::floor(n.note + 0.5)));
    }
    if (notes.empty()) lowest = 48, highest = 72;
    while (highest - lowest + 1 < kMinNoteRange) {
        lowest = std::max(0, lowest - 1);
        highest = std::min(127, highest + 1);
    }
    const int range = highest - lowest + 1;
    const int noteHeight = std::clamp(kRollHeight / range, 1, kMaxNoteHeight);
    const int bottom = kRollTop + kRollHeight - 1;
    auto rowTop = [&](int note) { return bottom - (note - lowest + 1) * noteHeight + 1; };
    // Octave lines at every C, and a line every second (every 10 s when long).
    for (int note = lowest; note <= highest; note++) {
        if (note % 12 != 0) continue;
        for (int x = 0; x < kWidth; x++) img.Set(x, rowTop(note) + noteHeight - 1, kGrid);
    }
    const double step = seconds > 120 ? 10.0 : 1.0;
    for (double t = step; t < seconds; t += step) {
        const int x = int(t / seconds * kWidth);
        for (int y = kRollTop; y <= bottom; y++) img.Set(x, y, kGrid);
    }
    for (const NoteSpan& n : notes) {
        const int note = std::clamp(int(std::floor(n.note + 0.5)), lowest, highest);
        const int x0 = int(n.startSeconds / seconds * kWidth);
        const int x1 = std::max(x0 + 1, int(n.endSeconds / seconds * kWidth));
        const std::uint8_t colour = std::uint8_t(kFirstChannelColour + n.channel % 18);
        for (int y = rowTop(note); y < rowTop(note) + std::max(1, noteHeight - 1); y++) {
            for (int x = x0; x < x1; x++) img.Set(x, y, colour);
        }
    }
}

// The two channels of 16-bit stereo sound, apart.
struct StereoSound {
    int rateHz = 0;
    std::vector<std::int16_t> left, right;
};

StereoSound Channels(const vntools::WavSound& wav) {
    StereoSound sound;
    sound.rateHz = int(wav.format.rateHz);
    const std::size_t frames = wav.Frames();
    sound.left.reserve(frames);
    sound.right.reserve(frames);
    for (std::size_t i = 0; i < frames; i++) {
        sound.left.push_back(wav.Sample16(i, 0));
        sound.right.push_back(wav.Sample16(i, 1));
    }
    return sound;
}

}  // namespace

void NoteCollector::Observe(const vnpc::PortAccess& access) {
    if (!access.write || access.word) return;
    switch (access.port) {
        case OPL3_PORT_INDEX0:
            index_ = access.value & 0xFF;
            break;
        case OPL3_PORT_INDEX1:
            index_ = std::uint16_t(OPL3_BANK1 | (access.value & 0xFF));
            break;
        case OPL3_PORT_DATA0:
        case OPL3_PORT_DATA1:
            Register(index_, std::uint8_t(access.value));
            break;
        default:
            break;
    }
}

void NoteCollector::Register(std::uint16_t reg, std::uint8_t value) {
    const unsigned low = reg & 0xFF;
    const unsigned kind = low & 0xF0;
    const unsigned inBank = low & 0x0F;
    if ((kind != OPL3_REG_FNUM_LOW && kind != OPL3_REG_KEY_BLOCK) ||
        inBank >= OPL3_CHANNELS_PER_BANK || low == OPL3_REG_RHYTHM) {
        return;
    }
    const int channel = int(inBank) + ((reg & OPL3_BANK1) ? OPL3_CHANNELS_PER_BANK : 0);
    if (kind == OPL3_REG_FNUM_LOW) {
        fnumLow_[channel] = value;
        return;
    }
    const bool was = keyBlock_[channel] & OPL3_KEY_ON;
    const bool now = value & OPL3_KEY_ON;
    keyBlock_[channel] = value;
    const double t = NowSeconds();
    if (was && open_[channel] >= 0) {
        spans_[std::size_t(open_[channel])].endSeconds = t;
        open_[channel] = -1;
    }
    if (now) {
        // A new key-on, or a pitch change of a sounding note: a new span.
        open_[channel] = int(spans_.size());
        spans_.push_back({t, t, ChannelNote(fnumLow_[channel], value), channel});
    }
}

std::vector<NoteSpan> NoteCollector::Finish(double seconds) {
    for (int& open : open_) {
        if (open >= 0) spans_[std::size_t(open)].endSeconds = seconds;
        open = -1;
    }
    return spans_;
}

bool WritePicture(const std::string& path, const vntools::WavSound& wav,
                  const std::vector<NoteSpan>& notes, double seconds, std::string& error) {
    if (wav.format.channels != 2 || wav.format.bits != 16) {
        error = "the picture needs 16-bit stereo sound";
        return false;
    }
    const StereoSound sound = Channels(wav);
    vnpng::IndexedImage img(kWidth, kHeight, kBackground);
    img.palette = Palette();
    if (seconds <= 0) seconds = 1;
    int peak = 1;
    for (const auto* channel : {&sound.left, &sound.right}) {
        for (std::int16_t v : *channel) peak = std::max(peak, std::abs(int(v)));
    }
    DrawWave(img, sound.left, 0, kWaveLeft, seconds, sound.rateHz, peak);
    DrawWave(img, sound.right, kWaveLaneHeight, kWaveRight, seconds, sound.rateHz, peak);
    DrawRoll(img, notes, seconds);
    return vnpng::WritePng(path, img, error);
}

}  // namespace vnrender
