/*
 * Gives a test a file for the machine's debug port to write to, and splits its text into lines. A
 * DebugLog creates or empties the file before handing its path to the machine, and the readers
 * open it afresh by that path on every call. Only NewLines changes a reader's state: it moves a
 * byte offset to the end of the text it saw.
 */
#include "tests/support/debug_log.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "machine/machine.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace vntest {
namespace {

std::string MakeTemporaryFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vn-debug-log-XXXXXX").string();
    // mkstemp fills in the X's in place and creates the file, so the name is already taken when it
    // is returned.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("cannot make a debug log file");
    close(fd);
    return pattern;
}

}  // namespace

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start) + " (no newline)");
    return lines;
}

std::vector<std::string> LogReader::AllLines() const {
    return Lines(ReadText(path_));
}

std::vector<std::string> LogReader::NewLines() {
    const std::string all = ReadText(path_);
    // An offset past the end would make substr throw.
    if (all.size() < consumed_) consumed_ = 0;  // the file was made anew
    const std::vector<std::string> lines = Lines(all.substr(consumed_));
    consumed_ = all.size();
    return lines;
}

std::string LinesStartingWith(const LogReader& log, const std::string& prefix) {
    std::string out;
    for (const std::string& line : log.AllLines()) {
        // Searching back from position 0 can match only at the line's start.
        if (line.rfind(prefix, 0) == 0) out += line + "\n";
    }
    return out;
}

DebugLog::DebugLog() : LogReader(MakeTemporaryFile()), ownFile_(true) {
    vnpc::SetDebugLogPath(path());
}

DebugLog::DebugLog(const ScratchDir& dir) : LogReader(dir.File("e9.log")) {
    WriteText(path(), "");
    vnpc::SetDebugLogPath(path());
}

DebugLog::~DebugLog() {
    // The port leaves the file before the file is removed.
    vnpc::SetDebugLogPath("");
    if (ownFile_) std::remove(path().c_str());
}

}  // namespace vntest
