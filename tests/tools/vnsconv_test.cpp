// vnsconv: songs converted both ways, and the files it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/program_runner.h"
#include "tests/support/test_files.h"

namespace vntest {
namespace {

const std::string kVnsconv = std::string(VN_BIN_DIR) + "/vnsconv";

// Names are relative to the scratch folder, the working directory of the run. The direction is not
// passed: vnsconv has to tell it from the input's contents, as the cases with .bin names and the
// conversion in place show.
class VnsconvTest : public ::testing::Test {
  protected:
    ScratchDir dir_{VN_TEST_SCRATCH_DIR};
    RunResult Convert(const std::string& in, const std::string& out) {
        RunOptions o;
        o.args = {in, out};
        o.cwd = dir_.path();
        return RunProgram(kVnsconv, o);
    }
};

// The same fields feed both MidiFile and VnsFile, so the two expected files differ only in how the
// container is built.
struct Song {
    const char* name;
    std::uint16_t format;
    std::uint16_t division;
    std::vector<Bytes> tracks;
};

TEST_F(VnsconvTest, RoundTripChangesOnlyTheLeadBytes) {
    // In the SMPTE division 0xE728 the high byte is -25 as a signed number, for 25 frames a
    // second, and the low byte is 40 ticks a frame. It must pass through as it stands, not be
    // treated as ticks a quarter.
    const Song songs[] = {
        {"format 0, one track", 0, 96, {TrackData(3)}},
        {"format 1, three tracks", 1, 480, {TrackData(0), TrackData(5, 0), TrackData(4, 9, 36)}},
        {"SMPTE division", 1, 0xE728, {TrackData(2)}},
    };
    for (const Song& song : songs) {
        SCOPED_TRACE(song.name);
        const Bytes smf = MidiFile(song.format, song.division, song.tracks);
        WriteBytes(dir_.File("in.mid"), smf);
        RunResult r = Convert("in.mid", "song.vns");
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.err;
        // Checked against a song built by the helper, not only by converting back, since two
        // errors that cancel out would survive the round trip.
        EXPECT_EQ(ReadBytes(dir_.File("song.vns")),
                  VnsFile(song.format, song.division, song.tracks));
        r = Convert("song.vns", "back.mid");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadBytes(dir_.File("back.mid")), smf);
    }
}

// Goes from VNS to MIDI and back with 0x5A in that byte: the MIDI file has no place for it, so the
// second VNS file must hold 0.
TEST_F(VnsconvTest, TheUnexaminedVnsByteDoesNotCarryOver) {
    const std::vector<Bytes> tracks = {TrackData(1)};
    WriteBytes(dir_.File("odd.vns"), VnsFile(1, 96, tracks, 0x5A));
    ASSERT_EQ(Convert("odd.vns", "odd.mid").status, 0);
    EXPECT_EQ(ReadBytes(dir_.File("odd.mid")), MidiFile(1, 96, tracks));
    ASSERT_EQ(Convert("odd.mid", "again.vns").status, 0);
    EXPECT_EQ(ReadBytes(dir_.File("again.vns")), VnsFile(1, 96, tracks, 0));
}

// Input and output are one file, so the song has to be read before it is overwritten. Afterwards
// the file holds a VNS song despite its .mid name.
TEST_F(VnsconvTest, ConvertsInPlace) {
    const std::vector<Bytes> tracks = {TrackData(2)};
    WriteBytes(dir_.File("same.mid"), MidiFile(0, 96, tracks));
    ASSERT_EQ(Convert("same.mid", "same.mid").status, 0);
    EXPECT_EQ(ReadBytes(dir_.File("same.mid")), VnsFile(0, 96, tracks));
}

// These are warnings, not refusals: the message goes to standard error while the status stays 0.
// Track chunks are counted from 0, so the empty second one is reported as chunk 1.
TEST_F(VnsconvTest, WarnsAboutSongsTheLibraryWillNotTake) {
    WriteBytes(dir_.File("f2.mid"), MidiFile(2, 96, {TrackData(1)}));
    const RunResult r = Convert("f2.mid", "f2.vns");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("format 2"), std::string::npos) << r.err;
    WriteBytes(dir_.File("empty.mid"), MidiFile(1, 96, {TrackData(1), Bytes{}}));
    const RunResult e = Convert("empty.mid", "empty.vns");
    EXPECT_EQ(e.status, 0);
    EXPECT_NE(e.err.find("track chunk 1 is empty"), std::string::npos) << e.err;
}

struct Refused {
    const char* name;
    Bytes input;
    const char* says;
};

TEST_F(VnsconvTest, RefusesWhatIsNeitherAndLeavesNoOutput) {
    // The header announces 6 bytes but the file ends after 2 of them.
    Bytes shortHeader = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    Bytes longHeader = MidiFile(1, 96, {TrackData(1)});
    // Byte 7 is the low byte of the big-endian MThd length, so 6 becomes 8.
    longHeader[7] = 8;
    Bytes cutTrack = MidiFile(1, 96, {TrackData(4)});
    cutTrack.resize(cutTrack.size() - 5);
    Bytes missingTrack = MidiFile(1, 96, {TrackData(1)});
    // Byte 11 is the low byte of the big-endian track count.
    missingTrack[11] = 2;  // two tracks announced, one present
    Bytes cutVns = VnsFile(1, 96, {TrackData(4)});
    cutVns.resize(26);  // the chunk header whole, its data cut
    const Refused cases[] = {
        {"a WAV file", WavFile(Bytes(100, 128), 8), "neither a Standard MIDI File"},
        {"an empty file", Bytes{}, "neither a Standard MIDI File"},
        {"almost the magic", Bytes{'V', 'A', 'R', '-', 'N', 'E', 'X', 0, 0, 0, 0, 0, 0, 0},
         "neither"},
        {"a short header", shortHeader, "too short for a song header"},
        {"an 8-byte MThd header", longHeader, "a VNS song holds only a 6-byte header"},
        {"a cut track", cutTrack, "announces"},
        {"a missing track", missingTrack, "ends before the header of track chunk 1"},
        {"a cut VNS track", cutVns, "announces"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses the name in.bin, which is what lets the folder count below stay at 1.
        WriteBytes(dir_.File("in.bin"), c.input);
        const RunResult r = Convert("in.bin", "out.bin");
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir_.File("out.bin")));
        // A default-constructed directory_iterator is the end, so the distance is the number of
        // entries in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                std::filesystem::directory_iterator()),
                  1);  // in.bin only: no temporary left either
    }
    const RunResult missing = Convert("absent.mid", "out.bin");
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(FileExists(dir_.File("out.bin")));
    // Run directly because Convert always passes two arguments. A wrong argument count gives
    // status 2, apart from the 1 for a file that cannot be converted.
    RunOptions usage;
    usage.args = {"only-one-argument"};
    EXPECT_EQ(RunProgram(kVnsconv, usage).status, 2);
}

}  // namespace
}  // namespace vntest
