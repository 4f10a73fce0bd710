// The I/O port bus: 65536 byte ports, each answered by at most one device.
//
// A device claims a range of ports with a PortClaim; the claim lasts as long
// as the object, and a later claim of a port replaces an earlier one. Reads
// of unclaimed ports give 0xFF (all ones for words); writes to them are
// ignored, as on an ISA bus with nothing answering. A word access reaches a
// device as two byte accesses, low byte at the port and high byte at
// port + 1; the observer sees it as one word access.
//
// Bus time: a port access is an ISA bus cycle of about a microsecond, and a
// program that waits for a chip by reading its status port a number of
// times counts on that time passing, also when machine time stands still
// (manual mode, and the step an interrupt handler runs in, clock.h), or
// passes faster on the host than on an ISA bus (real time). So the bus charges every byte cycle,
// for every device, in one place: a cycle starts at BusNowNs, the later of machine time and the end
// of the previous cycle, and lasts kBusCycleNs. Machine time that moves
// absorbs the charge: once it passes the end of the last cycle, bus time is
// machine time again. No chip's clock therefore runs ahead of machine time
// by more than the accesses not yet covered by machine time, that is, the
// accesses of the current instant or step; nothing piles up over a long
// run.
#ifndef VARNEK_MACHINE_BUS_H
#define VARNEK_MACHINE_BUS_H

#include <cstdint>
#include <functional>

namespace vnpc {

class Device;

inline constexpr std::uint8_t kUnclaimedByte = 0xFF;
inline constexpr std::uint64_t kBusCycleNs = 1000;  // one ISA bus cycle

// Ports [first, first + count) answer to `device` while the claim lives.
// Ports past 0xFFFF are left out. Released, the claim leaves unclaimed
// the ports it still owns.
class PortClaim {
  public:
    PortClaim(std::uint16_t first, std::uint16_t count, Device& device);
    ~PortClaim();
    PortClaim(PortClaim&& other) noexcept;
    PortClaim& operator=(PortClaim&&) = delete;
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    std::uint16_t First() const { return first_; }
    bool Contains(std::uint16_t port) const { return port >= first_ && port < end_; }

  private:
    std::uint16_t first_;
    std::uint32_t end_;
    Device* device_;
};

std::uint8_t InByte(std::uint16_t port);
std::uint16_t InWord(std::uint16_t port);
void OutByte(std::uint16_t port, std::uint8_t value);
void OutWord(std::uint16_t port, std::uint16_t value);
// The BIOS's own write (the end of its timer interrupt): a machine nobody
// runs a program on does it too, so it is no use of the machine.
void FirmwareOutByte(std::uint16_t port, std::uint8_t value);

// Machine time in nanoseconds as the chips on the bus see it (above); from
// a port handler, the end of the access in progress.
std::uint64_t BusNowNs();

// Handlers for a range of ports without a device of their own (tests,
// tools): the machine holds the claim until the next boot.
struct PortDevice {
    std::function<std::uint8_t(std::uint16_t port)> inByte;
    std::function<void(std::uint16_t port, std::uint8_t value)> outByte;
};
void ClaimPorts(std::uint16_t first, std::uint16_t count, PortDevice device);

// Tests watch the bus: every access, in order, after it took place.
struct PortAccess {
    bool write;
    bool word;
    std::uint16_t port;
    std::uint16_t value;
};
using PortObserver = std::function<void(const PortAccess&)>;
void SetPortObserver(PortObserver observer);  // empty function = none

namespace bus {

// Boot: drops the claims the machine holds for ClaimPorts, the observer and
// the charge of the current instant.
void Reset();

}  // namespace bus

}  // namespace vnpc

#endif  // VARNEK_MACHINE_BUS_H
