// The start-up object of the demo and the tools: the machine runs in real
// time with the environment's configuration when main starts; on the way
// out (a return from main or the platform's exit) it still runs in the
// program's own exit handlers and is down before the static objects go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using vntest::Child;
using vntest::Ending;
using vntest::Input;

const std::string kStartedChild = VN_STARTED_CHILD;

TEST(Startup, BootsInRealTimeFromTheEnvironmentBeforeMain) {
    const std::string capture =
        ::testing::TempDir() + "vn-startup-" + std::to_string(getpid()) + ".wav";
    Child child(kStartedChild, {"machine", "ticks"}, Input::Nothing, "", "",
                {"VNPC_AUDIO=none", "VNPC_CAPTURE=" + capture});
    const Ending ending = child.Wait();
    ASSERT_TRUE(ending.exited);
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(child.Output(), "machine 1 1 none " + capture + "\nticks advanced\n");
}

struct ShutdownCase {
    const char* name;
    std::vector<std::string> commands;
    int status;
};

void PrintTo(const ShutdownCase& c, std::ostream* out) {
    *out << c.name;
}

class StartupShutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(StartupShutdown, ComesAfterTheProgramsExitHandlersBeforeStaticObjects) {
    Child child(kStartedChild, GetParam().commands, Input::Nothing, "", "", {"VNPC_AUDIO=none"});
    const Ending ending = child.Wait();
    ASSERT_TRUE(ending.exited);
    EXPECT_EQ(ending.status, GetParam().status);
    EXPECT_EQ(child.Output(), "booted in exit handler 1\nbooted at static destruction 0\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, StartupShutdown,
                         ::testing::Values(ShutdownCase{"ReturnFromMain", {"booted-at-exit"}, 0},
                                           ShutdownCase{
                                               "PlatformExit", {"booted-at-exit", "exit", "5"}, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
