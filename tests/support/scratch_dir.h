// A scratch folder: a fresh, empty folder of the test's own, removed with
// everything in it when the object goes, so that parallel tests never share
// a file and a failed test leaves nothing behind.
#ifndef VARNEK_TESTS_SUPPORT_SCRATCH_DIR_H
#define VARNEK_TESTS_SUPPORT_SCRATCH_DIR_H

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace vntest {

class ScratchDir {
  public:
    // Under the system's temporary folder (TMPDIR, else /tmp).
    ScratchDir();
    // Under `parent`, which is made first when missing (a test's build folder).
    explicit ScratchDir(const std::string& parent);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the folder (nothing is made).
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The same as File(); kept while the tests move over to one name.
    std::string Path(const std::string& name) const { return File(name); }
    // Writes `bytes` as the file `name` and returns its path.
    std::string Write(const std::string& name, const Bytes& bytes) const;
    // The names in the folder, sorted.
    std::vector<std::string> Files() const;
    // Always true: the constructors throw when no folder can be made. Kept
    // for the tests that assert it.
    bool ok() const { return !path_.empty(); }

  private:
    std::string path_;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_SCRATCH_DIR_H
