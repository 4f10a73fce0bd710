// The platform heap: blocks that can run code, zero-filled blocks, the
// requests it refuses, and the test build's refusal after N requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "platform/heap_faults.h"
#include "platform/platform.h"

namespace {

// mov eax, 42 ; ret
constexpr std::uint8_t kReturn42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
using CodeEntry = int (*)();

int RunCodeAt(std::uint8_t* where) {
    std::memcpy(where, kReturn42, sizeof kReturn42);
    return reinterpret_cast<CodeEntry>(where)();
}

class Heap : public ::testing::Test {
  protected:
    void SetUp() override {
        PlatformHeapFailNever();
        baseline_ = PlatformHeapLiveBlocks();
    }
    void TearDown() override {
        PlatformHeapFailNever();
        EXPECT_EQ(PlatformHeapLiveBlocks(), baseline_) << "blocks left behind";
    }
    int Live() const { return PlatformHeapLiveBlocks() - baseline_; }

  private:
    int baseline_ = 0;
};

struct BlockCase {
    const char* name;
    bool zeroFilled;
    std::uint32_t count;
    std::uint32_t size;
};

void PrintTo(const BlockCase& c, std::ostream* out) {
    *out << c.name;
}

class ExecutableBlock : public Heap, public ::testing::WithParamInterface<BlockCase> {};

// Code copied to the first and to the last bytes of a block runs; the last
// bytes of a block of several pages lie on a page of their own.
TEST_P(ExecutableBlock, RunsCodeAtItsStartAndAtItsEnd) {
    const BlockCase& c = GetParam();
    const std::uint32_t bytes = c.count * c.size;
    auto* block = static_cast<std::uint8_t*>(c.zeroFilled ? PlatformCalloc(c.count, c.size)
                                                          : PlatformMalloc(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Live(), 1);
    EXPECT_EQ(RunCodeAt(block), 42);
    EXPECT_EQ(RunCodeAt(block + bytes - sizeof kReturn42), 42);
    PlatformFree(block);
    EXPECT_EQ(Live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ExecutableBlock,
                         ::testing::Values(BlockCase{"SmallMalloc", false, 1, 6},
                                           BlockCase{"ThreePagesMalloc", false, 3, 4096},
                                           BlockCase{"LargeMalloc", false, 1, 300000},
                                           BlockCase{"SmallCalloc", true, 6, 1},
                                           BlockCase{"ThreePagesCalloc", true, 4096, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zero-filled block is zero even where a released block left other bytes.
TEST_F(Heap, ZeroFilledBlocksAreZero) {
    for (std::uint32_t bytes : {16u, 4000u, 70000u}) {
        void* dirty = PlatformMalloc(bytes);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, bytes);
        PlatformFree(dirty);
        auto* block = static_cast<std::uint8_t*>(PlatformCalloc(bytes / 4, 4));
        ASSERT_NE(block, nullptr);
        const std::vector<std::uint8_t> zeros(bytes, 0);
        EXPECT_EQ(std::memcmp(block, zeros.data(), bytes), 0) << bytes << " bytes";
        PlatformFree(block);
    }
}

struct RefusedCase {
    const char* name;
    bool zeroFilled;
    std::uint32_t count;
    std::uint32_t size;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedRequest : public Heap, public ::testing::WithParamInterface<RefusedCase> {};

// No block of 0 bytes, and no block for a count and size whose product does
// not fit in 32 bits (which would otherwise wrap to a small block).
TEST_P(RefusedRequest, GivesNull) {
    const RefusedCase& c = GetParam();
    void* block = c.zeroFilled ? PlatformCalloc(c.count, c.size) : PlatformMalloc(c.size);
    EXPECT_EQ(block, nullptr);
    PlatformFree(block);
    EXPECT_EQ(Live(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequest,
    ::testing::Values(RefusedCase{"MallocZero", false, 0, 0},
                      RefusedCase{"CallocZeroCount", true, 0, 16},
                      RefusedCase{"CallocZeroSize", true, 16, 0},
                      RefusedCase{"CallocProductIsTwoToThe32", true, 0x10000, 0x10000},
                      RefusedCase{"CallocProductWrapsToSmall", true, 0x80000001u, 2},
                      RefusedCase{"CallocLargestCount", true, 0xFFFFFFFFu, 0xFFFFFFFFu}),
    [](const auto& info) { return std::string(info.param.name); });

class RefusalAfter : public Heap, public ::testing::WithParamInterface<int> {};

// Exactly N requests are served, malloc and calloc alike; then every one is
// refused until the heap is told to serve again.
TEST_P(RefusalAfter, ServesExactlyNRequests) {
    const int served = GetParam();
    PlatformHeapFailAfter(served);
    std::vector<void*> blocks;
    for (int i = 0; i < served + 3; ++i) {
        void* block = (i % 2 == 0) ? PlatformMalloc(32) : PlatformCalloc(4, 8);
        if (i < served) {
            EXPECT_NE(block, nullptr) << "request " << i;
        } else {
            EXPECT_EQ(block, nullptr) << "request " << i;
        }
        if (block != nullptr) blocks.push_back(block);
    }
    EXPECT_EQ(Live(), served);
    PlatformHeapFailNever();
    void* again = PlatformMalloc(32);
    EXPECT_NE(again, nullptr);
    PlatformFree(again);
    for (void* block : blocks) PlatformFree(block);
}

INSTANTIATE_TEST_SUITE_P(Counts, RefusalAfter, ::testing::Values(0, 1, 4));

// Requests that give null anyway do not use up the ones that are served.
TEST_F(Heap, RefusedSizesDoNotCountAsRequests) {
    PlatformHeapFailAfter(1);
    EXPECT_EQ(PlatformMalloc(0), nullptr);
    EXPECT_EQ(PlatformCalloc(0x10000, 0x10000), nullptr);
    void* served = PlatformMalloc(8);
    EXPECT_NE(served, nullptr);
    EXPECT_EQ(PlatformMalloc(8), nullptr);
    PlatformFree(served);
}

}  // namespace
