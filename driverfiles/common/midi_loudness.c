/* The loudness curves of our MIDI drivers; see midi_loudness.h. */
#include "driverfiles/common/midi_loudness.h"

/* round(40 log10(127 / x) / 0.1875) for x = 1..127; x = 0 silences
 * (VN_LOUDNESS_SILENCE). */
const uint16_t vn_midi_value_attenuation[VN_MIDI_VALUE_MAX + 1] = {
    0xFFFF, 449, 385, 347, 320, 300, 283, 269, 256, 245, 235, 227, 219, 211, 204, 198,
    192,    186, 181, 176, 171, 167, 162, 158, 154, 151, 147, 143, 140, 137, 134, 131,
    128,    125, 122, 119, 117, 114, 112, 109, 107, 105, 103, 100, 98,  96,  94,  92,
    90,     88,  86,  85,  83,  81,  79,  78,  76,  74,  73,  71,  69,  68,  66,  65,
    63,     62,  61,  59,  58,  57,  55,  54,  53,  51,  50,  49,  48,  46,  45,  44,
    43,     42,  41,  39,  38,  37,  36,  35,  34,  33,  32,  31,  30,  29,  28,  27,
    26,     25,  24,  23,  22,  21,  20,  19,  19,  18,  17,  16,  15,  14,  13,  12,
    12,     11,  10,  9,   8,   8,   7,   6,   5,   4,   4,   3,   2,   1,   1,   0,
};

/* round(20 log10(128 / m) / 0.1875) for m = 1..128; m = 0 silences
 * (VN_LOUDNESS_SILENCE). */
const uint16_t vn_music_volume_attenuation[VN_MUSIC_VOLUME_STEPS] = {
    0xFFFF, 225, 193, 174, 161, 150, 142, 135, 128, 123, 118, 114, 110, 106, 103, 99, 96, 94, 91,
    88,     86,  84,  82,  80,  78,  76,  74,  72,  70,  69,  67,  66,  64,  63,  61, 60, 59, 57,
    56,     55,  54,  53,  52,  51,  49,  48,  47,  46,  45,  44,  44,  43,  42,  41, 40, 39, 38,
    37,     37,  36,  35,  34,  34,  33,  32,  31,  31,  30,  29,  29,  28,  27,  27, 26, 25, 25,
    24,     24,  23,  22,  22,  21,  21,  20,  20,  19,  18,  18,  17,  17,  16,  16, 15, 15, 14,
    14,     13,  13,  12,  12,  11,  11,  11,  10,  10,  9,   9,   8,   8,   7,   7,  7,  6,  6,
    5,      5,   5,   4,   4,   3,   3,   3,   2,   2,   1,   1,   1,   0,   0,
};

uint8_t vn_midi_value_lowered(uint8_t value, unsigned steps) {
    if (value == 0) return 0;
    if (value > VN_MIDI_VALUE_MAX) value = VN_MIDI_VALUE_MAX;
    const unsigned target = vn_midi_value_attenuation[value] + steps;
    /* The curve falls as x grows: find the first x at or below the target,
     * then take it or the one before it, whichever is nearer. */
    unsigned low = 1, high = VN_MIDI_VALUE_MAX;
    if (target >= vn_midi_value_attenuation[1]) return 1;
    while (low < high) {
        const unsigned mid = (low + high) / 2;
        if (vn_midi_value_attenuation[mid] <= target) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    if (low > 1 &&
        vn_midi_value_attenuation[low - 1] - target < target - vn_midi_value_attenuation[low])
        low--;
    return (uint8_t)low;
}
