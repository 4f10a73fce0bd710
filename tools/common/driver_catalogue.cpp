// The driver files and what they fit; see driver_catalogue.h.
#include "tools/common/driver_catalogue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "chips/sb16.h"
#include "tools/common/file_info.h"
#include "tools/common/input_file.h"
#include "tools/common/setup_file.h"
#include "tools/common/text_format.h"

namespace vnsetup {
namespace {

// A driver file is a few tens of kilobytes; anything far larger is no
// driver of ours and is listed without reading it.
constexpr std::size_t kMaxDriverFileBytes = 4 * 1024 * 1024;

// Our driver files and the hardware each plays on, in the order of
// preference within their kind.
struct KnownDriver {
    // Written in lower case, because names are lowered before they are compared with it.
    const char* file;
    DriverKind kind;
    bool (*fits)(const Hardware& hardware);
};
// The order matters to OfferedDrivers, which walks the table from the top. A card whose dspMajor
// meets both limits gets vnsb16.drv ahead of vnsbpro.drv.
const KnownDriver kKnownDrivers[] = {
    {"vngus.drv", DriverKind::Digital, [](const Hardware& hw) { return hw.gus; }},
    {"vnsb16.drv", DriverKind::Digital,
     [](const Hardware& hw) { return hw.card && hw.dspMajor >= int(SB16_DSP_MAJOR); }},
    {"vnsbpro.drv", DriverKind::Digital,
     [](const Hardware& hw) { return hw.card && hw.dspMajor >= int(SB16_PRO_DSP_MAJOR); }},
    {"vnmpu401.drv", DriverKind::Midi, [](const Hardware& hw) { return hw.mpu; }},
    {"vnopl3.drv", DriverKind::Midi, [](const Hardware& hw) { return hw.opl3; }},
};

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 have to
    // pass through unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const KnownDriver* Known(const std::string& name) {
    for (const KnownDriver& known : kKnownDrivers) {
        if (Lower(name) == known.file) return &known;
    }
    return nullptr;
}

std::string DescriptionOf(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // A file that cannot be read or is too large gets an empty description and is still listed;
    // its kind can then come only from its name.
    if (!vntools::ReadWholeFile(path.string(), kMaxDriverFileBytes, bytes, error)) return {};
    return vninfo::DescribeDriver(vninfo::ByteView(bytes)).description;
}

// The words of a text, in lower case: runs of letters and digits.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words(1);
    for (const unsigned char c : text) {
        if (std::isalnum(c)) {
            words.back() += static_cast<char>(std::tolower(c));
        } else if (!words.back().empty()) {
            // A new word is begun only after a non-empty one, so runs of separators add nothing. A
            // text that ends in a separator leaves one empty word, which matches no keyword.
            words.emplace_back();
        }
    }
    return words;
}

DriverFile FileAt(const std::filesystem::path& path) {
    DriverFile file{path.filename().string(), DescriptionOf(path), std::nullopt};
    file.kind = KindFromDescription(file.description);
    // The description decides first; the table of known names is consulted only when it gives no
    // answer.
    if (!file.kind) {
        if (const KnownDriver* known = Known(file.name)) file.kind = known->kind;
    }
    return file;
}

}  // namespace

const char* KindName(DriverKind kind) {
    return kind == DriverKind::Digital ? "DIGITAL" : "MIDI";
}

std::optional<DriverKind> KindFromDescription(const std::string& description) {
    bool digital = false, midi = false;
    for (const std::string& word : Words(description)) {
        digital = digital || word == "digital";
        midi = midi || word == "midi" || word == "fm";
    }
    // Equal flags mean neither kind was named or both were, and either way the text settles
    // nothing. Whole words are compared, so "format" does not count as "fm".
    if (digital == midi) return std::nullopt;
    return digital ? DriverKind::Digital : DriverKind::Midi;
}

std::optional<DriverFile> ReadDriverFile(const std::string& folder, const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    std::error_code error;
    // An empty name would make the path the folder itself. The error_code form returns false for a
    // missing file instead of throwing.
    if (name.empty() || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return FileAt(path);
}

bool NameFits(const DriverFile& file) {
    return file.name.size() <= kMaxDriverNameLength;
}

std::string KindProblem(const std::string& folder, const std::string& name, DriverKind kind) {
    const std::optional<DriverFile> file = ReadDriverFile(folder, name);
    // A missing file or one of unknown kind is no problem here; only a known, different kind is
    // reported.
    if (!file || !file->kind || *file->kind == kind) return {};
    return vntools::Format("%s is a %s driver (\"%s\"), not a %s driver",
                           vntools::Printable(name).c_str(), KindName(*file->kind),
                           vntools::Printable(file->description).c_str(), KindName(kind));
}

std::vector<DriverFile> ListDriverFiles(const std::string& folder) {
    std::vector<DriverFile> files;
    std::error_code error;
    // A folder that cannot be opened yields an empty list, because the error_code form gives an
    // end iterator.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path& path = entry.path();
        if (Lower(path.extension().string()) != ".drv" || !entry.is_regular_file(error)) continue;
        files.push_back(FileAt(path));
    }
    // Directory order is unspecified, so sorting makes the list repeatable.
    std::sort(files.begin(), files.end(),
              [](const DriverFile& a, const DriverFile& b) { return a.name < b.name; });
    return files;
}

// Puts known drivers that fit the hardware first, in table order, then the remaining files of this
// kind or of unknown kind. With two matches among five offered files, fitting is 2 and the first
// two entries are the suited ones.
std::vector<DriverFile> OfferedDrivers(const std::vector<DriverFile>& files, DriverKind kind,
                                       const Hardware& hardware, std::size_t& fitting) {
    std::vector<DriverFile> offered;
    auto offerable = [kind](const DriverFile& file) {
        return NameFits(file) && (!file.kind || *file.kind == kind);
    };
    for (const KnownDriver& known : kKnownDrivers) {
        if (known.kind != kind || !known.fits(hardware)) continue;
        for (const DriverFile& file : files) {
            if (Lower(file.name) == known.file && offerable(file)) offered.push_back(file);
        }
    }
    // Has to be taken before the second loop adds files that no hardware check has passed.
    fitting = offered.size();
    for (const DriverFile& file : files) {
        // Names are compared exactly here, so two files differing only in case are both kept.
        const bool listed = std::any_of(offered.begin(), offered.end(),
                                        [&](const DriverFile& o) { return o.name == file.name; });
        if (!listed && offerable(file)) offered.push_back(file);
    }
    return offered;
}

}  // namespace vnsetup
