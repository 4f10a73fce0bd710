// The General MIDI synthesiser's own thread, which renders it in real time.
//
// In real time the synthesiser's channel is pulled inside the timer
// signal, where nothing may allocate or wait, and FluidSynth allocates as
// it renders (its OpenMP regions). So a thread renders the timeline of
// queued bytes as far as machine time has gone (Publish: an atomic frame
// count and a semaphore post, both safe in a signal) into a lock-free ring
// of frames, and the channel's pull takes them from the ring kLatencyFrames
// behind (46 ms: a MIDI module has a delay of its own, and the machine
// steps its time in PIT periods). No lock is shared with the signal, so
// nothing can deadlock; what the thread has not rendered in time is played
// as silence, counted, and reported when the renderer stops.
//
// The renderer borrows the synthesiser and the byte queue: their owner
// (the MPU-401 device) destroys the renderer first, which stops and joins
// the thread, so that the thread never outlives what it uses.
#ifndef VARNEK_MACHINE_GM_RENDERER_H
#define VARNEK_MACHINE_GM_RENDERER_H

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "machine/gm_synth.h"
#include "machine/spsc_ring.h"

namespace vnpc {

class GmRenderer {
  public:
    static constexpr std::size_t kLatencyFrames = 2048;

    // The synthesiser's timeline starts at `startFrame` (where the
    // synthesiser became ready), a frame of its channel. Without
    // `rendering` the thread only takes the bytes as their time comes
    // (nothing hears the sound). Main line.
    GmRenderer(GmSynth& synth, MidiQueue& queue, std::uint64_t startFrame, bool rendering);
    // Stops and joins the thread; reports the late frames. Main line.
    ~GmRenderer();
    GmRenderer(const GmRenderer&) = delete;
    GmRenderer& operator=(const GmRenderer&) = delete;

    // Machine time has reached the channel's frame `frame`. Signal-safe.
    void Publish(std::uint64_t frame);
    // The channel's frames [first, first + frames), 16-bit full scale, L/R
    // interleaved, overwritten: the synthesiser's frame kLatencyFrames
    // before each, when the thread has rendered it, else silence (frames it
    // rendered too late are skipped, so the delay never grows).
    // Signal-safe: the channel's pull (Device::Produce).
    void Produce(std::int32_t* stereo, std::uint64_t first, std::size_t frames);

    // Frames of the mix that found theirs not rendered yet.
    std::uint64_t LateFrames() const { return lateFrames_.load(); }

  private:
    struct TimedFrame {
        std::uint64_t frame;  // the synthesiser's frame number
        float left;
        float right;
    };
    static constexpr std::size_t kRingFrames = 16384;

    void Run();
    void RenderUpTo(std::uint64_t horizon);

    GmSynth& synth_;
    MidiQueue& queue_;
    std::uint64_t cursor_;  // the thread's next frame to render
    const bool rendering_;
    const std::uint64_t startFrame_;
    std::atomic<std::uint64_t> horizon_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> lateFrames_{0};
    SpscRing<TimedFrame, kRingFrames> frames_;
    sem_t wake_{};
    std::thread thread_;
};

}  // namespace vnpc

#endif  // VARNEK_MACHINE_GM_RENDERER_H
