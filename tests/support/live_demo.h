// The demo as a user runs it against a sound server of the caller's own
// (sound_server.h): a copy of its data, a terminal for its keys, its sound
// through the server, and a capture file of the very frames the live
// output was given (VNPC_AUDIO=live+capture). An effect key is pressed
// several times, spread over a timer period, and each press is timed from
// the key to its effect at the server's sink, for the sound-server test and
// the key-to-sound benchmark.
//
// How a press is timed: its key's time is read just before the key is
// written to the terminal. The effect's first frame in the capture is found
// by matching the sample file it plays (at the rate the demo plays it)
// against the capture; the cross-correlation with the recording puts it at
// frame n there, and the delay is the time frame n passed the sink (the
// recording's clock, sound_server.h) less the key's time.
#ifndef VARNEK_TESTS_SUPPORT_LIVE_DEMO_H
#define VARNEK_TESTS_SUPPORT_LIVE_DEMO_H

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sound_onsets.h"
#include "tests/support/sound_server.h"

namespace vntest {

// One run of the demo with live output: the keys before the effect (after
// the key loop is reached), the effect's key and the sample and rate it
// plays.
struct LiveRun {
    const char* name;
    const char* keysBefore;
    const char* effectKey;
    const char* effectFile;
    double effectRateHz;
};

inline const LiveRun kLiveDemoRuns[] = {
    {"DemoFirstSongKeyOne", "", "1", "s1.wav", 11000},
    {"DemoSecondSongKeyTwo", "5", "2", "s1.wav", 15000},
};

// A way of the live output to the server (VNPC_LIVE) and the name the demo
// gives it when it plays: our own stream (the default on a PulseAudio
// server), or SDL2's back end for the server.
struct LiveWay {
    const char* name;
    const char* variable;
    const char* described;
};

// Their names in a test's parameters.
inline void PrintTo(const LiveRun& run, std::ostream* out) {
    *out << run.name;
}
inline void PrintTo(const LiveWay& way, std::ostream* out) {
    *out << way.name;
}

inline constexpr LiveWay kOwnStream{"OwnStream", "pulse", "pulseaudio"};
inline constexpr LiveWay kSdlStream{"Sdl", "sdl", "SDL2 pulseaudio"};
inline constexpr LiveWay kLiveWays[] = {kOwnStream, kSdlStream};

// The effect's key is pressed this many times in a run, this far apart:
// longer than the effect lasts (0.4 s at 11 kHz), so that no play of it
// runs into the next. A voice starts at the demo's next timer interrupt
// (120 Hz), and a user's key falls anywhere between two: the presses are
// spread over a timer period, each kPressPhaseUs later in it than the one
// before (the spacing alone is a whole number of periods).
inline constexpr int kKeyPresses = 10;
inline constexpr int kPressSpacingMs = 700;
inline constexpr int kPressPhaseUs = 833;

// Presses `key` into `program` `presses` times on the schedule above,
// reading its output meanwhile; each press's time (MonotonicSeconds, just
// before the key is written), or fewer when the program stopped taking
// keys.
std::vector<double> PressSpreadOverPeriod(Child& program, const std::string& key, int presses);

// A press is heard when its effect matches the recording this well; a
// run counts when six in ten of its presses are (on a loaded host the
// sound server loses time now and then, and the output makes it up by
// playing a little faster for a while, or skips: the windows where it
// changes its pace, or skips, match less well).
inline constexpr double kHeardSimilarity = 0.7;
inline constexpr std::size_t kHeardOfTen = 6;

// What one press measured: where its sound starts in what was played (the
// capture, or the sound itself), its best match in the recording, and the
// time from the key to the sound at the sink.
struct PressMeasure {
    double keySeconds = 0;
    Match inSource;
    Match heard;
    double latencyMs = 0;

    // Bit for bit the same gives 1, and so does a window the output played
    // a fraction of a percent faster or slower throughout (making up its
    // lead after the sound server lost time; FindNear tries that pace). A
    // period the output ran short of (under load) in a window takes a few
    // hundredths off, a change of pace inside it up to a quarter; a sound
    // unrelated to the window gives well under 0.5.
    bool Heard() const { return inSource.similarity > 0.8 && heard.similarity > kHeardSimilarity; }
};

// The presses heard, whether they are enough for a run to count, and the
// spread of their delays.
std::size_t PressesHeard(const std::vector<PressMeasure>& presses);
bool EnoughHeard(const std::vector<PressMeasure>& presses);
Spread LatencyOf(const std::vector<PressMeasure>& presses);

// What one run of the demo measured.
struct LiveDemoMeasure {
    std::string unavailable;  // no recorder could be had: nothing was measured
    std::string problem;      // the run could not be measured: why
    Ending end;               // the demo's
    std::string said;         // what the demo said (Said)
    bool live = false;        // the demo's sound went to the server
    Match music;              // the music's best match in the recording
    double musicRms = 0;      // the capture's level just before the first effect
    std::vector<PressMeasure> presses;

    bool Matched() const { return live && music.similarity > 0.95 && EnoughHeard(presses); }
};

// The demo's start against `server`: a copy of the demo's data in `data`,
// a terminal for its keys, its sound sent as `audio` says (a VNPC_AUDIO
// value) through the server, the `way` given.
ChildOptions LiveDemoOptions(const SoundServer& server, const std::string& data,
                             const std::string& audio, const LiveWay& way = kOwnStream);

// Runs the demo once (FM music and vnsb16.drv, as its data's setup says)
// against `server`, recording the server's sink, presses the run's effect
// key `presses` times and measures what reached the sink. Each press and
// the music's match are described on `log` when it is not null.
LiveDemoMeasure MeasureLiveDemo(const SoundServer& server, const LiveRun& run, int presses,
                                std::FILE* log, const LiveWay& way = kOwnStream);

// What the demo said, without the status line it rewrites on every pass.
std::string Said(const std::string& output);

// What the live output reported at exit (periods it ran short of, sound it
// skipped), one line each; empty when it had nothing to report.
std::string LiveOutputReport(const std::string& output);

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_LIVE_DEMO_H
