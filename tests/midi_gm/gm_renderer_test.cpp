// The General MIDI renderer's thread in real time, pulled as the machine's
// mix pulls its channel (at irregular steps, by the frames the clock has
// moved on): a note is heard one short lead after its byte's frame, and a
// byte queued after its frame was rendered is still heard, at once, and
// counted. The host may be loaded, so each measurement is taken up to
// three times and the best counts.
#include "machine/gm_renderer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "machine/gm_synth.h"
#include "machine/mpu401.h"
#include "machine/time_units.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string SoundFont() {
    struct stat info {};
    return stat(vnpc::kDefaultSoundFont, &info) == 0 ? vnpc::kDefaultSoundFont
                                                     : vnpc::kSmallSoundFont;
}

// A renderer on a timeline that starts at frame 0 now, and the machine's
// side: the byte queue, the clock's frame, the mix's pulls.
class PulledRenderer {
  public:
    PulledRenderer() : start_(Clock::now()) {
        renderer_ = std::make_unique<vnpc::GmRenderer>(SoundFont(), queue_, 0, 0, true);
    }

    // The channel's frame machine time has reached.
    std::uint64_t FrameNow() const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
        return static_cast<std::uint64_t>(ns.count()) * vnpc::kGmSynthRateHz / 1000000000;
    }

    // A MIDI message as the device queues it, stamped with `frame`.
    void Write(std::uint64_t frame, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes) queue_.Push({frame, byte});
    }

    // Pulls the channel up to the clock every 1 or 4.5 ms in turn (the
    // machine's steps: its timer's and the sound output's) for `seconds`;
    // the first frame pulled that is not silence, or 0.
    std::uint64_t PullFor(double seconds) {
        const std::uint64_t until = FrameNow() + static_cast<std::uint64_t>(seconds * 44100);
        std::uint64_t firstSound = 0;
        for (int step = 0; pulled_ < until; step++) {
            std::this_thread::sleep_for(std::chrono::microseconds(step % 2 == 0 ? 1000 : 4500));
            const std::uint64_t now = FrameNow();
            while (pulled_ < now) {
                const std::size_t frames =
                    static_cast<std::size_t>(std::min<std::uint64_t>(now - pulled_, 256));
                renderer_->Produce(out_.data(), frames);
                for (std::size_t i = 0; i < frames; i++) {
                    if (firstSound == 0 && (out_[2 * i] != 0 || out_[2 * i + 1] != 0))
                        firstSound = pulled_ + i;
                    NoteOnset(std::max(std::abs(out_[2 * i]), std::abs(out_[2 * i + 1])),
                              pulled_ + i);
                }
                pulled_ += frames;
            }
        }
        return firstSound;
    }

    vnpc::GmRenderer& Renderer() { return *renderer_; }
    // The frames at which a note's sound began after a silence, as pulled.
    const std::vector<std::uint64_t>& Onsets() const { return onsets_; }

  private:
    // A note's attack, not a tail, after at least 5 ms below it.
    void NoteOnset(std::int32_t level, std::uint64_t frame) {
        constexpr std::int32_t kNoteLevel = 1000;  // of 32767
        constexpr std::uint32_t kQuietFrames = 220;
        if (level < kNoteLevel) {
            quietFrames_++;
            return;
        }
        if (quietFrames_ >= kQuietFrames) onsets_.push_back(frame);
        quietFrames_ = 0;
    }

    const Clock::time_point start_;
    vnpc::MidiQueue queue_;
    std::unique_ptr<vnpc::GmRenderer> renderer_;  // after the queue, goes before it
    std::uint64_t pulled_ = 0;
    std::vector<std::uint64_t> onsets_;
    std::uint32_t quietFrames_ = UINT32_MAX / 2;
    std::array<std::int32_t, 2 * 256> out_{};
};

constexpr std::uint8_t kNoteOn = 0x90;  // channel 1: the font's piano

// Waits for the synthesiser and lets the pull start on silence.
void Settle(PulledRenderer& pulled) {
    for (int i = 0; i < 400 && !pulled.Renderer().Playing(); i++) pulled.PullFor(0.01);
    ASSERT_TRUE(pulled.Renderer().Playing()) << "the synthesiser was made";
    EXPECT_EQ(pulled.PullFor(0.2), 0u) << "silence before the first note";
}

TEST(GmRenderer, ANoteIsHeardOneShortLeadAfterItsByte) {
    constexpr double kMostDelayMs = 25;  // the lead was 46 ms; now about 15
    double best = 1e9;
    for (int attempt = 0; attempt < 3 && best > kMostDelayMs; attempt++) {
        PulledRenderer pulled;
        Settle(pulled);
        const std::uint64_t written = pulled.FrameNow();
        pulled.Write(written, {kNoteOn, 60, 100});
        const std::uint64_t heard = pulled.PullFor(0.2);
        ASSERT_GT(heard, written) << "the note was heard";
        const double delayMs = static_cast<double>(heard - written) * 1000 / 44100;
        std::printf(
            "attempt %d: note heard %.1f ms after its byte's frame (lead target %u "
            "frames, %llu frames late)\n",
            attempt, delayMs, pulled.Renderer().TargetLeadFrames(),
            static_cast<unsigned long long>(pulled.Renderer().LateFrames()));
        EXPECT_EQ(pulled.Renderer().LateBytes(), 0u);
        best = std::min(best, delayMs);
    }
    EXPECT_LT(best, kMostDelayMs) << "ms from a note's byte to its sound";
}

TEST(GmRenderer, AByteQueuedAfterItsFrameWasRenderedIsHeardAtOnceAndCounted) {
    constexpr double kMostDelayMs = 25;
    double best = 1e9;
    for (int attempt = 0; attempt < 3 && best > kMostDelayMs; attempt++) {
        PulledRenderer pulled;
        Settle(pulled);
        // Its writer was held up for 0.1 s between reading the time and
        // queueing the message.
        const std::uint64_t queued = pulled.FrameNow();
        pulled.Write(queued - 4410, {kNoteOn, 60, 100});
        const std::uint64_t heard = pulled.PullFor(0.2);
        ASSERT_GT(heard, queued) << "the note was heard, not dropped";
        EXPECT_EQ(pulled.Renderer().LateBytes(), 3u) << "its three bytes were counted";
        best = std::min(best, static_cast<double>(heard - queued) * 1000 / 44100);
    }
    EXPECT_LT(best, kMostDelayMs) << "ms from the late message's queueing to its sound";
}

// Once the font's samples are all in memory the renderer plays them: a
// program change to a preset no channel played before reads nothing from
// the font's file on the rendering thread (which took 2 to 10 ms there,
// longer than the lead), and it sounds.
TEST(GmRenderer, AProgramChangeOnceTheFontIsPreloadedReadsNoSamples) {
    PulledRenderer pulled;
    Settle(pulled);
    for (int i = 0; i < 3000 && !pulled.Renderer().SamplesPreloaded(); i++) pulled.PullFor(0.01);
    ASSERT_TRUE(pulled.Renderer().SamplesPreloaded()) << "the font's samples were preloaded";
    const std::uint32_t reads = vnpc::SoundFontSampleReads();
    constexpr std::uint8_t kProgram = 0xC1, kViolin = 40;
    pulled.Write(pulled.FrameNow(), {kProgram, kViolin});
    pulled.Write(pulled.FrameNow(), {kNoteOn | 1, 72, 100});
    EXPECT_GT(pulled.PullFor(0.2), 0u) << "the violin sounded";
    EXPECT_EQ(vnpc::SoundFontSampleReads(), reads) << "times the font's file was read";
}

}  // namespace

// A song started right after the switch to UART mode: its first notes are
// written while the synthesiser is still being made. They are heard at
// their own spacing (not all at once when it is ready), and only a little
// faster until the lead is back. The first is cut by an all-sound-off (no
// tail), so each note's attack follows a silence.
TEST(GmRenderer, NotesWrittenWhileTheSynthesiserIsMadeKeepTheirSpacing) {
    constexpr std::uint64_t kFirstNote = 88;  // 2 ms after the switch
    constexpr std::uint64_t kSpacing = 661;   // 15 ms later: both due before even a making
    constexpr double kMostErrorMs = 2;
    constexpr std::uint8_t kControl = 0xB0, kReverb = 91, kChorus = 93, kAllSoundOff = 120;
    PulledRenderer pulled;
    pulled.Write(0, {kControl, kReverb, 0});
    pulled.Write(0, {kControl, kChorus, 0});
    pulled.Write(kFirstNote, {kNoteOn, 60, 127});
    pulled.Write(kFirstNote + kSpacing / 2, {kControl, kAllSoundOff, 0});
    pulled.Write(kFirstNote + kSpacing, {kNoteOn, 60, 127});
    const std::uint64_t bothDue =
        kFirstNote + kSpacing + vnpc::GmRenderer::kGuardFrames + vnpc::GmRenderer::kWakeFrames;
    while (pulled.FrameNow() < bothDue) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Under ctest each case has a process of its own, and this is the
    // SoundFont's first load (60 ms or more); after an earlier case in the
    // same process the making can take under 20 ms.
    if (pulled.Renderer().Playing())
        GTEST_SKIP() << "the synthesiser was made before the notes were due";
    pulled.PullFor(0.6);
    const std::vector<std::uint64_t>& onsets = pulled.Onsets();
    ASSERT_GE(onsets.size(), 2u) << "each note was heard, after a silence";
    const double spacingMs = static_cast<double>(onsets[1] - onsets[0]) * 1000 / 44100;
    std::printf(
        "notes 15.0 ms apart were heard %.1f ms apart, the first %.1f ms after its frame "
        "(%u frames of lead owed at the start)\n",
        spacingMs, static_cast<double>(onsets[0] - kFirstNote) * 1000 / 44100,
        pulled.Renderer().OwedLeadFrames());
    EXPECT_NEAR(spacingMs, 15.0, kMostErrorMs) << "ms between the notes' attacks";
}
