// Pieces shared by the loader tests: a scratch folder of the test's own, a
// check that a call left no file open and no heap block behind, and the
// fixture image, a small driver made by the PE writer whose InitDriver_ runs.
#ifndef VARNEK_TESTS_LOADER_SUPPORT_H
#define VARNEK_TESTS_LOADER_SUPPORT_H

#include <cstdint>

#include "platform/heap_faults.h"
#include "tests/support/files.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch_dir.h"

namespace loadertest {

// The loader's error texts, as VN_LastError holds them.
inline constexpr char kDigitalNotFound[] = "VARNEK DIGITAL driver file not found!";
inline constexpr char kDigitalNoInit[] = "Could not find initiation data from DIGITAL driver!";
inline constexpr char kMidiNotFound[] = "VARNEK MIDI driver file not found!";
inline constexpr char kMidiNoInit[] = "Could not find initiation data from MIDI driver!";

// A fresh folder under the test's build folder, removed with everything in
// it at the end of its scope.
class ScratchDir : public vntest::ScratchDir {
  public:
    ScratchDir() : vntest::ScratchDir(VN_TEST_SCRATCH_DIR) {}
};

using vntest::OpenDescriptors;

// What a call may not leave behind: descriptors and platform heap blocks.
struct Resources {
    int descriptors = OpenDescriptors();
    long heapBlocks = static_cast<long>(PlatformHeapLiveBlocks());
    bool operator==(const Resources&) const = default;
};

// The fixture driver. Code, data and read-only data refer to each other only
// through absolute addresses, so it runs only when the loader relocated it:
// InitDriver_ is `mov eax, <address of .data>; ret`, and .data holds the
// address of the code and of a string in .rdata.
inline constexpr std::uint32_t kImageBase = 0x10000000;
inline constexpr std::uint32_t kTextRva = 0x1000;
inline constexpr std::uint32_t kDataRva = 0x2000;
inline constexpr std::uint32_t kRdataRva = 0x3000;
inline constexpr std::uint32_t kBssRva = 0x4000;
inline constexpr std::uint32_t kEdataRva = 0x5000;
inline constexpr std::uint32_t kRelocRva = 0x6000;
inline constexpr std::uint32_t kDataRawSize = 32;
inline constexpr std::uint32_t kDataVirtualSize = 0x100;

struct FixtureParts {
    petest::Section text{".text", kTextRva};
    petest::Section data{".data", kDataRva};
    petest::Section rdata{".rdata", kRdataRva};
    petest::Section bss{".bss", kBssRva};
    petest::Section edata{".edata", kEdataRva};
    petest::Section reloc{".reloc", kRelocRva};
};

inline FixtureParts MakeFixtureParts() {
    FixtureParts parts;
    petest::Bytes& code = parts.text.raw;
    code = {0xB8, 0, 0, 0, 0, 0xC3};  // mov eax, imm32; ret
    code.resize(64, 0x90);
    petest::Put32(code, 1, kImageBase + kDataRva);

    parts.data.raw.assign(kDataRawSize, 0);
    parts.data.virtualSize = kDataVirtualSize;  // an uninitialised tail
    petest::Put32(parts.data.raw, 0, kImageBase + kTextRva);
    petest::Put32(parts.data.raw, 4, kImageBase + kRdataRva + 8);

    const char text[] = "fixture\0driver data";
    parts.rdata.raw.assign(text, text + sizeof text);

    parts.bss.virtualSize = 0x100;  // no raw data

    parts.edata.raw = petest::ExportData(kEdataRva, {{"InitDriver_", kTextRva}}).raw;
    parts.reloc.raw = petest::RelocData(
        {{kTextRva, {petest::HighLow(1)}}, {kDataRva, {petest::HighLow(0), petest::HighLow(4)}}});
    return parts;
}

inline petest::Image ImageOf(const FixtureParts& parts) {
    petest::Image image;
    image.imageBase = kImageBase;
    image.sections = {parts.text, parts.data, parts.rdata, parts.bss, parts.edata, parts.reloc};
    return image;
}

inline petest::Image FixtureImage() {
    return ImageOf(MakeFixtureParts());
}

}  // namespace loadertest

#endif  // VARNEK_TESTS_LOADER_SUPPORT_H
