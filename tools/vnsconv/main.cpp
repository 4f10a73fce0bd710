// vnsconv IN OUT: turns a Standard MIDI File into a VNS song, or a VNS song
// into a Standard MIDI File; the direction follows from what IN holds.
// Refused input leaves no OUT behind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "song_convert.h"

namespace {

constexpr long kMaxInputBytes = 64L * 1024 * 1024;  // far beyond any song

void Usage(std::FILE* to) {
    std::fputs(
        "usage: vnsconv IN OUT\n"
        "  Converts a Standard MIDI File (IN starts with \"MThd\") into a VNS song,\n"
        "  or a VNS song (IN starts with \"VAR-NEK\") into a Standard MIDI File.\n",
        to);
}

bool ReadWhole(const char* path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    bytes.clear();
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (static_cast<long>(bytes.size()) > kMaxInputBytes) {
            std::fclose(f);
            error = "larger than 64 MB, not a song";
            return false;
        }
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) error = "read error";
    return !failed;
}

// Writes beside OUT first and renames, so OUT is either whole or untouched.
bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                std::string& error) {
    const std::string temp = path + ".vnsconv-tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        error = std::strerror(errno);
        std::remove(temp.c_str());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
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
    if (!ReadWhole(in, input, error)) {
        std::fprintf(stderr, "vnsconv: %s: %s\n", in, error.c_str());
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
    if (!WriteWhole(out, result.output, error)) {
        std::fprintf(stderr, "vnsconv: %s: %s\n", out, error.c_str());
        return 1;
    }
    std::printf("%s: %s -> %s (%zu bytes)\n", out,
                result.from == vnsconv::Kind::Smf ? "Standard MIDI File" : "VNS song",
                result.from == vnsconv::Kind::Smf ? "VNS song" : "Standard MIDI File",
                result.output.size());
    return 0;
}
