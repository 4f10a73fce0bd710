// The driver image loader. A driver file is a PE32 DLL for the i386; the
// loader reads its headers and section table, gives every section with raw
// data a heap block of exactly that size, applies the HIGHLOW base
// relocations, and looks up "InitDriver_" in the export directory.
//
// Everything read from the file is untrusted: every field is read through
// byte loads with explicit bounds, all offset and size arithmetic on file
// values is done in 64 bits or checked before use (this is a 32-bit
// process), and no walk over file data can read or write outside the section
// blocks or run without bound.
#include "drivers/loader.h"

#include <cstring>

#include "drivers/last_error.h"
#include "drivers/pe_format.h"
#include "drivers/section_index.h"
#include "platform/platform.h"

#if defined(VN_SANITIZER_BUILD)
#include <sanitizer/lsan_interface.h>
#endif

DigitalDriverOps* volatile VN_DigitalDriver = nullptr;
MidiDriverOps* volatile VN_MidiDriver = nullptr;

namespace {

const char kDigitalNotFound[] = "VARNEK DIGITAL driver file not found!";
const char kDigitalNoInit[] = "Could not find initiation data from DIGITAL driver!";
const char kMidiNotFound[] = "VARNEK MIDI driver file not found!";
const char kMidiNoInit[] = "Could not find initiation data from MIDI driver!";

// The file format's layout (drivers/pe_format.h).
using namespace vnpe;

// A HIGHLOW fix-up rewrites a 32-bit address.
constexpr std::uint32_t kFixupSize = 4;

// An operation table starts with the driver's own words; its operation
// slots follow.
constexpr std::uint32_t kDriverOwnWordsSize = sizeof(DigitalDriverOps::driverWords);
static_assert(sizeof(DigitalDriverOps::driverWords) == sizeof(MidiDriverOps::driverWords));

std::uint16_t Load16(const void* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint32_t Load32(const void* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void Store32(void* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

std::uint8_t* BlockPointer(std::uint32_t address) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

std::uint32_t AddressOf(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Where an RVA lands: the address in the first section block whose raw data
// holds it, and how many bytes of that block remain from there.
struct BlockSpan {
    std::uint8_t* at = nullptr;
    std::uint32_t available = 0;
};

// The span of `rva` in one section, when that section's block holds it.
bool SpanIn(const DriverSection& section, std::uint32_t rva, BlockSpan& span) {
    if (section.loadAddress == 0) return false;
    // rva - virtualAddress < size is VirtualAddress <= rva < VirtualAddress
    // + size without the sum, which could pass 2^32.
    if (rva < section.virtualAddress) return false;
    const std::uint32_t offset = rva - section.virtualAddress;
    if (offset >= section.sizeOfRawData) return false;
    span = {BlockPointer(section.loadAddress) + offset, section.sizeOfRawData - offset};
    return true;
}

BlockSpan TranslateRva(const DriverImage* image, std::uint32_t rva) {
    if (image == nullptr || image->sections == nullptr) return {};
    const std::uint16_t count = VN_ImageSectionCount(image);
    BlockSpan span;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (SpanIn(image->sections[i], rva, span)) return span;
    }
    return {};
}

// Up to this many sections a walk over the table is as quick as any index
// (our driver files have six), and needs no memory.
constexpr std::uint16_t kMostSectionsWalked = 16;

// Translates many RVAs of one image as TranslateRva does, with a section
// index when the image has many sections and the heap gives the index's
// memory (else by the same walk). One section, `live`, may change its size
// while the translator is in use (".reloc" during the relocation walk): it
// is left out of the index and tried as it stands at each call, in its
// place in table order.
class RvaTranslator {
  public:
    RvaTranslator(const DriverImage* image, std::uint32_t live) : image_(image), live_(live) {
        if (image == nullptr || image->sections == nullptr) return;
        const std::uint16_t count = VN_ImageSectionCount(image);
        if (count <= kMostSectionsWalked) return;
        storage_ = PlatformMalloc(SectionIndex::StorageBytes(count));
        if (storage_ == nullptr) return;
        const DriverSection* sections = image->sections;
        index_.Build(
            storage_, count,
            [sections](std::uint32_t i, std::uint32_t& start, std::uint32_t& size) {
                start = sections[i].virtualAddress;
                size = sections[i].sizeOfRawData;
                return sections[i].loadAddress != 0;
            },
            live);
    }
    ~RvaTranslator() { PlatformFree(storage_); }
    RvaTranslator(const RvaTranslator&) = delete;
    RvaTranslator& operator=(const RvaTranslator&) = delete;

    BlockSpan Translate(std::uint32_t rva) const {
        if (storage_ == nullptr) return TranslateRva(image_, rva);
        const std::uint32_t indexed = index_.Find(rva);
        BlockSpan span;
        if (live_ != SectionIndex::kNone && (indexed == SectionIndex::kNone || live_ < indexed) &&
            SpanIn(image_->sections[live_], rva, span)) {
            return span;
        }
        if (indexed != SectionIndex::kNone && SpanIn(image_->sections[indexed], rva, span)) {
            return span;
        }
        return {};
    }

  private:
    const DriverImage* image_;
    std::uint32_t live_;
    void* storage_ = nullptr;
    SectionIndex index_;
};

bool SectionNameIs(const char (&field)[8], const char* name) {
    for (std::uint32_t i = 0; i < sizeof field; ++i) {
        if (field[i] != name[i]) return false;
        if (field[i] == '\0') return true;
    }
    return name[sizeof field] == '\0';
}

// strcmp against a string in a section block that need not hold a NUL.
bool BlockStringIs(const BlockSpan& span, const char* wanted) {
    for (std::uint32_t i = 0; i < span.available; ++i) {
        if (span.at[i] != static_cast<std::uint8_t>(wanted[i])) return false;
        if (wanted[i] == '\0') return true;
    }
    return false;
}

// ------------------------------------------------------------ file reading

bool ReadExactly(int file, void* buffer, std::uint32_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const long got = PlatformRead(file, bytes + done, count - done);
        if (got <= 0) return false;
        done += static_cast<std::uint32_t>(got);
    }
    return true;
}

bool SeekTo(int file, std::uint64_t position) {
    const auto target = static_cast<long long>(position);
    return PlatformSeek(file, target, SeekFrom::Start) == target;
}

// True when the file holds every byte of [start, start + size). Checked before
// a block of that size is requested, so a size from the file never asks the
// heap for more than the file itself holds.
bool FileHolds(int file, std::uint32_t start, std::uint32_t size) {
    const std::uint64_t last = std::uint64_t{start} + size - 1;
    std::uint8_t byte;
    return SeekTo(file, last) && ReadExactly(file, &byte, 1);
}

// ------------------------------------------------------------ load steps
// Each returns false to reject the file; the caller releases what was taken.

bool ReadHeaders(int file, DriverImage* image) {
    std::uint8_t dos[kDosHeaderSize];
    if (!ReadExactly(file, dos, sizeof dos)) return false;
    if (Load16(dos) != kDosMagic) return false;
    if (!SeekTo(file, Load32(dos + kNewHeaderOffsetAt))) return false;
    return ReadExactly(file, image->headers, kHeadersSize) &&
           ReadExactly(file, image->optionalHeader, kOptionalFieldsSize);
}

bool HeadersAccepted(const DriverImage* image) {
    const std::uint8_t* headers = image->headers;
    if (Load32(headers + kSignatureAt) != kPeSignature) return false;
    if (Load16(headers + kMachineAt) != kMachineI386) return false;
    const std::uint16_t flags = Load16(headers + kCharacteristicsAt);
    if ((flags & kFlagDll) == 0) return false;
    if ((flags & kFlagExecutable) == 0) return false;
    if ((flags & kFlag32BitMachine) == 0) return false;
    // The 96 bytes already read are the PE32 fields every driver has; a
    // smaller optional header would put the section table inside them.
    return Load16(headers + kOptionalHeaderSizeAt) >= kOptionalFieldsSize;
}

bool ReadSectionTable(int file, DriverImage* image) {
    // The table begins SizeOfOptionalHeader bytes after the optional header's
    // start, of which 96 are read already.
    const long long skip = static_cast<long long>(Load16(image->headers + kOptionalHeaderSizeAt)) -
                           kOptionalFieldsSize;
    if (PlatformSeek(file, skip, SeekFrom::Current) < 0) return false;
    const std::uint16_t count = VN_ImageSectionCount(image);
    if (count == 0) return false;
    image->sections = static_cast<DriverSection*>(PlatformCalloc(count, sizeof(DriverSection)));
    if (image->sections == nullptr) return false;
    // At most 65535 entries of 40 bytes: the product fits in 32 bits.
    const std::uint32_t tableSize = std::uint32_t{count} * sizeof(DriverSection);
    if (!ReadExactly(file, image->sections, tableSize)) {
        // What the short read stored is not a block address.
        std::memset(image->sections, 0, tableSize);
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) image->sections[i].loadAddress = 0;
    return true;
}

bool ReadSectionBlocks(int file, DriverImage* image) {
    const std::uint16_t count = VN_ImageSectionCount(image);
    for (std::uint32_t i = 0; i < count; ++i) {
        DriverSection& section = image->sections[i];
        const std::uint32_t size = section.sizeOfRawData;
        if (size == 0) continue;  // uninitialised data gets no memory
        if (!FileHolds(file, section.pointerToRawData, size)) return false;
        void* block = PlatformMalloc(size);
        if (block == nullptr) return false;
        section.loadAddress = AddressOf(block);
        if (!SeekTo(file, section.pointerToRawData)) return false;
        if (!ReadExactly(file, block, size)) return false;
    }
    return true;
}

// Applies the HIGHLOW entries of one block to the page at `pageRva`. A fix-up
// applies only when its four bytes lie wholly inside the block that holds
// the page; others are skipped.
void ApplyRelocationBlock(DriverImage* image, const RvaTranslator& rvas, std::uint32_t pageRva,
                          const std::uint8_t* entries, std::uint32_t entryCount) {
    const BlockSpan page = rvas.Translate(pageRva);
    if (page.at == nullptr) return;  // the page lies in no section: skip the block
    const std::uint32_t imageBase = VN_ImageBase(image);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        const std::uint16_t entry = Load16(entries + i * kRelocEntrySize);
        if ((entry >> kRelocTypeShift) != kRelocTypeHighLow) continue;
        const std::uint32_t offset = entry & kRelocOffsetMask;
        if (page.available < kFixupSize || offset > page.available - kFixupSize) continue;
        std::uint8_t* location = page.at + offset;
        // Modular: an address below the image base wraps to an RVA that no
        // section holds, and becomes 0 like any other unplaced target.
        const std::uint32_t targetRva = Load32(location) - imageBase;
        Store32(location, AddressOf(rvas.Translate(targetRva).at));
    }
}

// Marks the parts of a driver that stay loaded for the rest of the run, with
// nothing referring to some of them any more, as deliberately kept.
void KeepForRun(DriverImage* image) {
#if defined(VN_SANITIZER_BUILD)
    const std::uint16_t count = VN_ImageSectionCount(image);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (image->sections[i].loadAddress != 0) {
            __lsan_ignore_object(BlockPointer(image->sections[i].loadAddress));
        }
    }
    __lsan_ignore_object(image->sections);
    __lsan_ignore_object(image);
#else
    (void)image;
#endif
}

// True when [at, at + size) lies wholly inside one of the image's section
// blocks, so that every byte of it may be read.
bool InsideOneBlock(const DriverImage* image, const void* at, std::uint32_t size) {
    const std::uint64_t start = AddressOf(at);
    const std::uint16_t count = VN_ImageSectionCount(image);
    for (std::uint32_t i = 0; i < count; ++i) {
        const DriverSection& section = image->sections[i];
        if (section.loadAddress == 0) continue;
        if (start >= section.loadAddress &&
            start + size <= std::uint64_t{section.loadAddress} + section.sizeOfRawData) {
            return true;
        }
    }
    return false;
}

// True when every operation slot of a table of `tableSize` bytes (the
// 32-bit words after the driver's own words) holds an address.
bool EveryOperationSet(const void* table, std::uint32_t tableSize) {
    const auto* bytes = static_cast<const std::uint8_t*>(table);
    for (std::uint32_t at = kDriverOwnWordsSize; at < tableSize; at += sizeof(std::uint32_t)) {
        if (Load32(bytes + at) == 0) return false;
    }
    return true;
}

// What "InitDriver_" returned, and whether it is a whole table of the kind
// asked for: inside the driver's own blocks, with no null operation slot.
struct LoadedTable {
    void* table = nullptr;
    bool whole = false;
};

LoadedTable LoadDriver(const char* fileName, const char* notFound, const char* noInitData,
                       std::uint32_t tableSize) {
    DriverImage* image = VN_LoadDriverImage(fileName);
    if (image == nullptr) {
        VN_LastError = notFound;
        return {};
    }
    void* entry = VN_FindExport(image, VN_DRIVER_ENTRY_NAME);
    if (entry == nullptr) {
        VN_FreeDriverImage(image);
        VN_LastError = noInitData;
        return {};
    }
    // From here the driver's code and data stay where they are until the
    // process ends; its table points into them.
    KeepForRun(image);
    LoadedTable loaded;
    loaded.table = reinterpret_cast<VnInitDriverEntry>(entry)();
    loaded.whole = loaded.table != nullptr && InsideOneBlock(image, loaded.table, tableSize) &&
                   EveryOperationSet(loaded.table, tableSize);
    return loaded;
}

// The table for one of the library's two pointers: null when the file gave
// none, or gave one the library could not call through (a null slot, as a
// driver of the other kind gives, or a table outside the driver), which is
// refused with the initiation-data text.
void* TableForLibrary(const LoadedTable& loaded, const char* noInitData) {
    if (loaded.table != nullptr && !loaded.whole) {
        VN_LastError = noInitData;
        return nullptr;
    }
    return loaded.table;
}

// Copies a 16-byte name field into a string: a name that fills the whole
// field has no NUL in it, and the field after it is not part of the name.
struct DriverFileName {
    char text[VN_DRIVER_NAME_FIELD + 1];
};

DriverFileName NameFromField(const char (&field)[VN_DRIVER_NAME_FIELD]) {
    DriverFileName name{};
    std::memcpy(name.text, field, VN_DRIVER_NAME_FIELD);
    name.text[VN_DRIVER_NAME_FIELD] = '\0';
    return name;
}

}  // namespace

std::uint16_t VN_ImageSectionCount(const DriverImage* image) {
    return Load16(image->headers + kSectionCountAt);
}

std::uint32_t VN_ImageBase(const DriverImage* image) {
    return Load32(image->optionalHeader + kImageBaseAt);
}

DriverImage* VN_LoadDriverImage(const char* fileName) {
    const int file = PlatformOpenRead(fileName);
    if (file < 0) return nullptr;
    auto* image = static_cast<DriverImage*>(PlatformCalloc(1, sizeof(DriverImage)));
    if (image == nullptr) {
        PlatformClose(file);
        return nullptr;
    }
    const bool loaded = ReadHeaders(file, image) && HeadersAccepted(image) &&
                        ReadSectionTable(file, image) && ReadSectionBlocks(file, image);
    PlatformClose(file);
    if (!loaded) {
        VN_FreeDriverImage(image);
        return nullptr;
    }
    return VN_RelocateImage(image);
}

DriverImage* VN_RelocateImage(DriverImage* image) {
    DriverSection* reloc = VN_FindSection(image, ".reloc");
    if (reloc == nullptr || reloc->loadAddress == 0) return image;
    // The bytes still to walk are counted down in the section's own
    // SizeOfRawData, so afterwards no RVA inside ".reloc" translates beyond
    // what was left unwalked. Every block lowers the count by at least its
    // 8-byte header, and a block that does not fit in what is left ends the
    // walk: the blocks after it cannot be located.
    const std::uint8_t* block = BlockPointer(reloc->loadAddress);
    const RvaTranslator rvas(image, static_cast<std::uint32_t>(reloc - image->sections));
    while (reloc->sizeOfRawData >= kRelocBlockHeaderSize) {
        const std::uint32_t pageRva = Load32(block);
        const std::uint32_t blockSize = Load32(block + kRelocBlockSizeAt);
        if (pageRva == 0) break;
        if (blockSize < kRelocBlockHeaderSize || blockSize > reloc->sizeOfRawData) break;
        reloc->sizeOfRawData -= blockSize;
        const std::uint32_t entryCount = (blockSize - kRelocBlockHeaderSize) / kRelocEntrySize;
        ApplyRelocationBlock(image, rvas, pageRva, block + kRelocBlockHeaderSize, entryCount);
        block += blockSize;
    }
    return image;
}

DriverSection* VN_FindSection(DriverImage* image, const char* name) {
    if (image == nullptr || image->sections == nullptr) return nullptr;
    const std::uint16_t count = VN_ImageSectionCount(image);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (SectionNameIs(image->sections[i].name, name)) return &image->sections[i];
    }
    return nullptr;
}

void* VN_RvaToPointer(DriverImage* image, std::uint32_t rva) {
    return TranslateRva(image, rva).at;
}

void* VN_FindExport(DriverImage* image, const char* name) {
    const DriverSection* edata = VN_FindSection(image, ".edata");
    if (edata == nullptr || edata->loadAddress == 0) return nullptr;
    const std::uint32_t size = edata->sizeOfRawData;
    if (size < kExportDirectorySize) return nullptr;
    const std::uint8_t* directory = BlockPointer(edata->loadAddress);
    const std::uint32_t sectionRva = edata->virtualAddress;
    const std::uint32_t namesRva = Load32(directory + kExportNamesAt);
    const std::uint32_t functionsRva = Load32(directory + kExportFunctionsAt);
    // Both arrays must start inside ".edata"; the walk then stops at the
    // first entry of either array that does not lie wholly inside it.
    if (namesRva < sectionRva || functionsRva < sectionRva) return nullptr;
    const std::uint32_t namesOffset = namesRva - sectionRva;
    const std::uint32_t functionsOffset = functionsRva - sectionRva;
    if (namesOffset >= size || functionsOffset >= size) return nullptr;
    std::uint32_t entries = Load32(directory + kExportFunctionCountAt);
    const std::uint32_t namesFit = (size - namesOffset) / kExportEntrySize;
    const std::uint32_t functionsFit = (size - functionsOffset) / kExportEntrySize;
    if (entries > namesFit) entries = namesFit;
    if (entries > functionsFit) entries = functionsFit;
    const std::uint8_t* names = directory + namesOffset;
    const std::uint8_t* functions = directory + functionsOffset;
    const RvaTranslator rvas(image, SectionIndex::kNone);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const BlockSpan exported = rvas.Translate(Load32(names + i * kExportEntrySize));
        if (exported.at != nullptr && BlockStringIs(exported, name)) {
            return rvas.Translate(Load32(functions + i * kExportEntrySize)).at;
        }
    }
    return nullptr;
}

void VN_FreeDriverImage(DriverImage* image) {
    if (image == nullptr) return;
    if (image->sections != nullptr) {
        const std::uint16_t count = VN_ImageSectionCount(image);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (image->sections[i].loadAddress != 0) {
                PlatformFree(BlockPointer(image->sections[i].loadAddress));
            }
        }
        PlatformFree(image->sections);
    }
    PlatformFree(image);
}

DigitalDriverOps* VN_LoadDigitalDriver(const char* fileName) {
    return static_cast<DigitalDriverOps*>(
        LoadDriver(fileName, kDigitalNotFound, kDigitalNoInit, sizeof(DigitalDriverOps)).table);
}

MidiDriverOps* VN_LoadMidiDriver(const char* fileName) {
    return static_cast<MidiDriverOps*>(
        LoadDriver(fileName, kMidiNotFound, kMidiNoInit, sizeof(MidiDriverOps)).table);
}

int VN_LoadDrivers(SetupRecord* setup) {
    PlatformPrepareSound();  // sound comes next: the host's output may open meanwhile
    const DriverFileName digital = NameFromField(setup->digitalDriverFile);
    const DriverFileName midi = NameFromField(setup->midiDriverFile);
    VN_DigitalDriver = static_cast<DigitalDriverOps*>(TableForLibrary(
        LoadDriver(digital.text, kDigitalNotFound, kDigitalNoInit, sizeof(DigitalDriverOps)),
        kDigitalNoInit));
    VN_MidiDriver = static_cast<MidiDriverOps*>(TableForLibrary(
        LoadDriver(midi.text, kMidiNotFound, kMidiNoInit, sizeof(MidiDriverOps)), kMidiNoInit));
    return VN_DigitalDriver != nullptr && VN_MidiDriver != nullptr;
}
