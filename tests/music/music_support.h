// Pieces the music tests share: songs built from MIDI events into a
// SongRecord as the library lays it out (optionally with each track in a
// block fenced by inaccessible pages, so a read outside it crashes the test),
// a test bank, the OPL register writes seen on the port bus decoded into key
// events, and a fixture with our FM MIDI driver loaded on a manual machine.
#ifndef VARNEK_TESTS_MUSIC_SUPPORT_H
#define VARNEK_TESTS_MUSIC_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chips/opl3.h"
#include "drivers/driver_abi.h"
#include "drivers/host_services.h"
#include "lib/varnek.h"
#include "machine/machine.h"
#include "machine/opl3.h"
#include "tests/support/build_folders.h"
#include "tests/support/bytes.h"
#include "tests/support/fenced_block.h"
#include "tests/support/machine_fixture.h"
#include "tools/common/midi_track_bytes.h"

namespace vnmusic {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- MIDI events

// A track's bytes, event by event. Nothing is added behind the caller's back
// (no end of track unless End() is called), so broken tracks can be written.
class TrackBytes {
  public:
    TrackBytes& Delta(std::uint32_t ticks) {
        vntest::AppendVarLen(bytes_, ticks);
        return *this;
    }
    TrackBytes& Raw(std::initializer_list<std::uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    TrackBytes& On(std::uint32_t delta, int channel, int key, int velocity = 127) {
        return Delta(delta).Raw(
            {std::uint8_t(0x90 | channel), std::uint8_t(key), std::uint8_t(velocity)});
    }
    TrackBytes& Off(std::uint32_t delta, int channel, int key) {
        return Delta(delta).Raw({std::uint8_t(0x80 | channel), std::uint8_t(key), 0x40});
    }
    TrackBytes& Control(std::uint32_t delta, int channel, int controller, int value) {
        return Delta(delta).Raw(
            {std::uint8_t(0xB0 | channel), std::uint8_t(controller), std::uint8_t(value)});
    }
    TrackBytes& Program(std::uint32_t delta, int channel, int program) {
        return Delta(delta).Raw({std::uint8_t(0xC0 | channel), std::uint8_t(program)});
    }
    TrackBytes& Bend(std::uint32_t delta, int channel, int value14) {
        return Delta(delta).Raw({std::uint8_t(0xE0 | channel), std::uint8_t(value14 & 0x7F),
                                 std::uint8_t(value14 >> 7)});
    }
    TrackBytes& Tempo(std::uint32_t delta, std::uint32_t microsecondsPerQuarter) {
        return Delta(delta).Raw({0xFF, 0x51, 0x03, std::uint8_t(microsecondsPerQuarter >> 16),
                                 std::uint8_t(microsecondsPerQuarter >> 8),
                                 std::uint8_t(microsecondsPerQuarter)});
    }
    TrackBytes& End(std::uint32_t delta = 0) { return Delta(delta).Raw({0xFF, 0x2F, 0x00}); }

    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

// A song held in a SongRecord exactly as the library's loader fills one.
class TestSong {
  public:
    TestSong(int division, const std::vector<Bytes>& tracks, int format = 1) {
        const std::uint8_t header[VN_SONG_HEADER_SIZE] = {'V',
                                                          'A',
                                                          'R',
                                                          '-',
                                                          'N',
                                                          'E',
                                                          'K',
                                                          0,
                                                          std::uint8_t(format >> 8),
                                                          std::uint8_t(format),
                                                          std::uint8_t(tracks.size() >> 8),
                                                          std::uint8_t(tracks.size()),
                                                          std::uint8_t(division >> 8),
                                                          std::uint8_t(division)};
        std::memcpy(record_.header, header, sizeof header);
        record_.trackCount = static_cast<std::int32_t>(tracks.size());
        record_.division = division;
        for (std::size_t i = 0; i < tracks.size() && i < VN_MAX_TRACKS; i++) {
            const auto chunk =
                vntools::TrackChunkHeader(static_cast<std::uint32_t>(tracks[i].size()));
            std::memcpy(record_.chunkHeaders[i], chunk.data(), chunk.size());
            blocks_.push_back(
                std::make_unique<vntest::FencedBlock>(tracks[i].data(), tracks[i].size()));
            record_.tracks[i] = blocks_.back()->data();
        }
    }
    SongRecord* record() { return &record_; }

  private:
    SongRecord record_{};
    std::vector<std::unique_ptr<vntest::FencedBlock>> blocks_;
};

// ---------------------------------------------------------------- a test bank

// Every instrument distinct, so a register value shows where it came from.
// Melodic programs: FM connection, carrier level 0 (loudest) or as given,
// note offset 0. Percussion keys 35-81 have a sound at note 40 + (k - 35) % 40;
// key 60 has none.
inline void MakeInstrument(std::uint8_t* data, int seed, std::uint8_t connection) {
    data[VN_INST_MOD_CHARACTER] = std::uint8_t(0x20 | (seed % 16));
    data[VN_INST_MOD_LEVEL] = std::uint8_t(0x40 | (seed % 32));
    data[VN_INST_MOD_ATTACK_DECAY] = std::uint8_t(0xF0 | (seed % 16));
    data[VN_INST_MOD_SUSTAIN_RELEASE] = std::uint8_t(0x30 | (seed % 16));
    data[VN_INST_MOD_WAVEFORM] = std::uint8_t(seed % 8);
    data[VN_INST_CAR_CHARACTER] = std::uint8_t(0x01 | ((seed % 8) << 4));
    data[VN_INST_CAR_LEVEL] = 0x80;  // key scale level 2, total level 0
    data[VN_INST_CAR_ATTACK_DECAY] = std::uint8_t(0xE0 | ((seed + 3) % 16));
    data[VN_INST_CAR_SUSTAIN_RELEASE] = std::uint8_t(0x40 | ((seed + 5) % 16));
    data[VN_INST_CAR_WAVEFORM] = std::uint8_t((seed + 1) % 8);
    data[VN_INST_FEEDBACK_CONNECTION] = std::uint8_t(((seed % 8) << 1) | connection);
    data[VN_INST_NOTE_OFFSET] = 0;
}

inline InstrumentBank TestBank() {
    InstrumentBank bank{};
    for (int p = 0; p < 128; p++) MakeInstrument(bank.set1Data[p], p, 0);
    for (int k = 35; k <= 81; k++) {
        MakeInstrument(bank.set2Data[k], 200 + k, 1);
        bank.byte28[k] = std::uint8_t(40 + (k - 35) % 40);
        bank.byte31[k] = VN_PERC_HAS_SOUND;
    }
    bank.byte31[60] = 0;
    return bank;
}

// ---------------------------------------------------------------- the chip's side

inline constexpr std::uint8_t kModulatorOffsets[OPL3_CHANNELS_PER_BANK] = OPL3_MODULATOR_OFFSETS;

inline std::uint16_t OperatorReg(unsigned base, int channel, bool carrier) {
    const unsigned bank = channel >= OPL3_CHANNELS_PER_BANK ? OPL3_BANK1 : 0;
    return std::uint16_t(bank + base + kModulatorOffsets[channel % OPL3_CHANNELS_PER_BANK] +
                         (carrier ? OPL3_CARRIER_DISTANCE : 0));
}
inline std::uint16_t ChannelReg(unsigned base, int channel) {
    return std::uint16_t(OPL3_CHANNEL_REG(base, channel));
}

// The frequency a channel's A0/B0 pair stands for, in Hz.
inline double ChannelHz(std::uint8_t a0, std::uint8_t b0) {
    const unsigned fnum = a0 | ((b0 & OPL3_FNUM_HIGH_MASK) << 8);
    const unsigned block = (b0 & OPL3_BLOCK_MASK) >> OPL3_BLOCK_SHIFT;
    return fnum * double(OPL3_NATIVE_RATE_HZ) / double(1u << (20 - block));
}
inline double NoteHz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}
inline double Cents(double hz, double referenceHz) {
    return 1200.0 * std::log2(hz / referenceHz);
}

struct OplWrite {
    std::uint16_t reg;
    std::uint8_t value;
    int tick;  // the driver Tick during which (or after which) it came
};

// A key turned on or off on one of the 18 channels.
struct KeyEvent {
    int channel;
    bool on;
    int tick;
    double hz;  // the frequency keyed
};

// Watches the port bus: OPL register writes as (register, value) pairs, in
// order, with the tick count the test had reached; and the key events they
// make.
class OplLog {
  public:
    OplLog() {
        vnpc::SetPortObserver([this](const vnpc::PortAccess& a) { Observe(a); });
    }
    ~OplLog() { vnpc::SetPortObserver({}); }
    OplLog(const OplLog&) = delete;
    OplLog& operator=(const OplLog&) = delete;

    void Clear() {
        writes_.clear();
        keys_.clear();
        portAccesses_ = 0;
    }
    void SetTick(int tick) { tick_ = tick; }

    const std::vector<OplWrite>& writes() const { return writes_; }
    const std::vector<KeyEvent>& keys() const { return keys_; }
    std::size_t portAccesses() const { return portAccesses_; }

    std::vector<KeyEvent> KeyOns() const { return Filter(true); }
    std::vector<KeyEvent> KeyOffs() const { return Filter(false); }
    // Channels whose key is on now.
    int KeyedChannels() const {
        int count = 0;
        for (int c = 0; c < OPL3_CHANNELS; c++) count += (b0_[c] & OPL3_KEY_ON) ? 1 : 0;
        return count;
    }
    bool Keyed(int channel) const { return (b0_[channel] & OPL3_KEY_ON) != 0; }
    double Hz(int channel) const { return ChannelHz(a0_[channel], b0_[channel]); }

  private:
    std::vector<KeyEvent> Filter(bool on) const {
        std::vector<KeyEvent> out;
        for (const KeyEvent& k : keys_) {
            if (k.on == on) out.push_back(k);
        }
        return out;
    }

    void Observe(const vnpc::PortAccess& a) {
        const bool opl = a.port >= OPL3_PORT_INDEX0 && a.port <= OPL3_PORT_DATA1;
        if (!opl) return;
        portAccesses_++;
        if (!a.write) return;
        switch (a.port) {
            case OPL3_PORT_INDEX0:
                index_ = a.value & 0xFF;
                break;
            case OPL3_PORT_INDEX1:
                index_ = OPL3_BANK1 | (a.value & 0xFF);
                break;
            default:
                Record(index_, std::uint8_t(a.value));
                break;
        }
    }

    void Record(std::uint16_t reg, std::uint8_t value) {
        writes_.push_back(OplWrite{reg, value, tick_});
        const unsigned low = reg & 0xFF;
        const int bankChannel = int(low & 0x0F);
        if (bankChannel >= OPL3_CHANNELS_PER_BANK) return;
        const int channel = bankChannel + ((reg & OPL3_BANK1) ? OPL3_CHANNELS_PER_BANK : 0);
        if ((low & 0xF0) == OPL3_REG_FNUM_LOW) a0_[channel] = value;
        if ((low & 0xF0) != OPL3_REG_KEY_BLOCK || low == OPL3_REG_RHYTHM) return;
        const bool was = b0_[channel] & OPL3_KEY_ON;
        const bool now = value & OPL3_KEY_ON;
        b0_[channel] = value;
        if (was != now)
            keys_.push_back(KeyEvent{channel, now, tick_, ChannelHz(a0_[channel], value)});
    }

    int tick_ = 0;
    std::uint16_t index_ = 0;
    std::uint8_t a0_[OPL3_CHANNELS] = {};
    std::uint8_t b0_[OPL3_CHANNELS] = {};
    std::vector<OplWrite> writes_;
    std::vector<KeyEvent> keys_;
    std::size_t portAccesses_ = 0;
};

// ---------------------------------------------------------------- the driver

// Our driver file, loaded once per test program (a loaded driver stays).
inline MidiDriverOps* FmDriver() {
    static MidiDriverOps* ops = VN_LoadMidiDriver(vntest::BuiltFile("vnopl3.drv").c_str());
    return ops;
}

inline void BootMachine(bool withOpl3, bool withSoundBlaster = true) {
    vntest::BootManualMachine({.soundBlaster = withSoundBlaster, .opl3 = withOpl3});
}

inline constexpr int kTestRateHz = 120;

// A manual machine with an OPL3, the driver initialised at 120 Hz and full
// volume, and the bus log cleared. Tick() runs one driver Tick as the timer
// interrupt would.
class FmDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BootMachine(true);
        ops_ = FmDriver();
        ASSERT_NE(ops_, nullptr) << (VN_LastError ? VN_LastError : "no error text");
        log_ = std::make_unique<OplLog>();
        ASSERT_EQ(ops_->Init(&setup_, voices_, VN_HostServices(), nullptr), 1);
        ops_->SetTickRate(kTestRateHz);
        ASSERT_NE(ops_->SetVolume(128), 0);
        log_->Clear();
    }
    void TearDown() override {
        if (ops_ != nullptr) ops_->Close();
        log_.reset();
    }

    void Play(TestSong& song) {
        ops_->PlaySong(song.record(), &bank_);
        log_->Clear();
        ticks_ = 0;
        log_->SetTick(0);
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; i++) {
            log_->SetTick(++ticks_);
            ops_->Tick();
        }
    }
    OplLog& log() { return *log_; }

    MidiDriverOps* ops_ = nullptr;
    std::unique_ptr<OplLog> log_;
    SetupRecord setup_{};
    VoiceRecord voices_[VN_VOICE_COUNT]{};
    InstrumentBank bank_ = TestBank();
    int ticks_ = 0;
};

}  // namespace vnmusic

#endif  // VARNEK_TESTS_MUSIC_SUPPORT_H
