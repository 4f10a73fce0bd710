// Byte helpers for the numbers found in MIDI data: variable-length
// quantities and big-endian numbers of 16, 24 and 32 bits. They work on
// memory only. Bytes count as unsigned 8-bit values everywhere, and the
// arithmetic is unsigned, so a first byte of 0x80 or more in a 32-bit number
// simply sets the top bit of the result.
#include <cstdint>

#include "lib/varnek.h"

std::int32_t VN_VarLenBytes = 0;

namespace {

constexpr std::uint32_t kLowByte = 0xFFu;
constexpr std::uint8_t kVarLenMore = 0x80u;  // bit 7: another byte follows
constexpr std::uint8_t kVarLenBits = 0x7Fu;  // the seven value bits of each byte
constexpr int kVarLenBitsPerByte = 7;

std::uint32_t LowByte(std::int32_t value) {
    return static_cast<std::uint32_t>(value) & kLowByte;
}

}  // namespace

// Reads a quantity of seven bits per byte, most significant group first,
// ended by the first byte with bit 7 clear. There is no limit on its length:
// bits shifted past bit 31 are lost, as the 32-bit result cannot hold them.
std::int32_t VN_ReadVarLen(const std::uint8_t* bytes) {
    std::uint8_t byte = bytes[0];
    if ((byte & kVarLenMore) == 0) {
        VN_VarLenBytes = 1;
        return byte;
    }
    std::uint32_t value = byte & kVarLenBits;
    std::int32_t count = 1;
    do {
        byte = bytes[count];
        ++count;
        value = (value << kVarLenBitsPerByte) + (byte & kVarLenBits);
    } while ((byte & kVarLenMore) != 0);
    VN_VarLenBytes = count;
    return static_cast<std::int32_t>(value);
}

std::int32_t VN_Pack32(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    const std::uint32_t value =
        (LowByte(a) << 24) | (LowByte(b) << 16) | (LowByte(c) << 8) | LowByte(d);
    return static_cast<std::int32_t>(value);
}

std::int32_t VN_Pack24(std::int32_t a, std::int32_t b, std::int32_t c) {
    return static_cast<std::int32_t>((LowByte(a) << 16) | (LowByte(b) << 8) | LowByte(c));
}

std::int32_t VN_Pack16(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>((LowByte(a) << 8) | LowByte(b));
}

std::int32_t VN_ReadBE32(const std::uint8_t* bytes) {
    return VN_Pack32(bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::int32_t VN_ReadBE24(const std::uint8_t* bytes) {
    return VN_Pack32(0, bytes[0], bytes[1], bytes[2]);
}

std::int32_t VN_ReadBE16(const std::uint8_t* bytes) {
    return VN_Pack16(bytes[0], bytes[1]);
}
