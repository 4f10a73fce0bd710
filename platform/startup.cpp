// Start-up of the programs that run drivers (the demo and the tools): the
// emulated PC boots in real time before main, configured from the
// environment (VNPC_AUDIO, VNPC_CAPTURE, VNPC_SB, VNPC_OPL), and goes down
// again on the way out, which also finishes the audio output.
//
// The boot waits for the platform's entry in front of main (main_hook.h)
// rather than running as a static constructor: this object is linked ahead
// of the machine's own, so a constructor here would run before the
// machine's static objects exist. Booted from there, the shutdown is an
// exit handler registered after every static object was built: it runs
// after the program's own exit handlers (which may still use the machine)
// and before any of the machine's static objects is destroyed.
#include <cstdlib>

#include "machine/machine.h"
#include "platform/main_hook.h"
#include "platform/standard_descriptors.h"

namespace {

void ShutdownMachine() {
    if (vnpc::Booted()) vnpc::Shutdown();
}

}  // namespace

void PlatformBeforeMain() {
    // Before the boot opens the capture file or the sound device.
    OpenStandardDescriptors();
    vnpc::Boot(vnpc::ConfigFromEnvironment(vnpc::TimeMode::RealTime));
    std::atexit(ShutdownMachine);
}
