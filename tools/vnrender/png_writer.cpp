// PNG, zlib and deflate writing; see png_writer.h.
#include "png_writer.h"

#include <array>
#include <cstdio>

namespace vnpng {
namespace {

// ---------------------------------------------------------------- checksums

std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; n++) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// ---------------------------------------------------------------- deflate

constexpr int kWindowSize = 32768;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kHashBits = 15;
constexpr int kMaxChainSteps = 48;
constexpr int kEndOfBlock = 256;

constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class BitWriter {
  public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    // `count` bits of `bits`, least significant first (deflate's data order).
    void Bits(std::uint32_t bits, int count) {
        buffer_ |= bits << used_;
        used_ += count;
        while (used_ >= 8) {
            out_.push_back(std::uint8_t(buffer_));
            buffer_ >>= 8;
            used_ -= 8;
        }
    }
    // A Huffman code, whose bits go most significant first.
    void Code(std::uint32_t code, int length) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; i++) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        Bits(reversed, length);
    }
    void Flush() {
        if (used_ > 0) out_.push_back(std::uint8_t(buffer_));
        buffer_ = 0;
        used_ = 0;
    }

  private:
    Bytes& out_;
    std::uint32_t buffer_ = 0;
    int used_ = 0;
};

// The fixed literal/length code of deflate.
void LiteralOrLength(BitWriter& w, int symbol) {
    if (symbol < 144) {
        w.Code(0x30u + std::uint32_t(symbol), 8);
    } else if (symbol < 256) {
        w.Code(0x190u + std::uint32_t(symbol - 144), 9);
    } else if (symbol < 280) {
        w.Code(std::uint32_t(symbol - 256), 7);
    } else {
        w.Code(0xC0u + std::uint32_t(symbol - 280), 8);
    }
}

void Match(BitWriter& w, int length, int distance) {
    int li = 28;
    while (kLengthBase[std::size_t(li)] > length) li--;
    LiteralOrLength(w, 257 + li);
    w.Bits(std::uint32_t(length - kLengthBase[std::size_t(li)]), kLengthExtra[std::size_t(li)]);
    int di = 29;
    while (kDistanceBase[std::size_t(di)] > distance) di--;
    w.Code(std::uint32_t(di), 5);
    w.Bits(std::uint32_t(distance - kDistanceBase[std::size_t(di)]),
           kDistanceExtra[std::size_t(di)]);
}

std::uint32_t Hash3(const Bytes& d, std::size_t i) {
    const std::uint32_t v = d[i] | (d[i + 1] << 8) | (d[i + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < size; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t a = 1, b = 0;
    for (std::size_t i = 0; i < size; i++) {
        a = (a + data[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

Bytes Deflate(const Bytes& data) {
    Bytes out;
    BitWriter w(out);
    w.Bits(1, 1);  // final block
    w.Bits(1, 2);  // fixed Huffman codes
    std::vector<int> head(std::size_t(1) << kHashBits, -1);
    std::vector<int> previous(kWindowSize, -1);
    const std::size_t size = data.size();
    auto insert = [&](std::size_t i) {
        if (i + kMinMatch > size) return;
        const std::uint32_t h = Hash3(data, i);
        previous[i % kWindowSize] = head[h];
        head[h] = int(i);
    };
    std::size_t i = 0;
    while (i < size) {
        int bestLength = 0, bestDistance = 0;
        if (i + kMinMatch <= size) {
            int candidate = head[Hash3(data, i)];
            const std::size_t limit = std::min<std::size_t>(kMaxMatch, size - i);
            for (int steps = 0; candidate >= 0 && steps < kMaxChainSteps; steps++) {
                const int distance = int(i) - candidate;
                if (distance > kWindowSize - 1) break;
                std::size_t length = 0;
                while (length < limit && data[std::size_t(candidate) + length] == data[i + length])
                    length++;
                if (int(length) > bestLength) {
                    bestLength = int(length);
                    bestDistance = distance;
                    if (length == limit) break;
                }
                const int next = previous[std::size_t(candidate) % kWindowSize];
                if (next >= candidate) break;  // the slot was reused by a newer position
                candidate = next;
            }
        }
        if (bestLength >= kMinMatch) {
            Match(w, bestLength, bestDistance);
            for (int k = 0; k < bestLength; k++) insert(i + std::size_t(k));
            i += std::size_t(bestLength);
        } else {
            LiteralOrLength(w, data[i]);
            insert(i);
            i++;
        }
    }
    LiteralOrLength(w, kEndOfBlock);
    w.Flush();
    return out;
}

Bytes ZlibCompress(const Bytes& data) {
    Bytes out = {0x78, 0x01};  // deflate, 32 KB window, no dictionary, check bits
    const Bytes body = Deflate(data);
    out.insert(out.end(), body.begin(), body.end());
    const std::uint32_t adler = Adler32(data.data(), data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(adler >> shift));
    return out;
}

namespace {

void Be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

void Chunk(Bytes& out, const char type[4], const Bytes& body) {
    Be32(out, std::uint32_t(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    Be32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

Bytes EncodePng(const IndexedImage& image) {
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
    Bytes raw;
    raw.reserve(image.pixels.size() + std::size_t(image.height));
    for (int y = 0; y < image.height; y++) {
        raw.push_back(0);  // no filter
        const auto row = image.pixels.begin() + std::ptrdiff_t(y) * image.width;
        raw.insert(raw.end(), row, row + image.width);
    }
    Chunk(png, "IDAT", ZlibCompress(raw));
    Chunk(png, "IEND", {});
    return png;
}

bool WritePng(const std::string& path, const IndexedImage& image, std::string& error) {
    const Bytes png = EncodePng(image);
    if (png.empty()) {
        error = "the picture cannot be encoded";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    if (std::fclose(f) != 0 || !written) {
        error = "cannot write " + path;
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace vnpng
