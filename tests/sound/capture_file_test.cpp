// The machine's capture file on its ways out: a terminating signal finishes
// it with every frame rendered so far and a header that matches, also when
// another handler (the console's, which restores the terminal) was
// installed on top and chains to ours. Each case runs in a fresh process,
// in manual time, so the frame count is exact.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine/audio_mix.h"
#include "machine/audio_output.h"
#include "machine/machine.h"
#include "tests/sound/sound_support.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

struct sigaction g_chainedPrevious;

// What the console-like handler writes on standard error when it runs.
constexpr char kConsoleMark[] = "the console's handler ran";

// Stands in for the console's handler: does its own work, then runs the
// handler it found.
void ConsoleLikeHandler(int signal_number, siginfo_t* info, void* context) {
    if (write(STDERR_FILENO, kConsoleMark, sizeof kConsoleMark - 1) < 0) _exit(3);
    if (g_chainedPrevious.sa_flags & SA_SIGINFO) {
        g_chainedPrevious.sa_sigaction(signal_number, info, context);
    } else if (g_chainedPrevious.sa_handler != SIG_DFL && g_chainedPrevious.sa_handler != SIG_IGN) {
        g_chainedPrevious.sa_handler(signal_number);
    }
    _exit(4);  // never reached: the capture's handler ends the process
}

// A program's start: the signal at its default action (this process may
// have been started with it ignored, as a shell's background job is), the
// machine booted with its capture file, the console-like handler on top
// when asked for; then 0.25 s of sound and the signal.
[[noreturn]] void BootAndRaise(const std::string& path, int signal_number, bool console) {
    signal(signal_number, SIG_DFL);
    vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = true});
    config.audioOutput = "capture";
    config.capturePath = path;
    vnpc::Boot(config);
    if (console) {
        struct sigaction action {};
        action.sa_sigaction = &ConsoleLikeHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, &g_chainedPrevious);
    }
    // 0.25 s of sound: less than the capture's write-behind buffer holds, so
    // nothing of it reaches the file unless the handler writes it.
    vnpc::AdvanceClocks(vnpc::kPitClockHz / 4);
    raise(signal_number);
    _exit(5);
}

// Each case runs in a fresh run of this test program (a death test in the
// style that executes it anew), as a program's own process: a forked copy
// of this one would carry the signal handlers and finishers the tests
// before it registered. The fresh run writes its capture into this test's
// folder, handed down to it in this variable.
constexpr char kFolderVariable[] = "VN_TEST_SIGNALLED_CAPTURE_FOLDER";

TEST(CaptureFile, TerminatingSignalsFinishTheCapture) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        int signal;
        bool console;
    };
    const std::vector<Case> cases = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGTERM under the console's handler", SIGTERM, true},
    };
    const char* const handedDown = std::getenv(kFolderVariable);
    std::optional<vntest::ScratchDir> scratch;
    if (handedDown == nullptr) scratch.emplace();
    const std::string folder = handedDown != nullptr ? handedDown : scratch->path();
    const std::string path = folder + "/capture.wav";
    setenv(kFolderVariable, folder.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(BootAndRaise(path, c.signal, c.console), ::testing::KilledBySignal(c.signal),
                    c.console ? kConsoleMark : "^$");
        const vnsound::Capture capture = vnsound::ReadCapture(path);
        EXPECT_EQ(capture.problem, "");
        EXPECT_EQ(capture.left.size(), vnpc::AudioFrameAt(vnpc::kPitClockHz / 4));
    }
    unsetenv(kFolderVariable);
}

// A normal shutdown writes every frame; a later boot starts a new file.
TEST(CaptureFile, ShutdownFinishesAndABootStartsAfresh) {
    const vntest::ScratchDir scratch;
    const std::string path = scratch.File("capture.wav");
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.audioOutput = "capture";
    config.capturePath = path;
    config.opl3 = false;
    for (const double seconds : {1.5, 0.2}) {
        SCOPED_TRACE(seconds);
        vnpc::Boot(config);
        EXPECT_EQ(vnpc::AudioOutputInUse(), vnpc::AudioOutputKind::Capture);
        EXPECT_EQ(vnpc::AudioOutputDescription(), "capture file " + path);
        vnpc::AdvanceSeconds(seconds);
        vnpc::Shutdown();
        const vnsound::Capture capture = vnsound::ReadCapture(path);
        ASSERT_EQ(capture.problem, "");
        EXPECT_EQ(capture.left.size(),
                  vnpc::AudioFrameAt(std::llround(seconds * vnpc::kPitClockHz)));
    }
}

TEST(CaptureFile, OutputChoice) {
    struct Case {
        const char* audio;
        vnpc::TimeMode time;
        vnpc::AudioOutputKind kind;
    };
    // This host has no live sound device the tests may rely on, so "live"
    // is only checked to fall back to something that works.
    const std::vector<Case> cases = {
        {"none", vnpc::TimeMode::Manual, vnpc::AudioOutputKind::None},
        {"", vnpc::TimeMode::Manual, vnpc::AudioOutputKind::None},
        {"capture", vnpc::TimeMode::Manual, vnpc::AudioOutputKind::Capture},
    };
    const vntest::ScratchDir scratch;
    const std::string path = scratch.File("capture.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio);
        vnpc::MachineConfig config;
        config.time = c.time;
        config.audioOutput = c.audio;
        config.capturePath = path;
        config.opl3 = false;
        vnpc::Boot(config);
        EXPECT_EQ(vnpc::AudioOutputInUse(), c.kind);
        EXPECT_EQ(std::filesystem::exists(path), c.kind == vnpc::AudioOutputKind::Capture);
        vnpc::Shutdown();
        std::filesystem::remove(path);
    }
    vnpc::MachineConfig unwritable;
    unwritable.audioOutput = "capture";
    unwritable.capturePath = scratch.File("no/such/folder/capture.wav");
    unwritable.opl3 = false;
    vnpc::Boot(unwritable);
    EXPECT_EQ(vnpc::AudioOutputInUse(), vnpc::AudioOutputKind::None);
    EXPECT_NE(vnpc::AudioOutputDescription().find("cannot write"), std::string::npos);
    vnpc::Shutdown();
}

}  // namespace
