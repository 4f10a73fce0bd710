/*
 * Assembles PE32 files in memory, field by field, from a description that may contradict itself.
 * Every store goes through PutBytes, which grows the vector with zeros, so gaps between the parts
 * need no code of their own. Build writes the headers first and then, section by section, a table
 * entry and its raw data. RelocData and ExportData make bytes that a test can use as a section's
 * `raw`.
 */
#include "tests/support/pe_builder.h"

#include <algorithm>
#include <cstring>

namespace petest {

namespace {

using namespace vnpe;

constexpr std::uint32_t kRawAlignment = 16;

// Grows the vector only when the write ends past its end, and never shrinks it: two bytes stored
// at 10 in a 4-byte vector make it 12 long, with bytes 4 to 9 zero. A store inside the vector
// changes just its own bytes, which is what makes patching a built file possible.
void PutBytes(Bytes& bytes, std::size_t at, const void* data, std::size_t count) {
    if (bytes.size() < at + count) bytes.resize(at + count, 0);
    std::memcpy(bytes.data() + at, data, count);
}

// Integer division drops the remainder, so with an alignment of 16, 392 becomes 400 and 400 stays
// 400. The alignment must not be zero.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(value),
                                static_cast<std::uint8_t>(value >> 8)};
    PutBytes(bytes, at, le, sizeof le);
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    const std::uint8_t le[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    PutBytes(bytes, at, le, sizeof le);
}

// Reads four bytes with no bounds check, so the caller makes sure they exist. Each byte is widened
// to unsigned before its shift, since a top byte of 0x80 or more would not fit a signed int.
std::uint32_t Get32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The file header follows the four signature bytes.
std::uint32_t FileHeaderAt(const Image& image) {
    return image.newHeaderAt + 4;
}

// Depends on the declared optional header size, so a test that changes that field moves the table
// with it.
std::uint32_t SectionTableAt(const Image& image) {
    return image.newHeaderAt + kHeadersSize + image.sizeOfOptionalHeader;
}

Built Build(const Image& image) {
    Built built;
    Bytes& file = built.file;
    file.assign(kDosHeaderSize, 0);
    Put16(file, 0, image.dosMagic);
    Put32(file, kNewHeaderOffsetAt, image.newHeaderAt);

    const std::uint32_t pe = image.newHeaderAt;
    Put32(file, pe + kSignatureAt, image.signature);
    Put16(file, pe + kMachineAt, image.machine);
    // An override changes only the count in the header; the table still gets an entry for each
    // element of `sections`.
    Put16(file, pe + kSectionCountAt,
          image.numberOfSections.value_or(static_cast<std::uint16_t>(image.sections.size())));
    Put16(file, pe + kOptionalHeaderSizeAt, image.sizeOfOptionalHeader);
    Put16(file, pe + kCharacteristicsAt, image.characteristics);

    const std::uint32_t optional = pe + kHeadersSize;
    // At least kOptionalFieldsSize long, so that the magic and image base are written even when
    // the declared size is smaller. The surplus then runs into the section table's place, so this
    // must be written before the section headers, which overwrite it.
    Bytes optionalBytes(std::max<std::uint32_t>(image.sizeOfOptionalHeader, kOptionalFieldsSize),
                        0);
    Put16(optionalBytes, 0, kOptionalMagicPe32);
    Put32(optionalBytes, kImageBaseAt, image.imageBase);
    PutBytes(file, optional, optionalBytes.data(), optionalBytes.size());

    const std::uint32_t table = SectionTableAt(image);
    // Raw data starts after the whole table, sized by the real number of sections and not by the
    // override. A table at 312 with two 40-byte headers ends at 392, so the first data goes to
    // 400.
    std::uint32_t rawAt =
        AlignUp(table + static_cast<std::uint32_t>(image.sections.size()) * kSectionHeaderSize,
                kRawAlignment);
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        const Section& section = image.sections[i];
        const std::uint32_t header = table + static_cast<std::uint32_t>(i) * kSectionHeaderSize;
        // Zero-filled first, so a short name is padded with NULs; a name over the field's size is
        // cut.
        char name[kSectionNameSize] = {};
        std::memcpy(name, section.name.data(),
                    std::min<std::size_t>(kSectionNameSize, section.name.size()));
        PutBytes(file, header, name, sizeof name);
        const auto rawSize = static_cast<std::uint32_t>(section.raw.size());
        Put32(file, header + kSectionVirtualSizeAt,
              section.virtualSize != 0 ? section.virtualSize : rawSize);
        Put32(file, header + kSectionVirtualAddressAt, section.virtualAddress);
        Put32(file, header + kSectionRawSizeAt, section.sizeOfRawData.value_or(rawSize));
        // A section without raw data takes no room in the file and gets pointer 0.
        const std::uint32_t placed = rawSize != 0 ? rawAt : 0;
        Put32(file, header + kSectionRawPointerAt, section.pointerToRawData.value_or(placed));
        // Bytes 24 to 39: a recognisable pattern the loader keeps as read.
        std::uint8_t rest[kSectionHeaderSize - 24];
        for (std::uint32_t b = 0; b < sizeof rest; ++b)
            rest[b] = static_cast<std::uint8_t>(0xA0 + b);
        PutBytes(file, header + 24, rest, sizeof rest);
        // Records where the data really is, even when the header's pointer was overridden; the
        // index matches `sections`.
        built.rawAt.push_back(placed);
        if (rawSize != 0) {
            PutBytes(file, rawAt, section.raw.data(), rawSize);
            // Moves only the next section's start. The last section is not padded, so the file
            // ends with its last raw byte.
            rawAt = AlignUp(rawAt + rawSize, kRawAlignment);
        }
    }
    return built;
}

Bytes RelocData(const std::vector<RelocBlock>& blocks) {
    Bytes out;
    for (const RelocBlock& block : blocks) {
        const std::size_t at = out.size();
        // Three entries give 8 + 2 * 3 = 14. An override changes the stated size alone: all
        // entries are still written, and the next block follows them directly, without padding.
        const auto natural = static_cast<std::uint32_t>(kRelocBlockHeaderSize +
                                                        kRelocEntrySize * block.entries.size());
        Put32(out, at, block.pageRva);
        Put32(out, at + kRelocBlockSizeAt, block.sizeOfBlock.value_or(natural));
        for (std::size_t i = 0; i < block.entries.size(); ++i) {
            Put16(out, at + kRelocBlockHeaderSize + kRelocEntrySize * i, block.entries[i]);
        }
    }
    return out;
}

// The array positions follow from the count alone, so name RVAs can be filled in before the names
// are stored. With two exports at section RVA 0x2000, the functions are at 0x2028, the name RVAs
// at 0x2030 and the first name at 0x2038.
ExportLayout ExportData(std::uint32_t sectionRva, const std::vector<Export>& exports) {
    ExportLayout layout;
    const auto count = static_cast<std::uint32_t>(exports.size());
    const std::uint32_t functionsAt = kExportDirectorySize;
    const std::uint32_t namesAt = functionsAt + kExportEntrySize * count;
    std::uint32_t stringAt = namesAt + kExportEntrySize * count;
    Bytes& raw = layout.raw;
    raw.assign(kExportDirectorySize, 0);
    Put32(raw, kExportFunctionCountAt, count);
    Put32(raw, kExportNameCountAt, count);  // not consulted by the loader
    Put32(raw, kExportFunctionsAt, sectionRva + functionsAt);
    Put32(raw, kExportNamesAt, sectionRva + namesAt);
    layout.functionsRva = sectionRva + functionsAt;
    layout.namesRva = sectionRva + namesAt;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Stored as given: `functionRva` is already relative to the image, not to this section.
        Put32(raw, functionsAt + kExportEntrySize * i, exports[i].functionRva);
        Put32(raw, namesAt + kExportEntrySize * i, sectionRva + stringAt);
        layout.nameRvas.push_back(sectionRva + stringAt);
        const std::string& name = exports[i].name;
        // The extra byte is the terminating NUL, and the next name starts right after it.
        PutBytes(raw, stringAt, name.c_str(), name.size() + 1);
        stringAt += static_cast<std::uint32_t>(name.size() + 1);
    }
    return layout;
}

}  // namespace petest
