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

int vn_mix_start(VnMixVoice* voice, const int16_t* data, uint32_t start, uint32_t end,
                 int loop, uint32_t loopStart, uint32_t loopEnd, const int32_t gains[2]) {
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
 * gets ahead of the exact one and never reads past the pair's end. */
static inline __attribute__((always_inline)) void mix_run(VnMixVoice* voice, int32_t* out,
                                                          uint32_t frames, const int channels,
                                                          const int ramping) {
    const int16_t* base = voice->data + voice->position;
    uint32_t local = voice->fraction >> 16;
    const uint32_t step = (voice->stepWhole << 16) | (voice->stepFraction >> 16);
    int32_t gain0 = voice->gain[0];
    int32_t gain1 = voice->gain[1];
    const int32_t delta0 = voice->delta[0];
    const int32_t delta1 = voice->delta[1];
    int32_t left = gain0 >> VN_MIX_RAMP_SHIFT;
    int32_t right = gain1 >> VN_MIX_RAMP_SHIFT;
    for (uint32_t i = 0; i < frames; i++) {
        const int16_t* pair = base + (local >> 16);
        const int32_t first = pair[0];
        const int32_t weight = (int32_t)((local & 0xFFFFu) >> 1);
        const int32_t sample = first + (((pair[1] - first) * weight) >> 15);
        if (ramping) {
            gain0 += delta0;
            gain1 += delta1;
            left = gain0 >> VN_MIX_RAMP_SHIFT;
            right = gain1 >> VN_MIX_RAMP_SHIFT;
        }
        out[0] += sample * left;
        if (channels == 2) out[1] += sample * right;
        out += channels;
        local += step;
    }
    voice->gain[0] = gain0;
    voice->gain[1] = gain1;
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
    const int32_t weight = (int32_t)(voice->fraction >> 17);
    const int32_t sample = first + (((next - first) * weight) >> 15);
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
        if (voice->rampFrames != 0) {
            if (channels == 2) {
                mix_run(voice, accumulator, run, 2, 1);
            } else {
                mix_run(voice, accumulator, run, 1, 1);
            }
        } else if (channels == 2) {
            mix_run(voice, accumulator, run, 2, 0);
        } else {
            mix_run(voice, accumulator, run, 1, 0);
        }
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
