// The setup file: the 47-byte SetupRecord that the setup program writes,
// read as it lies on disk. Nothing in it is checked here; a bad driver name
// or rate shows up when the drivers load or initialise.
#include <cstdint>

#include "lib/varnek.h"
#include "platform/platform.h"

namespace {

const char kSetupMissing[] = "Could not load SETUP file!";
const char kSetupShort[] = "Bad SETUP file!";

// Reads until `count` bytes arrived, the file ended or a read failed;
// returns the bytes stored.
std::uint32_t ReadUpTo(int file, void* buffer, std::uint32_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        long got = PlatformRead(file, bytes + done, count - done);
        if (got <= 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

}  // namespace

int VN_LoadSetup(SetupRecord* record, const char* fileName) {
    int file = PlatformOpenRead(fileName);
    if (file < 0) {
        VN_LastError = kSetupMissing;
        return 0;
    }
    // Bytes after the record are never read.
    std::uint32_t got = ReadUpTo(file, record, VN_SETUP_RECORD_SIZE);
    PlatformClose(file);
    if (got != VN_SETUP_RECORD_SIZE) {
        VN_LastError = kSetupShort;
        return 0;
    }
    return 1;
}
