// The port bus and the debug console.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/machine/machine_fixture.h"
#include "tests/support/scratch_dir.h"

namespace vntest {
namespace {

// Drives the port bus and the debug console through the machine's port calls, then checks what was
// read back, what a claimed device received, what an observer recorded and which file each console
// byte landed in. Claims and the observer last until the next Boot, while a log path set by hand
// outlives it. The console fixture therefore resets that path and the environment variable around
// each test.
class Bus : public ManualMachine {};

TEST_F(Bus, UnclaimedPortsReadAllOnesAndIgnoreWrites) {
    // 0xFFFE is the highest port whose word access still fits: its second byte is port 0xFFFF.
    for (std::uint16_t port : {0x0060, 0x0100, 0x0300, 0x0A20, 0xFFFE}) {
        vnpc::OutByte(port, 0x12);
        vnpc::OutWord(port, 0x3456);
        EXPECT_EQ(vnpc::InByte(port), 0xFF) << port;
        EXPECT_EQ(vnpc::InWord(port), 0xFFFF) << port;
    }
}

TEST_F(Bus, AWordReachesADeviceAsTwoBytesAndTheObserverSeesEveryAccess) {
    std::vector<std::pair<std::uint16_t, std::uint8_t>> deviceWrites;
    vnpc::ClaimPorts(
        0x300, 2,
        vnpc::PortDevice{[](std::uint16_t port) { return static_cast<std::uint8_t>(port & 0xFF); },
                         [&](std::uint16_t port, std::uint8_t value) {
                             deviceWrites.emplace_back(port, value);
                         }});
    std::vector<vnpc::PortAccess> seen;
    vnpc::SetPortObserver([&](const vnpc::PortAccess& access) { seen.push_back(access); });

    vnpc::OutWord(0x300, 0xBEEF);
    // The device answers with its port's low half: 0x300 gives 0x00 as the low byte, 0x301 gives
    // 0x01 as the high one.
    EXPECT_EQ(vnpc::InWord(0x300), 0x0100);
    EXPECT_EQ(vnpc::InByte(0x301), 0x01);
    EXPECT_EQ(vnpc::InWord(0x301), 0xFF01) << "port 0x302 is not the device's";
    vnpc::OutByte(0x2FF, 7);

    using Write = std::pair<std::uint16_t, std::uint8_t>;
    // The low byte 0xEF goes out first, to the lower port; the 7 written to 0x2FF falls outside
    // the claim.
    EXPECT_EQ(deviceWrites, (std::vector<Write>{{0x300, 0xEF}, {0x301, 0xBE}}));
    struct Expected {
        bool write, word;
        std::uint16_t port, value;
    };
    const Expected expected[] = {{true, true, 0x300, 0xBEEF},
                                 {false, true, 0x300, 0x0100},
                                 {false, false, 0x301, 0x01},
                                 {false, true, 0x301, 0xFF01},
                                 {true, false, 0x2FF, 7}};
    // A word is one record here although the device got two bytes. The sizes must match before the
    // loop indexes both.
    ASSERT_EQ(seen.size(), std::size(expected));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].write, expected[i].write) << i;
        EXPECT_EQ(seen[i].word, expected[i].word) << i;
        EXPECT_EQ(seen[i].port, expected[i].port) << i;
        EXPECT_EQ(seen[i].value, expected[i].value) << i;
    }

    // A reboot drops the claims and the observer.
    vnpc::Boot(BareConfig(vnpc::TimeMode::Manual));
    seen.clear();
    EXPECT_EQ(vnpc::InByte(0x300), 0xFF);
    EXPECT_TRUE(seen.empty());
}

// Each test gets its own scratch folder, so parallel runs never collide.
class DebugConsole : public ::testing::Test {
  protected:
    void SetUp() override { unsetenv("VNPC_DEBUG_LOG"); }
    void TearDown() override {
        // A path set by hand survives Boot, so without this the next test would inherit it.
        vnpc::SetDebugLogPath("");
        vnpc::Shutdown();
        unsetenv("VNPC_DEBUG_LOG");
    }
    std::string Path(const char* name) const { return scratch_.path() + name; }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Write(const std::string& text) {
        for (char c : text) vnpc::OutByte(vnpc::kDebugPort, static_cast<std::uint8_t>(c));
    }
    ScratchDir scratch_{VN_TEST_SCRATCH_DIR};
};

void VN_CALL TimerWritesToConsole() {
    vnpc::OutByte(vnpc::kDebugPort, 'T');
    // Without the end of interrupt the controller would hold back the second timer interrupt, and
    // only one T would appear.
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

TEST_F(DebugConsole, BytesReachTheFileNamedInTheEnvironmentInOrder) {
    {
        // The inner scope closes the stream, so the old line is in the file before the console
        // appends to it.
        std::ofstream old(Path("/env.log"));
        old << "old\n";
    }
    setenv("VNPC_DEBUG_LOG", Path("/env.log").c_str(), 1);
    vnpc::Boot(BareConfig(vnpc::TimeMode::Manual));
    EXPECT_EQ(vnpc::InByte(vnpc::kDebugPort), vnpc::kDebugPort);
    vnpc::SetVector(8, VectorOf(&TimerWritesToConsole));
    ProgramPit(kMode2LowHigh, 100);
    Write("ab");
    EXPECT_EQ(Read(Path("/env.log")), "old\nab") << "unbuffered";
    // With a period of 100 clocks, 250 clocks reach the ticks at 100 and 200 but not the one at
    // 300.
    vnpc::AdvanceClocks(250);  // two interrupts write from interrupt level
    Write("c\n");
    EXPECT_EQ(Read(Path("/env.log")), "old\nabTTc\n");
}

TEST_F(DebugConsole, ASetPathOverridesTheEnvironmentAcrossReboots) {
    setenv("VNPC_DEBUG_LOG", Path("/env.log").c_str(), 1);
    vnpc::Boot(BareConfig(vnpc::TimeMode::Manual));
    vnpc::SetDebugLogPath(Path("/set.log"));
    Write("1");
    vnpc::Boot(BareConfig(vnpc::TimeMode::Manual));
    Write("2");
    // An empty path hands the console back to the environment's file at once, with no reboot in
    // between.
    vnpc::SetDebugLogPath("");
    Write("3");
    EXPECT_EQ(Read(Path("/set.log")), "12");
    EXPECT_EQ(Read(Path("/env.log")), "3");
}

}  // namespace
}  // namespace vntest
