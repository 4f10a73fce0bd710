// Every tool's help: asked for, it goes to standard output with status 0;
// after a usage error, to standard error with status 2, so that a script
// can tell the two apart and a pager shows the help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace {

using vntest::RunOptions;
using vntest::RunResult;

const std::string kBin = VN_BIN_DIR;

struct HelpCase {
    const char* tool;
    std::vector<std::string> args;
    int status;
    bool asked;  // help asked for, not a usage error
};

TEST(ToolHelp, AskedForOnStandardOutputAfterAUsageErrorOnStandardError) {
    const HelpCase cases[] = {
        {"wavgen", {"--help"}, 0, true},  {"vnsconv", {"--help"}, 0, true},
        {"vnsetup", {"--help"}, 0, true}, {"vninfo", {"--help"}, 0, true},
        {"vninfo", {"-h"}, 0, true},      {"vninfo", {}, 2, false},
        {"vninfo", {"--frob"}, 2, false}, {"vninfo", {"-x"}, 2, false},
        {"vnibank", {"--help"}, 0, true}, {"vnibank", {"-h"}, 0, true},
        {"vnibank", {}, 2, false},        {"vnibank", {"--loud"}, 2, false},
        {"vnlevel", {"--help"}, 0, true}, {"vnlevel", {"-h"}, 0, true},
        {"vnlevel", {}, 2, false},        {"vnlevel", {"--loud"}, 2, false},
    };
    for (const HelpCase& k : cases) {
        SCOPED_TRACE(std::string(k.tool) + " " + (k.args.empty() ? "(no arguments)" : k.args[0]));
        RunOptions o;
        o.args = k.args;
        const RunResult r = vntest::RunProgram(kBin + "/" + k.tool, o);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, k.status);
        const std::string& help = k.asked ? r.out : r.err;
        const std::string& other = k.asked ? r.err : r.out;
        EXPECT_NE(help.find(std::string("usage: ") + k.tool), std::string::npos) << help;
        EXPECT_EQ(other, "");
    }
}

}  // namespace
