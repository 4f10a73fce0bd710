// vnlevel WAD [--programs P,P,...|kit] [--write FILE] [--rounds N]
//
// Measures how loud each melodic program of the bank that vnibank builds
// from WAD sounds through our FM driver against the same notes through our
// General MIDI driver (the MPU-401's synthesiser), and with --write levels
// the bank: it writes the table of program_levels.cpp anew so that every
// program is as loud through both.
//
// The notes: for each program, in a slot of its own, a rising arpeggio and
// a held chord around the middle of the program family's range, then a
// rest for the release; for the percussion kit, a beat of its commonest
// sounds (kick, snare, hi-hats, cymbals, toms), whose level is one for the
// whole kit; vnrender (beside this program) renders the whole
// song once through each driver. The loudness of a slot is its K-weighted
// mean square (the weighting loudness meters use, so that a bass and a
// piccolo are judged as a listener hears them), in dB; the FM driver's less
// the General MIDI driver's is how much too loud the FM program is.
//
// Levelling: the bank is built with the current table, measured, the table
// moved by the differences in whole total-level steps, and the FM side
// measured again, for --rounds rounds (3 by default) or until every program
// is within a step. A program that would need to be louder than its loudest
// heard operator allows stays as loud as it can be, and is said.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "chips/midi.h"
#include "drivers/driver_abi.h"
#include "platform/standard_descriptors.h"
#include "tools/common/command_line.h"
#include "tools/common/driver_files.h"
#include "tools/common/input_file.h"
#include "tools/common/midi_track_bytes.h"
#include "tools/common/output_file.h"
#include "tools/common/wav_file.h"
#include "tools/vnibank/genmidi_bank.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kTool[] = "vnlevel";

// The song: 96 ticks a quarter at 120 bpm, a tick 1/192 s.
constexpr int kTicksPerSecond = 192;
constexpr int kNoteTicks = 48;      // each note of the arpeggio: 0.25 s
constexpr int kChordTicks = 96;     // the held chord: 0.5 s
constexpr int kSlotTicks = 432;     // 2.25 s a program
constexpr int kMeasureTicks = 384;  // the notes and 0.5 s of their release
constexpr int kQuietTicks = 10;     // sound cut this long before the next slot
constexpr std::uint8_t kVelocity = 100;
constexpr std::uint8_t kChannelVolume = 100;
constexpr std::uint8_t kCcVolume = 7;
constexpr std::uint8_t kCcAllSoundOff = 120;
constexpr int kDefaultRounds = 3;
constexpr int kKit = vnibank::kProgramCount;  // the slot of the percussion kit
constexpr int kSlotKinds = vnibank::kProgramCount + 1;
constexpr std::uint8_t kPercussionChannel = 9;
constexpr int kBeatTicks = 24;  // an eighth note
// The kit's beat, one sound an eighth: kick, hi-hat, snare, crash, toms, ride.
constexpr std::uint8_t kBeat[] = {36, 42, 38, 42, 36, 42, 38, 46, 49, 45, 47, 50, 51, 42, 38, 42};
constexpr int kMostSteps = 63;  // a total level's range

// The middle of each family's range (programs / 8): pianos, chromatic
// percussion, organs, guitars, basses, strings, ensembles, brass, reeds,
// pipes, synth leads, pads and effects, ethnic, percussive, effects.
constexpr std::uint8_t kFamilyRoot[16] = {60, 72, 60, 52, 36, 55, 60, 60,
                                          60, 72, 60, 60, 60, 60, 60, 60};

struct Options {
    std::string wad;
    std::vector<int> programs;  // all when empty
    std::string write;
    int rounds = kDefaultRounds;
};

int Fail(const std::string& message) {
    return vntools::Fail(kTool, message);
}

// On standard output when asked for, as every tool's help; on standard
// error after a usage error.
void Usage(std::FILE* to) {
    std::fputs(
        "usage: vnlevel WAD [--programs P,P,...] [--write FILE] [--rounds N]\n"
        "  Measures each melodic program of the bank built from WAD through the FM\n"
        "  driver against the General MIDI driver playing the same notes; --write\n"
        "  levels the bank and writes the table of program_levels.cpp to FILE.\n",
        to);
}

bool ParsePrograms(const std::string& text, std::vector<int>& programs) {
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        if (item == "kit") {
            programs.push_back(kKit);
            continue;
        }
        const long p = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || p < 0 || p >= vnibank::kProgramCount) return false;
        programs.push_back(int(p));
    }
    return !programs.empty();
}

bool ParseArguments(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--programs" && hasValue) {
            if (!ParsePrograms(argv[++i], o.programs)) {
                error = "--programs takes program numbers 0-127 and kit, separated by commas";
                return false;
            }
        } else if (arg == "--write" && hasValue) {
            o.write = argv[++i];
        } else if (arg == "--rounds" && hasValue) {
            o.rounds = std::atoi(argv[++i]);
            if (o.rounds < 1 || o.rounds > 10) {
                error = "--rounds takes 1 to 10";
                return false;
            }
        } else if (vntools::IsUnclaimedOption(arg, error)) {
            return false;
        } else if (o.wad.empty()) {
            o.wad = arg;
        } else {
            error = "one WAD file only";
            return false;
        }
    }
    if (o.wad.empty()) error = "a WAD file with a GENMIDI lump is needed";
    if (!o.write.empty() && !o.programs.empty()) error = "--write levels every program and the kit";
    if (o.programs.empty()) {
        for (int p = 0; p < kSlotKinds; p++) o.programs.push_back(p);
    }
    return error.empty();
}

// ---------------------------------------------------------------- the song

class Track {
  public:
    void At(int tick, std::initializer_list<std::uint8_t> event) {
        vntools::AppendVarLen(bytes_, std::uint32_t(tick - now_));
        bytes_.insert(bytes_.end(), event);
        now_ = tick;
    }
    vnibank::Bytes Song() const {
        vnibank::Bytes track = bytes_;
        track.insert(track.end(), {0x00, MIDI_META, MIDI_META_END_OF_TRACK, 0x00});
        // The song's header: format 0, one track, 96 ticks a quarter.
        vnibank::Bytes song = {'V', 'A', 'R', '-', 'N', 'E', 'K', 0, 0, 0, 0, 1, 0, 96};
        const auto chunk = vntools::TrackChunkHeader(std::uint32_t(track.size()));
        song.insert(song.end(), chunk.begin(), chunk.end());
        song.insert(song.end(), track.begin(), track.end());
        return song;
    }

  private:
    vnibank::Bytes bytes_;
    int now_ = 0;
};

// Slot s plays program `program`: the arpeggio root, third, fifth and
// octave, then root, fifth and octave together.
void AddKitSlot(Track& t, int slot) {
    const int start = slot * kSlotTicks;
    int tick = start;
    for (const std::uint8_t key : kBeat) {
        t.At(tick, {0x90 | kPercussionChannel, key, kVelocity});
        t.At(tick + kBeatTicks / 2, {0x80 | kPercussionChannel, key, 0});
        tick += kBeatTicks;
    }
    t.At(start + kSlotTicks - kQuietTicks, {0xB0 | kPercussionChannel, kCcAllSoundOff, 0});
}

void AddSlot(Track& t, int slot, int program) {
    if (program == kKit) return AddKitSlot(t, slot);
    const int start = slot * kSlotTicks;
    const std::uint8_t root = kFamilyRoot[program / 8];
    t.At(start, {0xC0, std::uint8_t(program)});
    t.At(start, {0xB0, kCcVolume, kChannelVolume});
    int tick = start;
    for (const int step : {0, 4, 7, 12}) {
        t.At(tick, {0x90, std::uint8_t(root + step), kVelocity});
        t.At(tick + kNoteTicks, {0x80, std::uint8_t(root + step), 0});
        tick += kNoteTicks;
    }
    for (const int step : {0, 7, 12}) t.At(tick, {0x90, std::uint8_t(root + step), kVelocity});
    for (const int step : {0, 7, 12})
        t.At(tick + kChordTicks, {0x80, std::uint8_t(root + step), 0});
    t.At(start + kSlotTicks - kQuietTicks, {0xB0, kCcAllSoundOff, 0});
}

vnibank::Bytes LevelSong(const std::vector<int>& programs) {
    Track t;
    for (std::size_t s = 0; s < programs.size(); s++) AddSlot(t, int(s), programs[s]);
    t.At(int(programs.size()) * kSlotTicks, {0xB0, kCcAllSoundOff, 0});
    return t.Song();
}

// ---------------------------------------------------------------- loudness

// One biquad section of the K-weighting, run over a signal.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The two stages of the K-weighting at `rateHz`: a high shelf of +4 dB
// above 1.7 kHz (the head's effect) and a high pass at 38 Hz.
std::vector<Biquad> KWeighting(double rateHz) {
    const double pi = std::acos(-1.0);
    const double shelfHz = 1681.974450955533, shelfDb = 3.999843853973347,
                 shelfQ = 0.7071752369554196;
    const double passHz = 38.13547087602444, passQ = 0.5003270373238773;
    const double a = std::pow(10.0, shelfDb / 40);
    double w = 2 * pi * shelfHz / rateHz;
    double alpha = std::sin(w) / (2 * shelfQ);
    double c = std::cos(w);
    const double s0 = (a + 1) - (a - 1) * c + 2 * std::sqrt(a) * alpha;
    Biquad shelf{a * ((a + 1) + (a - 1) * c + 2 * std::sqrt(a) * alpha) / s0,
                 -2 * a * ((a - 1) + (a + 1) * c) / s0,
                 a * ((a + 1) + (a - 1) * c - 2 * std::sqrt(a) * alpha) / s0,
                 2 * ((a - 1) - (a + 1) * c) / s0,
                 ((a + 1) - (a - 1) * c - 2 * std::sqrt(a) * alpha) / s0};
    w = 2 * pi * passHz / rateHz;
    alpha = std::sin(w) / (2 * passQ);
    c = std::cos(w);
    const double p0 = 1 + alpha;
    Biquad pass{(1 + c) / 2 / p0, -(1 + c) / p0, (1 + c) / 2 / p0, -2 * c / p0, (1 - alpha) / p0};
    return {shelf, pass};
}

// The K-weighted mean square of each slot's measured span, both channels.
std::vector<double> SlotLoudnessDb(const vntools::WavSound& sound, std::size_t slots) {
    const double rate = sound.format.rateHz;
    std::vector<double> squares(sound.Frames(), 0.0);
    for (unsigned channel = 0; channel < sound.format.channels; channel++) {
        std::vector<Biquad> filter = KWeighting(rate);
        for (std::size_t f = 0; f < sound.Frames(); f++) {
            double x = sound.Sample16(f, channel) / 32768.0;
            for (Biquad& stage : filter) x = stage.Step(x);
            squares[f] += x * x;
        }
    }
    std::vector<double> loudness;
    for (std::size_t s = 0; s < slots; s++) {
        const auto from = std::size_t(double(s * kSlotTicks) / kTicksPerSecond * rate);
        const auto to = std::min(
            sound.Frames(), from + std::size_t(double(kMeasureTicks) / kTicksPerSecond * rate));
        double sum = 0;
        for (std::size_t f = from; f < to; f++) sum += squares[f];
        const double mean = to > from ? sum / double(to - from) : 0;
        loudness.push_back(mean > 0 ? 10 * std::log10(mean) : -200.0);
    }
    return loudness;
}

// ---------------------------------------------------------------- rendering

bool Run(const std::vector<std::string>& args, std::string& error) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // vnrender's report of each render is not ours to show.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        error = "cannot run " + args[0];
        return false;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = args[0] + " failed";
        return false;
    }
    return true;
}

// Renders the song through `driver` with `bank`; the loudness of each slot.
bool Measure(const fs::path& folder, const std::string& driver, const std::string& bank,
             std::size_t slots, std::vector<double>& loudness, std::string& error) {
    const std::string wav = (folder / (driver + ".wav")).string();
    if (!Run({vntools::ProgramFolder() + "/vnrender", (folder / "level.vns").string(), bank, "-o",
              wav, "--midi", driver, "--volume", "128"},
             error))
        return false;
    vntools::Bytes bytes;
    vntools::WavSound sound;
    if (!vntools::ReadWholeFile(wav, std::size_t(1) << 30, bytes, error) ||
        !vntools::DecodeWav(bytes, sound, error))
        return false;
    loudness = SlotLoudnessDb(sound, slots);
    return true;
}

bool WriteBank(const vnibank::Bytes& genmidi, const std::int8_t* levels, const std::string& path,
               vnibank::Bytes& bank, std::string& error) {
    return vnibank::BuildBank(genmidi, bank, error, levels, levels[kKit]) &&
           vntools::WriteWholeFile(path, bank, error);
}

std::string ProgramName(const vnibank::Bytes& bank, int program) {
    if (program == kKit) return "(percussion kit)";
    const char* field = reinterpret_cast<const char*>(
        &bank[std::size_t(program) * VNI_RECORD_SIZE + VNI_NAME_OFFSET]);
    std::size_t n = 0;
    while (n + 1 < VNI_NAME_SIZE && field[n] >= ' ' && field[n] < 0x7F) n++;
    return std::string(field, n);
}

// The steps of the heard operator that can take the fewest more: how much
// louder the program can still be made.
int RecordHeadroomSteps(const vnibank::Bytes& bank, std::size_t record) {
    const std::uint8_t* data = &bank[record * VNI_RECORD_SIZE + VNI_DATA_OFFSET];
    int level = data[VN_INST_CAR_LEVEL] & VN_INST_LEVEL_MASK;
    if (data[VN_INST_FEEDBACK_CONNECTION] & VN_INST_CONNECTION_ADDITIVE)
        level = std::min(level, int(data[VN_INST_MOD_LEVEL] & VN_INST_LEVEL_MASK));
    return level;
}

// For the kit, that of the beat's loudest-made sound.
int HeadroomSteps(const vnibank::Bytes& bank, int program) {
    if (program != kKit) return RecordHeadroomSteps(bank, std::size_t(program));
    int level = kMostSteps;
    for (const std::uint8_t key : kBeat)
        level = std::min(level, RecordHeadroomSteps(bank, VNI_SET_SIZE + key));
    return level;
}

void PrintTable(const char* title, const std::vector<int>& programs, const vnibank::Bytes& bank,
                const std::vector<double>& fm, const std::vector<double>& gm,
                const std::int8_t* levels) {
    std::printf("%s\n", title);
    std::printf("program  name                          FM dB   GM dB  FM-GM  steps\n");
    double worst = 0;
    for (std::size_t s = 0; s < programs.size(); s++) {
        const double difference = fm[s] - gm[s];
        worst = std::max(worst, std::abs(difference));
        const bool atFullLevel =
            HeadroomSteps(bank, programs[s]) == 0 && difference < -vnibank::kLevelStepDb;
        std::printf("%7d  %-28s %6.1f  %6.1f  %+5.1f  %+5d%s\n", programs[s],
                    ProgramName(bank, programs[s]).c_str(), fm[s], gm[s], difference,
                    levels[programs[s]], atFullLevel ? "  at full level" : "");
    }
    std::printf("largest difference %.1f dB\n", worst);
    std::printf(
        "(steps: total-level steps of 0.75 dB from the source bank, positive softer;\n"
        " at full level: its carrier can go no louder)\n");
}

// The table source, as program_levels.cpp holds it (laid out as the tree's
// formatter lays it out): each program's steps with its name and the
// difference left after levelling, where it was measured.
std::string TableSource(const std::int8_t* levels, const vnibank::Bytes& bank,
                        const std::vector<int>& programs, const std::vector<double>& fm,
                        const std::vector<double>& gm) {
    std::vector<std::string> notes(kSlotKinds);
    for (std::size_t s = 0; s < programs.size(); s++) {
        char text[96];
        const bool atFullLevel =
            HeadroomSteps(bank, programs[s]) == 0 && fm[s] - gm[s] < -vnibank::kLevelStepDb;
        std::snprintf(text, sizeof text, ", FM %+.1f dB against GM%s", fm[s] - gm[s],
                      atFullLevel ? ", at full level" : "");
        notes[std::size_t(programs[s])] = text;
    }
    std::size_t width = 0;
    for (int p = 0; p < vnibank::kProgramCount; p++)
        width = std::max(width, std::to_string(levels[p]).size() + 1);
    std::string s =
        "// The measured level of each melodic instrument; see program_levels.h.\n"
        "// Written by vnlevel: run it again, rather than editing the numbers, after\n"
        "// a change to the bank or the driver that changes how loud programs are.\n"
        "#include \"tools/vnibank/program_levels.h\"\n\nnamespace vnibank {\n\n"
        "const std::int8_t kProgramLevelSteps[kProgramCount] = {\n";
    for (int p = 0; p < vnibank::kProgramCount; p++) {
        std::string entry = std::to_string(levels[p]) + ",";
        entry.resize(width, ' ');
        s += "    " + entry + "  // " + std::to_string(p) + " " + ProgramName(bank, p) +
             notes[std::size_t(p)] + "\n";
    }
    s += "};\n\nconst std::int8_t kPercussionLevelSteps = " + std::to_string(levels[kKit]) +
         ";  // " + ProgramName(bank, kKit) + notes[kKit] + "\n\n}  // namespace vnibank\n";
    return s;
}

// Moves each program's steps by its measured difference; false when none moved.
bool Relevel(const std::vector<int>& programs, const vnibank::Bytes& bank,
             const std::vector<double>& fm, const std::vector<double>& gm, std::int8_t* levels) {
    bool moved = false;
    for (std::size_t s = 0; s < programs.size(); s++) {
        const int p = programs[s];
        int change = int(std::lround((fm[s] - gm[s]) / vnibank::kLevelStepDb));
        // Louder only as far as the loudest heard operator goes.
        change = std::max(change, -HeadroomSteps(bank, p));
        const int wanted = std::clamp(levels[p] + change, -kMostSteps, kMostSteps);
        if (wanted != levels[p]) moved = true;
        levels[p] = std::int8_t(wanted);
    }
    return moved;
}

int Level(const Options& o) {
    std::string error;
    vnibank::Bytes input, genmidi;
    if (!vntools::ReadWholeFile(o.wad, vnibank::kMaxInputBytes, input, error))
        return Fail("cannot read " + error);
    if (!vnibank::ExtractGenmidi(input, genmidi, error)) return Fail(o.wad + ": " + error);
    const char* tmp = std::getenv("TMPDIR");
    std::string folderName = std::string(tmp && *tmp ? tmp : "/tmp") + "/vnlevel-XXXXXX";
    if (mkdtemp(folderName.data()) == nullptr) return Fail("cannot make " + folderName);
    const fs::path folder = folderName;
    struct Remover {
        fs::path path;
        ~Remover() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remover{folder};

    const vnibank::Bytes song = LevelSong(o.programs);
    const std::string bankPath = (folder / "level.vni").string();
    if (!vntools::WriteWholeFile((folder / "level.vns").string(), song, error)) return Fail(error);
    std::int8_t levels[kSlotKinds];
    std::copy(std::begin(vnibank::kProgramLevelSteps), std::end(vnibank::kProgramLevelSteps),
              levels);
    levels[kKit] = vnibank::kPercussionLevelSteps;
    vnibank::Bytes bank;
    std::vector<double> fm, gm;
    if (!WriteBank(genmidi, levels, bankPath, bank, error) ||
        !Measure(folder, "vnmpu401.drv", bankPath, o.programs.size(), gm, error) ||
        !Measure(folder, "vnopl3.drv", bankPath, o.programs.size(), fm, error))
        return Fail(error);
    PrintTable("the bank as built", o.programs, bank, fm, gm, levels);
    if (o.write.empty()) return 0;

    for (int round = 1; round <= o.rounds; round++) {
        if (!Relevel(o.programs, bank, fm, gm, levels)) break;
        if (!WriteBank(genmidi, levels, bankPath, bank, error) ||
            !Measure(folder, "vnopl3.drv", bankPath, o.programs.size(), fm, error))
            return Fail(error);
        PrintTable(("levelled, round " + std::to_string(round)).c_str(), o.programs, bank, fm, gm,
                   levels);
    }
    const std::string source = TableSource(levels, bank, o.programs, fm, gm);
    if (!vntools::WriteWholeFile(o.write, reinterpret_cast<const std::uint8_t*>(source.data()),
                                 source.size(), error))
        return Fail(error);
    std::printf("the table is in %s\n", o.write.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    Options o;
    std::string error;
    if (!ParseArguments(argc, argv, o, error))
        return vntools::RefuseCommandLine(kTool, error, Usage);
    return Level(o);
}
