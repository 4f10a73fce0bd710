/*
 * Turns a Standard MIDI File into a VNS song, or a VNS song back, by replacing the lead bytes of a
 * copy of the input. Convert lets Identify pick the direction, refuses input too short or with an
 * odd MThd length, and then has CheckChunks walk the announced tracks. Both write into one Result:
 * a reason in error stops the conversion, while warnings let it go on. The output is filled only
 * after the checks pass, so a refused input leaves it empty.
 */
#include "tools/common/song_convert.h"

#include <cstring>

namespace vnsconv {
namespace {

std::uint32_t ReadBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint16_t ReadBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

bool StartsWith(const std::vector<std::uint8_t>& bytes, const char* text) {
    const std::size_t n = std::strlen(text);
    return bytes.size() >= n && std::memcmp(bytes.data(), text, n) == 0;
}

// Walks the announced track chunks; fails when the file cannot hold them.
bool CheckChunks(const std::vector<std::uint8_t>& bytes, Result& result) {
    // These fixed offsets rely on Convert having refused input shorter than 14 bytes.
    const std::uint16_t format = ReadBE16(&bytes[8]);
    const std::uint16_t tracks = ReadBE16(&bytes[10]);
    if (format == kUnsupportedFormat) {
        result.warnings.push_back("format 2 songs are refused by the library's song loader");
    }
    if (tracks == 0) result.warnings.push_back("the song has no tracks");
    if (tracks > kLibraryMaxTracks) {
        result.warnings.push_back("the song has " + std::to_string(tracks) +
                                  " tracks; the library plays only the first 30");
    }
    // The offset never passes the end of the data, so the subtractions below cannot wrap.
    std::size_t at = kHeaderSize;
    for (std::uint32_t i = 0; i < tracks; ++i) {
        const std::string which = "track chunk " + std::to_string(i);
        if (bytes.size() - at < kChunkHeaderSize) {
            result.error = "the file ends before the header of " + which + " (" +
                           std::to_string(tracks) + " announced)";
            return false;
        }
        const std::uint32_t length = ReadBE32(&bytes[at + 4]);
        at += kChunkHeaderSize;
        // Comparing with what remains, instead of adding the length to the offset, keeps a huge
        // announced length from overflowing.
        if (length > bytes.size() - at) {
            result.error = which + " announces " + std::to_string(length) + " bytes but only " +
                           std::to_string(bytes.size() - at) + " remain";
            return false;
        }
        // The offset already points at the chunk's body, so its id lies eight bytes back.
        if (std::memcmp(&bytes[at - kChunkHeaderSize], "MTrk", 4) != 0) {
            result.warnings.push_back(which + " is not an MTrk chunk; it is played as a track");
        }
        if (length == 0 && i < kLibraryMaxTracks) {
            result.warnings.push_back(which + " is empty; the library refuses to load it");
        }
        at += length;
    }
    return true;
}

}  // namespace

Kind Identify(const std::vector<std::uint8_t>& bytes) {
    if (StartsWith(bytes, kSmfChunkId)) return Kind::Smf;
    if (StartsWith(bytes, kVnsMagic)) return Kind::Vns;
    return Kind::Neither;
}

Result Convert(const std::vector<std::uint8_t>& input) {
    Result result;
    result.from = Identify(input);
    if (result.from == Kind::Neither) {
        result.error = "neither a Standard MIDI File (\"MThd\") nor a VNS song (\"VAR-NEK\")";
        return result;
    }
    if (input.size() < kHeaderSize) {
        result.error = "too short for a song header (" + std::to_string(input.size()) +
                       " bytes, at least 14 needed)";
        return result;
    }
    // Only a MIDI file has a length here; in a VNS song bytes 4 to 7 belong to the magic and its
    // extra byte.
    if (result.from == Kind::Smf && ReadBE32(&input[4]) != kSmfHeaderLength) {
        result.error = "the MThd header is " + std::to_string(ReadBE32(&input[4])) +
                       " bytes long; a VNS song holds only a 6-byte header";
        return result;
    }
    if (!CheckChunks(input, result)) return result;

    result.output = input;
    if (result.from == Kind::Smf) {
        // Copying 7 bytes leaves out the literal's NUL, and byte 7 is set by the next line.
        std::memcpy(result.output.data(), kVnsMagic, 7);
        result.output[7] = kVnsLeadByte;
    } else {
        std::memcpy(result.output.data(), kSmfChunkId, 4);
        const std::uint8_t length[4] = {0, 0, 0, kSmfHeaderLength};
        std::memcpy(result.output.data() + 4, length, 4);
    }
    result.ok = true;
    return result;
}

}  // namespace vnsconv
