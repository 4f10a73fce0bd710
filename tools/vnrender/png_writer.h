// A small PNG writer: 8-bit palette images, compressed into a zlib stream by
// zlib, every chunk with its CRC; the file is written whole or not at all.
#ifndef VARNEK_TOOLS_PNG_WRITER_H
#define VARNEK_TOOLS_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace vnpng {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t r, g, b;
};

// A palette image: one byte per pixel, an index into the palette (at most
// 256 entries).
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row, width x height
    std::vector<Rgb> palette;

    IndexedImage(int w, int h, std::uint8_t fill)
        : width(w), height(h), pixels(std::size_t(w) * std::size_t(h), fill) {}
    void Set(int x, int y, std::uint8_t index) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[std::size_t(y) * width + x] = index;
    }
};

// A zlib stream of `data` at the best compression; empty if zlib fails.
Bytes ZlibCompress(const Bytes& data);

// The PNG file of an image; empty when the image cannot be one (no pixels,
// no palette or more than 256 colours).
Bytes EncodePng(const IndexedImage& image);

bool WritePng(const std::string& path, const IndexedImage& image, std::string& error);

}  // namespace vnpng

#endif  // VARNEK_TOOLS_PNG_WRITER_H
