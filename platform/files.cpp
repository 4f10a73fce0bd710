// Files on the hosted platform. Buffered streams are the C library's stdio
// streams, so a stream that the library opened can be read by a driver
// through the host services and the other way round. Unbuffered files are
// the host's file descriptors, opened read-only with 64-bit positions, so
// that a negative or huge seek is refused by the host instead of wrapping.
//
// A null stream is refused with the call's failure value instead of
// reaching the C library, where it would be undefined.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/platform.h"

// ---------------------------------------------------------------- buffered streams
std::FILE* PlatformFopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    return std::fopen(name, mode);
}

int PlatformFclose(std::FILE* stream) {
    if (stream == nullptr) return EOF;
    return std::fclose(stream);
}

std::size_t PlatformFread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    if (stream == nullptr || buffer == nullptr) return 0;
    return std::fread(buffer, size, count, stream);
}

int PlatformFgetc(std::FILE* stream) {
    if (stream == nullptr) return EOF;
    return std::fgetc(stream);
}

int PlatformFseekCurrent(std::FILE* stream, long offset) {
    if (stream == nullptr) return -1;
    return std::fseek(stream, offset, SEEK_CUR) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- unbuffered files
namespace {

// The largest single read whose byte count the result can still carry.
constexpr std::uint32_t kLargestRead = 0x7FFFF000u;
static_assert(kLargestRead <= static_cast<std::uint32_t>(LONG_MAX));

}  // namespace

int PlatformOpenRead(const char* name) {
    if (name == nullptr) return -1;
    int file;
    do {
        file = open(name, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    return file;
}

long PlatformRead(int file, void* buffer, std::uint32_t count) {
    if (count > kLargestRead) count = kLargestRead;
    ssize_t got;
    do {
        got = read(file, buffer, count);  // the machine's timer signal may interrupt it
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

long long PlatformSeek(int file, long long offset, SeekFrom from) {
    int whence;
    switch (from) {
        case SeekFrom::Start:
            whence = SEEK_SET;
            break;
        case SeekFrom::Current:
            whence = SEEK_CUR;
            break;
        default:
            return -1;
    }
    return static_cast<long long>(lseek64(file, static_cast<off64_t>(offset), whence));
}

int PlatformClose(int file) {
    return close(file) == 0 ? 0 : -1;
}
