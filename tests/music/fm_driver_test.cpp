// Our FM MIDI driver file through the real loader, host services and
// machine in manual time: what reaches the OPL3's registers, tick by tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "machine/opl3.h"
#include "machine/opl_emulator.h"
#include "tests/music/music_support.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tools/common/song_reading.h"

namespace {

using vnmusic::Bytes;
using vnmusic::ChannelReg;
using vnmusic::FmDriverTest;
using vnmusic::KeyEvent;
using vnmusic::OperatorReg;
using vnmusic::TestSong;
using vnmusic::TrackBytes;

constexpr std::uint32_t kDefaultTempo = 500000;

// MIDI controllers.
constexpr int kCcVolume = 7;
constexpr int kCcPan = 10;
constexpr int kCcExpression = 11;
constexpr int kCcSustain = 64;
constexpr int kCcAllSoundOff = 120;
constexpr int kCcResetControllers = 121;
constexpr int kCcAllNotesOff = 123;

// ---------------------------------------------------------------- timing by closed formula

struct TempoChange {
    std::uint32_t tick;
    std::uint32_t tempo;
};

// Song time of a MIDI tick under a tempo map, scaled by the division:
// the sum of (ticks x tempo) over the map's stretches, in microseconds x
// division. Whole numbers, no rounding.
std::uint64_t ScaledTime(std::uint32_t tick, const std::vector<TempoChange>& map) {
    std::uint64_t total = 0;
    std::uint32_t at = 0, tempo = kDefaultTempo;
    for (const TempoChange& c : map) {
        if (c.tick >= tick) break;
        total += std::uint64_t(c.tick - at) * tempo;
        at = c.tick;
        tempo = c.tempo;
    }
    return total + std::uint64_t(tick - at) * tempo;
}

// The library's timer at `rate` ticks every divisor / 1193182 s, with the
// divisor it programs into the PIT.
constexpr std::uint64_t kPitClockHz = 1193182;
std::uint64_t LibraryDivisor(int rate) {
    return 1193180u / std::uint64_t(rate);
}

// The first Tick (counted from 1) by whose end the song has reached the
// time num / den s: the smallest n >= 1 with n x divisor / 1193182 >= time.
int TickReaching(std::uint64_t num, std::uint64_t den, int rate) {
    const std::uint64_t scaledNum = num * kPitClockHz;
    const std::uint64_t scaledDen = den * LibraryDivisor(rate);
    return std::max<int>(1, int((scaledNum + scaledDen - 1) / scaledDen));
}

// The same for a song time in microseconds x division.
int ExpectedTick(std::uint64_t scaledTime, int division, int rate) {
    return TickReaching(scaledTime, 1000000ull * std::uint64_t(division), rate);
}

// A track of notes given in absolute ticks, one channel.
struct NoteAt {
    std::uint32_t on;
    std::uint32_t off;
    int key;
};

Bytes NotesTrack(const std::vector<NoteAt>& notes, int channel, std::uint32_t endTick) {
    struct Ev {
        std::uint32_t tick;
        bool on;
        int key;
    };
    std::vector<Ev> evs;
    for (const NoteAt& n : notes) {
        evs.push_back({n.on, true, n.key});
        evs.push_back({n.off, false, n.key});
    }
    std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) {
        return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });
    TrackBytes t;
    std::uint32_t now = 0;
    t.Control(0, channel, kCcVolume, 127);
    for (const Ev& e : evs) {
        if (e.on) {
            t.On(e.tick - now, channel, e.key);
        } else {
            t.Off(e.tick - now, channel, e.key);
        }
        now = e.tick;
    }
    t.End(endTick - now);
    return t.bytes();
}

Bytes TempoTrack(const std::vector<TempoChange>& map, std::uint32_t endTick) {
    TrackBytes t;
    std::uint32_t now = 0;
    for (const TempoChange& c : map) {
        t.Tempo(c.tick - now, c.tempo);
        now = c.tick;
    }
    t.End(endTick - now);
    return t.bytes();
}

struct TimingCase {
    const char* name;
    int division;
    int rate;
    std::vector<TempoChange> tempos;
    std::vector<NoteAt> notes;
};

void PrintTo(const TimingCase& c, std::ostream* out) {
    *out << c.name;
}

class NoteTiming : public FmDriverTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(NoteTiming, EveryNoteKeysOnAndOffInTheTickThatReachesItsTime) {
    const TimingCase& c = GetParam();
    ops_->SetTickRate(c.rate);
    std::uint32_t last = 0;
    for (const NoteAt& n : c.notes) last = std::max(last, n.off);
    TestSong song(c.division, {TempoTrack(c.tempos, last + 1), NotesTrack(c.notes, 0, last + 1)});
    Play(song);
    const int endTick = ExpectedTick(ScaledTime(last, c.tempos), c.division, c.rate);
    Tick(endTick + 2);

    // One voice per note here: the notes never overlap more than 18 deep.
    const std::vector<KeyEvent> ons = log().KeyOns();
    const std::vector<KeyEvent> offs = log().KeyOffs();
    ASSERT_GE(ons.size(), c.notes.size());
    for (std::size_t i = 0; i < c.notes.size(); i++) {
        const NoteAt& n = c.notes[i];
        const int wantOn = ExpectedTick(ScaledTime(n.on, c.tempos), c.division, c.rate);
        const int wantOff = ExpectedTick(ScaledTime(n.off, c.tempos), c.division, c.rate);
        const double hz = vnmusic::NoteHz(n.key);
        auto on = std::find_if(ons.begin(), ons.end(), [&](const KeyEvent& k) {
            return std::abs(vnmusic::Cents(k.hz, hz)) < 10 && k.tick == wantOn;
        });
        ASSERT_NE(on, ons.end()) << "note " << i << " (key " << n.key << ") not keyed at tick "
                                 << wantOn;
        auto off = std::find_if(offs.begin(), offs.end(), [&](const KeyEvent& k) {
            return k.channel == on->channel && k.tick >= wantOn;
        });
        ASSERT_NE(off, offs.end()) << "note " << i << " never keyed off";
        EXPECT_EQ(off->tick, wantOff) << "note " << i << " keyed off at the wrong tick";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Songs, NoteTiming,
    ::testing::Values(
        TimingCase{
            "steady", 96, 120, {}, {{0, 48, 60}, {96, 144, 62}, {192, 200, 64}, {193, 300, 65}}},
        TimingCase{"tempoChanges",
                   480,
                   120,
                   {{0, 428571}, {960, 300000}, {1440, 1000001}, {2000, 250000}},
                   {{0, 100, 60},
                    {959, 961, 62},
                    {960, 1200, 64},
                    {1439, 1441, 65},
                    {1500, 1999, 67},
                    {2000, 2001, 69},
                    {2100, 2500, 71}}},
        TimingCase{
            "oddRate", 384, 73, {{10, 612345}}, {{5, 11, 60}, {384, 777, 62}, {1000, 1001, 64}}},
        TimingCase{"fastTicks",
                   1000,
                   1000,
                   {{0, 123457}},
                   {{1, 2, 60}, {999, 1000, 62}, {5000, 7001, 64}}}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

TEST_F(FmDriverTest, TenMinutesOfSongTimeDoNotDrift) {
    // 140 beats a minute, 480 ticks a beat, at 120 Hz: 9.33... MIDI ticks
    // per timer tick, so rounding per tick would move the last notes by
    // whole ticks. A note every beat for ten minutes (1400 beats).
    constexpr int kDivision = 480;
    constexpr std::uint32_t kTempo = 428571;  // 140.000... beats a minute
    constexpr int kBeats = 1400;
    std::vector<NoteAt> notes;
    for (int b = 0; b < kBeats; b++) {
        notes.push_back({std::uint32_t(b * kDivision), std::uint32_t(b * kDivision + kDivision / 2),
                         60 + b % 12});
    }
    const std::uint32_t end = kBeats * kDivision;
    TestSong song(kDivision, {TempoTrack({{0, kTempo}}, end), NotesTrack(notes, 0, end)});
    Play(song);
    const int lastTick =
        ExpectedTick(ScaledTime(end, {{0, kTempo}}), kDivision, vnmusic::kTestRateHz);
    ASSERT_GE(lastTick, 10 * 60 * vnmusic::kTestRateHz - 1);
    Tick(lastTick - 1);  // the song ends (and starts again) on lastTick

    const std::vector<KeyEvent> ons = log().KeyOns();
    ASSERT_EQ(ons.size(), notes.size());
    for (std::size_t i = 0; i < notes.size(); i++) {
        const int want =
            ExpectedTick(ScaledTime(notes[i].on, {{0, kTempo}}), kDivision, vnmusic::kTestRateHz);
        ASSERT_EQ(ons[i].tick, want) << "beat " << i;
    }
    EXPECT_EQ(ops_->SongAux(), 1);
    Tick();
    EXPECT_EQ(ops_->SongAux(), 2) << "the song starts again when its tracks have ended";
}

// ---------------------------------------------------------------- voices

// A song that holds `count` notes from tick 0 and releases them at 96.
TestSong ChordSong(int count, int firstKey = 40) {
    TrackBytes t;
    t.Control(0, 0, kCcVolume, 127);
    for (int i = 0; i < count; i++) t.On(0, 0, firstKey + i);
    for (int i = 0; i < count; i++) t.Off(i == 0 ? 96 : 0, 0, firstKey + i);
    t.End(96);
    return TestSong(96, {t.bytes()});
}

TEST_F(FmDriverTest, NineteenNotesStealTheOldestVoiceAndNothingHangs) {
    TestSong song = ChordSong(19);
    Play(song);
    Tick();
    EXPECT_EQ(log().KeyedChannels(), 18);
    // The first note's voice was taken for the nineteenth: keyed on, off,
    // then on again with the new pitch, all in the first tick.
    const std::vector<KeyEvent>& keys = log().keys();
    const int first = keys.front().channel;
    std::vector<KeyEvent> onFirst;
    for (const KeyEvent& k : keys) {
        if (k.channel == first) onFirst.push_back(k);
    }
    ASSERT_EQ(onFirst.size(), 3u);
    EXPECT_TRUE(onFirst[0].on && !onFirst[1].on && onFirst[2].on);
    EXPECT_LT(std::abs(vnmusic::Cents(onFirst[0].hz, vnmusic::NoteHz(40))), 5);
    EXPECT_LT(std::abs(vnmusic::Cents(onFirst[2].hz, vnmusic::NoteHz(40 + 18))), 5);
    std::set<int> channels;
    for (const KeyEvent& k : log().KeyOns()) channels.insert(k.channel);
    EXPECT_EQ(channels.size(), 18u) << "all 18 voices are used";

    Tick(60);  // past the note-offs at 0.5 s
    EXPECT_EQ(log().KeyedChannels(), 0) << "every voice released, the stolen note included";
    Tick(60);  // the song starts again and keys them once more
    EXPECT_EQ(log().KeyedChannels(), 18);
}

// A slow attack on a voice that has sounded before would swell only from
// where the voice's last note had got to in its release, not from silence
// as in a General MIDI render: where the instrument's release is slow too
// (its notes ring for seconds), that voice is cut at the fastest release
// first, and the new note keys on in the next Tick with its instrument's own
// release rates. (With the test bank's fast attacks the stolen voice keys
// on again in the same Tick, above.)
// Program 0 of `bank` made a slow swell that rings long: attack rate 3
// (176 ms), release rate 3.
std::uint8_t* MakeSlowSwell(InstrumentBank& bank) {
    std::uint8_t* program = bank.set1Data[0];
    program[VN_INST_CAR_ATTACK_DECAY] =
        std::uint8_t(0x30 | (program[VN_INST_CAR_ATTACK_DECAY] & 0x0F));
    program[VN_INST_CAR_SUSTAIN_RELEASE] =
        std::uint8_t((program[VN_INST_CAR_SUSTAIN_RELEASE] & 0xF0) | 0x03);
    return program;
}

TEST_F(FmDriverTest, ASlowSwellThatRingsLongStartsOnceItsVoiceIsCut) {
    const std::uint8_t* program = MakeSlowSwell(bank_);
    TestSong song = ChordSong(19);
    Play(song);
    Tick(2);
    std::vector<KeyEvent> ons;
    for (const KeyEvent& k : log().KeyOns()) {
        if (std::abs(vnmusic::Cents(k.hz, vnmusic::NoteHz(40 + 18))) < 5) ons.push_back(k);
    }
    ASSERT_EQ(ons.size(), 1u) << "the nineteenth note keyed on once";
    EXPECT_EQ(ons[0].tick, 2) << "in the Tick after its voice was cut";
    const int channel = ons[0].channel;
    bool keyedOffInTick1 = false;
    for (const KeyEvent& k : log().keys()) {
        if (k.channel == channel && !k.on && k.tick == 1) keyedOffInTick1 = true;
    }
    EXPECT_TRUE(keyedOffInTick1) << "the voice's last note was keyed off to be cut";
    // The release rates the voice had in the first Tick, and at its key-on.
    for (const bool carrier : {false, true}) {
        const std::uint16_t reg = OperatorReg(OPL3_REG_SUSTAIN_RELEASE, channel, carrier);
        bool cutFastest = false;
        int atKeyOn = -1;
        for (const vnmusic::OplWrite& w : log().writes()) {
            if (w.reg != reg) continue;
            if (w.tick == 1 && w.value == 0xFF) cutFastest = true;
            if (w.tick == 2) atKeyOn = w.value;
        }
        EXPECT_TRUE(cutFastest) << (carrier ? "carrier" : "modulator");
        EXPECT_EQ(atKeyOn,
                  program[carrier ? VN_INST_CAR_SUSTAIN_RELEASE : VN_INST_MOD_SUSTAIN_RELEASE])
            << (carrier ? "carrier" : "modulator");
    }
}

// A closed and an open hi-hat in turn stop each other at every strike,
// their voices long silent as well as ringing ones; stopping a silent voice
// again must not make it the voice released last, or a ringing cymbal's
// voice becomes the oldest free one and the next strike takes it (a crash
// cymbal in a busy pattern was cut 0.6 s after its strike).
TEST_F(FmDriverTest, ABusyHiHatLeavesARingingCymbalItsVoice) {
    constexpr int kStrikeTicks = 12, kHeldTicks = 6, kHatsBefore = 24, kHatsAfter = 12;
    constexpr int kHats[] = {MIDI_GM_DRUM_CLOSED_HI_HAT, MIDI_GM_DRUM_OPEN_HI_HAT};
    TrackBytes t;
    t.Control(0, 9, kCcVolume, 127);
    std::uint32_t gap = 0;
    const auto strike = [&t, &gap](int key) {
        t.On(gap, 9, key).Off(kHeldTicks, 9, key);
        gap = kStrikeTicks - kHeldTicks;
    };
    for (int i = 0; i < kHatsBefore; i++) strike(kHats[i % 2]);  // every voice has played
    strike(MIDI_GM_DRUM_CRASH_CYMBAL_1);
    for (int i = 0; i < kHatsAfter; i++) strike(kHats[i % 2]);
    t.End(96);
    TestSong song(96, {t.bytes()});
    Play(song);
    Tick((kHatsBefore + 1 + kHatsAfter) * kStrikeTicks * vnmusic::kTestRateHz /
         192);  // the song's 96 ticks of end not reached
    const std::vector<KeyEvent> ons = log().KeyOns();
    ASSERT_EQ(ons.size(), std::size_t(kHatsBefore + 1 + kHatsAfter));
    const int cymbalVoice = ons[kHatsBefore].channel;
    for (std::size_t i = kHatsBefore + 1; i < ons.size(); i++)
        EXPECT_NE(ons[i].channel, cymbalVoice) << "hi-hat strike " << i - kHatsBefore;
}

// The driver file stays loaded from one session to the next, as the
// library keeps it between a Close and the next Init: the new session's
// voices have never sounded, as the chip was reset, so a slow swell on each
// of them keys on at once. (A voice still taken for one that had sounded
// would wait a Tick for its cut, and point into the last session's bank.)
TEST_F(FmDriverTest, ANewSessionStartsFromVoicesThatHaveNeverSounded) {
    MakeSlowSwell(bank_);
    TestSong song = ChordSong(18);
    Play(song);
    Tick(2);
    ASSERT_EQ(log().KeyedChannels(), 18);
    ops_->Close();
    ASSERT_EQ(ops_->Init(&setup_, voices_, VN_HostServices(), nullptr), 1);
    ops_->SetTickRate(vnmusic::kTestRateHz);
    Play(song);
    Tick();
    EXPECT_EQ(log().KeyedChannels(), 18) << "every note keyed on in the session's first Tick";
}

TEST_F(FmDriverTest, AReleasedVoiceIsTakenBeforeAnySoundingOne) {
    // 18 notes sound; two are released (the older release first); two new
    // notes take exactly those two voices, oldest release first.
    TrackBytes t;
    for (int i = 0; i < 18; i++) t.On(0, 0, 40 + i);
    t.Off(10, 0, 45).Off(10, 0, 42).On(10, 0, 80).On(10, 0, 81).End(500);
    TestSong song(96, {t.bytes()});
    Play(song);
    Tick(30);
    const std::vector<KeyEvent> ons = log().KeyOns();
    const std::vector<KeyEvent> offs = log().KeyOffs();
    ASSERT_EQ(ons.size(), 20u);
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(ons[18].channel, offs[0].channel) << "the voice released first is taken first";
    EXPECT_EQ(ons[19].channel, offs[1].channel);
    EXPECT_EQ(log().KeyedChannels(), 18);
}

TEST_F(FmDriverTest, MelodicNotesPlayTheProgramsInstrumentAtTheRightPitch) {
    // Program 5 with a note offset of -12 in the bank; notes across the range.
    bank_.set1Data[5][VN_INST_NOTE_OFFSET] = std::uint8_t(-12);
    const int keys[] = {24, 36, 48, 57, 60, 69, 70, 83, 96, 108, 119};
    for (int key : keys) {
        TrackBytes t;
        t.Program(0, 3, 5).Control(0, 3, kCcVolume, 127).On(0, 3, key).End(96);
        TestSong song(96, {t.bytes()});
        Play(song);
        Tick();
        ASSERT_EQ(log().KeyOns().size(), 1u) << "key " << key;
        const KeyEvent k = log().KeyOns()[0];
        EXPECT_LT(std::abs(vnmusic::Cents(k.hz, vnmusic::NoteHz(key - 12))), 3.5) << "key " << key;
        const std::uint8_t* inst = bank_.set1Data[5];
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_CHARACTER, k.channel, false)), inst[0]);
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_LEVEL, k.channel, false)), inst[1])
            << "in FM the modulator keeps the bank's level";
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_ATTACK_DECAY, k.channel, true)), inst[7]);
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_LEVEL, k.channel, true)), inst[6])
            << "velocity 127, volume 127, expression 127, music volume 128: the bank's level";
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_WAVEFORM, k.channel, true)), inst[9]);
        EXPECT_EQ(vnpc::Opl3Register(ChannelReg(OPL3_REG_FEEDBACK, k.channel)),
                  inst[10] | OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT);
        ops_->StopSong();
    }
}

TEST_F(FmDriverTest, PercussionPlaysTheSecondSetAtItsOwnNote) {
    // Keys 36 and 81 have sounds (notes 41 and 46 in the test bank); key 60
    // has none and takes no voice; the channel's program does not matter.
    TrackBytes t;
    t.Program(0, 9, 77).Control(0, 9, kCcVolume, 127);
    t.On(0, 9, 36).On(12, 9, 60).On(12, 9, 81).End(96);
    TestSong song(96, {t.bytes()});
    Play(song);
    Tick(20);
    const std::vector<KeyEvent> ons = log().KeyOns();
    ASSERT_EQ(ons.size(), 2u) << "key 60 has no sound in the bank";
    const int keysPlayed[] = {36, 81};
    for (int i = 0; i < 2; i++) {
        const int key = keysPlayed[i];
        const std::uint8_t* inst = bank_.set2Data[key];
        const int ch = ons[std::size_t(i)].channel;
        EXPECT_LT(
            std::abs(vnmusic::Cents(ons[std::size_t(i)].hz, vnmusic::NoteHz(bank_.byte28[key]))),
            3.5);
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_CHARACTER, ch, false)), inst[0]);
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_SUSTAIN_RELEASE, ch, false)), inst[3]);
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_CHARACTER, ch, true)), inst[5]);
        // Additive instrument: both levels are the bank's at full loudness.
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_LEVEL, ch, false)), inst[1]);
        EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_LEVEL, ch, true)), inst[6]);
    }
}

// A carrier's total level, 0 (loudest) to 63.
std::uint8_t CarrierLevel(int channel) {
    return vnpc::Opl3Register(OperatorReg(OPL3_REG_LEVEL, channel, true)) & OPL3_LEVEL_SILENT;
}

// A program change on channel 10 picks a drum kit, never a melodic
// program: every kit plays the bank's one set of drums, each key's
// instrument at its own note, and the kits whose drums a General MIDI
// render plays heavier or lighter (room 8, power 16, electronic 24,
// analogue 25, jazz 32, brush 40) play some keys louder or softer, their
// bass drum louder. Any other kit number plays the standard kit.
struct KitCase {
    const char* name;
    int kit;  // -1: no program change
    bool heavierBassDrum;
};
const KitCase kKitCases[] = {
    {"none", -1, false},    {"standard", 0, false},   {"standard1", 1, false}, {"room", 8, true},
    {"power", 16, true},    {"electronic", 24, true}, {"analogue", 25, true},  {"jazz", 32, true},
    {"brush", 40, true},    {"orchestra", 48, false}, {"kit30", 30, false},    {"kit56", 56, false},
    {"kit127", 127, false},
};

void PrintTo(const KitCase& c, std::ostream* out) {
    *out << c.name;
}

class DrumKits : public FmDriverTest, public ::testing::WithParamInterface<KitCase> {};

TEST_P(DrumKits, PlayTheBanksDrumsAndOnlyHeavierKitsLouder) {
    const KitCase& c = GetParam();
    constexpr int kBassDrum = 36, kTriangle = 81;
    constexpr std::uint8_t kDrumLevel = 30;  // room to play louder
    for (const int key : {kBassDrum, kTriangle}) {
        bank_.set2Data[key][VN_INST_MOD_LEVEL] = kDrumLevel;
        bank_.set2Data[key][VN_INST_CAR_LEVEL] = kDrumLevel;
    }
    TrackBytes t;
    if (c.kit >= 0) t.Program(0, 9, c.kit);
    t.Control(0, 9, kCcVolume, 127).On(0, 9, kBassDrum).On(0, 9, kTriangle).End(96);
    TestSong song(96, {t.bytes()});
    Play(song);
    Tick();
    const std::vector<KeyEvent> ons = log().KeyOns();
    ASSERT_EQ(ons.size(), 2u);
    const int keys[] = {kBassDrum, kTriangle};
    for (std::size_t i = 0; i < 2; i++) {
        const int key = keys[i], ch = ons[i].channel;
        const std::uint8_t* inst = bank_.set2Data[key];
        EXPECT_LT(std::abs(vnmusic::Cents(ons[i].hz, vnmusic::NoteHz(bank_.byte28[key]))), 3.5)
            << "key " << key;
        for (const bool carrier : {false, true}) {
            const std::uint8_t* op = inst + (carrier ? VN_INST_OPERATOR_BYTES : 0);
            EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_CHARACTER, ch, carrier)),
                      op[VN_INST_MOD_CHARACTER])
                << "key " << key << ": the drum's instrument, not a melodic program's";
            EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_ATTACK_DECAY, ch, carrier)),
                      op[VN_INST_MOD_ATTACK_DECAY]);
            EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_SUSTAIN_RELEASE, ch, carrier)),
                      op[VN_INST_MOD_SUSTAIN_RELEASE]);
            EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_WAVEFORM, ch, carrier)),
                      op[VN_INST_MOD_WAVEFORM]);
        }
        const int level = CarrierLevel(ch);
        if (key == kBassDrum && c.heavierBassDrum) {
            EXPECT_LE(level, kDrumLevel - 4) << "the bass drum at least 3 dB louder";
        } else {
            EXPECT_EQ(level, kDrumLevel) << "key " << key << " as in the standard kit";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kits, DrumKits, ::testing::ValuesIn(kKitCases),
                         [](const ::testing::TestParamInfo<KitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FmDriverTest, ADrumEndedAtOnceKeepsItsKeyUntilItsAttackHasSounded) {
    // Each note's note-off comes in the same tick as its note-on. Key 38's
    // attack (rate 14, both operators heard) is full within a Tick: it is
    // keyed off at the next. Key 40's carrier attacks at rate 7 (44 ms,
    // over five Ticks of 8.3 ms): it keeps its key that long. A melodic
    // note ends at once, as its note-off says.
    bank_.set2Data[40][VN_INST_CAR_ATTACK_DECAY] = 0x74;
    TrackBytes t;
    t.On(0, 9, 38).Off(0, 9, 38).On(0, 9, 40).Off(0, 9, 40).On(0, 0, 60).Off(0, 0, 60).End(96);
    TestSong song(96, {t.bytes()});
    Play(song);
    Tick();
    ASSERT_EQ(log().KeyOns().size(), 3u);
    const int fast = log().KeyOns()[0].channel, slow = log().KeyOns()[1].channel;
    const int melodic = log().KeyOns()[2].channel;
    EXPECT_TRUE(log().Keyed(fast));
    EXPECT_TRUE(log().Keyed(slow));
    EXPECT_FALSE(log().Keyed(melodic));
    Tick();
    EXPECT_FALSE(log().Keyed(fast)) << "keyed off at the next Tick";
    EXPECT_TRUE(log().Keyed(slow));
    Tick(3);
    EXPECT_TRUE(log().Keyed(slow)) << "4 Ticks (33 ms) into a 44 ms attack";
    Tick(3);
    EXPECT_FALSE(log().Keyed(slow)) << "7 Ticks (58 ms)";
    EXPECT_EQ(log().KeyOffs().size(), 3u);
}

// ---------------------------------------------------------------- volume

TEST_F(FmDriverTest, MusicVolumeScalesEveryChannelAndZeroSilences) {
    TrackBytes t;
    t.Control(0, 0, kCcVolume, 127).On(0, 0, 60);
    t.Control(0, 1, kCcVolume, 127).On(0, 1, 64);
    t.On(48, 2, 67).End(100);
    TestSong song(96, {t.bytes()});
    Play(song);
    Tick();
    ASSERT_EQ(log().KeyOns().size(), 2u);
    const int a = log().KeyOns()[0].channel, b = log().KeyOns()[1].channel;
    EXPECT_EQ(CarrierLevel(a), 0);  // 128: the bank's full level

    // Half the amplitude is 6 dB, 8 steps of 0.75 dB.
    ASSERT_NE(ops_->SetVolume(64), 0);
    EXPECT_EQ(CarrierLevel(a), 8);
    EXPECT_EQ(CarrierLevel(b), 8);
    ASSERT_NE(ops_->SetVolume(128), 0);
    EXPECT_EQ(CarrierLevel(a), 0);

    log().Clear();
    ASSERT_NE(ops_->SetVolume(0), 0);
    EXPECT_EQ(log().KeyedChannels(), 0) << "volume 0 keys every voice off at once";
    EXPECT_EQ(
        vnpc::Opl3Register(OperatorReg(OPL3_REG_SUSTAIN_RELEASE, a, true)) & OPL3_RELEASE_MASK,
        OPL3_RELEASE_MASK)
        << "at the fastest release";
    Tick(40);  // the note at 0.25 s comes while the volume is 0
    EXPECT_TRUE(log().KeyOns().empty()) << "no note sounds at volume 0";
    ASSERT_NE(ops_->SetVolume(100), 0);
    Tick(200);  // the song starts again: notes sound once more
    EXPECT_FALSE(log().KeyOns().empty());
}

struct VolumeCase {
    std::int32_t volume;
    bool accepted;
};

class SetVolumeRange : public FmDriverTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(SetVolumeRange, AcceptsZeroTo128Only) {
    const VolumeCase c = GetParam();
    ASSERT_NE(ops_->SetVolume(50), 0);
    TestSong song = ChordSong(1);
    Play(song);
    Tick();
    const int ch = log().KeyOns().at(0).channel;
    const std::uint8_t before = CarrierLevel(ch);
    const std::int32_t result = ops_->SetVolume(c.volume);
    EXPECT_EQ(result != 0, c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(CarrierLevel(ch), before) << "a refused volume changes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Values, SetVolumeRange,
                         ::testing::Values(VolumeCase{0, true}, VolumeCase{1, true},
                                           VolumeCase{128, true}, VolumeCase{129, false},
                                           VolumeCase{-1, false}, VolumeCase{32767, false},
                                           VolumeCase{-32768, false}));

TEST_F(FmDriverTest, StopSongKeysEveryVoiceOffWithinTheCall) {
    TestSong song = ChordSong(18);
    Play(song);
    Tick();
    ASSERT_EQ(log().KeyedChannels(), 18);
    log().Clear();
    EXPECT_NE(ops_->StopSong(), 0);
    EXPECT_EQ(log().KeyedChannels(), 0);
    EXPECT_EQ(log().KeyOffs().size(), 18u);
    for (int ch = 0; ch < OPL3_CHANNELS; ch++) EXPECT_EQ(CarrierLevel(ch), OPL3_LEVEL_SILENT);
    EXPECT_EQ(ops_->SongAux(), 0);
    // Once the cut is over, the voices' outputs are turned off (a silenced
    // operator still hums one step of the chip's output), then nothing more.
    Tick(2);
    for (int ch = 0; ch < OPL3_CHANNELS; ch++) {
        EXPECT_EQ(vnpc::Opl3Register(ChannelReg(OPL3_REG_FEEDBACK, ch)) &
                      (OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT),
                  0)
            << "voice " << ch;
    }
    log().Clear();
    Tick(200);
    EXPECT_TRUE(log().writes().empty()) << "a stopped song plays nothing more";
}

// Every operation works with the interrupt flag clear and gives back the
// flag it found: called from an interrupt handler (flag clear) it must not
// let interrupts in on the way out.
TEST_F(FmDriverTest, OperationsGiveBackTheInterruptFlagTheyFound) {
    TestSong song = ChordSong(4);
    struct Operation {
        const char* name;
        std::function<void()> call;
        bool writesPorts;
    };
    const Operation operations[] = {
        {"PlaySong", [&] { ops_->PlaySong(song.record(), &bank_); }, true},
        {"SetVolume", [&] { ops_->SetVolume(64); }, false},
        {"SetTickRate", [&] { ops_->SetTickRate(vnmusic::kTestRateHz); }, false},
        {"StopSong", [&] { ops_->StopSong(); }, true},
        {"Close", [&] { ops_->Close(); }, true},
        {"Init", [&] { ops_->Init(&setup_, voices_, VN_HostServices(), nullptr); }, true},
    };
    int writes = 0;
    int writesWithFlagSet = 0;
    vnpc::SetPortObserver([&](const vnpc::PortAccess& access) {
        if (!access.write) return;
        writes++;
        if (vnpc::InterruptsEnabled()) writesWithFlagSet++;
    });
    for (const bool flagBefore : {false, true}) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(testing::Message() << operation.name << " flag " << flagBefore);
            if (flagBefore)
                vnpc::EnableInterrupts();
            else
                vnpc::DisableInterrupts();
            writes = 0;
            writesWithFlagSet = 0;
            operation.call();
            EXPECT_EQ(vnpc::InterruptsEnabled(), flagBefore);
            EXPECT_EQ(writesWithFlagSet, 0) << "every port write inside the critical section";
            if (operation.writesPorts) {
                EXPECT_GT(writes, 0);
            }
        }
    }
    vnpc::EnableInterrupts();
}

// ---------------------------------------------------------------- controllers

TEST_F(FmDriverTest, PanChoosesTheOutputs) {
    struct PanCase {
        int pan;
        std::uint8_t outputs;
    } cases[] = {{0, OPL3_OUTPUT_LEFT},
                 {31, OPL3_OUTPUT_LEFT},
                 {32, OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT},
                 {64, OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT},
                 {95, OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT},
                 {96, OPL3_OUTPUT_RIGHT},
                 {127, OPL3_OUTPUT_RIGHT}};
    for (const PanCase& c : cases) {
        // Pan before the note, and a change while it sounds.
        TrackBytes t;
        t.Control(0, 4, kCcPan, c.pan).On(0, 4, 60).Control(24, 4, kCcPan, 127 - c.pan).End(96);
        TestSong song(96, {t.bytes()});
        Play(song);
        Tick();
        const int ch = log().KeyOns().at(0).channel;
        const std::uint8_t feedback = bank_.set1Data[0][VN_INST_FEEDBACK_CONNECTION];
        EXPECT_EQ(vnpc::Opl3Register(ChannelReg(OPL3_REG_FEEDBACK, ch)), feedback | c.outputs)
            << c.pan;
        Tick(20);
        const std::uint8_t mirrored =
            std::uint8_t(((c.outputs & OPL3_OUTPUT_LEFT) ? OPL3_OUTPUT_RIGHT : 0) |
                         ((c.outputs & OPL3_OUTPUT_RIGHT) ? OPL3_OUTPUT_LEFT : 0));
        EXPECT_EQ(vnpc::Opl3Register(ChannelReg(OPL3_REG_FEEDBACK, ch)), feedback | mirrored)
            << c.pan;
        ops_->StopSong();
    }
}

TEST_F(FmDriverTest, SustainPedalHoldsReleasedNotesUntilItLifts) {
    TrackBytes t;
    t.Control(0, 2, kCcSustain, 127).On(0, 2, 60).On(0, 2, 64);
    t.Off(12, 2, 60).Off(12, 2, 64);  // released at ticks 1/16 s... held
    t.On(12, 2, 60);                  // the same key again takes its own voice
    t.Control(12, 2, kCcSustain, 0);  // lifts: 64 goes, 60 still held by its key
    t.Off(12, 2, 60).End(300);
    TestSong song(96, {t.bytes()});
    Play(song);
    Tick();
    EXPECT_EQ(log().KeyedChannels(), 2);
    Tick(15);  // past both note-offs (tick 8 and 15)
    EXPECT_EQ(log().KeyedChannels(), 2) << "the pedal holds both notes";
    Tick(8);  // 60 again, on the same voice
    EXPECT_EQ(log().KeyedChannels(), 2);
    Tick(8);  // pedal up at 48 ticks = 0.25 s = tick 30
    EXPECT_EQ(log().KeyedChannels(), 1);
    Tick(8);  // note-off of 60 at tick 38
    EXPECT_EQ(log().KeyedChannels(), 0);
    std::set<int> channels;
    for (const KeyEvent& k : log().KeyOns()) channels.insert(k.channel);
    EXPECT_EQ(channels.size(), 2u);
}

TEST_F(FmDriverTest, ChannelModeMessagesActOnTheirChannelOnly) {
    struct ModeCase {
        int controller;
        bool pedalDown;
        int keyedAfter;  // of the two notes on channel 5 (channel 6's note stays)
        bool cut;        // total level silenced at once
    } cases[] = {
        {kCcAllSoundOff, false, 0, true},
        {kCcAllSoundOff, true, 0, true},
        {kCcAllNotesOff, false, 0, false},
        {kCcAllNotesOff, true, 2, false},  // notes off, the pedal holds them
        {127, false, 0, false},            // poly mode on ends notes too
    };
    for (const ModeCase& c : cases) {
        TrackBytes t;
        t.Control(0, 5, kCcSustain, c.pedalDown ? 127 : 0);
        t.On(0, 5, 60).On(0, 5, 67).On(0, 6, 72).Control(24, 5, c.controller, 0).End(96);
        TestSong song(96, {t.bytes()});
        Play(song);
        Tick();
        ASSERT_EQ(log().KeyedChannels(), 3);
        const int ch5a = log().KeyOns()[0].channel, ch6 = log().KeyOns()[2].channel;
        Tick(15);
        EXPECT_EQ(log().KeyedChannels(), 1 + c.keyedAfter) << "controller " << c.controller;
        EXPECT_TRUE(log().Keyed(ch6)) << "channel 6 goes on";
        EXPECT_EQ(CarrierLevel(ch5a) == OPL3_LEVEL_SILENT, c.cut) << "controller " << c.controller;
        ops_->StopSong();
    }
}

TEST_F(FmDriverTest, AllSoundOffCutsNotesRingingInTheirReleaseToo) {
    // A note released on channel 5 still rings in its release; all sound off
    // silences it at once, and leaves channel 6's released note ringing.
    TrackBytes t;
    t.On(0, 5, 60).On(0, 6, 72).Off(12, 5, 60).Off(0, 6, 72);
    t.Control(12, 5, kCcAllSoundOff, 0).End(96);
    TestSong song(96, {t.bytes()});
    Play(song);
    Tick(10);  // 16 song ticks: the note-offs came
    ASSERT_EQ(log().KeyOns().size(), 2u);
    const int ch5 = log().KeyOns()[0].channel, ch6 = log().KeyOns()[1].channel;
    ASSERT_EQ(log().KeyedChannels(), 0) << "both released";
    EXPECT_NE(CarrierLevel(ch5), OPL3_LEVEL_SILENT);
    Tick(10);
    EXPECT_EQ(CarrierLevel(ch5), OPL3_LEVEL_SILENT);
    EXPECT_NE(CarrierLevel(ch6), OPL3_LEVEL_SILENT);
}

TEST_F(FmDriverTest, ExpressionVolumeAndResetAllControllers) {
    TrackBytes t;
    t.Control(0, 0, kCcVolume, 127).On(0, 0, 60);
    t.Control(12, 0, kCcExpression, 64);  // tick 8: 40 log10(127/64) = 11.9 dB
    t.Control(12, 0, kCcVolume, 64);      // tick 15: both
    t.Bend(0, 0, 16383);
    t.Control(12, 0, kCcResetControllers, 0);  // tick 23: expression and bend reset
    t.End(96);
    TestSong song(96, {t.bytes()});
    Play(song);
    Tick();
    const int ch = log().KeyOns().at(0).channel;
    EXPECT_EQ(CarrierLevel(ch), 0);
    Tick(8);
    EXPECT_EQ(CarrierLevel(ch), 16);
    Tick(7);
    EXPECT_EQ(CarrierLevel(ch), 32);
    EXPECT_NEAR(vnmusic::Cents(log().Hz(ch), vnmusic::NoteHz(60)), 200, 5) << "bend up 2 semitones";
    Tick(8);
    EXPECT_EQ(CarrierLevel(ch), 16) << "volume stays, expression back to 127";
    EXPECT_NEAR(vnmusic::Cents(log().Hz(ch), vnmusic::NoteHz(60)), 0, 5) << "bend back to centre";
    EXPECT_TRUE(log().Keyed(ch));
}

TEST_F(FmDriverTest, PitchBendMovesSoundingNotesUpToTwoSemitones) {
    struct BendCase {
        int value;
        double cents;
    } cases[] = {{0, -200}, {4096, -100}, {8192, 0}, {12288, 100}, {16383, 199.98}};
    for (const BendCase& c : cases) {
        TrackBytes t;
        t.On(0, 1, 57).Bend(12, 1, c.value).On(12, 1, 64).End(96);
        TestSong song(96, {t.bytes()});
        Play(song);
        Tick(20);
        ASSERT_EQ(log().KeyOns().size(), 2u);
        const int first = log().KeyOns()[0].channel, second = log().KeyOns()[1].channel;
        EXPECT_NEAR(vnmusic::Cents(log().Hz(first), vnmusic::NoteHz(57)), c.cents, 5) << c.value;
        EXPECT_NEAR(vnmusic::Cents(log().Hz(second), vnmusic::NoteHz(64)), c.cents, 5) << c.value;
        ops_->StopSong();
    }
}

// ---------------------------------------------------------------- song structure

TEST_F(FmDriverTest, TheSongLoopsWhenEveryTrackHasEnded) {
    // Track 0 ends at 1 s, track 1 at 2 s: the song starts again at 2 s.
    TrackBytes a, b;
    a.On(0, 0, 60).Off(96, 0, 60).End(96);
    b.On(0, 1, 72).Off(48, 1, 72).End(336);
    TestSong song(96, {a.bytes(), b.bytes()});
    Play(song);
    EXPECT_EQ(ops_->SongAux(), 1);
    const int twoSeconds = TickReaching(2, 1, vnmusic::kTestRateHz);
    Tick(twoSeconds - 1);
    EXPECT_EQ(ops_->SongAux(), 1);
    EXPECT_EQ(log().KeyOns().size(), 2u);
    Tick();  // the tick that reaches 2 s
    EXPECT_EQ(ops_->SongAux(), 2);
    ASSERT_EQ(log().KeyOns().size(), 4u);
    EXPECT_EQ(log().KeyOns()[2].tick, twoSeconds);
    Tick(TickReaching(4, 1, vnmusic::kTestRateHz) - twoSeconds);
    EXPECT_EQ(ops_->SongAux(), 3);
}

// An SMPTE division: frames a second x ticks a frame MIDI ticks a second,
// tempo events ignored. A note at 0, one at 1 s of MIDI ticks, the end at
// 2 s: each keys on and the song starts again in the tick that reaches it.
struct SmpteCase {
    const char* name;
    int division;                      // the division word
    std::uint64_t ticksNum, ticksDen;  // MIDI ticks a second, num / den
};

void PrintTo(const SmpteCase& c, std::ostream* out) {
    *out << c.name;
}

class SmpteDivision : public FmDriverTest, public ::testing::WithParamInterface<SmpteCase> {};

TEST_P(SmpteDivision, PlaysAtFramesTimesTicksPerFrame) {
    const SmpteCase& c = GetParam();
    // Whole MIDI ticks near 1 s and 2 s; their times are exact fractions.
    const std::uint32_t second = std::uint32_t(c.ticksNum / c.ticksDen);
    TrackBytes t;
    t.Tempo(0, 250000).On(0, 0, 60).On(second, 0, 62).End(second);
    TestSong song(c.division, {t.bytes()});
    Play(song);
    const int rate = vnmusic::kTestRateHz;
    const int endTick = TickReaching(2ull * second * c.ticksDen, c.ticksNum, rate);
    Tick(endTick - 1);
    ASSERT_EQ(log().KeyOns().size(), 2u);
    EXPECT_EQ(log().KeyOns()[0].tick, 1);
    EXPECT_EQ(log().KeyOns()[1].tick, TickReaching(second * c.ticksDen, c.ticksNum, rate));
    EXPECT_EQ(ops_->SongAux(), 1);
    Tick();
    EXPECT_EQ(ops_->SongAux(), 2) << "the song lasts its nominal length";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SmpteDivision,
    ::testing::Values(SmpteCase{"fps25x40", 0xE728, 1000, 1},  // -25, 40 ticks a frame
                      SmpteCase{"fps30x80", 0xE250, 2400, 1},  // -30, 80
                      SmpteCase{"fps24x4", 0xE804, 96, 1},     // -24, 4
                      // -29: drop-frame time code at 30000/1001 frames a second
                      SmpteCase{"fps29_97x10", 0xE30A, 300000, 1001}),
    [](const ::testing::TestParamInfo<SmpteCase>& info) { return std::string(info.param.name); });

TEST_F(FmDriverTest, AnUnplayableDivisionPlaysAt96TicksPerQuarterAnd120Bpm) {
    // An SMPTE word with 0 ticks a frame (0xE700) and division 0: 96 ticks a
    // quarter at 120 bpm, so tick 192 is 1 s, whatever tempo event the song has.
    for (const int division : {0xE700, 0}) {
        TrackBytes t;
        t.Tempo(0, 250000).On(0, 0, 60).On(192, 0, 62).End(10);
        TestSong song(division, {t.bytes()});
        Play(song);
        Tick(125);
        ASSERT_EQ(log().KeyOns().size(), 2u) << division;
        EXPECT_EQ(log().KeyOns()[0].tick, 1);
        EXPECT_EQ(log().KeyOns()[1].tick, TickReaching(1, 1, vnmusic::kTestRateHz));
    }
}

TEST_F(FmDriverTest, FormatZeroRunningStatusAndSkippedMetaAndSysex) {
    // One track with channel events in running status, interrupted by a
    // system-exclusive message and text events that the driver skips (and
    // that cancel running status, so a status byte comes again after them).
    TrackBytes t;
    t.Raw({0x00, 0x90, 60, 100});                             // note on 60
    t.Raw({0x00, 64, 100});                                   // running status: note on 64
    t.Raw({0x00, 0xF0, 0x05, 0x7D, 0x01, 0x02, 0x03, 0xF7});  // no reset: notes go on
    t.Raw({0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c'});
    t.Raw({0x00, 0x90, 67, 100});           // a status again after them
    t.Raw({0x30, 60, 0});                   // running status: velocity 0, note off
    t.Raw({0x00, 0xF7, 0x02, 0x01, 0x02});  // a sysex continuation packet
    t.Raw({0x00, 0xC0, 0x05, 0x00, 0x07});  // program change then running status (program 7)
    t.Raw({0x00, 0x90, 72, 90});
    t.End(48);
    TestSong song(96, {t.bytes()}, 0);
    Play(song);
    Tick(40);
    const std::vector<KeyEvent> ons = log().KeyOns();
    ASSERT_EQ(ons.size(), 4u);
    const double keys[] = {60, 64, 67, 72};
    for (int i = 0; i < 4; i++) {
        EXPECT_LT(std::abs(vnmusic::Cents(ons[std::size_t(i)].hz, vnmusic::NoteHz(keys[i]))), 3.5)
            << i;
    }
    const int quarterSecond = TickReaching(1, 4, vnmusic::kTestRateHz);  // MIDI tick 48
    EXPECT_EQ(ons[3].tick, quarterSecond);
    EXPECT_EQ(vnpc::Opl3Register(OperatorReg(OPL3_REG_CHARACTER, ons[3].channel, false)),
              bank_.set1Data[7][0]);
    ASSERT_EQ(log().KeyOffs().size(), 1u);
    EXPECT_EQ(log().KeyOffs()[0].tick, quarterSecond);
}

// A broken track beside a healthy one (note 72 for 1 s): the broken track
// plays what comes before its fault, the healthy one plays, the song loops,
// and no byte outside the broken track's block is read (the blocks are fenced
// by inaccessible pages).
struct BrokenCase {
    const char* name;
    Bytes track;
    int notes60;  // key-ons of note 60 in the first pass
};

void PrintTo(const BrokenCase& c, std::ostream* out) {
    *out << c.name;
}

class BrokenTrack : public FmDriverTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenTrack, PlaysWhatItCanAndStaysInsideItsBlock) {
    const BrokenCase& c = GetParam();
    TrackBytes healthy;
    healthy.On(0, 1, 72).Off(192, 1, 72).End();
    TestSong song(96, {c.track, healthy.bytes()});
    Play(song);
    Tick(119);
    int notes60 = 0, notes72 = 0;
    for (const KeyEvent& k : log().KeyOns()) {
        notes60 += std::abs(vnmusic::Cents(k.hz, vnmusic::NoteHz(60))) < 5;
        notes72 += std::abs(vnmusic::Cents(k.hz, vnmusic::NoteHz(72))) < 5;
    }
    EXPECT_EQ(notes60, c.notes60);
    EXPECT_EQ(notes72, 1);
    Tick(600);
    EXPECT_GE(ops_->SongAux(), 5) << "the song goes on looping";
}

Bytes B(std::initializer_list<std::uint8_t> bytes) {
    return Bytes(bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenTrack,
    ::testing::Values(
        BrokenCase{"runningStatusWithNothingBefore",
                   B({0x00, 60, 100, 0x00, 62, 100, 0x00, 0xFF, 0x2F, 0x00}), 0},
        BrokenCase{"metaLengthPastTheBlock",
                   B({0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0, 0x00, 0xFF, 0x01, 0x7F, 'a', 'b'}),
                   1},
        BrokenCase{"sysexLengthPastTheBlock",
                   B({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x85, 0x00, 0x01, 0x02}), 1},
        BrokenCase{"missingEndOfTrack", B({0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0}), 1},
        BrokenCase{"eventCutShort", B({0x00, 0x90, 60, 100, 0x30, 0x80, 60}), 1},
        BrokenCase{"deltaRunsOffTheEnd", B({0x00, 0x90, 60, 100, 0xFF, 0xFF, 0xFF}), 1},
        BrokenCase{"fiveByteDelta",
                   B({0x00, 0x90, 60, 100, 0x81, 0x81, 0x81, 0x81, 0x01, 0x80, 60, 0}), 1},
        BrokenCase{"realTimeByteIsSkipped",
                   B({0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0, 0x00, 0xF8, 0x00, 0x90, 60, 100}), 2},
        BrokenCase{"statusAtTheVeryEnd", B({0x00, 0x90, 60, 100, 0x00, 0x90}), 1},
        BrokenCase{"metaTypeAtTheVeryEnd", B({0x00, 0x90, 60, 100, 0x00, 0xFF}), 1},
        BrokenCase{"tempoCutShort", B({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x51, 0x03, 0x07}), 1},
        BrokenCase{"emptyBlock", B({}), 0}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(FmDriverTest, OddSongRecordsPlayNothingOrWhatTheyHold) {
    // A record with no tracks, one with a null track block, one whose track
    // count is beyond 30, and a null bank: no crash, and the empty song stops.
    TestSong empty(96, {});
    Play(empty);
    Tick(5);
    EXPECT_EQ(ops_->SongAux(), 0) << "a song with no time in it plays once and stops";
    EXPECT_EQ(log().KeyedChannels(), 0);

    TrackBytes t;
    t.On(0, 0, 60).End(96);
    TestSong withNull(96, {t.bytes(), t.bytes()});
    withNull.record()->tracks[0] = nullptr;
    Play(withNull);
    Tick(2);
    EXPECT_EQ(log().KeyOns().size(), 1u);

    // A count beyond 30 plays the 30 slots there are and reads nothing past them.
    TestSong many(96, {t.bytes()});
    many.record()->trackCount = 40;
    Play(many);
    Tick(2);
    EXPECT_EQ(log().KeyOns().size(), 1u);

    ops_->PlaySong(withNull.record(), nullptr);
    log().Clear();
    Tick(10);
    EXPECT_EQ(ops_->SongAux(), 0);
    EXPECT_TRUE(log().KeyOns().empty());
}

// ---------------------------------------------------------------- the chip

TEST_F(FmDriverTest, InitSetsOpl3ModeAndSilenceCloseResetsTheChip) {
    EXPECT_EQ(vnpc::Opl3Register(OPL3_REG_NEW), OPL3_NEW_ENABLE);
    for (int ch = 0; ch < OPL3_CHANNELS; ch++) {
        EXPECT_EQ(vnpc::Opl3Register(ChannelReg(OPL3_REG_KEY_BLOCK, ch)) & OPL3_KEY_ON, 0);
        EXPECT_EQ(CarrierLevel(ch), OPL3_LEVEL_SILENT);
    }
    TestSong song = ChordSong(18);
    Play(song);
    Tick();
    ops_->Close();
    for (unsigned reg = 0x01; reg <= 0xF5; reg++) {
        ASSERT_EQ(vnpc::Opl3Register(std::uint16_t(reg)), 0) << std::hex << reg;
        ASSERT_EQ(vnpc::Opl3Register(std::uint16_t(OPL3_BANK1 | reg)), 0)
            << std::hex << (OPL3_BANK1 | reg);
    }
    // Init after Close brings it back.
    ASSERT_EQ(ops_->Init(&setup_, voices_, VN_HostServices(), nullptr), 1);
    EXPECT_EQ(vnpc::Opl3Register(OPL3_REG_NEW), OPL3_NEW_ENABLE);
}

TEST(FmDriverWithoutChip, InitFailsAndNoPortIsWrittenAfterwards) {
    struct ChipCase {
        bool opl3;
        bool soundBlaster;
    } cases[] = {{false, true}, {false, false}};
    for (const ChipCase& c : cases) {
        vnmusic::BootMachine(c.opl3, c.soundBlaster);
        MidiDriverOps* ops = vnmusic::FmDriver();
        ASSERT_NE(ops, nullptr);
        SetupRecord setup{};
        VoiceRecord voices[VN_VOICE_COUNT]{};
        vnmusic::OplLog log;
        EXPECT_EQ(ops->Init(&setup, voices, VN_HostServices(), nullptr), 0);
        log.Clear();
        InstrumentBank bank = vnmusic::TestBank();
        TrackBytes t;
        t.On(0, 0, 60).End(96);
        TestSong song(96, {t.bytes()});
        ops->PlaySong(song.record(), &bank);
        EXPECT_EQ(ops->SetVolume(129), 0);
        EXPECT_NE(ops->SetVolume(50), 0);
        ops->StopSong();
        EXPECT_EQ(log.portAccesses(), 0u);
    }
    vnmusic::BootMachine(true);
}

}  // namespace

namespace {

// The chip's own output, heard on a second Nuked chip fed every register
// write the driver makes from now on: a keyed-off operator at its largest
// attenuation still swings between 0 and -1 at its pitch, so a voice's
// outputs must be off too once its sound has faded, or the last notes'
// pitches hum on (about -86 dBFS).
class HeardChip {
  public:
    HeardChip() : chip_(vnpc::MakeOplEmulator(vnpc::OplEmulatorKind::Nuked)) {
        // The driver's Init set the chip's OPL3 mode before the hook was there.
        chip_->Write(OPL3_REG_NEW, OPL3_NEW_ENABLE);
        vnpc::SetOpl3WriteHook(
            [this](const vnpc::Opl3RegisterWrite& w) { chip_->Write(w.reg, w.value); });
        frames_.resize(2 * std::size_t(chip_->RateHz() / vnmusic::kTestRateHz));
    }
    ~HeardChip() { vnpc::SetOpl3WriteHook({}); }
    HeardChip(const HeardChip&) = delete;
    HeardChip& operator=(const HeardChip&) = delete;

    // The largest sample the chip puts out over `ticks` Ticks of the driver.
    int PeakOver(int ticks, const std::function<void()>& tick) {
        int peak = 0;
        for (int i = 0; i < ticks; i++) {
            tick();
            chip_->Generate(frames_.data(), std::uint32_t(frames_.size() / 2));
            for (const std::int16_t f : frames_) peak = std::max(peak, std::abs(int(f)));
        }
        return peak;
    }

  private:
    std::unique_ptr<vnpc::OplEmulator> chip_;
    std::vector<std::int16_t> frames_;
};

InstrumentBank& DemoBank() {
    static InstrumentBank bank{};
    static const bool loaded =
        VN_LoadBank((std::string(VN_DEMO_DATA_DIR) + "/varnek.vni").c_str(), &bank) == 1;
    EXPECT_TRUE(loaded);
    return bank;
}

}  // namespace

TEST_F(FmDriverTest, MusicVolumeZeroMidSongFadesToExactSilence) {
    HeardChip chip;
    const auto tick = [this] { Tick(); };
    SongRecord song{};
    ASSERT_EQ(VN_LoadSong((std::string(VN_DEMO_DATA_DIR) + "/fightm.vns").c_str(), &song), 1);
    ops_->PlaySong(&song, &DemoBank());
    EXPECT_GT(chip.PeakOver(3 * vnmusic::kTestRateHz, tick), 1000) << "the song sounds";
    ASSERT_NE(ops_->SetVolume(0), 0);
    const int fading = chip.PeakOver(2, tick);
    EXPECT_EQ(chip.PeakOver(60, tick), 0) << "after the fade, half a second of exact silence";
    EXPECT_GT(fading, 0) << "the notes fade out rather than stop between two samples";
    ASSERT_NE(ops_->SetVolume(100), 0);
    EXPECT_GT(chip.PeakOver(30, tick), 0) << "at 100 again the song is heard";
    VN_FreeSong(&song);
}

namespace {

// A note of the demo's bank, struck and let go after half a second (or cut
// by all sound off after a second): once its release is over the chip is
// exactly silent, not humming a step of its output at the note's pitch for
// as long as the voice is not played again. The crash cymbals release at
// rate 3 (up to 9.8 s from full level); the cut takes a few milliseconds.
struct FadingNote {
    const char* name;
    int channel, program, key;
    bool soundOff;
    double silentAfterSeconds;  // from the strike
};
const FadingNote kFadingNotes[] = {
    {"crash cymbal 1", 9, 0, MIDI_GM_DRUM_CRASH_CYMBAL_1, false, 10.5},
    {"ride cymbal 1", 9, 0, MIDI_GM_DRUM_RIDE_CYMBAL_1, false, 10.5},
    {"splash cymbal", 9, 0, MIDI_GM_DRUM_SPLASH_CYMBAL, false, 10.5},
    {"crash cymbal 2", 9, 0, MIDI_GM_DRUM_CRASH_CYMBAL_2, false, 10.5},
    {"ride cymbal 2", 9, 0, MIDI_GM_DRUM_RIDE_CYMBAL_2, false, 10.5},
    {"open hi-hat", 9, 0, MIDI_GM_DRUM_OPEN_HI_HAT, false, 10.5},
    {"bass drum", 9, 0, 36, false, 10.5},
    {"snare", 9, 0, 38, false, 10.5},
    {"piano", 0, 0, 60, false, 10.5},
    {"splash cymbal, all sound off", 9, 0, MIDI_GM_DRUM_SPLASH_CYMBAL, true, 1.1},
    {"crash cymbal 2, all sound off", 9, 0, MIDI_GM_DRUM_CRASH_CYMBAL_2, true, 1.1},
    {"ride cymbal 2, all sound off", 9, 0, MIDI_GM_DRUM_RIDE_CYMBAL_2, true, 1.1},
};

void PrintTo(const FadingNote& c, std::ostream* out) {
    *out << c.name;
}

class FadingNotes : public FmDriverTest, public ::testing::WithParamInterface<FadingNote> {};

TEST_P(FadingNotes, FallToExactSilenceOnceTheirReleaseIsOver) {
    const FadingNote& c = GetParam();
    constexpr int kTicksPerSecond = 192;  // division 96 at 120 bpm
    TrackBytes t;
    t.Program(0, c.channel, c.program).Control(0, c.channel, kCcVolume, 127);
    t.On(0, c.channel, c.key, 110).Off(kTicksPerSecond / 2, c.channel, c.key);
    if (c.soundOff) t.Control(kTicksPerSecond / 2, c.channel, kCcAllSoundOff, 0);
    t.End(30 * kTicksPerSecond);
    TestSong song(96, {t.bytes()});
    HeardChip chip;
    const auto tick = [this] { Tick(); };
    ops_->PlaySong(song.record(), &DemoBank());
    const int silentAt = int(c.silentAfterSeconds * vnmusic::kTestRateHz);
    EXPECT_GT(chip.PeakOver(vnmusic::kTestRateHz / 4, tick), 100) << "the note sounds";
    chip.PeakOver(silentAt - vnmusic::kTestRateHz / 4, tick);
    EXPECT_EQ(chip.PeakOver(vnmusic::kTestRateHz, tick), 0)
        << "a second of exact silence from " << c.silentAfterSeconds << " s after the strike";
}

INSTANTIATE_TEST_SUITE_P(Demo, FadingNotes, ::testing::ValuesIn(kFadingNotes),
                         [](const ::testing::TestParamInfo<FadingNote>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; p++) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

}  // namespace

// ---------------------------------------------------------------- the demo's songs

TEST_F(FmDriverTest, TheDemoSongsPlayThroughLeaveNoNoteHangingAndLoop) {
    static InstrumentBank bank{};
    ASSERT_EQ(VN_LoadBank((std::string(VN_DEMO_DATA_DIR) + "/varnek.vni").c_str(), &bank), 1);
    for (const char* name : {"fightm.vns", "credits.vns"}) {
        SongRecord song{};
        ASSERT_EQ(VN_LoadSong((std::string(VN_DEMO_DATA_DIR) + "/" + name).c_str(), &song), 1)
            << name;
        ops_->PlaySong(&song, &bank);
        log().Clear();
        ticks_ = 0;
        // vnrender's own reading of the song says when it ends.
        const double seconds = vntools::SongSeconds(song);
        const int loopTick = int(std::ceil(seconds * vnmusic::kTestRateHz - 1e-9));
        ASSERT_GT(loopTick, 30 * vnmusic::kTestRateHz) << name;
        int mostKeyed = 0;
        while (ticks_ < loopTick - 1) {
            Tick();
            mostKeyed = std::max(mostKeyed, log().KeyedChannels());
        }
        EXPECT_EQ(ops_->SongAux(), 1) << name;
        EXPECT_EQ(log().KeyedChannels(), 0)
            << name << ": every note has ended before the song does";
        EXPECT_GE(mostKeyed, 8) << name << ": chords, bass, melody and drums at once";
        const std::size_t keyOns = log().KeyOns().size();
        EXPECT_GT(keyOns, 300u) << name;
        Tick();
        EXPECT_EQ(ops_->SongAux(), 2) << name << " starts again at " << seconds << " s";
        EXPECT_GT(log().KeyOns().size(), keyOns) << name << ": its first notes sound again";
        ops_->StopSong();
        VN_FreeSong(&song);
    }
}

// The demo's first song from a file cut 5 bytes short, inside its last
// track: it loads, its last track has its whole length with a zero tail, and
// it plays its notes.
TEST_F(FmDriverTest, TheFirstSongCutShortLoadsAndPlays) {
    static InstrumentBank bank{};
    ASSERT_EQ(VN_LoadBank((std::string(VN_DEMO_DATA_DIR) + "/varnek.vni").c_str(), &bank), 1);
    Bytes file = vntest::ReadBytes(std::string(VN_DEMO_DATA_DIR) + "/fightm.vns");
    constexpr std::size_t kCut = 5;
    file.resize(file.size() - kCut);
    vntest::ScratchDir dir;
    SongRecord song{};
    ASSERT_EQ(VN_LoadSong(dir.Write("fightm.vns", file).c_str(), &song), 1) << VN_LastError;
    const int last = song.trackCount - 1;
    ASSERT_GE(last, 0);
    const std::uint32_t lastLength =
        static_cast<std::uint32_t>(VN_ReadBE32(song.chunkHeaders[last] + 4));
    ASSERT_GT(lastLength, kCut);
    for (std::size_t i = lastLength - kCut; i < lastLength; ++i) {
        EXPECT_EQ(song.tracks[last][i], 0) << "byte " << i << " of the last track";
    }
    ops_->PlaySong(&song, &bank);
    log().Clear();
    ticks_ = 0;
    while (ticks_ < 10 * vnmusic::kTestRateHz) Tick();
    EXPECT_GT(log().KeyOns().size(), 20u) << "its first 10 s play";
    ops_->StopSong();
    VN_FreeSong(&song);
}
