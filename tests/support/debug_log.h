// The debug log: what the drivers write to the machine's debug port (0xE9),
// one line per report, read back by the tests. DebugLog points this
// process's machine at a file of its own; LogReader reads any such file,
// also one that a child program writes (VNPC_DEBUG_LOG).
#ifndef VARNEK_TESTS_SUPPORT_DEBUG_LOG_H
#define VARNEK_TESTS_SUPPORT_DEBUG_LOG_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vntest {

class ScratchDir;

// The lines of `text`; a last line without its newline is kept, marked
// " (no newline)", so that a report cut short shows in the test's output.
std::vector<std::string> Lines(const std::string& text);

class LogReader {
  public:
    explicit LogReader(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // Every line of the file as it is now (none when it does not exist).
    std::vector<std::string> AllLines() const;
    // The lines written since the last call.
    std::vector<std::string> NewLines();

  private:
    std::string path_;
    std::size_t consumed_ = 0;
};

// The lines of the file that begin with `prefix`, each with its newline: one
// driver's reports among those of the others on the same port.
std::string LinesStartingWith(const LogReader& log, const std::string& prefix);

// While it lives, the machine's debug port writes to a fresh file: "e9.log"
// in the given scratch folder, or a temporary file of its own (removed at
// the end). Afterwards the port goes back to its default (VNPC_DEBUG_LOG,
// else standard error).
class DebugLog : public LogReader {
  public:
    DebugLog();
    explicit DebugLog(const ScratchDir& dir);
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

  private:
    bool ownFile_ = false;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_DEBUG_LOG_H
