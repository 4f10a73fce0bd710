// The machine's MPU-401 through its ports: the handshake of reset and UART
// mode, the status bits, and which data bytes reach the synthesiser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "chips/mpu401.h"
#include "machine/machine.h"
#include "machine/mpu401.h"
#include "tests/support/machine_fixture.h"

namespace {

// The data port is 0x330 and the command port 0x331; reading the command port gives the status.
constexpr std::uint16_t kData = MPU401_DEFAULT_PORT + MPU401_DATA_OFFSET;
constexpr std::uint16_t kCommand = MPU401_DEFAULT_PORT + MPU401_COMMAND_OFFSET;

struct Received {
    std::uint64_t clocks;
    std::uint8_t byte;
};

class Mpu401Device : public ::testing::Test {
  protected:
    void SetUp() override {
        vnpc::MachineConfig config = vntest::TestMachineConfig({.mpu401 = true});
        config.soundFont = vnpc::kSmallSoundFont;  // quick to load; the sound is not judged here
        vnpc::Boot(config);
        // Set after the boot; the lambda writes into this fixture's own list, so each test sees
        // just the bytes of its own machine.
        vnpc::SetMidiByteObserver([this](std::uint64_t clocks, std::uint8_t byte) {
            received_.push_back({clocks, byte});
        });
    }
    void TearDown() override { vnpc::Shutdown(); }

    static std::uint8_t Status() { return vnpc::InByte(kCommand); }
    std::vector<Received> received_;
};

// One step of a conversation with the interface: write a command or a data
// byte, then what the status and the data port show.
struct Step {
    enum Kind { Command, Data } kind;
    std::uint8_t value;
    bool answered;  // an acknowledgement waits at the data port
    bool passedOn;  // the data byte reached the synthesiser
};

struct HandshakeCase {
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument lookup and prints the case's name in failures instead of its
// raw bytes.
void PrintTo(const HandshakeCase& c, std::ostream* out) {
    *out << c.name;
}

class Handshake : public Mpu401Device, public ::testing::WithParamInterface<HandshakeCase> {};

// Runs one conversation on a single machine, so the mode a step sets carries over to the steps
// after it. Each step reads its own acknowledgement, which leaves the data port empty for the
// next.
TEST_P(Handshake, EachStepIsAnsweredAsTheCardAnswers) {
    for (std::size_t i = 0; i < GetParam().steps.size(); i++) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        ASSERT_EQ(Status() & MPU401_STATUS_OUTPUT_BUSY, 0) << "a byte may be written";
        // Cleared for each step, so that the count below is of this step's bytes alone.
        received_.clear();
        vnpc::OutByte(step.kind == Step::Command ? kCommand : kData, step.value);
        if (step.answered) {
            // The bit is active low in meaning: 0 says a byte is waiting, set says there is none.
            EXPECT_EQ(Status() & MPU401_STATUS_NO_INPUT, 0) << "the acknowledgement waits";
            EXPECT_EQ(vnpc::InByte(kData), MPU401_ACK);
        }
        // Checked for every step: after the one read above a second answer would show here, and so
        // would an answer to a step that should get none.
        EXPECT_NE(Status() & MPU401_STATUS_NO_INPUT, 0) << "nothing (more) waits to be read";
        EXPECT_EQ(received_.size(), step.passedOn ? 1u : 0u);
        // EXPECT_EQ does not end the test, so the list may still be empty here and must not be
        // indexed then.
        if (step.passedOn && !received_.empty()) {
            EXPECT_EQ(received_[0].byte, step.value);
        }
    }
}

// 0xAC serves as a probe of the mode: UART mode leaves it unanswered, intelligent mode
// acknowledges it. The last case ends with it to show that the reset really left UART mode, since
// the ignored data byte before it gives no answer either way.
INSTANTIATE_TEST_SUITE_P(
    Mpu401, Handshake,
    ::testing::Values(
        HandshakeCase{"resetIsAcknowledged", {{Step::Command, MPU401_CMD_RESET, true, false}}},
        HandshakeCase{"uartModeIsAcknowledged",
                      {{Step::Command, MPU401_CMD_RESET, true, false},
                       {Step::Command, MPU401_CMD_UART_MODE, true, false}}},
        HandshakeCase{"dataIsIgnoredInIntelligentMode",
                      {{Step::Data, 0x90, false, false}, {Step::Data, 60, false, false}}},
        HandshakeCase{"uartModePassesEveryDataByte",
                      {{Step::Command, MPU401_CMD_UART_MODE, true, false},
                       {Step::Data, 0x90, false, true},
                       {Step::Data, 60, false, true},
                       {Step::Data, 0xFE, false, true}}},
        HandshakeCase{"uartModeTakesNoCommandButReset",
                      {{Step::Command, MPU401_CMD_UART_MODE, true, false},
                       {Step::Command, MPU401_CMD_UART_MODE, false, false},
                       {Step::Command, 0xAC, false, false},
                       {Step::Data, 0xF8, false, true}}},
        HandshakeCase{"resetInUartModeReturnsToIntelligentMode",
                      {{Step::Command, MPU401_CMD_UART_MODE, true, false},
                       {Step::Command, MPU401_CMD_RESET, true, false},
                       {Step::Data, 0x90, false, false},
                       {Step::Command, 0xAC, true, false}}}),
    [](const ::testing::TestParamInfo<HandshakeCase>& info) {
        // The name becomes part of the test's name, so it must be unique and hold only letters,
        // digits and underscores.
        return std::string(info.param.name);
    });

TEST_F(Mpu401Device, AtPowerOnNothingWaitsAndAByteMayBeWritten) {
    EXPECT_TRUE(vnpc::Mpu401Present());
    // Compares the whole status byte, so a set busy bit would fail too.
    EXPECT_EQ(Status(), MPU401_STATUS_NO_INPUT | MPU401_STATUS_UNUSED);
}

// All answers are the same byte, so the order shows only in the count: three commands were
// written, and had the reset kept the first two acknowledgements, two more would still wait after
// the single read.
TEST_F(Mpu401Device, AcknowledgementsQueueInOrderAndAResetDropsTheOldOnes) {
    vnpc::OutByte(kCommand, 0xAC);  // version request: acknowledged, nothing more modelled
    vnpc::OutByte(kCommand, 0xAD);
    vnpc::OutByte(kCommand, MPU401_CMD_RESET);
    EXPECT_EQ(vnpc::InByte(kData), MPU401_ACK);
    EXPECT_NE(Status() & MPU401_STATUS_NO_INPUT, 0) << "the reset left its own answer only";
}

TEST_F(Mpu401Device, BytesCarryTheMachineTimeTheyWereWrittenAt) {
    // Its acknowledgement is left unread, which must not hold back the data bytes, and the command
    // itself must not reach the observer: two entries are expected, not three.
    vnpc::OutByte(kCommand, MPU401_CMD_UART_MODE);
    vnpc::AdvanceClocks(1000);
    vnpc::OutByte(kData, 0xC0);
    vnpc::AdvanceClocks(2345);
    vnpc::OutByte(kData, 5);
    ASSERT_EQ(received_.size(), 2u);
    EXPECT_EQ(received_[0].clocks, 1000u);
    // 1000 + 2345: stamps count from the boot, and the port writes between add no clocks of their
    // own.
    EXPECT_EQ(received_[1].clocks, 3345u);
}

TEST(Mpu401Config, ThePortFollowsTheConfigAndNoneLeavesTheBusEmpty) {
    vnpc::MachineConfig config = vntest::TestMachineConfig({.mpu401 = true});
    config.soundFont = vnpc::kSmallSoundFont;
    config.mpuPort = 0x300;
    vnpc::Boot(config);
    // An empty bus reads 0xFF and would pass this check as well; the acknowledgement read below is
    // what proves the interface is there.
    EXPECT_EQ(vnpc::InByte(0x301) & MPU401_STATUS_NO_INPUT, MPU401_STATUS_NO_INPUT);
    vnpc::OutByte(0x301, MPU401_CMD_RESET);
    EXPECT_EQ(vnpc::InByte(0x300), MPU401_ACK);
    EXPECT_EQ(vnpc::InByte(kCommand), 0xFF) << "nothing answers at 0x331";
    config.mpu401 = false;
    // Boots again without a shutdown between, so the new configuration has to replace the old
    // machine's ports.
    vnpc::Boot(config);
    EXPECT_FALSE(vnpc::Mpu401Present());
    vnpc::OutByte(0x301, MPU401_CMD_RESET);
    EXPECT_EQ(vnpc::InByte(0x300), 0xFF);
    vnpc::Shutdown();
}

// "none" is taken in either case and leaves the port number at 0x330; text that is no port, such
// as "33x", falls back to the interface being present at 0x330.
TEST(Mpu401Config, VnpcMpuNamesThePortOrNone) {
    const std::pair<const char*, std::pair<bool, std::uint16_t>> cases[] = {
        {"330", {true, 0x330}},
        {"300", {true, 0x300}},
        {"none", {false, 0x330}},
        {"NONE", {false, 0x330}},
        {"33x", {true, 0x330}}};
    for (const auto& [text, want] : cases) {
        setenv("VNPC_MPU", text, 1);
        const vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
        EXPECT_EQ(config.mpu401, want.first) << text;
        EXPECT_EQ(config.mpuPort, want.second) << text;
    }
    // Removed so that later tests in this process don't inherit it, and so that the next line sees
    // the default.
    unsetenv("VNPC_MPU");
    EXPECT_TRUE(vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual).mpu401) << "present by default";
}

}  // namespace
