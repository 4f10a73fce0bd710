// The MIDI drivers' fixed tables against the formulas their sources state
// for them, entry by entry: the FM driver's F-numbers of one octave in 1/32
// semitone steps, and the loudness curves both drivers share in steps of
// 3/16 dB; and the channel volume the General MIDI driver sends for a song's
// own volume at a music volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

extern "C" {
#include "driverfiles/common/midi_loudness.h"
#include "driverfiles/opl3/tables.h"
}

namespace {

constexpr double kChipRateHz = 49716.0;  // 14.31818 MHz / 288
constexpr double kQuarterStepDb = 0.1875;

long Attenuation(double decibels) {
    return std::lround(decibels / kQuarterStepDb);
}

TEST(FmTables, FNumbersFollowEqualTemperamentOnTheChipClock) {
    for (int i = 0; i < VN_PITCH_STEPS_PER_OCTAVE; i++) {
        const double note = 12.0 + i / 32.0;
        const double hz = 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
        const long expected = std::lround(hz * 1048576.0 / kChipRateHz);
        ASSERT_EQ(vn_fnum_table[i], expected) << "step " << i;
    }
}

TEST(MidiLoudness, MidiValuesFollowThe40Log10Curve) {
    EXPECT_EQ(vn_midi_value_attenuation[0], VN_LOUDNESS_SILENCE);
    for (int x = 1; x < 128; x++) {
        ASSERT_EQ(vn_midi_value_attenuation[x], Attenuation(40.0 * std::log10(127.0 / x)))
            << "x " << x;
    }
}

TEST(MidiLoudness, MusicVolumeIsLinearInAmplitude) {
    EXPECT_EQ(vn_music_volume_attenuation[0], VN_LOUDNESS_SILENCE);
    for (int m = 1; m <= 128; m++) {
        ASSERT_EQ(vn_music_volume_attenuation[m], Attenuation(20.0 * std::log10(128.0 / m)))
            << "m " << m;
    }
}

// A song's channel volume v at music volume m sounds on the General MIDI
// curve as v x sqrt(m / 128) does: the value sent is the one nearest to
// that on the curve (at least 1, as 0 would silence the channel).
TEST(MidiLoudness, LoweredValueIsTheNearestOnTheCurve) {
    for (int v = 0; v < 128; v++) {
        for (int m = 1; m <= 128; m++) {
            const int got = vn_midi_value_lowered(std::uint8_t(v), vn_music_volume_attenuation[m]);
            if (v == 0) {
                ASSERT_EQ(got, 0) << "m " << m;
                continue;
            }
            ASSERT_GE(got, 1);
            // The table's own attenuations, so the rounding of its steps
            // is the only difference.
            const double wantedDb =
                (vn_midi_value_attenuation[v] + vn_music_volume_attenuation[m]) * kQuarterStepDb;
            const double gotDb = vn_midi_value_attenuation[got] * kQuarterStepDb;
            for (int other : {got - 1, got + 1}) {
                if (other < 1 || other > 127) continue;
                const double otherDb = vn_midi_value_attenuation[other] * kQuarterStepDb;
                ASSERT_LE(std::abs(gotDb - wantedDb), std::abs(otherDb - wantedDb) + 1e-9)
                    << "v " << v << " m " << m << " gave " << got;
            }
            // The loudness is the exact one but for half a whole value's
            // step on the curve and the rounding of three table entries
            // (half a step each).
            const double exact = v * std::sqrt(m / 128.0);
            if (exact >= 1) {
                const double below = std::floor(exact);
                const double halfValueDb = 20 * std::log10((below + 1) / below);
                EXPECT_NEAR(40 * std::log10(got / exact), 0.0,
                            halfValueDb + 1.5 * kQuarterStepDb + 1e-9)
                    << "v " << v << " m " << m;
            }
        }
    }
    EXPECT_EQ(vn_midi_value_lowered(100, 0), 100);
    EXPECT_EQ(vn_midi_value_lowered(127, 0), 127);
}

}  // namespace
