// What a file is, from its name and its first bytes; see tools/common/file_info.h.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/common/file_info.h"

namespace vninfo {

namespace {

// Decides by signature first, then by name or size, so a RIFF file called "a.vni" is a WAV file
// and not a bank. Names are compared without their folder and in lower case, so "SETUP.CFG"
// matches as well.
std::string LowerBaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The length test comes first because the subtraction would wrap for a text shorter than the
    // tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A 47-byte file whose two name fields hold printable names ended by a NUL.
bool LooksLikeSetup(const ByteView& bytes) {
    if (bytes.size() != kSetupSize) return false;
    // The fields are 16 bytes each and the second ends the file: 31 + 16 = 47. A name thus has at
    // most 15 characters before its NUL.
    for (std::size_t field : {std::size_t{15}, std::size_t{31}}) {
        bool terminated = false;
        const std::string name = bytes.String(field, 16, &terminated);
        if (!terminated || name.empty()) return false;
        for (unsigned char c : name) {
            // Spaces are refused too, as the range starts at 0x21.
            if (c < 0x21 || c > 0x7E) return false;
        }
    }
    return true;
}

}  // namespace

Kind Identify(const std::string& path, const ByteView& bytes) {
    const std::string name = LowerBaseName(path);
    if (bytes.Matches(0, "VAR-NEK")) return Kind::Song;
    if (bytes.Matches(0, "MThd")) return Kind::MidiFile;
    if (bytes.Matches(0, "RIFF")) return Kind::Wav;
    if (bytes.Matches(0, "MZ")) return Kind::Driver;
    if (name == "setup.cfg" || EndsWith(name, ".cfg") || LooksLikeSetup(bytes)) return Kind::Setup;
    // Without a signature or a setup match, 13312 bytes make a bank whatever the extension.
    if (EndsWith(name, ".vni") || bytes.size() == kBankSize) return Kind::Bank;
    if (EndsWith(name, ".vns")) return Kind::Song;
    if (EndsWith(name, ".wav")) return Kind::Wav;
    if (EndsWith(name, ".drv") || EndsWith(name, ".dll")) return Kind::Driver;
    return Kind::Unknown;
}

}  // namespace vninfo
