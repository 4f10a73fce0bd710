// Calls a host function the way driver code does: arguments pushed as
// 32-bit values, the stack only 4-byte aligned at the call (misalign bytes
// past a 16-byte boundary), and EBX, ESI and EDI holding values of the
// caller's own. *intact is 1 when the function returned with the stack
// pointer where the caller left it (the caller pops) and those registers
// unchanged, else 0. The result is EDX:EAX.
#ifndef VARNEK_TESTS_HOST_SERVICES_DRIVER_CALL_H
#define VARNEK_TESTS_HOST_SERVICES_DRIVER_CALL_H

#include <cstdint>

extern "C" std::uint64_t vn_call_as_driver(const void* function, const std::uint32_t* arguments,
                                           std::uint32_t count, std::uint32_t misalign,
                                           std::uint32_t* intact);

#endif  // VARNEK_TESTS_HOST_SERVICES_DRIVER_CALL_H
