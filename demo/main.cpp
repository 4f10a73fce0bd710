// The demonstration program's start-up and shutdown. The order of the
// library calls here is the order every application follows: setup file,
// driver files, library initialisation, timer, bank and songs, volume,
// first song; then the key loop; then song stop, song release, timer
// removal and library shutdown.
#include "demo/demo.h"

namespace {

constexpr char kSetupFileName[] = "setup.cfg";
constexpr char kBankFileName[] = "varnek.vni";
constexpr char kFirstSongFileName[] = "fightm.vns";
constexpr char kSecondSongFileName[] = "credits.vns";
constexpr std::int8_t kVoicesWanted = 4;
constexpr std::int16_t kTickRateHz = 120;
constexpr std::int32_t kInitialMusicVolume = 50;
constexpr int kFatalStatus = -1;  // 255 as the process exit status
constexpr char kNoErrorText[] = "(no error text)";

// Start-up failures before the timer runs end the process here. Drivers that
// initialised are closed first, so that no card is left playing.
[[noreturn]] void FailAfterInit() {
    VN_Shutdown();
    PlatformExit(kFatalStatus);
}

// Bank and both songs; false (with the text printed) at the first failure.
bool LoadMusic() {
    if (!VN_LoadBank(kBankFileName, &DemoBank) || !VN_LoadSong(kFirstSongFileName, &DemoSongs[0]) ||
        !VN_LoadSong(kSecondSongFileName, &DemoSongs[1])) {
        PlatformPrintf("%s", DemoErrorText());
        return false;
    }
    return true;
}

void ShutDown() {
    VN_StopSong();
    // The second song is released first; a record never loaded releases nothing.
    VN_FreeSong(&DemoSongs[1]);
    VN_FreeSong(&DemoSongs[0]);
    VN_RemoveTimer();
    VN_Shutdown();
}

}  // namespace

SetupRecord DemoSetup;
InstrumentBank DemoBank;
SongRecord DemoSongs[2];
std::int32_t DemoSongIndex = 0;
std::int32_t DemoMusicVolume = kInitialMusicVolume;

const char* DemoErrorText() {
    const char* text = VN_LastError;
    return text ? text : kNoErrorText;
}

int main(int /*argc*/, char** /*argv*/) {
    if (!VN_LoadSetup(&DemoSetup, kSetupFileName)) {
        PlatformPrintf("%s\n", DemoErrorText());
        PlatformPrintf("Please run SETUP.EXE first.\n");
        PlatformExit(kFatalStatus);
    }
    // A driver that loaded here has not been initialised: nothing to take down.
    if (!VN_LoadDrivers(&DemoSetup)) {
        PlatformPrintf("%s\n", DemoErrorText());
        PlatformExit(kFatalStatus);
    }
    if (!VN_Init(&DemoSetup, kVoicesWanted)) {
        PlatformPrintf("Driver Error: %s", DemoErrorText());
        FailAfterInit();
    }
    const std::int16_t voices = VN_VoiceCount;
    if (voices < kVoicesWanted) {
        PlatformPrintf("We need at least 4 voices for this demo.\n");
        PlatformPrintf("Driver returned %i voices to be used.", static_cast<int>(voices));
        FailAfterInit();
    }
    VN_SetTimerRate(kTickRateHz);
    // The MIDI driver hears the rate once more, now with the timer running.
    VN_SetMidiRate(kTickRateHz);

    if (LoadMusic()) {
        VN_SetMusicVolume(static_cast<std::int16_t>(DemoMusicVolume));
        VN_PlaySong(&DemoSongs[0], &DemoBank);
        DemoSongIndex = 0;
        // What the setup file asks for, not what the drivers made of it.
        const std::uint8_t format = DemoSetup.formatFlags;
        const std::uint32_t rateHz = DemoSetup.sampleRate;
        PlatformPrintf("Using %d bit %s sound at %lu Hz\n\n", (format & VN_FORMAT_16BIT) ? 16 : 8,
                       (format & VN_FORMAT_STEREO) ? "stereo" : "mono",
                       static_cast<unsigned long>(rateHz));
        DemoReportSoundOutput();
        DemoKeyLoop();
    }
    ShutDown();
    return 0;
}
