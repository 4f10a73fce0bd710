// The OPL3 register writes of a render with their machine times, as
// vnrender --opl-writes FILE records them from the chip's write hook: the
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

#include "machine/opl3.h"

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

// Keeps every register write the chip takes, with its bank, at whichever
// of its ports it came, while the recorder lives (attach it before the
// machine boots to have the whole log).
class RegisterRecorder {
  public:
    RegisterRecorder();
    ~RegisterRecorder();
    RegisterRecorder(const RegisterRecorder&) = delete;
    RegisterRecorder& operator=(const RegisterRecorder&) = delete;

    const std::vector<RegisterWriteRecord>& Writes() const { return writes_; }

  private:
    std::vector<RegisterWriteRecord> writes_;
};

bool WriteRegisterLog(const std::string& path, const std::vector<RegisterWriteRecord>& writes,
                      std::string& error);
bool ReadRegisterLog(const std::string& path, std::vector<RegisterWriteRecord>& writes,
                     std::string& error);

}  // namespace vnrender

#endif  // VARNEK_TOOLS_REGISTER_LOG_H
