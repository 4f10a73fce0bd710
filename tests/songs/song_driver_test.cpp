// The song calls and the MIDI driver: the playing flag's store order around
// PlaySong and StopSong (seen from inside the driver's call), results passed
// back, every volume value reaching the driver, and with the real probe
// driver the song and bank bytes that arrive there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/host_services.h"
#include "platform/heap_faults.h"
#include "tests/songs/song_files.h"
#include "tests/support/bytes.h"
#include "tests/support/debug_log.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/probe_drivers.h"
#include "tests/support/scratch_dir.h"

namespace {

using vntest::Bytes;

// ---------------------------------------------------------------- a MIDI driver table of the
// test's own

struct MidiCalls {
    int playSongs = 0, stopSongs = 0, songAux = 0;
    // The playing flag as it stood during the driver's call. -1 means the call has not happened,
    // which 0 could not tell apart from a lowered flag.
    int flagInPlaySong = -1, flagInStopSong = -1;
    SongRecord* song = nullptr;
    InstrumentBank* bank = nullptr;
    std::vector<std::int32_t> volumes;
    // What the recording functions answer. The volume result starts at 1 because a 0 there is a
    // refusal.
    std::int32_t playSongResult = 0, stopSongResult = 0, songAuxResult = 0, setVolumeResult = 1;
};
// Global because the driver table holds plain functions, which have no argument to carry a test's
// own state. SongCalls::SetUp resets it for each test.
MidiCalls calls;

// Samples VN_SongPlaying while VN_PlaySong is still waiting for the driver, the only moment at
// which the order of the call and the flag's store can be seen.
std::int32_t VN_CALL RecordPlaySong(SongRecord* song, InstrumentBank* bank) {
    ++calls.playSongs;
    calls.flagInPlaySong = VN_SongPlaying;
    calls.song = song;
    calls.bank = bank;
    return calls.playSongResult;
}
std::int32_t VN_CALL RecordStopSong() {
    ++calls.stopSongs;
    calls.flagInStopSong = VN_SongPlaying;
    return calls.stopSongResult;
}
std::int32_t VN_CALL RecordSongAux() {
    ++calls.songAux;
    return calls.songAuxResult;
}
std::int32_t VN_CALL RecordSetVolume(std::int32_t volume) {
    calls.volumes.push_back(volume);
    return calls.setVolumeResult;
}
// ADD_FAILURE marks the test as failed but does not stop it, so a value still has to be returned
// to the library.
std::int32_t VN_CALL Unexpected() {
    ADD_FAILURE() << "the song calls used a MIDI operation they have no business with";
    return 0;
}
std::int32_t VN_CALL UnexpectedOneArg(std::int32_t) {
    return Unexpected();
}
// Same failure, with the signature that the table's Init slot needs.
std::int32_t VN_CALL UnexpectedInit(SetupRecord*, VoiceRecord*, const HostServices*,
                                    const DigitalDriverOps*) {
    return Unexpected();
}

// Filled by position, so the order has to follow MidiDriverOps. RecordStopSong and RecordSongAux
// have the same type: swapping them would compile and only show up in the tests' counters.
MidiDriverOps recordingMidi = {{0, 0, 0, 0},    UnexpectedInit, Unexpected,
                               RecordPlaySong,  RecordStopSong, RecordSongAux,
                               RecordSetVolume, Unexpected,     UnexpectedOneArg};

// Puts the recording table in place of a MIDI driver, so these tests need neither a loaded driver
// file nor a machine.
class SongCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        calls = MidiCalls{};
        VN_MidiDriver = &recordingMidi;
        VN_SongPlaying = 0;
        VN_LastError = nullptr;
    }
    // The flag is global and outlives the fixture; left at 1 it would leak into whatever test runs
    // next.
    void TearDown() override { VN_SongPlaying = 0; }

    vntest::DriverPointers keep_;
    SongRecord song_{};
    InstrumentBank bank_{};
};

TEST_F(SongCalls, PlaySongRaisesTheFlagOnlyAfterTheDriverReturned) {
    for (std::int32_t driverResult : {0, 1, -1, 0x10000}) {
        SCOPED_TRACE(driverResult);
        calls.playSongResult = driverResult;
        // The round before left the flag at 1. Without this reset the driver would see 1 and the
        // order check would fail from the second round on.
        VN_SongPlaying = 0;
        EXPECT_EQ(VN_PlaySong(&song_, &bank_), 1);  // whatever the driver said
        EXPECT_EQ(calls.flagInPlaySong, 0);
        EXPECT_EQ(VN_SongPlaying, 1);
        EXPECT_EQ(calls.song, &song_);
        EXPECT_EQ(calls.bank, &bank_);
    }
    EXPECT_EQ(calls.stopSongs, 0);  // a second start does not stop the first
}

TEST_F(SongCalls, StopSongDropsTheFlagFirstAndReturnsTheDriversResult) {
    for (std::int32_t driverResult : {0, 7, -1, 0x12345678}) {
        SCOPED_TRACE(driverResult);
        calls.stopSongResult = driverResult;
        VN_SongPlaying = 1;
        // Back to "not called", so that the 0 expected below has to come from this round's call
        // and not from the one before.
        calls.flagInStopSong = -1;
        EXPECT_EQ(VN_StopSong(), driverResult);
        EXPECT_EQ(calls.flagInStopSong, 0);
        EXPECT_EQ(VN_SongPlaying, 0);
    }
    // With no song playing the driver is still told (the demo does this
    // after a failed load).
    const int before = calls.stopSongs;
    // The flag is already 0 here, and stopSongResult still holds the value of the loop's last
    // round.
    EXPECT_EQ(VN_StopSong(), 0x12345678);
    EXPECT_EQ(calls.stopSongs, before + 1);
    EXPECT_EQ(calls.playSongs, 0);
}

TEST_F(SongCalls, SongAuxHandsBackTheDriversResultUnchanged) {
    // The largest and the smallest 32-bit values show that nothing is narrowed on the way and that
    // a negative result is not taken for a failure. The cast is there because 0x80000000 does not
    // fit a signed literal.
    for (std::int32_t driverResult : {0, -5, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u)}) {
        calls.songAuxResult = driverResult;
        EXPECT_EQ(VN_SongAux(), driverResult);
    }
    EXPECT_EQ(calls.songAux, 4);
    // SongAux only asks the driver; it must not raise the flag.
    EXPECT_EQ(VN_SongPlaying, 0);
}

struct VolumeCase {
    std::int16_t volume;
    std::int32_t driverResult;
};

class MusicVolume : public SongCalls, public ::testing::WithParamInterface<VolumeCase> {};

// Every value reaches the driver widened with its sign; only the driver's 0
// refuses it.
TEST_P(MusicVolume, ReachesTheDriverAndOnlyItsZeroIsRefused) {
    const VolumeCase& c = GetParam();
    calls.setVolumeResult = c.driverResult;
    const int result = VN_SetMusicVolume(c.volume);
    ASSERT_EQ(calls.volumes.size(), 1u);
    // The sign has to survive the widening: -1 arrives as -1 and not as 65535, -32768 as -32768
    // and not as 32768.
    EXPECT_EQ(calls.volumes[0], static_cast<std::int32_t>(c.volume));
    // Only an exact 0 refuses. The rows with 0x10000 and -1 count as accepted; a result cut to 16
    // bits would turn 0x10000 into 0 and wrongly refuse.
    if (c.driverResult == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(VN_LastError, "Invalid volume.  Must be in range og 0-128.");
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(VN_LastError, nullptr);
    }
}

// 129, -1 and 50 appear both with an accepting and with a refusing driver. The outcome follows the
// driver in each pair, which proves that the library has no range check of its own.
INSTANTIATE_TEST_SUITE_P(Values, MusicVolume,
                         ::testing::Values(VolumeCase{0, 1}, VolumeCase{50, 1}, VolumeCase{128, 1},
                                           VolumeCase{129, 1}, VolumeCase{-1, 1},
                                           VolumeCase{129, 0}, VolumeCase{-1, 0}, VolumeCase{50, 0},
                                           VolumeCase{32767, 0}, VolumeCase{-32768, 0x10000},
                                           VolumeCase{64, -1}));

// ---------------------------------------------------------------- the real probe MIDI driver

class ProbeMidi : public ::testing::Test {
  protected:
    // The driver is loaded once for the whole suite; each test then opens and closes it with Init
    // and Close.
    static void SetUpTestSuite() {
        vntest::EnsureManualMachine(vntest::kSoundDevices);
        probe_ = VN_LoadMidiDriver(vntest::BuiltFile("probemid.drv").c_str());
        ASSERT_NE(probe_, nullptr) << (VN_LastError ? VN_LastError : "");
    }
    void SetUp() override {
        // A failed assertion in SetUpTestSuite does not by itself keep the tests from starting, so
        // each one checks the pointer before calling through it.
        ASSERT_NE(probe_, nullptr);
        VN_MidiDriver = probe_;
        setup_ = vntest::ProbeSetup(0);
        ASSERT_NE(probe_->Init(&setup_, voices_, VN_HostServices(), nullptr), 0);
        // Drops the lines logged so far, Init's among them, so that the first NewLines of a test
        // returns only what the test caused.
        log_.NewLines();
        VN_LastError = nullptr;
    }
    void TearDown() override {
        VN_SongPlaying = 0;
        probe_->Close();
    }

    static MidiDriverOps* probe_;
    vntest::DriverPointers keep_;
    vntest::ScratchDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    vntest::DebugLog log_{dir_};
    SetupRecord setup_{};
    VoiceRecord voices_[VN_VOICE_COUNT]{};
};
MidiDriverOps* ProbeMidi::probe_ = nullptr;

// The line the probe logs for PlaySong. All numbers are decimal, so a division of 0xF000 reads
// "division=61440".
std::string PlaySongLine(int tracks, int division, std::uint32_t sum, std::uint32_t bank) {
    return "MIDI PlaySong tracks=" + std::to_string(tracks) +
           " division=" + std::to_string(division) + " sum=" + std::to_string(sum) +
           " bank=" + std::to_string(bank);
}

TEST_F(ProbeMidi, PlaySongDeliversTheFilesTracksAndTheBanksBytes) {
    // Three tracks, whose ids the loader does not examine: the driver sums
    // each one's stated length.
    Bytes file = vntest::SongHeader(1, 3, 0xF000, 0x42);
    // The 3-byte track puts the next chunk at an odd place in the file: 14 + 8 + 700 + 8 + 3 =
    // 733. A loader that rounded chunks up to even offsets would miss it.
    const Bytes t0 = vntest::Pattern(700, 1), t1 = vntest::Pattern(3, 2),
                t2 = vntest::Pattern(90, 3);
    vntest::Append(file, vntest::TrackChunk({'M', 'T', 'r', 'k'}, 700, t0));
    vntest::Append(file, vntest::TrackChunk({0, 0, 0, 0}, 3, t1));
    vntest::Append(file, vntest::TrackChunk({'X', 'X', 'X', 'X'}, 90, t2));
    const std::uint32_t trackSum = vntest::ByteSum(t0.data(), t0.size()) +
                                   vntest::ByteSum(t1.data(), t1.size()) +
                                   vntest::ByteSum(t2.data(), t2.size());

    // The bank's sum from the file's bytes that belong in the bank (entry
    // 128 of every array stays zero in a zero-filled bank).
    const Bytes bankFile = vntest::BankFile();
    std::uint32_t bankSum = 0;
    for (std::size_t i = 0; i < 128; ++i) {
        // Instrument i is spread over two records, i and 128 + i. Both give their last 16 bytes,
        // 36 to 51, but the single bytes at 32 and 35 count only from the second one.
        const Bytes first = vntest::BankRecord(i), second = vntest::BankRecord(128 + i);
        bankSum += second[4 + 31] + second[4 + 28];
        bankSum += vntest::ByteSum(&first[36], 16) + vntest::ByteSum(&second[36], 16);
    }

    SongRecord song{};
    InstrumentBank bank{};
    ASSERT_EQ(VN_LoadSong(dir_.Write("a.vns", file).c_str(), &song), 1);
    ASSERT_EQ(VN_LoadBank(dir_.Write("a.vni", bankFile).c_str(), &bank), 1);
    EXPECT_EQ(VN_PlaySong(&song, &bank), 1);
    EXPECT_EQ(VN_SongPlaying, 1);
    EXPECT_EQ(log_.NewLines(),
              std::vector<std::string>{PlaySongLine(3, 0xF000, trackSum, bankSum)});

    // The probe's SongAux hands back its Tick count since PlaySong.
    for (int i = 0; i < 3; ++i) probe_->Tick();
    EXPECT_EQ(VN_SongAux(), 3);
    EXPECT_EQ(VN_StopSong(), 1);
    EXPECT_EQ(VN_SongPlaying, 0);
    EXPECT_EQ(log_.NewLines(), (std::vector<std::string>{"MIDI SongAux", "MIDI StopSong ticks=3"}));
    // Released only after VN_StopSong, because until then the driver may still use the song it was
    // handed.
    VN_FreeSong(&song);
}

TEST_F(ProbeMidi, EveryVolumeReachesTheDriverWhichRefusesOutOfRange) {
    // 128 is the last volume the probe accepts and 129 the first it refuses above the range. A
    // refused volume is logged as well, so each round expects exactly one line.
    struct {
        std::int16_t volume;
        int result;
    } const cases[] = {{0, 1}, {50, 1}, {128, 1}, {129, 0}, {-1, 0}, {-32768, 0}, {32767, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        VN_LastError = nullptr;
        EXPECT_EQ(VN_SetMusicVolume(c.volume), c.result);
        EXPECT_EQ(log_.NewLines(),
                  std::vector<std::string>{"MIDI SetVolume " + std::to_string(c.volume)});
        if (c.result == 0) {
            EXPECT_STREQ(VN_LastError, "Invalid volume.  Must be in range og 0-128.");
        } else {
            EXPECT_EQ(VN_LastError, nullptr);
        }
    }
}

TEST_F(ProbeMidi, DriverThatAcceptsEveryVolumeGivesNoText) {
    // SetUp already opened the probe with flags 0. It is closed and opened again with the new
    // flag, and TearDown's Close then pairs with this second Init.
    probe_->Close();
    setup_ = vntest::ProbeSetup(VN_PROBE_FLAG_ANY_VOLUME);
    ASSERT_NE(probe_->Init(&setup_, voices_, VN_HostServices(), nullptr), 0);
    log_.NewLines();
    // All three lie outside 0 to 128, and 129 and -1 are refused when the probe runs without the
    // flag.
    for (std::int16_t volume : {129, -1, 1000}) {
        EXPECT_EQ(VN_SetMusicVolume(volume), 1);
        EXPECT_EQ(log_.NewLines(),
                  std::vector<std::string>{"MIDI SetVolume " + std::to_string(volume)});
    }
    EXPECT_EQ(VN_LastError, nullptr);
}

TEST_F(ProbeMidi, StopSongWithoutASongAndSongAuxStillReachTheDriver) {
    EXPECT_EQ(VN_StopSong(), 1);  // the probe's own result
    EXPECT_EQ(VN_SongAux(), 0);   // the probe's Tick count since PlaySong
    EXPECT_EQ(log_.NewLines(), (std::vector<std::string>{"MIDI StopSong ticks=0", "MIDI SongAux"}));
}

}  // namespace
