// Recording and reading the register log; see register_log.h.
#include "register_log.h"

#include <cstring>

#include "chips/opl3.h"
#include "machine/clock.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"

namespace vnrender {

void RegisterRecorder::Observe(const vnpc::PortAccess& access) {
    if (!access.write || access.word) return;
    const std::uint8_t value = std::uint8_t(access.value);
    switch (access.port) {
        case OPL3_PORT_INDEX0:
            index_ = value;
            break;
        case OPL3_PORT_INDEX1:
            // With OPL3 mode off only 0x105 lives in bank 1, as on the chip.
            index_ = (opl3Mode_ || value == (OPL3_REG_NEW & 0xFF))
                         ? std::uint16_t(OPL3_BANK1 | value)
                         : std::uint16_t(value);
            break;
        case OPL3_PORT_DATA0:
        case OPL3_PORT_DATA1:
            if (index_ == OPL3_REG_NEW) opl3Mode_ = (value & OPL3_NEW_ENABLE) != 0;
            writes_.push_back({vnpc::NowClocks(), index_, value, 0});
            break;
        default:
            break;
    }
}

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
    if (bytes.size() % sizeof(RegisterWriteRecord) != 0) {
        error = path + ": not a whole number of register writes";
        return false;
    }
    writes.resize(bytes.size() / sizeof(RegisterWriteRecord));
    if (!bytes.empty()) std::memcpy(writes.data(), bytes.data(), bytes.size());
    return true;
}

}  // namespace vnrender
