// vnrender SONG BANK -o OUT.wav [--png OUT.png] [--seconds N | --full]
//          [--volume V] [--opl nuked|fast|none] [--opl-writes FILE]
//          [--midi DRIVER] [--digital DRIVER] [--drivers DIR]
//
// Plays a VNS song with a VNI bank through the real library, our FM MIDI
// driver file and the emulated PC in manual time, as fast as the CPU allows,
// into a WAV file (the machine's capture), and optionally draws a PNG of the
// result: the waveform of both channels above a piano roll of the notes the
// driver keyed on. Without --seconds it plays the song once through and
// lets its last notes ring out (tools/common/ring_out.h): until the mix is
// below -60 dBFS, a few seconds at most; a song that would play for
// more than half an hour stops after ten minutes unless --seconds or --full
// asks for more. After the render it says how loud the output stage had to
// be held: the samples still clipped and the limiter's gain reduction.
//
// The driver files are looked for beside this program (or in DIR): our FM
// driver vnopl3.drv unless --midi names another MIDI driver (vnmpu401.drv
// plays through the machine's MPU-401 and its General MIDI synthesiser)
// and, for the library's DIGITAL side, vnsb16.drv unless --digital names
// another.
//
// --opl chooses the OPL3 emulator (the machine's VNPC_OPL): nuked, exact and
// the default, or fast; none boots the machine without the chip (for a MIDI
// driver that does not use it). --opl-writes also keeps the chip's register
// writes with their machine times (register_log.h), for the benchmark's
// ceiling.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "lib/varnek.h"
#include "machine/audio_mix.h"
#include "machine/audio_output.h"
#include "machine/machine.h"
#include "machine/opl_emulator.h"
#include "platform/standard_descriptors.h"
#include "tools/common/command_line.h"
#include "tools/common/driver_catalogue.h"
#include "tools/common/file_info.h"
#include "tools/common/input_file.h"
#include "tools/common/library_session.h"
#include "tools/common/output_file.h"
#include "tools/common/ring_out.h"
#include "tools/common/setup_file.h"
#include "tools/common/song_convert.h"
#include "tools/common/song_notes.h"
#include "tools/common/song_reading.h"
#include "tools/common/wav_file.h"
#include "tools/vnrender/picture.h"
#include "tools/vnrender/play_length.h"
#include "tools/vnrender/register_log.h"

namespace {

constexpr const char* kMidiDriver = "vnopl3.drv";
constexpr const char* kDefaultDigitalDriver = "vnsb16.drv";
constexpr std::int16_t kTickRateHz = vntools::kSessionTickRateHz;
constexpr std::int8_t kVoicesWanted = 4;
constexpr std::int16_t kDefaultVolume = 100;
// The closing rest outlasts the longest ring-out, so the song never starts
// again before it is stopped.
constexpr double kClosingRestSeconds = vntools::kMostRingOutSeconds + 1.0;
constexpr double kMaxSeconds = vnrender::kMaxPlaySeconds;
constexpr std::size_t kMaxBankBytes = 16u * 1024 * 1024;
constexpr std::size_t kMaxSongBytes = 16u * 1024 * 1024;
constexpr double kProgressAfterSeconds = 0.5;  // a render this long shows its progress
constexpr double kProgressEverySeconds = 0.2;
constexpr double kStepSeconds = 0.05;  // machine time per step of the render loop

struct Options {
    std::string song, bank, wav, png, midi = kMidiDriver, digital = kDefaultDigitalDriver, drivers;
    std::string oplWrites;
    vnpc::OplEmulatorKind opl = vnpc::OplEmulatorKind::Nuked;
    bool noOpl = false;  // --opl none: the machine without the chip
    double seconds = 0;  // 0: the song once through
    bool full = false;   // once through however long (up to kMaxSeconds)
    long volume = kDefaultVolume;
};

void Usage(std::FILE* to) {
    std::fputs(
        "usage: vnrender SONG.vns BANK.vni -o OUT.wav [--png OUT.png] [--seconds N | --full]\n"
        "                [--volume 0-128] [--midi DRIVER] [--digital DRIVER] [--drivers DIR]\n"
        "                [--opl nuked|fast|none] [--opl-writes FILE]\n"
        "  Plays the song through the library, the FM MIDI driver and the emulated PC\n"
        "  as fast as it can, into OUT.wav; --png also draws the waveform and a piano\n"
        "  roll of the notes played, coloured by MIDI channel. Without --seconds the\n"
        "  song plays once through; one longer than 30 minutes stops after 10 unless\n"
        "  --full asks for all of it (an hour at most). Prints the notes played, the\n"
        "  samples clipped and the limiter's gain reduction. --opl picks the OPL3\n"
        "  emulator: nuked (exact, the default) or fast (cheaper, close), or none for\n"
        "  a machine without the chip; --opl-writes keeps the chip's register writes\n"
        "  with their machine times.\n",
        to);
}

int Fail(const std::string& message) {
    return vntools::Fail("vnrender", message);
}

bool ParseNumber(const char* text, double low, double high, double& out) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(value >= low && value <= high)) return false;
    out = value;
    return true;
}

// Fills `o`; false with a message for anything it cannot take.
bool ParseArguments(int argc, char** argv, Options& o, std::string& error) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto value = [&]() { return std::string(argv[++i]); };
        if (arg == "--full") {
            o.full = true;
        } else if ((arg == "-o" || arg == "--output") && hasValue) {
            o.wav = value();
        } else if (arg == "--png" && hasValue) {
            o.png = value();
        } else if (arg == "--seconds" && hasValue) {
            double s;
            if (!ParseNumber(argv[++i], 0.001, kMaxSeconds, s)) {
                error = "--seconds takes a length of more than 0 and at most 3600 seconds";
                return false;
            }
            o.seconds = s;
        } else if (arg == "--volume" && hasValue) {
            double v;
            if (!ParseNumber(argv[++i], 0, 128, v) || v != double(long(v))) {
                error = "--volume takes a whole number from 0 to 128";
                return false;
            }
            o.volume = long(v);
        } else if (arg == "--opl" && hasValue) {
            const std::string name = value();
            o.noOpl = name == "none";
            if (!o.noOpl && !vnpc::OplEmulatorFromName(name.c_str(), o.opl)) {
                error = "--opl takes nuked, fast or none";
                return false;
            }
        } else if (arg == "--opl-writes" && hasValue) {
            o.oplWrites = value();
        } else if (arg == "--midi" && hasValue) {
            o.midi = value();
        } else if (arg == "--digital" && hasValue) {
            o.digital = value();
        } else if (arg == "--drivers" && hasValue) {
            o.drivers = value();
        } else if (vntools::IsUnclaimedOption(arg, error)) {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (o.full && o.seconds > 0) {
        error = "--seconds and --full ask for different lengths; give one";
        return false;
    }
    if (o.noOpl && !o.oplWrites.empty()) {
        error = "--opl-writes needs the chip; --opl none leaves it out";
        return false;
    }
    if (positional.size() != 2 || o.wav.empty()) {
        error = "a song, a bank and -o OUT.wav are needed";
        return false;
    }
    o.song = positional[0];
    o.bank = positional[1];
    if (o.midi.size() + 1 > VN_DRIVER_NAME_FIELD || o.midi.find('/') != std::string::npos) {
        error = "--midi takes a driver file name of at most 15 characters, without a folder";
        return false;
    }
    if (o.digital.size() + 1 > VN_DRIVER_NAME_FIELD || o.digital.find('/') != std::string::npos) {
        error = "--digital takes a driver file name of at most 15 characters, without a folder";
        return false;
    }
    return true;
}

std::string Absolute(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::absolute(path, ignored).string();
}

// The card as the setup program sets it up by default, with the drivers
// asked for.
SetupRecord RenderSetup(const Options& o) {
    vnsetup::Settings settings;
    settings.digitalDriver = o.digital;
    settings.midiDriver = o.midi;
    return vnsetup::ToRecord(settings);
}

double MachineSeconds() {
    return double(vnpc::NowClocks()) / vnpc::kPitClockHz;
}

// A line on the terminal that says how far a long render has come,
// rewritten in place and cleared at the end. It shows only when standard
// error is a terminal and the render has taken a moment already.
class Progress {
  public:
    Progress(double startSeconds, double totalSeconds)
        : start_(startSeconds),
          total_(totalSeconds),
          terminal_(isatty(STDERR_FILENO) == 1),
          began_(std::chrono::steady_clock::now()) {}
    ~Progress() { Clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(double machineSeconds) {
        if (!terminal_) return;
        const double wall = WallSeconds();
        if (wall < kProgressAfterSeconds || (shown_ && wall - lastShown_ < kProgressEverySeconds))
            return;
        const double done = std::clamp(machineSeconds - start_, 0.0, total_);
        std::fprintf(stderr, "\rvnrender: %.1f of %.1f s rendered (%.0f %%)\033[K", done, total_,
                     total_ > 0 ? 100.0 * done / total_ : 100.0);
        shown_ = true;
        lastShown_ = wall;
    }
    void Clear() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

  private:
    double WallSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    }

    double start_, total_;
    bool terminal_;
    std::chrono::steady_clock::time_point began_;
    bool shown_ = false;
    double lastShown_ = 0;
};

// Moves machine time to `seconds` (rounded up to a whole clock), in steps.
void AdvanceTo(double seconds, Progress& progress) {
    const auto target = static_cast<std::uint64_t>(std::ceil(seconds * vnpc::kPitClockHz));
    const auto step = static_cast<std::uint64_t>(kStepSeconds * vnpc::kPitClockHz);
    for (std::uint64_t now = vnpc::NowClocks(); now < target; now = vnpc::NowClocks()) {
        vnpc::AdvanceClocks(std::min(step, target - now));
        progress.Update(MachineSeconds());
    }
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A magnitude of the mix in dB below (or above) 16-bit full scale.
double PeakDbfs(std::int32_t peak) {
    return peak > 0 ? 20.0 * std::log10(double(peak) / 32767.0)
                    : -std::numeric_limits<double>::infinity();
}

// Plays on past the song's end (its closing rest holds the sequencer)
// until the tick that plays its last events has come and the notes they
// release have rung out.
void PlayToTheEndAndRingOut(double endSeconds, Progress& progress) {
    AdvanceTo(endSeconds + 1.0 / kTickRateHz, progress);
    const double ended = MachineSeconds();
    vnpc::TakeAudioMixPeaks();  // the first span starts here
    for (;;) {
        AdvanceTo(MachineSeconds() + vntools::kRingOutSpanSeconds, progress);
        const vnpc::AudioMixPeaks span = vnpc::TakeAudioMixPeaks();
        if (vntools::RingOutOver(std::max(span.left, span.right), MachineSeconds() - ended)) return;
    }
}

// A song without a closing rest: stops just before the tick that
// would start it again (half a tick early), watching for the start in the
// last second in case the clocks disagree by more.
void StopBeforeTheSongStartsAgain(double endSeconds, Progress& progress) {
    const double end = endSeconds - 0.5 / kTickRateHz;
    AdvanceTo(std::max(MachineSeconds(), end - 1.0), progress);
    while (MachineSeconds() < end && VN_SongAux() == 1)
        AdvanceTo(MachineSeconds() + 1.0 / kTickRateHz, progress);
}

// What a render made besides the sound.
struct Rendered {
    double seconds = 0;                    // of sound, the tail included
    std::vector<vntools::MidiNote> notes;  // the song's notes heard, in its time
    vnpc::AudioMixStatistics mix;          // the output stage's record
};

// Plays the song into the capture.
int Render(const Options& o, Rendered& rendered) {
    static SongRecord song{};
    static InstrumentBank bank{};
    SetupRecord setup = RenderSetup(o);
    if (!VN_LoadDrivers(&setup))
        return Fail(VN_LastError ? VN_LastError : "the driver files do not load");
    vntools::InitQuietly(setup, kVoicesWanted, false);
    if (!VN_MidiOk) {
        VN_Shutdown();
        return Fail("Error initializing the MIDI card.");
    }
    vntools::StartSessionTimer();
    auto stop = [&](const char* message) {
        VN_StopSong();
        vntools::EndLibrarySession();
        VN_FreeSong(&song);
        return Fail(o.song + ": " + message);
    };
    if (!VN_LoadBank(o.bank.c_str(), &bank)) return stop(VN_LastError);
    if (!VN_LoadSong(o.song.c_str(), &song)) return stop(VN_LastError);
    if (!VN_SetMusicVolume(std::int16_t(o.volume))) return stop(VN_LastError);

    const double start = MachineSeconds();
    const double songSeconds = vntools::SongSeconds(song);
    const vnrender::PlayLength length = vnrender::ChoosePlayLength(songSeconds, o.seconds, o.full);
    if (!length.notice.empty())
        std::fprintf(stderr, "vnrender: %s %s\n", o.song.c_str(), length.notice.c_str());
    const double playSeconds = length.seconds;
    vntools::ClosingRest rest;
    if (length.onceThrough) rest.Add(song, kClosingRestSeconds);
    Progress progress(start, playSeconds + (length.onceThrough ? vntools::kMostRingOutSeconds : 0));
    VN_PlaySong(&song, &bank);
    if (!length.onceThrough) {
        AdvanceTo(start + playSeconds, progress);
    } else if (rest.Added()) {
        PlayToTheEndAndRingOut(start + songSeconds, progress);
    } else {
        StopBeforeTheSongStartsAgain(start + songSeconds, progress);
    }
    VN_StopSong();
    rest.Remove();
    rendered.seconds = MachineSeconds() - start;
    progress.Clear();
    rendered.notes = vntools::NotesPlayed(vntools::SongNotes(song), songSeconds, playSeconds);
    rendered.mix = vnpc::AudioMixStatisticsNow();
    vntools::EndLibrarySession();
    VN_FreeSong(&song);
    return 0;
}

// The bank is one the library can load, by vninfo's reading of it.
bool CheckBank(const std::string& path, std::string& error) {
    vntools::Bytes bytes;
    if (!vntools::ReadWholeFile(path, kMaxBankBytes, bytes, error)) {
        error = "cannot read the bank " + error;
        return false;
    }
    const std::string problem = vninfo::BankProblem(path, vninfo::ByteView(bytes));
    if (problem.empty()) return true;
    error = path + ": " + problem + "; nothing written";
    return false;
}

// The song holds the chunks it announces, by the converter's reading of
// it: the library reads a cut file's missing chunk headers as empty tracks
// and says it is out of memory. Its warnings (an empty track, too many
// tracks) say beforehand why the library will balk. Anything else than a
// VNS song is left to the library to refuse.
bool CheckSong(const std::string& path, std::string& error) {
    vntools::Bytes bytes;
    if (!vntools::ReadWholeFile(path, kMaxSongBytes, bytes, error)) {
        error = "cannot read the song " + error;
        return false;
    }
    if (vnsconv::Identify(bytes) != vnsconv::Kind::Vns) return true;
    const vnsconv::Result read = vnsconv::Convert(bytes);
    for (const std::string& warning : read.warnings)
        std::fprintf(stderr, "vnrender: %s: %s\n", path.c_str(), warning.c_str());
    if (read.ok) return true;
    error = path + ": " + read.error + "; nothing written";
    return false;
}

// Every input is a regular file (a FIFO would block the loader) and no
// output is one of them: the song, the bank and the driver files are read
// after the capture has begun to overwrite the output.
bool CheckInputsAndOutputs(const Options& o, const std::string& folder, std::string& error) {
    std::vector<std::pair<std::string, std::string>> inputs = {{"the song", o.song},
                                                               {"the bank", o.bank}};
    for (const std::string& name : {o.midi, o.digital}) {
        const std::string path = folder + "/" + name;
        if (access(path.c_str(), F_OK) != 0) {
            error = "no driver file " + path;
            return false;
        }
        inputs.emplace_back("the driver file", path);
    }
    // The library cannot tell a MIDI driver's table from a DIGITAL one's (the
    // one is the other's size and more), and calling one as the other
    // crashes, so each file's own description says which kind it is.
    for (const auto& [name, kind] : {std::pair{o.digital, vnsetup::DriverKind::Digital},
                                     std::pair{o.midi, vnsetup::DriverKind::Midi}}) {
        error = vnsetup::KindProblem(folder, name, kind);
        if (!error.empty()) return false;
    }
    for (const auto& [what, path] : inputs) {
        vntools::FileIdentity identity;
        if (!vntools::CheckRegularInput(path, identity, error)) {
            error = "cannot read " + what + " " + error;
            return false;
        }
        for (const std::string* out : {&o.wav, &o.png, &o.oplWrites}) {
            if (!out->empty() && vntools::IsSameFile(*out, identity)) {
                error = *out + " is " + what + " " + path + "; nothing written";
                return false;
            }
        }
    }
    if (o.wav == o.png || o.wav == o.oplWrites || (!o.png.empty() && o.png == o.oplWrites)) {
        error = "two outputs are the same file " +
                (o.wav == o.png || o.wav == o.oplWrites ? o.wav : o.png) + "; nothing written";
        return false;
    }
    return true;
}

// The capture is whole: its header agrees with its length and it holds
// every frame rendered. A write that failed (a full disk) leaves it short.
bool CheckCapture(const std::string& staging, const std::string& out, std::uint64_t frames,
                  std::string& error) {
    constexpr std::uint64_t kFrameBytes = 4;  // 16-bit stereo
    vntools::Bytes header(vntools::kWavHeaderBytes);
    struct stat st {};
    const int fd = open(staging.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && fstat(fd, &st) == 0 &&
                      pread(fd, header.data(), header.size(), 0) == ssize_t(header.size());
    if (fd >= 0) close(fd);
    vntools::WavSound head;
    std::string problem;
    const std::uint64_t size = read ? std::uint64_t(st.st_size) : 0;
    const bool whole = read && vntools::DecodeWav(header, head, problem) &&
                       head.dataOffset == vntools::kWavHeaderBytes &&
                       head.declaredDataBytes + vntools::kWavHeaderBytes == size &&
                       head.declaredRiffBytes + 8u == size;
    const std::uint64_t kept = whole ? head.declaredDataBytes / kFrameBytes : 0;
    if (kept < frames) {
        char text[160];
        std::snprintf(text, sizeof text, "a write failed; %.2f s of %.2f s were kept",
                      double(kept) / vnpc::kAudioRateHz, double(frames) / vnpc::kAudioRateHz);
        error = "cannot write " + out + ": " + text + ", nothing written";
        return false;
    }
    return true;
}

// The rendered sound, read back for the picture.
bool ReadCapture(const std::string& staging, vntools::WavSound& sound, std::string& error) {
    constexpr std::size_t kMaxBytes = std::size_t(kMaxSeconds * vnpc::kAudioRateHz * 4) + 4096;
    vntools::Bytes bytes;
    if (!vntools::ReadWholeFile(staging, kMaxBytes, bytes, error)) return false;
    if (vntools::DecodeWav(bytes, sound, error)) return true;
    error = staging + ": " + error;
    return false;
}

// The waveform and the notes of the rendered sound, drawn into the
// picture's staging file.
bool DrawPicture(const std::string& capture, const Rendered& rendered,
                 const vntools::StagedOutput& picture, std::string& error) {
    vntools::WavSound sound;
    return ReadCapture(capture, sound, error) &&
           vnrender::WritePicture(picture.StagingPath(), sound, rendered.notes, rendered.seconds,
                                  error);
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    Options o;
    std::string error;
    if (!ParseArguments(argc, argv, o, error))
        return vntools::RefuseCommandLine("vnrender", error, Usage);
    o.song = Absolute(o.song);
    o.bank = Absolute(o.bank);
    o.wav = Absolute(o.wav);
    if (!o.png.empty()) o.png = Absolute(o.png);
    if (!o.oplWrites.empty()) o.oplWrites = Absolute(o.oplWrites);
    const std::string folder = o.drivers.empty() ? vntools::ProgramFolder() : Absolute(o.drivers);
    if (!CheckInputsAndOutputs(o, folder, error) || !CheckSong(o.song, error) ||
        !CheckBank(o.bank, error))
        return Fail(error);

    // Every output goes to a staging file beside it that becomes the output
    // only once all are whole; an existing output stays as it was until
    // then, and an output that cannot be written fails the run before it
    // renders, with nothing written.
    vntools::StagedOutput output, picture, registerLog;
    if (!output.Begin(o.wav, error) || (!o.png.empty() && !picture.Begin(o.png, error)) ||
        (!o.oplWrites.empty() && !registerLog.Begin(o.oplWrites, error))) {
        return Fail(error);
    }
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.audioOutput = "capture";
    config.oplEmulator = o.opl;
    config.opl3 = !o.noOpl;
    config.capturePath = output.StagingPath();
    // The FM driver needs no SoundFont (tens of milliseconds to load).
    config.mpu401 = o.midi != kMidiDriver;
    // The chip's register writes from its first on, only when asked for.
    std::unique_ptr<vnrender::RegisterRecorder> writes;
    if (!o.oplWrites.empty()) writes = std::make_unique<vnrender::RegisterRecorder>();
    vnpc::Boot(config);
    if (vnpc::AudioOutputInUse() != vnpc::AudioOutputKind::Capture) {
        vnpc::Shutdown();
        return Fail("cannot write " + o.wav);
    }
    if (chdir(folder.c_str()) != 0) {
        vnpc::Shutdown();
        return Fail("cannot enter " + folder);
    }
    const double cpuBefore = CpuSeconds();
    Rendered rendered;
    const int status = Render(o, rendered);
    const double seconds = rendered.seconds;
    const std::uint64_t frames = vnpc::AudioFrameAt(vnpc::NowClocks());
    vnpc::Shutdown();  // finishes the capture file
    const double cpu = CpuSeconds() - cpuBefore;
    if (status != 0) return status;
    if (!CheckCapture(output.StagingPath(), o.wav, frames, error) ||
        (!o.png.empty() && !DrawPicture(output.StagingPath(), rendered, picture, error)) ||
        (!o.oplWrites.empty() &&
         !vnrender::WriteRegisterLog(registerLog.StagingPath(), writes->Writes(), error)) ||
        !output.Commit(error) || (!o.png.empty() && !picture.Commit(error)) ||
        (!o.oplWrites.empty() && !registerLog.Commit(error))) {
        return Fail(error);
    }
    std::printf(
        "vnrender: %.2f s of music into %s in %.2f s of CPU (%.1f x real time), %zu notes\n",
        seconds, o.wav.c_str(), cpu, cpu > 0 ? seconds / cpu : 0.0, rendered.notes.size());
    const vnpc::AudioMixStatistics& mix = rendered.mix;
    std::printf(
        "vnrender: %llu samples clipped; the limiter held %.2f %% of the frames down, by "
        "%.1f dB at most; the mix peaked at %.1f dBFS before it\n",
        static_cast<unsigned long long>(mix.clippedSamples),
        mix.frames ? 100.0 * double(mix.framesLimited) / double(mix.frames) : 0.0,
        mix.maxGainReductionDb, PeakDbfs(mix.mixPeak));
    if (!o.png.empty()) std::printf("vnrender: picture in %s\n", o.png.c_str());
    return 0;
}
