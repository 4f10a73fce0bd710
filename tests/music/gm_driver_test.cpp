// Our FM driver on what General MIDI files rely on, register by register on
// a manual machine: the pitch-bend range set by RPN 0, the GM/GS/XG resets,
// the bound on the work of one Tick, and one table of edge tracks on which
// the driver, vnrender's timeline and vninfo agree.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/music/music_support.h"
#include "tests/music/run_program.h"
#include "tests/support/test_files.h"
#include "tools/common/song_reading.h"

namespace {

using vnmusic::Bytes;
using vnmusic::FmDriverTest;
using vnmusic::TestSong;
using vnmusic::TrackBytes;

constexpr double kTickSeconds = 9943.0 / 1193182.0;  // the library's timer at 120 Hz

// Sets channel 0's bend range by RPN 0 (then RPN null, as files do).
TrackBytes& BendRange(TrackBytes& t, int semitones, int cents) {
    return t.Control(0, 0, 101, 0)
        .Control(0, 0, 100, 0)
        .Control(0, 0, 6, semitones)
        .Control(0, 0, 38, cents)
        .Control(0, 0, 101, 127)
        .Control(0, 0, 100, 127);
}

double HzOfNote60(vnmusic::OplLog& log) {
    const std::vector<vnmusic::KeyEvent> ons = log.KeyOns();
    return ons.empty() ? 0 : log.Hz(ons.back().channel);
}

TEST_F(FmDriverTest, RpnZeroSetsTheBendRange) {
    struct Case {
        int semitones, cents, bend;
        double wantSemitones;
    } cases[] = {
        {12, 0, 16383, 12}, {12, 0, 0, -12}, {12, 0, 12288, 6}, {1, 50, 0, -1.5}, {2, 0, 16383, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones * 100 + c.cents);
        TrackBytes t;
        BendRange(t, c.semitones, c.cents).On(0, 0, 60).Bend(1, 0, c.bend).End(96);
        TestSong song(96, {t.bytes()});
        Play(song);
        Tick(3);
        const double cents = vnmusic::Cents(HzOfNote60(log()), vnmusic::NoteHz(60));
        EXPECT_NEAR(cents, c.wantSemitones * 100, 5);
    }
}

TEST_F(FmDriverTest, ABendWithRangeTwelveSweepsAnOctaveEachWay) {
    TrackBytes t;
    BendRange(t, 12, 0).On(0, 0, 60);
    for (int step = 0; step <= 32; step++) t.Bend(1, 0, std::min(16383, step * 512));
    t.End(96);
    TestSong song(96, {t.bytes()});
    Play(song);
    double low = 1e9, high = 0;
    for (int i = 0; i < 40; i++) {
        Tick();
        const double hz = HzOfNote60(log());
        low = std::min(low, hz);
        high = std::max(high, hz);
    }
    EXPECT_NEAR(vnmusic::Cents(low, vnmusic::NoteHz(48)), 0, 5);
    EXPECT_NEAR(vnmusic::Cents(high, vnmusic::NoteHz(72)), 0, 5);
}

TEST_F(FmDriverTest, GmGsAndXgResetsPutEveryChannelBackToItsDefaults) {
    const Bytes resets[] = {
        {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
        {0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
    };
    for (const Bytes& reset : resets) {
        SCOPED_TRACE(int(reset[2]));
        // Range 12, bend down, program 5, volume 0: then the reset, and a
        // new note sounds at its own pitch with program 0, audibly.
        TrackBytes t;
        BendRange(t, 12, 0).Bend(0, 0, 0).Program(0, 0, 5).Control(0, 0, 7, 0).On(0, 0, 60);
        t.Delta(1);
        Bytes bytes = t.bytes();
        bytes.insert(bytes.end(), reset.begin(), reset.end());
        TrackBytes after;
        after.On(1, 0, 64).Bend(1, 0, 16383).End(96);
        bytes.insert(bytes.end(), after.bytes().begin(), after.bytes().end());
        TestSong song(96, {bytes});
        Play(song);
        Tick(4);
        ASSERT_GE(log().KeyOffs().size(), 1u) << "the reset releases the sounding note";
        const std::vector<vnmusic::KeyEvent> ons = log().KeyOns();
        ASSERT_EQ(ons.size(), 2u);
        // Bend range back at 2 semitones: full bend up is 64 + 2.
        EXPECT_NEAR(vnmusic::Cents(log().Hz(ons[1].channel), vnmusic::NoteHz(66)), 0, 5);
        EXPECT_EQ(
            vnpc::Opl3Register(vnmusic::OperatorReg(OPL3_REG_CHARACTER, ons[1].channel, false)),
            bank_.set1Data[0][0]);
        EXPECT_NE(vnpc::Opl3Register(vnmusic::ChannelReg(OPL3_REG_FEEDBACK, ons[1].channel)) &
                      (OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT),
                  0)
            << "volume back at 100: the outputs are on";
    }
}

TEST_F(FmDriverTest, OneTickPlaysAtMost256EventsAndTheRestFollowInOrder) {
    // 6000 note-on/off pairs at tick 0 (12000 events), then one more note at
    // 96: every Tick returns having played at most 256 events, every note
    // keys on, in order, and the late note comes after them all.
    constexpr int kPairs = 6000;
    TrackBytes t;
    for (int i = 0; i < kPairs; i++) t.On(0, 0, 20 + i % 80).Off(0, 0, 20 + i % 80);
    t.On(96, 1, 100).End(96);
    TestSong song(96, {t.bytes()});
    Play(song);
    std::size_t before = 0;
    int ticks = 0;
    while (log().KeyOns().size() < kPairs + 1u && ticks < 1000) {
        Tick();
        ticks++;
        const std::size_t now = log().KeyOns().size();
        EXPECT_LE(now - before, 128u) << "tick " << ticks;
        before = now;
    }
    const std::vector<vnmusic::KeyEvent> ons = log().KeyOns();
    ASSERT_EQ(ons.size(), kPairs + 1u);
    for (int i = 0; i < kPairs; i += 997) {
        EXPECT_NEAR(vnmusic::Cents(ons[std::size_t(i)].hz, vnmusic::NoteHz(20 + i % 80)), 0, 5);
    }
    EXPECT_NEAR(vnmusic::Cents(ons.back().hz, vnmusic::NoteHz(100)), 0, 5);
    EXPECT_GE(ticks, 2 * kPairs / 256);
}

TEST_F(FmDriverTest, OneTickHandsOnAtMost1024BytesOfMessages) {
    // 64 system-exclusive messages of 512 bytes (F0, 510 data bytes, F7)
    // and one of a megabyte at tick 0, then a note: two messages a Tick, so
    // the flood takes Ticks 1-32; the megabyte is not handed on, and the
    // note keys on in Tick 33, as through the General MIDI driver.
    Bytes track;
    for (int i = 0; i < 64; i++) {
        const Bytes e = vntest::SysexEvent(510, std::uint8_t(i));
        track.insert(track.end(), e.begin(), e.end());
    }
    const Bytes huge = vntest::SysexEvent(1u << 20);
    track.insert(track.end(), huge.begin(), huge.end());
    TrackBytes note;
    note.On(0, 0, 60).Off(96, 0, 60).End(96);
    track.insert(track.end(), note.bytes().begin(), note.bytes().end());
    TestSong song(96, {track});
    Play(song);
    Tick(40);
    const std::vector<vnmusic::KeyEvent> ons = log().KeyOns();
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].tick, 33);
}

// ---------------------------------------------------------------- one reader

// An edge track alone in a song (96 ticks a quarter, 120 bpm until a tempo
// event: 192 ticks a second), with how many notes it plays and its length.
struct EdgeCase {
    const char* name;
    Bytes track;
    int notes;
    int ticks;
    double seconds;
};

void PrintTo(const EdgeCase& c, std::ostream* out) {
    *out << c.name;
}

class EdgeTrack : public FmDriverTest, public ::testing::WithParamInterface<EdgeCase> {};

// The number after `label` in vninfo's text.
double NumberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + label.size());
}

TEST_P(EdgeTrack, DriverTimelineAndVninfoAgree) {
    const EdgeCase& c = GetParam();
    TestSong song(96, {c.track});
    const double seconds = c.seconds;

    // The driver: the notes of one pass, and the tick at which it starts again.
    Play(song);
    int restartTick = 0;
    for (int i = 1; i <= 2000 && restartTick == 0; i++) {
        Tick();
        if (ops_->SongAux() != 1) restartTick = i;
    }
    int notes = 0;
    for (const vnmusic::KeyEvent& k : log().KeyOns()) notes += k.tick < restartTick;
    EXPECT_EQ(notes, c.notes) << "driver";
    ASSERT_GT(restartTick, 0);
    EXPECT_EQ(restartTick, std::max(1, int(std::ceil(seconds / kTickSeconds - 1e-9))));

    // vnrender's timeline.
    EXPECT_NEAR(vntools::SongSeconds(*song.record()), seconds, 1e-9) << "timeline";

    // vninfo on the same track as a file.
    vnmusic::Scratch s;
    const Bytes file = vntest::VnsFile(0, 96, {c.track});
    const vnmusic::ProgramResult r =
        vnmusic::RunProgram(s, std::string(VN_BIN_DIR) + "/vninfo", {s.Write("edge.vns", file)});
    EXPECT_EQ(NumberAfter(r.out, "events, "), c.notes) << r.out;
    EXPECT_NEAR(NumberAfter(r.out, "length:    "), seconds, 0.051) << r.out;
    EXPECT_NE(r.out.find(" " + std::to_string(c.ticks) + " ticks"), std::string::npos) << r.out;
}

Bytes B(std::initializer_list<std::uint8_t> bytes) {
    return Bytes(bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeTrack,
    ::testing::Values(
        // Running status goes on after a meta or sysex event, as real files
        // write it: the data bytes after them are a second note (192 to 288).
        EdgeCase{"runningStatusAfterMeta",
                 B({0x00, 0x90, 60, 100, 0x60, 0xFF, 0x01, 0x01, 'x', 0x60, 62, 100, 0x60, 62, 0}),
                 2, 288, 1.5},
        EdgeCase{"runningStatusAfterEmptyText",
                 B({0x00, 0x90, 60, 100, 0x60, 0xFF, 0x01, 0x00, 0x60, 62, 100, 0x60, 62, 0}), 2,
                 288, 1.5},
        EdgeCase{"runningStatusAfterSysex",
                 B({0x00, 0x90, 60, 100, 0x60, 0xF0, 0x01, 0xF7, 0x60, 62, 100, 0x60, 62, 0}), 2,
                 288, 1.5},
        EdgeCase{"runningStatusAfterEscape",
                 B({0x00, 0x90, 60, 100, 0x60, 0xF7, 0x01, 0x01, 0x60, 62, 100, 0x60, 62, 0}), 2,
                 288, 1.5},
        // A status byte after a meta event wins over the running status.
        EdgeCase{"statusAfterMetaWins",
                 B({0x00, 0x90, 60, 100, 0x60, 0xFF, 0x01, 0x00, 0x60, 0xC0, 5, 0x00, 62, 0x00,
                    0xFF, 0x2F, 0x00}),
                 1, 192, 1.0},
        // System common messages still end it: a data byte after one has no
        // status (the track ends at the F6, 96).
        EdgeCase{"runningStatusAfterSystemCommon",
                 B({0x00, 0x90, 60, 100, 0x60, 0xF6, 0x60, 62, 100}), 1, 96, 0.5},
        // Running status survives a real-time byte.
        EdgeCase{"runningStatusAcrossRealTime",
                 B({0x00, 0x90, 60, 100, 0x60, 0xF8, 0x00, 62, 100, 0x60, 0xFF, 0x2F, 0x00}), 2,
                 192, 1.0},
        EdgeCase{"missingEndOfTrack", B({0x00, 0x90, 60, 100, 0x81, 0x40, 0x80, 60, 0}), 1, 192,
                 1.0},
        // F1-F3 skip 1, 2 and 1 data bytes; F6 is a single byte.
        EdgeCase{"systemCommon",
                 B({0x00, 0xF1, 0x10, 0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x05, 0x00,
                    0xF6, 0x00, 0x90, 60,   100,  0x81, 0x40, 0xFF, 0x2F, 0x00}),
                 1, 192, 1.0},
        // A 4-byte tempo event: its first 3 bytes, 250000 us (240 bpm), so 384
        // ticks last a second (its fourth byte, 0x55, is not part of it).
        EdgeCase{"longTempoEvent",
                 B({0x00, 0xFF, 0x51, 0x04, 0x03, 0xD0, 0x90, 0x55, 0x00, 0x90, 60, 100, 0x83, 0x00,
                    0xFF, 0x2F, 0x00}),
                 1, 384, 1.0},
        // A cut event ends the track at its last whole event (the note off).
        EdgeCase{"truncatedEvent", B({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x60, 0x90, 62}), 1,
                 96, 0.5},
        EdgeCase{"truncatedSysex",
                 B({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x60, 0xF0, 0x05, 0x01}), 1, 96, 0.5}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace
