// VN_LoadSetup: the 47-byte record as stored, refused when shorter, with the
// file always closed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/varnek.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch_dir.h"

namespace {

using vntest::OpenDescriptors;
using vntest::ScratchDir;

constexpr char kMissing[] = "Could not load SETUP file!";
constexpr char kShort[] = "Bad SETUP file!";
// The success case compares VN_LastError with this array by address, so even storing an equal text
// elsewhere would fail the test.
constexpr char kUntouched[] = "untouched";

TEST(SetupFile, LoadsTheFirst47BytesAndRefusesShorterFiles) {
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    struct SizeCase {
        std::size_t size;
        const char* error;  // null: loads
    };
    // 47 and 46 are the two sides of the limit. 48 and 4096 show that bytes past the record are
    // neither an error nor stored.
    const SizeCase cases[] = {{47, nullptr}, {48, nullptr}, {4096, nullptr},
                              {46, kShort},  {1, kShort},   {0, kShort}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = scratch.File("setup-" + std::to_string(c.size) + ".cfg");
        // The 47 here is the pattern's seed, not a length; the length is c.size.
        const std::vector<std::uint8_t> bytes = vntest::Pattern(c.size, 47);
        vntest::WriteBytes(path, bytes);
        SetupRecord record;
        std::memset(&record, 0xEE, sizeof record);
        VN_LastError = kUntouched;
        // Counted after the test file is written and right before the load, so a difference can
        // only come from the load, whether it succeeds or refuses.
        const int descriptors = OpenDescriptors();
        const int result = VN_LoadSetup(&record, path.c_str());
        EXPECT_EQ(OpenDescriptors(), descriptors);
        if (c.error == nullptr) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(VN_LastError, kUntouched);  // a success resets nothing
            EXPECT_EQ(std::memcmp(&record, bytes.data(), VN_SETUP_RECORD_SIZE), 0);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_STREQ(VN_LastError, c.error);
        }
    }
}

TEST(SetupFile, AMissingFileLeavesTheRecordUntouched) {
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    SetupRecord record;
    std::memset(&record, 0xEE, sizeof record);
    // The copy carries the 0xEE fill, so the comparison below catches even a load that merely
    // clears the record.
    SetupRecord before = record;
    const int descriptors = OpenDescriptors();
    EXPECT_EQ(VN_LoadSetup(&record, scratch.File("setup.cfg").c_str()), 0);
    EXPECT_STREQ(VN_LastError, kMissing);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    // A folder is no stored file: refused at the open, as a missing file is,
    // and nothing is left open.
    EXPECT_EQ(VN_LoadSetup(&record, scratch.path().c_str()), 0);
    EXPECT_STREQ(VN_LastError, kMissing);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(SetupFile, FieldsSitAtTheirOffsetsAndTheRateIsReadLittleEndianUnaligned) {
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    std::vector<std::uint8_t> bytes(VN_SETUP_RECORD_SIZE, 0);
    bytes[0] = 0x20;
    bytes[1] = 0x02;
    bytes[2] = VN_FORMAT_STEREO | VN_FORMAT_16BIT;
    const std::uint8_t rate[4] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(&bytes[11], rate, sizeof rate);
    // Twelve characters without their NUL; the zeros already in bytes 27 to 30 end the name.
    std::memcpy(&bytes[15], "probedig.drv", 12);
    std::memcpy(&bytes[31], "0123456789abcdef", 16);  // fills the field, no NUL
    const std::string path = scratch.File("setup.cfg");
    vntest::WriteBytes(path, bytes);

    // The record at an odd address: every field is read byte-packed.
    alignas(8) std::uint8_t storage[VN_SETUP_RECORD_SIZE + 1];
    // The array is aligned to 8, so storage + 1 is an odd address. The extra byte in its size
    // leaves room for the 47 bytes at storage[1] to storage[47].
    auto* record = reinterpret_cast<SetupRecord*>(storage + 1);
    ASSERT_EQ(VN_LoadSetup(record, path.c_str()), 1);
    // The shift binds tighter than the or: 0x20 | (0x02 << 8) gives 0x220.
    EXPECT_EQ(record->driverBytes0[0] | record->driverBytes0[1] << 8, 0x220);
    EXPECT_EQ(record->formatFlags, 3);
    // Low byte first: 78 56 34 12 at offset 11 reads as 0x12345678. A big-endian read would give
    // 0x78563412.
    EXPECT_EQ(record->sampleRate, 0x12345678u);
    EXPECT_EQ(std::string(record->digitalDriverFile), "probedig.drv");
    // The length must be given: the name fills bytes 31 to 46, the end of the record, and a string
    // built without it would read on past the storage.
    EXPECT_EQ(std::string(record->midiDriverFile, VN_DRIVER_NAME_FIELD), "0123456789abcdef");
}

}  // namespace
