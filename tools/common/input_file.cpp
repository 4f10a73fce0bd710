// Non-blocking, bounded input files; see input_file.h.
#include "tools/common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/text_format.h"

namespace vntools {
namespace {

// Opens each input once and judges it by its descriptor, so the file that was checked is the one
// that is read. Both public readers share OpenRegular, which hands back an open descriptor that
// they must close, or -1 with the error filled in.
FileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// The path is escaped: a name from a folder listing may hold any byte.
std::string Why(const std::string& path, const std::string& reason) {
    return Printable(path) + ": " + reason;
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
int OpenRegular(const std::string& path, struct stat& st, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = Why(path, std::strerror(errno));
        return -1;
    }
    // Callers pass a zeroed `st`, so a failed fstat is reported as "not a regular file".
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = Why(path, S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool CheckRegularInput(const std::string& path, FileIdentity& identity, std::string& error) {
    struct stat st {};
    const int fd = OpenRegular(path, st, error);
    if (fd < 0) return false;
    close(fd);
    identity = IdentityOf(st);
    return true;
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error, FileIdentity* identity) {
    struct stat st {};
    const int fd = OpenRegular(path, st, error);
    if (fd < 0) return false;
    // Filled before reading, so the identity is set even if a read then fails.
    if (identity != nullptr) *identity = IdentityOf(st);
    bytes.clear();
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; try again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = Why(path, std::strerror(errno));
            break;
        }
        if (got == 0) {
            close(fd);
            return true;
        }
        // Checked before appending, so `bytes` never exceeds the bound; a file of exactly
        // `maxBytes` passes. After a failure `bytes` may hold the part already read.
        if (bytes.size() + std::size_t(got) > maxBytes) {
            error = Why(path, "larger than " + std::to_string(maxBytes) + " bytes");
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    close(fd);
    return false;
}

bool IsSameFile(const std::string& output, const FileIdentity& input) {
    struct stat st {};
    // stat follows symbolic links, so a link to the input matches. An output that does not exist
    // yet gives false.
    if (stat(output.c_str(), &st) != 0) return false;
    return IdentityOf(st) == input;
}

}  // namespace vntools
