// Inputs that are not stored files: a FIFO (with nobody writing to it) in
// place of each file the demo reads. The demo must not wait in open() for a
// writer that never comes; each FIFO gets that file's ordinary error, as a
// missing file does.
#include <sys/stat.h>

#include <chrono>

#include "tests/demo/demo_fixture.h"

namespace vntest {
namespace {

constexpr int kFatal = 255;  // exit(-1)
// Far beyond what a refusal takes; a demo still running then hangs in open().
constexpr double kHangSeconds = 10.0;

const std::string kUsing = "Using 8 bit mono sound at 11025 Hz\n\n";

struct FifoCase {
    const char* file;
    bool banner;  // the failure comes after the title banner
    std::string prints;
    int status;
};

TEST_F(DemoTest, FifoInPlaceOfAnInputGetsThatFilesError) {
    const FifoCase cases[] = {
        {"setup.cfg", false, "Could not load SETUP file!\nPlease run SETUP.EXE first.\n", kFatal},
        {"probedig.drv", false, "VARNEK DIGITAL driver file not found!\n", kFatal},
        {"probemid.drv", false, "VARNEK MIDI driver file not found!\n", kFatal},
        {"varnek.vni", true, "VNI file not found.", 0},
        {"fightm.vns", true, "Could not open requested .VNS file.", 0},
        {"credits.vns", true, "Could not open requested .VNS file.", 0},
        {"s1.wav", true, kUsing + "Wavload error: Couldn't open wav file.\n", 0},
        {"s2.wav", true, kUsing + "Wavload error: Couldn't open wav file.\n", 0},
    };
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(c.file);
        WriteAll();
        Remove(c.file);
        ASSERT_EQ(mkfifo(dir_.File(c.file).c_str(), 0600), 0);
        RunOptions o = Options("xq");
        o.timeoutSeconds = kHangSeconds;
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = RunDemo(o);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_FALSE(r.timedOut) << "the demo hangs on a FIFO";
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(c.banner ? AfterBanner(r.out) : r.out, c.prints);
        std::printf("%-12s refused after %.3f s\n", c.file, seconds);
        Remove(c.file);  // before the next case writes the files again
    }
}

// A FIFO as the debug log with no reader is refused too: the log goes to
// standard error and the demo runs as usual.
TEST_F(DemoTest, DebugLogFifoWithoutReaderLeavesTheLogOnStandardError) {
    const std::string fifo = dir_.File("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions o = Options("xq");
    o.env = {"VNPC_AUDIO=none", "VNPC_DEBUG_LOG=" + fifo};
    o.timeoutSeconds = kHangSeconds;
    const RunResult r = RunDemo(o);
    ASSERT_FALSE(r.timedOut) << "the demo hangs on its debug log";
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(AfterBanner(r.out), kUsing + kHelp);
    EXPECT_NE(r.err.find("DIGITAL Init 4\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MIDI Close ticks="), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vntest
