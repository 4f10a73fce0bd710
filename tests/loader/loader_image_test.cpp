// The image loader on files made by the PE writer: which files it refuses
// (and that a refusal leaves nothing open or allocated), how it lays out
// sections and translates RVAs, how it applies relocations, and how it finds
// exports, for well-formed and hostile files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drivers/loader.h"
#include "lib/varnek.h"
#include "platform/heap_faults.h"
#include "tests/loader/loader_support.h"
#include "tests/support/pe_builder.h"

#if defined(VN_SANITIZER_BUILD)
// A request the heap cannot serve is one of the cases under test: under the
// sanitizer it gives null, as the plain heap does, instead of ending the run.
extern "C" const char* __asan_default_options() {
    // The sanitizer's runtime asks for these options while it starts up, before main, so the
    // setting covers the whole test program.
    return "allocator_may_return_null=1";
}
#endif

namespace {

using loadertest::FixtureImage;
using loadertest::FixtureParts;
using loadertest::kDigitalNoInit;
using loadertest::kDigitalNotFound;
using loadertest::kMidiNoInit;
using loadertest::kMidiNotFound;
using loadertest::MakeFixtureParts;
using loadertest::Resources;
using loadertest::ScratchDir;
using petest::Bytes;
using petest::Get32;
using petest::HighLow;
using petest::Put16;
using petest::Put32;

// Relocated words inside an image are 32 bits wide, so a pointer is narrowed the same way before
// the two are compared.
std::uint32_t AddressOf(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Turns the address kept in the section record back into a pointer. A section without raw data has
// address 0 and so gives null.
std::uint8_t* BlockOf(const DriverSection* section) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(section->loadAddress));
}

// Holds at most one inspected image at a time. Load replaces it and TearDown releases it, so tests
// must not free what Load returns.
class ImageLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        // The heap's fault setting outlasts a single test, so it is cleared at both ends; a test
        // that stops early cannot pass its refusals on to the next.
        PlatformHeapFailNever();
    }
    void TearDown() override {
        PlatformHeapFailNever();
        // image_ is still null in tests that never call Load, which relies on the loader accepting
        // null here.
        VN_FreeDriverImage(image_);
    }

    // Most tests use the default name, so each write replaces the file before it.
    std::string Write(const Bytes& bytes, const std::string& name = "driver.drv") {
        const std::string path = scratch_.File(name);
        vntest::WriteBytes(path, bytes);
        return path;
    }

    // Loads an image that the test then inspects; released in TearDown.
    DriverImage* Load(const petest::Image& image) {
        // The old image goes first, so section and block pointers taken from it are dead after a
        // second Load. Loops over cases must fetch them again in each round.
        VN_FreeDriverImage(image_);
        image_ = VN_LoadDriverImage(Write(petest::Build(image).file).c_str());
        return image_;
    }

    DriverSection* Section(const char* name) { return VN_FindSection(image_, name); }
    // Gives null both for a section that is not there and for one that has no block.
    std::uint8_t* Block(const char* name) {
        DriverSection* section = Section(name);
        return section != nullptr ? BlockOf(section) : nullptr;
    }

    ScratchDir scratch_;
    DriverImage* image_ = nullptr;
};

// ------------------------------------------------------------ refused files

struct RefusedCase {
    // A case spoils the file in one of two places: editImage changes the description before the
    // file is built, and editFile patches the finished bytes, for damage such as a cut that the
    // writer itself would not produce.
    const char* what;
    std::function<void(petest::Image&)> editImage;
    std::function<void(Bytes&)> editFile;
};

std::vector<RefusedCase> RefusedCases() {
    auto noEdit = [](petest::Image&) {};
    auto noPatch = [](Bytes&) {};
    using petest::Image;
    // A DOS header has 64 bytes, so 63 is one too few. The magic 0x4D5A is stored low byte first
    // and reads "ZM", and 0x4551 likewise reads "QE". Offset 0x3C holds e_lfanew; with 0xFFFFFFF0
    // there, adding a header size in 32 bits would wrap to a small offset, so the bound must be
    // checked without wrapping.
    return {
        {"shorter than the DOS header", noEdit, [](Bytes& f) { f.resize(63); }},
        {"empty file", noEdit, [](Bytes& f) { f.clear(); }},
        {"no MZ", [](Image& i) { i.dosMagic = 0x4D5A; }, noPatch},
        {"e_lfanew past the end", noEdit,
         [](Bytes& f) { Put32(f, 0x3C, static_cast<std::uint32_t>(f.size() + 16)); }},
        {"e_lfanew near 4 GB", noEdit, [](Bytes& f) { Put32(f, 0x3C, 0xFFFFFFF0u); }},
        {"no PE signature", [](Image& i) { i.signature = 0x4551; }, noPatch},
        {"another machine", [](Image& i) { i.machine = 0x8664; }, noPatch},
        {"no DLL flag", [](Image& i) { i.characteristics &= ~petest::kFlagDll; }, noPatch},
        {"no executable flag", [](Image& i) { i.characteristics &= ~petest::kFlagExecutable; },
         noPatch},
        {"no 32-bit flag", [](Image& i) { i.characteristics &= ~petest::kFlag32BitMachine; },
         noPatch},
        {"file ends inside the optional header", noEdit,
         [](Bytes& f) { f.resize(0x40 + 24 + 50); }},
        {"SizeOfOptionalHeader below 96", [](Image& i) { i.sizeOfOptionalHeader = 64; }, noPatch},
        {"NumberOfSections 0", [](Image& i) { i.numberOfSections = 0; }, noPatch},
        {"section table past the end", [](Image& i) { i.numberOfSections = 400; }, noPatch},
        {"raw data past the end", [](Image& i) { i.sections[1].pointerToRawData = 0x100000; },
         noPatch},
        {"raw data straddles the end", noEdit,
         [](Bytes& f) {
             // .data (the second section) moved to end 8 bytes past the file.
             const std::uint32_t header = 0x40 + 24 + 224 + 40;
             // The header offset adds up the PE header at 0x40, 24 bytes of signature and file
             // header, 224 of optional header and the 40-byte first section header, 352 in all. At
             // +20 lies PointerToRawData. Starting the 32 raw bytes 24 before the end of the file
             // makes them run 8 bytes past it.
             Put32(f, header + 20,
                   static_cast<std::uint32_t>(f.size()) - loadertest::kDataRawSize + 8);
         }},
        {"SizeOfRawData near 4 GB", [](Image& i) { i.sections[1].sizeOfRawData = 0xFFFFFFF0u; },
         noPatch},
        {"PointerToRawData + SizeOfRawData wraps past 4 GB",
         [](Image& i) {
             // In 32-bit arithmetic the end would be 0x100, inside the file.
             i.sections[1].pointerToRawData = 0xFFFFFF00u;
             // 0xFFFFFF00 + 0x200 is 0x100000100, which loses its top bit in 32 bits and becomes
             // 0x100. Only a wider sum, or a check by subtraction, notices it.
             i.sections[1].sizeOfRawData = 0x200;
         },
         noPatch},
    };
}

TEST_F(ImageLoaderTest, TheFixtureImageLoadsAndItsEntryRuns) {
    // The control for the refusals below: unedited, the file loads, and its
    // InitDriver_ (which only works relocated) returns the .data block.
    const std::string path = Write(petest::Build(FixtureImage()).file);
    // Load writes the same bytes to the same file name, so path still names a good driver
    // afterwards.
    ASSERT_NE(Load(FixtureImage()), nullptr);
    // Taken after Load, so the fixture's own image is already counted and only the driver loaded
    // next can change the figures.
    const Resources before;
    VN_LastError = nullptr;
    // This runs the fixture's machine code in the test process, which is why it needs an image
    // whose code was relocated properly.
    void* table = VN_LoadDigitalDriver(path.c_str());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(VN_LastError, nullptr);
    auto* data = static_cast<std::uint8_t*>(table);
    // .data's words were relocated into the code block and the .rdata block.
    auto* code = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(Get32(data)));
    // 0xB8 is the x86 opcode that loads a 32-bit constant into EAX, the first byte of the entry;
    // finding it shows that the word at offset 0 really leads to the code.
    EXPECT_EQ(code[0], 0xB8);
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(Get32(data + 4))),
                 "driver data");
    // A driver that loaded stays loaded: its blocks are kept for the run.
    EXPECT_GT(Resources().heapBlocks, before.heapBlocks);
    // The memory stays in use, but the file must be closed again once it has been read.
    EXPECT_EQ(Resources().descriptors, before.descriptors);
}

// Sends each bad file through all three loading calls and compares open descriptors and heap use
// once at the end, so a leak in any of them fails its case.
TEST_F(ImageLoaderTest, RefusedFilesEndWithTheNotFoundMessageAndLeaveNothing) {
    for (const RefusedCase& c : RefusedCases()) {
        SCOPED_TRACE(c.what);
        // A fresh image for each case, so one case's damage does not reach the next.
        petest::Image image = FixtureImage();
        c.editImage(image);
        Bytes file = petest::Build(image).file;
        c.editFile(file);
        const std::string path = Write(file);
        // Taken once the file is written, so that only the loader's own work falls between the two
        // readings.
        const Resources before;
        EXPECT_EQ(VN_LoadDriverImage(path.c_str()), nullptr);
        // Cleared so that the text seen below must come from the DIGITAL call; the MIDI call then
        // has to replace it with its own.
        VN_LastError = nullptr;
        EXPECT_EQ(VN_LoadDigitalDriver(path.c_str()), nullptr);
        EXPECT_STREQ(VN_LastError, kDigitalNotFound);
        EXPECT_EQ(VN_LoadMidiDriver(path.c_str()), nullptr);
        EXPECT_STREQ(VN_LastError, kMidiNotFound);
        EXPECT_EQ(Resources(), before);
    }
}

TEST_F(ImageLoaderTest, AMissingFileIsNotFound) {
    // Nothing is opened here, so the check is about blocks allocated before the open failed.
    const Resources before;
    EXPECT_EQ(VN_LoadDriverImage(scratch_.File("absent.drv").c_str()), nullptr);
    EXPECT_EQ(VN_LoadDigitalDriver(scratch_.File("absent.drv").c_str()), nullptr);
    EXPECT_STREQ(VN_LastError, kDigitalNotFound);
    EXPECT_EQ(Resources(), before);
}

TEST_F(ImageLoaderTest, EveryRefusedHeapRequestIsACleanRejection) {
    const std::string path = Write(petest::Build(FixtureImage()).file);
    // Refuse the first request, then the second, and so on, until the load
    // needs no more than the heap grants.
    bool loaded = false;
    // The upper limit only keeps the loop finite if no load ever succeeds; the last check then
    // reports that.
    for (int granted = 0; granted < 32 && !loaded; ++granted) {
        SCOPED_TRACE(granted);
        const Resources before;
        // Grants this many requests and refuses the next, so every round fails one step later in
        // the load and tests the clean-up of all that was obtained before.
        PlatformHeapFailAfter(granted);
        DriverImage* image = VN_LoadDriverImage(path.c_str());
        // Switched off at once, before the test itself needs the heap again for its readings and
        // messages.
        PlatformHeapFailNever();
        if (image != nullptr) {
            loaded = true;
            // Record, section table and one block per section with raw data.
            EXPECT_EQ(granted, 2 + 5);
            VN_FreeDriverImage(image);
        }
        EXPECT_EQ(Resources(), before);
    }
    EXPECT_TRUE(loaded);
}

TEST_F(ImageLoaderTest, ASectionLargerThanTheHeapCanGiveIsACleanRejection) {
    // A sparse file of 3.5 GB whose last section claims all but its first
    // 4 KB: the file holds every byte, but no 32-bit heap can give the block.
    constexpr std::uint32_t kRawAt = 0x1000;
    // The data ends at 0x1000 + 0xE0000000 = 0xE0001000, still below 4 GB, so the range checks
    // accept the section and the load gets as far as asking for the block.
    constexpr std::uint32_t kHugeSize = 0xE0000000u;
    petest::Image image = FixtureImage();
    // The raw bytes are left empty while size and position are given explicitly, so the writer
    // produces a small file whose header already claims the huge one.
    image.sections.push_back({"huge", 0x100000, 0, {}, kHugeSize, kRawAt});
    const std::string path = Write(petest::Build(image).file);
    // The large-file flag is needed because the final size is beyond what a signed 32-bit file
    // offset can express.
    const int fd = open(path.c_str(), O_WRONLY | O_LARGEFILE);
    ASSERT_GE(fd, 0);
    // Extending the file this way leaves a hole, so hardly any disk space is used. The first
    // operand is made 64 bits wide so that the sum is too.
    const bool sized = ftruncate64(fd, off64_t{kRawAt} + kHugeSize) == 0;
    close(fd);
    // Some file systems refuse such a size. That says nothing about the loader, so the test is
    // skipped instead of failing.
    if (!sized) GTEST_SKIP() << "no sparse file of 3.5 GB here";
    const Resources before;
    EXPECT_EQ(VN_LoadDigitalDriver(path.c_str()), nullptr);
    EXPECT_STREQ(VN_LastError, kDigitalNotFound);
    EXPECT_EQ(Resources(), before);
}

// ------------------------------------------------------------ layout

TEST_F(ImageLoaderTest, SectionsGetExactlyTheirRawDataAndTheHeaderAsRead) {
    FixtureParts parts = MakeFixtureParts();
    // A separate build of the same parts supplies the file bytes that the loaded image is compared
    // with.
    const petest::Built built = petest::Build(loadertest::ImageOf(parts));
    ASSERT_NE(Load(loadertest::ImageOf(parts)), nullptr);

    // Both header copies must match the file byte for byte; the PE header starts at 0x40 and the
    // optional header 24 bytes later.
    EXPECT_EQ(std::memcmp(image_->headers, built.file.data() + 0x40, vnpe::kHeadersSize), 0);
    EXPECT_EQ(std::memcmp(image_->optionalHeader, built.file.data() + 0x40 + 24,
                          vnpe::kOptionalFieldsSize),
              0);
    EXPECT_EQ(VN_ImageSectionCount(image_), 6);
    EXPECT_EQ(VN_ImageBase(image_), loadertest::kImageBase);

    DriverSection* data = Section(".data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->sizeOfRawData, loadertest::kDataRawSize);
    EXPECT_EQ(data->virtualAddress, loadertest::kDataRva);
    EXPECT_EQ(data->pointerToRawData, built.rawAt[1]);
    // Compares the last 16 bytes of the 40-byte section header, those after PointerToRawData,
    // which the loader must carry over unchanged.
    EXPECT_EQ(std::memcmp(data->rest, built.file.data() + 0x40 + 24 + 224 + 40 + 24, 16), 0);
    // VirtualSize (0x100) gave way to the block address; the block holds the
    // 32 raw bytes (relocated words aside) and the tail has no memory.
    EXPECT_NE(data->loadAddress, 0u);
    // The block address is kept in the field that held VirtualSize in the file, so both 0 and the
    // old 0x100 would mean that it was not filled in.
    EXPECT_NE(data->loadAddress, loadertest::kDataVirtualSize);
    // The first 8 bytes are two relocated words, which differ from the file by design, so the
    // comparison starts after them.
    EXPECT_EQ(
        std::memcmp(BlockOf(data) + 8, parts.data.raw.data() + 8, loadertest::kDataRawSize - 8), 0);
    // The translation goes by raw size: offset 31 is the last of the 32 bytes, and offset 32 gives
    // null although VirtualSize would reach to 0x100.
    EXPECT_EQ(VN_RvaToPointer(image_, loadertest::kDataRva + 31), BlockOf(data) + 31);
    EXPECT_EQ(VN_RvaToPointer(image_, loadertest::kDataRva + 32), nullptr);
    EXPECT_EQ(VN_RvaToPointer(image_, loadertest::kDataRva - 1), nullptr);
    EXPECT_EQ(std::memcmp(Block(".rdata"), parts.rdata.raw.data(), parts.rdata.raw.size()), 0);
}

TEST_F(ImageLoaderTest, ASectionWithoutRawDataGetsNoBlockAndNoRvaInIt) {
    ASSERT_NE(Load(FixtureImage()), nullptr);
    DriverSection* bss = Section(".bss");
    ASSERT_NE(bss, nullptr);
    // The field must become 0; if it kept the file's VirtualSize, later code would take that
    // number for an address.
    EXPECT_EQ(bss->loadAddress, 0u);
    // First, inner and last address of the section's 0x100 bytes, none of which has memory behind
    // it.
    for (std::uint32_t rva :
         {loadertest::kBssRva, loadertest::kBssRva + 0x10, loadertest::kBssRva + 0xFF}) {
        EXPECT_EQ(VN_RvaToPointer(image_, rva), nullptr) << rva;
    }
}

TEST_F(ImageLoaderTest, SameNamedAndOverlappingSectionsResolveToTheFirst) {
    FixtureParts parts = MakeFixtureParts();
    petest::Image image = loadertest::ImageOf(parts);
    // The two sections cover 0x7000 to 0x701F and 0x7010 to 0x702F, and their fill bytes differ so
    // that the data shows which one answered.
    petest::Section first{"dup", 0x7000, 0, Bytes(0x20, 0x11)};
    petest::Section second{"dup", 0x7010, 0, Bytes(0x20, 0x22)};
    image.sections.push_back(first);
    image.sections.push_back(second);
    ASSERT_NE(Load(image), nullptr);
    DriverSection* found = VN_FindSection(image_, "dup");
    // The fixture's six sections come first, so the added ones have indexes 6 and 7.
    ASSERT_EQ(found, &image_->sections[6]);
    DriverSection* later = &image_->sections[7];
    // 0x7018 lies in both; the first in the table translates it.
    EXPECT_EQ(VN_RvaToPointer(image_, 0x7018), BlockOf(found) + 0x18);
    EXPECT_EQ(*static_cast<std::uint8_t*>(VN_RvaToPointer(image_, 0x7018)), 0x11);
    // Past the first one's end, the second still does.
    EXPECT_EQ(VN_RvaToPointer(image_, 0x7028), BlockOf(later) + 0x18);
}

TEST_F(ImageLoaderTest, SectionNamesMatchExactly) {
    struct NameCase {
        const char* inFile;
        const char* wanted;
        bool found;
    };
    // An eight-letter name fills its field and has no NUL there. A comparison of eight characters
    // alone would wrongly accept "abcdefghi", and one that stopped at the shorter name would
    // accept "abcdefg". An empty name is an ordinary name and matches an empty one.
    const NameCase cases[] = {
        {".code", ".code", true},       {".code", ".cod", false},
        {".code", ".codex", false},     {".code", ".CODE", false},
        {"abcdefgh", "abcdefgh", true}, {"abcdefgh", "abcdefghi", false},
        {"abcdefgh", "abcdefg", false}, {"", "", true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.inFile) + " / " + c.wanted);
        petest::Image image = FixtureImage();
        image.sections.push_back({c.inFile, 0x8000, 0, Bytes(4, 0)});
        ASSERT_NE(Load(image), nullptr);
        DriverSection* found = VN_FindSection(image_, c.wanted);
        if (c.found) {
            // The added section is always the seventh, so this also shows that the match is that
            // section and not one from the fixture.
            EXPECT_EQ(found, &image_->sections[6]);
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }
}

TEST_F(ImageLoaderTest, RvaRangesDoNotWrapAround) {
    // A section that reaches past 2^32 in RVA space: its end does not wrap
    // to a small number, so its upper RVAs translate and low ones do not.
    petest::Image image = FixtureImage();
    // The range runs from 0xFFFFFF00 to 2^32 + 0x100, so only its first 0x100 bytes can be named
    // by a 32-bit RVA.
    image.sections.push_back({"high", 0xFFFFFF00u, 0, Bytes(0x200, 0x5A)});
    ASSERT_NE(Load(image), nullptr);
    std::uint8_t* high = Block("high");
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(VN_RvaToPointer(image_, 0xFFFFFFFFu), high + 0xFF);
    // In wrapping arithmetic 0x50 - 0xFFFFFF00 is 0x150, which is below the size 0x200. A check on
    // that difference alone would accept this RVA, so the start has to be compared as well.
    EXPECT_EQ(VN_RvaToPointer(image_, 0x50), nullptr);
    // The lookups accept a null image and answer null, so callers may chain them without a test of
    // their own.
    EXPECT_EQ(VN_RvaToPointer(nullptr, 0x1000), nullptr);
    EXPECT_EQ(VN_FindSection(nullptr, ".text"), nullptr);
}

// ------------------------------------------------------------ relocation

// The relocation fixture: .text holds 16 words, each set to an address the
// case chooses; .reloc holds the case's blocks.
constexpr std::uint32_t kWords = 16;
constexpr std::uint32_t kBase = loadertest::kImageBase;

// What must have become of a stored word: left as in the file, set to 0, or turned into the
// address of a byte in the .text or .data block.
enum class Outcome { Unchanged, Zero, IntoText, IntoData };
struct WordExpect {
    std::uint32_t word;   // index in .text
    std::uint32_t value;  // address stored in the file
    Outcome outcome;
    std::uint32_t offset = 0;  // for IntoText / IntoData: offset in that block
};

// One case: the relocation blocks to apply, the words in .text they are aimed at with the expected
// results, and any loose bytes that follow the last block.
struct RelocCase {
    const char* what;
    std::vector<petest::RelocBlock> blocks;
    std::vector<WordExpect> words;
    Bytes trailing = {};  // raw bytes after the blocks
};

// Gives the byte offset of a word within its page. With 16 words the largest is 60, well inside
// the 12 bits that a relocation entry has for it.
std::uint16_t At(std::uint32_t word) {
    return static_cast<std::uint16_t>(4 * word);
}

// The cases fall into three groups: how a target is translated, which entries or blocks are passed
// over, and what ends the walk. After a block that ends it, the later words must still hold their
// file values.
std::vector<RelocCase> RelocCases() {
    using petest::RelocBlock;
    const std::uint32_t text = loadertest::kTextRva;
    const std::uint32_t data = loadertest::kDataRva;
    // A stored address minus the image base is an RVA, and the word becomes the address of that
    // byte in its block, or 0 if no raw byte is there. For base - 4 the difference wraps to
    // 0xFFFFFFFC, which lies in no section. In the case at the end of .text, offset 62 would need
    // bytes 62 to 65 of a 64-byte block, so it is skipped.
    return {
        {"HIGHLOW into initialised data and into the code",
         {{text, {HighLow(At(0)), HighLow(At(1))}}},
         {{0, kBase + data + 4, Outcome::IntoData, 4},
          {1, kBase + text + 8, Outcome::IntoText, 8}}},
        {"targets without raw data become 0",
         {{text, {HighLow(At(0)), HighLow(At(1)), HighLow(At(2)), HighLow(At(3))}}},
         {{0, kBase + data + loadertest::kDataRawSize, Outcome::Zero},  // uninitialised tail
          {1, kBase + loadertest::kBssRva, Outcome::Zero},              // no raw data at all
          {2, kBase - 4, Outcome::Zero},                                // below the image base
          {3, kBase + data + loadertest::kDataRawSize - 1, Outcome::IntoData,
           loadertest::kDataRawSize - 1}}},
        {"entries of other types are skipped",
         {{text,
           {static_cast<std::uint16_t>(At(0)),           // ABSOLUTE
            static_cast<std::uint16_t>(0xA000 | At(1)),  // DIR64
            static_cast<std::uint16_t>(0x1000 | At(2)),  // HIGH
            HighLow(At(3))}}},
         {{0, kBase + data, Outcome::Unchanged},
          {1, kBase + data, Outcome::Unchanged},
          {2, kBase + data, Outcome::Unchanged},
          {3, kBase + data, Outcome::IntoData, 0}}},
        {"a block whose page lies in no section is skipped whole",
         // Page 0xF00 is in no section, though page + 0x100 + 4 would be .text.
         {{0x0F00, {HighLow(0x100 + At(0))}}, {text, {HighLow(At(1))}}},
         {{0, kBase + data, Outcome::Unchanged}, {1, kBase + data + 8, Outcome::IntoData, 8}}},
        {"SizeOfBlock 0 ends the walk",
         {{text, {HighLow(At(0))}}, {text, {HighLow(At(1))}, 0u}, {text, {HighLow(At(2))}}},
         {{0, kBase + data, Outcome::IntoData, 0},
          {1, kBase + data, Outcome::Unchanged},
          {2, kBase + data, Outcome::Unchanged}}},
        {"SizeOfBlock below 8 ends the walk",
         {{text, {HighLow(At(0))}}, {text, {HighLow(At(1))}, 4u}, {text, {HighLow(At(2))}}},
         {{0, kBase + data, Outcome::IntoData, 0},
          {1, kBase + data, Outcome::Unchanged},
          {2, kBase + data, Outcome::Unchanged}}},
        {"SizeOfBlock past the bytes left ends the walk",
         {{text, {HighLow(At(0))}}, {text, {HighLow(At(1))}, 0x1000u}},
         {{0, kBase + data, Outcome::IntoData, 0}, {1, kBase + data, Outcome::Unchanged}}},
        {"a page address of 0 ends the walk",
         {{0, {HighLow(At(0))}}, {text, {HighLow(At(1))}}},
         {{0, kBase + data, Outcome::Unchanged}, {1, kBase + data, Outcome::Unchanged}}},
        {"fix-ups past or straddling the end of the block are skipped",
         {{text,
           {HighLow(4 * kWords), HighLow(4 * kWords - 2), HighLow(4 * kWords + 0xF00),
            HighLow(At(kWords - 1))}}},
         // The straddling fix-up would have changed the top half of the
         // last word had it been applied.
         {{kWords - 1, kBase + data + 12, Outcome::IntoData, 12}}},
        {"bytes too few for a block header end the walk",
         {{text, {HighLow(At(0))}}},
         {{0, kBase + data, Outcome::IntoData, 0}},
         {0x00, 0x10, 0x00, 0x00, 0x30}},
    };
}

TEST_F(ImageLoaderTest, RelocationCases) {
    for (const RelocCase& c : RelocCases()) {
        SCOPED_TRACE(c.what);
        FixtureParts parts = MakeFixtureParts();
        // This overwrites the entry's code with data words. It does no harm because these tests
        // only load the image and never run it.
        parts.text.raw.assign(4 * kWords, 0);
        for (const WordExpect& w : c.words) Put32(parts.text.raw, 4 * w.word, w.value);
        parts.reloc.raw = petest::RelocData(c.blocks);
        parts.reloc.raw.insert(parts.reloc.raw.end(), c.trailing.begin(), c.trailing.end());
        // Kept from before the load, to compare with words that no relocation should have touched.
        const Bytes textInFile = parts.text.raw;
        ASSERT_NE(Load(loadertest::ImageOf(parts)), nullptr);
        // The blocks have new addresses after each Load, so they are looked up inside the loop.
        std::uint8_t* text = Block(".text");
        std::uint8_t* data = Block(".data");
        ASSERT_NE(text, nullptr);
        ASSERT_NE(data, nullptr);
        std::vector<bool> checked(kWords, false);
        for (const WordExpect& w : c.words) {
            SCOPED_TRACE(w.word);
            checked[w.word] = true;
            const std::uint32_t got = Get32(text + 4 * w.word);
            switch (w.outcome) {
                case Outcome::Unchanged:
                    EXPECT_EQ(got, w.value);
                    break;
                case Outcome::Zero:
                    EXPECT_EQ(got, 0u);
                    break;
                case Outcome::IntoText:
                    // The expected value depends on where the heap placed the block, so it is
                    // computed from the block and not written as a constant.
                    EXPECT_EQ(got, AddressOf(text + w.offset));
                    break;
                case Outcome::IntoData:
                    EXPECT_EQ(got, AddressOf(data + w.offset));
                    break;
            }
        }
        // Words that no case names keep their file bytes.
        for (std::uint32_t i = 0; i < kWords; ++i) {
            // The named words were judged above; what remains must equal the file, which catches a
            // fix-up applied at a wrong offset.
            if (checked[i]) continue;
            EXPECT_EQ(Get32(text + 4 * i), Get32(textInFile.data() + 4 * i)) << i;
        }
    }
}

TEST_F(ImageLoaderTest, TheWalkCountsDownInTheRelocSectionItself) {
    FixtureParts parts = MakeFixtureParts();
    // Two blocks (12 + 12 bytes) then a terminating page address of 0.
    parts.reloc.raw = petest::RelocData({{loadertest::kTextRva, {HighLow(1), 0}},
                                         {loadertest::kDataRva, {HighLow(0), HighLow(4)}},
                                         {0, {}}});
    // Each full block has an 8-byte header and two 2-byte entries, 12 bytes; the last is a header
    // alone, so 12 + 12 + 8 = 32.
    ASSERT_EQ(parts.reloc.raw.size(), 32u);
    ASSERT_NE(Load(loadertest::ImageOf(parts)), nullptr);
    DriverSection* reloc = Section(".reloc");
    ASSERT_NE(reloc, nullptr);
    // The loader takes each block's size off sizeOfRawData as it goes: 32 - 24 leaves 8. After a
    // load this field is thus what was left over, not the size in the file.
    EXPECT_EQ(reloc->sizeOfRawData, 8u);  // the terminator was not walked
    EXPECT_NE(VN_RvaToPointer(image_, loadertest::kRelocRva + 7), nullptr);
    // Since RVA translation uses the same field, the shrunken size also shortens the part of
    // .reloc that can be reached, to offsets 0 to 7.
    EXPECT_EQ(VN_RvaToPointer(image_, loadertest::kRelocRva + 8), nullptr);

    // Walked to its end, nothing inside ".reloc" translates any more.
    parts.reloc.raw.resize(24);
    // Without the terminator the 24 bytes are used up exactly, so the walk stops because nothing
    // is left and not because of a zero page address.
    ASSERT_NE(Load(loadertest::ImageOf(parts)), nullptr);
    EXPECT_EQ(Section(".reloc")->sizeOfRawData, 0u);
    EXPECT_EQ(VN_RvaToPointer(image_, loadertest::kRelocRva), nullptr);
}

TEST_F(ImageLoaderTest, WithoutRelocSectionTheImageLoadsUnrelocated) {
    petest::Image image = FixtureImage();
    // .reloc is the fixture's last section, so this takes away it and no other.
    image.sections.pop_back();  // .reloc
    ASSERT_NE(Load(image), nullptr);
    // The load succeeds but the words still hold addresses under the preferred base, so code in
    // such an image must not be expected to find its data.
    EXPECT_EQ(Get32(Block(".data")), kBase + loadertest::kTextRva);
    // Offset 1 is the address operand that follows the one-byte opcode of the entry's first
    // instruction.
    EXPECT_EQ(Get32(Block(".text") + 1), kBase + loadertest::kDataRva);
}

// ------------------------------------------------------------ exports

struct ExportCase {
    const char* what;
    std::vector<petest::Export> exports;
    // Changes the finished export block before it is put into the image, so a case can spoil
    // single fields of an otherwise valid table.
    std::function<void(petest::ExportLayout&)> edit;
    const char* wanted;
    // Wide and signed, so that -1 can mean "not found" beside real offsets, among which 0 is a
    // valid one.
    std::int64_t expectTextOffset;  // -1: not found
};

std::vector<ExportCase> ExportCases() {
    const std::uint32_t text = loadertest::kTextRva;
    auto none = [](petest::ExportLayout&) {};
    // Deliberately not in alphabetical order: a search that relied on sorted names could miss an
    // entry. Each name has its own function offset, so a wrong pairing shows.
    const std::vector<petest::Export> three = {
        {"Zeta", text + 0x10}, {"InitDriver_", text + 0x04}, {"Alpha", text + 0x08}};
    // Two cases set NumberOfFunctions to 0xFFFFFFFF: the search has to stop at the end of the
    // block, both when the name is found on the way and when it is absent. A name that matches but
    // whose function RVA, such as 0x9000, lies in no section also counts as not found.
    return {
        {"exact name", {{"InitDriver_", text}}, none, "InitDriver_", 0},
        {"other case of letters", {{"InitDriver_", text}}, none, "initdriver_", -1},
        {"a prefix or a longer name is no match",
         {{"InitDriver", text}, {"InitDriver_x", text + 4}},
         none,
         "InitDriver_",
         -1},
        {"names out of order with their functions pair by position", three, none, "InitDriver_", 4},
        {"names out of order, another one", three, none, "Alpha", 8},
        {"function RVA in no section", {{"InitDriver_", 0x9000}}, none, "InitDriver_", -1},
        {"name array past the end of .edata", three,
         [](petest::ExportLayout& l) {
             // In the export directory, offset 32 holds the RVA of the name array, 28 that of the
             // function array and 20 the number of functions. Here the name array starts on the
             // first byte after the block.
             Put32(l.raw, 32, loadertest::kEdataRva + static_cast<std::uint32_t>(l.raw.size()));
         },
         "Zeta", -1},
        {"name array below .edata", three,
         [](petest::ExportLayout& l) { Put32(l.raw, 32, loadertest::kTextRva); }, "Zeta", -1},
        {"function array outside .edata", three,
         [](petest::ExportLayout& l) { Put32(l.raw, 28, loadertest::kEdataRva + 0x10000); }, "Zeta",
         -1},
        {"NumberOfFunctions far larger than the arrays, name inside", three,
         [](petest::ExportLayout& l) { Put32(l.raw, 20, 0xFFFFFFFFu); }, "Alpha", 8},
        {"NumberOfFunctions far larger than the arrays, name absent", three,
         [](petest::ExportLayout& l) { Put32(l.raw, 20, 0xFFFFFFFFu); }, "Omega", -1},
        {"arrays that run off the block: only whole entries count", three,
         [](petest::ExportLayout& l) {
             // The name array moves to the block's last 6 bytes: one whole
             // entry (pointing at "Alpha") fits, paired with Zeta's function.
             const auto size = static_cast<std::uint32_t>(l.raw.size());
             // Six bytes hold one whole 4-byte entry and half of another, so exactly one name may
             // be read.
             l.raw.resize(size + 6, 0);
             Put32(l.raw, size, l.nameRvas[2]);
             // "Alpha" is now the first name, and pairing by position gives it the first function,
             // Zeta's at 0x10.
             Put32(l.raw, 32, loadertest::kEdataRva + size);
         },
         "Alpha", 0x10},
        {"a name without a NUL before the end of its block",
         {{"InitDriver_", text}},
         [](petest::ExportLayout& l) {
             // Rewrite the only name to the block's last 11 bytes, unended.
             const char name[] = "InitDriver_";
             const auto at = static_cast<std::uint32_t>(l.raw.size());
             // Copies the 11 letters without the NUL. The comparison must stop at the end of the
             // block and report no match, even though every letter agrees.
             l.raw.insert(l.raw.end(), name, name + 11);
             // namesRva is an RVA, so subtracting the start of .edata gives the position of the
             // name array within the raw bytes.
             Put32(l.raw, l.namesRva - loadertest::kEdataRva, loadertest::kEdataRva + at);
         },
         "InitDriver_",
         -1},
        {"export directory shorter than 40 bytes",
         {{"InitDriver_", text}},
         [](petest::ExportLayout& l) { l.raw.resize(36); },
         "InitDriver_",
         -1},
        {"a name in another section",
         {{"InitDriver_", text}},
         [](petest::ExportLayout& l) {
             // "driver data" lies in .rdata at offset 8.
             Put32(l.raw, l.namesRva - loadertest::kEdataRva, loadertest::kRdataRva + 8);
         },
         "driver data",
         0},
    };
}

TEST_F(ImageLoaderTest, ExportCases) {
    for (const ExportCase& c : ExportCases()) {
        SCOPED_TRACE(c.what);
        FixtureParts parts = MakeFixtureParts();
        petest::ExportLayout layout = petest::ExportData(loadertest::kEdataRva, c.exports);
        // The edit has to come before the bytes are copied into the section, or it would have no
        // effect on the image.
        c.edit(layout);
        parts.edata.raw = layout.raw;
        // Damaged exports do not stop the image from loading; they only show when a name is looked
        // up.
        ASSERT_NE(Load(loadertest::ImageOf(parts)), nullptr);
        void* found = VN_FindExport(image_, c.wanted);
        if (c.expectTextOffset < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            // The result is an address in the loaded code block, so it is compared relative to
            // that block.
            EXPECT_EQ(found, Block(".text") + c.expectTextOffset);
        }
    }
}

// These files are valid images, so they pass the loading step and fail at the entry lookup. That
// gives the second message text, and the loaded image has to be released on this path.
TEST_F(ImageLoaderTest, AMissingEntryEndsWithTheInitiationDataMessageAndReleasesTheImage) {
    struct MissingCase {
        const char* what;
        std::function<void(petest::Image&)> edit;
    };
    const MissingCase cases[] = {
        {"name in another case",
         [](petest::Image& i) {
             // Section 4 is .edata; the new table is well formed, but its only name differs in the
             // case of two letters.
             i.sections[4].raw =
                 petest::ExportData(loadertest::kEdataRva, {{"initdriver_", loadertest::kTextRva}})
                     .raw;
         }},
        {"no .edata", [](petest::Image& i) { i.sections[4].name = ".edatx"; }},
        {".edata without raw data",
         [](petest::Image& i) {
             // Without raw data the section keeps its name and place in the table but gets no
             // block, so the lookup finds the section and nothing to read in it.
             i.sections[4].raw.clear();
             i.sections[4].virtualSize = 0x100;
         }},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.what);
        petest::Image image = FixtureImage();
        c.edit(image);
        const std::string path = Write(petest::Build(image).file);
        const Resources before;
        VN_LastError = nullptr;
        EXPECT_EQ(VN_LoadDigitalDriver(path.c_str()), nullptr);
        EXPECT_STREQ(VN_LastError, kDigitalNoInit);
        EXPECT_EQ(VN_LoadMidiDriver(path.c_str()), nullptr);
        EXPECT_STREQ(VN_LastError, kMidiNoInit);
        // Unlike a successful load, which keeps its blocks, both failed calls must give back
        // everything they allocated.
        EXPECT_EQ(Resources(), before);
    }
}

TEST_F(ImageLoaderTest, FreeingNullDoesNothing) {
    const Resources before;
    VN_FreeDriverImage(nullptr);
    EXPECT_EQ(Resources(), before);
}

}  // namespace
