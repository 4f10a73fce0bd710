// Files on the hosted platform. Buffered streams are the C library's stdio
// streams, so a stream that the library opened can be read by a driver
// through the host services and the other way round. Unbuffered files are
// the host's file descriptors, opened read-only with 64-bit positions, so
// that a negative or huge seek is refused by the host instead of wrapping.
//
// A null stream is refused with the call's failure value instead of
// reaching the C library, where it would be undefined.
//
// Every file the library opens is a stored file: a name that leads to a
// FIFO, a device or a folder is refused as a missing file would be, so
// that the caller reports that file's own error. Opening never waits: a
// FIFO without a writer would otherwise hold open() forever.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/platform.h"

namespace {

// The open(2) flags of a stdio mode ("r", "rb", "w+", "ab", ...); -1 for a
// mode stdio would refuse.
int OpenFlagsOfMode(const char* mode) {
    const bool update = mode[0] != '\0' && (mode[1] == '+' || (mode[1] != '\0' && mode[2] == '+'));
    switch (mode[0]) {
        case 'r':
            return update ? O_RDWR : O_RDONLY;
        case 'w':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return -1;
    }
}

constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen creates files

// Opens `name` without waiting and keeps the descriptor only when it names
// a regular file; anything else is closed again and refused with ENXIO.
// The descriptor is left blocking, as reads of a stored file expect.
int OpenRegularFile(const char* name, int flags) {
    int file;
    do {
        file = open(name, flags | O_NONBLOCK | O_LARGEFILE | O_CLOEXEC, kNewFileMode);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return -1;
    struct stat64 status;
    const int status_flags = fcntl(file, F_GETFL);
    if (fstat64(file, &status) != 0 || !S_ISREG(status.st_mode) || status_flags < 0 ||
        fcntl(file, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        close(file);
        errno = ENXIO;
        return -1;
    }
    return file;
}

}  // namespace

// ---------------------------------------------------------------- buffered streams
std::FILE* PlatformFopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    const int flags = OpenFlagsOfMode(mode);
    if (flags < 0) return nullptr;
    const int file = OpenRegularFile(name, flags);
    if (file < 0) return nullptr;
    std::FILE* const stream = fdopen(file, mode);
    if (stream == nullptr) close(file);
    return stream;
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

long long PlatformStreamBytesLeft(std::FILE* stream) {
    if (stream == nullptr) return -1;
    struct stat64 status;
    if (fstat64(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    const off64_t position = ftello64(stream);  // counts what the stream has buffered
    if (position < 0) return -1;
    return position < status.st_size ? static_cast<long long>(status.st_size - position) : 0;
}

// ---------------------------------------------------------------- unbuffered files
namespace {

// The largest single read whose byte count the result can still carry.
constexpr std::uint32_t kLargestRead = 0x7FFFF000u;
static_assert(kLargestRead <= static_cast<std::uint32_t>(LONG_MAX));

}  // namespace

int PlatformOpenRead(const char* name) {
    if (name == nullptr) return -1;
    return OpenRegularFile(name, O_RDONLY);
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
