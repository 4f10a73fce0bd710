// The parts of the PE32 file format that a driver file is made of, as the
// loader reads them, vninfo describes them and the tests' PE writer makes
// them. Offsets ("At") are in bytes from the start of the structure named
// above them.
#ifndef VARNEK_DRIVERS_PE_FORMAT_H
#define VARNEK_DRIVERS_PE_FORMAT_H

#include <cstdint>

namespace vnpe {

// The DOS header that starts the file.
inline constexpr std::uint32_t kDosHeaderSize = 64;
inline constexpr std::uint16_t kDosMagic = 0x5A4D;         // "MZ"
inline constexpr std::uint32_t kNewHeaderOffsetAt = 0x3C;  // e_lfanew: where the PE signature is

// The PE signature and the file header after it.
inline constexpr std::uint32_t kPeSignature = 0x4550;  // "PE\0\0"
inline constexpr std::uint32_t kSignatureAt = 0;
inline constexpr std::uint32_t kMachineAt = 4;
inline constexpr std::uint32_t kSectionCountAt = 6;
inline constexpr std::uint32_t kOptionalHeaderSizeAt = 20;
inline constexpr std::uint32_t kCharacteristicsAt = 22;
inline constexpr std::uint32_t kHeadersSize = 24;  // the signature and the file header
inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kFlagExecutable = 0x0002;
inline constexpr std::uint16_t kFlag32BitMachine = 0x0100;
inline constexpr std::uint16_t kFlagDll = 0x2000;

// The optional header: its fields before the data directories, which are
// all a driver file needs of it.
inline constexpr std::uint16_t kOptionalMagicPe32 = 0x010B;
inline constexpr std::uint32_t kImageBaseAt = 28;
inline constexpr std::uint32_t kOptionalFieldsSize = 96;

// A section header of the section table, which follows the optional header.
inline constexpr std::uint32_t kSectionNameSize = 8;
inline constexpr std::uint32_t kSectionVirtualSizeAt = 8;
inline constexpr std::uint32_t kSectionVirtualAddressAt = 12;
inline constexpr std::uint32_t kSectionRawSizeAt = 16;
inline constexpr std::uint32_t kSectionRawPointerAt = 20;
inline constexpr std::uint32_t kSectionHeaderSize = 40;

// The export directory, at the start of ".edata", and its arrays of RVAs.
inline constexpr std::uint32_t kExportDirectorySize = 40;
inline constexpr std::uint32_t kExportFunctionCountAt = 20;
inline constexpr std::uint32_t kExportNameCountAt = 24;
inline constexpr std::uint32_t kExportFunctionsAt = 28;
inline constexpr std::uint32_t kExportNamesAt = 32;
inline constexpr std::uint32_t kExportEntrySize = 4;

// The base relocation blocks of ".reloc": page RVA, block size (with this
// header), then 16-bit entries of 4 type bits and 12 offset bits.
inline constexpr std::uint32_t kRelocBlockHeaderSize = 8;
inline constexpr std::uint32_t kRelocBlockSizeAt = 4;
inline constexpr std::uint32_t kRelocEntrySize = 2;
inline constexpr std::uint32_t kRelocTypeShift = 12;
inline constexpr std::uint16_t kRelocOffsetMask = 0x0FFF;
inline constexpr std::uint16_t kRelocTypeAbsolute = 0;  // padding, skipped
inline constexpr std::uint16_t kRelocTypeHighLow = 3;   // a 32-bit address to move

}  // namespace vnpe

#endif  // VARNEK_DRIVERS_PE_FORMAT_H
