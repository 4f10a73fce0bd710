// The demo program in real time with our DIGITAL driver, under a
// pseudo-terminal as a user runs it, its sound going to the capture file:
// keys 1 to 4 are heard there with their pans, and the capture is a
// well-formed WAV file after a normal exit and after SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sound/sound_support.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using vnsound::Capture;
using vnsound::Samples;

struct Step {
    double delaySeconds;
    std::string keys;
};

struct DemoEnd {
    bool exited = false;
    int status = -1;
    int signal = 0;
};

// A scratch folder with the demo's data, our DIGITAL driver and the probe
// MIDI driver (so that only digital sound reaches the capture).
class DemoFolder {
  public:
    DemoFolder() {
        for (const char* name : {"s1.wav", "s2.wav", "varnek.vni", "fightm.vns", "credits.vns"}) {
            fs::copy_file(fs::path(VN_DEMO_DATA_DIR) / name, dir_.File(name));
        }
        for (const char* name : {"vnsb16.drv", "probemid.drv"}) {
            fs::copy_file(fs::path(VN_BIN_DIR) / name, dir_.File(name));
        }
        SetupRecord setup{};
        setup.formatFlags = VN_FORMAT_16BIT | VN_FORMAT_STEREO;
        setup.sampleRate = 22050;
        std::strcpy(setup.digitalDriverFile, "vnsb16.drv");
        std::strcpy(setup.midiDriverFile, "probemid.drv");
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&setup);
        vnsound::WriteFile(dir_.File("setup.cfg"), vnsound::Bytes(bytes, bytes + sizeof setup));
    }
    std::string Path(const char* name) const { return dir_.File(name); }
    std::string Dir() const { return dir_.path(); }

  private:
    vntest::ScratchDir dir_;
};

// Runs the demo under a pseudo-terminal, typing each step's keys after its
// delay (reading what it writes meanwhile, so that the terminal never fills
// up); then sends SIGTERM if asked, and waits for the end (at most 20 s).
DemoEnd RunDemo(const DemoFolder& folder, const std::vector<Step>& steps, bool terminate) {
    vntest::ChildOptions options;
    options.input = vntest::Input::Terminal;
    options.cwd = folder.Dir();
    options.env = {"VNPC_AUDIO=capture", "VNPC_CAPTURE=" + folder.Path("capture.wav"),
                   "VNPC_DEBUG_LOG=/dev/null"};
    vntest::Child demo(std::string(VN_BIN_DIR) + "/vndemo", options);
    for (const Step& step : steps) {
        demo.ReadFor(static_cast<int>(step.delaySeconds * 1000));
        demo.ForgetOutput();
        if (!demo.Type(step.keys)) break;
    }
    if (terminate) demo.Signal(SIGTERM);
    vntest::Ending ending = demo.Wait(20000);
    if (ending.timedOut) ending = demo.Kill();  // hung: reported as killed
    DemoEnd end;
    end.exited = ending.exited;
    end.status = ending.status;
    end.signal = ending.signal;
    return end;
}

// Stretches of sound separated by at least `gap` silent frames.
struct Segment {
    std::size_t from, to;
};
std::vector<Segment> SoundSegments(const Capture& capture, std::size_t gap) {
    std::vector<Segment> segments;
    std::size_t silent = gap;
    for (std::size_t i = 0; i < capture.left.size(); i++) {
        if (capture.left[i] == 0 && capture.right[i] == 0) {
            silent++;
            continue;
        }
        if (silent >= gap) {
            segments.push_back({i, i + 1});
        } else {
            segments.back().to = i + 1;
        }
        silent = 0;
    }
    return segments;
}

double Energy(const Samples& channel, const Segment& segment) {
    double sum = 0;
    for (std::size_t i = segment.from; i < segment.to; i++) sum += double(channel[i]) * channel[i];
    return sum;
}

TEST(DemoCapture, KeysOneToFourAreHeardWithTheirPans) {
    DemoFolder folder;
    // Each sample ends well before the next key: s1 lasts 0.4 s at 11000 Hz
    // (key 1) and 0.29 s at 15000 Hz (key 2), s2 1.54 s at 10000 Hz (key 3)
    // and 1.29 s at 12000 Hz (key 4).
    const DemoEnd end = RunDemo(
        folder, {{0.4, "\n"}, {0.3, "1"}, {0.7, "2"}, {0.6, "3"}, {1.9, "4"}, {1.6, "q"}}, false);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    const Capture capture = vnsound::ReadCapture(folder.Path("capture.wav"));
    ASSERT_EQ(capture.problem, "");
    EXPECT_GT(capture.left.size(), 44100u * 5);
    const std::vector<Segment> segments = SoundSegments(capture, 44100 / 10);
    ASSERT_EQ(segments.size(), 4u);
    // Key 1, pan 0: the left channel only.
    EXPECT_GT(Energy(capture.left, segments[0]), 0);
    EXPECT_EQ(Energy(capture.right, segments[0]), 0);
    // Key 2, pan 64: mostly left.
    EXPECT_GT(Energy(capture.left, segments[1]), 2 * Energy(capture.right, segments[1]));
    // Key 3, pan 128: both channels the same.
    EXPECT_GT(Energy(capture.left, segments[2]), 0);
    EXPECT_EQ(
        Samples(capture.left.begin() + segments[2].from, capture.left.begin() + segments[2].to),
        Samples(capture.right.begin() + segments[2].from, capture.right.begin() + segments[2].to));
    // Key 4, pan 200: mostly right.
    EXPECT_GT(Energy(capture.right, segments[3]), 2 * Energy(capture.left, segments[3]));
    // The samples last as their rates say (within the mixer's 30 ms lead
    // and a tick).
    const double seconds[4] = {4410.0 / 11000, 4410.0 / 15000, 15435.0 / 10000, 15435.0 / 12000};
    for (int i = 0; i < 4; i++) {
        const double length = double(segments[i].to - segments[i].from) / 44100;
        EXPECT_LE(length, seconds[i] + 0.001) << "key " << i + 1;
        EXPECT_GT(length, seconds[i] * 0.5) << "key " << i + 1;
    }
}

TEST(DemoCapture, CaptureIsWellFormedAfterSigterm) {
    DemoFolder folder;
    const DemoEnd end = RunDemo(folder, {{0.4, "\n"}, {0.3, "3"}, {0.6, ""}}, true);
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, SIGTERM);
    const Capture capture = vnsound::ReadCapture(folder.Path("capture.wav"));
    ASSERT_EQ(capture.problem, "");
    EXPECT_GT(capture.left.size(), 44100u * 8 / 10);
    EXPECT_FALSE(SoundSegments(capture, 44100 / 10).empty()) << "key 3 was heard";
}

}  // namespace
