// The General MIDI synthesiser's own thread, which makes and renders it in
// real time.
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
// The thread also makes the synthesiser (and loads the SoundFont the first
// time), so that the program that switched the interface to UART mode goes
// on at once and starts its song while the synthesiser is being made: the
// bytes it writes meanwhile wait in the queue with their frames, and are
// rendered as soon as it is made. The synthesiser's first frame is heard
// kLatencyFrames after the switch, as if it had been there all along, when
// the making and that first rendering take less than half that lead; a
// longer one moves the whole timeline later, by as much as it took beyond
// that, so that every byte keeps its place and none is late.
//
// The renderer borrows the byte queue and owns the synthesiser it makes:
// its owner (the MPU-401 device) destroys the renderer before the queue,
// and the renderer stops and joins the thread before the synthesiser goes.
#ifndef VARNEK_MACHINE_GM_RENDERER_H
#define VARNEK_MACHINE_GM_RENDERER_H

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "machine/gm_synth.h"
#include "machine/spsc_ring.h"

namespace vnpc {

class GmRenderer {
  public:
    static constexpr std::size_t kLatencyFrames = 2048;

    // Starts the thread, which makes a synthesiser on the SoundFont at
    // `soundFont`; its timeline starts at `startFrame` (where the interface
    // was switched to UART mode), a frame of its channel. Without
    // `rendering` the thread only takes the bytes as their time comes
    // (nothing hears the sound); with no synthesiser (the SoundFont did not
    // load, and standard error says why) it drops them. Main line.
    GmRenderer(const std::string& soundFont, MidiQueue& queue, std::uint64_t startFrame,
               bool rendering);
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
    // True once the thread has made a synthesiser that plays. Either side.
    bool Playing() const { return playing_.load(std::memory_order_acquire); }

  private:
    struct TimedFrame {
        std::uint64_t frame;  // the synthesiser's frame number
        float left;
        float right;
    };
    static constexpr std::size_t kRingFrames = 16384;

    void Run();
    void StartPlaying();
    void RenderUpTo(std::uint64_t horizon);
    void DropUpTo(std::uint64_t horizon);

    const std::string soundFont_;
    std::unique_ptr<GmSynth> synth_;  // made and used by the thread
    MidiQueue& queue_;
    std::uint64_t cursor_;  // the thread's next frame to render
    const bool rendering_;
    const std::uint64_t startFrame_;
    std::atomic<std::uint64_t> horizon_{0};
    std::atomic<bool> stop_{false};
    // Set once, by the thread, before the pull reads them.
    std::atomic<bool> playing_{false};
    std::atomic<std::uint64_t> delay_{kLatencyFrames};  // channel frame - synthesiser frame
    std::atomic<std::uint64_t> lateFrames_{0};
    SpscRing<TimedFrame, kRingFrames> frames_;
    sem_t wake_{};
    std::thread thread_;
};

}  // namespace vnpc

#endif  // VARNEK_MACHINE_GM_RENDERER_H
