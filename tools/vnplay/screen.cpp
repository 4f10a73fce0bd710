// The player's screen as text; see screen.h.
#include "tools/vnplay/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/common/text_format.h"

namespace vnplay {
namespace {

// The table's widths depend on each other: a channel cell is 2 + 1 + 2 + 1 + 6 + 1 + 23 = 36
// characters, and two cells with the gap and the leading blank make 77.
constexpr int kProgressWidth = 56;
constexpr int kNoteBarWidth = 6;
constexpr int kVoiceBarWidth = 18;
constexpr int kLevelBarWidth = 36;
constexpr double kLevelFloorDb = -48;
constexpr double kFullScale = 32768;
constexpr std::size_t kProgramNameWidth = 19;
constexpr char kColumnGap[] = "    ";

using vntools::Format;

// `filled` of `width` cells shown as '#', the rest as '.'.
std::string Bar(double fraction, int width) {
    // The clamp keeps `filled` within 0 to `width`; without it, a fraction above 1 would make the
    // count of dots negative, which the cast turns into a huge length.
    const int filled = int(std::lround(std::clamp(fraction, 0.0, 1.0) * width));
    return std::string(std::size_t(filled), '#') + std::string(std::size_t(width - filled), '.');
}

std::string ProgramText(const PlayerView& view, int channel) {
    if (!view.channels[channel].used) return "";
    if (channel == kPercussionChannel) return "percussion";
    // A channel that was never given a program plays the first one.
    const int program = std::max(view.channels[channel].program, 0);
    std::string name;
    // The max above has made the index non-negative, so the cast is sound. A program past the end
    // of the names shows its number alone.
    if (view.programNames != nullptr && std::size_t(program) < view.programNames->size()) {
        name = (*view.programNames)[std::size_t(program)].substr(0, kProgramNameWidth);
    }
    // Programs count from 0 in the events and from 1 on the screen. The number and its blank take
    // the 4 columns that ChannelCell adds to the name's width.
    return Format("%3d %s", program + 1, name.c_str());
}

// The number gives the full count while the bar stops at its width: 8 notes show as 8 beside six
// marks.
std::string ChannelCell(const PlayerView& view, int channel) {
    const int notes = view.channels[channel].notes;
    const std::string bar =
        std::string(std::size_t(std::min(notes, kNoteBarWidth)), '#') +
        std::string(std::size_t(kNoteBarWidth - std::min(notes, kNoteBarWidth)), ' ');
    return Format("%2d %2d %s %-*s", channel + 1, notes, bar.c_str(), int(kProgramNameWidth + 4),
                  ProgramText(view, channel).c_str());
}

std::string LevelLine(const char* side, std::int32_t peak) {
    // Silence has no logarithm, so it gets its own text, padded to line up with the numbers below.
    if (peak <= 0) return Format("   %s [%s]     -inf dB", side, Bar(0, kLevelBarWidth).c_str());
    const double db = 20 * std::log10(double(peak) / kFullScale);
    // Maps the floor to 0 and full scale to 1: a peak of 16384 is about -6.0 dB, so 42 / 48 = 0.87
    // fills 31 of the 36 cells. Bar clamps whatever lies outside.
    const double fraction = (db - kLevelFloorDb) / -kLevelFloorDb;
    return Format("   %s [%s] %+8.1f dB%s", side, Bar(fraction, kLevelBarWidth).c_str(), db,
                  peak > 32767 ? "  over" : "");
}

std::string VoiceLine(const VoiceView& v) {
    // A negative count means that no count is available, as distinct from 0 voices in use.
    if (v.inUse < 0) return Format(" %-10s (not reported by this synthesiser)", v.label.c_str());
    const double fraction = v.total > 0 ? double(v.inUse) / v.total : 0;
    return Format(" %-10s %2d / %-2d [%s]", v.label.c_str(), v.inUse, v.total,
                  Bar(fraction, kVoiceBarWidth).c_str());
}

}  // namespace

std::string MinutesSeconds(double seconds) {
    // Part seconds are dropped and negative times show as 0:00; 125.9 gives 2:05. Hours stay in
    // the minutes.
    const long whole = std::max(0L, long(seconds));
    return Format("%ld:%02ld", whole / 60, whole % 60);
}

std::vector<std::string> ScreenLines(const PlayerView& view) {
    std::vector<std::string> lines;
    lines.push_back(Format(" vnplay  song %d of %d: %s", view.songNumber, view.songCount,
                           view.songName.c_str()));
    lines.push_back(Format(" bank %s   driver %s", view.bankName.c_str(), view.driverName.c_str()));
    lines.push_back(" sound to " + view.output);
    lines.push_back("");
    // A song of no length shows a full bar instead of dividing by zero.
    const double fraction = view.totalSeconds > 0 ? view.elapsedSeconds / view.totalSeconds : 1;
    lines.push_back(Format(" [%s] %s / %s", Bar(fraction, kProgressWidth).c_str(),
                           MinutesSeconds(view.elapsedSeconds).c_str(),
                           MinutesSeconds(view.totalSeconds).c_str()));
    lines.push_back("");
    // The 9 columns of "notes" span the count, a blank and the 6-cell bar of ChannelCell, so a
    // change to either width must be made here too.
    const std::string header =
        Format("%-2s %-9s %-*s", "ch", "notes", int(kProgramNameWidth + 4), "program");
    lines.push_back(" " + header + kColumnGap + header);
    constexpr int kRows = kMidiChannels / 2;
    for (int row = 0; row < kRows; row++) {
        // Channels 1 to 8 run down the left, 9 to 16 down the right.
        lines.push_back(" " + ChannelCell(view, row) + kColumnGap + ChannelCell(view, row + kRows));
    }
    lines.push_back("");
    lines.push_back(VoiceLine(view.voices) +
                    Format("     music volume %3d / %d", view.musicVolume, view.maxMusicVolume));
    lines.push_back(" level");
    lines.push_back(LevelLine("L", view.peakLeft));
    lines.push_back(LevelLine("R", view.peakRight));
    lines.push_back(Format(" clipped samples %llu   limiter gain reduction up to %.1f dB",
                           static_cast<unsigned long long>(view.clippedSamples),
                           view.limiterReductionDb));
    lines.push_back("");
    lines.push_back(" n / right: next song   p / left: previous   - / =: music volume   q: quit");
    for (std::string& line : lines) {
        if (line.size() > std::size_t(kScreenColumns)) line.resize(std::size_t(kScreenColumns));
        // Trimmed after the cut, which can itself leave blanks at the end. On a blank line the
        // search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
    }
    return lines;
}

std::vector<std::string> FitToWindow(std::vector<std::string> lines, int rows, int columns) {
    // One row is left free: a window of 24 rows gets at most 23 lines. A size of 0 or less leaves
    // that direction uncut.
    if (rows > 0 && lines.size() > std::size_t(rows - 1)) lines.resize(std::size_t(rows - 1));
    if (columns > 0) {
        for (std::string& line : lines) {
            if (line.size() > std::size_t(columns)) line.resize(std::size_t(columns));
        }
    }
    return lines;
}

}  // namespace vnplay
