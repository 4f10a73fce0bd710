// Driver files: 32-bit PE/COFF DLLs, read the way the library's loader reads
// them (headers, section table, section raw data, the ".edata" export
// directory and the ".reloc" blocks), with every read bounded by the file.
#include <vector>

#include "drivers/driver_abi.h"
#include "drivers/pe_format.h"
#include "drivers/section_index.h"
#include "tools/common/file_info.h"

namespace vninfo {
namespace {

// The file format's layout (drivers/pe_format.h).
using namespace vnpe;

// Walks a driver file from its headers to its exports and fix-ups and writes what it finds into
// one Report, text for the reader and problems for the verdict. ReadHeaders fills an Image with
// the section table and stops the whole description when the headers are faulty. IndexSections
// must come next, because the export and relocation listings turn RVAs into file bytes through
// SectionOf and Raw. Those later steps run one after another whatever problems the earlier ones
// add. The Image only borrows the file's bytes, so they must outlive it.
constexpr std::uint32_t kMaxListedExports = 64;

struct Section {
    std::string name;
    std::uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0;
    // Set once by ReadHeaders. SectionOf can still return a section whose data lies outside the
    // file, but Raw then gives an empty view and reads through it fail.
    bool rawInFile = false;
};

struct Image {
    std::uint32_t imageBase = 0;
    std::vector<Section> sections;
    // Borrowed from the caller of DescribeDriver and set before any section is read.
    const ByteView* file = nullptr;
    // Which section holds an RVA, by binary search: a file may hold 65535
    // sections and hundreds of thousands of fix-ups and exports.
    std::vector<std::uint64_t> indexStorage;
    SectionIndex index;

    // Call this after the last section is added and before the first SectionOf: the index holds
    // positions in `sections` and knows nothing of later additions.
    void IndexSections() {
        const auto count = static_cast<std::uint32_t>(sections.size());
        // The storage is counted in 8-byte words, and the added one covers the remainder: 20 bytes
        // give 20 / 8 + 1 = 3 words, or 24 bytes.
        indexStorage.assign(SectionIndex::StorageBytes(count) / sizeof(std::uint64_t) + 1, 0);
        index.Build(indexStorage.data(), count,
                    [this](std::uint32_t i, std::uint32_t& start, std::uint32_t& size) {
                        start = sections[i].virtualAddress;
                        // The raw size bounds a section, not the virtual size: with address 0x1000
                        // and 0x200 raw bytes, RVA 0x11FF is inside and 0x1200 is not, even if the
                        // virtual size is larger.
                        size = sections[i].rawSize;
                        return true;
                    });
    }
    // The first section whose raw data holds the RVA, as the loader translates.
    const Section* SectionOf(std::uint32_t rva) const {
        const std::uint32_t i = index.Find(rva);
        return i == SectionIndex::kNone ? nullptr : &sections[i];
    }
    // Names match exactly and the first match wins, so a second section called ".edata" is
    // ignored.
    const Section* Find(const char* name) const {
        for (const Section& s : sections) {
            if (s.name == name) return &s;
        }
        return nullptr;
    }
    // The raw bytes of a section that lie in the file.
    ByteView Raw(const Section& s) const {
        return s.rawInFile ? file->Sub(s.rawPointer, s.rawSize) : ByteView(nullptr, 0);
    }
};

std::string SectionName(const Image& image, std::uint32_t rva) {
    const Section* s = image.SectionOf(rva);
    return s ? s->name : "no section";
}

bool ReadHeaders(const ByteView& file, Image& image, Report& report) {
    std::uint16_t magic = 0;
    std::uint32_t lfanew = 0;
    // Once the full DOS header is known to be there, the read of e_lfanew below needs no check of
    // its own.
    if (!file.Has(0, kDosHeaderSize) || !file.Le16(0, magic) || magic != kDosMagic) {
        report.Problem("no 64-byte DOS header with \"MZ\"");
        return false;
    }
    file.Le32(kNewHeaderOffsetAt, lfanew);
    std::uint32_t signature = 0;
    std::uint16_t machine = 0, sectionCount = 0, optionalSize = 0, flags = 0;
    // This one test covers the fixed headers and the optional fields together, which is why the
    // reads that follow ignore their results.
    if (!file.Has(lfanew, kHeadersSize + kOptionalFieldsSize)) {
        report.Problem(Format("the PE headers at %u lie past the end of the file", lfanew));
        return false;
    }
    file.Le32(lfanew + kSignatureAt, signature), file.Le16(lfanew + kMachineAt, machine);
    file.Le16(lfanew + kSectionCountAt, sectionCount);
    file.Le16(lfanew + kOptionalHeaderSizeAt, optionalSize);
    file.Le16(lfanew + kCharacteristicsAt, flags);
    const std::size_t optional = lfanew + kHeadersSize;
    file.Le32(optional + kImageBaseAt, image.imageBase);
    report.Line(Format("machine:   0x%04X, flags 0x%04X, image base 0x%08X", machine, flags,
                       image.imageBase));
    // From here faults are collected rather than returned at once, so a single run names them all;
    // the last line of the function turns them into a failure.
    if (signature != kPeSignature) report.Problem("no \"PE\" signature at e_lfanew");
    if (machine != kMachineI386) report.Problem("not an i386 image");
    if (!(flags & kFlagDll)) report.Problem("not marked as a DLL");
    if (!(flags & kFlagExecutable)) report.Problem("not marked as an executable image");
    if (!(flags & kFlag32BitMachine)) report.Problem("not marked for a 32-bit machine");
    if (sectionCount == 0) report.Problem("no sections");
    // The table starts where the header's own size field says, not after the fields read here: a
    // stated size of 224 puts it 224 bytes past `optional`.
    const std::size_t table = optional + optionalSize;
    if (optionalSize < kOptionalFieldsSize) {
        report.Line(
            Format("           (optional header of %u bytes; the loader reads 96)", optionalSize));
    }
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const ByteView entry = file.Sub(table + i * kSectionHeaderSize, kSectionHeaderSize);
        if (entry.size() != kSectionHeaderSize) {
            report.Problem(Format("the section table is cut at section %u of %u", i, sectionCount));
            return false;
        }
        Section s;
        s.name = entry.String(0, kSectionNameSize);
        entry.Le32(kSectionVirtualSizeAt, s.virtualSize);
        entry.Le32(kSectionVirtualAddressAt, s.virtualAddress);
        entry.Le32(kSectionRawSizeAt, s.rawSize), entry.Le32(kSectionRawPointerAt, s.rawPointer);
        // Only noted here. ListSections reports it, so one section with missing data does not stop
        // the rest from being described.
        s.rawInFile = file.Has(s.rawPointer, s.rawSize);
        image.sections.push_back(s);
    }
    // The report is new when it gets here, so an empty list means the headers themselves had no
    // fault.
    return report.problems.empty();
}

void ListSections(const Image& image, Report& report) {
    report.Line(Format("sections:  %zu", image.sections.size()));
    for (const Section& s : image.sections) {
        std::string note;
        if (!s.rawSize && s.virtualSize) note = "  (no raw data: the loader gives it no memory)";
        report.Line(Format("  %-8s rva 0x%08X  raw %7u bytes at %7u  virtual %7u%s",
                           Printable(s.name).c_str(), s.virtualAddress, s.rawSize, s.rawPointer,
                           s.virtualSize, note.c_str()));
        // A section without raw bytes may carry any file pointer, since nothing is read through
        // it.
        if (s.rawSize && !s.rawInFile) {
            report.Problem(Format("section %s: its raw data lies past the end of the file",
                                  Printable(s.name).c_str()));
        }
    }
}

// A NUL-terminated name at an RVA, read only within its section's raw data.
bool NameAt(const Image& image, std::uint32_t rva, std::string& name) {
    const Section* s = image.SectionOf(rva);
    if (!s) return false;
    const ByteView raw = image.Raw(*s);
    bool terminated = false;
    // The subtraction cannot wrap, because SectionOf found the RVA at or after the section's
    // start. Text that reaches the end of the raw data without a NUL fails, and `name` is then not
    // to be used.
    name = raw.String(rva - s->virtualAddress, raw.size(), &terminated);
    return terminated;
}

// Our driver files describe themselves in a one-line text export.
void ShowDescription(const Image& image, std::uint32_t rva, Report& report) {
    std::string text;
    if (!NameAt(image, rva, text) || text.size() > VN_DRIVER_DESCRIPTION_MAX) {
        report.Problem("the description export is no NUL-terminated line of at most 80 characters");
        return;
    }
    report.Line("description: " + Printable(text));
    report.description = text;
}

void ListExports(const Image& image, Report& report) {
    const Section* edata = image.Find(".edata");
    if (!edata) {
        report.Problem("no .edata section: the library finds no \"InitDriver_\"");
        return;
    }
    // If the section's data lies outside the file this view is empty, and the size test below ends
    // the listing.
    const ByteView raw = image.Raw(*edata);
    std::uint32_t functions = 0, names = 0, functionsRva = 0, namesRva = 0;
    if (!raw.Has(0, kExportDirectorySize)) {
        report.Problem(".edata is shorter than the 40-byte export directory");
        return;
    }
    raw.Le32(kExportFunctionCountAt, functions), raw.Le32(kExportNameCountAt, names);
    raw.Le32(kExportFunctionsAt, functionsRva), raw.Le32(kExportNamesAt, namesRva);
    report.Line(Format("exports:   %u functions, %u names", functions, names));
    // Both arrays must lie inside .edata.
    const std::uint64_t functionsAt = std::uint64_t{functionsRva} - edata->virtualAddress;
    const std::uint64_t namesAt = std::uint64_t{namesRva} - edata->virtualAddress;
    // Computed in 64 bits: 0x40000000 functions at 4 bytes each would wrap to 0 in 32 bits and
    // pass the bounds test.
    const std::uint64_t bytes = std::uint64_t{functions} * kExportEntrySize;
    // The start tests must stay beside the end tests. An RVA below the section gives a huge
    // wrapped offset, and adding `bytes` could wrap it back to a small number. Both arrays are
    // measured by the function count, since the loop reads that many names too.
    if (functionsRva < edata->virtualAddress || namesRva < edata->virtualAddress ||
        functionsAt + bytes > raw.size() || namesAt + bytes > raw.size()) {
        report.Problem("the export arrays do not lie inside .edata");
        return;
    }
    if (names < functions) {
        report.Line("           (fewer names than functions: names are paired by position)");
    }
    bool entryFound = false;
    // Zero means no description export was seen.
    std::uint32_t descriptionRva = 0;
    // Name i belongs to function i; no ordinal table is consulted. The bounds test above also
    // limits this loop to what fits in the section.
    for (std::uint32_t i = 0; i < functions; ++i) {
        std::uint32_t nameRva = 0, functionRva = 0;
        raw.Le32(static_cast<std::size_t>(namesAt) + kExportEntrySize * i, nameRva);
        raw.Le32(static_cast<std::size_t>(functionsAt) + kExportEntrySize * i, functionRva);
        std::string name;
        const bool named = NameAt(image, nameRva, name);
        // With duplicate exports the last description is used, while the entry point below is
        // taken from the first.
        if (named && name == VN_DRIVER_DESCRIPTION_NAME) descriptionRva = functionRva;
        if (named && name == VN_DRIVER_ENTRY_NAME && !entryFound) {
            entryFound = true;
            if (!image.SectionOf(functionRva)) {
                report.Problem("\"InitDriver_\" points into no section's raw data");
            }
        }
        // The limit applies to printing only: with 100 exports, 64 are listed and "36 more" noted,
        // yet an entry point at position 80 is still found.
        if (i < kMaxListedExports) {
            report.Line(Format("  %-24s rva 0x%08X (%s)",
                               named ? Printable(name).c_str() : "(unreadable name)", functionRva,
                               Printable(SectionName(image, functionRva)).c_str()));
        }
    }
    if (functions > kMaxListedExports) {
        report.Line(Format("  ... and %u more", functions - kMaxListedExports));
    }
    if (!entryFound) report.Problem("no export named \"InitDriver_\"");
    if (descriptionRva != 0) ShowDescription(image, descriptionRva, report);
}

void ListRelocations(const Image& image, Report& report) {
    const Section* reloc = image.Find(".reloc");
    if (!reloc) {
        report.Line("relocations: none (no .reloc section; the image loads unrelocated)");
        return;
    }
    const ByteView raw = image.Raw(*reloc);
    std::size_t at = 0;
    std::uint32_t blocks = 0, highLow = 0, skipped = 0, unresolved = 0;
    // Block lines wait here so that the summary with the totals can be printed ahead of them.
    std::string lines;
    // `at` never passes the end, because a block is accepted only if its size fits in what is
    // left, so the subtraction cannot wrap. The minimum size guarantees progress on each round.
    while (raw.size() - at >= kRelocBlockHeaderSize) {
        std::uint32_t page = 0, size = 0;
        raw.Le32(at, page), raw.Le32(at + kRelocBlockSizeAt, size);
        // Tested before the size, so zero padding after the last block ends the walk without a
        // problem.
        if (page == 0) break;  // the loader stops at a block for RVA 0
        if (size < kRelocBlockHeaderSize || size > raw.size() - at) {
            report.Problem(Format("relocation block at %zu has size %u (%zu bytes left)", at, size,
                                  raw.size() - at));
            break;
        }
        ++blocks;
        const Section* target = image.SectionOf(page);
        // A block of 12 bytes has an 8-byte header and so (12 - 8) / 2 = 2 entries.
        std::uint32_t entries = (size - kRelocBlockHeaderSize) / kRelocEntrySize, fixups = 0,
                      outside = 0;
        // A block whose page lies in no section keeps its entry count but has no fix-ups examined.
        for (std::uint32_t e = 0; target && e < entries; ++e) {
            std::uint16_t entry = 0;
            raw.Le16(at + kRelocBlockHeaderSize + kRelocEntrySize * e, entry);
            // The top four bits are the type, the low twelve the offset in the page: 0x3004 is
            // HIGHLOW at offset 4. Other types, such as padding, count as entries only.
            if ((entry >> kRelocTypeShift) != kRelocTypeHighLow) continue;
            ++fixups;
            const std::uint32_t where = page + (entry & kRelocOffsetMask) - target->virtualAddress;
            std::uint32_t value = 0;
            // All four bytes must be inside: with 0x200 raw bytes, a fix-up at 0x1FE is outside.
            if (!image.Raw(*target).Le32(where, value)) {
                ++outside;
                continue;
            }
            // The stored value is an address for the preferred base: 0x10001234 with base
            // 0x10000000 is RVA 0x1234.
            if (!image.SectionOf(value - image.imageBase)) ++unresolved;
        }
        highLow += fixups;
        if (!target) ++skipped;
        // The temporary strings behind these c_str() pointers live until the statement ends;
        // keeping such a pointer for later would leave it dangling.
        lines += Format(
            "    page 0x%08X (%s): %u entries, %u HIGHLOW%s\n", page,
            target ? Printable(target->name).c_str() : "no section: skipped by the loader", entries,
            fixups, outside ? Format(", %u outside the section", outside).c_str() : "");
        if (outside) {
            report.Problem(Format("block for page 0x%08X: %u fix-ups lie outside %s's raw data",
                                  page, outside, Printable(target->name).c_str()));
        }
        at += size;
    }
    report.Line(Format("relocations: %u blocks, %u HIGHLOW fix-ups%s", blocks, highLow,
                       skipped ? Format(", %u blocks skipped", skipped).c_str() : ""));
    if (unresolved) {
        report.Line(
            Format("           (%u fix-ups point outside every section's raw data and "
                   "become 0)",
                   unresolved));
    }
    // Added directly because each line already has its indent and newline, which Line would add
    // again.
    report.text += lines;
}

}  // namespace

Report DescribeDriver(const ByteView& bytes) {
    Report report;
    report.kind = "driver file";
    Image image;
    image.file = &bytes;
    if (!ReadHeaders(bytes, image, report)) return report;
    image.IndexSections();
    ListSections(image, report);
    ListExports(image, report);
    ListRelocations(image, report);
    return report;
}

}  // namespace vninfo
