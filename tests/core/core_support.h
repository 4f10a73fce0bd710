// Moved to the test support library: the library session helpers
// ("tests/support/library_session.h"), the debug log ("debug_log.h") and the
// machine fixture ("machine_fixture.h"). This forwarding header goes once
// no test uses it.
#ifndef VARNEK_TESTS_CORE_SUPPORT_H
#define VARNEK_TESTS_CORE_SUPPORT_H

#include "tests/support/debug_log.h"
#include "tests/support/library_session.h"
#include "tests/support/machine_fixture.h"

namespace vntest {

using ProbeLog = DebugLog;

inline void BootManualMachineOnce() {
    EnsureManualMachine(kNoSoundDevices);
}

}  // namespace vntest

#endif  // VARNEK_TESTS_CORE_SUPPORT_H
