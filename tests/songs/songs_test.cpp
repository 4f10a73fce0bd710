// Loading songs (VNS) and the instrument bank (VNI): what lands in the
// records, what is refused with which text, what stays allocated, and that
// every path closes its file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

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

// The guard value and the record fill differ, so bytes copied from the record into a guard area,
// or the other way round, are noticed.
constexpr std::uint8_t kCanary = 0xC5;
constexpr std::uint8_t kRecordFill = 0x3B;

// A song record between two canary areas, to catch stray stores.
struct GuardedSong {
    // Members lie in memory in the order of their declaration, so a store just below or just past
    // the song lands in one of these areas.
    std::uint8_t before[32];
    SongRecord song;
    std::uint8_t after[32];
};

// Gives each test a cleared record between guards and notes the heap blocks and open files
// beforehand. The tests then check differences, so what other code holds does not matter.
class SongLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // The refusal setting belongs to the process, not to the test. It is cleared at both ends
        // because a test that stops at a failed assertion may leave it armed.
        PlatformHeapFailNever();
        // The zeros go in first and the canaries over them; the other way round the guards would
        // be wiped. Zeros also make every track slot null, so VN_FreeSong meets no stray pointer.
        std::memset(&guarded_, 0, sizeof guarded_);
        std::memset(guarded_.before, kCanary, sizeof guarded_.before);
        std::memset(guarded_.after, kCanary, sizeof guarded_.after);
        baselineBlocks_ = PlatformHeapLiveBlocks();
        baselineFds_ = vntest::OpenDescriptors();
        VN_LastError = nullptr;
    }
    void TearDown() override {
        PlatformHeapFailNever();
        // An assertion here leaves TearDown at the first damaged byte: one stray store gives one
        // message instead of up to 64.
        for (std::uint8_t b : guarded_.before) ASSERT_EQ(b, kCanary);
        for (std::uint8_t b : guarded_.after) ASSERT_EQ(b, kCanary);
        EXPECT_EQ(vntest::OpenDescriptors(), baselineFds_) << "a load left its file open";
    }

    int Load(const Bytes& file) {
        return VN_LoadSong(dir_.Write("song.vns", file).c_str(), &song());
    }
    SongRecord& song() { return guarded_.song; }
    // Signed on purpose: releasing more blocks than were added shows up as a negative number.
    long BlocksAdded() const {
        return static_cast<long>(PlatformHeapLiveBlocks()) - baselineBlocks_;
    }

    // Every track slot below the count holds a block with the file's data.
    void ExpectTracksAsInFile(const Bytes& file, int count) {
        std::size_t at = VN_SONG_HEADER_SIZE;
        for (int i = 0; i < count; ++i) {
            // A failed ASSERT returns from this helper only; the calling test goes on.
            ASSERT_EQ(0, std::memcmp(song().chunkHeaders[i], &file[at], VN_CHUNK_HEADER_SIZE)) << i;
            const std::size_t length = VN_ReadBE32(&file[at + 4]);
            at += VN_CHUNK_HEADER_SIZE;
            ASSERT_NE(song().tracks[i], nullptr) << i;
            ASSERT_EQ(0, std::memcmp(song().tracks[i], &file[at], length)) << i;
            at += length;
        }
    }

    vntest::ScratchDir dir_;
    GuardedSong guarded_;
    long baselineBlocks_ = 0;
    int baselineFds_ = 0;
};

TEST_F(SongLoad, KeepsHeaderChunkHeadersAndTrackDataAsTheyStand) {
    // Byte 7 and the chunk ids are arbitrary bytes; neither is examined.
    Bytes file = vntest::SongHeader(1, 3, 480, 0xA7);
    const Bytes track0 = vntest::Pattern(5, 1), track1 = vntest::Pattern(300, 2),
                track2 = vntest::Pattern(1, 3);
    vntest::Append(file, vntest::TrackChunk({0x00, 0xFF, 0x12, 'Z'}, 5, track0));
    vntest::Append(file, vntest::TrackChunk({'M', 'T', 'r', 'k'}, 300, track1));
    vntest::Append(file, vntest::TrackChunk({'x', 'y', 'z', 0x80}, 1, track2));
    vntest::Append(file, vntest::Pattern(40, 4));  // after the last chunk: ignored

    // Slots from the count up keep what they held.
    std::memset(song().chunkHeaders[3], kRecordFill, sizeof song().chunkHeaders - 3 * 8);
    // A made-up address that is only compared, never read through. It is not null, so a slot that
    // the loader cleared would be noticed as well as one it filled.
    auto* const sentinel = reinterpret_cast<std::uint8_t*>(0x5EB7);
    for (int i = 3; i < VN_MAX_TRACKS; ++i) song().tracks[i] = sentinel;

    ASSERT_EQ(Load(file), 1);
    EXPECT_EQ(0, std::memcmp(song().header, file.data(), VN_SONG_HEADER_SIZE));
    EXPECT_EQ(song().trackCount, 3);
    EXPECT_EQ(song().division, 480);
    ExpectTracksAsInFile(file, 3);
    // One block per track: whatever else the loader may allocate must be gone when it returns.
    EXPECT_EQ(BlocksAdded(), 3);
    for (int i = 3; i < VN_MAX_TRACKS; ++i) {
        EXPECT_EQ(song().tracks[i], sentinel) << i;
        for (std::uint8_t b : song().chunkHeaders[i]) EXPECT_EQ(b, kRecordFill) << i;
    }
    EXPECT_EQ(VN_LastError, nullptr);

    // The made-up addresses have to go before VN_FreeSong, which may only be given slots that are
    // null or hold a block of the heap.
    for (int i = 3; i < VN_MAX_TRACKS; ++i) song().tracks[i] = nullptr;
    EXPECT_EQ(VN_FreeSong(&song()), 1);
    EXPECT_EQ(BlocksAdded(), 0);
    EXPECT_EQ(song().trackCount, 3);  // the count stays; the slots are cleared
    for (int i = 0; i < 3; ++i) EXPECT_EQ(song().tracks[i], nullptr);
}

// One refused file and its text. The file needs at least the 14 header bytes, because the test
// compares that many with the record.
struct RefusalCase {
    const char* what;
    Bytes file;
    const char* message;
};

class SongRefusal : public SongLoad, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SongRefusal, RefusesWithItsTextAndKeepsTheBytesRead) {
    const RefusalCase& c = GetParam();
    // Values that none of the files would give (they have 2 tracks and a division of 96), so a
    // store shows even if the load is refused afterwards.
    song().trackCount = 77;
    song().division = -5;
    EXPECT_EQ(Load(c.file), 0);
    EXPECT_STREQ(VN_LastError, c.message);
    EXPECT_EQ(0, std::memcmp(song().header, c.file.data(), VN_SONG_HEADER_SIZE));
    EXPECT_EQ(song().trackCount, 77);  // refused before the header's numbers are taken
    EXPECT_EQ(song().division, -5);
    EXPECT_EQ(BlocksAdded(), 0);
}

// Takes the bytes by value, so kGoodSong stays intact and calls can be nested: the "midiHeader"
// case changes two bytes and starts with "MTR-NEK". The position must lie inside the file.
Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

const Bytes kGoodSong = vntest::SongWithTracks(2, 2);

// The magic and both tracks are in order, so the format word is the only reason left to refuse the
// file.
Bytes Format2Song() {
    Bytes file = vntest::SongHeader(2, 2, 96);
    vntest::Append(file, vntest::TrackChunk(10, 1));
    vntest::Append(file, vntest::TrackChunk(10, 2));
    return file;
}

// Each of the seven magic bytes is spoiled once, so a comparison that stops early fails here. 'v'
// and 'n' differ only in case, and 0xCB is 'K' (0x4B) with its top bit set, which a 7-bit
// comparison would let through.
INSTANTIATE_TEST_SUITE_P(
    Headers, SongRefusal,
    ::testing::Values(RefusalCase{"format2", Format2Song(), "VNS FORMAT 2, not supported."},
                      RefusalCase{"magic0", WithByte(kGoodSong, 0, 'v'), "Not a VAR-NEK file!"},
                      RefusalCase{"magic1", WithByte(kGoodSong, 1, 'B'), "Not a VAR-NEK file!"},
                      RefusalCase{"magic2", WithByte(kGoodSong, 2, 0), "Not a VAR-NEK file!"},
                      RefusalCase{"magic3", WithByte(kGoodSong, 3, '_'), "Not a VAR-NEK file!"},
                      RefusalCase{"magic4", WithByte(kGoodSong, 4, 'n'), "Not a VAR-NEK file!"},
                      RefusalCase{"magic5", WithByte(kGoodSong, 5, 'F'), "Not a VAR-NEK file!"},
                      RefusalCase{"magic6", WithByte(kGoodSong, 6, 0xCB), "Not a VAR-NEK file!"},
                      RefusalCase{"midiHeader", WithByte(WithByte(kGoodSong, 0, 'M'), 1, 'T'),
                                  "Not a VAR-NEK file!"}),
    [](const auto& info) { return std::string(info.param.what); });

// The format word is refused only when it is 2.
TEST_F(SongLoad, OnlyFormat2IsRefused) {
    // 0x0102 ends in the byte 2 but is not format 2: a loader that looked at the low byte alone
    // would refuse it.
    struct {
        std::uint32_t format;
        int result;
    } const cases[] = {{0, 1}, {1, 1}, {2, 0}, {3, 1}, {0x0102, 1}, {0xFFFF, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The rounds before leave a track count of 1 behind. It is cleared so that the refused
        // round can expect 0.
        std::memset(&song(), 0, sizeof(SongRecord));
        Bytes file = vntest::SongHeader(c.format, 1, 96);
        vntest::Append(file, vntest::TrackChunk(10, 5));
        VN_LastError = nullptr;
        ASSERT_EQ(Load(file), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(VN_LastError, "VNS FORMAT 2, not supported.");
            EXPECT_EQ(song().trackCount, 0);
            EXPECT_EQ(BlocksAdded(), 0);
        } else {
            EXPECT_EQ(VN_LastError, nullptr);
            EXPECT_EQ(song().trackCount, 1);
            ExpectTracksAsInFile(file, 1);
            // Released within the round: the next round clears the record, which would lose the
            // pointer, and it counts blocks from the same baseline.
            VN_FreeSong(&song());
        }
    }
}

TEST_F(SongLoad, MissingFileLeavesTheRecordUntouched) {
    std::memset(&song(), kRecordFill, sizeof(SongRecord));
    EXPECT_EQ(VN_LoadSong(dir_.Path("absent.vns").c_str(), &song()), 0);
    EXPECT_STREQ(VN_LastError, "Could not open requested .VNS file.");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&song());
    // Compares the raw bytes, so a store into any field, or into padding, is found.
    for (std::size_t i = 0; i < sizeof(SongRecord); ++i) ASSERT_EQ(bytes[i], kRecordFill) << i;
}

// The count the header states, the chunks the file really holds for it, and the count the record
// should end up with.
struct CountCase {
    std::uint32_t headerCount;
    int chunksInFile;
    int expectedCount;
};

class SongTrackCount : public SongLoad, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SongTrackCount, ReadsExactlyTheCutCountOfChunks) {
    const CountCase& c = GetParam();
    Bytes file = vntest::SongWithTracks(c.headerCount, c.chunksInFile);
    // A chunk behind the ones to be read, which would fail the load if it
    // were read (length 0).
    vntest::Append(file, vntest::TrackChunk(0, 9));
    ASSERT_EQ(Load(file), 1);
    EXPECT_EQ(song().trackCount, c.expectedCount);
    ExpectTracksAsInFile(file, c.expectedCount);
    // With a header count of 40 this still expects 30 blocks: the cut applies to the allocations,
    // not just to the stored number.
    EXPECT_EQ(BlocksAdded(), c.expectedCount);
    VN_FreeSong(&song());
    EXPECT_EQ(BlocksAdded(), 0);
    for (int i = 0; i < c.expectedCount; ++i) EXPECT_EQ(song().tracks[i], nullptr);
}

// 30 is the most a record takes, and 31 is the first count that is cut. 0x0102 is 258 and becomes
// 30; a loader reading only the low byte would get 2. 0xFFFF must not turn into -1, which would
// load nothing.
INSTANTIATE_TEST_SUITE_P(Counts, SongTrackCount,
                         ::testing::Values(CountCase{0, 0, 0}, CountCase{1, 1, 1},
                                           CountCase{29, 29, 29}, CountCase{30, 30, 30},
                                           CountCase{31, 30, 30}, CountCase{40, 30, 30},
                                           CountCase{0x0102, 30, 30}, CountCase{0xFFFF, 30, 30}));

TEST_F(SongLoad, DivisionIsStoredAsAPositiveNumber) {
    // The word is unsigned: 0x8000 becomes 32768, where a signed 16-bit read would give -32768.
    // The files have no tracks, so nothing has to be released between the rounds.
    for (std::uint32_t division : {0u, 1u, 480u, 0x7FFFu, 0x8000u, 0xFFFEu, 0xFFFFu}) {
        SCOPED_TRACE(division);
        ASSERT_EQ(Load(vntest::SongWithTracks(0, 0, division)), 1);
        EXPECT_EQ(song().division, static_cast<std::int32_t>(division));
        EXPECT_EQ(song().trackCount, 0);
    }
}

struct TrackFailureCase {
    const char* what;
    // Also the number of tracks that load before the failure, which is how the test uses it when
    // it counts blocks and compares data.
    int failingTrack;  // its chunk says length 0, or the heap refuses it
    bool heapRefuses;
};

class SongTrackFailure : public SongLoad, public ::testing::WithParamInterface<TrackFailureCase> {};

TEST_P(SongTrackFailure, KeepsEarlierTracksForFreeSong) {
    const TrackFailureCase& c = GetParam();
    constexpr int kTracks = 5;
    Bytes file = vntest::SongHeader(0, kTracks, 0x9000);
    for (int i = 0; i < kTracks; ++i) {
        // A chunk of length 0 has no data, so the next header follows it directly and the file
        // stays well formed behind the failure.
        const bool zero = !c.heapRefuses && i == c.failingTrack;
        vntest::Append(file, vntest::TrackChunk(zero ? 0 : 20 + i, 40 + i));
    }
    auto* const sentinel = reinterpret_cast<std::uint8_t*>(0x5EB7);
    for (int i = 0; i < VN_MAX_TRACKS; ++i) song().tracks[i] = sentinel;
    // Relies on the loader asking for one block per track: with 3, the first three requests
    // succeed and the fourth, for track 3, is refused.
    if (c.heapRefuses) PlatformHeapFailAfter(c.failingTrack);

    EXPECT_EQ(Load(file), 0);
    PlatformHeapFailNever();
    EXPECT_STREQ(VN_LastError, "Out of memory, allocating track chunks!");
    // Count and division are taken from the header before the first track is read. After a failure
    // the count is therefore the number announced (5), not the number of usable tracks.
    EXPECT_EQ(song().trackCount, kTracks);
    EXPECT_EQ(song().division, 0x9000);
    ExpectTracksAsInFile(file, c.failingTrack);
    // The failed slot is set to null, not left as it was; that is what lets VN_FreeSong run on a
    // half-loaded record.
    EXPECT_EQ(song().tracks[c.failingTrack], nullptr);
    for (int i = c.failingTrack + 1; i < VN_MAX_TRACKS; ++i) {
        EXPECT_EQ(song().tracks[i], sentinel) << "slot behind the failed one was written: " << i;
    }
    EXPECT_EQ(BlocksAdded(), c.failingTrack);

    // The caller still owns the earlier blocks; FreeSong skips the null slot.
    for (int i = c.failingTrack + 1; i < VN_MAX_TRACKS; ++i) song().tracks[i] = nullptr;
    EXPECT_EQ(VN_FreeSong(&song()), 1);
    EXPECT_EQ(BlocksAdded(), 0);
}

// The first, a middle and the last track, so that none, some and all but one of the blocks are
// left to release.
INSTANTIATE_TEST_SUITE_P(Failures, SongTrackFailure,
                         ::testing::Values(TrackFailureCase{"firstTrackLengthZero", 0, false},
                                           TrackFailureCase{"thirdTrackLengthZero", 2, false},
                                           TrackFailureCase{"lastTrackLengthZero", 4, false},
                                           TrackFailureCase{"heapRefusesFirst", 0, true},
                                           TrackFailureCase{"heapRefusesFourth", 3, true}),
                         [](const auto& info) { return std::string(info.param.what); });

struct TrackBeyondTheFileCase {
    const char* what;
    std::uint32_t claimedLength;  // of the second track
    std::size_t presentBytes;     // of its data in the file, which ends there
    // False when the claimed length is more than the heap can give.
    bool loads;
};

void PrintTo(const TrackBeyondTheFileCase& c, std::ostream* out) {
    *out << c.what;
}

class SongTrackBeyondTheFile : public SongLoad,
                               public ::testing::WithParamInterface<TrackBeyondTheFileCase> {};

// A file that ends inside a track's data is no failure: the track gets its
// whole block, holding the bytes that are there and zeros after them. Only
// a length the heap cannot give (past its arena) ends the load, with the
// out-of-memory text; the earlier tracks stay for VN_FreeSong.
TEST_P(SongTrackBeyondTheFile, LoadsWithAZeroTailUnlessTheHeapRefuses) {
    const TrackBeyondTheFileCase& c = GetParam();
    Bytes file = vntest::SongHeader(1, 2, 96);
    vntest::Append(file, vntest::TrackChunk(12, 1));
    const Bytes present = vntest::Pattern(c.presentBytes, 2);
    vntest::Append(file, vntest::TrackChunk({'M', 'T', 'r', 'k'}, c.claimedLength, present));

    if (c.loads) {
        ASSERT_EQ(Load(file), 1);
        ASSERT_EQ(song().trackCount, 2);
        // Only the first track goes through the helper. For the second it would take the claimed
        // length and compare past the end of the file's bytes.
        ExpectTracksAsInFile(file, 1);
        ASSERT_NE(song().tracks[1], nullptr);
        if (!present.empty()) {
            EXPECT_EQ(0, std::memcmp(song().tracks[1], present.data(), present.size()));
        }
        // Counted rather than asserted byte by byte, so a bad tail gives one failure. With 41
        // claimed and 40 present only index 40 is looked at; with 40 and 40 the loop does not run.
        std::size_t nonZeroInTail = 0;
        for (std::size_t i = present.size(); i < c.claimedLength; ++i) {
            nonZeroInTail += song().tracks[1][i] != 0;
        }
        EXPECT_EQ(nonZeroInTail, 0u);
        EXPECT_EQ(BlocksAdded(), 2);
    } else {
        EXPECT_EQ(Load(file), 0);
        EXPECT_STREQ(VN_LastError, "Out of memory, allocating track chunks!");
        EXPECT_EQ(song().trackCount, 2);
        ExpectTracksAsInFile(file, 1);
        EXPECT_EQ(song().tracks[1], nullptr);
        // The block of the first track, still owned by the caller and released below.
        EXPECT_EQ(BlocksAdded(), 1);
        // The chunk header is kept as read, the refused length with it.
        EXPECT_EQ(static_cast<std::uint32_t>(VN_ReadBE32(song().chunkHeaders[1] + 4)),
                  c.claimedLength);
    }
    EXPECT_EQ(VN_FreeSong(&song()), 1);
    EXPECT_EQ(BlocksAdded(), 0);
}

// The first two rows stand on either side of the file's end. The two refused lengths have their
// top bit set, so they would be negative if the loader took them as signed.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SongTrackBeyondTheFile,
    ::testing::Values(TrackBeyondTheFileCase{"exactlyTheRestOfTheFile", 40, 40, true},
                      TrackBeyondTheFileCase{"oneByteMoreThanTheFileHolds", 41, 40, true},
                      TrackBeyondTheFileCase{"hundredClaimedFortyPresent", 100, 40, true},
                      TrackBeyondTheFileCase{"noDataAtAll", 64, 0, true},
                      // Beyond the heap's arena: a 153-byte file whose track
                      // claims 2 GB, and the largest length.
                      TrackBeyondTheFileCase{"twoGigabytesInA153ByteFile", 0x80000000u, 117, false},
                      TrackBeyondTheFileCase{"largestLength", 0xFFFFFFFFu, 0, false}),
    [](const auto& info) { return std::string(info.param.what); });

// A track that its file does hold but the heap cannot: the library's own
// out-of-memory text, in every build (the sanitizer's allocator included).
// The file is sparse: 300 MB of which only the header is written.
TEST_F(SongLoad, TrackLargerThanTheHeapGivesTheOutOfMemoryText) {
    constexpr std::uint32_t kTrackBytes = 300u << 20;
    Bytes file = vntest::SongHeader(1, 1, 96);
    // States the length but adds no data, so the file written here is just 14 + 8 = 22 bytes.
    vntest::Append(file, vntest::TrackChunk({'M', 'T', 'r', 'k'}, kTrackBytes, {}));
    const std::string path = dir_.Write("huge.vns", file);
    // Extends the file to 22 + 314572800 bytes without writing them; the added range reads as
    // zeros. The length is therefore honest, and the heap is the only thing that can refuse it.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file.size() + kTrackBytes)), 0);
    EXPECT_EQ(VN_LoadSong(path.c_str(), &song()), 0);
    EXPECT_STREQ(VN_LastError, "Out of memory, allocating track chunks!");
    EXPECT_EQ(song().tracks[0], nullptr);
    EXPECT_EQ(BlocksAdded(), 0);
}

TEST_F(SongLoad, FreeSongTwiceReleasesEachBlockOnce) {
    ASSERT_EQ(Load(vntest::SongWithTracks(4, 4)), 1);
    ASSERT_EQ(BlocksAdded(), 4);
    EXPECT_EQ(VN_FreeSong(&song()), 1);
    EXPECT_EQ(BlocksAdded(), 0);
    // A second release finds only cleared slots (a double free would also
    // stop the sanitizer build).
    EXPECT_EQ(VN_FreeSong(&song()), 1);
    EXPECT_EQ(BlocksAdded(), 0);
    // The count is no sign of loaded tracks: it stays at 4 although every slot is null.
    EXPECT_EQ(song().trackCount, 4);
}

TEST_F(SongLoad, FreeSongAfterAFailedReloadReleasesOnlyTheNewBlocks) {
    ASSERT_EQ(Load(vntest::SongWithTracks(6, 6)), 1);
    VN_FreeSong(&song());
    // Announces six tracks again, so the record's count covers the old slots too. Track 0 loads
    // and track 1 fails on its length of 0, so the loader never gets to slots 2 to 5.
    Bytes second = vntest::SongHeader(1, 6, 96);
    vntest::Append(second, vntest::TrackChunk(30, 1));
    vntest::Append(second, vntest::TrackChunk(0, 2));
    EXPECT_EQ(Load(second), 0);
    EXPECT_EQ(BlocksAdded(), 1);
    EXPECT_EQ(VN_FreeSong(&song()), 1);  // slots 2 to 5 were cleared by the first release
    EXPECT_EQ(BlocksAdded(), 0);
}

// What a record held before never decides a load: a cut-off file is judged
// by its own bytes.
TEST_F(SongLoad, CutOffFileIsJudgedByItsOwnBytes) {
    ASSERT_EQ(Load(vntest::SongWithTracks(2, 2)), 1);
    // Releases the tracks but leaves the good header and chunk headers in the record. They are the
    // leftovers that the short files below must not profit from.
    VN_FreeSong(&song());

    Bytes magicOnly;
    vntest::AppendText(magicOnly, "VAR");
    // The three bytes match the start of the magic, and the "-NEK" of the load before may still be
    // in the record. Accepting the file would mean that old bytes were judged.
    EXPECT_EQ(Load(magicOnly), 0);
    EXPECT_STREQ(VN_LastError, "Not a VAR-NEK file!");

    // Two tracks announced, one present: the missing chunk header reads as
    // zeros, a length of 0.
    ASSERT_EQ(Load(vntest::SongWithTracks(2, 2)), 1);
    VN_FreeSong(&song());
    VN_LastError = nullptr;
    EXPECT_EQ(Load(vntest::SongWithTracks(2, 1)), 0);
    EXPECT_STREQ(VN_LastError, "Out of memory, allocating track chunks!");
    EXPECT_EQ(song().tracks[1], nullptr);
    // The old header of track 1 held a length of 8; zeros prove that it was replaced.
    for (std::uint8_t b : song().chunkHeaders[1]) EXPECT_EQ(b, 0);
    // Track 0 did load, so its block still has to be released.
    VN_FreeSong(&song());
    EXPECT_EQ(BlocksAdded(), 0);
}

// ---------------------------------------------------------------- bank

constexpr std::uint8_t kBankFill = 0xE7;

// Same guard layout as GuardedSong, here around the bank.
struct GuardedBank {
    std::uint8_t before[32];
    InstrumentBank bank;
    std::uint8_t after[32];
};

// The bank a full, correct load of vntest::BankFile() gives, starting from
// a bank filled with kBankFill.
InstrumentBank ExpectedBank() {
    // Worked out from the records without calling the loader. For instrument 0, set1Data is bytes
    // 36 to 51 of record 0, while set2Data, byte31 and byte28 come from record 128, which starts
    // at 128 * 52 = 6656. The loop ends at instrument 127, so entry 128 keeps the fill.
    InstrumentBank bank;
    std::memset(&bank, kBankFill, sizeof bank);
    for (std::size_t i = 0; i < VN_BANK_INSTRUMENTS; ++i) {
        const Bytes first = vntest::BankRecord(i), second = vntest::BankRecord(128 + i);
        bank.byte31[i] = second[4 + 31];
        bank.byte28[i] = second[4 + 28];
        std::memcpy(bank.set1Data[i], &first[36], VN_INSTRUMENT_DATA_SIZE);
        std::memcpy(bank.set2Data[i], &second[36], VN_INSTRUMENT_DATA_SIZE);
    }
    return bank;
}

class BankLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // Canaries over everything first, then the fill over the bank alone; in the other order
        // the canaries would overwrite the fill.
        std::memset(&guarded_, kCanary, sizeof guarded_);
        std::memset(&guarded_.bank, kBankFill, sizeof guarded_.bank);
        baselineFds_ = vntest::OpenDescriptors();
        VN_LastError = nullptr;
    }
    void TearDown() override {
        for (std::uint8_t b : guarded_.before) ASSERT_EQ(b, kCanary);
        for (std::uint8_t b : guarded_.after) ASSERT_EQ(b, kCanary);
        EXPECT_EQ(vntest::OpenDescriptors(), baselineFds_) << "a load left its file open";
    }
    InstrumentBank& bank() { return guarded_.bank; }

    vntest::ScratchDir dir_;
    GuardedBank guarded_;
    int baselineFds_ = 0;
};

TEST_F(BankLoad, SecondSetOwnsTheKeptBytesAndEntry128IsNeverWritten) {
    const InstrumentBank expected = ExpectedBank();
    // The bank is not refilled between rounds: a full load replaces the same entries each time, so
    // the same expected bank fits all three.
    for (std::size_t extra : {0u, 1u, 500u}) {
        SCOPED_TRACE(extra);
        Bytes file = vntest::BankFile();
        vntest::Append(file, vntest::Pattern(extra, 3));  // bytes after record 255: ignored
        ASSERT_EQ(VN_LoadBank(dir_.Write("bank.vni", file).c_str(), &bank()), 1);
        // Compares the whole structure, so a store to a wrong entry is caught as well as a missing
        // one.
        EXPECT_EQ(0, std::memcmp(&bank(), &expected, sizeof expected));
        EXPECT_EQ(bank().byte31[128], kBankFill);
        EXPECT_EQ(bank().byte28[128], kBankFill);
        for (std::size_t k = 0; k < VN_INSTRUMENT_DATA_SIZE; ++k) {
            EXPECT_EQ(bank().set1Data[128][k], kBankFill);
            EXPECT_EQ(bank().set2Data[128][k], kBankFill);
        }
    }
    EXPECT_EQ(VN_LastError, nullptr);
}

// Any length, even empty, loads once the file opens; the entries that the
// file's bytes reach are right and entry 128 stays as it was.
TEST_F(BankLoad, ShortFilesLoadWhatTheirBytesReach) {
    const InstrumentBank expected = ExpectedBank();
    const Bytes full = vntest::BankFile();
    constexpr std::size_t R = vntest::kBankRecordSize;
    // The lengths fall on and beside record borders. 10 * 52 + 7 = 527 leaves records 0 to 9
    // whole, 128 * 52 = 6656 is the first set without any of the second, and 13311 lacks only the
    // last byte of record 255.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, R - 1, R, 10 * R + 7, 128 * R,
                               130 * R + 40, vntest::kBankFileSize - 1}) {
        SCOPED_TRACE(length);
        // Refilled in each round; otherwise entries loaded from an earlier, longer part of the
        // file could pass for this round's.
        std::memset(&bank(), kBankFill, sizeof bank());
        const Bytes file(full.begin(), full.begin() + static_cast<long>(length));
        ASSERT_EQ(VN_LoadBank(dir_.Write("short.vni", file).c_str(), &bank()), 1);
        // Only records that lie wholly inside the file are checked. What a partly present record
        // leaves in its entries is not laid down here.
        for (std::size_t i = 0; i < VN_BANK_INSTRUMENTS; ++i) {
            const std::size_t first = i * R, second = (128 + i) * R;
            if (first + R <= length) {
                EXPECT_EQ(0, std::memcmp(bank().set1Data[i], expected.set1Data[i], 16)) << i;
            }
            if (second + R <= length) {
                // The second set starts at record 128, so up to a length of 6656 none of these
                // checks run; 130 * 52 + 40 = 6800 reaches instruments 0 and 1.
                EXPECT_EQ(0, std::memcmp(bank().set2Data[i], expected.set2Data[i], 16)) << i;
                EXPECT_EQ(bank().byte31[i], expected.byte31[i]) << i;
                EXPECT_EQ(bank().byte28[i], expected.byte28[i]) << i;
            }
        }
        EXPECT_EQ(bank().byte31[128], kBankFill);
        EXPECT_EQ(bank().byte28[128], kBankFill);
        EXPECT_EQ(bank().set1Data[128][0], kBankFill);
        EXPECT_EQ(bank().set2Data[128][15], kBankFill);
    }
}

TEST_F(BankLoad, MissingFileLeavesTheBankUntouched) {
    // Uses Path and not Write, so the name lies in the scratch folder but no file is made for it.
    EXPECT_EQ(VN_LoadBank(dir_.Path("absent.vni").c_str(), &bank()), 0);
    EXPECT_STREQ(VN_LastError, "VNI file not found.");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&bank());
    for (std::size_t i = 0; i < sizeof(InstrumentBank); ++i) ASSERT_EQ(bytes[i], kBankFill) << i;
}

}  // namespace
