// The machine's capture file on its ways out: a terminating signal finishes
// it with every frame rendered so far and a header that matches, also when
// another handler (the console's, which restores the terminal) was
// installed on top and chains to ours. Each case runs in a child process,
// in manual time, so the frame count is exact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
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
int g_markerFd = -1;

// Stands in for the console's handler: does its own work, then runs the
// handler it found.
void ConsoleLikeHandler(int signal_number, siginfo_t* info, void* context) {
    if (write(g_markerFd, "c", 1) != 1) _exit(3);
    if (g_chainedPrevious.sa_flags & SA_SIGINFO) {
        g_chainedPrevious.sa_sigaction(signal_number, info, context);
    } else if (g_chainedPrevious.sa_handler != SIG_DFL && g_chainedPrevious.sa_handler != SIG_IGN) {
        g_chainedPrevious.sa_handler(signal_number);
    }
    _exit(4);  // never reached: the capture's handler ends the process
}

[[noreturn]] void ChildRun(const std::string& path, int signal_number, bool console, int markerFd) {
    vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = true});
    config.audioOutput = "capture";
    config.capturePath = path;
    vnpc::Boot(config);
    if (console) {
        g_markerFd = markerFd;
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

TEST(CaptureFile, TerminatingSignalsFinishTheCapture) {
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
    const vntest::ScratchDir scratch;
    const std::string path = scratch.File("capture.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int marker[2];
        ASSERT_EQ(pipe(marker), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(marker[0]);
            ChildRun(path, c.signal, c.console, marker[1]);
        }
        close(marker[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        char mark = 0;
        const bool consoleRan = read(marker[0], &mark, 1) == 1;
        close(marker[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_EQ(consoleRan, c.console);
        const vnsound::Capture capture = vnsound::ReadCapture(path);
        ASSERT_EQ(capture.problem, "");
        EXPECT_EQ(capture.left.size(), vnpc::AudioFrameAt(vnpc::kPitClockHz / 4));
    }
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
