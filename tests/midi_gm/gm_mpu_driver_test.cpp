// Our General MIDI driver file vnmpu401.drv through the real loader, host
// services and machine in manual time: the MIDI bytes the MPU-401 received,
// with their machine times, against the song's own timeline, and the
// synthesiser's sound in the capture file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chips/midi.h"
#include "chips/mpu401.h"
#include "drivers/driver_tables.h"
#include "drivers/host_services.h"
#include "lib/varnek.h"
#include "machine/machine.h"
#include "machine/mpu401.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tools/common/song_notes.h"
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
    void LoadDemoSong() { LoadSong(VN_DEMO_DATA_DIR "/fightm.vns"); }
    void LoadSong(const std::string& path) {
        ASSERT_EQ(VN_LoadSong(path.c_str(), &song_), 1) << (VN_LastError ? VN_LastError : "");
        loaded_ = true;
    }
    void Play() {
        ops_->PlaySong(&song_, nullptr);
        startClocks_ = vnpc::NowClocks();
    }
    // The library's timer: one period of machine time, then the driver's
    // Tick; the longest Tick's host time is kept.
    void Ticks(int count, bool timeMoves = true) {
        for (int i = 0; i < count; i++) {
            if (timeMoves) vnpc::AdvanceClocks(kDivisor);
            const auto start = std::chrono::steady_clock::now();
            ops_->Tick();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            longestTickSeconds_ = std::max(longestTickSeconds_, took.count());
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
    double longestTickSeconds_ = 0;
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
        if (s < MIDI_STATUS_BIT || s >= MIDI_SYSEX) continue;
        const bool two = midi_data_bytes(s) == 2;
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
    for (const vntools::MidiNote& n : vntools::SongNotes(song_)) {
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
    // From volume 0 on: Start's full volume sends the volumes of the last
    // song of the loaded driver file when a test before left it lower.
    bytes_.clear();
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

// ---------------------------------------------------------------- floods

constexpr int kFloodMessages = 64;
constexpr std::uint32_t kFloodDataBytes = 510;  // 512 bytes with F0 and F7
constexpr std::uint32_t kHugeDataBytes = 1u << 20;
// A Tick plays its events in well under a millisecond; one that polls an
// interface for every byte of a flood takes seconds.
constexpr double kLongestTickSeconds = 0.1;

// A song whose first instant holds 64 system-exclusive messages of 512
// bytes (ten seconds of a MIDI line) and one of a megabyte, then note 60
// held for half a second, and the song's end at 2 s.
std::string WriteFloodSong(const vntest::ScratchDir& dir) {
    vntest::Bytes track;
    for (int i = 0; i < kFloodMessages; i++) {
        const vntest::Bytes e = vntest::SysexEvent(kFloodDataBytes, std::uint8_t(i));
        track.insert(track.end(), e.begin(), e.end());
    }
    const vntest::Bytes huge = vntest::SysexEvent(kHugeDataBytes, kFloodMessages);
    track.insert(track.end(), huge.begin(), huge.end());
    // Its end of track at 2 s: the tests see one pass.
    track.insert(track.end(),
                 {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x82, 0x20, 0xFF, 0x2F, 0x00});
    return dir.Write("flood.vns", vntest::VnsFile(1, 96, {track}));
}

struct SysexMessage {
    std::uint64_t clocks;  // of its F0
    vntest::Bytes data;    // between F0 and F7
    bool closed;           // its F7 came before any other status byte
};

std::vector<SysexMessage> SysexMessages(const std::vector<Byte>& bytes) {
    std::vector<SysexMessage> out;
    bool open = false;
    for (const Byte& b : bytes) {
        if (b.value == 0xF0) {
            out.push_back({b.clocks, {}, false});
            open = true;
        } else if (open && b.value == 0xF7) {
            out.back().closed = true;
            open = false;
        } else if (open && b.value < 0x80) {
            out.back().data.push_back(b.value);
        } else if (b.value >= 0x80 && b.value < 0xF8) {
            open = false;
        }
    }
    return out;
}

// The flood's messages arrived whole, each once, in the song's order, and
// the megabyte (longer than the synthesiser takes) not at all; then the
// note, on and off. Gives the note's two messages.
std::vector<Message> ExpectTheFloodWholeThenTheNote(const std::vector<Byte>& bytes) {
    std::vector<SysexMessage> flood;
    for (const SysexMessage& m : SysexMessages(bytes)) {
        EXPECT_LE(m.data.size(), MIDI_SYSEX_MAX_BYTES) << "no message longer than it takes";
        if (m.data.size() > 1 && m.data[0] == 0x7D) flood.push_back(m);
    }
    EXPECT_EQ(flood.size(), std::size_t(kFloodMessages));
    for (std::size_t i = 0; i < flood.size(); i++) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_TRUE(flood[i].closed);
        EXPECT_TRUE(flood[i].data == vntest::SysexData(kFloodDataBytes, std::uint8_t(i)));
    }
    std::vector<Message> notes;
    for (const Message& m : ChannelMessages(bytes)) {
        if ((m.status & 0xE0) == 0x80 && m.d1 == 60) notes.push_back(m);
    }
    EXPECT_EQ(notes.size(), 2u) << "note 60 on and off";
    if (!notes.empty() && !flood.empty()) {
        EXPECT_GT(notes[0].clocks, flood.back().clocks) << "after the flood, in order";
    }
    return notes;
}

TEST_F(GmMpuDriver, ASysexFloodGoesOutWholeOverTheFollowingTicksAndNoTickRunsLong) {
    Start();
    LoadSong(WriteFloodSong(scratch_));
    Play();
    Ticks(kRateHz);
    std::printf("longest Tick of the flood: %.2f ms\n", longestTickSeconds_ * 1e3);
    EXPECT_LT(longestTickSeconds_, kLongestTickSeconds);
    const std::vector<Message> notes = ExpectTheFloodWholeThenTheNote(bytes_);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_LT(Seconds(notes[0].clocks), 0.4) << "the flood's 32 KB go out within a few dozen Ticks";
    EXPECT_GE(Seconds(notes[1].clocks), 0.5 - 1e-9);
    EXPECT_LT(Seconds(notes[1].clocks), 0.5 + kTickSeconds + 1e-9)
        << "the song has caught up with its clock";
}

// Machine time standing still over many Ticks (as inside one long
// interrupt): the interface's queue cannot drain and its status says it is
// full. Each Tick then gives up at once, and nothing it could not write is
// lost: once time moves again, every byte follows in order.
TEST_F(GmMpuDriver, AFullInterfaceEndsTheTickAndEveryByteFollowsLater) {
    Start();
    LoadSong(WriteFloodSong(scratch_));
    Play();
    Ticks(40, false);
    EXPECT_NE(vnpc::InByte(MPU401_DEFAULT_PORT + MPU401_COMMAND_OFFSET) & MPU401_STATUS_OUTPUT_BUSY,
              0)
        << "the interface is full";
    EXPECT_LT(bytes_.size(), std::size_t(kFloodMessages) * (kFloodDataBytes + 2));
    Ticks(kRateHz);
    std::printf("longest Tick with the interface full: %.2f ms\n", longestTickSeconds_ * 1e3);
    EXPECT_LT(longestTickSeconds_, kLongestTickSeconds);
    ExpectTheFloodWholeThenTheNote(bytes_);
}

TEST_F(GmMpuDriver, InitFailsAtOnceWithoutTheInterface) {
    Boot(false);
    EXPECT_EQ(ops_->Init(&setup_, voices_, VN_HostServices(), nullptr), 0);
    ops_->StopSong();  // harmless after a failed Init: no port is written
}

}  // namespace
