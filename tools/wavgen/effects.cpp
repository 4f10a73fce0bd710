#include "tools/wavgen/effects.h"

#include <algorithm>
#include <cmath>

namespace wavgen {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// xorshift32: a fixed, portable noise source.
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
    double Next() {  // -1..1
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

  private:
    std::uint32_t state_;
};

std::size_t SampleCount(const EffectParams& p) {
    return static_cast<std::size_t>(std::lround(p.seconds * p.rateHz));
}

// A short linear fade at both ends so the effect starts and stops without a click.
void FadeEdges(Signal& s, std::uint32_t rateHz) {
    const std::size_t fade = std::min<std::size_t>(s.size() / 2, rateHz / 500 + 1);
    for (std::size_t i = 0; i < fade; ++i) {
        const double g = static_cast<double>(i) / fade;
        s[i] *= g;
        s[s.size() - 1 - i] *= g;
    }
}

}  // namespace

Signal Laser(const EffectParams& p) {
    const std::size_t n = SampleCount(p);
    Signal out(n);
    const double startHz = 2400.0;
    const double endHz = 180.0;
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / p.rateHz;
        const double progress = t / p.seconds;
        // Exponential sweep down, with a fast wobble that gives the zap its buzz.
        const double hz = startHz * std::pow(endHz / startHz, progress) *
                          (1.0 + 0.04 * std::sin(kTwoPi * 38.0 * t));
        phase += hz / p.rateHz;
        phase -= std::floor(phase);
        // A square wave softened by its own third-harmonic sine.
        const double square = phase < 0.5 ? 1.0 : -1.0;
        const double tone = 0.65 * square + 0.35 * std::sin(kTwoPi * 3.0 * phase);
        const double envelope = std::exp(-5.0 * progress) * std::min(1.0, t * 400.0);
        out[i] = 0.85 * tone * envelope;
    }
    FadeEdges(out, p.rateHz);
    return out;
}

Signal Boom(const EffectParams& p) {
    const std::size_t n = SampleCount(p);
    Signal out(n);
    Noise noise(p.seed);
    double phase = 0.0;
    double low = 0.0;   // one-pole low-pass state of the noise
    double band = 0.0;  // a second pole, for a darker rumble
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / p.rateHz;
        // Drum body: a sine falling from 160 Hz to 40 Hz.
        const double hz = 40.0 + 120.0 * std::exp(-t * 18.0);
        phase += hz / p.rateHz;
        phase -= std::floor(phase);
        const double body = std::sin(kTwoPi * phase) * std::exp(-t * 7.0);
        // Noise through a low-pass whose cutoff falls from about 5 kHz to 200 Hz.
        const double cutoffHz = 200.0 + 4800.0 * std::exp(-t * 9.0);
        const double a = 1.0 - std::exp(-kTwoPi * cutoffHz / p.rateHz);
        low += a * (noise.Next() - low);
        band += a * (low - band);
        const double rumble = band * 2.2 * std::exp(-t * 4.5);
        // A click of raw noise in the first milliseconds: the hit itself.
        const double click = t < 0.004 ? noise.Next() * (1.0 - t / 0.004) * 0.5 : 0.0;
        out[i] = std::tanh(1.4 * (0.75 * body + rumble + click));
    }
    FadeEdges(out, p.rateHz);
    return out;
}

bool Generate(const std::string& name, const EffectParams& params, Signal& out) {
    if (name == "laser") {
        out = Laser(params);
    } else if (name == "boom") {
        out = Boom(params);
    } else {
        return false;
    }
    return true;
}

}  // namespace wavgen
