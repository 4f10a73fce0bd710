// The closing rest that lets a song's last notes ring out (tools/common/
// ring_out.h): it ends the given time after the song's end at the tempo the
// song ends in, however far that is in ticks, in a track of its own or, when
// every track slot is taken, on the end of the track that ends last; it
// lifts the pedal and releases every note on every channel at the song's
// end and plays nothing else; taking it off leaves the record as it was;
// and the ring-out is over below -60 dBFS or after its most seconds.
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

// A note from `from` to `to` (ticks) on channel 1, then the end of track
// `endAfter` ticks later.
Bytes NoteTrack(std::uint32_t from, std::uint32_t to, std::vector<Bytes> before = {},
                std::uint32_t endAfter = 0) {
    Bytes t;
    for (const Bytes& e : before) t.insert(t.end(), e.begin(), e.end());
    vntest::AppendVarLen(t, from);
    t.insert(t.end(), {0x90, 60, 100});
    vntest::AppendVarLen(t, to - from);
    t.insert(t.end(), {0x80, 60, 0});
    vntest::AppendVarLen(t, endAfter);
    t.insert(t.end(), {0xFF, 0x2F, 0x00});
    return t;
}

// The pedal pressed at delta 0 on channel `channel`.
Bytes PedalDown(std::uint8_t channel) {
    return {0x00, std::uint8_t(0xB0 | channel), 64, 127};
}

// Every track slot taken: 29 short tracks and, in slot `longest`, `last`.
std::vector<Bytes> EverySlot(int longest, const Bytes& last) {
    std::vector<Bytes> tracks(VN_MAX_TRACKS, NoteTrack(0, 96));
    tracks[std::size_t(longest)] = last;
    return tracks;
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

// A channel event of the song at its tick.
struct Played {
    std::uint64_t tick;
    std::uint8_t status, data1, data2;
    bool operator==(const Played&) const = default;
};

bool IsRelease(const Played& e) {
    const bool control = (e.status & 0xF0) == 0xB0;
    return control && e.data2 == 0 && (e.data1 == 64 || e.data1 == 123);
}

// The song's channel events, and apart from them the pedal and note
// releases (the fixtures have none of their own).
void ChannelEvents(const SongRecord& song, std::vector<Played>& notes,
                   std::vector<Played>& releases) {
    vntools::ReadSong(song, [&](std::uint64_t tick, const VnMidiEvent& e) {
        if (e.kind != VN_MIDI_EVENT_CHANNEL) return;
        const Played p{tick, e.status, e.data1, e.data2};
        (IsRelease(p) ? releases : notes).push_back(p);
    });
}

struct RestCase {
    const char* name;
    std::int32_t division;
    std::vector<Bytes> tracks;
    double restSeconds;
    double tickSeconds;  // at the song's end
};

class ClosingRestLength : public testing::TestWithParam<RestCase> {};

TEST_P(ClosingRestLength, EndsTheRestAfterTheSongsEndAndReleasesEveryNoteThere) {
    const RestCase& c = GetParam();
    Song song(c.division, c.tracks);
    const SongRecord before = song.record;
    const double songSeconds = EndSeconds(song.record);
    const std::uint64_t endTick = vntools::ReadSong(song.record).endTick;
    std::vector<Played> songEvents, none;
    ChannelEvents(song.record, songEvents, none);
    vntools::ClosingRest rest;
    ASSERT_TRUE(rest.Add(song.record, c.restSeconds));
    ASSERT_TRUE(rest.Added());
    // A track of its own while a slot is free; else one of the song's.
    const auto tracks = std::int32_t(std::min<std::size_t>(c.tracks.size() + 1, VN_MAX_TRACKS));
    EXPECT_EQ(song.record.trackCount, tracks);
    // At least the rest, and at most two ticks more at the song's tempo (and
    // the rounding of a tick in seconds).
    const double withRest = EndSeconds(song.record);
    EXPECT_GE(withRest - songSeconds, c.restSeconds);
    EXPECT_LE(withRest - songSeconds, c.restSeconds + 2 * c.tickSeconds + 1e-9);
    // The song's own events are played as before, at their ticks; the rest
    // adds, at the song's end, the pedal lifted and then every note
    // released, channel by channel, on all 16.
    std::vector<Played> events, releases;
    ChannelEvents(song.record, events, releases);
    EXPECT_EQ(events, songEvents);
    ASSERT_EQ(releases.size(), 32u);
    for (std::uint8_t channel = 0; channel < 16; channel++) {
        const auto control = std::uint8_t(0xB0 | channel);
        EXPECT_EQ(releases[2 * channel], (Played{endTick, control, 64, 0}));
        EXPECT_EQ(releases[2 * channel + 1], (Played{endTick, control, 123, 0}));
    }
    // Taken off, the record is the song's again, byte for byte.
    rest.Remove();
    EXPECT_FALSE(rest.Added());
    EXPECT_EQ(std::memcmp(&song.record, &before, sizeof before), 0);
    EXPECT_DOUBLE_EQ(EndSeconds(song.record), songSeconds);
}

// 96 ticks a quarter at 500000 us: a tick is 1/192 s. SMPTE 0xE728: 1000
// ticks a second. 0xE250 is 30 frames of 80 ticks, 2400 a second: a song
// ending at tick 0x0FFFFFF0 needs a rest beyond what one delta holds. With
// every slot taken the rest goes on the end of the track that ends last:
// one whose end-of-track event comes well after its last note, one of two
// ending at once (the later in track order), one whose pedal is down.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClosingRestLength,
    testing::Values(
        RestCase{"defaultTempo", 96, {NoteTrack(0, 96)}, 5.0, 1.0 / 192},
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
        RestCase{"pedalHeldAtTheEnd", 96, {NoteTrack(0, 96, {PedalDown(3)})}, 5.0, 1.0 / 192},
        RestCase{"smpte", 0xE728, {NoteTrack(0, 1000)}, 5.0, 1.0 / 1000},
        RestCase{"beyondOneDelta", 0xE250, {NoteTrack(0, 0x0FFFFFF0)}, 5.0, 1.0 / 2400},
        RestCase{"everySlotTaken", 96, EverySlot(7, NoteTrack(0, 500)), 5.0, 1.0 / 192},
        RestCase{"everySlotTakenEndAfterTheLastNote", 96, EverySlot(29, NoteTrack(0, 100, {}, 900)),
                 5.0, 1.0 / 192},
        RestCase{"everySlotTakenTwoEndLast", 96,
                 [] {
                     std::vector<Bytes> t = EverySlot(3, NoteTrack(0, 700));
                     t[20] = NoteTrack(100, 700);
                     return t;
                 }(),
                 3.0, 1.0 / 192},
        RestCase{"everySlotTakenPedalHeld", 96,
                 EverySlot(12, NoteTrack(0, 300, {PedalDown(0), Tempo(1000000)})), 5.0, 1.0 / 96},
        RestCase{"everySlotTakenBeyondOneDelta", 0xE250, EverySlot(0, NoteTrack(0, 0x0FFFFFF0)),
                 5.0, 1.0 / 2400}),
    [](const testing::TestParamInfo<RestCase>& info) { return info.param.name; });

TEST(ClosingRest, AFullSongsRestGoesOnTheLastOfTheTracksThatEndLast) {
    // Tracks 3 and 20 end last; 20's events at that tick play after 3's.
    std::vector<Bytes> tracks = EverySlot(3, NoteTrack(0, 700));
    tracks[20] = NoteTrack(100, 700);
    Song song(96, tracks);
    vntools::ClosingRest rest;
    ASSERT_TRUE(rest.Add(song.record, 1.0));
    for (int i = 0; i < VN_MAX_TRACKS; i++) {
        EXPECT_EQ(song.record.tracks[i] == song.tracks[std::size_t(i)].data(), i != 20) << i;
    }
}

TEST(ClosingRest, GoesWithTheHolderAndAddsOnlyOnce) {
    for (const std::size_t count : {std::size_t(1), std::size_t(VN_MAX_TRACKS)}) {
        SCOPED_TRACE(count);
        Song song(96, std::vector<Bytes>(count, NoteTrack(0, 96)));
        const SongRecord before = song.record;
        {
            vntools::ClosingRest rest;
            ASSERT_TRUE(rest.Add(song.record, 1.0));
            ASSERT_TRUE(rest.Add(song.record, 3.0));  // replaces the first
            EXPECT_EQ(song.record.trackCount, std::int32_t(std::min<std::size_t>(count + 1, 30)));
            EXPECT_GE(EndSeconds(song.record), 0.5 + 3.0);
            EXPECT_LT(EndSeconds(song.record), 0.5 + 3.1);
        }
        EXPECT_EQ(std::memcmp(&song.record, &before, sizeof before), 0);
    }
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
