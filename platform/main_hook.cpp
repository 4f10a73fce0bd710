// The platform's entry in front of main (see main_hook.h).
#include "platform/main_hook.h"

// A weak reference: null unless the program links the start-up object.
void PlatformBeforeMain() __attribute__((weak));

extern "C" int __real_main(int argc, char** argv, char** environment);

extern "C" int __wrap_main(int argc, char** argv, char** environment) {
    if (PlatformBeforeMain != nullptr) PlatformBeforeMain();
    return __real_main(argc, argv, environment);
}
