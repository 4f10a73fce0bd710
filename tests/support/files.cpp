/*
 * Moves whole files in and out of memory as raw bytes, so line endings and zero bytes pass through
 * unchanged. WriteText goes through WriteBytes and so shares its failure check.
 */
#include "tests/support/files.h"

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vntest {

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that did not open yields its end at once, which gives the empty result.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream failed, so this check covers it too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Gives -1 when the folder cannot be listed. With 0, 1 and 2 open, the listing adds a fourth entry
// and the result is 3.
int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the listing's own descriptor
}

}  // namespace vntest
