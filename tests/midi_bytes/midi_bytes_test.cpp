// The MIDI byte helpers: variable-length quantities (with the count of bytes
// they took) and big-endian numbers, read from memory and packed from
// separate byte values.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/varnek.h"

namespace {

struct VarLenCase {
    std::vector<std::uint8_t> bytes;  // exactly the quantity: ASan catches a read past it
    std::uint32_t value;
    std::int32_t count;
};

class ReadVarLenTest : public ::testing::TestWithParam<VarLenCase> {};

TEST_P(ReadVarLenTest, GivesValueAndBytesTaken) {
    const VarLenCase& c = GetParam();
    // A heap copy of exactly the quantity's size, so a read past its final
    // byte is an error under the sanitizers.
    std::vector<std::uint8_t> exact(c.bytes);
    VN_VarLenBytes = -99;
    EXPECT_EQ(static_cast<std::uint32_t>(VN_ReadVarLen(exact.data())), c.value);
    EXPECT_EQ(VN_VarLenBytes, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Quantities, ReadVarLenTest,
    ::testing::Values(VarLenCase{{0x00}, 0, 1}, VarLenCase{{0x7F}, 127, 1},
                      VarLenCase{{0x40}, 0x40, 1}, VarLenCase{{0x81, 0x00}, 128, 2},
                      VarLenCase{{0xFF, 0x7F}, 16383, 2},
                      VarLenCase{{0x81, 0x80, 0x80, 0x00}, 2097152, 4},
                      VarLenCase{{0xFF, 0xFF, 0xFF, 0x7F}, 268435455, 4},
                      VarLenCase{{0xC0, 0x80, 0x00}, 0x100000, 3},
                      // Five bytes: nothing stops at the four the MIDI standard allows.
                      VarLenCase{{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu, 5},
                      VarLenCase{{0x80, 0x80, 0x80, 0x80, 0x01}, 1, 5},
                      // Bits shifted past bit 31 are lost.
                      VarLenCase{{0x88, 0x80, 0x80, 0x80, 0x00}, 0x80000000u, 5},
                      VarLenCase{{0x90, 0x80, 0x80, 0x80, 0x03}, 3, 5},
                      VarLenCase{{0xFF, 0x80, 0x80, 0x80, 0x80, 0x05}, 5, 6}));

TEST(ReadVarLen, CountBelongsToTheLatestCall) {
    const std::uint8_t longer[] = {0x81, 0x80, 0x00};
    const std::uint8_t single[] = {0x05};
    EXPECT_EQ(VN_ReadVarLen(longer), 0x4000);
    EXPECT_EQ(VN_VarLenBytes, 3);
    EXPECT_EQ(VN_ReadVarLen(single), 5);
    EXPECT_EQ(VN_VarLenBytes, 1);
}

struct PackCase {
    std::int32_t a, b, c, d;
    std::uint32_t pack32, pack24, pack16;  // Pack24(a,b,c), Pack16(a,b)
};

class PackTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackTest, TakesTheLowByteOfEachArgument) {
    const PackCase& p = GetParam();
    EXPECT_EQ(static_cast<std::uint32_t>(VN_Pack32(p.a, p.b, p.c, p.d)), p.pack32);
    EXPECT_EQ(static_cast<std::uint32_t>(VN_Pack24(p.a, p.b, p.c)), p.pack24);
    EXPECT_EQ(static_cast<std::uint32_t>(VN_Pack16(p.a, p.b)), p.pack16);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PackTest,
    ::testing::Values(PackCase{0x12, 0x34, 0x56, 0x78, 0x12345678u, 0x123456u, 0x1234u},
                      PackCase{0x112, 0x34, 0x56, 0x78, 0x12345678u, 0x123456u, 0x1234u},
                      PackCase{-1, -2, -3, -4, 0xFFFEFDFCu, 0xFFFEFDu, 0xFFFEu},
                      PackCase{0x7FFFFF80, 0x100, 0x2FF, 0x10001, 0x8000FF01u, 0x8000FFu, 0x8000u},
                      PackCase{0, 0, 0, 0, 0, 0, 0}));

struct ReadCase {
    std::vector<std::uint8_t> bytes;  // 4 bytes: BE16 takes 2, BE24 3, BE32 all
    std::uint32_t be16, be24, be32;
};

class ReadBigEndianTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadBigEndianTest, ReadsUnsignedBytesMostSignificantFirst) {
    const ReadCase& r = GetParam();
    const std::vector<std::uint8_t> two(r.bytes.begin(), r.bytes.begin() + 2);
    const std::vector<std::uint8_t> three(r.bytes.begin(), r.bytes.begin() + 3);
    EXPECT_EQ(VN_ReadBE16(two.data()), static_cast<std::int32_t>(r.be16));
    EXPECT_EQ(VN_ReadBE24(three.data()), static_cast<std::int32_t>(r.be24));
    EXPECT_EQ(static_cast<std::uint32_t>(VN_ReadBE32(r.bytes.data())), r.be32);
    // The 24-bit read is Pack24 of its three bytes.
    EXPECT_EQ(VN_ReadBE24(three.data()), VN_Pack24(three[0], three[1], three[2]));
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReadBigEndianTest,
    ::testing::Values(ReadCase{{0x12, 0x34, 0x56, 0x78}, 0x1234, 0x123456, 0x12345678u},
                      // Never negative below 32 bits.
                      ReadCase{{0xFF, 0xFE, 0xFD, 0xFC}, 65534, 0xFFFEFD, 0xFFFEFDFCu},
                      ReadCase{{0x80, 0x00, 0x00, 0x00}, 0x8000, 0x800000, 0x80000000u},
                      ReadCase{{0x00, 0x00, 0x00, 0x01}, 0, 0, 1}));

TEST(ReadBigEndian, FirstByteAbove0x7FMakesA32BitNumberNegativeAsSigned) {
    const std::uint8_t bytes[] = {0x80, 0x00, 0x00, 0x00};
    EXPECT_LT(VN_ReadBE32(bytes), 0);
    EXPECT_GE(VN_ReadBE16(bytes), 0);
    EXPECT_GE(VN_ReadBE24(bytes), 0);
}

}  // namespace
