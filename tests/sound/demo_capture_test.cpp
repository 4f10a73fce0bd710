// The demo program in real time with our DIGITAL driver, under a
// pseudo-terminal as a user runs it, its sound going to the capture file:
// keys 1 to 4 are heard there with their pans and without a stretch of
// silence inside an effect, and the capture is a well-formed WAV file after
// a normal exit and after SIGTERM. The card starts at every start whatever
// the host's sound server does, and the demo with our General MIDI driver
// quits cleanly every time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sound/sound_support.h"
#include "tests/support/child_process.h"
#include "tests/support/program_runner.h"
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
    std::string output;  // all the terminal showed, standard error included
};

// The card's settings in the setup record (0: the driver's defaults).
struct SetupCard {
    std::uint16_t port = 0;
    std::uint8_t irq = 0;
    std::uint8_t dma8 = 0;
    std::uint32_t rateHz = 22050;
};

// A scratch folder with the demo's data, a DIGITAL driver of ours and the
// probe MIDI driver (so that only digital sound reaches the capture).
class DemoFolder {
  public:
    explicit DemoFolder(const char* digital = "vnsb16.drv",
                        std::uint8_t format = VN_FORMAT_16BIT | VN_FORMAT_STEREO,
                        SetupCard card = SetupCard{}, const char* midi = "probemid.drv") {
        for (const char* name : {"s1.wav", "s2.wav", "varnek.vni", "fightm.vns", "credits.vns"}) {
            fs::copy_file(fs::path(VN_DEMO_DATA_DIR) / name, dir_.File(name));
        }
        for (const char* name : {digital, midi}) {
            fs::copy_file(fs::path(VN_BIN_DIR) / name, dir_.File(name));
        }
        SetupRecord setup{};
        setup.formatFlags = format;
        setup.sampleRate = card.rateHz;
        setup.driverBytes0[0] = static_cast<std::uint8_t>(card.port & 0xFF);
        setup.driverBytes0[1] = static_cast<std::uint8_t>(card.port >> 8);
        auto* fields = reinterpret_cast<std::uint8_t*>(&setup);
        fields[VN_SETUP_IRQ_OFFSET] = card.irq;
        fields[VN_SETUP_DMA8_OFFSET] = card.dma8;
        std::strcpy(setup.digitalDriverFile, digital);
        std::strcpy(setup.midiDriverFile, midi);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&setup);
        vntest::WriteBytes(dir_.File("setup.cfg"), vnsound::Bytes(bytes, bytes + sizeof setup));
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
    // Later settings of the same name win.
    options.env.insert(options.env.end(), machine.begin(), machine.end());
    vntest::Child demo(std::string(VN_BIN_DIR) + "/vndemo", options);
    std::string shown;
    for (const Step& step : steps) {
        demo.ReadFor(static_cast<int>(step.delaySeconds * 1000));
        shown += demo.Output();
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
    end.output = shown + demo.Output();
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

// Runs of exact silence in both channels inside a segment with loud sound
// on both sides (within 64 frames): what a card that played frames its
// driver had not yet mixed leaves in an effect. An effect's own quiet
// stretches (the tail of a sample, down to single steps) never have loud
// sound close on both sides. Each as "frame (length)" from the segment's
// start; empty when there is none.
std::string SilentGaps(const Capture& capture, const Segment& segment) {
    constexpr std::size_t kShortest = 4;
    constexpr std::size_t kNear = 64;
    constexpr int kLoud = 1500;
    const auto loudIn = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; i++) {
            if (std::abs(capture.left[i]) >= kLoud || std::abs(capture.right[i]) >= kLoud)
                return true;
        }
        return false;
    };
    std::string gaps;
    std::size_t run = 0;
    for (std::size_t i = segment.from; i < segment.to; i++) {
        if (capture.left[i] == 0 && capture.right[i] == 0) {
            run++;
            continue;
        }
        const std::size_t start = i - run;
        if (run >= kShortest &&
            loudIn(std::max(segment.from, start - std::min(start, kNear)), start) &&
            loudIn(i, std::min(segment.to, i + kNear)))
            gaps += std::to_string(start - segment.from) + " (" + std::to_string(run) + ") ";
        run = 0;
    }
    return gaps;
}

void ExpectNoSilentGaps(const Capture& capture, const std::vector<Segment>& segments) {
    for (std::size_t k = 0; k < segments.size(); k++)
        EXPECT_EQ(SilentGaps(capture, segments[k]), "") << "key " << k + 1 << ": silence inside";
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
// tick), or as `rateError` (a fraction) away from their rates makes them.
void ExpectTheSamplesLengths(const std::vector<Segment>& segments, double rateError = 0) {
    const double seconds[4] = {4410.0 / 11000, 4410.0 / 15000, 15435.0 / 10000, 15435.0 / 12000};
    for (int i = 0; i < 4; i++) {
        const double length = double(segments[i].to - segments[i].from) / 44100;
        EXPECT_LE(length, seconds[i] * (1 + rateError) + 0.001) << "key " << i + 1;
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
    ExpectNoSilentGaps(capture, segments);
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

// The level of `count` samples of a channel from `from`.
double Rms(const Samples& channel, std::size_t from, std::size_t count) {
    return vntest::Rms(channel, from, from + count);
}

// The lag of `b` from `bFrom` against `a` from `aFrom` (within +-max
// frames) at which the two agree best over `count` frames, and that
// agreement (normalised correlation).
std::pair<long, double> BestLag(const Samples& a, std::size_t aFrom, const Samples& b,
                                std::size_t bFrom, std::size_t count, long max) {
    std::pair<long, double> best{0, -2};
    for (long lag = -max; lag <= max; lag++) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < count; i++) {
            const long j = long(bFrom + i) + lag;
            if (j < 0 || j >= long(b.size())) continue;
            const double x = a[aFrom + i], y = b[std::size_t(j)];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        const double r = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (r > best.second) best = {lag, r};
    }
    return best;
}

// What is left of `a` from `aFrom` when `b` from near `bFrom` is taken
// from it, over `count` frames, at the best of the fractional shifts of `b`
// within a frame either side (in eighths, by linear interpolation).
double ResidualEnergy(const Samples& a, std::size_t aFrom, const Samples& b, long bFrom,
                      std::size_t count) {
    double best = -1;
    for (int eighths = -8; eighths <= 8; eighths++) {
        const double shift = eighths / 8.0;
        double sum = 0;
        for (std::size_t i = 0; i < count; i++) {
            const double t = double(bFrom) + double(i) + shift;
            const long j = long(std::floor(t));
            if (j < 0 || j + 1 >= long(b.size())) continue;
            const double y =
                b[std::size_t(j)] + (b[std::size_t(j + 1)] - b[std::size_t(j)]) * (t - double(j));
            const double d = a[aFrom + i] - y;
            sum += d * d;
        }
        if (best < 0 || sum < best) best = sum;
    }
    return best;
}

// The demo's effects through vngus.drv on an Ultrasound beside a Sound
// Blaster (on an IRQ and DMA channel of its own): each heard with its pan,
// neither with silence inside an effect, and alike the same effect through
// vnsb16.drv: the same length (pitch), the same level in each channel within
// 1 dB, and what is left when one is taken from the other (each short
// stretch aligned to a fraction of a frame, following the drift) 20 dB below
// the effect at least (the measured run: 22 to 37 dB; the card plays each
// rate to 1/1024 of its output rate and each pan at one of 16 positions,
// which the residual keeps).
TEST(DemoCapture, KeysOneToFourThroughTheUltrasoundAsThroughTheSoundBlaster) {
    const std::vector<std::string> machine = {"VNPC_GUS=A240 I7 D3", "VNPC_OPL=none",
                                              "VNPC_MPU=none"};
    DemoFolder gusFolder("vngus.drv", VN_FORMAT_16BIT | VN_FORMAT_STEREO, {0x240, 7, 3});
    // The demo asks for 4 voices: the card runs 14, at 44100 Hz; the software
    // mixer mixes at the same rate.
    DemoFolder sbFolder("vnsb16.drv", VN_FORMAT_16BIT | VN_FORMAT_STEREO, {0, 0, 0, 44100});
    const DemoEnd gusEnd = RunDemo(gusFolder, kKeysOneToFour, false, machine);
    const DemoEnd sbEnd = RunDemo(sbFolder, kKeysOneToFour, false, machine);
    ASSERT_TRUE(gusEnd.exited && sbEnd.exited);
    EXPECT_EQ(gusEnd.status, 0);
    EXPECT_EQ(sbEnd.status, 0);
    const Capture gus = vnsound::ReadCapture(gusFolder.Path("capture.wav"));
    const Capture sb = vnsound::ReadCapture(sbFolder.Path("capture.wav"));
    ASSERT_EQ(gus.problem, "");
    ASSERT_EQ(sb.problem, "");
    const std::vector<Segment> gusSegments = SoundSegments(gus, 44100 / 10);
    const std::vector<Segment> sbSegments = SoundSegments(sb, 44100 / 10);
    ASSERT_EQ(gusSegments.size(), 4u);
    ASSERT_EQ(sbSegments.size(), 4u);
    ExpectNoSilentGaps(gus, gusSegments);
    ExpectNoSilentGaps(sb, sbSegments);
    EXPECT_EQ(Energy(gus.right, gusSegments[0]), 0) << "key 1, pan 0: left only";
    EXPECT_GT(Energy(gus.left, gusSegments[1]), 2 * Energy(gus.right, gusSegments[1]));
    EXPECT_TRUE(SameInBothChannels(gus, gusSegments[2])) << "key 3, pan 128";
    EXPECT_GT(Energy(gus.right, gusSegments[3]), 2 * Energy(gus.left, gusSegments[3]));
    // The card's frequency control: a rate to 1/1024 of 44100 Hz.
    ExpectTheSamplesLengths(gusSegments, 0.002);
    for (std::size_t k = 0; k < 4; k++) {
        SCOPED_TRACE("key " + std::to_string(k + 1));
        const Segment& g = gusSegments[k];
        const Segment& s = sbSegments[k];
        const long gusLength = long(g.to - g.from), sbLength = long(s.to - s.from);
        EXPECT_NEAR(gusLength, sbLength, 44100 * 0.004) << "the same length: the same pitch";
        const std::size_t count = std::size_t(std::min(gusLength, sbLength)) - 400;
        for (int c = 0; c < 2; c++) {
            const Samples& a = c == 0 ? sb.left : sb.right;
            const Samples& b = c == 0 ? gus.left : gus.right;
            const double level = Rms(a, s.from, count);
            if (level < 30) continue;  // the silent side of a hard pan
            // The card's frequency control plays a rate to 1/1024 of its
            // output rate (0.2 % here), so the two drift apart by tens of
            // frames over an effect: each short window is aligned on its own.
            double residualEnergy = 0, energy = 0;
            constexpr std::size_t kWindow = 256;
            long lag = 0;  // follows the drift from window to window
            for (std::size_t w = 0; w + kWindow <= count && g.from + w + kWindow + 100 < b.size();
                 w += kWindow) {
                lag += BestLag(a, s.from + w, b, std::size_t(long(g.from + w) + lag), kWindow, 6)
                           .first;
                residualEnergy += ResidualEnergy(a, s.from + w, b, long(g.from + w) + lag, kWindow);
                for (std::size_t i = 0; i < kWindow; i++)
                    energy += double(a[s.from + w + i]) * a[s.from + w + i];
            }
            const double gusLevel = Rms(b, g.from, count);
            const double residualDb = 10 * std::log10(residualEnergy / energy);
            std::fprintf(stderr,
                         "key %zu channel %d: sb %.1f gus %.1f (%.2f dB), residual %.1f dB\n",
                         k + 1, c, level, gusLevel, 20 * std::log10(gusLevel / level), residualDb);
            EXPECT_NEAR(20 * std::log10(gusLevel / level), 0, 1.0) << "channel " << c;
            EXPECT_LT(residualDb, -20) << "channel " << c;
        }
    }
}

// The start-up line gives the setup file's rate, as the library knows no
// other; the note on where the sound goes gives the rate the card plays:
// the Ultrasound's for the voices it runs (14 at least: 44100 Hz), a
// Sound Blaster's from its time constant (8-bit output through
// vnsbpro.drv) or its rate command (vnsb16.drv).
TEST(DemoCapture, TheSoundNoteGivesTheRateTheCardPlays) {
    struct Case {
        const char* digital;
        std::uint8_t format;
        SetupCard card;
        std::vector<std::string> machine;
        const char* setupLine;
        const char* cardRate;
    };
    const Case cases[] = {
        {"vngus.drv",
         VN_FORMAT_16BIT | VN_FORMAT_STEREO,
         {0x240, 7, 3},
         {"VNPC_GUS=A240 I7 D3"},
         "Using 16 bit stereo sound at 22050 Hz",
         "; the Gravis Ultrasound plays at 44100 Hz (14 voices)"},
        {"vnsb16.drv",
         VN_FORMAT_16BIT | VN_FORMAT_STEREO,
         {},
         {},
         "Using 16 bit stereo sound at 22050 Hz",
         "; the Sound Blaster plays at 22050 Hz"},
        {"vnsbpro.drv",
         0,
         {},
         {},
         "Using 8 bit mono sound at 22050 Hz",
         "; the Sound Blaster plays at 22222 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digital);
        DemoFolder folder(c.digital, c.format, c.card);
        const DemoEnd end = RunDemo(folder, {{0.4, "\n"}, {0.5, "q"}}, false, c.machine);
        ASSERT_TRUE(end.exited && end.status == 0) << end.output;
        EXPECT_NE(end.output.find(c.setupLine), std::string::npos) << end.output;
        const std::string note = "Sound output: capture file " + folder.Path("capture.wav");
        EXPECT_NE(end.output.find(note + c.cardRate + "\r\n"), std::string::npos) << end.output;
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

// A demo that fails at its start, before it plays anything (its bank
// missing, its card on an IRQ other than the setup's), leaves an earlier
// capture as it was rather than replace it with the silence it made, and
// says so; a demo that plays replaces it.
TEST(DemoCapture, AFailedStartKeepsTheEarlierCapture) {
    struct Case {
        const char* what;
        const char* removed;
        std::vector<std::string> machine;
        std::vector<Step> steps;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"the bank missing", "varnek.vni", {}, {{0.4, "\n"}, {0.6, ""}}, true},
        {"the card on another IRQ",
         nullptr,
         {"VNPC_SB=A220 I7 D1 H5"},
         {{0.4, "\n"}, {0.6, ""}},
         true},
        {"key 3 played", nullptr, {}, {{0.4, "\n"}, {0.3, "3"}, {1.8, "q"}}, false},
    };
    const vnsound::Bytes earlier = vntest::WavFile(vnsound::Bytes(100, 7), 16, 22050);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoFolder folder;
        if (c.removed != nullptr) fs::remove(folder.Path(c.removed));
        vntest::WriteBytes(folder.Path("capture.wav"), earlier);
        const DemoEnd end = RunDemo(folder, c.steps, false, c.machine);
        ASSERT_TRUE(end.exited) << end.output;
        const bool toldKept =
            end.output.find("made no sound: the capture file " + folder.Path("capture.wav") +
                            " keeps the earlier capture") != std::string::npos;
        EXPECT_EQ(toldKept, c.kept) << end.output;
        if (c.kept) {
            EXPECT_TRUE(vntest::ReadBytes(folder.Path("capture.wav")) == earlier);
            continue;
        }
        const Capture capture = vnsound::ReadCapture(folder.Path("capture.wav"));
        ASSERT_EQ(capture.problem, "");
        EXPECT_FALSE(SoundSegments(capture, 44100 / 10).empty()) << "key 3 was heard";
    }
}

// A sound server that takes every connection and never answers: a unix
// socket that listens (the kernel completes the connections) and is never
// read.
class SilentSoundServer {
  public:
    explicit SilentSoundServer(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        listening_ = fd_ >= 0 && fcntl(fd_, F_SETFL, O_NONBLOCK) == 0 &&
                     bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     listen(fd_, 64) == 0;
    }
    ~SilentSoundServer() {
        if (fd_ >= 0) close(fd_);
    }
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;
    bool Listening() const { return listening_; }
    std::string Address() const { return "unix:" + path_; }

    // The connections made since the last call (waiting in the backlog,
    // taken and closed here), whether their clients are still there or not.
    int TakeConnections() {
        int count = 0;
        for (;;) {
            const int client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) break;
            close(client);
            count++;
        }
        return count;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool listening_ = false;
};

// A program reaches the sound server only once it is on its way to sound
// (the library loads its drivers, or the machine is used): one asked for
// its help, or stopped before (the demo without its setup file, vnplay with
// a song that is not there), never connects, so a server that never answers
// keeps none of them waiting; the demo, which plays, connects.
TEST(DemoCapture, OnlyAProgramOnItsWayToSoundOpensTheSoundDevice) {
    vntest::ScratchDir scratch;
    SilentSoundServer silent(scratch.File("silent-server"));
    ASSERT_TRUE(silent.Listening());
    const std::vector<std::string> machine = {"VNPC_AUDIO=", "PULSE_SERVER=" + silent.Address(),
                                              "SDL_AUDIODRIVER=pulseaudio",
                                              "VNPC_CAPTURE=" + scratch.File("capture.wav")};
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> args;
        std::string cwd;
    };
    const Case cases[] = {
        {"vnplay --help", "vnplay", {"--help"}, ""},
        {"vnplay with a missing song", "vnplay", {scratch.File("missing.vns")}, ""},
        {"vndemo without a setup file", "vndemo", {}, scratch.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vntest::ChildOptions options;
        options.args = c.args;
        options.cwd = c.cwd;
        options.env = machine;
        const long long began = vntest::MonotonicMs();
        vntest::Child program(std::string(VN_BIN_DIR) + "/" + c.program, options);
        const vntest::Ending end = program.Wait(20000);
        const long long tookMs = vntest::MonotonicMs() - began;
        EXPECT_TRUE(end.exited) << program.Errors();
        EXPECT_EQ(silent.TakeConnections(), 0) << "the sound server was asked";
        EXPECT_LT(tookMs, 1500) << "the run waited for the sound server";
        EXPECT_EQ(program.Errors().find("sound server"), std::string::npos) << program.Errors();
    }
    DemoFolder folder;
    const DemoEnd end = RunDemo(folder, {{0.3, "\n"}, {0.3, "q"}}, false, machine);
    EXPECT_TRUE(end.exited && end.status == 0) << end.output;
    EXPECT_GT(silent.TakeConnections(), 0) << "the demo, which plays, did not ask the server";
}

// The DIGITAL driver's Init checks that a test transfer raises the card's
// interrupt within 40 ms of machine time. The machine's time must start
// when its sound can, not before the sound device's opening: with no sound
// server, live sound asked for with or without the capture, and a server
// that never answers (whose opening the machine gives up on), the card
// starts at every start, and the demo goes on to its key loop.
TEST(DemoCapture, StartsItsCardEveryTimeWhateverTheSoundServer) {
    vntest::ScratchDir scratch;
    SilentSoundServer silent(scratch.File("silent-server"));
    ASSERT_TRUE(silent.Listening());
    const std::string noServer = "PULSE_SERVER=unix:" + scratch.File("no-server");
    struct Case {
        const char* name;
        std::vector<std::string> machine;
        const char* says;  // on standard error, when anything
    };
    const Case cases[] = {
        {"no sound server, VNPC_AUDIO unset", {"VNPC_AUDIO=", noServer}, nullptr},
        {"no sound server, live", {"VNPC_AUDIO=live", noServer}, nullptr},
        {"no sound server, live+capture", {"VNPC_AUDIO=live+capture", noServer}, nullptr},
        {"a server that never answers, VNPC_AUDIO unset",
         {"VNPC_AUDIO=", "PULSE_SERVER=" + silent.Address()},
         "no live sound output: the sound server did not answer within 2 s"},
    };
    constexpr int kStarts = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failed = 0;
        for (int start = 0; start < kStarts; start++) {
            DemoFolder folder;
            const long long began = vntest::MonotonicMs();
            const DemoEnd end = RunDemo(folder, {{0.3, "\n"}, {0.3, "q"}}, false, c.machine);
            const long long tookMs = vntest::MonotonicMs() - began;
            const bool started = end.exited && end.status == 0 &&
                                 end.output.find("Press 'q' to EXIT") != std::string::npos &&
                                 end.output.find("Error initializing") == std::string::npos;
            if (!started) {
                failed++;
                ADD_FAILURE() << "start " << start << ": status " << end.status << ", signal "
                              << end.signal << "\n"
                              << end.output;
            }
            if (c.says != nullptr) {
                EXPECT_NE(end.output.find(c.says), std::string::npos) << end.output;
            }
            EXPECT_LT(tookMs, 10000) << "the opening of the sound device is bounded";
            const Capture capture = vnsound::ReadCapture(folder.Path("capture.wav"));
            EXPECT_EQ(capture.problem, "") << "the sound went to the capture file";
        }
        EXPECT_EQ(failed, 0) << "of " << kStarts << " starts";
    }
}

// The demo with our General MIDI driver, quit after a second of music, many
// times in a row: the synthesiser's thread ends before anything it renders
// with, so every run ends with status 0 and a whole capture. The music's
// first second is on time: a start that counted the SoundFont's loading
// and the synthesiser's making against the renderer's lead lost tens of
// milliseconds of frames at every start. A loaded host may make a few
// frames late by itself: such a run is measured once more.
TEST(DemoCapture, QuitsCleanlyWithGeneralMidiEveryTime) {
    constexpr int kRuns = 6;
    constexpr long kMostLateFrames = 1024;
    for (int run = 0; run < kRuns; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        long late = 0;
        for (int attempt = 0; attempt < 2; attempt++) {
            DemoFolder folder("vnsb16.drv", VN_FORMAT_16BIT | VN_FORMAT_STEREO, SetupCard{},
                              "vnmpu401.drv");
            const DemoEnd end = RunDemo(folder, {{0.4, "\n"}, {1.2, "q"}}, false);
            ASSERT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.output;
            EXPECT_EQ(end.status, 0) << end.output;
            const Capture capture = vnsound::ReadCapture(folder.Path("capture.wav"));
            ASSERT_EQ(capture.problem, "");
            EXPECT_GT(capture.left.size(), 44100u * 15 / 10) << "the whole run is in the capture";
            EXPECT_FALSE(SoundSegments(capture, 44100 / 10).empty()) << "the music was heard";
            late = vntest::LateGeneralMidiFrames(end.output);
            std::printf("  run %d, attempt %d: %ld frames of General MIDI sound late\n", run,
                        attempt + 1, late);
            if (late < kMostLateFrames) break;
        }
        EXPECT_LT(late, kMostLateFrames) << "frames of General MIDI sound late";
    }
}

// The first frame of a capture that is not silence; its length when all is.
std::size_t FirstSoundFrame(const Capture& capture) {
    for (std::size_t i = 0; i < capture.left.size(); i++) {
        if (capture.left[i] != 0 || capture.right[i] != 0) return i;
    }
    return capture.left.size();
}

// The demo starts its song right after the drivers' Init: General MIDI
// music is heard about as soon as FM music is. The synthesiser is made on
// its own thread while the song's first bytes wait in the interface's
// queue, and taken at once when it is made, so its music comes the making
// (the SoundFont's headers, the first presets' samples) and one short
// renderer lead after the FM driver's; it came 0.2-0.46 s later when the
// SoundFont was loaded in the driver's Init before the song could start. Each pair of runs (FM,
// then General MIDI) starts from its own Enter; a loaded host may delay one of them, so the best of
// three pairs counts.
TEST(DemoCapture, GeneralMidiMusicStartsAboutAsSoonAsFmMusic) {
    constexpr double kMostLaterSeconds = 0.15;
    double best = 1e9;
    for (int pair = 0; pair < 3 && best > kMostLaterSeconds; pair++) {
        double first[2] = {0, 0};
        for (int gm = 0; gm < 2; gm++) {
            SCOPED_TRACE(gm ? "vnmpu401.drv" : "vnopl3.drv");
            DemoFolder folder("vnsb16.drv", VN_FORMAT_16BIT | VN_FORMAT_STEREO, SetupCard{},
                              gm ? "vnmpu401.drv" : "vnopl3.drv");
            const DemoEnd end = RunDemo(folder, {{0.4, "\n"}, {1.0, "q"}}, false);
            ASSERT_TRUE(end.exited && end.status == 0) << end.output;
            const Capture capture = vnsound::ReadCapture(folder.Path("capture.wav"));
            ASSERT_EQ(capture.problem, "");
            const std::size_t frame = FirstSoundFrame(capture);
            ASSERT_LT(frame, capture.left.size()) << "the music was heard";
            first[gm] = static_cast<double>(frame) / 44100;
        }
        std::printf("pair %d: FM music from %.3f s, General MIDI from %.3f s of machine time\n",
                    pair, first[0], first[1]);
        best = std::min(best, first[1] - first[0]);
    }
    EXPECT_LT(best, kMostLaterSeconds) << "seconds that General MIDI music came after FM music";
}

}  // namespace
