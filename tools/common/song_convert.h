// Conversion between a Standard MIDI File and a VNS song.
//
// The two formats differ only in their first eight bytes:
//
//   Standard MIDI File  "MThd" 00 00 00 06   (chunk id and header length)
//   VNS song            "VAR-NEK" xx         (magic and one unexamined byte)
//
// Format, track count and division follow at bytes 8 to 13 in both, then the
// track chunks. The converter swaps the eight bytes and checks that the rest
// holds the announced chunks, so a file it writes loads and plays.
#ifndef VARNEK_TOOLS_COMMON_SONG_CONVERT_H
#define VARNEK_TOOLS_COMMON_SONG_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vnsconv {

inline constexpr std::size_t kLeadSize = 8;     // the bytes that differ
inline constexpr std::size_t kHeaderSize = 14;  // lead + format, tracks, division
inline constexpr std::size_t kChunkHeaderSize = 8;
inline constexpr char kVnsMagic[] = "VAR-NEK";   // 7 bytes, no NUL in the file
inline constexpr std::uint8_t kVnsLeadByte = 0;  // what we write at byte 7
inline constexpr char kSmfChunkId[] = "MThd";
inline constexpr std::uint32_t kSmfHeaderLength = 6;
inline constexpr std::uint32_t kLibraryMaxTracks = 30;  // the song loader keeps 30
inline constexpr std::uint16_t kUnsupportedFormat = 2;  // the song loader refuses it

enum class Kind { Smf, Vns, Neither };

// What the first bytes of `bytes` say the file is.
Kind Identify(const std::vector<std::uint8_t>& bytes);

struct Result {
    bool ok = false;
    std::vector<std::uint8_t> output;
    std::string error;                  // set when !ok
    std::vector<std::string> warnings;  // converted, but the library will balk
    Kind from = Kind::Neither;
};

// Converts in the direction the input's lead bytes give.
Result Convert(const std::vector<std::uint8_t>& input);

}  // namespace vnsconv

#endif  // VARNEK_TOOLS_COMMON_SONG_CONVERT_H
