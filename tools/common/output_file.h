// Output files that end up whole, untouched, or clearly failed.
//
// A regular output (or one that does not exist yet) is written to a
// temporary file made exclusively, under a name nobody can guess, in the
// output's own folder (so a planted symlink is never followed), flushed to
// the disk and renamed over the output, which keeps its permission bits. A
// failure at any step leaves the old output as it was and removes the
// temporary. An output that exists and is not a regular file (a device
// node such as /dev/null, a FIFO) is written directly, as file copiers do;
// a FIFO that nobody reads is refused rather than waited for.
//
// Every error message names the file and says why.
#ifndef VARNEK_TOOLS_COMMON_OUTPUT_FILE_H
#define VARNEK_TOOLS_COMMON_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vntools {

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                    std::string& error);
inline bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                           std::string& error) {
    return WriteWholeFile(path, bytes.data(), bytes.size(), error);
}

// For an output that another writer produces from a path (vnrender's
// capture): Begin makes the staging file that writer fills, Commit puts
// it in place of the output as WriteWholeFile would, and the destructor
// removes it when Commit did not happen or failed.
class StagedOutput {
  public:
    StagedOutput() = default;
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // A regular or missing output is staged beside it; a non-regular one
    // (written directly at Commit) in the system's temporary folder.
    bool Begin(const std::string& path, std::string& error);
    const std::string& StagingPath() const { return staging_; }
    bool Commit(std::string& error);

  private:
    std::string path_, staging_;
    bool direct_ = false;
    bool existed_ = false;
    unsigned mode_ = 0;
};

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_OUTPUT_FILE_H
