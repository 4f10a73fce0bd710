// The picture drawn; see picture.h.
#include "tools/vnrender/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/vnrender/bitmap_font.h"
#include "tools/vnrender/png_writer.h"

namespace vnrender {
namespace {

// The layout, top to bottom: two wave lanes, the piano roll, the time axis
// and the legend; labels in the margin on the left.
constexpr int kLeft = 40;
constexpr int kRight = 10;
// 1600 - 40 - 10 leaves 1550 columns, x from 40 to 1589.
constexpr int kPlotWidth = kPictureWidth - kLeft - kRight;
constexpr int kWaveLaneHeight = 110;
constexpr int kRollTop = 2 * kWaveLaneHeight + 8;
constexpr int kRollHeight = 430;
// The roll's last row, itself included: 228 + 430 - 1 = 657, so the axis begins at row 658.
constexpr int kRollBottom = kRollTop + kRollHeight - 1;
constexpr int kAxisTop = kRollBottom + 1;
constexpr int kTickLength = 4;
constexpr int kLegendTop = kAxisTop + kTickLength + kGlyphHeight + 12;
constexpr int kSwatch = 10;
constexpr int kMinKeyRange = 24;
// Caps the rows of a narrow range: 24 keys would get 430 / 24 = 17 pixels each and are held to 10.
constexpr int kMaxKeyHeight = 10;
constexpr int kMinLabelSpacing = 70;  // pixels between time labels at least
constexpr int kPercussionChannel = 9;
constexpr int kMiddleCKey = 60;  // "C4"
static_assert(kLegendTop + kSwatch < kPictureHeight);

// The order must follow PictureColour, since pixels hold only indices: five fixed colours, sixteen
// for the channels, then text and octave lines, 23 in all.
std::vector<vnpng::Rgb> Palette() {
    std::vector<vnpng::Rgb> p = {{16, 18, 24},
                                 {40, 44, 56},
                                 {110, 180, 255},
                                 {120, 230, 150},
                                 {90, 96, 110},
                                 // MIDI channels 1-16; 10, General MIDI's drums, in light grey.
                                 {235, 85, 85},
                                 {245, 155, 60},
                                 {235, 215, 70},
                                 {150, 225, 80},
                                 {60, 190, 105},
                                 {70, 215, 205},
                                 {85, 165, 245},
                                 {120, 120, 250},
                                 {175, 115, 245},
                                 {215, 215, 215},
                                 {240, 110, 200},
                                 {190, 145, 100},
                                 {150, 205, 175},
                                 {205, 175, 245},
                                 {245, 185, 160},
                                 {130, 150, 175},
                                 // text, octave lines
                                 {200, 204, 214},
                                 {70, 76, 92}};
    return p;
}

// Maps a time to a column, rounding down: 30 s of 60 gives 40 + 775 = 815. The end itself gives
// 1590, one past the plot, which serves as an exclusive bound but must be pulled back before
// drawing there. `seconds` must not be zero.
int TimeX(double t, double seconds) {
    return kLeft + int(t / seconds * kPlotWidth);
}

// A time label: "12" under a minute in seconds, "1:05" from a minute on.
std::string TimeLabel(double t, bool minutes) {
    char text[32];
    // Rounding comes before the split into minutes, so 59.6 s reads "1:00" and not "0:60".
    const long s = std::lround(t);
    if (minutes)
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld", s);
    return text;
}

// The time between labels: the first of the usual steps that leaves room.
double TimeStep(double seconds) {
    constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    for (double step : kSteps) {
        // For 180 s, a step of 5 spans 43 pixels and is passed over; 10 spans 86 and is taken.
        if (step / seconds * kPlotWidth >= kMinLabelSpacing) return step;
    }
    // Past about 22 hours even an hour is narrower than 70 pixels; one step then spans everything,
    // with labels at the start and the end only.
    return seconds;
}

// One channel's waveform in a lane, min and max per column, drawn so that
// `peak` fills the lane.
void DrawWave(vnpng::IndexedImage& img, const std::vector<std::int16_t>& s, int top,
              std::uint8_t colour, const char* label, double seconds, int rateHz, int peak) {
    const int middle = top + kWaveLaneHeight / 2;
    for (int x = kLeft; x < kLeft + kPlotWidth; x++) img.Set(x, middle, kAxis);
    DrawText(img, kLeft - 4 - TextWidth(label), middle - kGlyphHeight / 2, label, kText);
    // Kept as a fraction, so that rounding does not add up across the columns.
    const double samplesPerColumn = seconds * rateHz / kPlotWidth;
    // Two pixels less than half a lane: the wave stays within rows 2 to 108 of its 110.
    const int half = kWaveLaneHeight / 2 - 2;
    for (int x = 0; x < kPlotWidth; x++) {
        const std::size_t from = std::size_t(x * samplesPerColumn);
        // The extra sample gives a column something to draw even when there are fewer samples than
        // columns; the minimum keeps the range inside the sound.
        const std::size_t to = std::min(s.size(), std::size_t((x + 1) * samplesPerColumn) + 1);
        // Sound shorter than `seconds` runs out here, and the remaining columns show just the
        // middle line.
        if (from >= to) continue;
        // Both start at the opposite extreme, so the first sample replaces them.
        int lo = 32767, hi = -32768;
        for (std::size_t i = from; i < to; i++) {
            lo = std::min<int>(lo, s[i]);
            hi = std::max<int>(hi, s[i]);
        }
        // Rows grow downwards, so the highest sample gives the upper end. A sample equal to `peak`
        // lands 53 rows above the middle; silence draws a single pixel on it.
        for (int y = middle - hi * half / peak; y <= middle - lo * half / peak; y++)
            img.Set(kLeft + x, y, colour);
    }
}

// The time axis under the roll, and a grid line at each label through the
// lanes and the roll.
void DrawTimeAxis(vnpng::IndexedImage& img, double seconds) {
    for (int x = kLeft; x < kLeft + kPlotWidth; x++) img.Set(x, kAxisTop, kAxis);
    const double step = TimeStep(seconds);
    const bool minutes = seconds >= 60;
    // The small allowance keeps the last label when `seconds` falls a hair short of a multiple of
    // the step.
    for (double t = 0; t <= seconds + 1e-9; t += step) {
        // A label at the very end would fall on column 1590; it is moved to 1589, which also keeps
        // the direct pixel read below within its row.
        const int x = std::min(TimeX(t, seconds), kLeft + kPlotWidth - 1);
        if (t > 0) {
            for (int y = 0; y < kAxisTop; y++) {
                // Only background is recoloured, so waves, notes and octave lines stay in front of
                // the grid. This works because they are drawn before the axis.
                if (img.pixels[std::size_t(y) * kPictureWidth + x] == kBackground)
                    img.Set(x, y, kGrid);
            }
        }
        for (int y = kAxisTop; y <= kAxisTop + kTickLength; y++) img.Set(x, y, kAxis);
        const std::string label = TimeLabel(t, minutes);
        // Centred on the tick, but pushed inwards at both ends so that the first and last labels
        // stay within the plot.
        const int left =
            std::clamp(x - TextWidth(label) / 2, kLeft, kLeft + kPlotWidth - TextWidth(label));
        DrawText(img, left, kAxisTop + kTickLength + 3, label, kText);
    }
    const std::string unit = minutes ? "m:ss" : "s";
    DrawText(img, kLeft - 4 - TextWidth(unit), kAxisTop + kTickLength + 3, unit, kText);
}

// The keys the roll shows: those played, at least two octaves.
void KeyRange(const std::vector<MidiNote>& notes, int& lowest, int& highest) {
    // Starts inside out, so that the first note sets both ends.
    lowest = 127, highest = 0;
    for (const MidiNote& n : notes) {
        lowest = std::min(lowest, n.key);
        highest = std::max(highest, n.key);
    }
    if (notes.empty()) lowest = 48, highest = 72;
    // Widens by a key on each side per pass, and at 0 or 127 on the other side alone. Key 60 by
    // itself becomes 48 to 72; key 0 by itself becomes 0 to 23.
    while (highest - lowest + 1 < kMinKeyRange) {
        lowest = std::max(0, lowest - 1);
        highest = std::min(127, highest + 1);
    }
}

// Key 60 gives 60 / 12 - 1 = 4, "C4"; key 0 gives "C-1".
std::string OctaveLabel(int key) {
    return "C" + std::to_string(key / 12 - 1);
}

void DrawRoll(vnpng::IndexedImage& img, const std::vector<MidiNote>& notes, double seconds) {
    int lowest = 0, highest = 0;
    KeyRange(notes, lowest, highest);
    // All 128 keys get 430 / 128 = 3 pixels each. With the height capped at 10, a range of 25 keys
    // fills only the bottom 250 rows.
    const int keyHeight = std::clamp(kRollHeight / (highest - lowest + 1), 1, kMaxKeyHeight);
    // Rows are stacked up from the bottom: at height 10 the lowest key takes rows 648 to 657, the
    // next one 638 to 647.
    auto rowTop = [&](int key) { return kRollBottom - (key - lowest + 1) * keyHeight + 1; };
    // Each C: a line under its row and its name in the margin.
    for (int key = lowest; key <= highest; key++) {
        if (key % 12 != 0) continue;
        const int y = rowTop(key) + keyHeight - 1;
        for (int x = kLeft; x < kLeft + kPlotWidth; x++) img.Set(x, y, kOctaveLine);
        const std::string label = OctaveLabel(key);
        DrawText(img, kLeft - 4 - TextWidth(label), y - kGlyphHeight + 1, label,
                 key == kMiddleCKey ? std::uint8_t(kWaveLeft) : std::uint8_t(kText));
    }
    // Notes are painted in list order, so where two overlap on a key the later one covers the
    // earlier.
    for (const MidiNote& n : notes) {
        const int x0 = TimeX(n.startSeconds, seconds);
        // A note too short for a column still gets one.
        const int x1 = std::max(x0 + 1, TimeX(n.endSeconds, seconds));
        // The mask keeps the index among the sixteen channel colours.
        const auto colour = std::uint8_t(kFirstChannelColour + (n.channel & 15));
        const int top = rowTop(n.key);
        // The bottom pixel of a row is left free, which separates neighbouring keys and keeps the
        // line of a C visible under its notes.
        for (int y = top; y < top + std::max(1, keyHeight - 1); y++) {
            for (int x = x0; x < x1; x++) img.Set(x, y, colour);
        }
    }
}

// A swatch and the number of each MIDI channel that plays (10 also named
// as the drums).
void DrawLegend(vnpng::IndexedImage& img, const std::vector<MidiNote>& notes) {
    bool used[16] = {};
    for (const MidiNote& n : notes) used[n.channel & 15] = true;
    const std::string title = "MIDI channels";
    int x = kLeft;
    DrawText(img, x, kLegendTop + 2, title, kText);
    x += TextWidth(title) + 14;
    for (int c = 0; c < 16; c++) {
        if (!used[c]) continue;
        for (int dy = 0; dy < kSwatch; dy++) {
            for (int dx = 0; dx < kSwatch; dx++)
                img.Set(x + dx, kLegendTop + dy, std::uint8_t(kFirstChannelColour + c));
        }
        const std::string label = std::to_string(c + 1) + (c == kPercussionChannel ? " drums" : "");
        DrawText(img, x + kSwatch + 4, kLegendTop + 2, label, kText);
        x += kSwatch + 4 + TextWidth(label) + 14;
    }
    // x has not moved past the title, so no channel was used.
    if (x == kLeft + TextWidth(title) + 14) DrawText(img, x, kLegendTop + 2, "none", kText);
}

// The two channels of 16-bit stereo sound, apart.
struct StereoSound {
    int rateHz = 0;
    std::vector<std::int16_t> left, right;
};

// Reads channels 0 and 1 as 16-bit samples, so WritePicture checks the format before calling it.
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

bool WritePicture(const std::string& path, const vntools::WavSound& wav,
                  const std::vector<MidiNote>& notes, double seconds, std::string& error) {
    if (wav.format.channels != 2 || wav.format.bits != 16) {
        error = "the picture needs 16-bit stereo sound";
        return false;
    }
    const StereoSound sound = Channels(wav);
    vnpng::IndexedImage img(kPictureWidth, kPictureHeight, kBackground);
    img.palette = Palette();
    // The time scale divides by `seconds`, so an empty render is drawn as one second long.
    if (seconds <= 0) seconds = 1;
    // One peak for both lanes keeps their loudness comparable. Starting at 1 avoids dividing by
    // zero in silence.
    int peak = 1;
    for (const auto* channel : {&sound.left, &sound.right}) {
        // Widened to int first, because 32768, the size of the lowest sample, does not fit in 16
        // bits.
        for (std::int16_t v : *channel) peak = std::max(peak, std::abs(int(v)));
    }
    DrawWave(img, sound.left, 0, kWaveLeft, "L", seconds, sound.rateHz, peak);
    DrawWave(img, sound.right, kWaveLaneHeight, kWaveRight, "R", seconds, sound.rateHz, peak);
    DrawRoll(img, notes, seconds);
    // Comes after the waves and the roll, as its grid fills only the background they leave.
    DrawTimeAxis(img, seconds);
    DrawLegend(img, notes);
    return vnpng::WritePng(path, img, error);
}

}  // namespace vnrender
