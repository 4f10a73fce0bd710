// The closing rest that lets a song's last notes ring out (tools/common/
// ring_out.h): the track it adds ends the given time after the song's end at
// the tempo the song ends in, however far that is in ticks; a song with no
// free track slot gets none; taking it off leaves the record as it was; and
// the ring-out is over below -60 dBFS or after its most seconds.
#include "tools/common/ring_out.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/bytes.h"
#include "tools/common/song_reading.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record of `tracks` as the library loads them.
struct Song {
    Song(std::int32_t division, std::vector<Bytes> trackBytes) : tracks(std::move(trackBytes)) {
        record.division = division;
        record.trackCount = std::int32_t(tracks.size());
        for (std::size_t i = 0; i < tracks.size(); i++) {
            const auto n = std::uint32_t(tracks[i].size());
            const std::uint8_t h[8] = {'M',
                                       'T',
                                       'r',
                                       'k',
                                       std::uint8_t(n >> 24),
                                       std::uint8_t(n >> 16),
                                       std::uint8_t(n >> 8),
                                       std::uint8_t(n)};
            std::memcpy(record.chunkHeaders[i], h, sizeof h);
            record.tracks[i] = tracks[i].data();
        }
    }
    std::vector<Bytes> tracks;
    SongRecord record{};
};

// A note from `from` to `to` (ticks) on channel 1, then the end of track.
Bytes NoteTrack(std::uint32_t from, std::uint32_t to, std::vector<Bytes> before = {}) {
    Bytes t;
    for (const Bytes& e : before) t.insert(t.end(), e.begin(), e.end());
    vntest::AppendVarLen(t, from);
    t.insert(t.end(), {0x90, 60, 100});
    vntest::AppendVarLen(t, to - from);
    t.insert(t.end(), {0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    return t;
}

// A tempo event at delta 0.
Bytes Tempo(std::uint32_t us) {
    return {
        0x00, 0xFF, 0x51, 0x03, std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)};
}

double EndSeconds(const SongRecord& song) {
    const vntools::SongReading r = vntools::ReadSong(song);
    return r.tempoMap.Seconds(r.endTick);
}

struct RestCase {
    const char* name;
    std::int32_t division;
    std::vector<Bytes> tracks;
    double restSeconds;
    double tickSeconds;  // at the song's end
};

class ClosingRestLength : public testing::TestWithParam<RestCase> {};

TEST_P(ClosingRestLength, EndsTheRestAfterTheSongsEnd) {
    const RestCase& c = GetParam();
    Song song(c.division, c.tracks);
    const double songSeconds = EndSeconds(song.record);
    vntools::ClosingRest rest;
    ASSERT_TRUE(rest.Add(song.record, c.restSeconds));
    EXPECT_EQ(song.record.trackCount, std::int32_t(c.tracks.size()) + 1);
    // At least the rest, and at most two ticks more at the song's tempo.
    const double withRest = EndSeconds(song.record);
    EXPECT_GE(withRest - songSeconds, c.restSeconds);
    EXPECT_LE(withRest - songSeconds, c.restSeconds + 2 * c.tickSeconds);
    // The rest plays no note: the song's events are the same with it.
    int notes = 0;
    vntools::ReadSong(song.record, [&](std::uint64_t, const VnMidiEvent& e) {
        notes += e.kind == VN_MIDI_EVENT_CHANNEL;
    });
    EXPECT_EQ(notes, 2 * int(c.tracks.size()));
    rest.Remove();
    EXPECT_EQ(song.record.trackCount, std::int32_t(c.tracks.size()));
    EXPECT_EQ(song.record.tracks[c.tracks.size()], nullptr);
    EXPECT_DOUBLE_EQ(EndSeconds(song.record), songSeconds);
}

// 96 ticks a quarter at 500000 us: a tick is 1/192 s. SMPTE 0xE728: 1000
// ticks a second. 0xE250 is 30 frames of 80 ticks, 2400 a second: a song
// ending at tick 0x0FFFFFF0 needs a rest beyond what one delta holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClosingRestLength,
    testing::Values(RestCase{"defaultTempo", 96, {NoteTrack(0, 96)}, 5.0, 1.0 / 192},
                    RestCase{"slowTempoAtTheEnd",
                             96,
                             {NoteTrack(0, 192), NoteTrack(96, 384, {Tempo(2000000)})},
                             5.0,
                             2.0 / 96},
                    RestCase{"longestTrackCounts",
                             96,
                             {NoteTrack(0, 96), NoteTrack(0, 4000), NoteTrack(10, 20)},
                             2.0,
                             1.0 / 192},
                    RestCase{"smpte", 0xE728, {NoteTrack(0, 1000)}, 5.0, 1.0 / 1000},
                    RestCase{
                        "beyondOneDelta", 0xE250, {NoteTrack(0, 0x0FFFFFF0)}, 5.0, 1.0 / 2400}),
    [](const testing::TestParamInfo<RestCase>& info) { return info.param.name; });

TEST(ClosingRest, ASongWithEveryTrackSlotTakenGetsNone) {
    Song song(96, std::vector<Bytes>(VN_MAX_TRACKS, NoteTrack(0, 96)));
    vntools::ClosingRest rest;
    EXPECT_FALSE(rest.Add(song.record, 5.0));
    EXPECT_FALSE(rest.Added());
    EXPECT_EQ(song.record.trackCount, VN_MAX_TRACKS);
    rest.Remove();  // nothing to take off
    EXPECT_EQ(song.record.trackCount, VN_MAX_TRACKS);
}

TEST(ClosingRest, GoesWithTheHolderAndAddsOnlyOnce) {
    Song song(96, {NoteTrack(0, 96)});
    {
        vntools::ClosingRest rest;
        ASSERT_TRUE(rest.Add(song.record, 1.0));
        ASSERT_TRUE(rest.Add(song.record, 3.0));  // replaces the first
        EXPECT_EQ(song.record.trackCount, 2);
        EXPECT_GE(EndSeconds(song.record), 0.5 + 3.0);
    }
    EXPECT_EQ(song.record.trackCount, 1);
    EXPECT_EQ(song.record.tracks[1], nullptr);
}

TEST(RingOut, OverBelowTheFloorOrAfterTheMostSeconds) {
    // -60 dBFS of 32767 is a magnitude of 32.8.
    struct Case {
        std::int32_t peak;
        double seconds;
        bool over;
    } cases[] = {{32, 0.05, true},
                 {33, 0.05, false},
                 {0, 0.0, true},
                 {20000, 1.0, false},
                 {20000, vntools::kMostRingOutSeconds, true}};
    for (const Case& c : cases)
        EXPECT_EQ(vntools::RingOutOver(c.peak, c.seconds), c.over) << c.peak << " " << c.seconds;
}

}  // namespace
