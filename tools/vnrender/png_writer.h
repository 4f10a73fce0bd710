// A small PNG writer of our own: 8-bit palette images, compressed with a
// deflate encoder of its own (fixed Huffman codes, LZ77 matches over a 32 KB
// window) in a zlib stream, every chunk with its CRC.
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

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size);

// A raw deflate stream (one final block) and a zlib stream around it.
Bytes Deflate(const Bytes& data);
Bytes ZlibCompress(const Bytes& data);

// The PNG file of an image; empty when the image cannot be one (no pixels,
// no palette or more than 256 colours).
Bytes EncodePng(const IndexedImage& image);

bool WritePng(const std::string& path, const IndexedImage& image, std::string& error);

}  // namespace vnpng

#endif  // VARNEK_TOOLS_PNG_WRITER_H
