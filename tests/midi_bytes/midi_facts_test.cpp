// The MIDI facts of chips/midi.h that the MPU-401's synthesiser, both MIDI
// drivers and the tools share: how many data bytes each status takes, and
// which system-exclusive messages reset a synthesiser.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chips/midi.h"

namespace {

TEST(MidiFacts, DataBytesOfEveryStatus) {
    for (unsigned status = 0; status < 0x100; status++) {
        SCOPED_TRACE(status);
        std::uint32_t want = 0;
        if (status >= 0x80 && status < 0xF0) want = (status >= 0xC0 && status < 0xE0) ? 1 : 2;
        if (status == 0xF1 || status == 0xF3) want = 1;
        if (status == 0xF2) want = 2;
        EXPECT_EQ(midi_data_bytes(std::uint8_t(status)), want);
    }
}

struct ResetCase {
    const char* name;
    std::vector<std::uint8_t> data;  // after the F0
    bool reset;
};

void PrintTo(const ResetCase& c, std::ostream* out) {
    *out << c.name;
}

class ResetMessage : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetMessage, IsMatchedExactlyWhateverTheDeviceNumber) {
    const ResetCase& c = GetParam();
    // A heap copy of exactly the message, so a read past it is an error
    // under the sanitizers.
    const std::vector<std::uint8_t> exact(c.data);
    EXPECT_EQ(midi_is_reset_sysex(exact.empty() ? nullptr : exact.data(),
                                  std::uint32_t(exact.size())) != 0,
              c.reset);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ResetMessage,
    ::testing::Values(
        ResetCase{"gmOn", {0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
        ResetCase{"gmOnWithoutItsF7", {0x7E, 0x7F, 0x09, 0x01}, true},
        ResetCase{"gmOnToDevice16", {0x7E, 0x10, 0x09, 0x01, 0xF7}, true},
        ResetCase{"gm2On", {0x7E, 0x7F, 0x09, 0x03, 0xF7}, true},
        ResetCase{"gmOff", {0x7E, 0x7F, 0x09, 0x02, 0xF7}, false},
        ResetCase{"gmOnWithMoreData", {0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7}, false},
        ResetCase{"gmOnCut", {0x7E, 0x7F, 0x09}, false},
        ResetCase{"gsReset", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true},
        ResetCase{
            "gsResetWithoutItsChecksum", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0xF7}, false},
        ResetCase{"gsOtherParameter",
                  {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7E, 0x00, 0x42, 0xF7},
                  false},
        ResetCase{"xgOn", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true},
        ResetCase{"xgOtherParameter", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7F, 0x00, 0xF7}, false},
        ResetCase{"otherMaker", {0x7D, 0x7F, 0x09, 0x01, 0xF7}, false},
        ResetCase{"onlyF7", {0xF7}, false}, ResetCase{"empty", {}, false}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

}  // namespace
