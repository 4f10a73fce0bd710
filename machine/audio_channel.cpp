// A device's channel of the mix; see audio_channel.h.
#include "machine/audio_channel.h"

#include <algorithm>
#include <cmath>

#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/device.h"
#include "machine/time_units.h"

namespace vnpc {
namespace {

constexpr std::uint64_t kHostRateHz = kAudioRateHz;

// The DC filter's pole at the output rate: 1 - 2 pi 5 Hz / 44100 Hz.
constexpr float kDcPole = 0.99929f;

// The output level applied, rounded to nearest (halves up).
std::int32_t Scaled(std::int32_t sample, std::int32_t gain) {
    if (gain == kAudioChannelUnityGain) return sample;
    return static_cast<std::int32_t>((std::int64_t{sample} * gain + kAudioChannelUnityGain / 2) >>
                                     kAudioChannelGainShift);
}

// The device's volume applied, rounded to nearest (halves up).
std::int32_t AtVolume(std::int32_t sample, std::int32_t volume) {
    return static_cast<std::int32_t>(
        (std::int64_t{sample} * volume + kAudioChannelUnityVolume / 2) >> kAudioChannelVolumeShift);
}

}  // namespace

AudioChannel::AudioChannel(Device& device, AudioChannelSettings settings)
    : device_(device),
      settings_(settings),
      rateHz_(std::clamp<std::uint32_t>(settings.rateHz, 1, kMaxRateHz)),
      clipLevel_(static_cast<std::int32_t>(std::int64_t{kAudioFullScale} * kAudioChannelUnityGain /
                                           std::max(settings.gain, std::int32_t{1}))) {
    clock::Scope scope;
    hostBase_ = AudioFrameAt(NowClocks());
    startHost_ = hostBase_;
    nextHost_ = hostBase_;
    frameBase_ = time_units::ConvertDown(hostBase_, kHostRateHz, rateHz_);
    startFrame_ = frameBase_;
    produced_ = frameBase_;
    soundEnd_ = frameBase_;
    AddAudioSource(this);
}

AudioChannel::~AudioChannel() {
    RemoveAudioSource(this);
}

AudioChannel::Segment AudioChannel::SegmentOf(std::uint64_t hostFrame, std::uint64_t& end) const {
    end = kNoEnd;
    Segment segment{hostBase_, frameBase_, rateHz_};
    for (std::size_t i = earlierCount_; i > 0 && hostFrame < segment.hostBase; i--) {
        end = segment.hostBase;
        segment = earlier_[i - 1];
    }
    return segment;
}

std::uint64_t AudioChannel::FrameOf(std::uint64_t hostFrame, std::uint32_t& fraction) const {
    std::uint64_t end = 0;
    const Segment segment = SegmentOf(hostFrame, end);
    const std::uint64_t d = hostFrame > segment.hostBase ? hostFrame - segment.hostBase : 0;
    const std::uint64_t rest = d % kHostRateHz * segment.rateHz;
    fraction = static_cast<std::uint32_t>(rest % kHostRateHz);
    return segment.frameBase + d / kHostRateHz * segment.rateHz + rest / kHostRateHz;
}

std::uint64_t AudioChannel::FrameAtNs(std::uint64_t ns) const {
    const std::uint64_t at = time_units::ConvertDown(ns, kNsPerSecond, rateHz_);
    const std::uint64_t base = time_units::ConvertDown(hostBase_, kHostRateHz, rateHz_);
    return frameBase_ + (at > base ? at - base : 0);
}

std::uint64_t AudioChannel::NsOfFrame(std::uint64_t frame) const {
    if (frame <= frameBase_) return 0;
    const std::uint64_t base = time_units::ConvertDown(hostBase_, kHostRateHz, rateHz_);
    return time_units::ConvertUp(frame - frameBase_ + base, rateHz_, kNsPerSecond);
}

void AudioChannel::ProduceUntil(std::uint64_t count) {
    while (produced_ < count) {
        const std::size_t at = static_cast<std::size_t>(produced_ % kRingFrames);
        const std::size_t frames = static_cast<std::size_t>(
            std::min<std::uint64_t>({count - produced_, kProduceChunkFrames, kRingFrames - at}));
        std::int32_t* out = &ring_[at * kAudioChannels];
        if (asleep_) {
            std::fill_n(out, frames * kAudioChannels, 0);
        } else {
            device_.Produce(out, frames);
            ApplyVolume(out, frames);
            soundEnd_ = produced_ + frames;
        }
        produced_ += frames;
    }
}

void AudioChannel::ApplyVolume(std::int32_t* stereo, std::size_t frames) const {
    for (int side = 0; side < kAudioChannels; ++side) {
        const std::int32_t volume = volume_[static_cast<std::size_t>(side)];
        if (volume == kAudioChannelUnityVolume) continue;
        const bool clips = volume > kAudioChannelUnityVolume;
        for (std::size_t i = 0; i < frames; ++i) {
            std::int32_t& sample = stereo[i * kAudioChannels + static_cast<std::size_t>(side)];
            sample = AtVolume(sample, volume);
            if (clips) sample = std::clamp(sample, -clipLevel_, clipLevel_);
        }
    }
}

void AudioChannel::SetVolume(std::int32_t left, std::int32_t right) {
    volume_ = {std::clamp(left, 0, kAudioChannelMaxVolume),
               std::clamp(right, 0, kAudioChannelMaxVolume)};
}

void AudioChannel::BringUpTo(std::uint64_t ns) {
    if (asleep_) return;  // silence needs no making
    const std::uint64_t target = FrameAtNs(ns);
    std::uint32_t fraction = 0;
    // Frames the mix has not taken yet must stay in the ring, unless it has
    // taken none for a whole ring (a machine without sound output): those
    // are dropped, so that the device keeps its time (a card's voices end
    // and raise their interrupts whether anyone listens or not).
    if (target > FrameOf(nextHost_, fraction) + kRingFrames - 2) {
        const std::uint64_t keepFrom = target - (kRingFrames - 2);
        nextHost_ = std::max(
            nextHost_, hostBase_ + time_units::ConvertUp(keepFrom - std::min(keepFrom, frameBase_),
                                                         rateHz_, kHostRateHz));
        DropPlayedSegments();
    }
    const std::uint64_t limit = FrameOf(nextHost_, fraction) + kRingFrames - 2;
    ProduceUntil(std::min(target, limit));
}

void AudioChannel::Wake(std::uint64_t ns) {
    if (!asleep_) return;
    asleep_ = false;
    // Whatever lies between the last sound and `ns` is silence, also the
    // frames a resting channel counted without making them.
    std::uint32_t fraction = 0;
    const std::uint64_t oldest = std::max(soundEnd_, FrameOf(nextHost_, fraction));
    const std::uint64_t wakeFrame =
        std::max(produced_, std::min(FrameAtNs(ns), oldest + kRingFrames - 2));
    for (std::uint64_t frame = oldest; frame < wakeFrame && frame < oldest + kRingFrames; ++frame) {
        const std::size_t at = static_cast<std::size_t>(frame % kRingFrames) * kAudioChannels;
        ring_[at] = 0;
        ring_[at + 1] = 0;
    }
    produced_ = wakeFrame;
    soundEnd_ = wakeFrame;
}

void AudioChannel::DropPlayedSegments() {
    std::size_t played = 0;
    while (played < earlierCount_ &&
           (played + 1 < earlierCount_ ? earlier_[played + 1].hostBase : hostBase_) <= nextHost_) {
        played++;
    }
    if (played == 0) return;
    std::copy(earlier_.begin() + static_cast<std::ptrdiff_t>(played),
              earlier_.begin() + static_cast<std::ptrdiff_t>(earlierCount_), earlier_.begin());
    earlierCount_ -= played;
}

void AudioChannel::SetRate(std::uint32_t rateHz) {
    rateHz = std::clamp<std::uint32_t>(rateHz, 1, kMaxRateHz);
    if (rateHz == rateHz_) return;
    const std::uint64_t ns = BusNowNs();
    // The frame under way now on the old rate's grid: the new rate's grid
    // goes on from it.
    const std::uint64_t frameNow = FrameAtNs(ns);
    std::uint32_t fraction = 0;
    const std::uint64_t mixFrame = FrameOf(nextHost_, fraction);
    const std::uint64_t since = time_units::ConvertDown(ns, kNsPerSecond, rateHz) -
                                std::min(time_units::ConvertDown(ns, kNsPerSecond, rateHz),
                                         time_units::ConvertDown(nextHost_, kHostRateHz, rateHz));
    if (asleep_ && soundEnd_ <= mixFrame && since <= frameNow) {
        // Nothing left to play at the old rate: the new one starts at the
        // mix's position, its frames counted so that frameNow still lies at
        // `ns`, and the silence counted ahead of the mix is taken back.
        earlierCount_ = 0;
        hostBase_ = nextHost_;
        frameBase_ = frameNow - since;
        rateHz_ = rateHz;
        produced_ = frameBase_;
        soundEnd_ = frameBase_;
        return;
    }
    // Frames of the old rate still to play: they keep it up to the output
    // frame at `ns`, where the new rate goes on from the frame the old one
    // has reached there (never one the device has counted as begun before,
    // so that a card's DMA frames keep their count).
    const std::uint64_t changeHost =
        std::max(nextHost_, time_units::ConvertUp(ns, kNsPerSecond, kHostRateHz));
    const std::uint64_t changeFrame = std::max(frameNow, FrameOf(changeHost, fraction));
    // (With every place taken, the present rate's segment gives way.)
    if (earlierCount_ < kEarlierSegments)
        earlier_[earlierCount_++] = {hostBase_, frameBase_, rateHz_};
    hostBase_ = changeHost;
    frameBase_ = changeFrame;
    rateHz_ = rateHz;
}

bool AudioChannel::AtRest() const {
    if (!settings_.acCoupled) return true;
    return previousIn_[0] == 0 && previousIn_[1] == 0 && std::fabs(previousOut_[0]) < 0.5f &&
           std::fabs(previousOut_[1]) < 0.5f;
}

std::int32_t AudioChannel::Filtered(int side, std::int32_t sample) {
    const float in = static_cast<float>(sample);
    const float out = in - previousIn_[side] + kDcPole * previousOut_[side];
    previousIn_[side] = in;
    previousOut_[side] = out;
    return static_cast<std::int32_t>(std::lrint(out));
}

void AudioChannel::Render(std::int32_t* mix, std::size_t frames) {
    std::uint64_t first = MixingFrame();
    if (first + frames <= startHost_) return;  // before the channel was made
    if (first < startHost_) {
        const std::size_t before = static_cast<std::size_t>(startHost_ - first);
        mix += before * kAudioChannels;
        frames -= before;
        first = startHost_;
    }
    if (first < nextHost_) return;  // the mix never asks for frames twice
    nextHost_ = first;
    DropPlayedSegments();
    std::uint32_t fraction = 0;
    const std::uint64_t frame = FrameOf(first, fraction);
    std::uint32_t lastFraction = 0;
    const std::uint64_t last = FrameOf(first + frames - 1, lastFraction);
    const std::uint64_t needed = last + (lastFraction != 0 ? 2 : 1);
    if (asleep_ && frame >= soundEnd_ && AtRest()) {
        // Silence from here on: nothing to make, nothing to add.
        previousOut_ = {0, 0};
        produced_ = std::max(produced_, needed);
        nextHost_ = first + frames;
        DropPlayedSegments();
        return;
    }
    // Frames the device has not made yet are made now, in order (also those
    // of output frames the mix left out).
    ProduceUntil(needed);
    std::size_t done = 0;
    while (done < frames) {
        std::uint64_t end = 0;
        const Segment segment = SegmentOf(first + done, end);
        const std::size_t run =
            static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, end - (first + done)));
        RenderRun(mix + done * kAudioChannels, first + done, run, segment);
        done += run;
    }
    nextHost_ = first + frames;
    DropPlayedSegments();
}

void AudioChannel::RenderRun(std::int32_t* mix, std::uint64_t first, std::size_t frames,
                             const Segment& segment) {
    std::uint32_t fraction = 0;
    std::uint64_t frame = FrameOf(first, fraction);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t at = static_cast<std::size_t>(frame % kRingFrames) * kAudioChannels;
        const std::size_t next =
            static_cast<std::size_t>((frame + 1) % kRingFrames) * kAudioChannels;
        // The weight of the next frame in 1/65536, in 32 bits (fraction is
        // below 44100): a shift per sample, no 64-bit division.
        const std::int64_t weight = fraction * 65536u / static_cast<std::uint32_t>(kHostRateHz);
        for (int side = 0; side < kAudioChannels; ++side) {
            std::int32_t sample = ring_[at + side];
            if (weight != 0) {
                const std::int64_t step = std::int64_t{ring_[next + side]} - sample;
                sample += static_cast<std::int32_t>((step * weight) >> 16);
            }
            if (settings_.acCoupled) sample = Filtered(side, sample);
            mix[i * kAudioChannels + side] += Scaled(sample, settings_.gain);
        }
        fraction += segment.rateHz;
        while (fraction >= kHostRateHz) {
            fraction -= static_cast<std::uint32_t>(kHostRateHz);
            ++frame;
        }
    }
}

}  // namespace vnpc
