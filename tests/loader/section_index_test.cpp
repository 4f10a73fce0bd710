// The section index against its definition (the first section in table
// order whose range holds the RVA), and the loader with many sections: the
// same relocated image whether it translates through the index or, when the
// heap gives the index no memory, by walking its table.
#include "drivers/section_index.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "drivers/loader.h"
#include "platform/heap_faults.h"
#include "tests/loader/loader_support.h"
#include "tests/support/pe_builder.h"

namespace {

struct Range {
    std::uint32_t start, size;
    bool matches;
};

std::uint32_t FirstHolding(const std::vector<Range>& ranges, std::uint32_t rva,
                           std::uint32_t leftOut) {
    for (std::uint32_t i = 0; i < ranges.size(); ++i) {
        const Range& r = ranges[i];
        if (i == leftOut || !r.matches || r.size == 0) continue;
        if (rva >= r.start && rva - r.start < r.size) return i;
    }
    return SectionIndex::kNone;
}

// Random tables of overlapping, nested, empty, refused and wrapping ranges,
// each asked at every range's edges and at random RVAs.
TEST(SectionIndex, FindsTheFirstSectionInTableOrderThatHoldsTheRva) {
    std::mt19937 random(20261225);
    for (int table = 0; table < 200; ++table) {
        SCOPED_TRACE(table);
        const std::uint32_t count = 1 + random() % 64;
        std::vector<Range> ranges;
        for (std::uint32_t i = 0; i < count; ++i) {
            const bool near = random() % 4 != 0;  // most ranges crowd one area
            const std::uint32_t start =
                near ? 0x1000 + random() % 0x400 : static_cast<std::uint32_t>(random());
            const std::uint32_t size = random() % 5 == 0 ? 0 : 1 + random() % 0x300;
            ranges.push_back({start, size, random() % 8 != 0});
        }
        ranges.push_back({0xFFFFFF00u, 0x200, true});  // ends past 4 GB
        const std::uint32_t leftOut = random() % 2 ? random() % count : SectionIndex::kNone;
        std::vector<std::uint64_t> storage(
            SectionIndex::StorageBytes(static_cast<std::uint32_t>(ranges.size())) / 8 + 1);
        SectionIndex index;
        index.Build(
            storage.data(), static_cast<std::uint32_t>(ranges.size()),
            [&](std::uint32_t i, std::uint32_t& start, std::uint32_t& size) {
                start = ranges[i].start;
                size = ranges[i].size;
                return ranges[i].matches;
            },
            leftOut);
        std::vector<std::uint32_t> asked = {0, 0xFFFFFFFFu};
        for (const Range& r : ranges) {
            for (const std::uint32_t d : {0u, 1u, r.size - 1, r.size}) asked.push_back(r.start + d);
            asked.push_back(r.start - 1);
        }
        for (int i = 0; i < 200; ++i) asked.push_back(0x1000 + random() % 0x800);
        std::size_t wrong = 0;
        for (const std::uint32_t rva : asked) {
            wrong += index.Find(rva) != FirstHolding(ranges, rva, leftOut);
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// An image of 40 sections, many of them overlapping ".data" and ".reloc",
// whose fix-ups point into every one of them, into ".reloc" itself (which
// shrinks as the walk goes) and nowhere.
struct ManySections {
    static constexpr std::uint32_t kDataRva = loadertest::kDataRva;
    static constexpr std::uint32_t kRelocRva = 0x6000;
    static constexpr std::uint32_t kFixups = 400;
    static constexpr std::uint32_t kLateFixups = 60;  // one block each
    petest::Image image;
    std::uint32_t rawSections = 0;

    // What fix-up f points at.
    static std::uint32_t TargetRva(std::uint32_t f, const std::vector<petest::Section>& extra) {
        switch (f % 4) {
            case 0:  // one of the extra sections
                return extra[f % extra.size()].virtualAddress + f % 16;
            case 1:  // ".reloc" or the sections over it
                return kRelocRva + (f * 13) % 0x300;
            case 2:  // ".data" or the sections over it
                return kDataRva + (f * 7) % (kFixups * 4);
            default:  // no section
                return 0x70000000 + f;
        }
    }

    ManySections() {
        loadertest::FixtureParts parts = loadertest::MakeFixtureParts();
        parts.data.raw.assign((kFixups + kLateFixups) * 4, 0);
        std::mt19937 random(7);
        std::vector<petest::Section> extra;
        for (int i = 0; i < 34; ++i) {
            // Overlapping .data, the far end of .reloc, each other, or alone.
            const std::uint32_t base = i % 3 == 0   ? kDataRva
                                       : i % 3 == 1 ? kRelocRva + 0x200
                                                    : 0x9000;
            petest::Section s{"x" + std::to_string(i), base + (random() % 64) * 16};
            s.raw.assign(16 + random() % 256, static_cast<std::uint8_t>(i));
            extra.push_back(s);
        }
        std::vector<std::uint16_t> entries;
        for (std::uint32_t f = 0; f < kFixups; ++f) {
            petest::Put32(parts.data.raw, f * 4, loadertest::kImageBase + TargetRva(f, extra));
            entries.push_back(petest::HighLow(static_cast<std::uint16_t>(f * 4)));
        }
        // One block for those, then a block for each late fix-up, each
        // pointing into ".reloc" nearer its start as the walk shrinks it.
        std::vector<petest::RelocBlock> blocks = {{kDataRva, entries}};
        for (std::uint32_t i = 0; i < kLateFixups; ++i) {
            const std::uint32_t at = (kFixups + i) * 4;
            petest::Put32(parts.data.raw, at, loadertest::kImageBase + kRelocRva + 360 + 4 * i);
            blocks.push_back({kDataRva, {petest::HighLow(static_cast<std::uint16_t>(at))}});
        }
        parts.reloc.virtualAddress = kRelocRva;
        parts.reloc.raw = petest::RelocData(blocks);
        image = loadertest::ImageOf(parts);
        // Some overlapping sections come before ".reloc" in the table, some after.
        image.sections.insert(image.sections.begin() + 2, extra.begin(), extra.begin() + 17);
        image.sections.insert(image.sections.end(), extra.begin() + 17, extra.end());
        // Last in the table, under what the walk takes from ".reloc": an RVA
        // there is ".reloc"'s until the walk has shrunk it past, then this one's.
        petest::Section under{"under", kRelocRva + 0x100};
        under.raw.assign(0x400, 0xEE);
        image.sections.push_back(under);
        for (const petest::Section& s : image.sections) rawSections += !s.raw.empty();
    }
};

// Where a relocated word points: the section (by table position) and the
// offset in its block, or none. The blocks' sizes are the file's (".reloc"
// has shrunk in the table by the walk).
std::pair<int, std::uint32_t> TargetOf(const DriverImage* image, const petest::Image& file,
                                       std::uint32_t value) {
    for (int i = 0; i < VN_ImageSectionCount(image); ++i) {
        const std::uint32_t block = image->sections[i].loadAddress;
        const std::size_t size = file.sections[std::size_t(i)].raw.size();
        if (block != 0 && value >= block && value - block < size) return {i, value - block};
    }
    return {-1, value};
}

std::vector<std::pair<int, std::uint32_t>> Targets(DriverImage* image, const petest::Image& file) {
    std::vector<std::pair<int, std::uint32_t>> targets;
    const DriverSection* data = VN_FindSection(image, ".data");
    const auto* words =
        reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(data->loadAddress));
    for (std::uint32_t f = 0; f < ManySections::kFixups + ManySections::kLateFixups; ++f) {
        targets.push_back(TargetOf(image, file, petest::Get32(words + 4 * f)));
    }
    return targets;
}

std::uint32_t AddressOf(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

TEST(SectionIndex, TheLoaderRelocatesAndFindsExportsAsByWalkingItsTable) {
    loadertest::ScratchDir scratch;
    const ManySections many;
    const std::string path = scratch.File("many.drv");
    vntest::WriteBytes(path, petest::Build(many.image).file);

    PlatformHeapFailNever();
    DriverImage* indexed = VN_LoadDriverImage(path.c_str());
    ASSERT_NE(indexed, nullptr);
    // Record, section table and blocks granted; the index's memory refused.
    PlatformHeapFailAfter(static_cast<int>(2 + many.rawSections));
    DriverImage* walked = VN_LoadDriverImage(path.c_str());
    void* walkedEntry = VN_FindExport(walked, "InitDriver_");
    PlatformHeapFailNever();
    ASSERT_NE(walked, nullptr);

    const auto indexedTargets = Targets(indexed, many.image);
    const auto walkedTargets = Targets(walked, many.image);
    std::size_t differing = 0, inReloc = 0, under = 0, nowhere = 0;
    const int relocAt = static_cast<int>(VN_FindSection(walked, ".reloc") - walked->sections);
    for (std::size_t f = 0; f < walkedTargets.size(); ++f) {
        differing += indexedTargets[f] != walkedTargets[f];
        inReloc += walkedTargets[f].first == relocAt;
        under += walkedTargets[f].first == VN_ImageSectionCount(walked) - 1;
        nowhere += walkedTargets[f].first < 0;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(inReloc, 0u) << "some targets still lie in what the walk left of .reloc";
    EXPECT_GT(under, 0u) << "some targets lie where the walk has shrunk .reloc";
    EXPECT_GT(nowhere, 0u);
    EXPECT_EQ(VN_FindSection(indexed, ".reloc")->sizeOfRawData,
              VN_FindSection(walked, ".reloc")->sizeOfRawData);

    void* indexedEntry = VN_FindExport(indexed, "InitDriver_");
    ASSERT_NE(indexedEntry, nullptr);
    ASSERT_NE(walkedEntry, nullptr);
    EXPECT_EQ(TargetOf(indexed, many.image, AddressOf(indexedEntry)),
              TargetOf(walked, many.image, AddressOf(walkedEntry)));
    VN_FreeDriverImage(indexed);
    VN_FreeDriverImage(walked);
}

}  // namespace
