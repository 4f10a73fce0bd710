// The machine's live output played into a real sound server. The test
// starts PulseAudio for itself alone (a user-level daemon with a null sink,
// its folders in a scratch folder), records the sink's monitor with parec,
// and runs the demo in real time under a pseudo-terminal with
// VNPC_AUDIO=live+capture, so that the capture file holds the very frames
// the live sink was given. The music and the effect a key plays are found in
// the recording by cross-correlation with the capture, and the delay from
// the key press to the effect at the sink is measured and printed.
//
// How the latency is measured: every read of parec's output is stamped with
// CLOCK_MONOTONIC when it arrives. The monitor runs on the sink's clock, so
// frame n of the recording passed the sink at S + n / rate for one start
// time S; a read that ends at frame N and arrives at t says S <= t - N / rate,
// and the least such bound over all reads (a few hundred, some arriving
// with almost no delay) is taken as S. The key's time is read just before
// it is written to the terminal. The effect's first frame in the capture is
// found by matching the sample file it plays (at the rate the demo plays it)
// against the capture; the cross-correlation with the recording puts it at
// frame n there, and the latency is S + n / rate - (key time).
//
// Where no server can be started (no pulseaudio or parec, or the daemon
// refuses) the test says why and skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/audio_mix.h"
#include "tests/sound/sound_support.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using vnsound::Capture;
using vnsound::Samples;

constexpr double kRate = vnpc::kAudioRateHz;
constexpr const char* kSinkName = "vntest";

double NowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The full path of a program on PATH; empty when there is none.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// PulseAudio for this test alone: a null sink, the native protocol on a
// socket in the scratch folder, nothing else loaded. The daemon goes when
// the object goes (SIGTERM, then SIGKILL); should the test itself die, the
// daemon leaves by itself once its last client is gone.
class SoundServer {
  public:
    explicit SoundServer(const vntest::ScratchDir& dir)
        : socket_(dir.File("native")), log_(dir.File("server.log")) {
        const std::string home = dir.File("home");
        const std::string runtime = dir.File("runtime");
        fs::create_directories(home);
        fs::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        const std::string clientConfig = dir.File("client.conf");
        std::ofstream(clientConfig) << "autospawn = no\n";
        // The same folders for the daemon and its clients; no client may
        // start a server of its own, nor reach the host's.
        environment_ = {"HOME=" + home,
                        "XDG_RUNTIME_DIR=" + runtime,
                        "PULSE_RUNTIME_PATH=" + runtime,
                        "PULSE_STATE_PATH=" + dir.File("state"),
                        "PULSE_CLIENTCONFIG=" + clientConfig,
                        "PULSE_SERVER=unix:" + socket_};
    }
    ~SoundServer() { Stop(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the daemon and waits until it answers; false, with the
    // reason, when it cannot be had.
    bool Start(std::string& why) {
        const std::string daemon = FindProgram("pulseaudio");
        pactl_ = FindProgram("pactl");
        if (daemon.empty() || pactl_.empty()) {
            why =
                "pulseaudio or pactl is not installed (Debian packages pulseaudio, "
                "pulseaudio-utils)";
            return false;
        }
        vntest::ChildOptions options;
        options.input = vntest::Input::Nothing;
        options.env = environment_;
        // As root the daemon warns and runs; -n: no default script, so no
        // module suspends the idle sink or adds another.
        options.args = {"--daemonize=no",
                        "-n",
                        "--exit-idle-time=10",
                        "--use-pid-file=no",
                        "--realtime=no",
                        "--high-priority=no",
                        "--log-target=file:" + log_,
                        std::string("--load=module-null-sink sink_name=") + kSinkName +
                            " rate=44100 channels=2",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
        daemon_ = std::make_unique<vntest::Child>(daemon, options);
        const double giveUp = NowSeconds() + 10.0;
        while (NowSeconds() < giveUp) {
            vntest::Ending ending;
            if (daemon_->Ended(ending)) {
                why = "pulseaudio ended at its start (status " + std::to_string(ending.status) +
                      "):\n" + vntest::ReadText(log_);
                daemon_.reset();
                return false;
            }
            if (Answers()) return true;
            usleep(50000);
        }
        why = "pulseaudio did not answer within 10 s:\n" + vntest::ReadText(log_);
        Stop();
        return false;
    }

    void Stop() {
        if (!daemon_) return;
        daemon_->Signal(SIGTERM);
        const vntest::Ending ending = daemon_->Wait(5000);
        if (ending.timedOut) daemon_->Kill();
        daemon_.reset();
    }

    // NAME=value settings that send a client to this server.
    const std::vector<std::string>& ClientEnvironment() const { return environment_; }

  private:
    bool Answers() {
        if (!fs::exists(socket_)) return false;
        vntest::ChildOptions options;
        options.input = vntest::Input::Nothing;
        options.env = environment_;
        options.args = {"info"};
        vntest::Child pactl(pactl_, options);
        const vntest::Ending ending = pactl.Wait(3000);
        return ending.exited && ending.status == 0;
    }

    std::string socket_;
    std::string log_;
    std::string pactl_;
    std::vector<std::string> environment_;
    std::unique_ptr<vntest::Child> daemon_;
};

// What parec recorded from the sink's monitor, and when frame 0 passed the
// sink (CLOCK_MONOTONIC seconds; see the top of this file).
struct Recording {
    Capture frames;
    double startSeconds = 0;
};

// parec on the null sink's monitor, read by a thread of its own that stamps
// every read with its time of arrival.
class MonitorRecorder {
  public:
    bool Start(const std::vector<std::string>& environment, std::string& why) {
        const std::string parec = FindProgram("parec");
        if (parec.empty()) {
            why = "parec is not installed (Debian package pulseaudio-utils)";
            return false;
        }
        vntest::ChildOptions options;
        options.input = vntest::Input::Nothing;
        options.env = environment;
        options.args = {std::string("--device=") + kSinkName + ".monitor",
                        "--format=s16le",
                        "--rate=44100",
                        "--channels=2",
                        "--latency-msec=5",
                        "--raw"};
        parec_ = std::make_unique<vntest::Child>(parec, options);
        reader_ = std::thread([this] { ReadUntilStopped(); });
        const double giveUp = NowSeconds() + 5.0;
        while (bytesSeen_.load() == 0 && NowSeconds() < giveUp) usleep(10000);
        if (bytesSeen_.load() == 0) {
            Stop();
            why = "parec recorded nothing from the monitor in 5 s: " + parec_->Errors();
            return false;
        }
        return true;
    }

    Recording Stop() {
        stop_.store(true);
        if (reader_.joinable()) reader_.join();
        Recording recording;
        if (!parec_) return recording;
        parec_->Signal(SIGTERM);
        if (parec_->Wait(3000).timedOut) parec_->Kill();
        const std::string& bytes = parec_->Output();
        const std::size_t frames = bytes.size() / 4;
        for (std::size_t i = 0; i < frames; i++) {
            std::int16_t left, right;
            std::memcpy(&left, bytes.data() + 4 * i, 2);
            std::memcpy(&right, bytes.data() + 4 * i + 2, 2);
            recording.frames.left.push_back(left);
            recording.frames.right.push_back(right);
        }
        recording.startSeconds = 1e300;
        for (const Arrival& arrival : arrivals_) {
            recording.startSeconds =
                std::min(recording.startSeconds,
                         arrival.seconds - static_cast<double>(arrival.bytes) / 4 / kRate);
        }
        return recording;
    }

    ~MonitorRecorder() { Stop(); }

  private:
    struct Arrival {
        double seconds;
        std::size_t bytes;  // all the recording's bytes until then
    };

    void ReadUntilStopped() {
        while (!stop_.load()) {
            if (!parec_->ReadSome(20)) continue;
            arrivals_.push_back({NowSeconds(), parec_->Output().size()});
            bytesSeen_.store(parec_->Output().size());
        }
    }

    std::unique_ptr<vntest::Child> parec_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> bytesSeen_{0};
    std::vector<Arrival> arrivals_;  // the reader thread's until it is joined
};

// ---------------------------------------------------------------- analysis

// The normalised cross-correlation of n frames of `a` from aFrom and of `b`
// from bFrom, both channels: 1 for the same sound at any level.
double Similarity(const Capture& a, std::size_t aFrom, const Capture& b, std::size_t bFrom,
                  std::size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; i++) {
        const double x[2] = {double(a.left[aFrom + i]), double(a.right[aFrom + i])};
        const double y[2] = {double(b.left[bFrom + i]), double(b.right[bFrom + i])};
        for (int c = 0; c < 2; c++) {
            ab += x[c] * y[c];
            aa += x[c] * x[c];
            bb += y[c] * y[c];
        }
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

struct Match {
    long long lag = 0;  // frames: b's frame lag + i matches a's frame i
    double similarity = -1;
};

// Where frames [from, from + n) of the capture are in the recording, within
// a few device periods of a lag found already (from the effect, which
// stands out of the music): every lag there is tried frame by frame.
Match FindNear(const Capture& capture, std::size_t from, std::size_t n, const Capture& recording,
               long long around) {
    constexpr long long kReach = 4096;
    Match match;
    for (long long lag = std::max(0LL, around - kReach); lag <= around + kReach; lag++) {
        if (from + lag + n > recording.left.size()) break;
        const double s = Similarity(capture, from, recording, from + lag, n);
        if (s > match.similarity) match = {lag, s};
    }
    return match;
}

// A mono 8-bit WAV file's samples, centred on 0.
std::vector<double> EightBitSamples(const std::string& path) {
    const vnsound::Bytes file = vntest::ReadBytes(path);
    std::vector<double> samples;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = vntest::ReadLE32(file, at + 4);
        if (std::memcmp(&file[at], "data", 4) == 0) {
            for (std::size_t i = 0; i < size && at + 8 + i < file.size(); i++)
                samples.push_back(double(file[at + 8 + i]) - 128);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The sample as the demo plays it at `rateHz`, on the output's frames.
std::vector<double> AsPlayed(const std::vector<double>& samples, double rateHz) {
    std::vector<double> out;
    const double step = rateHz / kRate;
    for (double at = 0; at + 1 < samples.size(); at += step) {
        const std::size_t i = static_cast<std::size_t>(at);
        const double f = at - i;
        out.push_back(samples[i] * (1 - f) + samples[i + 1] * f);
    }
    return out;
}

// How well the played sample matches the side signal from `at` on, over
// its first `n` frames: 1 for the sample alone, whatever its level.
class EffectMatcher {
  public:
    EffectMatcher(const Capture& capture, const std::vector<double>& played)
        : played_(played), side_(capture.left.size()) {
        for (std::size_t i = 0; i < side_.size(); i++)
            side_[i] = double(capture.left[i]) - capture.right[i];
    }

    std::size_t Frames() const { return side_.size(); }
    std::size_t Length() const { return played_.size(); }

    double At(std::size_t at, std::size_t n) const {
        double ps = 0, ss = 0, pp = 0;
        for (std::size_t i = 0; i < n; i++) {
            ps += played_[i] * side_[at + i];
            ss += side_[at + i] * side_[at + i];
            pp += played_[i] * played_[i];
        }
        return ss > 0 && pp > 0 ? ps / std::sqrt(pp * ss) : 0.0;
    }

  private:
    const std::vector<double>& played_;
    std::vector<double> side_;
};

// Where each of `count` plays of the effect starts in the capture: the
// played sample matched against the side signal (left minus right; the
// effects used are panned left, so the music's centre drops out). Its
// first stretch is tried at every fourth frame; the best places, each
// at least half the sample away from a better one, are refined over the
// whole sample and given in the capture's order.
std::vector<Match> FindEffects(const Capture& capture, const std::vector<double>& played,
                               std::size_t count) {
    const EffectMatcher matcher(capture, played);
    const std::size_t n = matcher.Length();
    std::vector<Match> found;
    if (n == 0 || matcher.Frames() < n) return found;
    constexpr std::size_t kCoarseLength = 8192;
    const std::size_t coarseLength = std::min(n, kCoarseLength);
    std::vector<Match> coarse;
    for (std::size_t at = 0; at + n <= matcher.Frames(); at += 4)
        coarse.push_back({static_cast<long long>(at), matcher.At(at, coarseLength)});
    std::sort(coarse.begin(), coarse.end(),
              [](const Match& a, const Match& b) { return a.similarity > b.similarity; });
    const auto apart = static_cast<long long>(n / 2);
    for (const Match& candidate : coarse) {
        if (found.size() == count) break;
        const bool near = std::any_of(found.begin(), found.end(), [&](const Match& m) {
            return std::llabs(m.lag - candidate.lag) < apart;
        });
        if (!near) found.push_back(candidate);
    }
    for (Match& match : found) {
        const long long around = match.lag;
        match.similarity = -1;
        for (long long at = std::max(0LL, around - 4); at <= around + 4; at++) {
            if (static_cast<std::size_t>(at) + n > matcher.Frames()) break;
            const double s = matcher.At(static_cast<std::size_t>(at), n);
            if (s > match.similarity) match = {at, s};
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Match& a, const Match& b) { return a.lag < b.lag; });
    return found;
}

double Rms(const Capture& c, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; i++)
        sum += double(c.left[i]) * c.left[i] + double(c.right[i]) * c.right[i];
    return std::sqrt(sum / (2.0 * n));
}

// What the demo said, without the status line it rewrites on every pass.
std::string Said(const std::string& output) {
    std::string said;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t status = line.find("\rMusic Volume");
        if (status != std::string::npos) {
            const std::size_t last = line.rfind('\r');
            line = line.substr(0, status) + line.substr(last + 1);
        }
        said += line + "\n";
    }
    return said;
}

// What the live output reported at exit (periods it ran short of, sound it
// skipped), one line each; empty when it had nothing to report.
std::string LiveOutputReport(const std::string& output) {
    std::string report;
    std::istringstream lines(Said(output));
    std::string line;
    while (std::getline(lines, line, '\n')) {
        const std::size_t at = line.find("vnpc: live sound output");
        if (at != std::string::npos) report += "  " + line.substr(at) + "\n";
    }
    return report;
}

// ---------------------------------------------------------------- the runs

// One run of a program with live output: the keys before the effect (after
// the key loop is reached), the effect's key and the sample and rate it
// plays.
struct LiveRun {
    const char* name;
    std::string keysBefore;
    std::string effectKey;
    const char* effectFile;
    double effectRateHz;
};

const LiveRun kRuns[] = {
    {"DemoFirstSongKeyOne", "", "1", "s1.wav", 11000},
    {"DemoSecondSongKeyTwo", "5", "2", "s1.wav", 15000},
};

// The effect's key is pressed this many times in a run, this far apart:
// longer than the effect lasts (0.4 s at 11 kHz), so that no play of it
// runs into the next. A voice starts at the demo's next timer interrupt
// (120 Hz), and a user's key falls anywhere between two: the presses are
// spread over a timer period, each kPressPhaseUs later in it than the one
// before (the spacing alone is a whole number of periods).
constexpr int kPresses = 10;
constexpr int kPressSpacingMs = 700;
constexpr int kPressPhaseUs = 833;
// A press is heard when its effect matches the recording this well; a
// run counts when this many of its presses are (on a loaded host the
// sound server loses time now and then, and the output makes it up by
// playing a little faster for a while: the windows it falls in match
// less well).
constexpr double kHeardSimilarity = 0.7;
constexpr std::size_t kPressesHeard = 6;

// Sound is there: the capture's silence is exact zeros, and the demo's
// music at its volume 50 has an RMS of about 200 (in the second song's
// quieter stretches under 100), well above -60 dBFS.
constexpr double kAudibleRms = 32.8;

// The median delay from a key to its sound at the sink that the demo must
// stay under on a loaded host. On an idle one it is well under 20 ms; a
// live output that kept a needless lead (a few device periods) would pass
// this only on a fast host, one with several it fails everywhere.
constexpr double kMedianCeilingMs = 60;

// What one press measured: where its effect starts in the capture, its
// best match in the recording, and the time from the key to the effect at
// the sink.
struct PressMeasure {
    double keySeconds = 0;
    Match inCapture;
    Match heard;
    double latencyMs = 0;
};

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    spread.min = values.front();
    spread.max = values.back();
    spread.median =
        values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return spread;
}

// What one run of the demo measured: the music's best match in the
// recording and every press.
struct LiveMeasure {
    bool live = false;  // the demo's sound went to the server
    Match music;
    std::vector<PressMeasure> presses;

    // Bit for bit the same gives 1. A period the output ran short of (under
    // load) in a window takes a few hundredths off, a window the output
    // played a fraction of a percent faster or slower (making up its lead
    // after the sound server lost time) a quarter; a sound unrelated to the
    // window gives well under 0.5.
    static bool Heard(const PressMeasure& press) {
        return press.inCapture.similarity > 0.8 && press.heard.similarity > kHeardSimilarity;
    }
    std::size_t PressesHeard() const {
        return static_cast<std::size_t>(std::count_if(presses.begin(), presses.end(), Heard));
    }
    bool Matched() const {
        return live && music.similarity > 0.95 && PressesHeard() >= kPressesHeard;
    }

    // Over the presses heard.
    Spread Latency() const {
        std::vector<double> latencies;
        for (const PressMeasure& press : presses) {
            if (Heard(press)) latencies.push_back(press.latencyMs);
        }
        return SpreadOf(latencies);
    }
};

// The demo's start as a user runs it against the server: a copy of the
// demo's data in `data`, a terminal for its keys, and its sound sent as
// `audio` says (a VNPC_AUDIO value) through the server.
vntest::ChildOptions LiveDemoOptions(const SoundServer& server, const std::string& data,
                                     const std::string& audio) {
    fs::copy(VN_DEMO_DATA_DIR, data);
    vntest::ChildOptions options;
    options.input = vntest::Input::Terminal;
    options.cwd = data;
    options.env = server.ClientEnvironment();
    for (const std::string& setting :
         {"VNPC_AUDIO=" + audio, std::string("SDL_AUDIODRIVER=pulseaudio"),
          std::string("VNPC_DEBUG_LOG=/dev/null")})
        options.env.push_back(setting);
    return options;
}

// Runs the demo once against a server of its own, recording the server's
// sink, and measures what reached it. Fatal failures (no key loop, a bad
// capture) end the test; a test without a server is skipped.
void PlayOnce(const LiveRun& run, LiveMeasure& measure, bool& skipped) {
    vntest::ScratchDir dir;
    SoundServer server(dir);
    std::string why;
    skipped = true;
    if (!server.Start(why)) GTEST_SKIP() << "no sound server for this test: " << why;
    MonitorRecorder recorder;
    if (!recorder.Start(server.ClientEnvironment(), why)) GTEST_SKIP() << why;
    skipped = false;

    const std::string data = dir.File("demo");
    vntest::ChildOptions options = LiveDemoOptions(server, data, "live+capture");
    options.env.push_back("VNPC_CAPTURE=" + dir.File("capture.wav"));
    vntest::Child demo(std::string(VN_BIN_DIR) + "/vndemo", options);
    ASSERT_TRUE(demo.WaitForOutput("Press ENTER", 20000)) << Said(demo.Output());
    ASSERT_TRUE(demo.Type("\r"));
    ASSERT_TRUE(demo.WaitForOutput("EXIT to DOS.", 20000)) << Said(demo.Output());
    demo.ReadFor(1500);
    if (!run.keysBefore.empty()) {
        ASSERT_TRUE(demo.Type(run.keysBefore));
        demo.ReadFor(1200);
    }
    std::vector<double> keySeconds;
    for (int press = 0; press < kPresses; press++) {
        usleep(static_cast<useconds_t>(press * kPressPhaseUs));
        keySeconds.push_back(NowSeconds());
        ASSERT_TRUE(demo.Type(run.effectKey));
        demo.ReadFor(kPressSpacingMs);
    }
    demo.ReadFor(300);
    ASSERT_TRUE(demo.Type("q"));
    const vntest::Ending end = demo.Wait(10000);
    usleep(300000);  // the last frames on their way to the recorder
    const Recording recording = recorder.Stop();
    server.Stop();

    ASSERT_TRUE(end.exited) << Said(demo.Output());
    EXPECT_EQ(end.status, 0) << demo.Errors();
    measure.live =
        demo.Output().find("live sound output (pulseaudio) and capture file") != std::string::npos;
    if (!measure.live) {
        std::printf("%s: no live sound output this time:\n%s", run.name,
                    Said(demo.Output()).c_str());
        return;
    }

    const Capture capture = vnsound::ReadCapture(dir.File("capture.wav"));
    ASSERT_EQ(capture.problem, "");
    const std::vector<double> played =
        AsPlayed(EightBitSamples(data + "/" + run.effectFile), run.effectRateHz);
    ASSERT_FALSE(played.empty());
    const std::vector<Match> effects = FindEffects(capture, played, kPresses);
    ASSERT_EQ(effects.size(), std::size_t{kPresses}) << "the effect is not in the capture";
    // The same plays in the recording give each one's delay from the
    // capture to the recording, near which the frame-by-frame match is
    // looked for (the music alone repeats, and may match far off).
    const std::vector<Match> arrivals = FindEffects(recording.frames, played, kPresses);
    ASSERT_EQ(arrivals.size(), std::size_t{kPresses}) << "the effect is not in the recording";
    const auto firstOnset = static_cast<std::size_t>(effects.front().lag);
    // The music: the best of eight stretches of 0.1 s in the 0.8 s before
    // the first effect (a period the live output ran short of, or played
    // a little faster, breaks some).
    constexpr std::size_t kMusicStretches = 8;
    const std::size_t musicLength = static_cast<std::size_t>(0.1 * kRate);
    const std::size_t effectLength = static_cast<std::size_t>(0.1 * kRate);
    ASSERT_GT(firstOnset, kMusicStretches * musicLength);
    Match music;
    const long long firstLag = arrivals.front().lag - effects.front().lag;
    const std::size_t musicFrom = firstOnset - kMusicStretches * musicLength;
    EXPECT_GT(Rms(capture, musicFrom, kMusicStretches * musicLength), kAudibleRms)
        << "no music before the effect";
    for (std::size_t from = musicFrom; from < firstOnset; from += musicLength) {
        const Match found = FindNear(capture, from, musicLength, recording.frames, firstLag);
        if (found.similarity > music.similarity) music = found;
    }
    measure.music = music;
    std::printf(
        "%s: music found with similarity %.4f at a delay of %lld frames from the capture "
        "to the recording\n",
        run.name, music.similarity, music.lag);
    for (int press = 0; press < kPresses; press++) {
        const auto at = static_cast<std::size_t>(press);
        PressMeasure measured;
        measured.keySeconds = keySeconds[at];
        measured.inCapture = effects[at];
        const auto onset = static_cast<std::size_t>(measured.inCapture.lag);
        measured.heard = FindNear(capture, onset, effectLength, recording.frames,
                                  arrivals[at].lag - effects[at].lag);
        const double atSink = recording.startSeconds + double(onset + measured.heard.lag) / kRate;
        measured.latencyMs = (atSink - measured.keySeconds) * 1000;
        std::printf(
            "  press %d: the effect matched in the capture with %.3f, in the recording with "
            "%.4f at a delay of %lld frames; key press to the effect at the sink %.1f ms\n",
            press + 1, measured.inCapture.similarity, measured.heard.similarity, measured.heard.lag,
            measured.latencyMs);
        measure.presses.push_back(measured);
    }
    const Spread latency = measure.Latency();
    std::printf(
        "  key press to the effect at the sink over the %zu presses heard: min %.1f, median "
        "%.1f, max %.1f ms\n%s",
        measure.PressesHeard(), latency.min, latency.median, latency.max,
        LiveOutputReport(demo.Output()).c_str());
}

class LiveServer : public ::testing::TestWithParam<LiveRun> {};

// On a loaded host the sound server or the live output may miss a period
// inside the windows compared, or the server may not answer the demo
// within its 2 s (the demo then plays into its capture file alone); such a
// run is measured again, up to kAttempts times in all, each attempt's
// figures printed. A machine whose sound does not reach the server fails
// every attempt. The delay from key to sink is printed (min, median, max
// over the presses heard) and held to a ceiling a loaded host meets.
TEST_P(LiveServer, MusicAndEffectReachTheSinkAsCaptured) {
    constexpr int kAttempts = 4;
    LiveMeasure measure;
    for (int attempt = 1; attempt <= kAttempts; attempt++) {
        bool skipped = false;
        measure = LiveMeasure{};
        PlayOnce(GetParam(), measure, skipped);
        if (skipped || HasFatalFailure()) return;
        if (measure.Matched()) break;
        std::printf("  attempt %d of %d did not match; measured again\n", attempt, kAttempts);
    }
    ASSERT_TRUE(measure.live) << "the demo's sound never reached the server";
    EXPECT_GT(measure.music.similarity, 0.95) << "the music is not in the recording";
    EXPECT_EQ(measure.presses.size(), std::size_t{kPresses});
    EXPECT_GE(measure.PressesHeard(), kPressesHeard) << "the effect is not in the recording";
    for (std::size_t press = 0; press < measure.presses.size(); press++) {
        const PressMeasure& measured = measure.presses[press];
        SCOPED_TRACE("press " + std::to_string(press + 1));
        EXPECT_GT(measured.inCapture.similarity, 0.8) << "the effect is not in the capture";
        if (!LiveMeasure::Heard(measured)) continue;
        EXPECT_GT(measured.latencyMs, 0) << "the effect reached the sink before its key";
        EXPECT_LT(measured.latencyMs, 1000) << "the effect came a second or more after its key";
    }
    EXPECT_LT(measure.Latency().median, kMedianCeilingMs);
}

// The sound server goes away while the demo plays: the demo goes on and
// ends as usual, and says once, at once, that its sound is lost.
TEST(LiveServerGone, TheLossOfLiveSoundIsSaidOnce) {
    vntest::ScratchDir dir;
    SoundServer server(dir);
    std::string why;
    if (!server.Start(why)) GTEST_SKIP() << "no sound server for this test: " << why;
    const vntest::ChildOptions options = LiveDemoOptions(server, dir.File("demo"), "live");
    vntest::Child demo(std::string(VN_BIN_DIR) + "/vndemo", options);
    ASSERT_TRUE(demo.WaitForOutput("Press ENTER", 20000)) << Said(demo.Output());
    ASSERT_TRUE(demo.Type("\r"));
    ASSERT_TRUE(demo.WaitForOutput("EXIT to DOS.", 20000)) << Said(demo.Output());
    demo.ReadFor(800);
    const std::string lost = "vnpc: live sound output lost";
    EXPECT_EQ(demo.Output().find(lost), std::string::npos) << "not while the server plays";
    server.Stop();
    EXPECT_TRUE(demo.WaitForOutput(lost, 5000)) << Said(demo.Output());
    demo.ReadFor(1500);
    ASSERT_TRUE(demo.Type("q"));
    const vntest::Ending end = demo.Wait(10000);
    ASSERT_TRUE(end.exited) << Said(demo.Output());
    EXPECT_EQ(end.status, 0) << Said(demo.Output());
    const std::string said = Said(demo.Output());
    std::size_t count = 0;
    for (std::size_t at = said.find(lost); at != std::string::npos; at = said.find(lost, at + 1))
        count++;
    EXPECT_EQ(count, 1u) << said;
}

INSTANTIATE_TEST_SUITE_P(Runs, LiveServer, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<LiveRun>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
