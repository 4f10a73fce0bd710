// The host services table: each slot a cdecl function over the platform
// layer, realigning its stack for driver code (see host_services.h).
#include "drivers/host_services.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// Streams cross the table as void*, so this cast holds only for a handle that came from HostFopen.
std::FILE* AsStream(void* stream) {
    return static_cast<std::FILE*>(stream);
}
// Keeps the low 16 bits of the driver's 32-bit argument: 0x10388 becomes port 0x0388.
std::uint16_t AsPort(std::uint32_t port) {
    return static_cast<std::uint16_t>(port & 0xFFFFu);
}

// ---------------------------------------------------------------- heap and streams
VN_HOST_ENTRY void* HostMalloc(std::uint32_t size) {
    return PlatformMalloc(size);
}

VN_HOST_ENTRY void HostFree(void* block) {
    PlatformFree(block);
}

VN_HOST_ENTRY void* HostFopen(const char* name, const char* mode) {
    return PlatformFopen(name, mode);
}

VN_HOST_ENTRY std::int32_t HostFclose(void* stream) {
    // Folds every nonzero close result into -1, so a driver sees just two outcomes.
    return PlatformFclose(AsStream(stream)) == 0 ? 0 : -1;
}

VN_HOST_ENTRY std::uint32_t HostFread(void* buffer, std::uint32_t size, std::uint32_t count,
                                      void* stream) {
    return static_cast<std::uint32_t>(PlatformFread(buffer, size, count, AsStream(stream)));
}

VN_HOST_ENTRY std::int32_t HostFgetc(void* stream) {
    const int byte = PlatformFgetc(AsStream(stream));
    // The C standard promises only that EOF is negative, so it is turned into a fixed -1 for
    // drivers.
    return byte == EOF ? -1 : byte;
}

VN_HOST_ENTRY void* HostMemset(void* block, std::int32_t value, std::uint32_t count) {
    // memset needs a valid pointer even for zero bytes, so an empty fill returns early and leaves
    // block untouched, null included.
    if (count == 0) return block;
    return std::memset(block, value, count);
}

// ---------------------------------------------------------------- ports
VN_HOST_ENTRY std::uint32_t HostPortInByte(std::uint32_t port) {
    return PlatformInByte(AsPort(port));
}

VN_HOST_ENTRY std::uint32_t HostPortInWord(std::uint32_t port) {
    return PlatformInWord(AsPort(port));
}

VN_HOST_ENTRY std::uint32_t HostPortOutByte(std::uint32_t port, std::uint32_t value) {
    const auto byte = static_cast<std::uint8_t>(value & 0xFFu);
    PlatformOutByte(AsPort(port), byte);
    // Returns the byte as written, not the full argument: 0x1FF writes and returns 0xFF.
    return byte;
}

VN_HOST_ENTRY std::uint32_t HostPortOutWord(std::uint32_t port, std::uint32_t value) {
    PlatformOutWord(AsPort(port), static_cast<std::uint16_t>(value & 0xFFFFu));
    // Unlike HostPortOutByte, this returns the argument unmasked: 0x12345 writes 0x2345 and
    // returns 0x12345.
    return value;
}

// ---------------------------------------------------------------- interrupts
VN_HOST_ENTRY void HostDisableInterrupts() {
    PlatformDisableInterrupts();
}

VN_HOST_ENTRY void HostEnableInterrupts() {
    PlatformEnableInterrupts();
}

VN_HOST_ENTRY std::uint32_t HostCallInterrupt(std::uint32_t number, const InterruptRegisters* in,
                                              InterruptRegisters* out) {
    return PlatformCallInterrupt(number, in, out);
}

VN_HOST_ENTRY void HostSetInterruptVector(std::uint32_t number, std::uint32_t offset,
                                          std::uint32_t selector) {
    // The offset passes through at its full 32 bits, while the selector is cut to its low 16.
    PlatformSetVector(number, FarPointer{offset, static_cast<std::uint16_t>(selector & 0xFFFFu)});
}

VN_HOST_ENTRY VnFarPointer64 HostGetInterruptVector(std::uint32_t number) {
    const FarPointer vector = PlatformGetVector(number);
    return VN_MAKE_FAR(vector.offset, vector.selector);
}

// Filled by position, so the order must follow the slots of HostServices. Swapping two entries of
// the same signature, such as HostPortInByte and HostPortInWord, still compiles but sends drivers
// to the wrong function.
constexpr HostServices kHostServices = {
    HostMalloc,
    HostFree,
    HostFopen,
    HostFclose,
    HostFread,
    HostFgetc,
    HostPortInByte,
    HostPortInWord,
    HostPortOutByte,
    HostPortOutWord,
    HostDisableInterrupts,
    HostEnableInterrupts,
    HostCallInterrupt,
    HostMemset,
    HostSetInterruptVector,
    HostGetInterruptVector,
};

}  // namespace

// Each call gives the same pointer to a constant with static lifetime, so callers must neither
// free nor modify it.
const HostServices* VN_HostServices() {
    return &kHostServices;
}
