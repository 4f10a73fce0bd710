// vninfo's readers of the files other tools read too, a bank and a driver
// file, and what a file is: each describes one kind of file and lists what
// is wrong with it. A file is fine when it is well-formed and our library
// and drivers can use it. vnsetup reads the driver files' descriptions with
// them, vnrender checks a bank with them; vninfo's other readers are its
// own (tools/vninfo/info.h).
#ifndef VARNEK_TOOLS_COMMON_FILE_INFO_H
#define VARNEK_TOOLS_COMMON_FILE_INFO_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/byte_view.h"
#include "tools/common/text_format.h"

namespace vninfo {

struct Report {
    std::string kind;                   // "setup file", "VNS song", ...
    std::string text;                   // the description, indented lines
    std::vector<std::string> problems;  // empty when the file is fine
    std::string description;            // the file's own one-line description (driver files), as it
                                        // holds it: print it through Printable

    void Line(const std::string& line) { text += "  " + line + "\n"; }
    void Problem(const std::string& problem) { problems.push_back(problem); }
};

inline constexpr std::size_t kSetupSize = 47;
inline constexpr std::size_t kBankSize = 13312;

enum class Kind { Setup, Song, MidiFile, Bank, Wav, Driver, Unknown };

// What a file is, from its name and its first bytes.
Kind Identify(const std::string& path, const ByteView& bytes);

Report DescribeBank(const ByteView& bytes);
Report DescribeDriver(const ByteView& bytes);

// Why the file at `path` holding `bytes` is no bank the library can load
// ("a WAV file, not a VNI bank", "not a VNI bank: 0 bytes; ..."); empty when
// it is one. vnrender refuses such a bank with this reason.
std::string BankProblem(const std::string& path, const ByteView& bytes);

using vntools::Format;
using vntools::Printable;

}  // namespace vninfo

#endif  // VARNEK_TOOLS_COMMON_FILE_INFO_H
