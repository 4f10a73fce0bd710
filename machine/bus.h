// The I/O port bus: 65536 byte ports, each owned by at most one device.
#ifndef VARNEK_MACHINE_BUS_H
#define VARNEK_MACHINE_BUS_H

#include <cstdint>

namespace vnpc::bus {

inline constexpr std::uint8_t kUnclaimedByte = 0xFF;

// Drops every claim and the observer (boot).
void Reset();

}  // namespace vnpc::bus

#endif  // VARNEK_MACHINE_BUS_H
