// The music tools as the user runs them: vnibank on Freedoom's WAD and on
// malformed input, songgen against the songs kept in the tree, and a song's
// notes as the drivers play them (tools/common/song_notes.h). vnrender's
// own tests are in tests/vnrender.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "chips/opl3.h"
#include "drivers/driver_abi.h"
#include "tests/music/music_support.h"
#include "tests/music/run_program.h"
#include "tools/common/song_notes.h"
#include "tools/vnibank/genmidi_bank.h"
#include "tools/vnibank/our_percussion.h"

namespace {

using vnmusic::ProgramResult;
using vnmusic::ReadBytes;
using vnmusic::RunProgram;
using vnmusic::Scratch;
using Bytes = std::vector<std::uint8_t>;

const std::string kBin = VN_BIN_DIR;
const std::string kVnibank = kBin + "/vnibank";
const std::string kSonggen = kBin + "/songgen";
const std::string kWad = VN_GENMIDI_WAD;
const std::string kDemoData = VN_DEMO_DATA_DIR;
const std::string kMusicSources = VN_MUSIC_SOURCE_DIR;

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// A WAD image with the given lumps (name, bytes), directory at the end.
Bytes Wad(const std::vector<std::pair<std::string, Bytes>>& lumps) {
    Bytes wad = {'P', 'W', 'A', 'D', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> positions;
    for (const auto& lump : lumps) {
        positions.push_back(std::uint32_t(wad.size()));
        wad.insert(wad.end(), lump.second.begin(), lump.second.end());
    }
    PutLe32(wad, 4, std::uint32_t(lumps.size()));
    PutLe32(wad, 8, std::uint32_t(wad.size()));
    for (std::size_t i = 0; i < lumps.size(); i++) {
        Bytes entry(16, 0);
        PutLe32(entry, 0, positions[i]);
        PutLe32(entry, 4, std::uint32_t(lumps[i].second.size()));
        std::memcpy(&entry[8], lumps[i].first.data(),
                    std::min<std::size_t>(8, lumps[i].first.size()));
        wad.insert(wad.end(), entry.begin(), entry.end());
    }
    return wad;
}

// A GENMIDI lump of `size` bytes whose instruments are all `fill`.
Bytes Genmidi(std::size_t size, std::uint8_t fill = 0x11) {
    Bytes lump(size, fill);
    std::memcpy(lump.data(), "#OPL_II#", std::min<std::size_t>(8, size));
    return lump;
}

const std::uint8_t* Record(const Bytes& bank, int index) {
    return &bank[std::size_t(index) * VNI_RECORD_SIZE];
}

// ---------------------------------------------------------------- vnibank

TEST(Vnibank, BuildsTheBankFromFreedoomsGenmidi) {
    Scratch s;
    const ProgramResult r = RunProgram(s, kVnibank, {kWad, s.Path("bank.vni")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes bank = ReadBytes(s.Path("bank.vni"));
    ASSERT_EQ(bank.size(), std::size_t(VNI_FILE_SIZE));
    // Facts of Freedoom's GENMIDI: melodic names and note offsets, drum
    // notes; its silent "Null Instrument" placeholders get our own sounds.
    // GENMIDI's notes count an octave above MIDI's, so every note offset and
    // fixed drum note is the lump's plus 12 (the overdriven guitar's -12 is
    // 0, the piano's 0 is 12, the bass drum's fixed note 21 is 33), and our
    // octave corrections move the string ensemble down one more.
    EXPECT_STREQ(reinterpret_cast<const char*>(Record(bank, 0) + VNI_NAME_OFFSET),
                 "Acoustic Grand Piano");
    EXPECT_STREQ(reinterpret_cast<const char*>(Record(bank, 29) + VNI_NAME_OFFSET),
                 "Overdriven Guitar");
    EXPECT_EQ(std::int8_t(Record(bank, 29)[VNI_DATA_OFFSET + VN_INST_NOTE_OFFSET]), 0);
    EXPECT_EQ(std::int8_t(Record(bank, 0)[VNI_DATA_OFFSET + VN_INST_NOTE_OFFSET]), 12);
    EXPECT_EQ(std::int8_t(Record(bank, 48)[VNI_DATA_OFFSET + VN_INST_NOTE_OFFSET]), -12);
    // Our envelope corrections: the finger bass's carrier (0x01, 0xE6 in the
    // lump: not sustaining, sustain level 14) holds at level 3, release kept.
    EXPECT_EQ(Record(bank, 33)[VNI_DATA_OFFSET + VN_INST_CAR_CHARACTER], 0x21);
    EXPECT_EQ(Record(bank, 33)[VNI_DATA_OFFSET + VN_INST_CAR_SUSTAIN_RELEASE], 0x36);
    EXPECT_EQ(Record(bank, 32)[VNI_DATA_OFFSET + VN_INST_CAR_SUSTAIN_RELEASE], 0x66)
        << "as the lump";
    // Our carriers and rates for programs too soft at full level or fading
    // while held: a byte of the lump's, of ours, and the byte in the bank.
    struct Changed {
        int program;
        int byte;
        int lump;
        int ours;
    } changed[] = {
        {48, VN_INST_CAR_LEVEL, 0x40, 0x00},             // String Ensemble 1: no key scaling
        {48, VN_INST_CAR_SUSTAIN_RELEASE, 0xE5, 0x15},   // held 3 dB down, not 42
        {50, VN_INST_CAR_SUSTAIN_RELEASE, 0x31, 0x05},   // SynthStrings 1: held at full, released
        {50, VN_INST_CAR_LEVEL, 0x40, 0x00},             // no key scaling (then levelled)
        {51, VN_INST_CAR_WAVEFORM, 0x01, 0x00},          // SynthStrings 2: sine, not half-sine
        {87, VN_INST_CAR_SUSTAIN_RELEASE, 0x35, 0x15},   // Lead 8: held 6 dB higher
        {87, VN_INST_CAR_LEVEL, 0x80, 0x00},             // no key scaling
        {120, VN_INST_CAR_ATTACK_DECAY, 0xAF, 0xA8},     // Guitar Fret Noise: a squeak, no click
        {120, VN_INST_CAR_SUSTAIN_RELEASE, 0xF0, 0xF8},  // that ends
    };
    for (const Changed& c : changed) {
        int got = Record(bank, c.program)[VNI_DATA_OFFSET + c.byte];
        if (c.byte == VN_INST_CAR_LEVEL)
            got = (got & VN_INST_KSL_MASK) |
                  ((got & VN_INST_LEVEL_MASK) - vnibank::kProgramLevelSteps[c.program]);
        EXPECT_EQ(got, c.ours) << c.program << " byte " << c.byte << ", the lump's " << c.lump;
    }
    struct Drum {
        int key;
        const char* name;
        int note;
        int hasSound;
    } drums[] = {{36, "Bass Drum 1", 45, 1},  // ours: the lump's 21 + 12 was 27.5 Hz
                 {38, "Acoustic Snare", 44, 1},
                 {42, "Closed Hi Hat", 92, 1},
                 {55, "Splash Cymbal", 84, VN_PERC_HAS_SOUND | VN_PERC_OUR_SOUND},  // ours
                 {81, "Open Triangle", 46, 1},  // ours: the lump's note 4 + 12 was 20 Hz
                 {27, "High Q", 84, VN_PERC_HAS_SOUND | VN_PERC_OUR_SOUND},
                 {87, "Open Surdo", 43, VN_PERC_HAS_SOUND | VN_PERC_OUR_SOUND}};
    for (const Drum& d : drums) {
        const std::uint8_t* rec = Record(bank, VNI_SET_SIZE + d.key);
        EXPECT_STREQ(reinterpret_cast<const char*>(rec + VNI_NAME_OFFSET), d.name);
        EXPECT_EQ(rec[VNI_BYTE28_OFFSET], d.note) << d.name;
        EXPECT_EQ(rec[VNI_BYTE31_OFFSET], d.hasSound) << d.name;
        EXPECT_EQ(rec[VNI_DATA_OFFSET + VN_INST_NOTE_OFFSET], 0) << "folded into byte 28";
    }
    // Every drum dies away by itself: no operator's envelope sustains (the
    // lump's open triangle had its carrier's sustaining bit set).
    for (int key = 27; key <= 87; key++) {
        const std::uint8_t* data = Record(bank, VNI_SET_SIZE + key) + VNI_DATA_OFFSET;
        EXPECT_EQ(data[VN_INST_MOD_CHARACTER] & OPL3_CHARACTER_SUSTAIN, 0) << key;
        EXPECT_EQ(data[VN_INST_CAR_CHARACTER] & OPL3_CHARACTER_SUSTAIN, 0) << key;
    }
    // Our kit's balance: the ride cymbal 11 steps (8 dB) below the lump's
    // carrier level 0, and then the whole kit at its level against General
    // MIDI (program_levels.h).
    EXPECT_EQ(Record(bank, VNI_SET_SIZE + 51)[VNI_DATA_OFFSET + VN_INST_CAR_LEVEL] & 0x3F,
              11 + vnibank::kPercussionLevelSteps);
    // Keys outside 27-87 have no sound: empty records.
    for (int key : {0, 26, 88, 127}) {
        const std::uint8_t* rec = Record(bank, VNI_SET_SIZE + key);
        EXPECT_TRUE(std::all_of(rec, rec + VNI_RECORD_SIZE, [](std::uint8_t b) { return b == 0; }))
            << key;
    }
    // The first set's kept block bytes are unused and zero; names end in NUL.
    for (int p = 0; p < 128; p++) {
        EXPECT_EQ(Record(bank, p)[VNI_BYTE28_OFFSET], 0);
        EXPECT_EQ(Record(bank, p)[VNI_BYTE31_OFFSET], 0);
        EXPECT_EQ(Record(bank, p)[VNI_NAME_OFFSET + VNI_NAME_SIZE - 1], 0);
    }

    // The same lump given bare makes the same bank.
    Bytes wad = ReadBytes(kWad), lump;
    std::string error;
    ASSERT_TRUE(vnibank::FindWadLump(wad, "GENMIDI", lump, error)) << error;
    const std::string lumpPath = s.Write("genmidi.lmp", lump);
    const ProgramResult bare = RunProgram(s, kVnibank, {lumpPath, s.Path("bare.vni")});
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(ReadBytes(s.Path("bare.vni")), bank);
}

TEST(Vnibank, LevelsEachProgramByItsTable) {
    // The bank as built against the same lump with the source's levels:
    // each melodic instrument differs only in the levels of the operators
    // heard, by its table steps (within 0-63), key scale bits kept; the
    // percussion kit's sounds by the kit's steps.
    Bytes wad = ReadBytes(kWad), lump, levelled, source;
    std::string error;
    ASSERT_TRUE(vnibank::FindWadLump(wad, "GENMIDI", lump, error)) << error;
    ASSERT_TRUE(vnibank::BuildBank(lump, levelled, error)) << error;
    ASSERT_TRUE(vnibank::BuildBank(lump, source, error, nullptr, 0)) << error;
    int moved = 0;
    for (int p = 0; p < VNI_SET_SIZE; p++) {
        SCOPED_TRACE(p);
        const std::uint8_t* a = Record(source, p) + VNI_DATA_OFFSET;
        const std::uint8_t* b = Record(levelled, p) + VNI_DATA_OFFSET;
        const bool additive = a[VN_INST_FEEDBACK_CONNECTION] & VN_INST_CONNECTION_ADDITIVE;
        const int steps = vnibank::kProgramLevelSteps[p];
        moved += steps != 0;
        for (int i = 0; i < VN_INSTRUMENT_DATA_SIZE; i++) {
            const bool heardLevel = i == VN_INST_CAR_LEVEL || (additive && i == VN_INST_MOD_LEVEL);
            if (!heardLevel) {
                EXPECT_EQ(a[i], b[i]) << "byte " << i;
                continue;
            }
            EXPECT_EQ(b[i] & VN_INST_KSL_MASK, a[i] & VN_INST_KSL_MASK);
            EXPECT_EQ(b[i] & VN_INST_LEVEL_MASK,
                      std::clamp(int(a[i] & VN_INST_LEVEL_MASK) + steps, 0, 63));
        }
    }
    EXPECT_GT(moved, 0) << "the table levels some programs";
    // Every sound of the percussion kit moves by the kit's one level. A key
    // our fixes make louder than the kit (the open cuica) and that is at full
    // level in the source build gets its fix only against the levelled kit.
    const auto louderSteps = [](int key) {
        for (const vnibank::PercussionFix& fix : vnibank::OurPercussionFixes())
            if (fix.key == key && fix.quieterSteps < 0) return fix.quieterSteps;
        return 0;
    };
    int sounds = 0;
    for (int key = 0; key < VNI_SET_SIZE; key++) {
        SCOPED_TRACE(key);
        const std::uint8_t* a = Record(source, VNI_SET_SIZE + key);
        const std::uint8_t* b = Record(levelled, VNI_SET_SIZE + key);
        if ((a[VNI_BYTE31_OFFSET] & VN_PERC_HAS_SOUND) == 0) {
            EXPECT_TRUE(std::equal(a, a + VNI_RECORD_SIZE, b));
            continue;
        }
        sounds++;
        const std::uint8_t* da = a + VNI_DATA_OFFSET;
        const std::uint8_t* db = b + VNI_DATA_OFFSET;
        const int sourceLevel = da[VN_INST_CAR_LEVEL] & VN_INST_LEVEL_MASK;
        const int fixBeyondFull = sourceLevel == 0 ? louderSteps(key) : 0;
        EXPECT_EQ(db[VN_INST_CAR_LEVEL] & VN_INST_LEVEL_MASK,
                  std::clamp(sourceLevel + vnibank::kPercussionLevelSteps + fixBeyondFull, 0, 63));
        EXPECT_TRUE(std::equal(a, a + VNI_DATA_OFFSET + VN_INST_MOD_LEVEL, b));
        EXPECT_EQ(da[VN_INST_NOTE_OFFSET], db[VN_INST_NOTE_OFFSET]);
    }
    EXPECT_GT(sounds, 40);
}

TEST(Vnibank, ShiftsTheHeardOperatorsWithinTheirRange) {
    struct Case {
        std::uint8_t connection, modLevel, carLevel;
        int steps;
        std::uint8_t wantMod, wantCar;
        int shortfall;
    } cases[] = {
        {0, 0x40 | 20, 0x80 | 10, 4, 0x40 | 20, 0x80 | 14, 0},  // FM: the carrier alone
        {0, 0x40 | 20, 0x80 | 10, -4, 0x40 | 20, 0x80 | 6, 0},
        {0, 20, 3, -5, 20, 0, 2},                              // louder than level 0
        {0, 20, 60, 9, 20, 63, 0},                             // softer than 63
        {1, 0xC0 | 8, 0x40 | 12, -10, 0xC0 | 0, 0x40 | 2, 2},  // additive: both
        {1, 30, 12, 3, 33, 15, 0},
    };
    for (const Case& c : cases) {
        std::uint8_t data[VN_INSTRUMENT_DATA_SIZE] = {};
        data[VN_INST_FEEDBACK_CONNECTION] = std::uint8_t(0x0E | c.connection);
        data[VN_INST_MOD_LEVEL] = c.modLevel;
        data[VN_INST_CAR_LEVEL] = c.carLevel;
        EXPECT_EQ(vnibank::ShiftInstrumentLevel(data, c.steps), c.shortfall) << c.steps;
        EXPECT_EQ(data[VN_INST_MOD_LEVEL], c.wantMod) << c.steps;
        EXPECT_EQ(data[VN_INST_CAR_LEVEL], c.wantCar) << c.steps;
        EXPECT_EQ(data[VN_INST_FEEDBACK_CONNECTION], 0x0E | c.connection);
    }
}

TEST(Vnibank, ALaterLumpOfTheSameNameWins) {
    Bytes first = Genmidi(vnibank::kGenmidiInstrumentsEnd, 0x11);
    Bytes second = Genmidi(vnibank::kGenmidiInstrumentsEnd, 0x22);
    Bytes lump;
    std::string error;
    ASSERT_TRUE(vnibank::FindWadLump(Wad({{"GENMIDI", first}, {"OTHER", {1}}, {"GENMIDI", second}}),
                                     "GENMIDI", lump, error));
    EXPECT_EQ(lump, second);
}

struct MalformedCase {
    const char* name;
    Bytes input;
    const char* message;
};

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

class VnibankRefuses : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(VnibankRefuses, WithAMessageAndNoOutput) {
    const MalformedCase& c = GetParam();
    Scratch s;
    const std::string input = s.Write("input.wad", c.input);
    const ProgramResult r = RunProgram(s, kVnibank, {input, s.Path("out.vni")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(s.Files(), std::vector<std::string>{"input.wad"}) << "nothing written";
}

Bytes WithField(Bytes b, std::size_t at, std::uint32_t value) {
    PutLe32(b, at, value);
    return b;
}

const Bytes kGoodWad = Wad({{"GENMIDI", Genmidi(vnibank::kGenmidiFullSize)}});

INSTANTIATE_TEST_SUITE_P(
    Inputs, VnibankRefuses,
    ::testing::Values(
        MalformedCase{"empty", {}, "neither a WAD file nor a GENMIDI lump"},
        MalformedCase{"text", {'h', 'e', 'l', 'l', 'o'}, "neither a WAD file nor a GENMIDI lump"},
        MalformedCase{"headerCutShort", {'I', 'W', 'A', 'D', 1, 0}, "ends inside its header"},
        MalformedCase{"negativeLumpCount", WithField(kGoodWad, 4, 0xFFFFFFFFu),
                      "negative lump count"},
        MalformedCase{"directoryPastTheEnd", WithField(kGoodWad, 8, 0x00FFFFFFu),
                      "directory lies outside"},
        MalformedCase{"moreLumpsThanTheDirectoryHolds", WithField(kGoodWad, 4, 2),
                      "directory lies outside"},
        MalformedCase{"lumpPastTheEnd",
                      WithField(kGoodWad, vnibank::kGenmidiFullSize + 12 + 4, 0x7FFFFFF0u),
                      "lump GENMIDI lies outside the file"},
        MalformedCase{"noGenmidi", Wad({{"DEMO1", {1, 2, 3}}}), "has no GENMIDI lump"},
        MalformedCase{"genmidiTooShort", Wad({{"GENMIDI", Genmidi(100)}}),
                      "GENMIDI lump too short"},
        MalformedCase{"genmidiWrongMagic",
                      Wad({{"GENMIDI", Bytes(vnibank::kGenmidiFullSize, 0x41)}}),
                      "does not start with #OPL_II#"},
        MalformedCase{"bareLumpTooShort", Genmidi(6307), "GENMIDI lump too short"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        return std::string(info.param.name);
    });

TEST(Vnibank, RefusesMissingFilesAndBadUse) {
    Scratch s;
    ProgramResult r = RunProgram(s, kVnibank, {s.Path("absent.wad"), s.Path("out.vni")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
    r = RunProgram(s, kVnibank, {kWad, s.Path("no/such/folder/out.vni")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    r = RunProgram(s, kVnibank, {kWad});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
    EXPECT_TRUE(s.Files().empty());
}

// ---------------------------------------------------------------- songgen

TEST(DemoSongs, TheKeptMidiFilesAreWhatTheGeneratorMakes) {
    Scratch s;
    const ProgramResult r = RunProgram(s, kSonggen, {s.Path("")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"fightm.mid", "credits.mid"}) {
        const Bytes made = ReadBytes(s.Path(name));
        ASSERT_GT(made.size(), 1000u) << name;
        EXPECT_EQ(made, ReadBytes(kMusicSources + "/" + name)) << name << " differs from songgen's";
        // The VNS in the demo's data is the same song with its own magic.
        const Bytes vns =
            ReadBytes(kDemoData + "/" + std::string(name, std::strlen(name) - 4) + ".vns");
        ASSERT_EQ(vns.size(), made.size());
        EXPECT_EQ(std::string(vns.begin(), vns.begin() + 7), "VAR-NEK");
        EXPECT_TRUE(std::equal(vns.begin() + 8, vns.end(), made.begin() + 8));
    }
}

// ---------------------------------------------------------------- song notes

using vnmusic::TestSong;
using vnmusic::TrackBytes;

TEST(SongNotes, PairsNotesAsTheDriverPlaysThem) {
    // Track 1 sets the tempo to 250000 us a quarter (0.25 s, 96 ticks) at
    // tick 96; track 2 plays channel 3: the same key twice over (each
    // note-off ends the earlier note), a velocity-0 note-on as the off, and
    // a note never released that ends with the song.
    const Bytes tempo = TrackBytes().Tempo(96, 250000).End(96).bytes();
    const Bytes notes = TrackBytes()
                            .On(0, 2, 50)
                            .On(48, 2, 50)
                            .Off(48, 2, 50)  // tick 96, 0.5 s
                            .Off(48, 2, 50)  // tick 144, 0.625 s
                            .On(0, 2, 52)
                            .On(48, 2, 52, 0)  // tick 192, 0.75 s
                            .On(0, 2, 55)
                            .Delta(0)
                            .Raw({0xFF, 0x2F, 0x00})
                            .bytes();
    TestSong song(96, {tempo, notes});
    const std::vector<vntools::MidiNote> got = vntools::SongNotes(*song.record());
    struct Want {
        double start, end;
        int key;
    } want[] = {{0, 0.5, 50}, {0.25, 0.625, 50}, {0.625, 0.75, 52}, {0.75, 0.75, 55}};
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); i++) {
        EXPECT_DOUBLE_EQ(got[i].startSeconds, want[i].start) << i;
        EXPECT_DOUBLE_EQ(got[i].endSeconds, want[i].end) << i;
        EXPECT_EQ(got[i].key, want[i].key) << i;
        EXPECT_EQ(got[i].channel, 2) << i;
    }
    // The song lasts to track 1's end, tick 192 = 0.75 s: the held note
    // ends there.
    TestSong longer(96, {TrackBytes().Tempo(96, 250000).End(192).bytes(), notes});
    EXPECT_DOUBLE_EQ(vntools::SongNotes(*longer.record()).back().endSeconds, 1.0);
}

TEST(SongNotes, SmpteDivisionTimesNotesInFrames) {
    // 25 frames a second, 40 ticks a frame: 1000 ticks a second; tempo
    // events change nothing.
    const Bytes track = TrackBytes().Tempo(0, 250000).On(500, 0, 60).Off(250, 0, 60).End().bytes();
    TestSong song(0xE728, {track});
    const std::vector<vntools::MidiNote> got = vntools::SongNotes(*song.record());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_DOUBLE_EQ(got[0].startSeconds, 0.5);
    EXPECT_DOUBLE_EQ(got[0].endSeconds, 0.75);
}

TEST(SongNotes, PlayedNotesRepeatWithTheSongAndStopAtTheEnd) {
    const std::vector<vntools::MidiNote> once = {{0, 0.5, 60, 0}, {0.5, 1.0, 62, 1}};
    struct Case {
        double seconds;
        std::vector<double> starts, ends;
    } cases[] = {
        {1.0, {0, 0.5}, {0.5, 1.0}},
        {0.75, {0, 0.5}, {0.5, 0.75}},
        {2.6, {0, 0.5, 1.0, 1.5, 2.0, 2.5}, {0.5, 1.0, 1.5, 2.0, 2.5, 2.6}},
    };
    for (const Case& c : cases) {
        const auto got = vntools::NotesPlayed(once, 1.0, c.seconds);
        ASSERT_EQ(got.size(), c.starts.size()) << c.seconds;
        for (std::size_t i = 0; i < got.size(); i++) {
            EXPECT_DOUBLE_EQ(got[i].startSeconds, c.starts[i]) << c.seconds << " #" << i;
            EXPECT_DOUBLE_EQ(got[i].endSeconds, c.ends[i]) << c.seconds << " #" << i;
        }
    }
    EXPECT_EQ(vntools::NotesPlayed(once, 0, 5).size(), 2u) << "a song of no length, once";
}

}  // namespace
