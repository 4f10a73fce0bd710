// vnrender's picture of a render, as a PNG: the waveform of both channels
// above a piano roll of the song's notes, coloured by MIDI channel, with a
// time axis, the C of each octave marked and labelled (C4 is MIDI note 60),
// and a legend of the channels that play.
#ifndef VARNEK_TOOLS_PICTURE_H
#define VARNEK_TOOLS_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/song_notes.h"
#include "tools/common/wav_file.h"

namespace vnrender {

using vntools::MidiNote;

inline constexpr int kPictureWidth = 1600;
inline constexpr int kPictureHeight = 720;

// Palette indices of the picture, for those who read it back.
enum PictureColour : std::uint8_t {
    kBackground,
    kGrid,
    kWaveLeft,
    kWaveRight,
    kAxis,
    kFirstChannelColour,  // MIDI channel c (0-15) is kFirstChannelColour + c
    kText = kFirstChannelColour + 16,
    kOctaveLine,
    kPictureColours,
};

// Draws the picture of 16-bit stereo sound (the machine's capture) that
// lasts `seconds`, with the notes played in it, and writes it as a PNG.
bool WritePicture(const std::string& path, const vntools::WavSound& sound,
                  const std::vector<MidiNote>& notes, double seconds, std::string& error);

}  // namespace vnrender

#endif  // VARNEK_TOOLS_PICTURE_H
