// The OPL3 register writes of a render with their machine times, as
// vnrender --opl-writes FILE records them from the machine's port bus: the
// benchmark of vnrender replays them into a bare emulator for its ceiling,
// the same writes at the same moments with nothing else around them.
//
// The file is a run of 12-byte records, little-endian, in the order the
// writes were made: the machine time in PIT clocks (8 bytes), the register
// 0x000-0x1FF (2 bytes), the value and a reserved 0.
#ifndef VARNEK_TOOLS_REGISTER_LOG_H
#define VARNEK_TOOLS_REGISTER_LOG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/bus.h"

namespace vnrender {

#pragma pack(push, 1)
struct RegisterWriteRecord {
    std::uint64_t nowClocks;
    std::uint16_t reg;
    std::uint8_t value;
    std::uint8_t reserved;
};
#pragma pack(pop)
static_assert(offsetof(RegisterWriteRecord, nowClocks) == 0);
static_assert(offsetof(RegisterWriteRecord, reg) == 8);
static_assert(offsetof(RegisterWriteRecord, value) == 10);
static_assert(offsetof(RegisterWriteRecord, reserved) == 11);
static_assert(sizeof(RegisterWriteRecord) == 12);

// Follows the chip's index and data ports (0x388-0x38B) as the OPL3 device
// decodes them and keeps each register write with the machine time.
class RegisterRecorder {
  public:
    void Observe(const vnpc::PortAccess& access);
    const std::vector<RegisterWriteRecord>& Writes() const { return writes_; }

  private:
    std::uint16_t index_ = 0;
    bool opl3Mode_ = false;
    std::vector<RegisterWriteRecord> writes_;
};

bool WriteRegisterLog(const std::string& path, const std::vector<RegisterWriteRecord>& writes,
                      std::string& error);
bool ReadRegisterLog(const std::string& path, std::vector<RegisterWriteRecord>& writes,
                     std::string& error);

}  // namespace vnrender

#endif  // VARNEK_TOOLS_REGISTER_LOG_H
