/*
 * Gives the fuzz targets a manual-time machine and turns each input into a file the loaders can
 * open by name.
 */
#include "tests/fuzz/support/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/machine_fixture.h"

namespace fuzz {

void EnsureMachine() {
    vntest::EnsureManualMachine(vntest::kSoundDevices);
}

const std::string& WriteInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first call; the process id keeps parallel runs apart.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/vn-fuzz-input-" +
               std::to_string(static_cast<long>(getpid()));
    }();
    // Opening for writing empties the file first.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}

}  // namespace fuzz
