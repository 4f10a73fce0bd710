// Files of the platform: buffered streams and unbuffered descriptors, on a
// scratch file of known bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr std::size_t kFileSize = 1000;

std::uint8_t ByteAt(std::size_t position) {
    return static_cast<std::uint8_t>(position * 7 + 3);
}

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = scratch_.path();
        path_ = folder_ + "/data.bin";
        std::vector<std::uint8_t> bytes(kFileSize);
        for (std::size_t i = 0; i < kFileSize; ++i) bytes[i] = ByteAt(i);
        std::FILE* out = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
    }
    vntest::ScratchDir scratch_;
    std::string folder_;
    std::string path_;
};

TEST_F(Files, BufferedStreamReadsItemsBytesAndSeeksFromTheCurrentPosition) {
    std::FILE* stream = PlatformFopen(path_.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::uint8_t buffer[kFileSize];
    ASSERT_EQ(PlatformFread(buffer, 4, 10, stream), 10u);
    for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(buffer[i], ByteAt(i)) << i;
    EXPECT_EQ(PlatformFseekCurrent(stream, 100), 0);
    EXPECT_EQ(PlatformFgetc(stream), ByteAt(140));
    EXPECT_EQ(PlatformFseekCurrent(stream, -41), 0);
    EXPECT_EQ(PlatformFgetc(stream), ByteAt(100));
    // Before the start of the file: refused, the position stays.
    EXPECT_NE(PlatformFseekCurrent(stream, -1000), 0);
    EXPECT_EQ(PlatformFgetc(stream), ByteAt(101));
    // 898 bytes are left: 128 whole items of 7, the last 2 bytes are no item.
    EXPECT_EQ(PlatformFread(buffer, 7, 200, stream), 128u);
    EXPECT_EQ(PlatformFgetc(stream), EOF);
    EXPECT_EQ(PlatformFclose(stream), 0);
}

TEST_F(Files, MissingFilesAndNullStreamsGiveTheFailureValues) {
    const std::string missing = folder_ + "/missing.bin";
    EXPECT_EQ(PlatformFopen(missing.c_str(), "rb"), nullptr);
    EXPECT_EQ(PlatformFopen(nullptr, "rb"), nullptr);
    EXPECT_EQ(PlatformFopen(path_.c_str(), nullptr), nullptr);
    std::uint8_t buffer[4];
    EXPECT_EQ(PlatformFread(buffer, 1, 4, nullptr), 0u);
    EXPECT_EQ(PlatformFgetc(nullptr), EOF);
    EXPECT_EQ(PlatformFseekCurrent(nullptr, 1), -1);
    EXPECT_EQ(PlatformFclose(nullptr), EOF);
    EXPECT_EQ(PlatformOpenRead(missing.c_str()), -1);
    EXPECT_EQ(PlatformOpenRead(nullptr), -1);
}

// What is not a stored file is refused at once, as a missing file is: a
// FIFO that nobody writes to (which would hold a plain open forever), a
// device and a folder. Nothing stays open.
TEST_F(Files, NonRegularFilesAreRefusedWithoutWaiting) {
    const std::string fifo = folder_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int before = dup(0);
    ASSERT_GE(before, 0);
    close(before);
    for (const std::string& name : {fifo, std::string("/dev/null"), folder_}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PlatformFopen(name.c_str(), "rb"), nullptr);
        EXPECT_EQ(PlatformOpenRead(name.c_str()), -1);
    }
    const int after = dup(0);  // the lowest free descriptor: the same when none leaked
    EXPECT_EQ(after, before);
    close(after);
    unlink(fifo.c_str());
}

TEST_F(Files, StreamBytesLeftCountsFromThePositionToTheEnd) {
    std::FILE* stream = PlatformFopen(path_.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(PlatformStreamBytesLeft(stream), static_cast<long long>(kFileSize));
    EXPECT_EQ(PlatformFgetc(stream), ByteAt(0));  // the stream now buffers the whole file
    EXPECT_EQ(PlatformStreamBytesLeft(stream), static_cast<long long>(kFileSize - 1));
    EXPECT_EQ(PlatformFseekCurrent(stream, 2000), 0);  // beyond the end
    EXPECT_EQ(PlatformStreamBytesLeft(stream), 0);
    EXPECT_EQ(PlatformStreamBytesLeft(nullptr), -1);
    EXPECT_EQ(PlatformFclose(stream), 0);
}

TEST_F(Files, DescriptorReadsAndSeeksWithSixtyFourBitPositions) {
    const int file = PlatformOpenRead(path_.c_str());
    ASSERT_GE(file, 0);
    std::uint8_t buffer[kFileSize];
    ASSERT_EQ(PlatformRead(file, buffer, 10), 10);
    EXPECT_EQ(buffer[9], ByteAt(9));
    EXPECT_EQ(PlatformSeek(file, 100, SeekFrom::Start), 100);
    ASSERT_EQ(PlatformRead(file, buffer, 1), 1);
    EXPECT_EQ(buffer[0], ByteAt(100));
    EXPECT_EQ(PlatformSeek(file, -50, SeekFrom::Current), 51);
    ASSERT_EQ(PlatformRead(file, buffer, 1), 1);
    EXPECT_EQ(buffer[0], ByteAt(51));
    // Refused seeks leave the position where it was.
    EXPECT_EQ(PlatformSeek(file, -1000, SeekFrom::Current), -1);
    EXPECT_EQ(PlatformSeek(file, -1, SeekFrom::Start), -1);
    EXPECT_EQ(PlatformSeek(file, 0, SeekFrom::Current), 52);
    EXPECT_EQ(PlatformSeek(file, 0, static_cast<SeekFrom>(7)), -1);
    // Beyond 4 GiB the position is kept whole, not wrapped to 32 bits.
    const long long beyond = 5LL << 30;
    EXPECT_EQ(PlatformSeek(file, beyond, SeekFrom::Start), beyond);
    EXPECT_EQ(PlatformRead(file, buffer, 10), 0);
    EXPECT_EQ(PlatformSeek(file, LLONG_MAX, SeekFrom::Current), -1);
    EXPECT_EQ(PlatformSeek(file, 0, SeekFrom::Current), beyond);
    // A count beyond what a result can carry reads what there is.
    EXPECT_EQ(PlatformSeek(file, 900, SeekFrom::Start), 900);
    EXPECT_EQ(PlatformRead(file, buffer, 0xFFFFFFFFu), 100);
    EXPECT_EQ(buffer[99], ByteAt(999));
    EXPECT_EQ(PlatformRead(file, buffer, 10), 0);
    EXPECT_EQ(PlatformClose(file), 0);
    EXPECT_EQ(PlatformRead(file, buffer, 1), -1);
    EXPECT_EQ(PlatformClose(file), -1);
}

}  // namespace
