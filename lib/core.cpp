// The library core: the library's state flags, bringing the two drivers up
// and down, and starting and stopping digital output.
//
// The timer interrupt's tick service reads VN_SongPlaying, VN_MidiOk,
// VN_Initialised and VN_DigitalOk to decide which driver's Tick to call,
// while the main line writes them here. Nothing is locked and no interrupt
// is masked: every flag is volatile and written with one store of its own
// width, and the order of the stores is what keeps the interrupt away from a
// driver that is not ready (VN_Initialised goes up only once digital output
// has been started, and comes down before anything is stopped or closed).
#include <cstdint>

#include "drivers/host_services.h"
#include "lib/varnek.h"

volatile std::uint8_t VN_DigitalOk = 0;
volatile std::uint8_t VN_MidiOk = 0;
volatile std::uint8_t VN_Initialised = 0;
volatile std::uint8_t VN_SongPlaying = 0;
volatile std::int32_t VN_DigitalRunning = 0;
volatile std::int16_t VN_VoiceCount = 0;

namespace {

const char kDigitalInitFailed[] = "Error initializing the DIGITAL card.";
const char kMidiInitFailed[] = "Error initializing the MIDI card.";
const char kStartOutputFailed[] = "Error starting DIGITAL driver for playback.";

// ---------------------------------------------------------------- title banner
// Every line is 62 characters and a newline: a frame of a space and 61
// equals signs, and between the frames lines of a space, "**", 57
// characters and "**", in groups divided by dashes.
constexpr int kBannerWidth = 62;
constexpr int kBannerInnerWidth = 57;

constexpr const char* kBanner[] = {
    " =============================================================\n",
    " **                                                         **\n",
    " **                   VARNEK  version 1.0                   **\n",
    " **   A sound library for music and digital sound effects   **\n",
    " **                                                         **\n",
    " **---------------------------------------------------------**\n",
    " **  32-bit protected mode, with loadable DIGITAL and MIDI  **\n",
    " **        drivers, run from the PC timer interrupt         **\n",
    " **---------------------------------------------------------**\n",
    " **                   Press ENTER ...                       **\n",
    " =============================================================\n",
};

constexpr int Length(const char* text) {
    int n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

constexpr bool IsFrameLine(const char* line) {
    if (line[0] != ' ') return false;
    for (int i = 1; i < kBannerWidth; ++i) {
        if (line[i] != '=') return false;
    }
    return true;
}

constexpr bool IsInnerLine(const char* line) {
    constexpr int close = 3 + kBannerInnerWidth;
    return line[0] == ' ' && line[1] == '*' && line[2] == '*' && line[close] == '*' &&
           line[close + 1] == '*';
}

constexpr bool BannerIsWellFormed() {
    constexpr int count = sizeof(kBanner) / sizeof(kBanner[0]);
    for (int i = 0; i < count; ++i) {
        const char* line = kBanner[i];
        if (Length(line) != kBannerWidth + 1 || line[kBannerWidth] != '\n') return false;
        const bool frame = (i == 0 || i == count - 1);
        if (frame ? !IsFrameLine(line) : !IsInnerLine(line)) return false;
    }
    return true;
}
static_assert(BannerIsWellFormed(), "every banner line is 62 characters in its frame");

void PrintBanner() {
    for (const char* line : kBanner) PlatformPrintf("%s", line);  // one call per line
}

// Whether the drivers were brought up by a VN_Init and not yet closed. The
// two driver flags keep their values after VN_Shutdown, so this alone stops
// a second VN_Shutdown from closing a driver twice.
bool driversOpen = false;

VoiceRecord* SharedVoiceTable() {
    // The drivers receive the table's plain address; every access the
    // library makes to it stays volatile.
    return const_cast<VoiceRecord*>(VoiceTable);
}

}  // namespace

void VN_StartDigital() {
    if (VN_DigitalRunning != 0) return;
    VN_ResetVoices();
    if (VN_DigitalDriver->StartOutput() != 0) {
        VN_DigitalRunning = 1;
    } else {
        VN_LastError = kStartOutputFailed;
    }
}

void VN_StopDigital() {
    if (VN_DigitalRunning == 0) return;
    VN_DigitalRunning = 0;  // cleared before the driver starts stopping
    VN_DigitalDriver->StopOutput();
}

std::int8_t VN_Init(SetupRecord* setup, std::int8_t voicesWanted) {
    VN_Initialised = 0;
    VN_SongPlaying = 0;
    VN_DigitalOk = 1;
    VN_MidiOk = 1;
    driversOpen = true;

    PrintBanner();
    std::int8_t result = 1;
    PlatformReadKey();  // any key continues; which one does not matter

    const HostServices* const host = VN_HostServices();
    DigitalDriverOps* const digital = VN_DigitalDriver;
    // Only the low 16 bits of the result count, as a signed voice count.
    const std::int32_t granted = digital->Init(setup, SharedVoiceTable(), host, voicesWanted);
    const auto voices = static_cast<std::int16_t>(static_cast<std::uint32_t>(granted) & 0xFFFFu);
    VN_VoiceCount = voices;
    if (voices == 0) {
        VN_DigitalOk = 0;
        result = 0;
        VN_LastError = kDigitalInitFailed;
    }
    // A failed start of output leaves the driver initialised: its Tick still
    // runs and it is still closed at shutdown.
    if (VN_DigitalOk != 0) VN_StartDigital();

    VN_Initialised = 1;
    // The MIDI driver comes up whether or not the DIGITAL driver did.
    if (VN_MidiDriver->Init(setup, SharedVoiceTable(), host, digital) == 0) {
        result = 0;
        VN_MidiOk = 0;
        VN_LastError = kMidiInitFailed;
    }
    return result;
}

void VN_Shutdown() {
    // From here on the tick service calls neither driver's Tick.
    VN_SongPlaying = 0;
    VN_Initialised = 0;
    VN_StopDigital();
    if (!driversOpen) return;
    driversOpen = false;
    // Closed in the reverse order of their start.
    if (VN_MidiOk != 0) VN_MidiDriver->Close();
    if (VN_DigitalOk != 0) VN_DigitalDriver->Close();
}
