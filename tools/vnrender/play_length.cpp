// The length of a render; see play_length.h.
#include "tools/vnrender/play_length.h"

#include <cmath>
#include <cstdio>

namespace vnrender {

// Fractions are dropped, not rounded. The hours need floor because %.0f would round: 7000 s is
// 1.94 hours and must read "1 h 56 min".
std::string Duration(double seconds) {
    char text[64];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%.0f h %02d min", std::floor(seconds / 3600),
                      int(std::fmod(seconds, 3600) / 60));
    else
        std::snprintf(text, sizeof text, "%d min %02d s", int(seconds / 60),
                      int(std::fmod(seconds, 60)));
    return text;
}

PlayLength ChoosePlayLength(double songSeconds, double askedSeconds, bool full) {
    PlayLength length;
    // An asked length wins over both limits and leaves `onceThrough` false, even when it exceeds
    // the song.
    if (askedSeconds > 0) {
        length.seconds = askedSeconds;
        return length;
    }
    // The limit itself still counts as whole: without `full`, 1800 s plays through, while 1801 s
    // is cut to 600.
    if (songSeconds <= (full ? kMaxPlaySeconds : kLongSongSeconds)) {
        length.seconds = songSeconds;
        length.onceThrough = true;
        return length;
    }
    length.seconds = full ? kMaxPlaySeconds : kLongSongStopSeconds;
    char text[160];
    std::snprintf(text, sizeof text, "plays for %s; rendering its first %.0f minutes (%s)",
                  Duration(songSeconds).c_str(), length.seconds / 60,
                  full ? "--full renders an hour at most" : "--seconds N or --full for more");
    length.notice = text;
    return length;
}

}  // namespace vnrender
