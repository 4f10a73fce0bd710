// The demo's interactive part: plays the two samples on four voices, switches
// songs, changes the music volume, and shows the volume and the timer count.
// The loop never waits for a key; the status line is rewritten on every pass.
#include "demo/demo.h"

namespace {

constexpr char kFirstSampleFileName[] = "s1.wav";
constexpr char kSecondSampleFileName[] = "s2.wav";
constexpr std::int32_t kNoKey = 0;
constexpr std::uint8_t kEffectVolume = 64;

// What each of the keys '1' to '4' plays.
struct EffectKey {
    int key;
    std::uint8_t voice;
    std::uint8_t pan;
    std::uint32_t rateHz;
    bool secondSample;
};
constexpr EffectKey kEffectKeys[] = {
    {'1', 0, 0, 11000, false},
    {'2', 1, 64, 15000, false},
    {'3', 2, 128, 10000, true},
    {'4', 3, 200, 12000, true},
};

void PlayEffect(const EffectKey& effect, const SampleRecord& sample) {
    VN_SetVoiceVolume(effect.voice, kEffectVolume);
    VN_SetVoicePan(effect.voice, effect.pan);
    VN_SetVoiceRate(effect.voice, effect.rateHz);
    // The whole sample, with no loop region.
    VN_PlayVoice(effect.voice, sample.handle, 0, sample.length, 0, 0, sample.flags);
}

void SwitchSong() {
    DemoSongIndex += 1;
    if (DemoSongIndex > 1) DemoSongIndex = 0;
    VN_StopSong();
    VN_PlaySong(&DemoSongs[DemoSongIndex], &DemoBank);
}

// The value is kept even when the driver refuses it.
void ChangeMusicVolume(std::int32_t step) {
    DemoMusicVolume += step;
    if (!VN_SetMusicVolume(static_cast<std::int16_t>(DemoMusicVolume))) {
        PlatformPrintf("%s\n", DemoErrorText());
    }
}

void PrintHelp() {
    PlatformPuts("Press '1,2,3,4' to hear the .WAV files.");
    PlatformPuts("Press '5' to change songs.");
    PlatformPuts("Press - / + to change music volume.");
    PlatformPrintf("\nPress 'q' to EXIT to DOS.\n");
}

void RunKeys(const SampleRecord& first, const SampleRecord& second) {
    for (;;) {
        std::int32_t key = kNoKey;
        if (PlatformKeyWaiting()) key = PlatformReadKey();
        if (key == '5') SwitchSong();
        if (key == 'q') return;
        for (const EffectKey& effect : kEffectKeys) {
            if (key == effect.key) PlayEffect(effect, effect.secondSample ? second : first);
        }
        if (key == '-') ChangeMusicVolume(-1);
        if (key == '=') ChangeMusicVolume(+1);
        // VN_Timer is advanced by the timer interrupt: one fresh 32-bit read per pass.
        const auto ticks = static_cast<std::int32_t>(VN_Timer);
        PlatformPrintf("\rMusic Volume: %i , VN_Timer val = %i", static_cast<int>(DemoMusicVolume),
                       static_cast<int>(ticks));
    }
}

}  // namespace

void DemoKeyLoop() {
    SampleRecord* first = VN_LoadWav(kFirstSampleFileName);
    if (!first) {
        PlatformPrintf("Wavload error: %s.\n", DemoErrorText());
        return;
    }
    SampleRecord* second = VN_LoadWav(kSecondSampleFileName);
    if (!second) {
        PlatformPrintf("Wavload error: %s.\n", DemoErrorText());
        VN_FreeWav(first);
        return;
    }
    PrintHelp();
    RunKeys(*first, *second);
    VN_FreeWav(first);
    VN_FreeWav(second);
}
