/*
 * Runs the demo against a sound server and works out how long each key press took to be heard at
 * the sink. The demo writes a capture of what it played while a recorder takes down what the sink
 * received; the effect's sample is found in both, and the two positions give each press its delay.
 * Effects, arrivals and key times are paired by index, so a run is measured only when all three
 * have one entry per press. MeasureLiveDemo drives these steps and stops at the first that fails,
 * leaving the reason in its result.
 */
#include "tests/support/live_demo.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "machine/time_units.h"
#include "tests/support/build_folders.h"
#include "tests/support/scratch_dir.h"

namespace vntest {

namespace {

namespace fs = std::filesystem;

constexpr double kRate = vnpc::kAudioRateHz;
constexpr int kStartLimitMs = 20000;

// Where each press's effect is in the capture and in the recording, and
// its delay from the key to the sink.
std::vector<PressMeasure> MeasurePresses(const Capture& capture, const std::vector<Match>& effects,
                                         const Recording& recording,
                                         const std::vector<Match>& arrivals,
                                         const std::vector<double>& keySeconds) {
    const std::size_t effectLength = static_cast<std::size_t>(0.1 * kRate);
    std::vector<PressMeasure> presses;
    // Indexes effects and arrivals without a check: the caller has already made sure that both
    // hold one match per key.
    for (std::size_t at = 0; at < keySeconds.size(); at++) {
        PressMeasure measured;
        measured.keySeconds = keySeconds[at];
        measured.inSource = effects[at];
        const auto onset = static_cast<std::size_t>(measured.inSource.lag);
        // The expected delay is the difference of the two positions. An effect at frame 48000 of
        // the capture and 50000 of the recording is looked for near a delay of 2000.
        measured.heard = FindNear(capture, onset, effectLength, recording.frames,
                                  arrivals[at].lag - effects[at].lag);
        // heard.lag counts from the capture to the recording, so adding the onset gives a frame of
        // the recording: 48000 + 2000 is frame 50000. If that frame passed the sink 0.05 s after
        // the key's time, the latency is 50 ms.
        const double atSink = recording.SecondsAtSink(double(onset + measured.heard.lag));
        measured.latencyMs = (atSink - measured.keySeconds) * 1000;
        presses.push_back(measured);
    }
    return presses;
}

// The music: the best of eight stretches of 0.1 s in the 0.8 s before the
// first effect (a period the live output ran short of, or played a little
// faster, breaks some), looked for near the first effect's delay from the
// capture to the recording (the music alone repeats, and may match far
// off). False when the first effect comes too soon for that.
bool FindMusic(const Capture& capture, const Recording& recording, const Match& firstEffect,
               const Match& firstArrival, LiveDemoMeasure& measure) {
    constexpr std::size_t kMusicStretches = 8;
    const std::size_t musicLength = static_cast<std::size_t>(0.1 * kRate);
    const auto firstOnset = static_cast<std::size_t>(firstEffect.lag);
    // Without this the unsigned subtraction below would wrap round to a huge start frame.
    if (firstOnset <= kMusicStretches * musicLength) return false;
    const long long firstLag = firstArrival.lag - firstEffect.lag;
    const std::size_t musicFrom = firstOnset - kMusicStretches * musicLength;
    measure.musicRms = StereoRms(capture, musicFrom, kMusicStretches * musicLength);
    // The last stretch ends exactly at the onset, so no part of the effect is matched as music.
    for (std::size_t from = musicFrom; from < firstOnset; from += musicLength) {
        const Match found = FindNear(capture, from, musicLength, recording.frames, firstLag);
        if (found.similarity > measure.music.similarity) measure.music = found;
    }
    return true;
}

void Describe(std::FILE* log, const LiveRun& run, const LiveWay& way,
              const LiveDemoMeasure& measure) {
    if (log == nullptr) return;
    std::fprintf(log,
                 "%s through %s: music found with similarity %.4f at a delay of %lld frames "
                 "from the capture to the recording\n",
                 run.name, way.described, measure.music.similarity, measure.music.lag);
    for (std::size_t press = 0; press < measure.presses.size(); press++) {
        const PressMeasure& measured = measure.presses[press];
        std::fprintf(log,
                     "  press %zu: the effect matched in the capture with %.3f, in the recording "
                     "with %.4f at a delay of %lld frames; key press to the effect at the sink "
                     "%.1f ms\n",
                     press + 1, measured.inSource.similarity, measured.heard.similarity,
                     measured.heard.lag, measured.latencyMs);
    }
    // Every press is listed above, but the spread takes in only those heard.
    const Spread latency = LatencyOf(measure.presses);
    std::fprintf(log,
                 "  key press to the effect at the sink over the %zu presses heard: min %.1f, "
                 "median %.1f, max %.1f ms\n%s",
                 PressesHeard(measure.presses), latency.min, latency.median, latency.max,
                 LiveOutputReport(measure.said).c_str());
}

// The demo in its key loop, the run's keys pressed, then its effect key on
// the schedule; the key times, or a problem.
std::vector<double> PlayTheRun(Child& demo, const LiveRun& run, int presses, std::string& problem) {
    // The steps run in order and stop at the first failure: ENTER is typed only once its prompt is
    // seen, and each of the two waits has its own time limit.
    if (!demo.WaitForOutput("Press ENTER", kStartLimitMs) || !demo.Type("\r") ||
        !demo.WaitForOutput("EXIT to DOS.", kStartLimitMs)) {
        problem = "the demo did not reach its key loop:\n" + Said(demo.Output());
        return {};
    }
    // Lets the demo play on before the first effect, since FindMusic needs more than 0.8 s of
    // sound ahead of it.
    demo.ReadFor(1500);
    if (run.keysBefore[0] != '\0') {
        if (!demo.Type(run.keysBefore)) {
            problem = "the demo took no keys:\n" + Said(demo.Output());
            return {};
        }
        // Again longer than the 0.8 s FindMusic looks back over, so that its stretches fall after
        // these keys took effect.
        demo.ReadFor(1200);
    }
    std::vector<double> keySeconds = PressSpreadOverPeriod(demo, run.effectKey, presses);
    // A short list means that a key could not be typed. The times are still returned, but the
    // caller drops them once a problem is set.
    if (keySeconds.size() != static_cast<std::size_t>(presses))
        problem = "the demo stopped taking keys:\n" + Said(demo.Output());
    demo.ReadFor(300);
    return keySeconds;
}

}  // namespace

std::vector<double> PressSpreadOverPeriod(Child& program, const std::string& key, int presses) {
    std::vector<double> keySeconds;
    for (int press = 0; press < presses; press++) {
        usleep(static_cast<useconds_t>(press * kPressPhaseUs));
        // Read before the write, so that the time spent handing over the key counts towards the
        // latency. It is stored only if the key was taken, which keeps one entry per accepted
        // press.
        const double now = MonotonicSeconds();
        if (!program.Type(key)) break;
        keySeconds.push_back(now);
        program.ReadFor(kPressSpacingMs);
    }
    return keySeconds;
}

std::size_t PressesHeard(const std::vector<PressMeasure>& presses) {
    return static_cast<std::size_t>(std::count_if(presses.begin(), presses.end(),
                                                  [](const PressMeasure& p) { return p.Heard(); }));
}

bool EnoughHeard(const std::vector<PressMeasure>& presses) {
    // Multiplying out keeps the test in whole numbers: of 10 presses, 6 heard gives 60 >= 60 and
    // passes, 5 gives 50 and fails. The empty case needs its own test, since 0 >= 0 would pass.
    return !presses.empty() && PressesHeard(presses) * 10 >= kHeardOfTen * presses.size();
}

Spread LatencyOf(const std::vector<PressMeasure>& presses) {
    std::vector<double> latencies;
    for (const PressMeasure& press : presses) {
        // The best match of an unheard press may lie anywhere, so its delay would distort the
        // spread.
        if (press.Heard()) latencies.push_back(press.latencyMs);
    }
    return SpreadOf(latencies);
}

ChildOptions LiveDemoOptions(const SoundServer& server, const std::string& data,
                             const std::string& audio, const LiveWay& way) {
    // The demo's working folder is this copy, so files it writes there leave the source data
    // alone. Only files directly in the folder are copied, and one already present in the target
    // makes the copy throw.
    fs::copy(VN_DEMO_DATA_DIR, data);
    ChildOptions options;
    options.input = Input::Terminal;
    options.cwd = data;
    options.env = server.ClientEnvironment();
    for (const std::string& setting :
         {"VNPC_AUDIO=" + audio, std::string("VNPC_LIVE=") + way.variable,
          std::string("SDL_AUDIODRIVER=pulseaudio"), std::string("VNPC_DEBUG_LOG=/dev/null")})
        options.env.push_back(setting);
    return options;
}

LiveDemoMeasure MeasureLiveDemo(const SoundServer& server, const LiveRun& run, int presses,
                                std::FILE* log, const LiveWay& way) {
    LiveDemoMeasure measure;
    MonitorRecorder recorder;
    // Recording begins before the demo starts, so that its first sounds are in it as well. No
    // recorder means an early return with only `unavailable` set.
    if (!recorder.Start(server.ClientEnvironment(), measure.unavailable)) return measure;

    const ScratchDir dir;
    const std::string data = dir.File("demo");
    ChildOptions options = LiveDemoOptions(server, data, "live+capture", way);
    options.env.push_back("VNPC_CAPTURE=" + dir.File("capture.wav"));
    Child demo(std::string(VN_BIN_DIR) + "/vndemo", options);
    const std::vector<double> keySeconds = PlayTheRun(demo, run, presses, measure.problem);
    // The demo is ended and waited for even when the run had a problem, so that `end` and `said`
    // are filled in before any return below. The signal is for a demo that takes no more keys.
    if (!demo.Type("q")) demo.Signal(SIGTERM);
    measure.end = demo.Wait(10000);
    usleep(300000);  // the last frames on their way to the recorder
    const Recording recording = recorder.Stop();
    measure.said = Said(demo.Output());
    if (!measure.problem.empty()) return measure;
    if (!measure.end.exited) {
        measure.problem = "the demo did not end:\n" + measure.said;
        return measure;
    }
    // The opening bracket is part of the search, so "(pulseaudio)" does not match a demo that
    // reports "(SDL2 pulseaudio)".
    measure.live = measure.said.find(std::string("live sound output (") + way.described +
                                     ") and capture file") != std::string::npos;
    if (!measure.live) {
        if (log != nullptr)
            std::fprintf(log, "%s through %s: no live sound output this time:\n%s", run.name,
                         way.described, measure.said.c_str());
        // Not counted as a problem: `live` stays false and `problem` empty, and the caller can
        // tell this case from a failed measurement.
        return measure;
    }

    const Capture capture = ReadCapture(dir.File("capture.wav"));
    if (!capture.problem.empty()) {
        measure.problem = "the capture file: " + capture.problem;
        return measure;
    }
    // The rate is part of the match: both listed runs play s1.wav, one at 11000 Hz and the other
    // at 15000 Hz, and so give different waveforms.
    const std::vector<double> played =
        AsPlayed(EightBitSamples(data + "/" + run.effectFile), run.effectRateHz);
    if (played.empty()) {
        measure.problem = std::string("no samples in ") + run.effectFile;
        return measure;
    }
    const auto count = static_cast<std::size_t>(presses);
    const std::vector<Match> effects = FindPlays(capture, played, count);
    // One play missing would pair the later ones with the wrong keys, so the whole run is given
    // up.
    if (effects.size() != count) {
        measure.problem = "the effect is not in the capture";
        return measure;
    }
    // The same plays in the recording give each one's delay from the
    // capture to the recording, near which the frame-by-frame match is
    // looked for.
    const std::vector<Match> arrivals = FindPlays(recording.frames, played, count);
    if (arrivals.size() != count) {
        measure.problem = "the effect is not in the recording";
        return measure;
    }
    if (!FindMusic(capture, recording, effects.front(), arrivals.front(), measure)) {
        measure.problem = "the first effect came too soon to find the music before it";
        return measure;
    }
    measure.presses = MeasurePresses(capture, effects, recording, arrivals, keySeconds);
    Describe(log, run, way, measure);
    return measure;
}

std::string Said(const std::string& output) {
    std::string said;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line, '\n')) {
        // Has to come first: a carriage return left at the end would be the one rfind finds below,
        // and the text after the status would be lost.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t status = line.find("\rMusic Volume");
        if (status != std::string::npos) {
            // Keeps what stands before the first status and after the last carriage return:
            // "abc\rMusic Volume 1\rMusic Volume 2\rbye" becomes "abcbye".
            const std::size_t last = line.rfind('\r');
            line = line.substr(0, status) + line.substr(last + 1);
        }
        said += line + "\n";
    }
    return said;
}

std::string LiveOutputReport(const std::string& output) {
    std::string report;
    std::istringstream lines(Said(output));
    std::string line;
    while (std::getline(lines, line, '\n')) {
        const std::size_t at = line.find("vnpc: live sound output");
        // Cut from the message's start, so that other text ahead of it on the same line is left
        // out.
        if (at != std::string::npos) report += "  " + line.substr(at) + "\n";
    }
    return report;
}

}  // namespace vntest
