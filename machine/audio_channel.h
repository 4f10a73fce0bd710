// A sound device's channel of the machine's mix: the one way a device's
// sound reaches the output.
//
// A device makes its sound at its own rate (a chip at its clock's sample
// rate, a card at the rate it plays) and writes nothing into the mix
// itself. The channel takes the device's frames from there: it keeps the
// frames made ahead of the mix, resamples them to the output rate
// (kAudioRateHz, by linear interpolation), takes out the DC where the
// device's output is AC-coupled, and scales them by the device's output
// level. The mix asks every channel for the same output frames in turn.
//
// One timing policy for every device: a port write that changes the sound
// is heard from its own machine time. Before it applies such a write, the
// device calls BringUpTo(BusNowNs()): the channel has the device make its
// frames up to that moment under the state before the write, so that the
// write's effect starts at the first frame at or after the write, whether
// it came from the main line between two interrupts or from an interrupt
// handler. (A device whose sound is made on a thread of its own, as the
// MPU-401's synthesiser is, stamps each write with its frame instead,
// FrameAt(BusNowNs()), and applies it there, at the same frame.)
//
// The device's side is one hook, Device::Produce (device.h): make the next
// `frames` frames at the channel's rate, overwriting `stereo`. The channel
// calls it from BringUpTo and from the mix, so at interrupt level in real
// time: no allocation, no lock.
//
// A device's own volume control (a card's mixer) is the channel's too:
// SetVolume after BringUpTo scales the frames made from that moment on, so
// that a volume write is heard from its own frame, as every other write.
// A card's mixer may govern another device's channel as well (the OPL3 on
// the card sounds through the card's mixer, card_mixer.h): it brings that
// channel up to the write and sets its volume the same way.
//
// A silent device costs nothing: while it has said Sleep(), the channel
// calls no Produce and its frames are silence; Wake() (before the write
// that may make sound) resumes production from that moment, so a chip
// asleep stands still, as if its clock were stopped while it had nothing
// to say. Once the last sound made has left the resampler and the DC
// filter, a sleeping channel does no work per frame at all.
//
// A new device is one class and one channel:
//
//     class Beeper final : public Device {
//         void Out(std::uint16_t port, std::uint8_t value) override {
//             channel_.BringUpTo(BusNowNs());  // the sound before the write
//             ApplyWrite(value);
//         }
//         void Produce(std::int32_t* stereo, std::size_t frames) override;
//         AudioChannel channel_{*this, {.rateHz = 48000}};  // last member
//     };
#ifndef VARNEK_MACHINE_AUDIO_CHANNEL_H
#define VARNEK_MACHINE_AUDIO_CHANNEL_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/audio_mix.h"

namespace vnpc {

class Device;

inline constexpr int kAudioChannelGainShift = 8;
inline constexpr std::int32_t kAudioChannelUnityGain = 1 << kAudioChannelGainShift;
// A device's volume control is finer than its output level: a mixer's
// lowest steps (-62 dB is 1/1259) still hold their level to a few hundredths
// of a dB.
inline constexpr int kAudioChannelVolumeShift = 16;
inline constexpr std::int32_t kAudioChannelUnityVolume = 1 << kAudioChannelVolumeShift;
// A volume above unity is an amplifier after the device (a card's output
// gain, up to x8): its frames then clip where the output's full scale lies
// (kAudioFullScale after the channel's output level), as the card's output
// stage clips at its rails.
inline constexpr std::int32_t kAudioChannelMaxVolume = 8 * kAudioChannelUnityVolume;
inline constexpr std::int32_t kAudioFullScale = 32767;

struct AudioChannelSettings {
    std::uint32_t rateHz = kAudioRateHz;  // the device's frames per second
    // The output level in 1/256 (256 = unity), rounded to nearest.
    std::int32_t gain = kAudioChannelUnityGain;
    // A one-pole high-pass at about 5 Hz on the output, for a device whose
    // output is AC-coupled (the DC its waveforms carry never reaches the
    // speaker).
    bool acCoupled = false;
};

class AudioChannel final : private AudioSource {
  public:
    static constexpr std::uint32_t kMaxRateHz = 192000;

    // The channel is in the mix while it lives, from the machine's present
    // time on. Make it the device's last member, so that it goes first.
    AudioChannel(Device& device, AudioChannelSettings settings);
    ~AudioChannel() override;
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    // Has the device make its frames up to machine time `ns` (nanoseconds,
    // usually BusNowNs()): call it before a write that changes the sound.
    // A time already covered does nothing.
    void BringUpTo(std::uint64_t ns);

    // A new rate (1 Hz to kMaxRateHz) from the bus's present time on
    // (BusNowNs): the device's frames before it keep the old rate, those
    // after it take the new one, so that a rate change while the mix still
    // has frames of the old rate to play shifts neither them nor the
    // device's frames to come (FrameAt and NsOfFrame go on from the frame
    // under way). Call it after BringUpTo(BusNowNs()). Asleep with every
    // sound made already played, the frames of silence counted ahead of the
    // mix are taken back and the new rate starts at the mix's position,
    // numbered so that FrameAt(BusNowNs()) is the same frame under either.
    void SetRate(std::uint32_t rateHz);
    std::uint32_t RateHz() const { return rateHz_; }

    // The device's volume per side, in 1/65536 (kAudioChannelUnityVolume =
    // unity; at most kAudioChannelMaxVolume, above unity with clipping), for
    // the frames made from now on: call it after BringUpTo, so that the
    // frames before the write keep the old volume.
    void SetVolume(std::int32_t left, std::int32_t right);

    // Sleep: the device is silent from its last frame made until Wake; no
    // Produce is called meanwhile. Wake: production resumes at machine time
    // `ns` (frames between are silence). Both are cheap enough to call at
    // every write.
    void Sleep() { asleep_ = true; }
    void Wake(std::uint64_t ns);
    bool Asleep() const { return asleep_; }

    // Frames the device was asked to make since the channel was made.
    std::uint64_t FramesProduced() const { return produced_ - startFrame_; }

    // For a device that stamps its writes with their frame instead of
    // bringing the channel up to them: the device's frame at machine time
    // `ns` (the first frame a write then is heard from), and the frame the
    // next Produce starts at (inside Produce: the first of those asked for).
    std::uint64_t FrameAt(std::uint64_t ns) const { return FrameAtNs(ns); }
    std::uint64_t NextFrame() const { return produced_; }
    // The first nanosecond of machine time at which FrameAt reaches `frame`:
    // frame n lies at [n, n + 1) / rate s on the present rate's grid, so a
    // device that takes its samples as their frames begin (a card's DMA)
    // asks for a step then; Wake(NsOfFrame(n)) resumes production at n.
    std::uint64_t NsOfFrame(std::uint64_t frame) const;

  private:
    // A stretch of the timeline at one rate: output frame `hostBase + h`
    // lies at the device's frame `frameBase + h x rate / kAudioRateHz`.
    struct Segment {
        std::uint64_t hostBase;
        std::uint64_t frameBase;
        std::uint32_t rateHz;
    };

    void Render(std::int32_t* mix, std::size_t frames) override;
    // Mixes output frames [first, first + frames), all of them in `segment`.
    void RenderRun(std::int32_t* mix, std::uint64_t first, std::size_t frames,
                   const Segment& segment);
    // The segment output frame `hostFrame` lies in, and the output frame
    // where the next one starts (kNoEnd for the present rate's).
    Segment SegmentOf(std::uint64_t hostFrame, std::uint64_t& end) const;
    // The device's frame at which output frame `hostFrame` lies, and how far
    // past it, in 1/kAudioRateHz of a frame.
    std::uint64_t FrameOf(std::uint64_t hostFrame, std::uint32_t& fraction) const;
    // The device's frames that lie before machine time `ns`.
    std::uint64_t FrameAtNs(std::uint64_t ns) const;
    // Makes frames (or silence while asleep) until `count` frames exist.
    void ProduceUntil(std::uint64_t count);
    void ApplyVolume(std::int32_t* stereo, std::size_t frames) const;
    // Forgets the earlier rates' segments the mix has played.
    void DropPlayedSegments();
    std::int32_t Filtered(int side, std::int32_t sample);
    bool AtRest() const;

    static constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};
    // Rate changes the mix may not have reached yet; more within one mix
    // call (a few milliseconds) re-base the last of them instead.
    static constexpr std::size_t kEarlierSegments = 8;
    static constexpr std::size_t kRingFrames = 16384;  // a power of two
    static constexpr std::size_t kProduceChunkFrames = 256;

    Device& device_;
    AudioChannelSettings settings_;
    std::uint32_t rateHz_;
    bool asleep_ = false;
    // The timeline at the present rate: output frame `hostBase_ + h` lies at
    // the device's frame `frameBase_ + h x rate / kAudioRateHz`; both bases
    // move at SetRate. The earlier rates' segments the mix has still to
    // play, oldest first, each up to the next one's hostBase.
    std::uint64_t hostBase_ = 0;
    std::uint64_t frameBase_ = 0;
    std::array<Segment, kEarlierSegments> earlier_{};
    std::size_t earlierCount_ = 0;
    std::uint64_t startHost_ = 0;  // the output frame at which the channel was made
    std::uint64_t nextHost_ = 0;   // the mix's next output frame
    std::array<std::int32_t, 2> volume_{kAudioChannelUnityVolume, kAudioChannelUnityVolume};
    // Where a frame made above unity volume clips: full scale at the output,
    // before the channel's output level.
    std::int32_t clipLevel_ = kAudioFullScale;
    std::uint64_t startFrame_ = 0;  // the device's frame when the channel was made
    std::uint64_t produced_ = 0;    // frames [.., produced_) exist
    std::uint64_t soundEnd_ = 0;    // frames from here on are silence made asleep
    std::array<std::int32_t, kRingFrames * kAudioChannels> ring_{};
    // The DC filter's state, per side.
    std::array<float, 2> previousIn_{};
    std::array<float, 2> previousOut_{};
};

}  // namespace vnpc

#endif  // VARNEK_MACHINE_AUDIO_CHANNEL_H
