// The General MIDI synthesiser's rendering thread; see gm_renderer.h.
#include "machine/gm_renderer.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vnpc {

GmRenderer::GmRenderer(const std::string& soundFont, MidiQueue& queue, std::uint64_t startFrame,
                       bool rendering)
    : soundFont_(soundFont),
      queue_(queue),
      cursor_(startFrame),
      rendering_(rendering),
      startFrame_(startFrame) {
    horizon_.store(startFrame);
    sem_init(&wake_, 0, 0);
    thread_ = std::thread([this] { Run(); });
}

GmRenderer::~GmRenderer() {
    stop_.store(true);
    sem_post(&wake_);
    thread_.join();
    sem_destroy(&wake_);
    if (lateFrames_.load() > 0)
        std::fprintf(stderr, "vnpc: MPU-401: %llu frames of General MIDI sound were late\n",
                     static_cast<unsigned long long>(lateFrames_.load()));
}

void GmRenderer::Publish(std::uint64_t frame) {
    horizon_.store(frame, std::memory_order_release);
    sem_post(&wake_);
}

void GmRenderer::Produce(std::int32_t* stereo, std::uint64_t first, std::size_t frames) {
    std::fill_n(stereo, 2 * frames, 0);
    if (!Playing()) return;  // being made: nothing to hear yet, nothing late
    const std::uint64_t delay = delay_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < frames; i++) {
        if (first + i < startFrame_ + delay) continue;
        const std::uint64_t wanted = first + i - delay;
        const TimedFrame* frame = frames_.Front();
        while (frame != nullptr && frame->frame < wanted) {
            frames_.Pop();
            frame = frames_.Front();
        }
        if (frame == nullptr || frame->frame != wanted) {
            lateFrames_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        stereo[2 * i] = MixSample(frame->left);
        stereo[2 * i + 1] = MixSample(frame->right);
        frames_.Pop();
    }
}

void GmRenderer::Run() {
    synth_ = MakeGmSynth(soundFont_);
    if (synth_ != nullptr) {
        // The bytes written while it was made (the program's first program
        // changes read their presets' samples now): rendered before the
        // timeline's delay is chosen, so that the lead left covers only
        // the rendering from here on.
        if (rendering_) RenderUpTo(horizon_.load(std::memory_order_acquire));
        StartPlaying();
    }
    while (!stop_.load()) {
        while (sem_wait(&wake_) != 0) {
        }
        const std::uint64_t horizon = horizon_.load(std::memory_order_acquire);
        if (synth_ == nullptr) {
            DropUpTo(horizon);
        } else if (rendering_) {
            RenderUpTo(horizon);
        } else {
            SkipTimeline(*synth_, queue_, cursor_, horizon);
        }
    }
}

// Machine time has gone on while the synthesiser was made and caught up
// (to `now`): when less than half the lead is left before the first frame
// would be heard, the whole timeline is heard that much later.
void GmRenderer::StartPlaying() {
    constexpr std::uint64_t kLeast = kLatencyFrames / 2;
    const std::uint64_t now = horizon_.load(std::memory_order_acquire);
    const std::uint64_t firstHeard = std::max(startFrame_ + kLatencyFrames, now + kLeast);
    delay_.store(firstHeard - startFrame_, std::memory_order_relaxed);
    playing_.store(true, std::memory_order_release);
}

// Without a synthesiser the bytes are unheard; they leave the queue as
// their time comes, so that the interface never holds a program waiting.
void GmRenderer::DropUpTo(std::uint64_t horizon) {
    while (const MidiByteAt* next = queue_.Front()) {
        if (next->frame >= horizon) break;
        queue_.Pop();
    }
}

// No further than the ring holds: the pull takes the frames as their time
// comes, and the next wake-up renders on.
void GmRenderer::RenderUpTo(std::uint64_t horizon) {
    std::array<StereoFrame, kRenderChunkFrames> chunk{};
    while (cursor_ < horizon && !stop_.load()) {
        const std::size_t frames = static_cast<std::size_t>(
            std::min<std::uint64_t>({horizon - cursor_, chunk.size(), frames_.Room()}));
        if (frames == 0) return;
        const std::uint64_t first = cursor_;
        RenderTimeline(*synth_, queue_, cursor_, chunk.data(), frames);
        for (std::size_t i = 0; i < frames; i++)
            frames_.Push({first + i, chunk[i].left, chunk[i].right});
    }
}

}  // namespace vnpc
