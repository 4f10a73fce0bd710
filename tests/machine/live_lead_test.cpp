// The live sink's lead against the device periods it meets: a machine on
// time keeps the target lead and plays every frame as it came; a device
// that lost time has its extra lead made up a couple of frames a period
// (no skip), a stall far beyond that is skipped at once, silence beyond
// the target goes at once uncounted; a short period raises the target by
// what it lacked; a device a little faster than the machine is made up by
// slower periods before it runs short; a calm half minute lowers the
// target. A sound server whose clock runs ahead of the machine's, asking
// before the machine's frames are in, is given its lead back before it
// runs out. A period played from a few frames more or fewer joins its
// neighbours without a jump.
#include "machine/live_lead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using vnpc::LiveLead;

constexpr std::uint32_t kPeriod = 256;

// The ring as the lead sees it: the frames the machine delivered and the
// device has not taken, the oldest `silent` of them silence.
struct RingModel {
    LiveLead lead;
    std::uint32_t frames = 0;
    std::uint32_t silent = 0;
    std::uint32_t skipped = 0;
    std::uint32_t dropped = 0;
    std::uint32_t shortFrames = 0;
    std::uint32_t mostTaken = 0;
    std::uint32_t leastTaken = UINT32_MAX;

    // Starts the device on a machine that made `boot` frames.
    void Start(std::uint32_t boot) {
        frames = boot;
        frames -= lead.Begin(frames, kPeriod);
        frames -= kPeriod;
    }

    // One period: the machine delivers `delivered` frames (of sound) before
    // the device asks.
    LiveLead::Plan Period(std::uint32_t delivered) {
        frames += delivered;
        const std::uint32_t silence = std::min(silent, lead.Droppable(frames, kPeriod));
        const LiveLead::Plan plan = lead.Next(frames, frames, kPeriod, silence);
        frames -= plan.quiet + plan.skip + plan.frames;
        silent -= std::min(silent, plan.quiet + plan.skip + plan.frames);
        skipped += plan.skip;
        dropped += plan.quiet;
        shortFrames += plan.silence;
        if (plan.silence == 0) {
            mostTaken = std::max(mostTaken, plan.frames);
            leastTaken = std::min(leastTaken, plan.frames);
        }
        return plan;
    }

    void OnTime(int periods) {
        for (int i = 0; i < periods; i++) Period(kPeriod);
    }
};

TEST(LiveLead, StartsOnceTheBootIsOverWithAPeriodAndTheTargetLead) {
    LiveLead lead;
    EXPECT_FALSE(lead.Ready(LiveLead::kBootFrames - 1));
    EXPECT_TRUE(lead.Ready(LiveLead::kBootFrames));
    EXPECT_EQ(lead.Begin(LiveLead::kBootFrames, kPeriod),
              LiveLead::kBootFrames - kPeriod - LiveLead::kStartFrames);
    EXPECT_EQ(lead.Begin(100, kPeriod), 0u);
}

TEST(LiveLead, AMachineOnTimeKeepsTheTargetAndPlaysEveryFrameAsItCame) {
    RingModel ring;
    ring.Start(LiveLead::kBootFrames);
    ring.OnTime(LiveLead::kWindowPeriods * LiveLead::kCalmWindows - 1);  // before any lowering
    EXPECT_EQ(ring.frames, LiveLead::kStartFrames);
    EXPECT_EQ(ring.skipped + ring.dropped + ring.shortFrames, 0u);
    EXPECT_EQ(ring.mostTaken, kPeriod);
    EXPECT_EQ(ring.leastTaken, kPeriod);
    EXPECT_EQ(ring.lead.Target(), LiveLead::kStartFrames);
}

// The sound server stalled: the device took less than its clock's worth,
// and the ring holds that much more.
TEST(LiveLead, ExtraLeadOfSoundIsMadeUpByFasterPeriodsOrSkippedWhenFarTooMuch) {
    struct Case {
        const char* what;
        std::uint32_t extra;
        std::uint32_t skipped;
    };
    const std::vector<Case> cases = {
        {"5 ms", 220, 0},
        {"11 ms", 490, 0},
        {"a stall of 40 ms", 1764, 1764},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RingModel ring;
        ring.Start(LiveLead::kBootFrames);
        ring.OnTime(100);
        ring.Period(kPeriod + c.extra);
        ring.OnTime(3 * LiveLead::kWindowPeriods + (c.extra + 1) / 2);
        EXPECT_EQ(ring.skipped, c.skipped);
        EXPECT_EQ(ring.shortFrames, 0u);
        EXPECT_EQ(ring.dropped, 0u);
        EXPECT_LE(ring.mostTaken, kPeriod + LiveLead::kMostStepFrames);
        EXPECT_GE(ring.leastTaken, kPeriod);
        EXPECT_LE(ring.frames, LiveLead::kStartFrames + LiveLead::kBandFrames);
    }
}

TEST(LiveLead, ExtraLeadOfSilenceGoesAtOnceUncounted) {
    RingModel ring;
    ring.Start(LiveLead::kBootFrames);
    ring.OnTime(100);
    ring.silent = ring.frames + 1000;  // what is there and what comes is silence
    ring.Period(kPeriod + 1000);
    EXPECT_EQ(ring.frames, LiveLead::kStartFrames);
    EXPECT_EQ(ring.dropped, 1000u);
    EXPECT_EQ(ring.skipped, 0u);
    EXPECT_EQ(ring.mostTaken, kPeriod);
}

// A backlog rendered at its own spacing (the notes written while the
// General MIDI synthesiser was made) is owed: made up at 0.8 %, never
// skipped, and its silences are not dropped, so its notes keep their
// spacing; the lead is back at the target once it is all made up.
TEST(LiveLead, AnOwedBacklogIsMadeUpSlowlyNeverSkippedNorItsSilenceDropped) {
    constexpr std::uint32_t kOwed = 2800;  // 63 ms
    RingModel ring;
    ring.Start(LiveLead::kBootFrames);
    ring.OnTime(100);
    ring.lead.Owe(kOwed);
    ring.silent = ring.frames + 1000;  // a rest in the backlog
    ring.Period(kPeriod + kOwed);
    const std::uint32_t periods = kOwed * LiveLead::kOwedPaceFrames / kPeriod;
    ring.OnTime(static_cast<int>(periods) - 2);  // one backlog period before
    EXPECT_EQ(ring.skipped, 0u);
    EXPECT_EQ(ring.dropped, 0u);
    EXPECT_EQ(ring.shortFrames, 0u);
    EXPECT_LE(ring.mostTaken, kPeriod + kPeriod / LiveLead::kOwedPaceFrames);
    EXPECT_GT(ring.lead.Owed(), 0u) << "no faster than its pace";
    ring.OnTime(2 * LiveLead::kWindowPeriods);
    EXPECT_EQ(ring.lead.Owed(), 0u);
    EXPECT_EQ(ring.skipped, 0u);
    EXPECT_LE(ring.frames, LiveLead::kStartFrames + LiveLead::kBandFrames);
}

// The machine delivered nothing for a period and a half, then all of it.
TEST(LiveLead, AShortPeriodRaisesTheTargetByWhatItLacked) {
    RingModel ring;
    ring.Start(LiveLead::kBootFrames);
    ring.OnTime(100);
    const LiveLead::Plan plan = ring.Period(0);
    EXPECT_EQ(plan.frames, LiveLead::kStartFrames);
    EXPECT_EQ(plan.silence, kPeriod - LiveLead::kStartFrames);
    ring.Period(0);
    ring.Period(3 * kPeriod);
    EXPECT_EQ(ring.lead.Target(), LiveLead::kStartFrames + LiveLead::kRaiseMostFrames);
    ring.OnTime(10 * LiveLead::kWindowPeriods);
    // The lead the stall left is kept: no period made up, none skipped.
    EXPECT_EQ(ring.frames, LiveLead::kStartFrames + kPeriod);
    EXPECT_EQ(ring.skipped, 0u);
    EXPECT_EQ(ring.mostTaken, kPeriod);
    EXPECT_EQ(ring.leastTaken, kPeriod);
}

// A device whose clock runs 0.1 % faster than the machine's: a frame
// missing every fourth period.
TEST(LiveLead, ADeviceFasterThanTheMachineIsMadeUpBeforeItRunsShort) {
    RingModel ring;
    ring.Start(LiveLead::kBootFrames);
    for (int i = 0; i < 40000; i++) ring.Period(i % 4 == 0 ? kPeriod - 1 : kPeriod);
    EXPECT_EQ(ring.shortFrames, 0u);
    EXPECT_EQ(ring.skipped, 0u);
    EXPECT_GE(ring.leastTaken, kPeriod - LiveLead::kMostStepFrames);
    EXPECT_LT(ring.leastTaken, kPeriod);
    EXPECT_GE(ring.frames + LiveLead::kBandFrames, ring.lead.Target());
}

TEST(LiveLead, ACalmHalfMinuteLowersTheTargetDownToItsLeast) {
    RingModel ring;
    ring.Start(LiveLead::kBootFrames);
    ring.OnTime(LiveLead::kWindowPeriods * LiveLead::kCalmWindows);
    EXPECT_EQ(ring.lead.Target(), LiveLead::kStartFrames - LiveLead::kLowerFrames);
    ring.OnTime(LiveLead::kWindowPeriods * LiveLead::kCalmWindows * 20);
    EXPECT_EQ(ring.lead.Target(), LiveLead::kLeastFrames);
    EXPECT_LE(ring.frames, LiveLead::kLeastFrames + LiveLead::kBandFrames);
    EXPECT_EQ(ring.skipped + ring.shortFrames, 0u);
}

// Our own stream on a sound server: half-length periods, a smaller target
// and one frame a period.
constexpr std::uint32_t kShortPeriod = 128;
constexpr LiveLead::Shape kStreamShape{
    .startFrames = 64, .leastFrames = 32, .windowPeriods = 86, .mostStepFrames = 1};

// Extra lead is made up at the same 0.8 %.
TEST(LiveLead, AShapeOfItsOwnKeepsItsTargetAndStepsByItsOwnFrames) {
    const LiveLead::Shape shape = kStreamShape;
    LiveLead lead;
    lead.Reset(shape);
    EXPECT_EQ(lead.Target(), 64u);
    EXPECT_EQ(lead.Begin(LiveLead::kBootFrames, kShortPeriod),
              LiveLead::kBootFrames - kShortPeriod - 64);
    std::uint32_t frames = 64 + 300;  // a server that lost 300 frames' time
    std::uint32_t most = 0;
    std::uint32_t skipped = 0;
    for (int i = 0; i < 2000; i++) {
        frames += kShortPeriod;
        const LiveLead::Plan plan = lead.Next(frames, frames, kShortPeriod);
        frames -= plan.skip + plan.frames;
        skipped += plan.skip;
        most = std::max(most, plan.frames);
        ASSERT_EQ(plan.silence, 0u);
    }
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(most, kShortPeriod + 1);
    EXPECT_LE(frames, 64 + LiveLead::kBandFrames);
}

// Our stream on a sound server, in time counted in frames of the
// machine's clock: the server holds kHeld frames and asks for a period
// each time it has played one; the ask waits (up to 256 frames) for the
// machine, which renders every frame up to the time it runs, a margin
// before the server's next ask as foretold by the last one. The server's
// clock may run fast, and it may stall and then take the frames it missed
// at once. It runs out when it has played all it held.
struct ServerStreamModel {
    static constexpr double kHeld = 512;
    static constexpr double kMargin = 66;  // 1.5 ms
    static constexpr double kLongestWait = 256;
    double fast = 0;         // the server's clock against the machine's
    double stallEvery = 0;   // frames between the server's stalls (0: none)
    double stallFrames = 0;  // how long each lasts
    LiveLead lead;
    double now = 0;
    double held = kHeld;  // what the server holds, played at 1 + fast
    double made = 0;      // frames the machine has rendered (its boot's at 0)
    double taken = 0;     // frames of them the stream has taken
    double nextRender = 0;
    double lastAsk = 0;
    double nextStall = 0;
    int ranOut = 0;
    std::uint32_t shortFrames = 0;
    std::int32_t leastTaken = kShortPeriod;

    void Start() {
        lead.Reset(kStreamShape);
        nextStall = stallEvery;
        made = LiveLead::kBootFrames;
        taken = lead.Begin(LiveLead::kBootFrames, kShortPeriod) + kShortPeriod;
        Render();
    }
    // The machine's renders due by `until`, each scheduled off the last ask.
    void RunMachine(double until) {
        while (nextRender <= until) {
            now = nextRender;
            Render();
        }
    }
    void Render() {
        made = LiveLead::kBootFrames + std::floor(now);
        nextRender = lastAsk + kShortPeriod - kMargin;
        while (nextRender <= now) nextRender += kShortPeriod;
    }
    // The server plays for `frames` of time.
    void Play(double frames) {
        held -= frames * (1 + fast);
        if (held < 0) {
            ranOut++;
            held = 0;  // it plays silence until the stream writes again
        }
    }
    void Advance(double to) {
        if (to <= now) return;
        const double from = now;
        RunMachine(to);
        now = to;
        Play(to - from);
    }
    void Ask() {
        // The server asks once it has played a period since the last one
        // was written (at once if it is already further behind).
        const double ask = now + std::max(0.0, (held - (kHeld - kShortPeriod)) / (1 + fast));
        Advance(ask);
        if (stallEvery > 0 && now >= nextStall) {
            Advance(now + stallFrames);  // its frames still played, all at once
            nextStall += stallEvery;
        }
        lastAsk = now;
        const auto entered = static_cast<std::uint32_t>(made - taken);
        const double giveUp = now + kLongestWait;
        while (made - taken < kShortPeriod && nextRender <= giveUp) Advance(nextRender);
        const auto available = static_cast<std::uint32_t>(made - taken);
        const LiveLead::Plan plan = lead.Next(entered, available, kShortPeriod);
        taken += plan.skip + plan.frames;
        shortFrames += plan.silence;
        if (plan.silence == 0)
            leastTaken = std::min(leastTaken, static_cast<std::int32_t>(plan.frames));
        held += kShortPeriod;
    }
};

// The lead the machine is late by when the server's clock is fast, or
// after the server's stall took frames at once, is no machine late for a
// moment: it is made up again by slower periods, before the server has
// played all it held.
TEST(LiveLead, AServerThatPlaysAheadOfTheMachineIsGivenTheLeadBackBeforeItRunsOut) {
    struct Case {
        const char* what;
        double fast;
        double stallEvery;
        double stallFrames;
    };
    const std::vector<Case> cases = {
        {"a clock 700 ppm fast", 700e-6, 0, 0},
        {"a clock 300 ppm fast", 300e-6, 0, 0},
        {"300 ppm fast, stalling 6 ms every 4 s", 300e-6, 4 * 44100.0, 265},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerStreamModel server;
        server.fast = c.fast;
        server.stallEvery = c.stallEvery;
        server.stallFrames = c.stallFrames;
        server.Start();
        while (server.now < 10 * 60 * 44100.0) server.Ask();
        EXPECT_EQ(server.ranOut, 0);
        EXPECT_EQ(server.shortFrames, 0u);
        EXPECT_GE(server.leastTaken, static_cast<std::int32_t>(kShortPeriod) - 1);
    }
}

struct Frame {
    std::int16_t left;
    std::int16_t right;
};

TEST(LiveLead, APeriodOfMoreOrFewerFramesRunsFromTheFirstToTheLastWithoutAJump) {
    for (const std::size_t taken : {254u, 256u, 258u}) {
        SCOPED_TRACE(taken);
        std::vector<Frame> source;
        for (std::size_t i = 0; i < taken; i++)
            source.push_back({static_cast<std::int16_t>(i * 100), static_cast<std::int16_t>(-1)});
        std::vector<std::int16_t> out(kPeriod * 2);
        vnpc::PlayPeriod([&](std::size_t i) { return source[i]; }, taken, out.data(), kPeriod);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[(kPeriod - 1) * 2], static_cast<std::int16_t>((taken - 1) * 100));
        for (std::size_t i = 1; i < kPeriod; i++) {
            const int step = out[i * 2] - out[(i - 1) * 2];
            EXPECT_GE(step, 98) << "frame " << i;
            EXPECT_LE(step, 102) << "frame " << i;
            EXPECT_EQ(out[i * 2 + 1], -1);
        }
    }
}

}  // namespace
