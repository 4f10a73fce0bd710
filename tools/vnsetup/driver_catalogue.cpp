// The driver files and what they fit; see driver_catalogue.h.
#include "driver_catalogue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "chips/sb16.h"
#include "info.h"
#include "tools/common/input_file.h"

namespace vnsetup {
namespace {

// A driver file is a few tens of kilobytes; anything far larger is no
// driver of ours and is listed without reading it.
constexpr std::size_t kMaxDriverFileBytes = 4 * 1024 * 1024;

// Our driver files and the hardware each plays on, in the order of
// preference within their kind.
struct KnownDriver {
    // Held in lower case, because Known and OfferedDrivers compare it with a lowered name; an
    // entry with a capital letter would match no file.
    const char* file;
    DriverKind kind;
    bool (*fits)(const Hardware& hardware);
};
// Order matters within a kind: a DSP 4 card passes both the vnsb16.drv and the vnsbpro.drv test,
// so the first is offered ahead of the second, while a DSP 3 card passes only the second.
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
    // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F
    // can be negative, hence the unsigned cast.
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
    // A file that is too large or unreadable gets an empty description but keeps its place in the
    // list.
    if (!vntools::ReadWholeFile(path.string(), kMaxDriverFileBytes, bytes, error)) return {};
    return vninfo::DescribeDriver(vninfo::ByteView(bytes)).description;
}

}  // namespace

std::vector<DriverFile> ListDriverFiles(const std::string& folder) {
    std::vector<DriverFile> files;
    std::error_code error;
    // With the error code passed, a folder that cannot be opened yields no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path& path = entry.path();
        if (Lower(path.extension().string()) != ".drv" || !entry.is_regular_file(error)) continue;
        files.push_back({path.filename().string(), DescriptionOf(path)});
    }
    std::sort(files.begin(), files.end(),
              [](const DriverFile& a, const DriverFile& b) { return a.name < b.name; });
    return files;
}

std::vector<DriverFile> OfferedDrivers(const std::vector<DriverFile>& files, DriverKind kind,
                                       const Hardware& hardware, std::size_t& fitting) {
    std::vector<DriverFile> offered;
    // The table drives the outer loop, so matches come out in its order of preference, whatever
    // the order of `files`.
    for (const KnownDriver& known : kKnownDrivers) {
        if (known.kind != kind || !known.fits(hardware)) continue;
        for (const DriverFile& file : files) {
            if (Lower(file.name) == known.file) offered.push_back(file);
        }
    }
    // Counted before the other files are appended, so the first `fitting` entries are exactly the
    // ones that fit.
    fitting = offered.size();
    for (const DriverFile& file : files) {
        // Names are compared exactly here, so two files that differ only in case both stay in the
        // offer.
        const bool listed = std::any_of(offered.begin(), offered.end(),
                                        [&](const DriverFile& o) { return o.name == file.name; });
        const KnownDriver* known = Known(file.name);
        if (!listed && (known == nullptr || known->kind == kind)) offered.push_back(file);
    }
    return offered;
}

}  // namespace vnsetup
