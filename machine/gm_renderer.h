// The General MIDI synthesiser's own thread, which makes and renders it in
// real time.
//
// In real time the synthesiser's channel is pulled inside the timer
// signal, where nothing may allocate or wait, and FluidSynth allocates as
// it renders (its OpenMP regions). So a thread renders the timeline of
// queued bytes into a lock-free ring of frames, and the channel's pull
// takes them from the ring. No lock is shared with the signal, so nothing
// can deadlock.
//
// How far the thread renders. A byte is stamped with its frame at its bus
// time, which in real time is the host's clock, and is queued at once; so
// by the time the clock has passed a frame, every byte due before it is in
// the queue. The thread therefore renders on its own clock, every
// kWakeFrames, up to the frame the clock has reached less kGuardFrames (the
// moment a writer may take between reading the time and queueing its byte),
// without waiting for the machine's next step. A byte that still reaches
// the queue after its frame was rendered (its writer was held up for
// longer) is taken at once, at the next frame rendered, and counted.
//
// The lead. The pull plays the ring's oldest frames, and what the ring still
// holds once a pull has taken its frames is the lead: the time a note waits
// beyond the rendering's own. It follows the live sink's rule (live_lead.h):
// a target that grows after a pull that found too few frames (the thread
// ran late: the shortfall is played as silence and counted), and is
// lowered again after a long calm; a lead that drifts from the target is
// made up by playing a few frames faster or slower. The target is the
// ring's own, longer than the sink's, as a loaded host holds the thread off
// for longer than the sink's short target (gm_renderer.cpp). So a note is
// heard one guard, up to one wake-up and the target after its byte (about
// 15 ms, 12 once a calm has lowered the target), where the lead was a fixed
// 46 ms.
//
// A preset's samples are read when a channel selects it, 2 to 10 ms on the
// thread that renders, so the synthesiser has the font preloaded beside it
// and moves onto that copy once it is in memory (gm_synth.h): from then on a
// program change reads nothing, and only the host holding the thread off
// can make the ring run short.
//
// The thread also makes the synthesiser (and loads the SoundFont the first
// time), so that the program that switched the interface to UART mode goes
// on at once and starts its song while the synthesiser is being made: the
// bytes it writes meanwhile wait in the queue with their frames. Once it
// is made, those before the first note (which sound nothing) are taken at
// once, and the rest are rendered at their own spacing, as late as the
// making took: the ring then holds that much beyond the target, which the
// lead's rule is told it owes (LiveLead::Owe) and plays up 0.8 % faster,
// so the opening keeps its rhythm and the song is back on the short lead
// within seconds (a making of 65 ms, about 8 s). The pull starts once the
// ring holds a period and the target; silence before the first byte
// beyond the target is dropped, so a song that starts after the making
// sounds at the lead.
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
#include "machine/live_lead.h"
#include "machine/spsc_ring.h"

namespace vnpc {

class GmRenderer {
  public:
    // The thread renders every this many frames (2.9 ms), and this far
    // behind the clock (1.45 ms). Each wake-up costs more than its frames'
    // rendering: in one series of runs the demo with its General MIDI music
    // took 7.2 % of a core with the old lead, 11.5 % waking every 64 frames,
    // 9.1 % every 128, 7.3 % every 256; each halving takes 1.45 ms off a
    // note's delay.
    static constexpr std::uint32_t kWakeFrames = 128;
    static constexpr std::uint32_t kGuardFrames = 64;

    // Starts the thread, which makes a synthesiser on the SoundFont at
    // `soundFont`; its timeline starts at `startFrame` (where the interface
    // was switched to UART mode), a frame of its channel, and machine time
    // stands at the channel's frame `frameNow` as it is made (from there,
    // the host's clock is machine time). Without `rendering` the
    // thread only takes the bytes as the machine's time comes to them
    // (nothing hears the sound); with no synthesiser (the SoundFont did not
    // load, and standard error says why) it drops them. Main line.
    GmRenderer(const std::string& soundFont, MidiQueue& queue, std::uint64_t startFrame,
               std::uint64_t frameNow, bool rendering);
    // Stops and joins the thread; reports the late frames and bytes. Main
    // line.
    ~GmRenderer();
    GmRenderer(const GmRenderer&) = delete;
    GmRenderer& operator=(const GmRenderer&) = delete;

    // Machine time has reached the channel's frame `frame`. Signal-safe.
    void Publish(std::uint64_t frame);
    // The channel's next `frames` frames, 16-bit full scale, L/R
    // interleaved, overwritten: the ring's oldest, as the lead's rule plays
    // them; silence for what the thread has not rendered yet (counted).
    // Signal-safe: the channel's pull (Device::Produce).
    void Produce(std::int32_t* stereo, std::size_t frames);

    // Frames of the mix that found theirs not rendered yet.
    std::uint64_t LateFrames() const { return lateFrames_.load(); }
    // Frames of sound skipped at once because the lead stood far too long.
    std::uint64_t SkippedFrames() const { return skippedFrames_.load(); }
    // Bytes that reached the synthesiser after their frame was rendered.
    std::uint64_t LateBytes() const { return lateBytes_.load(); }
    // The lead's present target, in frames. The pull's side.
    std::uint32_t TargetLeadFrames() const { return lead_.Target(); }
    // The frames the start's backlog stood late beyond the target, owed to
    // the lead. Once the pull has started.
    std::uint32_t OwedLeadFrames() const {
        return static_cast<std::uint32_t>(owedFrames_.load(std::memory_order_relaxed));
    }
    // True once the thread has made a synthesiser that plays. Either side.
    bool Playing() const { return playing_.load(std::memory_order_acquire); }
    // True once the synthesiser plays the font's preloaded copy, so that no
    // program change reads a sample on the thread (gm_synth.h). Either side.
    bool SamplesPreloaded() const { return preloaded_.load(std::memory_order_acquire); }

  private:
    struct MixFrame {
        std::int32_t left;
        std::int32_t right;
    };
    static constexpr std::size_t kRingFrames = 16384;

    void Run();
    bool TakeSilentStart();
    void TakePreloaded();
    void OweTheBacklog();
    std::uint64_t ClockFrame() const;
    void Wait();
    std::uint64_t Horizon() const;
    void RenderUpTo(std::uint64_t horizon);
    void DropUpTo(std::uint64_t horizon);

    const std::string soundFont_;
    std::unique_ptr<GmSynth> synth_;  // made and used by the thread
    MidiQueue& queue_;
    std::uint64_t cursor_;  // the thread's next frame to render
    // The channel's frame `clockFrame_` came at `clockHostNs_` on the host's
    // monotonic clock.
    const std::uint64_t clockFrame_;
    const std::int64_t clockHostNs_;
    const bool rendering_;
    std::atomic<std::uint64_t> horizon_{0};
    std::atomic<bool> stop_{false};
    // Set once, by the thread, after the bytes written while it made the
    // synthesiser are rendered.
    std::atomic<bool> playing_{false};
    std::atomic<bool> preloaded_{false};  // set once, by the thread
    // The first frame of the backlog written while the synthesiser was
    // made (TakeSilentStart), set before playing_; and what the pull owes
    // for it once it starts.
    static constexpr std::uint64_t kNoBacklog = UINT64_MAX;
    std::atomic<std::uint64_t> backlogFrom_{kNoBacklog};
    std::atomic<std::uint64_t> owedFrames_{0};
    std::atomic<std::uint64_t> lateFrames_{0};
    std::atomic<std::uint64_t> skippedFrames_{0};
    std::atomic<std::uint64_t> lateBytes_{0};
    // The pull's side only (the timer signal).
    LiveLead lead_;
    bool pulling_ = false;  // the ring has held a period and the target
    SpscRing<MixFrame, kRingFrames> frames_;
    sem_t wake_{};
    std::thread thread_;
};

}  // namespace vnpc

#endif  // VARNEK_MACHINE_GM_RENDERER_H
