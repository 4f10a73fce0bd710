// vninfo FILE...: says what each file holds: a setup file, a VNS song (or a
// Standard MIDI File), a VNI bank, a WAV file or a driver file. A file that is
// malformed, or that our library would refuse, is named with its problems and
// makes the exit status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/standard_descriptors.h"
#include "tools/common/command_line.h"
#include "tools/common/input_file.h"
#include "tools/vninfo/info.h"

namespace {

constexpr std::size_t kMaxFileBytes = 64u * 1024 * 1024;

vninfo::Report Describe(const std::string& path, const vninfo::ByteView& bytes) {
    switch (vninfo::Identify(path, bytes)) {
        case vninfo::Kind::Setup:
            return vninfo::DescribeSetup(bytes);
        case vninfo::Kind::Song:
            return vninfo::DescribeSong(bytes, false);
        case vninfo::Kind::MidiFile:
            return vninfo::DescribeSong(bytes, true);
        case vninfo::Kind::Bank:
            return vninfo::DescribeBank(bytes);
        case vninfo::Kind::Wav:
            return vninfo::DescribeWav(bytes);
        case vninfo::Kind::Driver:
            return vninfo::DescribeDriver(bytes);
        case vninfo::Kind::Unknown:
            break;
    }
    vninfo::Report report;
    report.kind = "unknown";
    report.Problem("not a setup file, song, bank, WAV file or driver file");
    return report;
}

// True when the file is fine.
bool Show(const char* path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!vntools::ReadWholeFile(path, kMaxFileBytes, bytes, error)) {
        std::fprintf(stderr, "vninfo: %s\n", error.c_str());
        return false;
    }
    const vninfo::Report report = Describe(path, vninfo::ByteView(bytes));
    // A file's name, like every text from a file, reaches the terminal escaped.
    const std::string name = vntools::Printable(path);
    std::printf("%s: %s, %zu bytes\n%s", name.c_str(), report.kind.c_str(), bytes.size(),
                report.text.c_str());
    for (const std::string& problem : report.problems) {
        std::printf("  MALFORMED: %s\n", problem.c_str());
    }
    if (!report.problems.empty()) {
        std::fprintf(stderr, "vninfo: %s: malformed %s (%zu problem%s)\n", name.c_str(),
                     report.kind.c_str(), report.problems.size(),
                     report.problems.size() == 1 ? "" : "s");
    }
    return report.problems.empty();
}

using vntools::kExitUsage;

// The help goes to standard output when asked for, to standard error after a
// usage error.
void Usage(std::FILE* to) {
    std::fputs(
        "usage: vninfo FILE...\n"
        "  Describes setup files, VNS songs, Standard MIDI Files, VNI banks, WAV\n"
        "  files and driver files. Exit status 1 when a file is malformed or our\n"
        "  library would refuse it. A file whose name starts with '-' is named\n"
        "  with its folder, as ./-file.\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    // vninfo takes no options but the help; any other argument that starts
    // with '-' is a mistyped option, not a file to look for.
    for (int i = 1; i < argc; ++i) {
        if (vntools::IsHelpOption(argv[i])) {
            Usage(stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            const std::string option = vntools::Printable(argv[i]);
            std::fprintf(stderr, "vninfo: unknown option: %s\n", option.c_str());
            Usage(stderr);
            return kExitUsage;
        }
    }
    if (argc < 2) {
        Usage(stderr);
        return kExitUsage;
    }
    bool allFine = true;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) std::printf("\n");
        allFine = Show(argv[i]) && allFine;
    }
    return allFine ? 0 : 1;
}
