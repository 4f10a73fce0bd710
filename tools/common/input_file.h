// Input files as the tools read them: opened without waiting (a FIFO or a
// device in place of a file never blocks), refused unless they are regular
// files, and read with a bound on their size. The identity of each input
// lets a tool refuse an output that is one of its inputs.
#ifndef VARNEK_TOOLS_COMMON_INPUT_FILE_H
#define VARNEK_TOOLS_COMMON_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vntools {

// The file a path names, by device and inode.
struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Opens `path` without blocking and checks it is a regular file; gives its
// identity. Errors read "PATH: why" ("not a regular file" for FIFOs and
// devices), for each tool to put in its own words.
bool CheckRegularInput(const std::string& path, FileIdentity& identity, std::string& error);

// Reads all of a regular file of at most `maxBytes` (errors as above, and
// when it is larger or a read fails); gives its identity too when asked.
bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error, FileIdentity* identity = nullptr);

// True when `output` exists and is the same file as `input` (any name of it).
bool IsSameFile(const std::string& output, const FileIdentity& input);

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_INPUT_FILE_H
