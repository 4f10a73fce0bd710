// Building a VNI instrument bank for our FM MIDI driver from a GENMIDI lump
// (the free FM bank format that Freedoom ships), found in a WAD file or given
// as a bare lump. The bank's layout is in drivers/driver_abi.h.
//
// GENMIDI lump: "#OPL_II#", then 175 instruments of 36 bytes (128 melodic,
// then 47 percussion for keys 35-81), then optionally 175 names of 32 bytes.
// Instrument, little-endian: u16 flags (bit 0: fixed note), u8 fine tuning,
// u8 fixed note, then two voices of 16 bytes of which we play the first:
// modulator (6 bytes), feedback/connection, carrier (6 bytes), unused byte,
// s16 note offset. Operator: 0x20, 0x60, 0x80, 0xE0 values, key scale level
// (bits 7-6) and total level (0x40). GENMIDI's note numbers (offsets and
// fixed notes) count an octave above MIDI's: the bank holds them plus 12.
#ifndef VARNEK_TOOLS_GENMIDI_BANK_H
#define VARNEK_TOOLS_GENMIDI_BANK_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vnibank/program_levels.h"

namespace vnibank {

inline constexpr char kGenmidiMagic[] = "#OPL_II#";
inline constexpr std::size_t kGenmidiMagicSize = 8;
inline constexpr std::size_t kGenmidiInstrumentSize = 36;
inline constexpr std::size_t kGenmidiMelodic = 128;
inline constexpr std::size_t kGenmidiPercussion = 47;
inline constexpr std::size_t kGenmidiInstruments = kGenmidiMelodic + kGenmidiPercussion;
inline constexpr std::size_t kGenmidiNameSize = 32;
inline constexpr std::size_t kGenmidiInstrumentsEnd =
    kGenmidiMagicSize + kGenmidiInstruments * kGenmidiInstrumentSize;  // 6308
inline constexpr std::size_t kGenmidiFullSize =
    kGenmidiInstrumentsEnd + kGenmidiInstruments * kGenmidiNameSize;  // 11908
inline constexpr int kGenmidiFirstPercussionKey = 35;
inline constexpr std::size_t kMaxInputBytes = 256u << 20;  // no WAD is near this

using Bytes = std::vector<std::uint8_t>;

// Finds the lump named `name` (up to 8 characters) in a WAD image; every
// field is checked against the image before use. False with a message when
// the image is not a well-formed WAD or holds no such lump.
bool FindWadLump(const Bytes& wad, const std::string& name, Bytes& lump, std::string& error);

// The GENMIDI lump of `input`, which is a WAD image or a bare lump.
bool ExtractGenmidi(const Bytes& input, Bytes& lump, std::string& error);

// The 13312-byte VNI bank made from a GENMIDI lump, each melodic instrument
// levelled by `programLevels` (total-level steps, program_levels.h; null
// keeps the source's levels) and every percussion sound by
// `percussionLevel`. False with a message when the lump is malformed.
bool BuildBank(const Bytes& genmidi, Bytes& bank, std::string& error,
               const std::int8_t* programLevels = kProgramLevelSteps,
               int percussionLevel = kPercussionLevelSteps);

// Makes the instrument's heard operators (the carrier, and the modulator in
// additive connection) `steps` total-level steps softer (negative: louder),
// each level kept within 0 (loudest) and 63 and its key scale bits kept.
// Gives the steps of a louder shift that the loudest of them could not take
// (0 when it could take them all).
int ShiftInstrumentLevel(std::uint8_t* data, int steps);

// Reads a whole file of at most kMaxInputBytes.
bool ReadFile(const std::string& path, Bytes& bytes, std::string& error);
// Writes a file whole or not at all (a temporary file renamed into place).
bool WriteFileAtomically(const std::string& path, const Bytes& bytes, std::string& error);

}  // namespace vnibank

#endif  // VARNEK_TOOLS_GENMIDI_BANK_H
