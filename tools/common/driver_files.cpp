// Where a program's driver files lie; see driver_files.h.
#include "tools/common/driver_files.h"

#include <filesystem>

namespace vntools {
namespace {

namespace fs = std::filesystem;

// Passes an error_code to the file system queries, so a path that is missing or cannot be examined
// reads as no file instead of throwing.
bool IsFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

}  // namespace

std::string ProgramFolder() {
    std::error_code ignored;
    return fs::read_symlink("/proc/self/exe", ignored).parent_path().string();
}

std::string FindDriverFile(const std::string& name, std::initializer_list<std::string> folders) {
    // A slash skips the folder list: "./a.drv" is tried against the current directory only.
    if (name.find('/') != std::string::npos) return IsFile(name) ? fs::absolute(name).string() : "";
    for (const std::string& folder : folders) {
        const fs::path path = fs::path(folder) / name;
        if (IsFile(path)) return path.string();
    }
    return "";
}

}  // namespace vntools
