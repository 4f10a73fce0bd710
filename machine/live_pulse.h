// The live sink's stream on a PulseAudio sound server (PipeWire's too,
// which speaks its protocol), through the server's client library loaded at
// run time, so that the machine runs without it.
//
// Why a stream of our own rather than SDL's: SDL's back end asks the server
// to buffer one device period and no more, and calls for the next period
// only once the server has asked for the whole of the last one. A server
// that is not run for a few milliseconds (on a loaded host) then finds
// nothing left to play and stops, and the machine never hears of it. Here
// the server holds a few periods (kBufferFrames) and asks for one period
// at a time as it plays them, so it rides out a pause of several
// milliseconds, and says when it ran out all the same (Underflows).
//
// The stream runs on the client library's own thread: each period the
// server asks for is filled by the sink's `fill` (which may wait a little
// for the machine's frames) and written at once.
#ifndef VARNEK_MACHINE_LIVE_PULSE_H
#define VARNEK_MACHINE_LIVE_PULSE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vnpc {

class PulseStream {
  public:
    // Fills `frames` 16-bit stereo frames for the server, on the stream's
    // thread.
    using FillFn = void (*)(void* user, std::int16_t* out, std::size_t frames);
    // Says that the server went away (its connection or the stream
    // failed), on the stream's thread, once.
    using LostFn = void (*)(void* user);

    // The period the server asks for at a time, and how much it holds at
    // most (kBufferFrames - kPeriodFrames of it are left when it asks: the
    // longest pause of the server, or lateness of the machine, that goes
    // unheard).
    static constexpr std::uint32_t kPeriodFrames = 128;
    static constexpr std::uint32_t kBufferFrames = 512;

    PulseStream() = default;
    ~PulseStream() { Close(); }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Connects to the server (one that is running: none is started) and
    // plays a stream on its default sink (see Play). Blocks until the
    // server has answered; false when there is no client library or no
    // server, or the server refused. `lost` is called should the server go
    // away after that.
    bool Open(FillFn fill, LostFn lost, void* user);

    // From here on the server's requests are filled by `fill`; until then
    // they are answered with silence at once (as a device opened paused
    // plays it).
    void Play() { playing_.store(true, std::memory_order_release); }

    // Stops the stream and disconnects; nothing is filled after it.
    void Close();

    // How many times the server ran out of the stream's frames and played
    // silence (it says so once per stretch).
    std::uint32_t Underflows() const { return underflows_.load(std::memory_order_relaxed); }

  private:
    struct Library;
    struct Callbacks;  // the client library's calls into the stream
    bool Connect();
    bool StartStream();
    void WriteRequested(std::size_t bytes);
    void NoteLoss();

    const Library* pulse_ = nullptr;
    void* mainloop_ = nullptr;
    void* context_ = nullptr;
    void* stream_ = nullptr;
    FillFn fill_ = nullptr;
    LostFn lost_ = nullptr;
    bool ready_ = false;  // the stream was opened: a failure from here on is a loss
    void* user_ = nullptr;
    std::size_t requested_ = 0;         // bytes asked for and not yet written
    std::vector<std::int16_t> period_;  // one period, made at Open
    std::atomic<bool> playing_{false};
    std::atomic<std::uint32_t> underflows_{0};
};

}  // namespace vnpc

#endif  // VARNEK_MACHINE_LIVE_PULSE_H
