// The live sink's lead; see live_lead.h.
#include "machine/live_lead.h"

#include <algorithm>
#include <cstdlib>

namespace vnpc {

void LiveLead::Reset() {
    Reset(Shape{});
}

void LiveLead::Reset(const Shape& shape) {
    *this = LiveLead{};
    shape_ = shape;
    target_ = shape.startFrames;
}

std::uint32_t LiveLead::Begin(std::uint32_t available, std::uint32_t period) {
    const std::uint32_t keep = period + target_;
    return available > keep ? available - keep : 0;
}

std::uint32_t LiveLead::Droppable(std::uint32_t available, std::uint32_t period) const {
    const std::uint32_t left = available > period ? available - period : 0;
    const std::uint32_t kept = target_ + owed_;  // owed frames keep their spacing
    return left > kept + kBandFrames ? left - kept : 0;
}

LiveLead::Plan LiveLead::Next(std::uint32_t entered, std::uint32_t available, std::uint32_t period,
                              std::uint32_t silent) {
    Plan plan;
    // Silence beyond the target goes at once: nothing is heard missing.
    plan.quiet = std::min(silent, Droppable(available, period));
    available -= plan.quiet;
    if (entered < period) {
        lateInWindow_ = true;
        latePeriods_++;
    }
    const std::uint32_t left = available > period ? available - period : 0;
    leastLeft_ = std::min(leastLeft_, left);
    if (++windowPeriods_ >= shape_.windowPeriods) EndWindow(plan);
    available -= plan.skip;
    if (available < period) {
        plan.frames = available;
        plan.silence = period - available;
        target_ = std::min(target_ + std::min(plan.silence, kRaiseMostFrames), kMostFrames);
        return plan;
    }
    const std::int32_t step = correction_ != 0 || owed_ == 0 ? CorrectionStep(available, period)
                                                             : OwedStep(available, period);
    adjusted_ += step;
    plan.frames = static_cast<std::uint32_t>(static_cast<std::int32_t>(period) + step);
    return plan;
}

// A drift's make-up: a couple of frames a period.
std::int32_t LiveLead::CorrectionStep(std::uint32_t available, std::uint32_t period) {
    std::int32_t step = std::clamp(correction_, -shape_.mostStepFrames, shape_.mostStepFrames);
    step = std::min<std::int32_t>(step, static_cast<std::int32_t>(available - period));
    correction_ -= step;
    return step;
}

// What is owed: one frame for every kOwedPaceFrames played.
std::int32_t LiveLead::OwedStep(std::uint32_t available, std::uint32_t period) {
    owedPace_ += period;
    const std::uint32_t step = std::min({owedPace_ / kOwedPaceFrames, owed_, available - period});
    owedPace_ -= step * kOwedPaceFrames;
    owedPace_ = std::min(owedPace_, kOwedPaceFrames);
    owed_ -= step;
    return static_cast<std::int32_t>(step);
}

// The window's least lead against the target: a difference beyond the
// band is made up over the next periods (all of it, even once the lead is
// back within the band), or skipped at once when it is far too much. A window in which the machine
// was late may show too little lead (frames it delivered late), never too much: only its excess
// counts.
void LiveLead::EndWindow(Plan& plan) {
    const bool late = lateInWindow_;
    const bool usedUp = 2 * latePeriods_ > shape_.windowPeriods;  // see live_lead.h
    const std::int32_t excess = static_cast<std::int32_t>(leastLeft_) -
                                static_cast<std::int32_t>(target_) -
                                static_cast<std::int32_t>(owed_);
    windowPeriods_ = 0;
    leastLeft_ = UINT32_MAX;
    lateInWindow_ = false;
    latePeriods_ = 0;
    if (late) {
        calmWindows_ = 0;
    } else if (++calmWindows_ >= kCalmWindows) {
        target_ = std::max(target_, shape_.leastFrames + kLowerFrames) - kLowerFrames;
        calmWindows_ = 0;
    }
    // Too little lead is made up sooner than too much (at half the band):
    // the least target is the band itself, so the lead never falls near
    // nothing.
    const auto band = static_cast<std::int32_t>(kBandFrames);
    if (owed_ > 0) {
        // What is owed was an estimate: the ring's own lead corrects it, and
        // it is all made up at the owed pace, nothing skipped.
        if (excess > band || (excess < -band / 2 && !late))
            owed_ =
                static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{owed_} + excess, 0));
    } else if (excess > static_cast<std::int32_t>(kSkipBeyondFrames)) {
        plan.skip = static_cast<std::uint32_t>(excess);
        correction_ = 0;
    } else if (usedUp) {
        correction_ = -static_cast<std::int32_t>(target_);
    } else if (excess > band || (excess < -band / 2 && !late)) {
        correction_ = excess;  // what is left of an earlier one runs on otherwise
    }
}

}  // namespace vnpc
