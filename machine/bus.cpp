// The I/O port bus; see bus.h. Each port names the device that answers it;
// the claims that tests and tools make without a device of their own are
// small devices the bus holds until the next boot.
#include "machine/bus.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "machine/clock.h"
#include "machine/device.h"
#include "machine/time_units.h"

namespace vnpc {
namespace {

inline constexpr std::uint32_t kPortCount = 0x10000;

// The device that answers each port; null = unclaimed.
std::array<Device*, kPortCount> g_owner{};
PortObserver g_observer;
// The bus time at which the last byte cycle ended (see bus.h).
std::uint64_t g_busNs = 0;

// A ClaimPorts range: its two functions as a device.
class FunctionPorts final : public Device {
  public:
    FunctionPorts(std::uint16_t first, std::uint16_t count, PortDevice functions)
        : functions_(std::move(functions)), claim_(first, count, *this) {}

    std::uint8_t In(std::uint16_t port) override {
        return functions_.inByte ? functions_.inByte(port) : kUnclaimedByte;
    }
    void Out(std::uint16_t port, std::uint8_t value) override {
        if (functions_.outByte) functions_.outByte(port, value);
    }

  private:
    PortDevice functions_;
    // Declared after functions_, so that ports are routed here only once the handlers exist, and
    // are released before the handlers are destroyed.
    PortClaim claim_;
};

std::vector<std::unique_ptr<FunctionPorts>> g_heldClaims;

// Runs before the device is called, so that a handler asking BusNowNs gets the end of its own
// cycle. With machine time standing at 5000 ns and no earlier charge, two byte accesses end at
// 6000 and 7000; once machine time reads 9000, the next one ends at 10000.
void ChargeCycle() {
    g_busNs = BusNowNs() + kBusCycleNs;
}

std::uint8_t ReadByte(std::uint16_t port) {
    ChargeCycle();
    Device* device = g_owner[port];
    return device == nullptr ? kUnclaimedByte : device->In(port);
}

void WriteByte(std::uint16_t port, std::uint8_t value) {
    ChargeCycle();
    Device* device = g_owner[port];
    if (device != nullptr) device->Out(port, value);
}

void Observe(bool write, bool word, std::uint16_t port, std::uint16_t value) {
    if (g_observer) g_observer(PortAccess{write, word, port, value});
}

// The sum is taken in 32 bits: a claim of 2 ports at 0xFFFF gives 0x10001, cut to 0x10000, where
// 16 bits would wrap round to 1 and leave the range empty.
std::uint32_t EndOf(std::uint16_t first, std::uint16_t count) {
    const std::uint32_t end = std::uint32_t{first} + count;
    return end < kPortCount ? end : kPortCount;
}

}  // namespace

PortClaim::PortClaim(std::uint16_t first, std::uint16_t count, Device& device)
    : first_(first), end_(EndOf(first, count)), device_(&device) {
    clock::Scope scope;
    // The previous owner's entry is overwritten, not remembered, so releasing this claim leaves
    // the port unclaimed rather than giving it back.
    for (std::uint32_t port = first_; port < end_; ++port) g_owner[port] = device_;
}

PortClaim::PortClaim(PortClaim&& other) noexcept
    : first_(other.first_), end_(other.end_), device_(other.device_) {
    // The table holds the device, not the claim, so no entry changes; the null pointer makes the
    // old object's destructor do nothing.
    other.device_ = nullptr;
}

PortClaim::~PortClaim() {
    if (device_ == nullptr) return;
    clock::Scope scope;
    for (std::uint32_t port = first_; port < end_; ++port) {
        if (g_owner[port] == device_) g_owner[port] = nullptr;
    }
}

namespace bus {

void Reset() {
    g_heldClaims.clear();
    g_observer = nullptr;
    g_busNs = 0;
}

}  // namespace bus

void ClaimPorts(std::uint16_t first, std::uint16_t count, PortDevice device) {
    if (count == 0) return;
    // Held by pointer because the port table and the claim keep this object's address, which must
    // not change when the vector grows.
    g_heldClaims.push_back(std::make_unique<FunctionPorts>(first, count, std::move(device)));
}

std::uint64_t BusNowNs() {
    return std::max(ClocksToNs(NowClocks()), g_busNs);
}

std::uint8_t InByte(std::uint16_t port) {
    clock::Scope scope;
    NoteMachineUse();
    const std::uint8_t value = ReadByte(port);
    Observe(false, false, port, value);
    return value;
}

std::uint16_t InWord(std::uint16_t port) {
    clock::Scope scope;
    NoteMachineUse();
    const std::uint8_t low = ReadByte(port);
    // A word at 0xFFFF takes its high byte from port 0, as the cast wraps. Each byte is charged
    // its own cycle.
    const std::uint8_t high = ReadByte(static_cast<std::uint16_t>(port + 1));
    const auto value = static_cast<std::uint16_t>(low | (high << 8));
    Observe(false, true, port, value);
    return value;
}

void FirmwareOutByte(std::uint16_t port, std::uint8_t value) {
    clock::Scope scope;
    WriteByte(port, value);
    Observe(true, false, port, value);
}

void OutByte(std::uint16_t port, std::uint8_t value) {
    NoteMachineUse();
    FirmwareOutByte(port, value);
}

void OutWord(std::uint16_t port, std::uint16_t value) {
    clock::Scope scope;
    NoteMachineUse();
    WriteByte(port, static_cast<std::uint8_t>(value & 0xFF));
    WriteByte(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    Observe(true, true, port, value);
}

void SetPortObserver(PortObserver observer) {
    // The scope makes a timer signal wait, so that no interrupt handler's port access calls the
    // observer while it is being replaced.
    clock::Scope scope;
    g_observer = std::move(observer);
}

}  // namespace vnpc
