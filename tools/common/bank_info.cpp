// VNI banks: 256 records of 52 bytes. The library keeps each record's 16 data
// bytes, and block bytes 28 and 31 of the second set's records; our bank tool
// writes the instrument's name into block bytes 0 to 27.
#include "drivers/driver_abi.h"
#include "tools/common/file_info.h"

namespace vninfo {
namespace {

// The record's layout is in drivers/driver_abi.h; the data bytes run to the
// record's end.
constexpr std::size_t kDataSize = VNI_RECORD_SIZE - VNI_DATA_OFFSET;

bool AllZero(const ByteView& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes.data()[i]) return false;
    }
    return true;
}

std::string PrintableName(const ByteView& record) {
    return vntools::Printable(record.String(VNI_NAME_OFFSET, VNI_NAME_SIZE));
}

}  // namespace

Report DescribeBank(const ByteView& bytes) {
    Report report;
    report.kind = "VNI bank";
    if (bytes.size() < kBankSize) {
        report.Problem(
            Format("%zu bytes; a bank holds 256 records of 52 bytes (13312)", bytes.size()));
        return report;
    }
    std::size_t used[2] = {0, 0};
    std::string listing;
    for (std::size_t r = 0; r < VNI_RECORD_COUNT; ++r) {
        const ByteView record = bytes.Sub(r * VNI_RECORD_SIZE, VNI_RECORD_SIZE);
        const ByteView data = record.Sub(VNI_DATA_OFFSET, kDataSize);
        const bool second = r >= VNI_SET_SIZE;
        std::uint8_t byte28 = 0, byte31 = 0;
        record.U8(VNI_BYTE28_OFFSET, byte28);
        record.U8(VNI_BYTE31_OFFSET, byte31);
        if (AllZero(data) && (!second || (byte28 == 0 && byte31 == 0))) continue;
        ++used[second ? 1 : 0];
        std::string hex;
        for (std::size_t i = 0; i < kDataSize; ++i) hex += Format("%02X", data.data()[i]);
        listing += Format("  %s %3zu  %s", second ? "percussion" : "melodic   ", r % VNI_SET_SIZE,
                          hex.c_str());
        if (second) listing += Format("  byte28 %3u byte31 0x%02X", byte28, byte31);
        const std::string name = PrintableName(record);
        if (!name.empty()) listing += "  " + name;
        if (second && (byte31 & VN_PERC_HAS_SOUND)) {
            listing += (byte31 & VN_PERC_OUR_SOUND) ? "  (our own sound)" : "  (source bank)";
        }
        listing += "\n";
    }
    report.Line(Format(
        "records:   256 of 52 bytes%s",
        bytes.size() > kBankSize
            ? Format(" (and %zu bytes after them, ignored)", bytes.size() - kBankSize).c_str()
            : ""));
    report.Line(Format("melodic:   %zu of 128 instruments hold data", used[0]));
    report.Line(Format("percussion: %zu of 128 keys hold data", used[1]));
    report.text += listing;
    return report;
}

}  // namespace vninfo
