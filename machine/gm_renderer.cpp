// The General MIDI synthesiser's rendering thread; see gm_renderer.h.
#include "machine/gm_renderer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "chips/midi.h"
#include "machine/clock.h"
#include "machine/time_units.h"

namespace vnpc {
namespace {

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return std::int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec;
}

timespec MonotonicTimeIn(std::int64_t ns) {
    const std::int64_t at = MonotonicNs() + ns;
    return {static_cast<time_t>(at / kNsPerSecond), static_cast<long>(at % kNsPerSecond)};
}

void Report(std::uint64_t count, const char* what) {
    if (count > 0)
        std::fprintf(stderr, "vnpc: MPU-401: %llu %s\n", static_cast<unsigned long long>(count),
                     what);
}

// The ring's lead. The thread that renders runs on the host's scheduler,
// which under load holds it off now and then: on a host loaded with as
// many busy threads as cores, a wake-up came 4 to 8 ms late about once in
// 2 s and 8 to 16 ms late about once in 40 s, and the short target of the
// live sink (256 frames, lowered to 128 in calm) let such a wake-up run the
// ring short. So it starts at 11.6 ms and is lowered no further than
// 8.7 ms. The pulls come at the machine's steps, about half a device's
// period apart: a window of the same length has twice as many, and a pull
// is made longer or shorter by one frame (the same 0.8 %).
constexpr LiveLead::Shape kLeadShape{
    .startFrames = 512, .leastFrames = 384, .windowPeriods = 86, .mostStepFrames = 1};

}  // namespace

GmRenderer::GmRenderer(const std::string& soundFont, MidiQueue& queue, std::uint64_t startFrame,
                       std::uint64_t frameNow, bool rendering)
    : soundFont_(soundFont),
      queue_(queue),
      cursor_(startFrame),
      clockFrame_(frameNow),
      clockHostNs_(RunningHostNs()),
      rendering_(rendering) {
    horizon_.store(startFrame);
    lead_.Reset(kLeadShape);
    sem_init(&wake_, 0, 0);
    thread_ = std::thread([this] { Run(); });
}

GmRenderer::~GmRenderer() {
    stop_.store(true);
    sem_post(&wake_);
    thread_.join();
    sem_destroy(&wake_);
    Report(lateFrames_.load(), "frames of General MIDI sound were late");
    Report(skippedFrames_.load(), "frames of General MIDI sound were skipped to catch up");
    Report(lateBytes_.load(), "MIDI bytes came after their frame was rendered (played at once)");
}

void GmRenderer::Publish(std::uint64_t frame) {
    horizon_.store(frame, std::memory_order_release);
    if (!rendering_) sem_post(&wake_);  // a rendering thread keeps its own time
}

void GmRenderer::Produce(std::int32_t* stereo, std::size_t frames) {
    const auto period = static_cast<std::uint32_t>(frames);
    const auto available = static_cast<std::uint32_t>(frames_.Count());
    // Being made, or just made: nothing to hear yet, nothing late.
    if (!pulling_) {
        pulling_ = Playing() && available >= period + lead_.Target();
        if (!pulling_) {
            std::fill_n(stereo, 2 * frames, 0);
            return;
        }
        OweTheBacklog();
    }
    const std::uint32_t silent = LeadingSilence(frames_, lead_.Droppable(available, period));
    const LiveLead::Plan plan = lead_.Next(available, available, period, silent);
    if (plan.skip > 0) skippedFrames_.fetch_add(plan.skip, std::memory_order_relaxed);
    if (plan.silence > 0) lateFrames_.fetch_add(plan.silence, std::memory_order_relaxed);
    PlayPlan(frames_, plan, stereo, frames);
}

void GmRenderer::Run() {
    synth_ = MakeGmSynth(soundFont_);
    if (synth_ != nullptr && rendering_ && TakeSilentStart())
        backlogFrom_.store(cursor_, std::memory_order_relaxed);
    playing_.store(synth_ != nullptr, std::memory_order_release);
    while (!stop_.load()) {
        Wait();
        const std::uint64_t horizon = Horizon();
        if (synth_ == nullptr) {
            DropUpTo(horizon);
        } else if (rendering_) {
            RenderUpTo(horizon);
            TakePreloaded();
        } else {
            SkipTimeline(*synth_, queue_, cursor_, horizon);
        }
    }
}

// The bytes written while the synthesiser was made are late, their frames
// gone. Those before the first note sound nothing (a driver's set-up, the
// song's program changes, which read their presets' samples now): they are
// taken at once, and the silence they stood in is not heard. From the
// first note on the backlog is rendered at its own spacing, so the song's
// opening keeps its rhythm; the frames it stands late are owed to the
// lead (LiveLead::Owe), which plays them up a little faster, so the rest
// of the song comes back to the short lead within seconds. True if there
// is such a backlog.
bool GmRenderer::TakeSilentStart() {
    // Taking the bytes takes time too: the bytes written meanwhile go the
    // same way.
    for (int pass = 0; pass < 2 && cursor_ < Horizon(); pass++) {
        std::uint64_t firstNote = Horizon();
        for (std::size_t i = 0; i < queue_.Count(); i++) {
            const MidiByteAt& byte = queue_.At(i);
            if (byte.frame >= firstNote) break;
            if ((byte.byte & MIDI_KIND_MASK) == MIDI_NOTE_ON) firstNote = byte.frame;
        }
        SkipTimeline(*synth_, queue_, cursor_, std::max(cursor_, firstNote));
    }
    return cursor_ < Horizon();
}

// The font's preloaded copy is asked for once the opening is rendered (its
// load would compete with the making for the host), and played once it is
// in memory; until then a program change reads its preset's samples here.
void GmRenderer::TakePreloaded() {
    if (preloaded_.load(std::memory_order_relaxed)) return;
    synth_->PreloadEverySample();  // the first time only
    if (synth_->MoveToPreloaded()) preloaded_.store(true, std::memory_order_release);
}

// The pull starts on the backlog's first frame: it plays that much late,
// beyond the target, until the lead has made it up. The pull's side.
void GmRenderer::OweTheBacklog() {
    const std::uint64_t from = backlogFrom_.load(std::memory_order_relaxed);
    const std::uint64_t clock = ClockFrame();
    const std::uint64_t late = clock > from + kGuardFrames ? clock - from - kGuardFrames : 0;
    if (from == kNoBacklog || late <= lead_.Target()) return;
    const auto owed =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(late - lead_.Target(), kRingFrames));
    owedFrames_.store(owed, std::memory_order_relaxed);
    lead_.Owe(owed);
}

// A rendering thread wakes every kWakeFrames, or at once when it is
// stopped; one that only takes the bytes waits for the machine's time.
void GmRenderer::Wait() {
    if (!rendering_) {
        while (sem_wait(&wake_) != 0) {
        }
        return;
    }
    const timespec deadline =
        MonotonicTimeIn(static_cast<std::int64_t>(kWakeFrames) * kNsPerSecond / kGmSynthRateHz);
    while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
    }
}

// The channel's frame the host's clock has reached, as machine time does
// (a stop of the process is no time). Signal-safe.
std::uint64_t GmRenderer::ClockFrame() const {
    const std::int64_t elapsedNs = std::max<std::int64_t>(RunningHostNs() - clockHostNs_, 0);
    return clockFrame_ + time_units::ConvertDown(static_cast<std::uint64_t>(elapsedNs),
                                                 kNsPerSecond, kGmSynthRateHz);
}

// How far the bytes are all known: as far as the machine's time has been
// published, and for a rendering thread as far as the host's clock has
// gone, less the guard.
std::uint64_t GmRenderer::Horizon() const {
    const std::uint64_t published = horizon_.load(std::memory_order_acquire);
    if (!rendering_) return published;
    const std::uint64_t now = ClockFrame();
    return std::max(published, now > kGuardFrames ? now - kGuardFrames : 0);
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
        const std::size_t late = RenderTimeline(*synth_, queue_, cursor_, chunk.data(), frames);
        if (late > 0) lateBytes_.fetch_add(late, std::memory_order_relaxed);
        for (std::size_t i = 0; i < frames; i++)
            frames_.Push({MixSample(chunk[i].left), MixSample(chunk[i].right)});
    }
}

}  // namespace vnpc
