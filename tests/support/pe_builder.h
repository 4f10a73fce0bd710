// A small writer of PE32 DLL files for the loader and setup tests: a DOS header, the PE
// headers and a section table, then each section's raw data, with every field
// the loader reads settable, so a test can make exactly the malformed file it
// needs. Helpers make the contents of ".reloc" and ".edata".
#ifndef VARNEK_TESTS_SUPPORT_PE_BUILDER_H
#define VARNEK_TESTS_SUPPORT_PE_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/pe_format.h"

namespace petest {

using Bytes = std::vector<std::uint8_t>;

// The file format's layout (drivers/pe_format.h).
using vnpe::kFlag32BitMachine;
using vnpe::kFlagDll;
using vnpe::kFlagExecutable;
inline constexpr std::uint16_t kDllFlags = kFlagExecutable | kFlag32BitMachine | kFlagDll;

struct Section {
    std::string name = {};  // up to 8 bytes; exactly 8 leaves no NUL
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;  // 0 = the size of `raw`
    Bytes raw = {};
    // Overrides of the header fields; by default SizeOfRawData is the size of
    // `raw` and PointerToRawData is where the writer puts it.
    std::optional<std::uint32_t> sizeOfRawData = {};
    std::optional<std::uint32_t> pointerToRawData = {};
};

struct Image {
    std::uint16_t dosMagic = vnpe::kDosMagic;
    std::uint32_t newHeaderAt = 0x40;  // e_lfanew
    std::uint32_t signature = vnpe::kPeSignature;
    std::uint16_t machine = vnpe::kMachineI386;
    std::optional<std::uint16_t> numberOfSections;  // default: sections.size()
    std::uint16_t sizeOfOptionalHeader = 224;
    std::uint16_t characteristics = kDllFlags;
    std::uint32_t imageBase = 0x10000000;
    std::vector<Section> sections;
};

// The file bytes, and where each section's raw data was placed.
struct Built {
    Bytes file;
    std::vector<std::uint32_t> rawAt;
};
Built Build(const Image& image);

// Offsets of header fields in a built file, for patches after building.
std::uint32_t FileHeaderAt(const Image& image);    // Machine
std::uint32_t SectionTableAt(const Image& image);  // first section header

// One base relocation block: page RVA, then entries (type << 12 | offset).
struct RelocBlock {
    std::uint32_t pageRva;
    std::vector<std::uint16_t> entries;
    std::optional<std::uint32_t> sizeOfBlock = {};  // default: 8 + 2 * entries
};
Bytes RelocData(const std::vector<RelocBlock>& blocks);
inline std::uint16_t HighLow(std::uint16_t offset) {
    return static_cast<std::uint16_t>(vnpe::kRelocTypeHighLow << vnpe::kRelocTypeShift | offset);
}

// An ".edata" section at `sectionRva`: the 40-byte directory, the function
// RVA array, the name RVA array and the names, in that order. Names and
// functions pair by position.
struct Export {
    std::string name;
    std::uint32_t functionRva;
};
struct ExportLayout {
    Bytes raw = {};
    std::uint32_t functionsRva;  // where the arrays were placed
    std::uint32_t namesRva;
    std::vector<std::uint32_t> nameRvas;
};
ExportLayout ExportData(std::uint32_t sectionRva, const std::vector<Export>& exports);

// Little-endian stores into a byte vector (grown as needed).
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value);
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value);
std::uint32_t Get32(const std::uint8_t* at);

}  // namespace petest

#endif  // VARNEK_TESTS_SUPPORT_PE_BUILDER_H
