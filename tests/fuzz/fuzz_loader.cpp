// The driver image loader on arbitrary files: load, look up the driver entry
// (never calling it) and release. Seeds: the driver files of the build.
#include <cstddef>
#include <cstdint>

#include "drivers/loader.h"
#include "tests/fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EnsureMachine();
    const std::string& path = fuzz::WriteInput(data, size);
    DriverImage* image = VN_LoadDriverImage(path.c_str());
    if (image != nullptr) {
        void* volatile entry = VN_FindExport(image, VN_DRIVER_ENTRY_NAME);
        (void)entry;
        VN_FreeDriverImage(image);
    }
    return 0;
}
