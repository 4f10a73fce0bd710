/*
 * The sample mixer of our DIGITAL driver: voices of signed 16-bit sample data
 * played at any rate with linear interpolation, loops, volume and pan with
 * ramps, summed into a 32-bit accumulator and stored with saturation as the
 * card's 8-bit unsigned or 16-bit signed output, mono or stereo.
 *
 * Freestanding C with no state of its own: the driver (i686 mingw-w64) and
 * the host benchmark (gcc -m32) compile this same file, so the benchmark
 * measures the code that plays in the driver. Nothing here allocates, locks
 * or calls out, so all of it is safe at interrupt level.
 *
 * Fixed-point scales:
 *   positions   32.32: whole sample index and a 32-bit fraction;
 *   gains       VN_MIX_UNITY (2048) is unity. A voice's sample times its
 *               gain is added to the accumulator without a shift, so 32
 *               voices at unity gain of full-scale samples still fit in 32
 *               bits (32 x 32768 x 2048 = 2^31) and the store saturates the
 *               sum instead of letting it wrap;
 *   ramps       gains move in steps of 1/65536 of a gain unit.
 */
#ifndef VARNEK_SB16_MIXER_H
#define VARNEK_SB16_MIXER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VN_MIX_UNITY_SHIFT 11
#define VN_MIX_UNITY (1 << VN_MIX_UNITY_SHIFT)
#define VN_MIX_RAMP_SHIFT 16
#define VN_MIX_MAX_VOICES 32
/* Most frames mixed in one piece; the accumulator holds this many frames. */
#define VN_MIX_CHUNK_FRAMES 512
/* Length of a volume or pan ramp, and of the fade after a stop. */
#define VN_MIX_RAMP_MS 5

/* One voice as the mixer plays it. The driver fills it with vn_mix_start and
 * changes it only through the calls below. */
typedef struct VnMixVoice {
    const int16_t* data;   /* sample data, signed 16-bit */
    uint32_t position;     /* whole part of the play position */
    uint32_t fraction;     /* fractional part, 1/2^32 of a sample */
    uint32_t stepWhole;    /* advance per output frame: whole part */
    uint32_t stepFraction; /* advance per output frame: fraction */
    uint32_t end;          /* first position not played (no loop) */
    uint32_t loopStart;    /* with a loop: position after the wrap */
    uint32_t loopEnd;      /* with a loop: position that wraps */
    int32_t gain[2];       /* current gains (left, right; mono uses [0]), ramp scale */
    int32_t target[2];     /* gains the ramp goes to, ramp scale */
    int32_t delta[2];      /* change per frame while ramping */
    uint32_t rampFrames;   /* frames left in the ramp */
    uint8_t active;        /* non-zero while the voice makes sound */
    uint8_t looping;       /* non-zero: wraps at loopEnd back to loopStart */
    uint8_t releasing;     /* non-zero: fading out, stops when the ramp ends */
    uint8_t reserved;
} VnMixVoice;

/* Output formats of vn_mix_store. */
#define VN_MIX_OUT_STEREO 0x01u
#define VN_MIX_OUT_16BIT 0x02u

/* Channel gains of a voice for a volume (0..64, larger counts as 64) and a
 * pan (0 left, 128 centre, 255 right), with constant power across the pan
 * range: hard left or right gives unity in one channel and nothing in the
 * other, the centre gives both channels the same gain. For mono output the
 * pan does not count: gains[0] is the volume alone. */
void vn_mix_gains(uint32_t volume, uint32_t pan, int channels, int32_t gains[2]);

/* Advance per output frame for a source rate, both in frames per second.
 * A rate of 0 holds the voice where it is. */
void vn_mix_step(uint32_t rateHz, uint32_t outputRateHz, uint32_t* whole, uint32_t* fraction);

/* Frames in a ramp at an output rate. */
uint32_t vn_mix_ramp_frames(uint32_t outputRateHz);

/* Starts a voice on data[start..end), looping between loopStart and loopEnd
 * when loop is non-zero (a loop needs loopStart < loopEnd <= end; anything
 * else plays once). The gains apply at once, with no ramp, so the first
 * frame is the sample's own first value. Returns 0 (and leaves the voice
 * silent) for an empty region. */
int vn_mix_start(VnMixVoice* voice, const int16_t* data, uint32_t start, uint32_t end, int loop,
                 uint32_t loopStart, uint32_t loopEnd, const int32_t gains[2]);

/* Ramps the voice's gains to new values over rampFrames frames. */
void vn_mix_set_gains(VnMixVoice* voice, const int32_t gains[2], uint32_t rampFrames);

/* Fades the voice out over rampFrames frames; it then stops. */
void vn_mix_release(VnMixVoice* voice, uint32_t rampFrames);

/* Adds frames (at most VN_MIX_CHUNK_FRAMES) of the voice into accumulator,
 * which holds channels (1 or 2) values per frame. Returns non-zero while the
 * voice is still active afterwards; 0 once it reached its end or finished
 * its fade. */
int vn_mix_voice(VnMixVoice* voice, int32_t* accumulator, uint32_t frames, int channels);

/* Clears frames x channels values of the accumulator. */
void vn_mix_clear(int32_t* accumulator, uint32_t values);

/* Stores values from the accumulator into output as 16-bit signed or 8-bit
 * unsigned samples, saturating. */
void vn_mix_store_s16(const int32_t* accumulator, int16_t* output, uint32_t values);
void vn_mix_store_u8(const int32_t* accumulator, uint8_t* output, uint32_t values);

#ifdef __cplusplus
}
#endif

#endif /* VARNEK_SB16_MIXER_H */
