// Recording and reading the register log; see register_log.h.
#include "tools/vnrender/register_log.h"

#include <cstring>

#include "machine/time_units.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"

namespace vnrender {

// The hook holds this object's address, so the recorder must stay where it is until its destructor
// clears the hook. Times are converted from nanoseconds to PIT clocks as each write arrives.
RegisterRecorder::RegisterRecorder() {
    vnpc::SetOpl3WriteHook([this](const vnpc::Opl3RegisterWrite& write) {
        writes_.push_back({vnpc::NsToClocks(write.busNs), write.reg, write.value, 0});
    });
}

RegisterRecorder::~RegisterRecorder() {
    vnpc::SetOpl3WriteHook({});
}

// Records go out just as they lie in memory; the packed 12-byte layout makes that the file format
// on a little-endian machine.
bool WriteRegisterLog(const std::string& path, const std::vector<RegisterWriteRecord>& writes,
                      std::string& error) {
    return vntools::WriteWholeFile(path, reinterpret_cast<const std::uint8_t*>(writes.data()),
                                   writes.size() * sizeof(RegisterWriteRecord), error);
}

bool ReadRegisterLog(const std::string& path, std::vector<RegisterWriteRecord>& writes,
                     std::string& error) {
    constexpr std::size_t kMaxBytes = 512u * 1024 * 1024;
    std::vector<std::uint8_t> bytes;
    if (!vntools::ReadWholeFile(path, kMaxBytes, bytes, error)) return false;
    // A file of 30 bytes, two and a half records, is refused before `writes` is changed.
    if (bytes.size() % sizeof(RegisterWriteRecord) != 0) {
        error = path + ": not a whole number of register writes";
        return false;
    }
    writes.resize(bytes.size() / sizeof(RegisterWriteRecord));
    // An empty log is valid, but its vectors may have null data, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(writes.data(), bytes.data(), bytes.size());
    return true;
}

}  // namespace vnrender
