// The debug console at port 0xE9: every byte written there goes out at
// once, with write(2), to the log file (VNPC_DEBUG_LOG, opened for append;
// or the path set with SetDebugLogPath) or to standard error. A read of the
// port gives 0xE9, so a program can tell that the console is there.
#ifndef VARNEK_MACHINE_DEBUG_PORT_H
#define VARNEK_MACHINE_DEBUG_PORT_H

namespace vnpc::debug_port {

inline constexpr const char* kLogEnvironment = "VNPC_DEBUG_LOG";

// Opens the log again (the environment is read afresh) and claims the port.
void Reset();
void ClaimPorts();

}  // namespace vnpc::debug_port

#endif  // VARNEK_MACHINE_DEBUG_PORT_H
