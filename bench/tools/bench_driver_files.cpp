// How long a driver file of many sections and many fix-ups takes to read:
// vninfo describing it, vnsetup --detect listing the folder it lies in, and
// the library's loader loading it, each against the same on a file with the
// same fix-ups in a handful of sections (the baseline, in the same run).
//
// The large file holds 65535 sections (a section table of 2.6 MB), and
// 300 000 fix-ups in one 64 KB section whose values point at no section, so
// that every fix-up asks which section holds its target. A section lookup
// that walks the table costs 65535 steps each time; one that searches a
// sorted index, 16.
//
//   bench_driver_files [FOLDER]     (default: a scratch folder in /tmp)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "drivers/loader.h"
#include "machine/machine.h"
#include "tests/support/files.h"
#include "tests/support/pe_builder.h"
#include "tests/support/program_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kImageBase = 0x10000000;
constexpr std::uint32_t kDataRva = 0x1000;
constexpr std::uint32_t kDataBytes = 64 * 1024;
constexpr std::uint32_t kFixups = 300000;
constexpr std::uint32_t kPageBytes = 4096;
constexpr std::uint32_t kSmallSectionRva = 0x100000;
constexpr std::uint32_t kSmallSectionBytes = 16;
constexpr std::uint32_t kNowhereRva = 0x7FFF0000;  // beyond every section

// A driver file whose fix-ups all lie in ".data" and point nowhere, with
// `sections` sections in all: ".data", ".edata", ".reloc", then small ones
// that share ".data"'s raw bytes in the file.
std::vector<std::uint8_t> DriverFile(std::uint32_t sections) {
    petest::Image image;
    image.imageBase = kImageBase;
    petest::Section data{".data", kDataRva};
    data.raw.assign(kDataBytes, 0);
    for (std::uint32_t at = 0; at + 4 <= kDataBytes; at += 4) {
        petest::Put32(data.raw, at, kImageBase + kNowhereRva);
    }
    const std::uint32_t pages = kDataBytes / kPageBytes;
    std::vector<petest::RelocBlock> blocks;
    for (std::uint32_t p = 0; p < pages; ++p) {
        petest::RelocBlock block{kDataRva + p * kPageBytes, {}};
        for (std::uint32_t i = 0; i < kFixups / pages; ++i) {
            block.entries.push_back(petest::HighLow(static_cast<std::uint16_t>(i * 4 % 4092)));
        }
        blocks.push_back(block);
    }
    constexpr std::uint32_t kEdataRva = 0x20000, kRelocRva = 0x30000;
    petest::Section edata{".edata", kEdataRva};
    edata.raw = petest::ExportData(kEdataRva, {{"InitDriver_", kDataRva}}).raw;
    petest::Section reloc{".reloc", kRelocRva};
    reloc.raw = petest::RelocData(blocks);
    image.sections = {data, edata, reloc};
    // Where ".data"'s raw bytes land: after the headers and the table.
    const std::uint32_t tableEnd = petest::SectionTableAt(image) + sections * 40;
    const std::uint32_t dataAt = (tableEnd + 511) / 512 * 512;
    image.sections[0].pointerToRawData = dataAt;
    image.sections[1].pointerToRawData = dataAt + kDataBytes;
    image.sections[2].pointerToRawData =
        dataAt + kDataBytes + static_cast<std::uint32_t>(edata.raw.size());
    for (std::uint32_t i = 3; i < sections; ++i) {
        petest::Section small{"s" + std::to_string(i), kSmallSectionRva + i * kSmallSectionBytes};
        small.sizeOfRawData = kSmallSectionBytes;
        small.pointerToRawData = dataAt;
        image.sections.push_back(small);
    }
    image.numberOfSections = static_cast<std::uint16_t>(sections);
    std::vector<std::uint8_t> file = petest::Build(image).file;
    // The shared raw bytes follow the table at the places named above.
    file.resize(dataAt);
    file.insert(file.end(), data.raw.begin(), data.raw.end());
    file.insert(file.end(), edata.raw.begin(), edata.raw.end());
    file.insert(file.end(), image.sections[2].raw.begin(), image.sections[2].raw.end());
    return file;
}

double SecondsOf(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Program(const std::string& folder, const std::string& name,
               const std::vector<std::string>& args) {
    return SecondsOf([&] {
        vntest::RunOptions o;
        o.args = args;
        o.cwd = folder;
        o.env = {"VNPC_AUDIO=none"};
        o.timeoutSeconds = 600;
        const vntest::RunResult r = vntest::RunProgram(std::string(VN_BIN_DIR) + "/" + name, o);
        if (!r.exited) std::fprintf(stderr, "%s did not end by itself\n", name.c_str());
    });
}

double Loader(const std::string& path) {
    return SecondsOf([&] {
        DriverImage* image = VN_LoadDriverImage(path.c_str());
        if (image == nullptr) std::fprintf(stderr, "the loader refused %s\n", path.c_str());
        VN_FreeDriverImage(image);
    });
}

struct Figures {
    double vninfo, detect, loader;
};

Figures Measure(const std::string& folder, const std::string& file) {
    return {Program(folder, "vninfo", {file}), Program(folder, "vnsetup", {"--detect"}),
            Loader(folder + "/" + file)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string root =
        argc > 1 ? argv[1] : "/tmp/bench_driver_files." + std::to_string(getpid());
    const std::string many = root + "/many", few = root + "/few";
    std::filesystem::create_directories(many);
    std::filesystem::create_directories(few);
    const std::vector<std::uint8_t> large = DriverFile(65535), small = DriverFile(16);
    vntest::WriteBytes(many + "/large.drv", large);
    vntest::WriteBytes(few + "/small.drv", small);
    vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
    config.audioOutput = "none";
    vnpc::Boot(config);

    const Figures f = Measure(few, "small.drv");
    const Figures m = Measure(many, "large.drv");
    std::printf("driver file of 16 sections:    %zu bytes\n", small.size());
    std::printf("driver file of 65535 sections: %zu bytes, %u fix-ups\n", large.size(), kFixups);
    std::printf("%-18s %10s %10s %8s\n", "", "16 s.", "65535 s.", "ratio");
    auto row = [](const char* what, double baseline, double value) {
        std::printf("%-18s %9.3fs %9.3fs %8.2f\n", what, baseline, value, value / baseline);
    };
    row("vninfo", f.vninfo, m.vninfo);
    row("vnsetup --detect", f.detect, m.detect);
    row("library loader", f.loader, m.loader);
    vnpc::Shutdown();
    if (argc <= 1) std::filesystem::remove_all(root);
    return 0;
}
