// The General MIDI synthesiser's own thread, which renders it in real time.
//
// In real time the mix runs inside the timer signal, where nothing may
// allocate or wait, and FluidSynth allocates as it renders (its OpenMP
// regions). So a thread renders the timeline of queued bytes as far as
// machine time has gone (Publish: an atomic frame count and a semaphore
// post, both safe in a signal) into a lock-free ring of frames, and Mix
// takes them from the ring kLatencyFrames behind (46 ms: a MIDI module has
// a delay of its own, and the machine steps its time in PIT periods). No
// lock is shared with the signal, so nothing can deadlock; what the thread
// has not rendered in time is played as silence, counted, and reported
// when the renderer stops.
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
    // synthesiser became ready); the mix's next frame is `mixFrame` (no
    // later than startFrame). Without `rendering` the thread only takes
    // the bytes as their time comes (nothing hears the sound). Main line.
    GmRenderer(GmSynth& synth, MidiQueue& queue, std::uint64_t startFrame, std::uint64_t mixFrame,
               bool rendering);
    // Stops and joins the thread; reports the late frames. Main line.
    ~GmRenderer();
    GmRenderer(const GmRenderer&) = delete;
    GmRenderer& operator=(const GmRenderer&) = delete;

    // Machine time has reached `frame`, and the mix with it (the output's
    // listener renders before the devices'). Signal-safe.
    void Publish(std::uint64_t frame);
    // Adds the next `frames` frames of the mix: the synthesiser's frame
    // kLatencyFrames before each, when the thread has rendered it (frames it
    // rendered too late are skipped, so the delay never grows).
    // Signal-safe.
    void Mix(std::int32_t* mix, std::size_t frames);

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
    std::uint64_t mixFrame_;  // the next frame of the mix (inside the machine)
    std::atomic<std::uint64_t> horizon_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> lateFrames_{0};
    SpscRing<TimedFrame, kRingFrames> frames_;
    sem_t wake_{};
    std::thread thread_;
};

}  // namespace vnpc

#endif  // VARNEK_MACHINE_GM_RENDERER_H
