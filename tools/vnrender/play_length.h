// How long vnrender plays a song: what --seconds asks, else once through;
// but a song that would play for more than half an hour only for its first
// ten minutes unless --full asks for all of it, and never more than an hour.
#ifndef VARNEK_TOOLS_PLAY_LENGTH_H
#define VARNEK_TOOLS_PLAY_LENGTH_H

#include <string>

namespace vnrender {

inline constexpr double kMaxPlaySeconds = 3600;          // an hour of music at most
inline constexpr double kLongSongSeconds = 30 * 60;      // longer songs stop at...
inline constexpr double kLongSongStopSeconds = 10 * 60;  // ...this, unless --full

struct PlayLength {
    double seconds = 0;        // of the song to play (the tail after it not counted)
    bool onceThrough = false;  // the whole song: stop where it would start again
    std::string notice;        // why it plays less than once through; empty if it does not
};

// `askedSeconds` is --seconds (0 when not given), `full` --full.
PlayLength ChoosePlayLength(double songSeconds, double askedSeconds, bool full);

// "2 h 05 min", "31 min 10 s": how long a song plays.
std::string Duration(double seconds);

}  // namespace vnrender

#endif  // VARNEK_TOOLS_PLAY_LENGTH_H
