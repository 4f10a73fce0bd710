// The player's screen as text: what a frame shows, laid out in lines of at
// most kScreenColumns characters, with no terminal codes (the caller places
// them), so that the layout can be read and tested as plain text.
#ifndef VARNEK_TOOLS_VNPLAY_SCREEN_H
#define VARNEK_TOOLS_VNPLAY_SCREEN_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vnplay/channel_timeline.h"

namespace vnplay {

inline constexpr int kScreenColumns = 80;

struct ChannelView {
    bool used = false;  // the song has notes on the channel
    int notes = 0;      // sounding now
    int program = kNoProgram;
};

// What the synthesiser says about its voices; inUse < 0 when it cannot tell.
struct VoiceView {
    std::string label;  // "FM voices", ...
    int inUse = -1;
    int total = 0;
};

struct PlayerView {
    std::string songName;
    int songNumber = 1;  // from 1
    int songCount = 1;
    std::string bankName, driverName, output;
    double elapsedSeconds = 0, totalSeconds = 0;
    std::array<ChannelView, kMidiChannels> channels;
    const std::vector<std::string>* programNames = nullptr;  // 128 names, or null
    VoiceView voices;
    std::int32_t peakLeft = 0, peakRight = 0;  // the mix's, 32767 = full scale
    std::uint64_t clippedSamples = 0;
    double limiterReductionDb = 0;
    int musicVolume = 0, maxMusicVolume = 0;
};

std::vector<std::string> ScreenLines(const PlayerView& view);

// The frame's lines as a window of `rows` by `columns` shows them whole:
// each cut to the width, and no more lines than leave the window's last
// row free (a line ending there would scroll the frame's top away). A
// window whose size is not known (0) takes them as they are.
std::vector<std::string> FitToWindow(std::vector<std::string> lines, int rows, int columns);

// "m:ss".
std::string MinutesSeconds(double seconds);

}  // namespace vnplay

#endif  // VARNEK_TOOLS_VNPLAY_SCREEN_H
