// The demo program in real time with our DIGITAL driver, under a
// pseudo-terminal as a user runs it, its sound going to the capture file:
// keys 1 to 4 are heard there with their pans, and the capture is a
// well-formed WAV file after a normal exit and after SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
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

// A scratch folder with the demo's data, a DIGITAL driver of ours and the
// probe MIDI driver (so that only digital sound reaches the capture).
class DemoFolder {
  public:
    explicit DemoFolder(const char* digital = "vnsb16.drv",
                        std::uint8_t format = VN_FORMAT_16BIT | VN_FORMAT_STEREO) {
        for (const char* name : {"s1.wav", "s2.wav", "varnek.vni", "fightm.vns", "credits.vns"}) {
            fs::copy_file(fs::path(VN_DEMO_DATA_DIR) / name, dir_.File(name));
        }
        for (const char* name : {digital, "probemid.drv"}) {
            fs::copy_file(fs::path(VN_BIN_DIR) / name, dir_.File(name));
        }
        SetupRecord setup{};
        setup.formatFlags = format;
        setup.sampleRate = 22050;
        std::strcpy(setup.digitalDriverFile, digital);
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
// `machine` adds VNPC_* settings of the machine.
DemoEnd RunDemo(const DemoFolder& folder, const std::vector<Step>& steps, bool terminate,
                const std::vector<std::string>& machine = {}) {
    vntest::ChildOptions options;
    options.input = vntest::Input::Terminal;
    options.cwd = folder.Dir();
    options.env = {"VNPC_AUDIO=capture", "VNPC_CAPTURE=" + folder.Path("capture.wav"),
                   "VNPC_DEBUG_LOG=/dev/null"};
    options.env.insert(options.env.end(), machine.begin(), machine.end());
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

// Each sample ends well before the next key: s1 lasts 0.4 s at 11000 Hz
// (key 1) and 0.29 s at 15000 Hz (key 2), s2 1.54 s at 10000 Hz (key 3)
// and 1.29 s at 12000 Hz (key 4).
const std::vector<Step> kKeysOneToFour = {{0.4, "\n"}, {0.3, "1"}, {0.7, "2"},
                                          {0.6, "3"},  {1.9, "4"}, {1.6, "q"}};

// Both channels the same over the segment, within `tolerance` (the output
// stage's limiter, where full-scale 8-bit sound reaches it, rounds each
// channel on its own: 1 LSB apart).
bool SameInBothChannels(const Capture& capture, const Segment& segment, int tolerance = 0) {
    for (std::size_t i = segment.from; i < segment.to; i++) {
        if (std::abs(capture.left[i] - capture.right[i]) > tolerance) return false;
    }
    return true;
}

// The samples last as their rates say (within the mixer's 30 ms lead and a
// tick).
void ExpectTheSamplesLengths(const std::vector<Segment>& segments) {
    const double seconds[4] = {4410.0 / 11000, 4410.0 / 15000, 15435.0 / 10000, 15435.0 / 12000};
    for (int i = 0; i < 4; i++) {
        const double length = double(segments[i].to - segments[i].from) / 44100;
        EXPECT_LE(length, seconds[i] + 0.001) << "key " << i + 1;
        EXPECT_GT(length, seconds[i] * 0.5) << "key " << i + 1;
    }
}

TEST(DemoCapture, KeysOneToFourAreHeardWithTheirPans) {
    DemoFolder folder;
    const DemoEnd end = RunDemo(folder, kKeysOneToFour, false);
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
    EXPECT_TRUE(SameInBothChannels(capture, segments[2]));
    // Key 4, pan 200: mostly right.
    EXPECT_GT(Energy(capture.right, segments[3]), 2 * Energy(capture.left, segments[3]));
    ExpectTheSamplesLengths(segments);
}

// The same keys through vnsbpro.drv on a Sound Blaster Pro, in 8-bit stereo
// (each effect in the channels of its pan) and 8-bit mono (every effect the
// same in both channels).
TEST(DemoCapture, KeysOneToFourThroughTheProDriverOnAPro) {
    for (const bool stereo : {true, false}) {
        SCOPED_TRACE(stereo ? "8-bit stereo" : "8-bit mono");
        DemoFolder folder("vnsbpro.drv", stereo ? VN_FORMAT_STEREO : 0);
        const DemoEnd end = RunDemo(folder, kKeysOneToFour, false,
                                    {"VNPC_SB=A220 I5 D1 T4", "VNPC_OPL=none", "VNPC_MPU=none"});
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.status, 0);
        const Capture capture = vnsound::ReadCapture(folder.Path("capture.wav"));
        ASSERT_EQ(capture.problem, "");
        const std::vector<Segment> segments = SoundSegments(capture, 44100 / 10);
        ASSERT_EQ(segments.size(), 4u);
        for (const Segment& segment : segments) {
            EXPECT_GT(Energy(capture.left, segment) + Energy(capture.right, segment), 0);
        }
        if (stereo) {
            EXPECT_EQ(Energy(capture.right, segments[0]), 0) << "key 1, pan 0: left only";
            EXPECT_GT(Energy(capture.left, segments[1]), 2 * Energy(capture.right, segments[1]));
            EXPECT_TRUE(SameInBothChannels(capture, segments[2], 1)) << "key 3, pan 128";
            EXPECT_GT(Energy(capture.right, segments[3]), 2 * Energy(capture.left, segments[3]));
        } else {
            for (const Segment& segment : segments) {
                EXPECT_TRUE(SameInBothChannels(capture, segment, 1));
            }
        }
        ExpectTheSamplesLengths(segments);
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
