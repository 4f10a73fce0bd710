// WAV files: the RIFF chunks as they lie, the format chunk's fields, and what
// the library's sample loader makes of the file.
#include "tools/vninfo/info.h"

namespace vninfo {
namespace {

constexpr std::size_t kRiffHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kFormatFieldsSize = 16;

struct WavFormat {
    bool present = false;
    std::uint16_t tag = 0, channels = 0, align = 0, bits = 0;
    std::uint32_t rate = 0, byteRate = 0;
};

// A body under 16 bytes leaves present false, so DescribeWav reports it and a later format chunk
// may still be taken.
WavFormat ReadFormat(const ByteView& body) {
    WavFormat f;
    f.present = body.Has(0, kFormatFieldsSize);
    body.Le16(0, f.tag), body.Le16(2, f.channels), body.Le32(4, f.rate);
    body.Le32(8, f.byteRate), body.Le16(12, f.align), body.Le16(14, f.bits);
    return f;
}

// The sample loader's rules: "fmt " right after the RIFF header, "data" right
// after the format chunk, one channel at most. Empty when it loads.
std::string LibraryRefusal(const ByteView& bytes, const WavFormat& format) {
    std::uint32_t fmtSize = 0;
    if (!bytes.Matches(12, "fmt ") || !bytes.Le32(16, fmtSize)) {
        return "the format chunk does not follow the RIFF header (\"Not a WAV file\")";
    }
    // The RIFF header takes 12 bytes and the chunk header 8, so a 16-byte format chunk puts "data"
    // at 36. No pad byte is added for an odd size, unlike in the walk of DescribeWav.
    const std::uint64_t dataAt = 20ull + static_cast<std::int32_t>(fmtSize);
    if (dataAt > bytes.size() || !bytes.Matches(static_cast<std::size_t>(dataAt), "data")) {
        return "the data chunk does not follow the format chunk (\"Not a WAV file\")";
    }
    if (format.channels > 1) return "more than one channel (\"Only mono WAV's are supported\")";
    return {};
}

}  // namespace

// Walks the chunks wherever they lie, and only then asks LibraryRefusal about their fixed order,
// so a file refused for that order still gets its chunks and format listed.
Report DescribeWav(const ByteView& bytes) {
    Report report;
    report.kind = "WAV file";
    if (!bytes.Matches(0, "RIFF") || !bytes.Matches(8, "WAVE")) {
        report.Problem("not a RIFF WAVE file");
        return report;
    }
    WavFormat format;
    bool haveData = false;
    std::uint32_t dataBytes = 0;
    std::size_t at = kRiffHeaderSize;
    while (at < bytes.size()) {
        std::uint32_t size = 0;
        // The size is the second half of the chunk header, so this read succeeds only when all 8
        // bytes are there; body then lies within the file and the subtractions from bytes.size()
        // below cannot wrap.
        if (!bytes.Le32(at + 4, size)) {
            report.Problem(Format("a chunk header is cut at byte %zu", at));
            break;
        }
        const std::string id = bytes.String(at, 4);
        const std::size_t body = at + kChunkHeaderSize;
        const bool fits = bytes.Has(body, size);
        const std::string shown = vntools::Printable(id);
        report.Line(Format("chunk \"%s\" at %zu: %u bytes", shown.c_str(), at, size));
        if (id == "fmt " && !format.present) {
            format = ReadFormat(bytes.Sub(body, fits ? size : 0));
            if (!format.present) report.Problem("the format chunk is shorter than 16 bytes");
        }
        // Only the first data chunk counts. When it is cut short, the bytes present are taken, so
        // the duration matches what the file holds.
        if (id == "data" && !haveData) {
            haveData = true;
            dataBytes = fits ? size : static_cast<std::uint32_t>(bytes.size() - body);
        }
        if (!fits) {
            report.Problem(Format("chunk \"%s\" announces %u bytes but only %zu remain",
                                  shown.c_str(), size, bytes.size() - body));
            break;
        }
        at = body + size + (size & 1);  // chunks are padded to an even size
    }
    if (!format.present) {
        report.Problem("no format chunk");
        return report;
    }
    report.Line(
        Format("format:    tag %u, %u channel%s, %u Hz, %u bytes a second, "
               "block %u, %u bits",
               format.tag, format.channels, format.channels == 1 ? "" : "s", format.rate,
               format.byteRate, format.align, format.bits));
    if (!haveData) {
        report.Problem("no data chunk");
        return report;
    }
    // A byte rate of 0 would divide by zero. At 44100 bytes a second, 88200 bytes give 2.000
    // seconds.
    if (format.byteRate) {
        report.Line(Format("sound:     %u bytes, %.3f seconds", dataBytes,
                           static_cast<double>(dataBytes) / format.byteRate));
    }
    const std::string refusal = LibraryRefusal(bytes, format);
    if (!refusal.empty()) {
        report.Problem("the library refuses it: " + refusal);
        return report;
    }
    std::uint32_t fmtSize = 0, length = 0;
    bytes.Le32(16, fmtSize);
    // LibraryRefusal has found "data" at 20 plus the format size, so its length lies 4 bytes
    // further: at 40 for a 16-byte format chunk. This is the announced length, while dataBytes is
    // limited to the file.
    bytes.Le32(20 + static_cast<std::size_t>(static_cast<std::int32_t>(fmtSize)) + 4, length);
    // The block size, not the bits field, decides the width: with a block of 2, 1000 bytes give a
    // length of 500.
    const bool wide = format.align == 2;
    report.Line(Format("library:   %s sample, length %u, flags %u", wide ? "16-bit" : "8-bit",
                       wide ? length / 2 : length, wide ? 5u : 0u));
    return report;
}

}  // namespace vninfo
