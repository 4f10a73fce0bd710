/* The sample mixer of our DIGITAL driver; see mixer.h. */
#include "driverfiles/sb16/mixer.h"

#define VN_MIX_VOLUME_MAX 64u
#define VN_MIX_PAN_CENTRE 128u
#define VN_MIX_PAN_RIGHT 255u
/* Pan positions on a 0..65536 scale; the centre is the middle. */
#define VN_MIX_PAN_SCALE 65536u
/* Whole samples a voice may advance per output frame, at most. */
#define VN_MIX_STEP_WHOLE_MAX 0xFFFFu

static uint32_t isqrt32(uint32_t value) {
    uint32_t root = 0;
    uint32_t bit = 1u << 30;
    while (bit > value) bit >>= 2;
    while (bit != 0) {
        if (value >= root + bit) {
            value -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

/* Where a pan value lies between left (0) and right (VN_MIX_PAN_SCALE),
 * with pan 128 exactly in the middle. */
static uint32_t pan_position(uint32_t pan) {
    if (pan > VN_MIX_PAN_RIGHT) pan = VN_MIX_PAN_RIGHT;
    if (pan <= VN_MIX_PAN_CENTRE) return pan * (VN_MIX_PAN_SCALE / 2u / VN_MIX_PAN_CENTRE);
    const uint32_t span = VN_MIX_PAN_RIGHT - VN_MIX_PAN_CENTRE;
    return VN_MIX_PAN_SCALE / 2u + ((pan - VN_MIX_PAN_CENTRE) * (VN_MIX_PAN_SCALE / 2u)) / span;
}

void vn_mix_gains(uint32_t volume, uint32_t pan, int channels, int32_t gains[2]) {
    if (volume > VN_MIX_VOLUME_MAX) volume = VN_MIX_VOLUME_MAX;
    const int32_t volumeGain = (int32_t)(volume * (VN_MIX_UNITY / VN_MIX_VOLUME_MAX));
    if (channels == 1) {
        gains[0] = volumeGain;
        gains[1] = 0;
        return;
    }
    /* Constant power: gain = unity x sqrt(share), share on the 0..65536
     * scale, so unity x sqrt(share / 65536) = sqrt(share x unity^2 / 65536). */
    const uint32_t right = pan_position(pan);
    const uint32_t left = VN_MIX_PAN_SCALE - right;
    const uint32_t squareScale = (uint32_t)VN_MIX_UNITY * VN_MIX_UNITY / VN_MIX_PAN_SCALE;
    const int32_t leftGain = (int32_t)isqrt32(left * squareScale);
    const int32_t rightGain = (int32_t)isqrt32(right * squareScale);
    gains[0] = (volumeGain * leftGain) >> VN_MIX_UNITY_SHIFT;
    gains[1] = (volumeGain * rightGain) >> VN_MIX_UNITY_SHIFT;
}

void vn_mix_step(uint32_t rateHz, uint32_t outputRateHz, uint32_t* whole, uint32_t* fraction) {
    if (outputRateHz == 0) outputRateHz = 1;
    const uint64_t step = ((uint64_t)rateHz << 32) / outputRateHz;
    if ((step >> 32) > VN_MIX_STEP_WHOLE_MAX) {
        *whole = VN_MIX_STEP_WHOLE_MAX;
        *fraction = 0;
        return;
    }
    *whole = (uint32_t)(step >> 32);
    *fraction = (uint32_t)step;
}

uint32_t vn_mix_ramp_frames(uint32_t outputRateHz) {
    const uint32_t frames = outputRateHz * VN_MIX_RAMP_MS / 1000u;
    return frames == 0 ? 1 : frames;
}

/* A looping voice's position never stays at or past its loop end. */
static void wrap_loop(VnMixVoice* voice) {
    const uint32_t length = voice->loopEnd - voice->loopStart;
    voice->position = voice->loopStart + (voice->position - voice->loopStart) % length;
}

int vn_mix_start(VnMixVoice* voice, const int16_t* data, uint32_t start, uint32_t end, int loop,
                 uint32_t loopStart, uint32_t loopEnd, const int32_t gains[2]) {
    voice->active = 0;
    voice->releasing = 0;
    voice->rampFrames = 0;
    if (data == 0 || start >= end) return 0;
    voice->data = data;
    voice->position = start;
    voice->fraction = 0;
    voice->end = end;
    voice->looping = (loop && loopStart < loopEnd && loopEnd <= end) ? 1 : 0;
    voice->loopStart = loopStart;
    voice->loopEnd = loopEnd;
    if (voice->looping && voice->position >= voice->loopEnd) wrap_loop(voice);
    for (int c = 0; c < 2; c++) {
        voice->gain[c] = gains[c] << VN_MIX_RAMP_SHIFT;
        voice->target[c] = voice->gain[c];
        voice->delta[c] = 0;
    }
    voice->active = 1;
    return 1;
}

static void ramp_to(VnMixVoice* voice, const int32_t targets[2], uint32_t rampFrames) {
    for (int c = 0; c < 2; c++) {
        voice->target[c] = targets[c];
        voice->delta[c] = rampFrames == 0 ? 0 : (targets[c] - voice->gain[c]) / (int32_t)rampFrames;
        if (rampFrames == 0) voice->gain[c] = targets[c];
    }
    voice->rampFrames = rampFrames;
}

void vn_mix_set_gains(VnMixVoice* voice, const int32_t gains[2], uint32_t rampFrames) {
    if (!voice->active || voice->releasing) return;
    const int32_t targets[2] = {gains[0] << VN_MIX_RAMP_SHIFT, gains[1] << VN_MIX_RAMP_SHIFT};
    if (targets[0] == voice->target[0] && targets[1] == voice->target[1]) return;
    ramp_to(voice, targets, rampFrames);
}

void vn_mix_release(VnMixVoice* voice, uint32_t rampFrames) {
    if (!voice->active || voice->releasing) return;
    if (rampFrames == 0) {
        voice->active = 0;
        return;
    }
    const int32_t silence[2] = {0, 0};
    voice->releasing = 1;
    ramp_to(voice, silence, rampFrames);
}

/* Frames from the current position on whose interpolation pair lies inside
 * [.., limit): every position p with floor(p) + 1 < limit. */
static uint32_t frames_inside(const VnMixVoice* voice, uint32_t limit, uint32_t frames) {
    if (voice->position + 1u >= limit) return 0;
    const uint32_t whole = limit - 1u - voice->position;
    /* Far from the edge: no division needed. */
    if ((uint64_t)whole > (uint64_t)frames * (voice->stepWhole + 1u)) return frames;
    const uint64_t step = ((uint64_t)voice->stepWhole << 32) | voice->stepFraction;
    if (step == 0) return frames;
    const uint64_t distance = ((uint64_t)whole << 32) - voice->fraction;
    const uint64_t inside = (distance + step - 1u) / step;
    return inside < frames ? (uint32_t)inside : frames;
}

static void advance(VnMixVoice* voice, uint32_t frames) {
    const uint64_t fraction = (uint64_t)voice->fraction + (uint64_t)frames * voice->stepFraction;
    voice->position += frames * voice->stepWhole + (uint32_t)(fraction >> 32);
    voice->fraction = (uint32_t)fraction;
}

/* The run of frames whose interpolation pairs lie inside the region: the
 * position is kept in 16.16 relative to the run's first sample, which holds
 * it in one register; the exact 32.32 position is advanced afterwards, so
 * nothing drifts. The local step is truncated, so a local position never
 * gets ahead of the exact one and never reads past the pair's end.
 *
 * Interpolation weights have 14 bits: sample = (first x (16384 - w) +
 * next x w) / 16384, rounded down, which the SSE2 loops compute four frames
 * at a time with the same result as the plain ones. These loops are the
 * mixer's whole cost. */
#define VN_MIX_WEIGHT_SHIFT 14
#define VN_MIX_WEIGHT_ONE (1 << VN_MIX_WEIGHT_SHIFT)

static inline int32_t interpolate(const int16_t* base, uint32_t local) {
    const int16_t* pair = base + (local >> 16);
    const int32_t first = pair[0];
    const int32_t weight = (int32_t)((local & 0xFFFFu) >> (16 - VN_MIX_WEIGHT_SHIFT));
    return first + (((pair[1] - first) * weight) >> VN_MIX_WEIGHT_SHIFT);
}

static void run_stereo(const int16_t* base, uint32_t local, uint32_t step, int32_t left,
                       int32_t right, int32_t* out, uint32_t frames) {
    int32_t* const end = out + frames * 2u;
    while (out != end) {
        const int32_t sample = interpolate(base, local);
        out[0] += sample * left;
        out[1] += sample * right;
        out += 2;
        local += step;
    }
}

static void run_mono(const int16_t* base, uint32_t local, uint32_t step, int32_t gain, int32_t* out,
                     uint32_t frames) {
    int32_t* const end = out + frames;
    while (out != end) {
        *out++ += interpolate(base, local) * gain;
        local += step;
    }
}

/* VN_MIX_PLAIN_ONLY leaves the SSE2 loops out (bench_mixer_plain measures
 * the plain loops alone). */
#if (defined(__i386__) || defined(__x86_64__)) && !defined(VN_MIX_PLAIN_ONLY)
#include <cpuid.h>
#include <emmintrin.h>

/* The CPU's SSE2, looked up once: -1 not yet, then 0 or 1. */
static int g_haveSse2 = -1;

static int have_sse2(void) {
    if (g_haveSse2 < 0) {
        unsigned int a = 0, b = 0, c = 0, d = 0;
        g_haveSse2 = (__get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2)) ? 1 : 0;
    }
    return g_haveSse2;
}

typedef int32_t vn_unaligned_i32 __attribute__((aligned(1), may_alias));

#define VN_MIX_SIMD __attribute__((target("sse2"), force_align_arg_pointer, noinline))

/* Four frames' samples: each 32-bit load takes a pair (first in the low
 * half), multiplied by (16384 - w, w) and summed by pmaddwd. `locals` holds
 * the four frames' local positions (l0 .. l0 + 3 steps). */
static inline __attribute__((target("sse2"), always_inline)) __m128i interpolate4(
    const int16_t* base, uint32_t l0, uint32_t step, __m128i locals) {
    const uint32_t l1 = l0 + step;
    const uint32_t l2 = l1 + step;
    const uint32_t l3 = l2 + step;
    const __m128i pairs = _mm_set_epi32(*(const vn_unaligned_i32*)(base + (l3 >> 16)),
                                        *(const vn_unaligned_i32*)(base + (l2 >> 16)),
                                        *(const vn_unaligned_i32*)(base + (l1 >> 16)),
                                        *(const vn_unaligned_i32*)(base + (l0 >> 16)));
    const __m128i w =
        _mm_srli_epi32(_mm_and_si128(locals, _mm_set1_epi32(0xFFFF)), 16 - VN_MIX_WEIGHT_SHIFT);
    const __m128i weights =
        _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(VN_MIX_WEIGHT_ONE), w), _mm_slli_epi32(w, 16));
    return _mm_srai_epi32(_mm_madd_epi16(pairs, weights), VN_MIX_WEIGHT_SHIFT);
}

static inline __attribute__((target("sse2"), always_inline)) __m128i first_locals(uint32_t l0,
                                                                                  uint32_t step) {
    return _mm_set_epi32((int32_t)(l0 + 3u * step), (int32_t)(l0 + 2u * step), (int32_t)(l0 + step),
                         (int32_t)l0);
}

/* Samples fit 16 bits and gains are 0..2048, so pmaddwd of a sample lane
 * with a gain lane (high half 0) is the product. Returns the local position
 * after the groups of four frames it mixed. */
static VN_MIX_SIMD uint32_t run_stereo_sse2(const int16_t* base, uint32_t local, uint32_t step,
                                            int32_t left, int32_t right, int32_t* out,
                                            uint32_t groups) {
    const __m128i gains = _mm_set_epi32(right, left, right, left);
    const uint32_t step4 = step * 4u;
    const __m128i advance4 = _mm_set1_epi32((int32_t)step4);
    __m128i locals = first_locals(local, step);
    __m128i* acc = (__m128i*)out;
    for (; groups != 0; groups--) {
        const __m128i samples = interpolate4(base, local, step, locals);
        locals = _mm_add_epi32(locals, advance4);
        const __m128i first = _mm_shuffle_epi32(samples, _MM_SHUFFLE(1, 1, 0, 0));
        const __m128i second = _mm_shuffle_epi32(samples, _MM_SHUFFLE(3, 3, 2, 2));
        _mm_storeu_si128(acc, _mm_add_epi32(_mm_loadu_si128(acc), _mm_madd_epi16(first, gains)));
        _mm_storeu_si128(acc + 1,
                         _mm_add_epi32(_mm_loadu_si128(acc + 1), _mm_madd_epi16(second, gains)));
        acc += 2;
        local += step4;
    }
    return local;
}

static VN_MIX_SIMD uint32_t run_mono_sse2(const int16_t* base, uint32_t local, uint32_t step,
                                          int32_t gain, int32_t* out, uint32_t groups) {
    const __m128i gains = _mm_set1_epi32(gain);
    const uint32_t step4 = step * 4u;
    const __m128i advance4 = _mm_set1_epi32((int32_t)step4);
    __m128i locals = first_locals(local, step);
    __m128i* acc = (__m128i*)out;
    for (; groups != 0; groups--) {
        const __m128i samples = interpolate4(base, local, step, locals);
        locals = _mm_add_epi32(locals, advance4);
        _mm_storeu_si128(acc, _mm_add_epi32(_mm_loadu_si128(acc), _mm_madd_epi16(samples, gains)));
        acc++;
        local += step4;
    }
    return local;
}

/* The same while ramping: before each group of four frames the gains move
 * by four frames' change. */
static inline __attribute__((target("sse2"), always_inline)) uint32_t ramp_groups(
    const int16_t* base, uint32_t local, uint32_t step, int32_t gain[2], const int32_t delta[2],
    int32_t* out, uint32_t groups, const int channels) {
    __m128i ramped =
        channels == 2 ? _mm_set_epi32(gain[1], gain[0], gain[1], gain[0]) : _mm_set1_epi32(gain[0]);
    const __m128i change =
        channels == 2 ? _mm_set_epi32(delta[1] * 4, delta[0] * 4, delta[1] * 4, delta[0] * 4)
                      : _mm_set1_epi32(delta[0] * 4);
    const uint32_t step4 = step * 4u;
    const __m128i advance4 = _mm_set1_epi32((int32_t)step4);
    __m128i locals = first_locals(local, step);
    __m128i* acc = (__m128i*)out;
    for (uint32_t g = 0; g < groups; g++) {
        ramped = _mm_add_epi32(ramped, change);
        const __m128i gains = _mm_srai_epi32(ramped, VN_MIX_RAMP_SHIFT);
        const __m128i samples = interpolate4(base, local, step, locals);
        locals = _mm_add_epi32(locals, advance4);
        if (channels == 2) {
            const __m128i first = _mm_shuffle_epi32(samples, _MM_SHUFFLE(1, 1, 0, 0));
            const __m128i second = _mm_shuffle_epi32(samples, _MM_SHUFFLE(3, 3, 2, 2));
            _mm_storeu_si128(acc,
                             _mm_add_epi32(_mm_loadu_si128(acc), _mm_madd_epi16(first, gains)));
            _mm_storeu_si128(
                acc + 1, _mm_add_epi32(_mm_loadu_si128(acc + 1), _mm_madd_epi16(second, gains)));
            acc += 2;
        } else {
            _mm_storeu_si128(acc,
                             _mm_add_epi32(_mm_loadu_si128(acc), _mm_madd_epi16(samples, gains)));
            acc++;
        }
        local += step4;
    }
    gain[0] += delta[0] * 4 * (int32_t)groups;
    gain[1] += delta[1] * 4 * (int32_t)groups;
    return local;
}

static VN_MIX_SIMD uint32_t run_ramp_sse2(const int16_t* base, uint32_t local, uint32_t step,
                                          int32_t gain[2], const int32_t delta[2], int32_t* out,
                                          uint32_t groups, int channels) {
    if (channels == 2) return ramp_groups(base, local, step, gain, delta, out, groups, 2);
    return ramp_groups(base, local, step, gain, delta, out, groups, 1);
}
#else
static int have_sse2(void) {
    return 0;
}
static uint32_t run_stereo_sse2(const int16_t* base, uint32_t local, uint32_t step, int32_t left,
                                int32_t right, int32_t* out, uint32_t groups) {
    (void)base, (void)step, (void)left, (void)right, (void)out, (void)groups;
    return local;
}
static uint32_t run_mono_sse2(const int16_t* base, uint32_t local, uint32_t step, int32_t gain,
                              int32_t* out, uint32_t groups) {
    (void)base, (void)step, (void)gain, (void)out, (void)groups;
    return local;
}
static uint32_t run_ramp_sse2(const int16_t* base, uint32_t local, uint32_t step, int32_t gain[2],
                              const int32_t delta[2], int32_t* out, uint32_t groups, int channels) {
    (void)base, (void)step, (void)gain, (void)delta, (void)out, (void)groups, (void)channels;
    return local;
}
#endif

/* Mixes frames at fixed gains; returns the local position after them. */
static uint32_t mix_steady(const int16_t* base, uint32_t local, uint32_t step, int32_t left,
                           int32_t right, int32_t* out, uint32_t frames, int channels) {
    const uint32_t groups = have_sse2() ? frames / 4u : 0u;
    const uint32_t rest = frames - groups * 4u;
    if (channels == 2) {
        if (groups != 0) local = run_stereo_sse2(base, local, step, left, right, out, groups);
        run_stereo(base, local, step, left, right, out + groups * 8u, rest);
    } else {
        if (groups != 0) local = run_mono_sse2(base, local, step, left, out, groups);
        run_mono(base, local, step, left, out + groups * 4u, rest);
    }
    return local + rest * step;
}

/* During a ramp the gains move in steps of four frames (by the step's
 * whole change at its start), so a ramp is a fine staircase; the SSE2 and
 * the plain loops step alike. */
#define VN_MIX_RAMP_STEP 4u

static void mix_run(VnMixVoice* voice, int32_t* out, uint32_t frames, int channels) {
    const int16_t* base = voice->data + voice->position;
    uint32_t local = voice->fraction >> 16;
    const uint32_t step = (voice->stepWhole << 16) | (voice->stepFraction >> 16);
    if (voice->rampFrames == 0) {
        mix_steady(base, local, step, voice->gain[0] >> VN_MIX_RAMP_SHIFT,
                   voice->gain[1] >> VN_MIX_RAMP_SHIFT, out, frames, channels);
        return;
    }
    const uint32_t groups = have_sse2() ? frames / VN_MIX_RAMP_STEP : 0u;
    if (groups != 0) {
        local = run_ramp_sse2(base, local, step, voice->gain, voice->delta, out, groups, channels);
        out += groups * VN_MIX_RAMP_STEP * (uint32_t)channels;
        frames -= groups * VN_MIX_RAMP_STEP;
    }
    while (frames > 0) {
        const uint32_t n = frames < VN_MIX_RAMP_STEP ? frames : VN_MIX_RAMP_STEP;
        voice->gain[0] += voice->delta[0] * (int32_t)n;
        voice->gain[1] += voice->delta[1] * (int32_t)n;
        const int32_t left = voice->gain[0] >> VN_MIX_RAMP_SHIFT;
        const int32_t right = voice->gain[1] >> VN_MIX_RAMP_SHIFT;
        if (channels == 2) {
            run_stereo(base, local, step, left, right, out, n);
        } else {
            run_mono(base, local, step, left, out, n);
        }
        local += n * step;
        out += n * (uint32_t)channels;
        frames -= n;
    }
}

static void finish_ramp_frames(VnMixVoice* voice, uint32_t frames) {
    if (voice->rampFrames == 0) return;
    voice->rampFrames -= frames;
    if (voice->rampFrames != 0) return;
    voice->gain[0] = voice->target[0];
    voice->gain[1] = voice->target[1];
    voice->delta[0] = 0;
    voice->delta[1] = 0;
    if (voice->releasing) voice->active = 0;
}

/* One frame whose interpolation pair crosses the region's edge: at a loop
 * the next sample is the loop start; at the end the last sample holds. */
static void mix_edge_frame(VnMixVoice* voice, int32_t* out, uint32_t limit, int channels) {
    const uint32_t index = voice->position;
    const int32_t first = voice->data[index];
    int32_t next = first;
    if (index + 1u < limit) {
        next = voice->data[index + 1u];
    } else if (voice->looping) {
        next = voice->data[voice->loopStart];
    }
    const int32_t weight = (int32_t)(voice->fraction >> (32 - VN_MIX_WEIGHT_SHIFT));
    const int32_t sample = first + (((next - first) * weight) >> VN_MIX_WEIGHT_SHIFT);
    if (voice->rampFrames != 0) {
        voice->gain[0] += voice->delta[0];
        voice->gain[1] += voice->delta[1];
    }
    out[0] += sample * (voice->gain[0] >> VN_MIX_RAMP_SHIFT);
    if (channels == 2) out[1] += sample * (voice->gain[1] >> VN_MIX_RAMP_SHIFT);
    advance(voice, 1);
    finish_ramp_frames(voice, 1);
}

int vn_mix_voice(VnMixVoice* voice, int32_t* accumulator, uint32_t frames, int channels) {
    if (frames > VN_MIX_CHUNK_FRAMES) frames = VN_MIX_CHUNK_FRAMES;
    const uint32_t step = (voice->stepWhole << 16) | (voice->stepFraction >> 16);
    while (frames > 0 && voice->active) {
        const uint32_t limit = voice->looping ? voice->loopEnd : voice->end;
        if (voice->position >= limit) {
            if (!voice->looping) {
                voice->active = 0;
                break;
            }
            wrap_loop(voice);
            continue;
        }
        uint32_t run = frames_inside(voice, limit, frames);
        if (voice->rampFrames != 0 && run > voice->rampFrames) run = voice->rampFrames;
        /* Keep the 16.16 local position from overflowing. */
        if (step != 0 && run > 0xFFFF0000u / step) run = 0xFFFF0000u / step;
        if (run == 0) {
            mix_edge_frame(voice, accumulator, limit, channels);
            accumulator += channels;
            frames--;
            continue;
        }
        mix_run(voice, accumulator, run, channels);
        advance(voice, run);
        finish_ramp_frames(voice, run);
        accumulator += run * (uint32_t)channels;
        frames -= run;
    }
    return voice->active;
}

void vn_mix_clear(int32_t* accumulator, uint32_t values) {
    for (uint32_t i = 0; i < values; i++) accumulator[i] = 0;
}

static inline int32_t saturate16(int32_t sum) {
    const int32_t value = sum >> VN_MIX_UNITY_SHIFT;
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return value;
}

void vn_mix_store_s16(const int32_t* accumulator, int16_t* output, uint32_t values) {
    for (uint32_t i = 0; i < values; i++) output[i] = (int16_t)saturate16(accumulator[i]);
}

void vn_mix_store_u8(const int32_t* accumulator, uint8_t* output, uint32_t values) {
    for (uint32_t i = 0; i < values; i++) {
        output[i] = (uint8_t)((saturate16(accumulator[i]) >> 8) + 128);
    }
}
