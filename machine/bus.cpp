// The I/O port bus. Devices claim ranges; a later claim of a port replaces
// an earlier one. Unclaimed ports read as all ones and ignore writes, as an
// ISA bus with nothing answering does. A word access reaches a device as two
// byte accesses, low byte at the port and high byte at port + 1; the observer
// sees it as one word access.
#include "machine/bus.h"

#include <array>
#include <utility>
#include <vector>

#include "machine/clock.h"
#include "machine/machine.h"

namespace vnpc {
namespace {

using DeviceIndex = std::uint8_t;
inline constexpr DeviceIndex kNoDevice = 0;
inline constexpr std::size_t kPortCount = 0x10000;
inline constexpr std::size_t kMaxDevices = 255;

// Index + 1 into g_devices of each port's owner.
std::array<DeviceIndex, kPortCount> g_owner{};
std::vector<PortDevice> g_devices;
PortObserver g_observer;

const PortDevice* OwnerOf(std::uint16_t port) {
    const DeviceIndex index = g_owner[port];
    return index == kNoDevice ? nullptr : &g_devices[index - 1];
}

std::uint8_t ReadByte(std::uint16_t port) {
    const PortDevice* device = OwnerOf(port);
    if (device == nullptr || !device->inByte) return bus::kUnclaimedByte;
    return device->inByte(port);
}

void WriteByte(std::uint16_t port, std::uint8_t value) {
    const PortDevice* device = OwnerOf(port);
    if (device != nullptr && device->outByte) device->outByte(port, value);
}

void Observe(bool write, bool word, std::uint16_t port, std::uint16_t value) {
    if (g_observer) g_observer(PortAccess{write, word, port, value});
}

}  // namespace

namespace bus {

void Reset() {
    g_owner.fill(kNoDevice);
    g_devices.clear();
    g_devices.reserve(kMaxDevices);
    g_observer = nullptr;
}

}  // namespace bus

void ClaimPorts(std::uint16_t first, std::uint16_t count, PortDevice device) {
    clock::Scope scope;
    if (count == 0 || g_devices.size() >= kMaxDevices) return;
    g_devices.push_back(std::move(device));
    const auto index = static_cast<DeviceIndex>(g_devices.size());
    for (std::uint32_t i = 0; i < count && first + i < kPortCount; ++i) g_owner[first + i] = index;
}

std::uint8_t InByte(std::uint16_t port) {
    clock::Scope scope;
    const std::uint8_t value = ReadByte(port);
    Observe(false, false, port, value);
    return value;
}

std::uint16_t InWord(std::uint16_t port) {
    clock::Scope scope;
    const std::uint8_t low = ReadByte(port);
    const std::uint8_t high = ReadByte(static_cast<std::uint16_t>(port + 1));
    const auto value = static_cast<std::uint16_t>(low | (high << 8));
    Observe(false, true, port, value);
    return value;
}

void OutByte(std::uint16_t port, std::uint8_t value) {
    clock::Scope scope;
    WriteByte(port, value);
    Observe(true, false, port, value);
}

void OutWord(std::uint16_t port, std::uint16_t value) {
    clock::Scope scope;
    WriteByte(port, static_cast<std::uint8_t>(value & 0xFF));
    WriteByte(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    Observe(true, true, port, value);
}

void SetPortObserver(PortObserver observer) {
    clock::Scope scope;
    g_observer = std::move(observer);
}

}  // namespace vnpc
