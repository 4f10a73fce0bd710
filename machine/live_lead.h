// How the live sink keeps its delay short without gaps: the lead, the
// frames the ring still holds once the sound device has taken its period.
//
// A frame waits in the ring for as long as the lead lasts plus the time
// between the machine's render and the device's call, so the lead is kept
// as small as the machine's punctuality allows. The device starts once the
// machine's boot is over, and the lead follows a target that covers a
// machine a few milliseconds late (the device's call also waits up to a
// period for frames still to come). A period that ran short all the same
// (the host did not run the machine for longer) leaves the ring that much
// deeper once the late frames come: the target takes some of that depth
// as its own, so that the next stall of the kind is no underrun; after a
// long calm it is lowered again, a little at a time.
//
// The lead the ring actually holds drifts from the target (a device that
// took less than its clock's worth while its server stalled, a device
// clock a little slower or faster than the machine's, the target moved):
// once a window of periods, the least the ring held after a period is
// compared with the target. Silence beyond it is dropped at once; sound
// beyond a band is made up a couple of frames a period, by playing a
// period's frames a fraction of a percent faster or slower (inaudible,
// where skipping frames clicks); only a lead far beyond the target is
// skipped at once (counted: the sink reports it).
//
// A window in which the device asked before the machine's frames were in
// for most of its periods is no lateness of the machine but a lead used
// up: a device whose clock runs faster than the machine's, or a sound
// server that took a burst of frames after a stall of its own. The lead
// the ring shows after such periods (the frames that came while the
// device waited) hides it, and what the device lacks is taken from the
// server's own buffer, period after period, until the server runs out.
// So such a window is given the target's worth of lead again, by playing
// slower, whatever the ring showed.
//
// The General MIDI renderer's ring follows the same rule (gm_renderer.h).
// Pure arithmetic on frame counts, for the sink's audio thread or the
// timer signal (no lock, no allocation).
#ifndef VARNEK_MACHINE_LIVE_LEAD_H
#define VARNEK_MACHINE_LIVE_LEAD_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vnpc {

class LiveLead {
  public:
    // The device starts once the machine has made this much (a quarter of
    // a second): its boot (its devices' attach, the first steps of its
    // timer) spaces its first renders by tens of milliseconds, and sounds
    // nothing yet.
    static constexpr std::uint32_t kBootFrames = 11025;
    // The target lead, in frames: at first, at least, at most; a calm
    // stretch lowers it by a step.
    static constexpr std::uint32_t kStartFrames = 256;
    static constexpr std::uint32_t kLeastFrames = 128;
    static constexpr std::uint32_t kMostFrames = 2048;
    // The most one short period raises the target by: a stall longer than
    // the lead plus this is no guide to the next one.
    static constexpr std::uint32_t kRaiseMostFrames = 256;
    static constexpr std::uint32_t kLowerFrames = 32;
    // Periods in a window (a quarter of a second of 256-frame periods),
    // and the windows without a late period after which the target is
    // lowered (half a minute).
    static constexpr int kWindowPeriods = 43;
    static constexpr int kCalmWindows = 120;
    // How far the window's least lead may stray from the target before it
    // is made up (the device's calls come up to 1.5 ms early or late).
    static constexpr std::uint32_t kBandFrames = 128;
    // The most frames a period is made longer or shorter by: 2 in 256 is
    // 0.8 %, a seventh of a semitone for the moment it lasts.
    static constexpr std::int32_t kMostStepFrames = 2;
    // A standing lead this far beyond the target (12 ms: a stall of the
    // machine or of the sound server) is skipped at once rather than made
    // up for seconds; a lead of silence beyond the band is dropped at once
    // (nothing is heard missing).
    static constexpr std::uint32_t kSkipBeyondFrames = 512;

    // What to do for one period of the device.
    struct Plan {
        std::uint32_t quiet = 0;    // frames of silence to drop first
        std::uint32_t skip = 0;     // frames of sound to drop then (a jump)
        std::uint32_t frames = 0;   // frames the period is played from
        std::uint32_t silence = 0;  // frames of silence after them: the ring
                                    // ran out (an underrun)
    };

    // The lead's measures for one kind of device (the defaults: SDL's, of
    // 256-frame periods): the target at first and at least, the periods in
    // a window, the most frames a period is made longer or shorter by. A
    // device whose server holds frames of its own beyond the period needs
    // less lead of the ring's.
    struct Shape {
        std::uint32_t startFrames = kStartFrames;
        std::uint32_t leastFrames = kLeastFrames;
        int windowPeriods = kWindowPeriods;
        std::int32_t mostStepFrames = kMostStepFrames;
    };

    // Back to the start: nothing played yet (with SDL's measures, or
    // those given).
    void Reset();
    void Reset(const Shape& shape);

    // Before the first period: true once the ring holds the boot's frames;
    // `Begin` then gives how many of the oldest frames to drop, keeping a
    // period and the target (played late, they would only add delay).
    bool Ready(std::uint32_t available) const { return available >= kBootFrames; }
    std::uint32_t Begin(std::uint32_t available, std::uint32_t period);

    // How many of the oldest frames the next period would drop if they
    // were silence: the lead beyond the target, when it is beyond the band.
    // Its caller then counts how many of them are.
    std::uint32_t Droppable(std::uint32_t available, std::uint32_t period) const;

    // One period of `period` frames: the ring held `entered` frames when
    // the device asked, and `available` after waiting for the machine, the
    // oldest `silent` of them silence (counted up to Droppable).
    Plan Next(std::uint32_t entered, std::uint32_t available, std::uint32_t period,
              std::uint32_t silent = 0);

    // The ring holds `frames` of sound beyond the target that are owed, not
    // a stall: a backlog rendered at its own spacing, heard that much late.
    // They are made up at kOwedPaceFrames a frame (0.8 %, as inaudible as a
    // drift's make-up, whatever the period), never skipped, so that the
    // notes in them keep their spacing and the lead comes back to the
    // target within seconds.
    // The window is measured anew from here: the ring held less before.
    void Owe(std::uint32_t frames) {
        owed_ += frames;
        leastLeft_ = UINT32_MAX;
        windowPeriods_ = 0;
    }
    static constexpr std::uint32_t kOwedPaceFrames = 128;
    std::uint32_t Owed() const { return owed_; }
    std::uint32_t Target() const { return target_; }
    // Frames made up so far by playing faster (positive) or slower.
    std::int64_t Adjusted() const { return adjusted_; }

  private:
    void EndWindow(Plan& plan);
    std::int32_t CorrectionStep(std::uint32_t available, std::uint32_t period);
    std::int32_t OwedStep(std::uint32_t available, std::uint32_t period);

    Shape shape_;
    std::uint32_t target_ = kStartFrames;
    std::uint32_t leastLeft_ = UINT32_MAX;
    int windowPeriods_ = 0;
    int calmWindows_ = 0;
    bool lateInWindow_ = false;    // the device asked before the machine delivered
    int latePeriods_ = 0;          // periods of the window it did so in
    std::int32_t correction_ = 0;  // frames still to be made up
    std::uint32_t owed_ = 0;       // see Owe
    std::uint32_t owedPace_ = 0;   // frames played since the last owed one
    std::int64_t adjusted_ = 0;
};

// Plays `taken` frames of a source as `frames` frames: the same frames when
// the counts agree, else linearly interpolated from the first to the last,
// so that the period joins its neighbours without a jump. `at(i)` gives the
// source's frame i as {left, right}; `out` takes L/R interleaved samples.
template <typename At, typename Sample>
void PlayPeriod(const At& at, std::size_t taken, Sample* out, std::size_t frames) {
    if (taken == frames || frames < 2 || taken < 2) {
        for (std::size_t i = 0; i < frames && i < taken; i++) {
            const auto frame = at(i);
            out[i * 2] = frame.left;
            out[i * 2 + 1] = frame.right;
        }
        return;
    }
    // Position of output frame i in the source, in 1/65536 of a frame.
    const std::uint64_t step = ((static_cast<std::uint64_t>(taken) - 1) << 16) / (frames - 1);
    for (std::size_t i = 0; i < frames; i++) {
        const std::uint64_t position = i == frames - 1 ? (taken - 1) << 16 : i * step;
        const std::size_t index = static_cast<std::size_t>(position >> 16);
        const std::int64_t fraction = static_cast<std::int64_t>(position & 0xFFFF);
        const auto a = at(index);
        const auto b = index + 1 < taken ? at(index + 1) : a;
        out[i * 2] = static_cast<Sample>(a.left + (((b.left - a.left) * fraction) >> 16));
        out[i * 2 + 1] = static_cast<Sample>(a.right + (((b.right - a.right) * fraction) >> 16));
    }
}

// The same for a ring of frames (spsc_ring.h, frames with .left and
// .right), on its consumer's side: how many of its oldest `frames` frames
// are silence, from the oldest on (for LiveLead::Next's `silent`)...
template <typename Ring>
std::uint32_t LeadingSilence(const Ring& ring, std::uint32_t frames) {
    std::uint32_t silent = 0;
    while (silent < frames && ring.At(silent).left == 0 && ring.At(silent).right == 0) silent++;
    return silent;
}

// ... and one period of `frames` frames from it as planned: the frames
// dropped, then the oldest frames played as the period (faster or slower
// when there are a few more or fewer), then silence for what it lacked.
template <typename Ring, typename Sample>
void PlayPlan(Ring& ring, const LiveLead::Plan& plan, Sample* out, std::size_t frames) {
    ring.Drop(plan.quiet + plan.skip);
    const auto at = [&ring](std::size_t i) -> const auto& {
        return ring.At(i);
    };
    const std::size_t heard = frames - plan.silence;
    PlayPeriod(at, plan.frames, out, heard);
    std::fill(out + heard * 2, out + frames * 2, Sample{0});
    ring.Drop(plan.frames);
}

}  // namespace vnpc

#endif  // VARNEK_MACHINE_LIVE_LEAD_H
