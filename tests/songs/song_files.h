// Song and bank files made from their parts, for the song tests.
#ifndef VARNEK_TESTS_SONG_FILES_H
#define VARNEK_TESTS_SONG_FILES_H

#include <array>
#include <cstdint>
#include <string>

#include "tests/support/bytes.h"

namespace vntest {

inline constexpr std::size_t kBankRecordSize = 52;
inline constexpr std::size_t kBankRecords = 256;
inline constexpr std::size_t kBankFileSize = kBankRecordSize * kBankRecords;  // 13312

// The 14-byte header: magic, a free byte, format, track count, division.
inline Bytes SongHeader(std::uint32_t format, std::uint32_t trackCount, std::uint32_t division,
                        std::uint8_t freeByte = 0, const char* magic = "VAR-NEK") {
    Bytes out;
    AppendText(out, magic);
    out.push_back(freeByte);
    AppendBE16(out, format);
    AppendBE16(out, trackCount);
    AppendBE16(out, division);
    return out;
}

// A track chunk: 4-byte id, big-endian length, then `data` (which may be
// shorter than `length`, for a file that ends inside the track).
inline Bytes TrackChunk(const std::array<std::uint8_t, 4>& id, std::uint32_t length,
                        const Bytes& data) {
    Bytes out(id.begin(), id.end());
    AppendBE32(out, length);
    Append(out, data);
    return out;
}

inline Bytes TrackChunk(std::uint32_t length, std::uint32_t seed) {
    return TrackChunk({'M', 'T', 'r', 'k'}, length, Pattern(length, seed));
}

// A song of `count` tracks, track i with `LengthOf(i)` bytes of pattern data.
inline std::size_t TrackLength(int i) {
    return 1 + static_cast<std::size_t>(i) * 7;
}
inline Bytes SongWithTracks(std::uint32_t headerCount, int chunks, std::uint32_t division = 96) {
    Bytes out = SongHeader(1, headerCount, division);
    for (int i = 0; i < chunks; ++i) {
        Append(out, TrackChunk(static_cast<std::uint32_t>(TrackLength(i)), 100 + i));
    }
    return out;
}

// Record r of a bank file: 52 bytes that differ from every other record's.
inline Bytes BankRecord(std::size_t r) {
    return Pattern(kBankRecordSize, 7000 + r);
}

inline Bytes BankFile() {
    Bytes out;
    for (std::size_t r = 0; r < kBankRecords; ++r) Append(out, BankRecord(r));
    return out;
}

}  // namespace vntest

#endif  // VARNEK_TESTS_SONG_FILES_H
