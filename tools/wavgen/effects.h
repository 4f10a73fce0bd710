// Sound effects made by synthesis: a laser zap and a drum hit with a burst of
// filtered noise. Every effect is a pure function of its parameters and seed.
#ifndef VARNEK_TOOLS_EFFECTS_H
#define VARNEK_TOOLS_EFFECTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace wavgen {

struct EffectParams {
    std::uint32_t rateHz = 22050;
    double seconds = 0.5;
    std::uint32_t seed = 1;
};

// Samples in -1..1.
using Signal = std::vector<double>;

// A falling chirp with a hard-edged tone and a fast decay.
Signal Laser(const EffectParams& params);
// A pitch-dropping drum body under a noise burst whose brightness decays.
Signal Boom(const EffectParams& params);

// The effect named `name` ("laser", "boom"); false for an unknown name.
bool Generate(const std::string& name, const EffectParams& params, Signal& out);

}  // namespace wavgen

#endif  // VARNEK_TOOLS_EFFECTS_H
