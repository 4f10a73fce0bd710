// The synthesiser's move onto the font's preloaded copy, which real time
// makes so that no program change reads samples on the rendering thread:
// every channel plays on as it was, and what is selected after the move
// reads nothing from the font's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/gm_synth.h"
#include "machine/mpu401.h"

namespace {

std::string SoundFont() {
    struct stat info {};
    return stat(vnpc::kDefaultSoundFont, &info) == 0 ? vnpc::kDefaultSoundFont
                                                     : vnpc::kSmallSoundFont;
}

void Send(vnpc::GmSynth& synth, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) synth.Take(byte);
}

// `frames` frames of the synthesiser's left output.
std::vector<float> Render(vnpc::GmSynth& synth, std::size_t frames) {
    std::vector<float> left(frames), right(frames);
    for (std::size_t at = 0; at < frames; at += 512) {
        const std::size_t run = std::min<std::size_t>(512, frames - at);
        synth.Render(left.data() + at, right.data() + at, run);
    }
    return left;
}

// The preloader runs at a low priority on a loaded host: generous.
bool MoveOnceLoaded(vnpc::GmSynth& synth) {
    synth.PreloadEverySample();
    for (int i = 0; i < 6000; i++) {
        if (synth.MoveToPreloaded()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

constexpr std::uint8_t kProgram = 0xC0, kNoteOn = 0x90;
constexpr std::uint8_t kDrums = 9, kSnare = 38;

// Channels set up before the move (an organ, a violin, the drums) sound
// after it as on a synthesiser that never moved.
TEST(GmSynthPreload, ChannelsPlayOnAsTheyWereAfterTheMove) {
    std::unique_ptr<vnpc::GmSynth> moved = vnpc::MakeGmSynth(SoundFont());
    std::unique_ptr<vnpc::GmSynth> stayed = vnpc::MakeGmSynth(SoundFont());
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(stayed, nullptr);
    for (vnpc::GmSynth* synth : {moved.get(), stayed.get()}) {
        Send(*synth, {kProgram | 0, 19, kProgram | 1, 40});
        Render(*synth, 4410);
    }
    ASSERT_TRUE(MoveOnceLoaded(*moved)) << "the font's samples were preloaded";
    for (vnpc::GmSynth* synth : {moved.get(), stayed.get()})
        Send(*synth, {kNoteOn | 0, 48, 100, kNoteOn | 1, 72, 100, kNoteOn | kDrums, kSnare, 100});
    const std::vector<float> heard = Render(*moved, 22050);
    const std::vector<float> expected = Render(*stayed, 22050);
    float loudest = 0;
    for (float sample : expected) loudest = std::max(loudest, std::abs(sample));
    EXPECT_GT(loudest, 0.05f) << "the notes sounded";
    // The copies' samples are the same; only where a voice reads past its
    // sample's end (a padding of zeros against the file's next words) may
    // a value differ, far below a step of the mix's 16 bits.
    float most = 0;
    for (std::size_t i = 0; i < heard.size(); i++)
        most = std::max(most, std::abs(heard[i] - expected[i]));
    EXPECT_LT(most, 1.0f / 32768) << "the most any frame differs from the synthesiser that stayed";
}

// After the move a program change to a preset no channel had selected
// reads nothing from the font's file, and the preset sounds.
TEST(GmSynthPreload, AProgramChangeAfterTheMoveReadsNoSamples) {
    std::unique_ptr<vnpc::GmSynth> synth = vnpc::MakeGmSynth(SoundFont());
    ASSERT_NE(synth, nullptr);
    ASSERT_TRUE(MoveOnceLoaded(*synth)) << "the font's samples were preloaded";
    const std::uint32_t reads = vnpc::SoundFontSampleReads();
    constexpr std::array<std::uint8_t, 4> kUnplayed = {56, 73, 105, 118};  // trumpet, flute,
                                                                           // banjo, synth drum
    for (std::uint8_t program : kUnplayed) {
        Send(*synth, {kProgram | 2, program, kNoteOn | 2, 60, 100});
        const std::vector<float> heard = Render(*synth, 4410);
        float loudest = 0;
        for (float sample : heard) loudest = std::max(loudest, std::abs(sample));
        EXPECT_GT(loudest, 0.01f) << "program " << int{program} << " sounded";
    }
    EXPECT_EQ(vnpc::SoundFontSampleReads(), reads) << "times the font's file was read";
}

}  // namespace
