// A sound server of the caller's own and a recorder of what reaches it, for
// the real-time measures of sound at a sink (the sound-server tests and the
// key-to-sound benchmark).
//
// The server is PulseAudio for this caller alone: a user-level daemon with a
// null sink, its folders in a scratch folder, nothing else loaded. The
// recorder is parec on the sink's monitor, read by a thread of its own that
// stamps every read with CLOCK_MONOTONIC as it arrives.
//
// When a frame of the recording passed the sink: the null sink mixes its
// clients a block at a time, when the block before has played out, and
// hands each block to the monitor as it is mixed, so a block's first frame
// is due at the sink when the block is made and its last frame a block
// later. A read that starts at frame N and arrives at t therefore says
// that frame N was due no later than t. The sink's clock is not quite the
// host's (it counts each block's length in whole microseconds, and so
// runs about 0.06 % fast: 5 ms in 9 s), so the sink's time of frame n is
// taken as the line n / rate + a + b * n / rate that lies below every
// read's bound and is highest at the recording's middle: the edge of the
// bounds' lower convex hull there. Among the thousands of reads some
// arrive with almost no delay, and the line runs through them. A bound
// from a read's last frame, or one start time for the whole recording,
// puts a frame up to a block early (the first blocks are 5 ms) and up to
// the drift early, and the delays measured as much short.
#ifndef VARNEK_TESTS_SUPPORT_SOUND_SERVER_H
#define VARNEK_TESTS_SUPPORT_SOUND_SERVER_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wav_files.h"

namespace vntest {

// The null sink's name; its monitor is "<name>.monitor". It plays 16-bit
// stereo at the machine's audio rate, so nothing resamples on the way.
inline constexpr const char* kServerSinkName = "vntest";

// CLOCK_MONOTONIC in seconds: the clock of the recorder's stamps, and the
// one a caller reads a key's time with.
double MonotonicSeconds();

// The full path of a program on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// The daemon goes when the object goes (SIGTERM, then SIGKILL); should the
// caller itself die, the daemon leaves by itself once it has had no client
// for `idleExitSeconds` (so a caller that works a while between clients
// gives it longer).
class SoundServer {
  public:
    // Its folders, socket and log in `dir`, which outlives the server.
    explicit SoundServer(const ScratchDir& dir, int idleExitSeconds = 10);
    ~SoundServer() { Stop(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the daemon and waits until it answers; false, with the
    // reason, when it cannot be had (not installed, refused, silent).
    bool Start(std::string& why);
    void Stop();

    // NAME=value settings that send a client to this server, and no other.
    const std::vector<std::string>& ClientEnvironment() const { return environment_; }

  private:
    bool Answers();

    std::string socket_;
    std::string log_;
    std::string pactl_;
    int idleExitSeconds_;
    std::vector<std::string> environment_;
    std::unique_ptr<Child> daemon_;
};

// A read of the recorder: its first frame, and when it arrived
// (MonotonicSeconds).
struct SinkRead {
    std::size_t firstFrame;
    double seconds;
};

// The sink's time of each frame, fitted to the reads (see above).
struct SinkClock {
    double offsetSeconds = 0;  // frame 0's time
    double drift = 0;          // the sink's seconds per host second, less 1 (negative: fast)

    double SecondsAt(double frame) const;
};

// The line below every read's bound that is highest at the reads' middle;
// zeros for no reads.
SinkClock FitSinkClock(const std::vector<SinkRead>& reads);

// What the recorder heard from the sink's monitor, and the sink's clock.
struct Recording {
    Capture frames;
    SinkClock clock;

    // When the recording's frame `frame` passed the sink (MonotonicSeconds).
    double SecondsAtSink(double frame) const { return clock.SecondsAt(frame); }
};

class MonitorRecorder {
  public:
    MonitorRecorder() = default;
    ~MonitorRecorder() { Stop(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Records the server's sink (the client environment of the server);
    // false, with the reason, when parec is missing or hears nothing in 5 s.
    bool Start(const std::vector<std::string>& environment, std::string& why);
    // Ends the recording and returns it; an empty one when none ran.
    Recording Stop();

  private:
    void ReadUntilStopped();

    std::unique_ptr<Child> parec_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> bytesSeen_{0};
    std::vector<SinkRead> reads_;  // the reader thread's until it is joined
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_SOUND_SERVER_H
