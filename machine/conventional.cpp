// Conventional memory and its paragraph allocator: first fit over a small
// table of blocks (no memory control blocks inside the region itself, so a
// program that overruns a block damages only data, not the allocator).
#include "machine/conventional.h"

#include <sys/mman.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "machine/machine.h"

namespace vnpc {
namespace {

struct Block {
    bool used = false;
    std::uint16_t segment = 0;
    std::uint16_t paragraphs = 0;
};

std::array<Block, conventional::kMaxBlocks> g_blocks{};
bool g_mapped = false;
bool g_mapFailed = false;

std::uint32_t BlockEnd(const Block& block) {
    return static_cast<std::uint32_t>(block.segment) + block.paragraphs;
}

// The free paragraphs from `segment` up to the next block above it (0 when
// `segment` lies inside a block).
std::uint32_t FreeRunFrom(std::uint32_t segment) {
    std::uint32_t end = conventional::kEndSegment;
    for (const Block& block : g_blocks) {
        if (!block.used) continue;
        if (segment >= block.segment && segment < BlockEnd(block)) return 0;
        if (block.segment >= segment && block.segment < end) end = block.segment;
    }
    return end - segment;
}

// Free runs start at the bottom of the region or right above a block.
template <typename Visit>
void ForEachFreeRun(Visit visit) {
    visit(conventional::kFirstSegment, FreeRunFrom(conventional::kFirstSegment));
    for (const Block& block : g_blocks)
        if (block.used) visit(BlockEnd(block), FreeRunFrom(BlockEnd(block)));
}

bool MapRegion() {
    if (g_mapped) return true;
    if (g_mapFailed) return false;
    void* const wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(kConventionalBase));
    const std::size_t bytes = kConventionalEnd - kConventionalBase;
    void* const got = mmap(wanted, bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == wanted) {
        g_mapped = true;
        return true;
    }
    // An old kernel takes the flag as a hint and maps elsewhere.
    if (got != MAP_FAILED) munmap(got, bytes);
    std::fprintf(stderr, "vnpc: conventional memory cannot be mapped at 0x%X: %s\n",
                 static_cast<unsigned>(kConventionalBase),
                 got == MAP_FAILED ? std::strerror(errno) : "mapped elsewhere");
    g_mapFailed = true;
    return false;
}

}  // namespace

namespace conventional {

bool Reset() {
    g_blocks.fill(Block{});
    if (!MapRegion()) return false;
    std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(kConventionalBase)), 0,
                kConventionalEnd - kConventionalBase);
    return true;
}

bool Mapped() {
    return g_mapped;
}

Allocation Allocate(std::uint16_t paragraphs) {
    std::uint32_t bestStart = 0;
    std::uint32_t largest = 0;
    bool found = false;
    if (g_mapped) {
        ForEachFreeRun([&](std::uint32_t start, std::uint32_t length) {
            if (length > largest) largest = length;
            const bool fits = paragraphs != 0 && length >= paragraphs;
            if (fits && (!found || start < bestStart)) {
                bestStart = start;
                found = true;
            }
        });
    }
    int slot = 0;
    while (slot < kMaxBlocks && g_blocks[slot].used) ++slot;
    if (!found || slot == kMaxBlocks)
        return Allocation{false, 0, 0,
                          static_cast<std::uint16_t>(slot == kMaxBlocks ? 0 : largest)};
    g_blocks[slot] = Block{true, static_cast<std::uint16_t>(bestStart), paragraphs};
    return Allocation{true, static_cast<std::uint16_t>(bestStart),
                      static_cast<std::uint16_t>(kFirstBlockSelector + 8 * slot), 0};
}

bool Free(std::uint16_t selector) {
    if (selector < kFirstBlockSelector || (selector - kFirstBlockSelector) % 8 != 0) return false;
    const int slot = (selector - kFirstBlockSelector) / 8;
    if (slot >= kMaxBlocks || !g_blocks[slot].used) return false;
    g_blocks[slot] = Block{};
    return true;
}

}  // namespace conventional

std::uint8_t* ConventionalPointer(std::uint32_t linear) {
    if (!g_mapped || linear < kConventionalBase || linear >= kConventionalEnd) return nullptr;
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(linear));
}

}  // namespace vnpc
