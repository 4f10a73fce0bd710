// The General MIDI synthesiser's rendering thread; see gm_renderer.h.
#include "machine/gm_renderer.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vnpc {

GmRenderer::GmRenderer(GmSynth& synth, MidiQueue& queue, std::uint64_t startFrame, bool rendering)
    : synth_(synth),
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
    for (std::size_t i = 0; i < frames; i++) {
        std::int32_t* out = &stereo[2 * i];
        out[0] = 0;
        out[1] = 0;
        if (first + i < startFrame_ + kLatencyFrames) continue;
        const std::uint64_t wanted = first + i - kLatencyFrames;
        const TimedFrame* frame = frames_.Front();
        while (frame != nullptr && frame->frame < wanted) {
            frames_.Pop();
            frame = frames_.Front();
        }
        if (frame == nullptr || frame->frame != wanted) {
            lateFrames_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        out[0] = MixSample(frame->left);
        out[1] = MixSample(frame->right);
        frames_.Pop();
    }
}

void GmRenderer::Run() {
    while (!stop_.load()) {
        while (sem_wait(&wake_) != 0) {
        }
        const std::uint64_t horizon = horizon_.load(std::memory_order_acquire);
        if (rendering_) {
            RenderUpTo(horizon);
        } else {
            SkipTimeline(synth_, queue_, cursor_, horizon);
        }
    }
}

// A full ring means nobody mixes: the frames are dropped.
void GmRenderer::RenderUpTo(std::uint64_t horizon) {
    std::array<StereoFrame, kRenderChunkFrames> chunk{};
    while (cursor_ < horizon && !stop_.load()) {
        const std::size_t frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(horizon - cursor_, chunk.size()));
        const std::uint64_t first = cursor_;
        RenderTimeline(synth_, queue_, cursor_, chunk.data(), frames);
        for (std::size_t i = 0; i < frames; i++) {
            if (!frames_.Push({first + i, chunk[i].left, chunk[i].right})) break;
        }
    }
}

}  // namespace vnpc
