// PNG writing; see png_writer.h.
#include "tools/vnrender/png_writer.h"

#include <zlib.h>

#include "tools/common/output_file.h"

namespace vnpng {

Bytes ZlibCompress(const Bytes& data) {
    // The worst-case size for this input; compress2 replaces it with the size actually used, to
    // which the buffer is then cut.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

namespace {

// PNG stores its numbers with the high byte first: 1600 becomes 00 00 06 40.
void Be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

void Chunk(Bytes& out, const char type[4], const Bytes& body) {
    Be32(out, std::uint32_t(body.size()));
    // Taken after the length is written, because the CRC covers the type and the body but not the
    // length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    Be32(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

}  // namespace

Bytes EncodePng(const IndexedImage& image) {
    // The pixel count must match exactly, since the rows below are copied by width and height
    // without further checks.
    if (image.width <= 0 || image.height <= 0 || image.palette.empty() ||
        image.palette.size() > 256 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height)) {
        return {};
    }
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Be32(header, std::uint32_t(image.width));
    Be32(header, std::uint32_t(image.height));
    header.insert(header.end(),
                  {8, 3, 0, 0, 0});  // 8 bits, palette, deflate, filter 0, no interlace
    Chunk(png, "IHDR", header);
    Bytes palette;
    for (const Rgb& c : image.palette) palette.insert(palette.end(), {c.r, c.g, c.b});
    Chunk(png, "PLTE", palette);
    // Each row is preceded by its filter byte, so a 1600 x 720 image makes 720 * 1601 = 1152720
    // bytes to compress.
    Bytes raw;
    raw.reserve(image.pixels.size() + std::size_t(image.height));
    for (int y = 0; y < image.height; y++) {
        raw.push_back(0);  // no filter
        const auto row = image.pixels.begin() + std::ptrdiff_t(y) * image.width;
        raw.insert(raw.end(), row, row + image.width);
    }
    const Bytes compressed = ZlibCompress(raw);
    // A successful zlib stream has at least its header, so empty can only mean failure.
    if (compressed.empty()) return {};
    Chunk(png, "IDAT", compressed);
    Chunk(png, "IEND", {});
    return png;
}

bool WritePng(const std::string& path, const IndexedImage& image, std::string& error) {
    const Bytes png = EncodePng(image);
    // Both a refused image and a failed compression arrive here as empty, and no file is touched.
    if (png.empty()) {
        error = "the picture cannot be encoded";
        return false;
    }
    return vntools::WriteWholeFile(path, png, error);
}

}  // namespace vnpng
