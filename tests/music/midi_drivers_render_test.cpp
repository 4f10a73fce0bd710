// Both MIDI drivers as a listener hears them through vnrender, the library
// and the emulated PC: our FM driver on the OPL3 with the demo's bank, and
// our General MIDI driver on the MPU-401's synthesiser. A song's last notes
// ring out before the render ends, and no longer than the ring-out's bound;
// the music volume lowers a song by as much through either driver; and
// the bank's programs, levelled by vnlevel's table, sound as loud through
// the FM driver as through the General MIDI one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chips/opl3.h"
#include "drivers/driver_abi.h"
#include "tests/music/run_program.h"
#include "tests/support/bytes.h"
#include "tests/support/test_files.h"
#include "tools/common/ring_out.h"
#include "tools/common/wav_file.h"

namespace {

using vnmusic::ProgramResult;
using vnmusic::RunProgram;
using vnmusic::Scratch;
using Bytes = std::vector<std::uint8_t>;

const std::string kVnrender = std::string(VN_BIN_DIR) + "/vnrender";
const std::string kVnlevel = std::string(VN_BIN_DIR) + "/vnlevel";
const std::string kBank = std::string(VN_DEMO_DATA_DIR) + "/varnek.vni";
constexpr double kTickSeconds = 9943.0 / 1193182.0;  // the library's timer at 120 Hz
constexpr double kSpanSeconds = 0.01;                // what a listener hears as a cut
constexpr double kNoSound = -200;                    // the level of digital silence

const char* const kDrivers[] = {"vnopl3.drv", "vnmpu401.drv"};

// Events at delta times: {delta, bytes...}.
struct Event {
    std::uint32_t delta;
    Bytes bytes;
};

// A VNS song of `tracks`, 96 ticks a quarter at 120 bpm (a tick is 1/192 s).
Bytes SongOfTracks(const std::vector<Bytes>& tracks) {
    return vntest::VnsFile(1, 96, tracks);
}

// A track of the events, then its end.
Bytes Track(const std::vector<Event>& events) {
    Bytes track;
    for (const Event& e : events) {
        vntest::AppendVarLen(track, e.delta);
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    return track;
}

// A song of one track.
Bytes Song(const std::vector<Event>& events) {
    return SongOfTracks({Track(events)});
}

// 1.5 s: two notes, then a C major chord held for a second whose note-offs
// come at the very end; `pedal` holds the sustain pedal down from the start
// to the end, so that the song itself releases nothing.
std::vector<Event> HeldChordEvents(std::uint8_t program, bool pedal) {
    std::vector<Event> e = {{0, {0xC0, program}}, {0, {0xB0, 64, std::uint8_t(pedal ? 127 : 0)}}};
    e.push_back({0, {0x90, 60, 100}});
    e.push_back({48, {0x80, 60, 0}});
    e.push_back({0, {0x90, 64, 100}});
    e.push_back({48, {0x80, 64, 0}});
    for (const std::uint8_t key : {60, 64, 67}) e.push_back({0, {0x90, key, 100}});
    e.push_back({192, {0x80, 60, 0}});
    for (const std::uint8_t key : {64, 67}) e.push_back({0, {0x80, key, 0}});
    return e;
}
Bytes EndsOnAHeldChord(std::uint8_t program, bool pedal) {
    return Song(HeldChordEvents(program, pedal));
}
constexpr double kChordSongSeconds = 1.5;

// The same chord in a song that takes every track slot: 29 tracks of a
// short note each on channel 2 before it.
Bytes EveryTrackSlotEndsOnAHeldChord() {
    std::vector<Bytes> tracks(VN_MAX_TRACKS - 1,
                              Track({{0, {0xC1, 0}}, {0, {0x91, 72, 60}}, {24, {0x81, 72, 0}}}));
    tracks.push_back(Track(HeldChordEvents(0, false)));
    return SongOfTracks(tracks);
}

// Renders the song through `driver` at music volume `volume`, once
// through or for `seconds`; the sound, both channels.
vntools::WavSound Render(const Scratch& s, const Bytes& song, const char* driver,
                         const std::string& volume = "100", const std::string& seconds = "") {
    const std::string wav = s.Path("out.wav");
    std::vector<std::string> args = {
        s.Write("song.vns", song), kBank, "-o", wav, "--midi", driver, "--volume", volume};
    if (!seconds.empty()) args.insert(args.end(), {"--seconds", seconds});
    const ProgramResult r = RunProgram(s, kVnrender, args);
    EXPECT_EQ(r.status, 0) << r.err;
    vntools::WavSound sound;
    std::string error;
    EXPECT_TRUE(vntools::DecodeWav(vnmusic::ReadBytes(wav), sound, error)) << error;
    return sound;
}

double Seconds(const vntools::WavSound& sound) {
    return double(sound.Frames()) / sound.format.rateHz;
}

// The level of frames [from, to) of both channels, in dB of full scale (RMS).
double LevelDbfs(const vntools::WavSound& sound, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t f = from; f < to; f++) {
        for (unsigned c = 0; c < 2; c++) sum += std::pow(double(sound.Sample16(f, c)), 2);
    }
    const double rms = std::sqrt(sum / double(2 * (to - from)));
    return rms > 0 ? 20 * std::log10(rms / 32768.0) : kNoSound;
}

// The level of each 10 ms from `fromSeconds` to the end.
std::vector<double> SpanLevels(const vntools::WavSound& sound, double fromSeconds) {
    const auto span = std::size_t(kSpanSeconds * sound.format.rateHz);
    std::vector<double> levels;
    for (auto f = std::size_t(fromSeconds * sound.format.rateHz); f + span <= sound.Frames();
         f += span)
        levels.push_back(LevelDbfs(sound, f, f + span));
    return levels;
}

struct EndingCase {
    const char* name;
    Bytes song;
};

class RenderEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(RenderEnding, TheLastChordRingsOutWithoutACut) {
    Scratch s;
    for (const char* driver : kDrivers) {
        SCOPED_TRACE(driver);
        const vntools::WavSound sound = Render(s, GetParam().song, driver);
        // The chord still sounds as the song ends...
        const std::vector<double> levels = SpanLevels(sound, kChordSongSeconds - 0.05);
        ASSERT_GE(levels.size(), 11u);
        EXPECT_GT(levels[0], -50.0);
        // ...and then dies away: no 10 ms falls by 30 dB from where it is
        // heard, and the render ends below the ring-out's floor.
        for (std::size_t i = 0; i + 1 < levels.size(); i++) {
            if (levels[i] <= vntools::kRingOutFloorDbfs) continue;
            EXPECT_LT(levels[i] - levels[i + 1], 30.0)
                << "a cut after " << kChordSongSeconds - 0.05 + double(i) * kSpanSeconds
                << " s: " << levels[i] << " to " << levels[i + 1] << " dBFS";
        }
        EXPECT_LT(levels.back(), vntools::kRingOutFloorDbfs);
        // The release is heard: through the first 50 ms after the end the
        // sound stays above the floor (a cut leaves at most the
        // synthesiser's reverberation).
        for (std::size_t i = 5; i < 10; i++) EXPECT_GT(levels[i], vntools::kRingOutFloorDbfs) << i;
        // It rings out before the bound, which would cut it.
        EXPECT_GT(Seconds(sound), kChordSongSeconds + kTickSeconds);
        EXPECT_LT(Seconds(sound), kChordSongSeconds + vntools::kMostRingOutSeconds - 0.5);
    }
}

// A piano chord; an organ chord the pedal holds through the end, which
// would sound for ever (the end lifts the pedal, as General MIDI players
// do); the piano chord in a song whose every track slot is taken, which
// has no room for a rest of its own.
INSTANTIATE_TEST_SUITE_P(
    Endings, RenderEnding,
    testing::Values(EndingCase{"piano", EndsOnAHeldChord(0, false)},
                    EndingCase{"organHeldByThePedal", EndsOnAHeldChord(19, true)},
                    EndingCase{"everyTrackSlotTaken", EveryTrackSlotEndsOnAHeldChord()}),
    [](const testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// The demo's bank with program `program`'s operators never releasing: a
// sound that never dies away once keyed.
std::string BankThatNeverReleases(const Scratch& s, int program) {
    Bytes bank = vnmusic::ReadBytes(kBank);
    std::uint8_t* data = &bank[std::size_t(program) * VNI_RECORD_SIZE + VNI_DATA_OFFSET];
    data[VN_INST_MOD_CHARACTER] |= OPL3_CHARACTER_SUSTAIN;
    data[VN_INST_CAR_CHARACTER] |= OPL3_CHARACTER_SUSTAIN;
    data[VN_INST_MOD_SUSTAIN_RELEASE] &= std::uint8_t(~OPL3_RELEASE_MASK);
    data[VN_INST_CAR_SUSTAIN_RELEASE] &= std::uint8_t(~OPL3_RELEASE_MASK);
    return s.Write("endless.vni", bank);
}

TEST(RenderEnding, NotesThatNeverDieAwayStopAtTheRingOutsBound) {
    // An organ whose release never comes: released at the end, it sounds
    // for ever, and the render stops the most ring-out time after the song.
    Scratch s;
    const std::string wav = s.Path("out.wav");
    const ProgramResult r =
        RunProgram(s, kVnrender,
                   {s.Write("song.vns", EndsOnAHeldChord(19, false)), BankThatNeverReleases(s, 19),
                    "-o", wav, "--midi", "vnopl3.drv"});
    ASSERT_EQ(r.status, 0) << r.err;
    vntools::WavSound sound;
    std::string error;
    ASSERT_TRUE(vntools::DecodeWav(vnmusic::ReadBytes(wav), sound, error)) << error;
    EXPECT_NEAR(Seconds(sound), kChordSongSeconds + vntools::kMostRingOutSeconds, 0.1);
    EXPECT_GT(SpanLevels(sound, Seconds(sound) - 0.5).front(), -60.0) << "still sounding";
}

// Two seconds of chords on a piano (channel volume 100) under a string
// melody (channel volume 64, softer notes): the song's own levels and
// both instruments' curves together.
Bytes ChordsAndMelody() {
    std::vector<Event> e = {
        {0, {0xC0, 0}}, {0, {0xC1, 48}}, {0, {0xB0, 7, 100}}, {0, {0xB1, 7, 64}}};
    for (const std::uint8_t root : {48, 53, 55, 48}) {
        for (const std::uint8_t key : {root, std::uint8_t(root + 4), std::uint8_t(root + 7)})
            e.push_back({0, {0x90, key, 100}});
        e.push_back({0, {0x91, std::uint8_t(root + 12), 80}});
        e.push_back({96, {0x80, root, 0}});
        for (const std::uint8_t key : {std::uint8_t(root + 4), std::uint8_t(root + 7)})
            e.push_back({0, {0x80, key, 0}});
        e.push_back({0, {0x81, std::uint8_t(root + 12), 0}});
    }
    return Song(e);
}

TEST(MusicVolume, LowersTheSongAlikeThroughBothDrivers) {
    // One curve for both: amplitude in proportion to the music volume, so
    // 100 is 2.1 dB down, 50 is 8.2 and 16 is 18.1, through the FM chip's
    // total level and the synthesiser's channel volume alike.
    Scratch s;
    const Bytes song = ChordsAndMelody();
    const int volumes[] = {128, 100, 50, 16};
    double dropDb[2][4] = {};
    for (int d = 0; d < 2; d++) {
        SCOPED_TRACE(kDrivers[d]);
        double full = 0;
        for (int i = 0; i < 4; i++) {
            const vntools::WavSound sound =
                Render(s, song, kDrivers[d], std::to_string(volumes[i]), "2");
            const double level = LevelDbfs(sound, 0, sound.Frames());
            if (i == 0) full = level;
            dropDb[d][i] = full - level;
            EXPECT_NEAR(dropDb[d][i], 20 * std::log10(128.0 / volumes[i]), 1.0)
                << "music volume " << volumes[i];
        }
    }
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(dropDb[0][i], dropDb[1][i], 1.5) << "music volume " << volumes[i];
}

// vnlevel's table of the bank as built: program, FM less GM in dB.
std::map<int, double> LevelDifferences(const std::string& out) {
    std::map<int, double> differences;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int program = 0;
        char name[64] = {};
        double fm = 0, gm = 0, difference = 0;
        // "     11  Vibraphone    -24.7   -37.9  +13.2     +0": the name may
        // hold spaces, so the numbers are read from the line's end.
        const std::size_t numbers = line.find_first_of("+-", 34);
        if (std::sscanf(line.c_str(), "%d %63s", &program, name) == 2 &&
            numbers != std::string::npos &&
            std::sscanf(line.c_str() + numbers, "%lf %lf %lf", &fm, &gm, &difference) == 3)
            differences[program] = difference;
    }
    return differences;
}

TEST(ProgramLoudness, EachProgramSoundsAsLoudAsThroughGeneralMidi) {
    // Programs the source bank made 8 to 19 dB too loud (vibraphone, the
    // drawbar organ, contrabass, the warm pad, goblins), those it left 3 to
    // 9 dB too soft with their carriers at full level (the synth strings,
    // Lead 8, rain, fret noise) and some of the usual ones: within 3 dB of
    // the same notes through General MIDI.
    Scratch s;
    const ProgramResult r =
        RunProgram(s, kVnlevel,
                   {VN_GENMIDI_WAD, "--programs", "0,11,16,24,43,48,50,51,56,73,87,89,96,101,120"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<int, double> differences = LevelDifferences(r.out);
    ASSERT_EQ(differences.size(), 15u) << r.out;
    for (const auto& [program, difference] : differences)
        EXPECT_NEAR(difference, 0.0, 3.0) << "program " << program << "\n" << r.out;
}

}  // namespace
