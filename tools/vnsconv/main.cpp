// vnsconv IN OUT: turns a Standard MIDI File into a VNS song, or a VNS song
// into a Standard MIDI File; the direction follows from what IN holds.
// Refused input leaves no OUT behind, and a failed write leaves OUT as it
// was. IN is read whole before OUT is written, so OUT may be IN: the song
// is converted in place.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/standard_descriptors.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/common/song_convert.h"

namespace {

constexpr std::size_t kMaxInputBytes = 64L * 1024 * 1024;  // far beyond any song

void Usage(std::FILE* to) {
    std::fputs(
        "usage: vnsconv IN OUT\n"
        "  Converts a Standard MIDI File (IN starts with \"MThd\") into a VNS song,\n"
        "  or a VNS song (IN starts with \"VAR-NEK\") into a Standard MIDI File.\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc != 3) {
        Usage(stderr);
        return 2;
    }
    const char* in = argv[1];
    const char* out = argv[2];
    std::vector<std::uint8_t> input;
    std::string error;
    if (!vntools::ReadWholeFile(in, kMaxInputBytes, input, error)) {
        std::fprintf(stderr, "vnsconv: %s\n", error.c_str());
        return 1;
    }
    const vnsconv::Result result = vnsconv::Convert(input);
    if (!result.ok) {
        std::fprintf(stderr, "vnsconv: %s: %s; nothing written\n", in, result.error.c_str());
        return 1;
    }
    for (const std::string& warning : result.warnings) {
        std::fprintf(stderr, "vnsconv: %s: warning: %s\n", in, warning.c_str());
    }
    if (!vntools::WriteWholeFile(out, result.output, error)) {
        std::fprintf(stderr, "vnsconv: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %s -> %s (%zu bytes)\n", out,
                result.from == vnsconv::Kind::Smf ? "Standard MIDI File" : "VNS song",
                result.from == vnsconv::Kind::Smf ? "VNS song" : "Standard MIDI File",
                result.output.size());
    return 0;
}
