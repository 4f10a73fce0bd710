// The player's inputs: songs as VNS bytes in memory (a Standard MIDI File is
// converted on reading, with vnsconv's converter), loaded into the library
// from there, and the instrument names a bank file carries.
#ifndef VARNEK_TOOLS_VNPLAY_SONG_FILES_H
#define VARNEK_TOOLS_VNPLAY_SONG_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/driver_abi.h"

namespace vnplay {

struct SongFile {
    std::string path;
    std::string name;  // the file's name without its folder, escaped for the terminal
    std::vector<std::uint8_t> vnsBytes;
    std::vector<std::string> warnings;  // what the converter found odd
};

// Reads a VNS song or a Standard MIDI File; false with a message naming it.
bool ReadSongFile(const std::string& path, SongFile& song, std::string& error);

// Loads the song's bytes into `record` through the library's own song
// loader (VN_LoadSong), reading them from memory; false with its error.
bool LoadSongFromMemory(const SongFile& song, SongRecord& record, std::string& error);

// The 128 melodic instrument names of a VNI bank file; empty when the file
// is not one.
std::vector<std::string> BankProgramNames(const std::string& path);

}  // namespace vnplay

#endif  // VARNEK_TOOLS_VNPLAY_SONG_FILES_H
