// Our General MIDI driver file vnmpu401.drv through the real loader, host
// services and machine in manual time: the MIDI bytes the MPU-401 received,
// with their machine times, against the song's own timeline, and the
// synthesiser's sound in the capture file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drivers/driver_tables.h"
#include "drivers/host_services.h"
#include "lib/varnek.h"
#include "machine/machine.h"
#include "machine/mpu401.h"
#include "song_notes.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/common/wav_file.h"

namespace {

constexpr int kRateHz = 120;
constexpr std::uint64_t kDivisor = 1193180 / kRateHz;  // what the library programs
constexpr double kTickSeconds = double(kDivisor) / vnpc::kPitClockHz;

struct Byte {
    std::uint64_t clocks;
    std::uint8_t value;
};

MidiDriverOps* GmDriver() {
    static MidiDriverOps* ops = VN_LoadMidiDriver(VN_BIN_DIR "/vnmpu401.drv");
    return ops;
}

class GmMpuDriver : public ::testing::Test {
  protected:
    void SetUp() override { Boot(true); }
    void TearDown() override {
        if (vnpc::Booted()) vnpc::Shutdown();
    }

    void Boot(bool withMpu) {
        vnpc::MachineConfig config = vntest::TestMachineConfig({.mpu401 = withMpu});
        config.audioOutput = "capture";
        config.capturePath = capture_;
        vnpc::Boot(config);
        bytes_.clear();
        vnpc::SetMidiByteObserver([this](std::uint64_t clocks, std::uint8_t value) {
            bytes_.push_back({clocks, value});
        });
        ops_ = GmDriver();
        ASSERT_NE(ops_, nullptr) << (VN_LastError ? VN_LastError : "no error text");
    }
    void Start() {
        ASSERT_EQ(ops_->Init(&setup_, voices_, VN_HostServices(), nullptr), 1);
        ops_->SetTickRate(kRateHz);
        ASSERT_EQ(ops_->SetVolume(128), 1);  // the driver file stays loaded between tests
    }
    void LoadDemoSong() {
        ASSERT_EQ(VN_LoadSong(VN_DEMO_DATA_DIR "/fightm.vns", &song_), 1);
        loaded_ = true;
    }
    void Play() {
        ops_->PlaySong(&song_, nullptr);
        startClocks_ = vnpc::NowClocks();
    }
    // The library's timer: one period of machine time, then the driver's Tick.
    void Ticks(int count) {
        for (int i = 0; i < count; i++) {
            vnpc::AdvanceClocks(kDivisor);
            ops_->Tick();
        }
    }
    // Shuts the machine down (finishing the capture) and reads the capture.
    vntools::WavSound Capture() {
        if (ops_ != nullptr) ops_->Close();
        if (loaded_) VN_FreeSong(&song_);
        loaded_ = false;
        vnpc::Shutdown();
        std::ifstream in(capture_, std::ios::binary);
        const vntools::Bytes file{std::istreambuf_iterator<char>(in), {}};
        vntools::WavSound sound;
        std::string error;
        EXPECT_TRUE(vntools::DecodeWav(file, sound, error)) << error;
        return sound;
    }
    double Seconds(std::uint64_t clocks) const {
        return double(clocks - startClocks_) / vnpc::kPitClockHz;
    }

    vntest::ScratchDir scratch_;
    std::string capture_ = scratch_.File("capture.wav");
    MidiDriverOps* ops_ = nullptr;
    SetupRecord setup_{};
    VoiceRecord voices_[VN_VOICE_COUNT]{};
    SongRecord song_{};
    bool loaded_ = false;
    std::uint64_t startClocks_ = 0;
    std::vector<Byte> bytes_;
};

// The messages in the byte stream (the driver sends every status byte).
struct Message {
    std::uint64_t clocks;
    std::uint8_t status, d1, d2;
};
std::vector<Message> ChannelMessages(const std::vector<Byte>& bytes) {
    std::vector<Message> out;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        const std::uint8_t s = bytes[i].value;
        if (s < 0x80 || s >= 0xF0) continue;
        const bool two = (s & 0xF0) != 0xC0 && (s & 0xF0) != 0xD0;
        if (i + (two ? 2 : 1) >= bytes.size()) break;
        out.push_back(
            {bytes[i].clocks, s, bytes[i + 1].value, two ? bytes[i + 2].value : std::uint8_t{0}});
    }
    return out;
}

struct Level {
    double rms[2] = {0, 0};
    int peak = 0;
};
Level LevelOf(const vntools::WavSound& sound, double fromSeconds, double toSeconds) {
    Level level;
    const std::size_t from = std::size_t(fromSeconds * vnpc::kAudioRateHz);
    const std::size_t to = std::min(sound.Frames(), std::size_t(toSeconds * vnpc::kAudioRateHz));
    double sum[2] = {0, 0};
    for (std::size_t f = from; f < to; f++) {
        for (unsigned c = 0; c < 2; c++) {
            const int v = sound.Sample16(f, c);
            sum[c] += double(v) * v;
            level.peak = std::max(level.peak, std::abs(v));
        }
    }
    for (unsigned c = 0; c < 2; c++)
        level.rms[c] = to > from ? std::sqrt(sum[c] / double(to - from)) : 0;
    return level;
}

TEST_F(GmMpuDriver, TheDemoSongIsHeardInBothChannelsAndEveryNoteStartsInItsTick) {
    Start();
    LoadDemoSong();
    Play();
    constexpr double kPlaySeconds = 20;
    Ticks(int(kPlaySeconds * kRateHz));

    // The song's notes by channel and key, in order, against the note-ons
    // received (velocity above 0), in order.
    std::map<std::pair<int, int>, std::deque<double>> expected;
    std::size_t expectedCount = 0;
    for (const vnrender::MidiNote& n : vnrender::SongNotes(song_)) {
        if (n.startSeconds > kPlaySeconds - 2 * kTickSeconds) continue;
        expected[{n.channel, n.key}].push_back(n.startSeconds);
        expectedCount++;
    }
    ASSERT_GT(expectedCount, 300u);
    std::size_t matched = 0;
    std::set<int> channels;
    for (const Message& m : ChannelMessages(bytes_)) {
        if ((m.status & 0xF0) != 0x90 || m.d2 == 0) continue;
        auto& queue = expected[{m.status & 0x0F, m.d1}];
        if (queue.empty()) continue;  // a note due in the last ticks played
        const double late = Seconds(m.clocks) - queue.front();
        EXPECT_GE(late, -1e-9) << "channel " << (m.status & 0x0F) << " key " << int(m.d1);
        EXPECT_LT(late, kTickSeconds + 1e-9)
            << "channel " << (m.status & 0x0F) << " key " << int(m.d1);
        queue.pop_front();
        channels.insert(m.status & 0x0F);
        matched++;
    }
    EXPECT_EQ(matched, expectedCount) << "every note of the song was sent";
    EXPECT_GE(channels.size(), 4u) << "melody, chords, bass and drums";

    const Level level = LevelOf(Capture(), 0.5, kPlaySeconds);
    EXPECT_GT(level.rms[0], 300) << "left channel heard";
    EXPECT_GT(level.rms[1], 300) << "right channel heard";
}

TEST_F(GmMpuDriver, MusicVolumeZeroIsSilentAndEveryChannelVolumeSentIsZero) {
    Start();
    LoadDemoSong();
    ASSERT_EQ(ops_->SetVolume(0), 1);
    Play();
    Ticks(5 * kRateHz);
    int volumes = 0;
    for (const Message& m : ChannelMessages(bytes_)) {
        if ((m.status & 0xF0) != 0xB0 || m.d1 != 7) continue;
        EXPECT_EQ(m.d2, 0);
        volumes++;
    }
    EXPECT_GE(volumes, 16) << "every channel's volume is sent";
    EXPECT_LE(LevelOf(Capture(), 0, 5).peak, 4);
}

TEST_F(GmMpuDriver, AVolumeChangeScalesEveryChannelsOwnVolume) {
    Start();
    LoadDemoSong();
    Play();
    Ticks(2 * kRateHz);
    std::map<int, int> songVolume;
    for (const Message& m : ChannelMessages(bytes_)) {
        if ((m.status & 0xF0) == 0xB0 && m.d1 == 7) songVolume[m.status & 0x0F] = m.d2;
    }
    bytes_.clear();
    ASSERT_EQ(ops_->SetVolume(64), 1);
    std::map<int, int> sent;
    for (const Message& m : ChannelMessages(bytes_)) {
        if ((m.status & 0xF0) == 0xB0 && m.d1 == 7) sent[m.status & 0x0F] = m.d2;
    }
    ASSERT_EQ(sent.size(), 16u) << "re-sent to every channel";
    // Music volume 64 is half the amplitude, 6 dB down; on the synthesiser's
    // General MIDI curve of channel volume (40 log10) that is the song's
    // value times the square root of one half.
    for (const auto& [channel, value] : songVolume)
        EXPECT_NEAR(sent[channel], value * std::sqrt(0.5), 1.0) << channel;
    EXPECT_EQ(ops_->SetVolume(129), 0);
}

TEST_F(GmMpuDriver, StopSongSilencesEveryChannelAtOnce) {
    Start();
    LoadDemoSong();
    Play();
    Ticks(8 * kRateHz);
    bytes_.clear();
    const double stopSeconds = Seconds(vnpc::NowClocks());
    ops_->StopSong();
    std::map<int, std::vector<int>> controllers;
    for (const Message& m : ChannelMessages(bytes_)) {
        if ((m.status & 0xF0) == 0xB0) controllers[m.status & 0x0F].push_back(m.d1);
    }
    ASSERT_EQ(controllers.size(), 16u);
    for (auto& [channel, list] : controllers) {
        for (int cc : {123, 64, 120})
            EXPECT_NE(std::find(list.begin(), list.end(), cc), list.end()) << channel << " " << cc;
    }
    vnpc::AdvanceSeconds(1.0);
    const vntools::WavSound sound = Capture();
    const Level before = LevelOf(sound, stopSeconds - 1.0, stopSeconds);
    const Level soon = LevelOf(sound, stopSeconds + 0.002, stopSeconds + 0.1);
    const Level late = LevelOf(sound, stopSeconds + 0.7, stopSeconds + 1.0);
    for (unsigned c = 0; c < 2; c++) {
        // The notes are cut at once: 2 ms after the stop what is left is
        // the synthesiser's reverb (20 dB down), which rings out as a
        // room's does and is gone (below -80 dBFS) by 0.7 s.
        EXPECT_LT(soon.rms[c], before.rms[c] / 8) << "channel " << c;
        EXPECT_LT(late.rms[c], 3) << "channel " << c;
    }
}

TEST_F(GmMpuDriver, TheSameRunTwiceGivesTheSameCaptureBytes) {
    std::vector<vntools::Bytes> runs;
    for (int run = 0; run < 2; run++) {
        if (run > 0) Boot(true);
        Start();
        LoadDemoSong();
        Play();
        Ticks(3 * kRateHz);
        ops_->SetVolume(90);
        Ticks(kRateHz);
        runs.push_back(Capture().data);
    }
    ASSERT_GT(runs[0].size(), 4u * vnpc::kAudioRateHz * 3);
    EXPECT_TRUE(runs[0] == runs[1]);
}

TEST_F(GmMpuDriver, InitFailsAtOnceWithoutTheInterface) {
    Boot(false);
    EXPECT_EQ(ops_->Init(&setup_, voices_, VN_HostServices(), nullptr), 0);
    ops_->StopSong();  // harmless after a failed Init: no port is written
}

}  // namespace
