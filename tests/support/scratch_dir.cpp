/*
 * Makes a uniquely named folder on construction and deletes its whole tree on destruction; the
 * methods between work on paths inside it.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tests/support/files.h"

namespace vntest {
namespace {

std::string MakeFolderUnder(const std::string& parent) {
    std::filesystem::create_directories(parent);
    // mkdtemp needs the six X characters at the end and replaces them in place, so `pattern` holds
    // the real path afterwards.
    std::string pattern = parent + "/vn-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch folder in " + parent);
    }
    return pattern;
}

}  // namespace

ScratchDir::ScratchDir()
    : path_(MakeFolderUnder(std::filesystem::temp_directory_path().string())) {}

ScratchDir::ScratchDir(const std::string& parent) : path_(MakeFolderUnder(parent)) {}

ScratchDir::~ScratchDir() {
    // Takes the error instead of an exception, which must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = File(name);
    WriteBytes(path, bytes);
    return path;
}

std::vector<std::string> ScratchDir::Files() const {
    std::vector<std::string> names;
    // Lists one level only, subfolders included by name; the iteration order is unspecified, hence
    // the sort.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vntest
