// Whole-or-untouched output files; see output_file.h.
#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vntools {
namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as open(2) would give

std::string Why(const std::string& what, const std::string& path, int error) {
    return "cannot " + what + " " + path + ": " + std::strerror(error);
}

// What lies at `path` now: nothing, a regular file (with its mode), or
// something else that is written directly.
struct Existing {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    mode_t mode = 0;
};

bool Inspect(const std::string& path, Existing& found, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // a new file (or a dangling link: replaced)
        error = Why("write", path, errno);
        return false;
    }
    found.exists = true;
    found.regular = S_ISREG(st.st_mode);
    found.directory = S_ISDIR(st.st_mode);
    found.mode = st.st_mode & 07777;
    if (found.directory) {
        error = Why("write", path, EISDIR);
        return false;
    }
    return true;
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, int& why) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            why = done < 0 ? errno : EIO;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// A FIFO opened without O_NONBLOCK would wait for a reader forever; opened
// with it, a FIFO nobody reads fails at once (ENXIO). Once open, writes
// block as usual so that a slow reader gets everything.
int OpenDirect(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno == ENXIO ? "cannot write " + path + ": a FIFO that nobody reads"
                               : Why("write", path, errno);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool CloseDirect(int fd, bool ok, int why, const std::string& path, std::string& error) {
    if (close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) error = Why("write", path, why);
    return ok;
}

bool WriteDirectly(const std::string& path, const std::uint8_t* data, std::size_t size,
                   std::string& error) {
    const int fd = OpenDirect(path, error);
    if (fd < 0) return false;
    int why = 0;
    const bool ok = WriteAll(fd, data, size, why);
    return CloseDirect(fd, ok, why, path, error);
}

// Copies the staged file into a device or FIFO, a block at a time.
bool CopyDirectly(const std::string& from, const std::string& path, std::string& error) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = Why("read", from, errno);
        return false;
    }
    const int out = OpenDirect(path, error);
    if (out < 0) {
        close(in);
        return false;
    }
    std::uint8_t buffer[65536];
    bool ok = true;
    int why = 0;
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) ok = false, why = errno;
            break;
        }
        if (!WriteAll(out, buffer, std::size_t(got), why)) {
            ok = false;
            break;
        }
    }
    close(in);
    return CloseDirect(out, ok, why, path, error);
}

std::string FolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A new, empty file made with O_EXCL under a random name: mkostemp never
// opens an existing name, so nothing planted there is followed.
int MakeTemporary(const std::string& folder, const std::string& base, std::string& name) {
    std::string pattern = folder + "/." + base + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) name = pattern;
    return fd;
}

// The staged file's bytes reach the disk before the rename makes them the
// output; the output's permission bits (or a new file's) carry over.
bool FinishTemporary(int fd, const Existing& found, int& why) {
    const mode_t mode = found.exists ? found.mode : (kNewFileMode & ~CurrentUmask());
    bool ok = fchmod(fd, mode) == 0 && fsync(fd) == 0;
    if (!ok) why = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    return ok;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                    std::string& error) {
    Existing found;
    if (!Inspect(path, found, error)) return false;
    if (found.exists && !found.regular) return WriteDirectly(path, data, size, error);
    std::string temp;
    const int fd =
        MakeTemporary(FolderOf(path), std::filesystem::path(path).filename().string(), temp);
    if (fd < 0) {
        error = Why("write", path, errno);
        return false;
    }
    int why = 0;
    bool ok = WriteAll(fd, data, size, why);
    if (!ok) close(fd);
    ok = ok && FinishTemporary(fd, found, why);
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        error = Why("write", path, why);
    }
    return ok;
}

StagedOutput::~StagedOutput() {
    if (!staging_.empty()) unlink(staging_.c_str());
}

bool StagedOutput::Begin(const std::string& path, std::string& error) {
    Existing found;
    if (!Inspect(path, found, error)) return false;
    path_ = path;
    existed_ = found.exists;
    mode_ = found.mode;
    direct_ = found.exists && !found.regular;
    std::error_code ignored;
    const std::string folder =
        direct_ ? std::filesystem::temp_directory_path(ignored).string() : FolderOf(path);
    const int fd = MakeTemporary(folder.empty() ? "/tmp" : folder,
                                 std::filesystem::path(path).filename().string(), staging_);
    if (fd < 0) {
        error = Why("write", path, errno);
        return false;
    }
    close(fd);
    return true;
}

bool StagedOutput::Commit(std::string& error) {
    if (direct_) return CopyDirectly(staging_, path_, error);
    const int fd = open(staging_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = Why("write", path_, errno);
        return false;
    }
    Existing found;
    found.exists = existed_;
    found.mode = mode_;
    int why = 0;
    if (!FinishTemporary(fd, found, why) || rename(staging_.c_str(), path_.c_str()) != 0) {
        error = Why("write", path_, why ? why : errno);
        return false;
    }
    staging_.clear();
    return true;
}

}  // namespace vntools
