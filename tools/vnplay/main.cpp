// vnplay FILE... [--midi DRIVER] [--bank FILE]
//
// Plays VNS songs and Standard MIDI Files one after the other, live, through
// the library, a MIDI driver file and the emulated PC in real time, as a
// game would play them. The machine's sound goes where VNPC_AUDIO says (the
// host's sound device, or the capture file).
//
// On a terminal it shows, redrawn about 15 times a second: the song, its
// progress, what each MIDI channel sounds and plays (from the song's own
// events at the elapsed time, whatever driver plays it), the synthesiser's
// voices in use, and the level of the mix with its clipped samples. Keys:
// n or right for the next song, p or left for the previous one, - and =
// (or +) for the music volume, q to quit. Without a terminal it plays and
// prints one line per song as it ends. Each song's last notes ring out
// before the next song starts (tools/common/ring_out.h); after the last
// song it exits 0.
//
// The MIDI driver is vnopl3.drv unless --midi names another, looked for
// beside this program and then in the current folder (a name with a folder
// is taken as it is); the library's DIGITAL side is vnsb16.drv, found the
// same way. The bank is --bank, else varnek.vni beside the song, else in the
// current folder.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chips/opl3.h"
#include "lib/varnek.h"
#include "machine/audio_mix.h"
#include "machine/audio_output.h"
#include "machine/machine.h"
#include "machine/opl3.h"
#include "tools/common/command_line.h"
#include "tools/common/library_session.h"
#include "tools/common/ring_out.h"
#include "tools/common/setup_file.h"
#include "tools/common/song_reading.h"
#include "tools/common/text_format.h"
#include "tools/vnplay/channel_timeline.h"
#include "tools/vnplay/screen.h"
#include "tools/vnplay/song_files.h"
#include "tools/vnplay/terminal_screen.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTool[] = "vnplay";
constexpr char kDefaultMidiDriver[] = "vnopl3.drv";
constexpr char kDigitalDriver[] = "vnsb16.drv";
constexpr char kGmMidiDriver[] = "vnmpu401.drv";
constexpr char kDefaultBank[] = "varnek.vni";
constexpr std::int16_t kTickRateHz = vntools::kSessionTickRateHz;
constexpr std::int8_t kVoicesWanted = 4;
constexpr int kMaxMusicVolume = 128;
constexpr int kInitialMusicVolume = 100;
constexpr int kMusicVolumeStep = 8;
constexpr double kFrameSeconds = 1.0 / 15;  // the screen's redraw period
// The closing rest outlasts the longest ring-out, so a song never starts
// again before the next one.
constexpr double kClosingRestSeconds = vntools::kMostRingOutSeconds + 1.0;
constexpr double kDrainSeconds = 0.2;  // the sound device plays what it holds
// The two codes of a PC's extended key: 0, then the scan code.
constexpr int kExtendedKeyLead = 0;
constexpr int kScanRight = 0x4D;
constexpr int kScanLeft = 0x4B;

struct Options {
    std::vector<std::string> songs;
    std::string midi = kDefaultMidiDriver;
    std::string bank;
};

int Fail(const std::string& message) {
    return vntools::Fail(kTool, message);
}

// On standard output when asked for, as every tool's help; on standard
// error after a usage error.
void Usage(std::FILE* to) {
    std::fputs(
        "usage: vnplay FILE... [--midi DRIVER] [--bank FILE]\n"
        "  Plays VNS songs and Standard MIDI Files live through the library, the MIDI\n"
        "  driver file (default vnopl3.drv) and the emulated PC, one after the other.\n"
        "  The bank is FILE, else varnek.vni beside the song or in the current folder.\n"
        "  Keys: n / right next song, p / left previous, - / = music volume, q quit.\n",
        to);
}

bool ParseArguments(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--midi" && hasValue) {
            o.midi = argv[++i];
        } else if (arg == "--bank" && hasValue) {
            o.bank = argv[++i];
        } else if (vntools::IsUnclaimedOption(arg, error)) {
            return false;
        } else {
            o.songs.push_back(arg);
        }
    }
    if (o.songs.empty()) error = "no song to play";
    return !o.songs.empty();
}

bool IsFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// A driver file: a name with a folder as it is; a bare name beside this
// program, else in the current folder. Empty when there is none.
std::string FindDriver(const std::string& name) {
    return vntools::FindDriverFile(name, {vntools::ProgramFolder(), fs::current_path().string()});
}

// The bank for a song: --bank, else varnek.vni beside the song, else in the
// current folder (which is also what the message names when neither is).
std::string BankFor(const Options& o, const std::string& song) {
    if (!o.bank.empty()) return fs::absolute(o.bank).string();
    const fs::path beside = fs::absolute(song).parent_path() / kDefaultBank;
    if (IsFile(beside)) return beside.string();
    return (fs::current_path() / kDefaultBank).string();
}

// Why `path` cannot be the bank, or "" when it is a file to read.
std::string BankProblem(const std::string& path) {
    std::error_code ignored;
    const std::string name = vntools::Printable(path);
    if (fs::is_directory(path, ignored)) return name + " is a folder, not a bank file";
    // A device or a FIFO is there, but is never read (a FIFO would block).
    if (fs::exists(path, ignored) && !IsFile(path))
        return name + " is not a regular file, not a bank file";
    if (!IsFile(path)) return "no bank " + name + " (--bank names one)";
    return "";
}

// ---------------------------------------------------------------- the library

// The card as the setup program sets it up by default (the driver names
// are the private ones LoadDrivers gives).
SetupRecord PlayerSetup() {
    return vnsetup::ToRecord(vnsetup::Settings{});
}

// The library loads driver files by a short name from the current folder:
// the two files are linked under short names into a private folder of
// their own for the load, which is removed again at once.
bool LoadDrivers(SetupRecord& setup, const std::string& digital, const std::string& midi,
                 std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/vnplay-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        error = "cannot make a folder in " + fs::path(folder).parent_path().string() + ": " +
                std::strerror(errno);
        return false;
    }
    constexpr char kDigitalName[] = "digital.drv";
    constexpr char kMidiName[] = "midi.drv";
    std::strncpy(setup.digitalDriverFile, kDigitalName, VN_DRIVER_NAME_FIELD - 1);
    std::strncpy(setup.midiDriverFile, kMidiName, VN_DRIVER_NAME_FIELD - 1);
    std::error_code failed;
    fs::create_symlink(digital, fs::path(folder) / kDigitalName, failed);
    if (!failed) fs::create_symlink(midi, fs::path(folder) / kMidiName, failed);
    const fs::path back = fs::current_path();
    int loaded = 0;
    if (!failed && chdir(folder.c_str()) == 0) {
        loaded = VN_LoadDrivers(&setup);
        if (chdir(back.c_str()) != 0) error = "cannot return to " + back.string();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (failed) {
        error = "cannot link the driver files: " + failed.message();
        return false;
    }
    if (!loaded) {
        error = VN_MidiDriver == nullptr
                    ? midi + ": not a MIDI driver file the library can load"
                    : digital + ": not a DIGITAL driver file the library can load";
        return false;
    }
    return error.empty();
}

// ---------------------------------------------------------------- the play list

struct Song {
    vnplay::SongFile file;
    std::string bankPath;
    SongRecord record{};
    vntools::ClosingRest rest;  // on the record while it is loaded
    double seconds = 0;
    vnplay::SongTimeline timeline;
};

struct Bank {
    InstrumentBank record{};
    std::vector<std::string> names;
};

struct Player {
    Options options;
    std::string midiDriverPath;
    std::vector<std::unique_ptr<Song>> songs;
    std::map<std::string, std::unique_ptr<Bank>> banks;  // by path
    bool libraryUp = false;
    bool fullScreen = false;
    bool keys = false;
    int current = 0;
    int volume = kInitialMusicVolume;
    double songStartSeconds = 0;
    double limiterReductionDb = 0;
    // Once the song has played through: when, and the mix's peak in the
    // span of the ring-out being judged, which began at spanStartSeconds.
    double endedSeconds = -1;
    std::int32_t spanPeak = 0;
    double spanStartSeconds = 0;
    vnpc::AudioMixPeaks meterPeaks;  // since the screen last showed them
};

double MachineSeconds() {
    return double(vnpc::NowClocks()) / vnpc::kPitClockHz;
}

void ShutDownLibrary(Player& p) {
    if (!p.libraryUp) return;
    p.libraryUp = false;
    VN_StopSong();
    vntools::EndLibrarySession();
    for (auto& song : p.songs) {
        song->rest.Remove();
        VN_FreeSong(&song->record);
    }
}

// Reads every song and finds its bank before the machine plays anything,
// so that a bad file is said at once.
bool ReadInputs(Player& p, std::string& error) {
    for (const std::string& path : p.options.songs) {
        auto song = std::make_unique<Song>();
        if (!vnplay::ReadSongFile(path, song->file, error)) return false;
        for (const std::string& w : song->file.warnings) {
            std::fprintf(stderr, "vnplay: %s: %s\n", path.c_str(), w.c_str());
        }
        song->bankPath = BankFor(p.options, path);
        error = BankProblem(song->bankPath);
        if (!error.empty()) return false;
        p.songs.push_back(std::move(song));
    }
    return true;
}

bool StartLibrary(Player& p, std::string& error) {
    const std::string digital = FindDriver(kDigitalDriver);
    p.midiDriverPath = FindDriver(p.options.midi);
    if (p.midiDriverPath.empty()) {
        error =
            "no MIDI driver file " + p.options.midi + " (beside vnplay or in the current folder)";
        return false;
    }
    if (digital.empty()) {
        error = std::string("no driver file ") + kDigitalDriver + " beside vnplay or here";
        return false;
    }
    SetupRecord setup = PlayerSetup();
    if (!LoadDrivers(setup, digital, p.midiDriverPath, error)) return false;
    vntools::InitQuietly(setup, kVoicesWanted, p.keys);
    p.libraryUp = true;
    if (!VN_MidiOk) {
        error = p.midiDriverPath + ": the MIDI driver found no synthesiser it can play";
        return false;
    }
    vntools::StartSessionTimer();
    for (auto& song : p.songs) {
        auto& bank = p.banks[song->bankPath];
        if (!bank) {
            bank = std::make_unique<Bank>();
            if (!VN_LoadBank(song->bankPath.c_str(), &bank->record)) {
                error = song->bankPath + ": " + (VN_LastError ? VN_LastError : "not a bank");
                return false;
            }
            bank->names = vnplay::BankProgramNames(song->bankPath);
            if (bank->names.empty()) {
                error = song->bankPath + ": not an instrument bank (256 records, 13312 bytes)";
                return false;
            }
        }
        if (!vnplay::LoadSongFromMemory(song->file, song->record, error)) return false;
        song->seconds = vntools::SongSeconds(song->record);
        song->timeline = vnplay::BuildTimeline(song->record);
        song->rest.Add(song->record, kClosingRestSeconds);
    }
    if (!VN_SetMusicVolume(std::int16_t(p.volume))) {
        error = VN_LastError ? VN_LastError : "the driver refuses the music volume";
        return false;
    }
    return true;
}

void StartSong(Player& p, int index) {
    p.current = index;
    Song& song = *p.songs[std::size_t(index)];
    VN_StopSong();
    VN_PlaySong(&song.record, &p.banks[song.bankPath]->record);
    p.songStartSeconds = MachineSeconds();
    p.endedSeconds = -1;
}

double Elapsed(const Player& p) {
    return MachineSeconds() - p.songStartSeconds;
}

// Once through: past the tick that plays the song's last events, or the
// driver says it has started again (its pass count past 1). A song without
// a closing rest ends half a tick before that tick instead, which would
// start it again.
bool PlayedThrough(const Player& p) {
    const Song& song = *p.songs[std::size_t(p.current)];
    const double end =
        song.rest.Added() ? song.seconds + 1.0 / kTickRateHz : song.seconds - 0.5 / kTickRateHz;
    return Elapsed(p) >= end || VN_SongAux() > 1;
}

// The mix's peaks since the last look, for the level meter and the
// ring-out both.
void TakeMixPeaks(Player& p) {
    const vnpc::AudioMixPeaks peaks = vnpc::TakeAudioMixPeaks();
    p.meterPeaks.left = std::max(p.meterPeaks.left, peaks.left);
    p.meterPeaks.right = std::max(p.meterPeaks.right, peaks.right);
    p.spanPeak = std::max({p.spanPeak, peaks.left, peaks.right});
}

// The song is over once it has played through and its last notes have
// rung out, judged span by span from its end.
bool SongOver(Player& p) {
    if (p.endedSeconds < 0) {
        if (!PlayedThrough(p)) return false;
        if (!p.songs[std::size_t(p.current)]->rest.Added()) return true;
        p.endedSeconds = p.spanStartSeconds = MachineSeconds();
        p.spanPeak = 0;
        return false;
    }
    if (MachineSeconds() - p.spanStartSeconds < vntools::kRingOutSpanSeconds) return false;
    const bool over = vntools::RingOutOver(p.spanPeak, MachineSeconds() - p.endedSeconds);
    p.spanStartSeconds = MachineSeconds();
    p.spanPeak = 0;
    return over;
}

// ---------------------------------------------------------------- the screen

// The OPL3's channels keyed on now, of its 18.
int OplChannelsKeyedOn() {
    int count = 0;
    for (int c = 0; c < OPL3_CHANNELS; c++) {
        const auto keyRegister =
            static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, c));
        if (vnpc::Opl3Register(keyRegister) & OPL3_KEY_ON) count++;
    }
    return count;
}

// The voices of the synthesiser the driver plays. The GM synthesiser's
// count goes here once the machine reports it.
vnplay::VoiceView VoicesNow(const Player& p) {
    if (fs::path(p.midiDriverPath).filename() == kGmMidiDriver) return {"GM voices", -1, 0};
    if (!vnpc::Opl3Present()) return {"FM voices", -1, 0};
    return {"FM voices", OplChannelsKeyedOn(), OPL3_CHANNELS};
}

vnplay::PlayerView ViewNow(Player& p) {
    const Song& song = *p.songs[std::size_t(p.current)];
    vnplay::PlayerView v;
    v.songName = song.file.name;
    v.songNumber = p.current + 1;
    v.songCount = int(p.songs.size());
    v.bankName = vntools::Printable(fs::path(song.bankPath).filename().string());
    v.driverName = vntools::Printable(fs::path(p.midiDriverPath).filename().string());
    v.output = vnpc::AudioOutputDescription();
    v.elapsedSeconds = std::min(Elapsed(p), song.seconds);
    v.totalSeconds = song.seconds;
    for (int c = 0; c < vnplay::kMidiChannels; c++) {
        const vnplay::ChannelTimeline& channel = song.timeline.channels[std::size_t(c)];
        v.channels[std::size_t(c)] = {!channel.notes.empty(),
                                      vnplay::NotesSounding(channel, v.elapsedSeconds),
                                      vnplay::ProgramAt(channel, v.elapsedSeconds)};
    }
    const Bank& bank = *p.banks.at(song.bankPath);
    if (!bank.names.empty()) v.programNames = &bank.names;
    v.voices = VoicesNow(p);
    v.peakLeft = p.meterPeaks.left;
    v.peakRight = p.meterPeaks.right;
    p.meterPeaks = {};
    const vnpc::AudioMixStatistics mix = vnpc::AudioMixStatisticsNow();
    v.clippedSamples = mix.clippedSamples;
    v.limiterReductionDb = mix.maxGainReductionDb;
    v.musicVolume = p.volume;
    v.maxMusicVolume = kMaxMusicVolume;
    return v;
}

// ---------------------------------------------------------------- keys

enum class Action { None, Next, Previous, Louder, Softer, Quit };

Action ActionOfKey(int key) {
    if (key == kExtendedKeyLead) {
        const int scan = PlatformReadKey();
        if (scan == kScanRight) return Action::Next;
        if (scan == kScanLeft) return Action::Previous;
        return Action::None;
    }
    switch (key) {
        case 'n':
            return Action::Next;
        case 'p':
            return Action::Previous;
        case '=':
        case '+':
            return Action::Louder;
        case '-':
            return Action::Softer;
        case 'q':
            return Action::Quit;
        default:
            return Action::None;
    }
}

// Waits a moment for a key (the platform idles the host meanwhile); without
// keys, only the moment.
Action NextAction(const Player& p) {
    if (!p.keys) {
        vnpc::Idle();
        return Action::None;
    }
    return PlatformKeyWaiting() ? ActionOfKey(PlatformReadKey()) : Action::None;
}

void ChangeVolume(Player& p, int step) {
    const int wanted = std::clamp(p.volume + step, 0, kMaxMusicVolume);
    if (wanted != p.volume && VN_SetMusicVolume(std::int16_t(wanted))) p.volume = wanted;
}

void ReportSongDone(const Player& p, double played) {
    if (p.fullScreen) return;
    const Song& song = *p.songs[std::size_t(p.current)];
    std::printf("song %d of %zu: %s, %s, %s\n", p.current + 1, p.songs.size(),
                song.file.name.c_str(), vnplay::MinutesSeconds(song.seconds).c_str(),
                played + 0.5 >= song.seconds ? "played through" : "skipped");
    std::fflush(stdout);
}

// Plays the list until its end (true) or q (false).
bool Play(Player& p) {
    StartSong(p, 0);
    double nextFrame = 0;
    for (;;) {
        const Action action = NextAction(p);
        if (action == Action::Quit) return false;
        if (action == Action::Louder) ChangeVolume(p, kMusicVolumeStep);
        if (action == Action::Softer) ChangeVolume(p, -kMusicVolumeStep);
        TakeMixPeaks(p);
        const bool ended = SongOver(p);
        if (ended || action == Action::Next || action == Action::Previous) {
            ReportSongDone(p, Elapsed(p));
            const int next =
                action == Action::Previous ? std::max(p.current - 1, 0) : p.current + 1;
            if (next >= int(p.songs.size())) return true;
            StartSong(p, next);
        }
        if (p.fullScreen && MachineSeconds() >= nextFrame) {
            vnplay::DrawFrame(vnplay::ScreenLines(ViewNow(p)));
            nextFrame = MachineSeconds() + kFrameSeconds;
        }
    }
}

// After the last song has rung out: stopped, and what the sound device
// holds played.
void Drain() {
    VN_StopSong();
    const double until = MachineSeconds() + kDrainSeconds;
    while (MachineSeconds() < until) vnpc::Idle();
}

}  // namespace

int main(int argc, char** argv) {
    Player p;
    std::string error;
    if (!ParseArguments(argc, argv, p.options, error))
        return vntools::RefuseCommandLine(kTool, error, Usage);
    p.keys = isatty(STDIN_FILENO) != 0;
    p.fullScreen = isatty(STDOUT_FILENO) != 0;
    if (!ReadInputs(p, error)) return Fail(error);
    if (!StartLibrary(p, error)) {
        ShutDownLibrary(p);
        return Fail(error);
    }
    if (p.fullScreen) {
        vnplay::EnterFullScreen();
    } else {
        std::fprintf(stderr, "vnplay: sound to %s\n", vnpc::AudioOutputDescription().c_str());
    }
    if (Play(p)) Drain();
    if (p.fullScreen) vnplay::LeaveFullScreen();
    ShutDownLibrary(p);
    return 0;
}
