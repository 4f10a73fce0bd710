// Bounds-checked reads of outside data: every read says whether the bytes
// were there, and nothing is ever read past the end.
#ifndef VARNEK_TOOLS_COMMON_BYTE_VIEW_H
#define VARNEK_TOOLS_COMMON_BYTE_VIEW_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vninfo {

class ByteView {
  public:
    ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ByteView(const std::vector<std::uint8_t>& bytes)
        : data_(bytes.data()), size_(bytes.size()) {}

    std::size_t size() const { return size_; }
    // True when [offset, offset + count) lies inside the view.
    bool Has(std::size_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }
    // A sub-view, empty when the range is not wholly inside.
    ByteView Sub(std::size_t offset, std::size_t count) const {
        return Has(offset, count) ? ByteView(data_ + offset, count) : ByteView(nullptr, 0);
    }
    bool U8(std::size_t offset, std::uint8_t& out) const {
        if (!Has(offset, 1)) return false;
        out = data_[offset];
        return true;
    }
    bool Le16(std::size_t offset, std::uint16_t& out) const {
        if (!Has(offset, 2)) return false;
        out = static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
        return true;
    }
    bool Le32(std::size_t offset, std::uint32_t& out) const {
        if (!Has(offset, 4)) return false;
        out = std::uint32_t{data_[offset]} | (std::uint32_t{data_[offset + 1]} << 8) |
              (std::uint32_t{data_[offset + 2]} << 16) | (std::uint32_t{data_[offset + 3]} << 24);
        return true;
    }
    bool Be16(std::size_t offset, std::uint16_t& out) const {
        if (!Has(offset, 2)) return false;
        out = static_cast<std::uint16_t>((data_[offset] << 8) | data_[offset + 1]);
        return true;
    }
    bool Be32(std::size_t offset, std::uint32_t& out) const {
        if (!Has(offset, 4)) return false;
        out = (std::uint32_t{data_[offset]} << 24) | (std::uint32_t{data_[offset + 1]} << 16) |
              (std::uint32_t{data_[offset + 2]} << 8) | std::uint32_t{data_[offset + 3]};
        return true;
    }
    // True when the bytes at offset equal `text` (without its NUL).
    bool Matches(std::size_t offset, const char* text) const {
        const std::size_t n = std::strlen(text);
        return Has(offset, n) && std::memcmp(data_ + offset, text, n) == 0;
    }
    // Up to `max` bytes from offset, stopping at a NUL or the end; `terminated`
    // tells whether a NUL was found within them.
    std::string String(std::size_t offset, std::size_t max, bool* terminated = nullptr) const {
        std::string out;
        bool found = false;
        for (std::size_t i = 0; i < max && offset <= size_ && i < size_ - offset; ++i) {
            const char c = static_cast<char>(data_[offset + i]);
            if (c == '\0') {
                found = true;
                break;
            }
            out += c;
        }
        if (terminated) *terminated = found;
        return out;
    }
    const std::uint8_t* data() const { return data_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace vninfo

#endif  // VARNEK_TOOLS_COMMON_BYTE_VIEW_H
