// Pieces shared by the song and WAV tests: a scratch folder of the test's
// own, files written from bytes, a count of open descriptors (to prove every
// path closes its file), the real probe driver files with their debug-port
// log, and the platform heap's live-block count.
#ifndef VARNEK_TESTS_FIXTURE_SUPPORT_H
#define VARNEK_TESTS_FIXTURE_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/varnek.h"
#include "machine/machine.h"
#include "platform/heap_faults.h"
#include "tests/support/bytes.h"

namespace vntest {

// Bytes whose values depend on a seed and the position, so that a byte
// taken from the wrong place shows.
inline Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

inline std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += bytes[i];
    return sum;
}

// A folder of this process's own under the system's temporary folder,
// removed when the object goes.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vn-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string Path(const std::string& name) const { return (path_ / name).string(); }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return path;
    }

  private:
    std::filesystem::path path_;
};

inline int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the listing's own descriptor
}

inline void BootManualMachine() {
    if (vnpc::Booted()) return;
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.audioOutput = "none";
    vnpc::Boot(config);
}

// The debug port's log in a scratch file; NewLines() gives the lines
// written since the last call.
class DebugLog {
  public:
    explicit DebugLog(const ScratchDir& dir) : path_(dir.Path("e9.log")) {
        std::ofstream(path_, std::ios::trunc).flush();
        vnpc::SetDebugLogPath(path_);
    }
    ~DebugLog() { vnpc::SetDebugLogPath(""); }
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    std::vector<std::string> NewLines() {
        std::ifstream in(path_, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> lines;
        std::size_t start = consumed_;
        for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(all.substr(start, nl - start));
        }
        consumed_ = start;
        return lines;
    }

  private:
    std::string path_;
    std::size_t consumed_ = 0;
};

inline std::string ProbePath(const char* file) {
    return std::string(VN_BIN_DIR) + "/" + file;
}

// A setup record for the probe drivers with the given behaviour flags.
inline SetupRecord ProbeSetup(std::uint8_t probeFlags) {
    SetupRecord setup{};
    setup.driverBytes3[VN_SETUP_PROBE_FLAGS_OFFSET - VN_SETUP_PROBE_VALUE_OFFSET] = probeFlags;
    return setup;
}

// Restores the library's driver pointers after a test put its own there.
class DriverPointers {
  public:
    DriverPointers() : digital_(VN_DigitalDriver), midi_(VN_MidiDriver) {}
    ~DriverPointers() {
        VN_DigitalDriver = digital_;
        VN_MidiDriver = midi_;
    }
    DriverPointers(const DriverPointers&) = delete;
    DriverPointers& operator=(const DriverPointers&) = delete;

  private:
    DigitalDriverOps* digital_;
    MidiDriverOps* midi_;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_FIXTURE_SUPPORT_H
