// bench_bare_sdl_client: the least a program does to sound on a key, the
// baseline of bench_key_to_sound. It opens SDL2's sound device as the
// machine's live output does (16-bit stereo at the output's rate, a
// 256-frame period, SDL's own choice of back end unless SDL_AUDIODRIVER
// says), says "ready" once its callback has run for half a second, and
// then starts the trigger tone at the next callback for every byte on its
// standard input; 'q' or the input's end stops it.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/keysound/trigger_tone.h"
#include "machine/time_units.h"

namespace {

constexpr std::uint16_t kPeriodFrames = 256;
constexpr int kReadyCalls = vnpc::kAudioRateHz / 2 / kPeriodFrames;
constexpr int kReadyLimitMs = 10000;

// Shared by the main line and SDL's audio thread.
struct ToneState {
    std::vector<std::int16_t> tone;  // made before the device opens, then only read
    std::atomic<unsigned> triggers{0};
    std::atomic<int> calls{0};
    // The audio thread's own.
    unsigned triggersSeen = 0;
    std::size_t playedFrames = SIZE_MAX;  // none of the tone until a trigger
};

// The device's callback: a trigger since the last call starts the tone at
// this call's first frame.
void Fill(void* userdata, Uint8* stream, int bytes) {
    auto& state = *static_cast<ToneState*>(userdata);
    const unsigned triggers = state.triggers.load(std::memory_order_acquire);
    if (triggers != state.triggersSeen) {
        state.triggersSeen = triggers;
        state.playedFrames = 0;
    }
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const auto frames = static_cast<std::size_t>(bytes) / (2 * sizeof(std::int16_t));
    for (std::size_t i = 0; i < frames; i++) {
        const bool sounding = state.playedFrames < state.tone.size();
        out[2 * i] = sounding ? state.tone[state.playedFrames++] : 0;
        out[2 * i + 1] = 0;
    }
    state.calls.fetch_add(1, std::memory_order_relaxed);
}

bool WaitUntilPlaying(const ToneState& state) {
    for (int waited = 0; waited < kReadyLimitMs; waited += 10) {
        if (state.calls.load(std::memory_order_relaxed) >= kReadyCalls) return true;
        SDL_Delay(10);
    }
    return false;
}

// Every byte on standard input a trigger, until 'q' or its end.
void TriggerOnInput(ToneState& state) {
    char key = 0;
    while (read(0, &key, 1) == 1 && key != 'q')
        state.triggers.fetch_add(1, std::memory_order_release);
}

}  // namespace

int main() {
    ToneState state;
    for (double sample : bench::TriggerTone())
        state.tone.push_back(static_cast<std::int16_t>(std::lround(sample)));
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "bench_bare_sdl_client: no sound: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec want{};
    want.freq = vnpc::kAudioRateHz;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = kPeriodFrames;
    want.callback = &Fill;
    want.userdata = &state;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        std::fprintf(stderr, "bench_bare_sdl_client: no sound device: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 1;
    }
    SDL_PauseAudioDevice(device, 0);
    int status = 0;
    if (WaitUntilPlaying(state)) {
        std::printf("ready: %s, %d Hz, %u frames a period\n", SDL_GetCurrentAudioDriver(),
                    have.freq, have.samples);
        std::fflush(stdout);
        TriggerOnInput(state);
    } else {
        std::fprintf(stderr, "bench_bare_sdl_client: the device did not call in %d ms\n",
                     kReadyLimitMs);
        status = 1;
    }
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return status;
}
