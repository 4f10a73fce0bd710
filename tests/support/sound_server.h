// A sound server of the caller's own and a recorder of what reaches it, for
// the real-time measures of sound at a sink (the sound-server tests and the
// key-to-sound benchmark).
//
// The server is PulseAudio for this caller alone: a user-level daemon with a
// null sink, its folders in a scratch folder, nothing else loaded. The
// recorder is parec on the sink's monitor, read by a thread of its own that
// stamps every read with CLOCK_MONOTONIC as it arrives. The monitor runs on
// the sink's clock, so frame n of the recording passed the sink at
// S + n / rate for one start time S. The null sink mixes its clients a
// block at a time, when the block before has played out, and hands each
// block to the monitor as it is mixed: a block's first frame is due at the
// sink when the block is made, its last frame a block later. So a read
// that starts at frame N and arrives at t says S <= t - N / rate, and the
// least such bound over all reads (thousands, some arriving with almost no
// delay) is taken as S. (A bound from a read's last frame would put S up
// to a block early, and every delay as much short: the first blocks are
// 5 ms.)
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

// What the recorder heard from the sink's monitor, and when its frame 0
// passed the sink (MonotonicSeconds).
struct Recording {
    Capture frames;
    double startSeconds = 0;

    // When the recording's frame `frame` passed the sink.
    double SecondsAtSink(double frame) const;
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
    struct Arrival {
        double seconds;
        std::size_t bytesBefore;  // the recording's bytes before this read
    };

    void ReadUntilStopped();

    std::unique_ptr<Child> parec_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> bytesSeen_{0};
    std::vector<Arrival> arrivals_;  // the reader thread's until it is joined
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_SOUND_SERVER_H
