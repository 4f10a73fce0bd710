// The FM driver's fixed tables against the formulas its source states for
// them, entry by entry: the F-numbers of one octave in 1/32 semitone steps
// and the two loudness curves in quarter steps of 0.75 dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

extern "C" {
#include "driverfiles/opl3/tables.h"
}

namespace {

constexpr double kChipRateHz = 49716.0;  // 14.31818 MHz / 288
constexpr double kQuarterStepDb = 0.1875;

long Attenuation(double decibels) {
    return std::min(255L, std::lround(decibels / kQuarterStepDb));
}

TEST(FmTables, FNumbersFollowEqualTemperamentOnTheChipClock) {
    for (int i = 0; i < VN_PITCH_STEPS_PER_OCTAVE; i++) {
        const double note = 12.0 + i / 32.0;
        const double hz = 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
        const long expected = std::lround(hz * 1048576.0 / kChipRateHz);
        ASSERT_EQ(vn_fnum_table[i], expected) << "step " << i;
    }
}

TEST(FmTables, MidiAttenuationFollowsThe40Log10Curve) {
    EXPECT_EQ(vn_midi_attenuation[0], 255);
    for (int x = 1; x < 128; x++) {
        ASSERT_EQ(vn_midi_attenuation[x], Attenuation(40.0 * std::log10(127.0 / x))) << "x " << x;
    }
}

TEST(FmTables, MasterAttenuationIsLinearInAmplitude) {
    EXPECT_EQ(vn_master_attenuation[0], 255);
    for (int m = 1; m <= 128; m++) {
        ASSERT_EQ(vn_master_attenuation[m], Attenuation(20.0 * std::log10(128.0 / m))) << "m " << m;
    }
}

}  // namespace
