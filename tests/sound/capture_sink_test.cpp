// The capture file where writing it cannot go as planned: a disk that
// fills, a path that names a file of another kind or a link, a FIFO whose
// reader is slow, absent or leaves, a device that takes nothing. The
// machine never blocks on it, never destroys another file, and always
// leaves a well-formed WAV file or says, once and truly, why there is none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "machine/audio_output.h"
#include "machine/machine.h"
#include "tests/sound/sound_support.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using vnsound::Bytes;

// A port no device of the machine claims (the PC's POST code port).
constexpr std::uint16_t kNoDevicesPort = 0x80;

// Standard error of this process, taken into a file while it lives.
class StderrCapture {
  public:
    explicit StderrCapture(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { Stop(); }
    std::string Stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        const Bytes bytes = vntest::ReadBytes(path_);
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    std::string path_;
    int saved_ = -1;
};

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

class CaptureSink : public ::testing::Test {
  protected:
    void TearDown() override { vnpc::Shutdown(); }
    static void Boot(const std::string& capturePath) {
        vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = true});
        config.audioOutput = "capture";
        config.capturePath = capturePath;
        vnpc::Boot(config);
    }
    vntest::ScratchDir scratch_;
};

// 2 s of sound (344 KB) into a 64 KB file system: the failure is said once
// when it happens and once at the end with what was kept; the file holds
// whole frames only and its header agrees with it.
TEST_F(CaptureSink, FullDiskIsReportedAndLeavesAWellFormedFile) {
    const std::string mountPoint = scratch_.File("small");
    std::filesystem::create_directory(mountPoint);
    if (mount("vn-capture-test", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "); the full-disk case is not tested";
    }
    const std::string path = mountPoint + "/capture.wav";
    StderrCapture err(scratch_.File("stderr.txt"));
    Boot(path);
    EXPECT_EQ(vnpc::AudioOutputInUse(), vnpc::AudioOutputKind::Capture);
    vnpc::AdvanceSeconds(1.0);
    vnpc::FlushAudioCapture();
    vnpc::AdvanceSeconds(1.0);
    vnpc::Shutdown();
    const std::string said = err.Stop();
    const vnsound::Capture capture = vnsound::ReadCapture(path);
    umount2(mountPoint.c_str(), MNT_DETACH);  // lazily, even if something still holds it
    EXPECT_EQ(capture.problem, "");
    EXPECT_GT(capture.left.size(), 0u);
    EXPECT_LT(capture.left.size(), 64u * 1024 / 4);
    EXPECT_EQ(Count(said, "writing the capture file " + path + " failed"), 1) << said;
    EXPECT_EQ(Count(said, "no space left"), 2) << said;
    EXPECT_EQ(Count(said, "keeps "), 2) << said;
    EXPECT_NE(said.find(std::to_string(capture.left.size()) + " frames) of the 2.00 s rendered"),
              std::string::npos)
        << said;
}

// An earlier capture is taken over only once a program uses the machine,
// and in real time only once the machine makes sound. In real time the
// machine makes frames from its boot on, with nothing using it (a tool
// asked for its help): those leave the file as it was. A port access makes
// the run a capture, and a new file then holds every frame since the boot,
// the silence before included; but an earlier capture is not replaced by
// the silence of a run that makes no sound (a program that fails at its
// card's set-up), and the program is told so at its end.
TEST_F(CaptureSink, AnEarlierCaptureIsTakenOverOnlyOnceTheMachineIsUsedAndSounds) {
    struct Case {
        const char* what;
        bool earlier;
        bool used;
        bool keptEarlier;
    };
    const Case cases[] = {
        {"nothing uses the machine", true, false, true},
        {"a port access, at a new path", false, true, false},
        {"a port access, silence only, over an earlier capture", true, true, true},
    };
    const Bytes earlier = vntest::WavFile(Bytes(100, 7), 16, 22050);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch_.File("capture.wav");
        std::remove(path.c_str());
        if (c.earlier) vntest::WriteBytes(path, earlier);
        vnpc::MachineConfig config =
            vntest::TestMachineConfig({.soundBlaster = true}, vnpc::TimeMode::RealTime);
        config.audioOutput = "capture";
        config.capturePath = path;
        StderrCapture err(scratch_.File("stderr.txt"));
        vnpc::Boot(config);
        // More than a BIOS clock tick: frames are made (sleep_for sleeps on
        // through the timer signal).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (c.used) vnpc::OutByte(kNoDevicesPort, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        vnpc::Shutdown();
        const std::string said = err.Stop();
        const bool toldKept = said.find("made no sound: the capture file " + path +
                                        " keeps the earlier capture") != std::string::npos;
        EXPECT_EQ(toldKept, c.keptEarlier && c.used) << said;
        if (c.keptEarlier) {
            EXPECT_TRUE(vntest::ReadBytes(path) == earlier) << "the earlier capture is untouched";
            continue;
        }
        const vnsound::Capture capture = vnsound::ReadCapture(path);
        ASSERT_EQ(capture.problem, "");
        EXPECT_GE(capture.left.size(), 44100u * 3 / 10) << "every frame since the boot";
        EXPECT_EQ(vnsound::FirstNonZero(capture.left), capture.left.size());
    }
}

// An existing file that is not a WAV file is never overwritten; an earlier
// capture or an empty file is.
TEST_F(CaptureSink, OnlyAWavOrEmptyFileIsReplaced) {
    struct Case {
        const char* what;
        Bytes content;
        bool replaced;
    };
    const std::string setup = "[digital]\ndriver=vnsb16.drv\n";
    const std::vector<Case> cases = {
        {"a setup file", Bytes(setup.begin(), setup.end()), false},
        {"a song", Bytes{'V', 'N', 'S', '1', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {"a file shorter than a header", Bytes{'R', 'I', 'F', 'F'}, false},
        {"an earlier capture", vntest::WavFile(Bytes(100, 0), 16, 22050), true},
        {"an empty file", Bytes{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch_.File("existing");
        vntest::WriteBytes(path, c.content);
        StderrCapture err(scratch_.File("stderr.txt"));
        Boot(path);
        vnpc::AdvanceSeconds(0.1);
        const std::string description = vnpc::AudioOutputDescription();
        vnpc::Shutdown();
        const std::string said = err.Stop();
        if (c.replaced) {
            EXPECT_EQ(description, "capture file " + path);
            EXPECT_EQ(vnsound::ReadCapture(path).problem, "");
        } else {
            EXPECT_NE(description.find("is not a WAV file"), std::string::npos) << description;
            EXPECT_TRUE(vntest::ReadBytes(path) == c.content);
            EXPECT_NE(said.find(path + " exists and is not a WAV file"), std::string::npos);
            EXPECT_NE(said.find("runs with no audio output"), std::string::npos) << said;
        }
    }
}

// A FIFO nobody reads is refused at once; one whose reader takes nothing
// gets what fits, the rest is dropped and counted, and the machine goes on.
TEST_F(CaptureSink, FifoNeverBlocksTheMachine) {
    const std::string path = scratch_.File("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    {
        StderrCapture err(scratch_.File("stderr.txt"));
        Boot(path);
        EXPECT_EQ(vnpc::AudioOutputInUse(), vnpc::AudioOutputKind::None);
        EXPECT_NE(vnpc::AudioOutputDescription().find("nothing reads the FIFO"), std::string::npos);
        vnpc::Shutdown();
        EXPECT_NE(err.Stop().find("nothing reads the FIFO " + path), std::string::npos);
    }
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int pipeBytes = fcntl(reader, F_GETPIPE_SZ);
    StderrCapture err(scratch_.File("stderr.txt"));
    Boot(path);
    EXPECT_EQ(vnpc::AudioOutputInUse(), vnpc::AudioOutputKind::Capture);
    vnpc::AdvanceSeconds(3.0);  // far more than the FIFO holds
    vnpc::Shutdown();
    const std::string said = err.Stop();
    Bytes got(static_cast<std::size_t>(pipeBytes) * 2);
    const ssize_t read = ::read(reader, got.data(), got.size());
    close(reader);
    ASSERT_GE(read, 44);
    EXPECT_EQ(std::memcmp(got.data(), "RIFF", 4), 0);
    EXPECT_GT(read, pipeBytes / 2) << "the FIFO is filled before frames are dropped";
    EXPECT_EQ((read - 44) % 4, 0) << "whole frames only";
    const std::size_t keptFrames = (static_cast<std::size_t>(read) - 44) / 4;
    const std::size_t dropped = 3 * 44100 - keptFrames;
    EXPECT_NE(said.find("dropped " + std::to_string(dropped) + " frames"), std::string::npos)
        << said;
}

// A symbolic link at the capture path is replaced by the capture: what it
// points to (an earlier capture, or nothing: a dangling link) is left as
// it was, never written through.
TEST_F(CaptureSink, ALinkAtThePathIsReplacedAndItsTargetLeftAlone) {
    struct Case {
        const char* what;
        bool targetExists;
    };
    const Case cases[] = {{"a link to an earlier capture", true}, {"a dangling link", false}};
    const Bytes earlier = vntest::WavFile(Bytes(100, 7), 16, 22050);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = scratch_.File("target.wav");
        const std::string path = scratch_.File("capture.wav");
        std::filesystem::remove(target);
        std::filesystem::remove(path);
        if (c.targetExists) vntest::WriteBytes(target, earlier);
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        Boot(path);
        vnpc::AdvanceSeconds(0.2);
        EXPECT_EQ(vnpc::AudioOutputDescription(), "capture file " + path);
        vnpc::Shutdown();
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself was replaced";
        const vnsound::Capture capture = vnsound::ReadCapture(path);
        EXPECT_EQ(capture.problem, "");
        EXPECT_NEAR(static_cast<double>(capture.left.size()), 44100 / 5, 1);
        if (c.targetExists) {
            EXPECT_TRUE(vntest::ReadBytes(target) == earlier) << "the target is untouched";
        } else {
            EXPECT_FALSE(std::filesystem::exists(target)) << "no target was made";
        }
    }
}

// A device that takes nothing (/dev/full) is refused with one message that
// says why; a block device is never written.
TEST_F(CaptureSink, ADeviceThatTakesNothingIsRefusedWithOneMessage) {
    StderrCapture err(scratch_.File("stderr.txt"));
    Boot("/dev/full");
    EXPECT_EQ(vnpc::AudioOutputInUse(), vnpc::AudioOutputKind::None);
    const std::string description = vnpc::AudioOutputDescription();
    vnpc::AdvanceSeconds(0.1);
    vnpc::Shutdown();
    const std::string said = err.Stop();
    EXPECT_EQ(Count(said, "/dev/full"), 1) << said;
    EXPECT_EQ(Count(said, "\n"), 1) << said;
    EXPECT_NE(said.find("cannot write the capture stream /dev/full (No space left on device)"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("runs with no audio output"), std::string::npos) << said;
    EXPECT_NE(description.find("No space left on device"), std::string::npos) << description;
}

// A capture path that cannot be a capture file is refused with one message
// that says why, before the machine runs with no audio output.
TEST_F(CaptureSink, APathThatCannotBeACaptureFileSaysWhyOnce) {
    struct Case {
        const char* what;
        std::string path;
        std::string reason;
    };
    const std::string folder = scratch_.File("captures");
    fs::create_directory(folder);
    const std::vector<Case> cases = {
        {"a folder", folder, "the capture path " + folder + " is a folder, not a file"},
        {"a file in a folder that is not there", scratch_.File("none/capture.wav"),
         "cannot write the capture file " + scratch_.File("none/capture.wav") +
             " (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture err(scratch_.File("stderr.txt"));
        Boot(c.path);
        EXPECT_EQ(vnpc::AudioOutputInUse(), vnpc::AudioOutputKind::None);
        const std::string description = vnpc::AudioOutputDescription();
        vnpc::AdvanceSeconds(0.1);
        vnpc::Shutdown();
        const std::string said = err.Stop();
        EXPECT_EQ(Count(said, "\n"), 1) << said;
        EXPECT_NE(said.find(c.reason + ": the machine runs with no audio output"),
                  std::string::npos)
            << said;
        EXPECT_NE(description.find(c.reason), std::string::npos) << description;
        EXPECT_TRUE(fs::is_directory(folder));
    }
}

// A FIFO whose reader takes what is there and then leaves: the failure is
// said at once and at the end, each with the frames the reader really got.
TEST_F(CaptureSink, AFifoWhoseReaderLeavesReportsWhatItKept) {
    const std::string path = scratch_.File("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    StderrCapture err(scratch_.File("stderr.txt"));
    Boot(path);
    ASSERT_EQ(vnpc::AudioOutputInUse(), vnpc::AudioOutputKind::Capture);
    vnpc::AdvanceSeconds(0.5);  // more than the FIFO holds: the rest is dropped
    std::size_t got = 0;
    Bytes chunk(65536);
    for (ssize_t n; (n = ::read(reader, chunk.data(), chunk.size())) > 0;)
        got += static_cast<std::size_t>(n);
    close(reader);
    vnpc::AdvanceSeconds(1.0);  // the reader has gone
    vnpc::Shutdown();
    const std::string said = err.Stop();
    ASSERT_GT(got, 44u);
    const std::size_t kept = (got - 44) / 4;
    const std::string keptSeconds = [kept] {
        char text[32];
        std::snprintf(text, sizeof text, "%zu.%02zu s", kept / 44100, kept * 100 / 44100 % 100);
        return std::string(text);
    }();
    EXPECT_EQ(Count(said, "its reader went away"), 2) << said;
    EXPECT_NE(said.find("it keeps the " + keptSeconds + " written before"), std::string::npos)
        << said;
    EXPECT_NE(said.find("keeps " + keptSeconds + " (" + std::to_string(kept) +
                        " frames) of the 1.50 s rendered"),
              std::string::npos)
        << said;
}

}  // namespace
