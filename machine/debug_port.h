// The debug console at port 0xE9: every byte written there goes out at
// once, with write(2), to the log file (VNPC_DEBUG_LOG, opened for append;
// or the path set with SetDebugLogPath) or to standard error. A read of the
// port gives 0xE9, so a program can tell that the console is there.
#ifndef VARNEK_MACHINE_DEBUG_PORT_H
#define VARNEK_MACHINE_DEBUG_PORT_H

#include <cstdint>
#include <memory>
#include <string>

#include "machine/device.h"

namespace vnpc {

inline constexpr std::uint16_t kDebugPort = 0xE9;

// Sets the log file (empty = back to the default); it survives reboots.
void SetDebugLogPath(const std::string& path);

// The console as a device of the machine; at its reset it opens the log
// again (the environment is read afresh).
std::unique_ptr<Device> MakeDebugPort(const MachineConfig& config);

}  // namespace vnpc

namespace vnpc::debug_port {

inline constexpr const char* kLogEnvironment = "VNPC_DEBUG_LOG";

}  // namespace vnpc::debug_port

#endif  // VARNEK_MACHINE_DEBUG_PORT_H
