// Pieces the sound tests share: WAV files written and read back (with every
// header field checked against the file's length), and a fixture that runs
// the whole chain in manual time: a machine with the Sound Blaster card and
// a capture file, the library with our DIGITAL driver file (and the probe
// MIDI driver), the timer service at 120 Hz calling the driver's Tick.
#ifndef VARNEK_TESTS_SOUND_SUPPORT_H
#define VARNEK_TESTS_SOUND_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/varnek.h"
#include "machine/audio_mix.h"
#include "machine/machine.h"
#include "tests/support/build_folders.h"
#include "tests/support/files.h"
#include "tests/support/library_session.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wav_files.h"

namespace vnsound {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

inline Bytes Le16Bytes(const Samples& samples) {
    Bytes out;
    for (std::int16_t s : samples) vntest::AppendLE16(out, static_cast<std::uint16_t>(s));
    return out;
}

using vntest::Capture;
using vntest::ReadCapture;

inline std::size_t FirstNonZero(const Samples& channel, std::size_t from = 0) {
    for (std::size_t i = from; i < channel.size(); i++) {
        if (channel[i] != 0) return i;
    }
    return channel.size();
}

inline bool AllZero(const Samples& channel, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < channel.size(); i++) {
        if (channel[i] != 0) return false;
    }
    return true;
}

// A test signal of n samples whose first value is not zero: a sum of two
// tones with a slow ramp, full of odd values so that any scaling shows.
inline Samples TestSignal(std::size_t n, int amplitude = 20000) {
    Samples out(n);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < n; i++) {
        noise = noise * 1103515245u + 12345u;
        const int tone = static_cast<int>((i * 37) % 200) - 100;
        const int value = amplitude / 100 * tone + static_cast<int>((noise >> 16) % 999) - 499;
        out[i] = static_cast<std::int16_t>(value == 0 ? 1 : value);
    }
    return out;
}

struct ChainSettings {
    std::uint8_t formatFlags = VN_FORMAT_STEREO | VN_FORMAT_16BIT;
    std::uint32_t rateHz = 44100;
    std::uint16_t basePort = 0;  // 0: the driver's default
    std::int8_t voicesWanted = 4;
    bool card = true;      // the machine has the card
    std::uint8_t irq = 0;  // 0: the defaults, in the setup and the machine
    std::uint8_t dma8 = 0;
    std::uint8_t dma16 = 0;
    // The machine's card where it differs from the setup (0: as the setup).
    std::uint8_t cardIrq = 0;
    std::uint8_t cardDma8 = 0;
    std::uint8_t cardDma16 = 0;
    vnpc::SoundBlasterType cardType = vnpc::SoundBlasterType::Sb16;
    // A Gravis Ultrasound in the machine too, at its default port, the
    // setup's IRQ and DMA channel (or the card's own where given).
    bool gus = false;
    std::uint8_t gusIrq = 0;
    std::uint8_t gusDma = 0;
    std::uint32_t gusMemoryKb = 1024;
};

// The chain in manual time. Start() brings the library and driver up;
// Finish() takes them down and returns the capture.
class SoundChain : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LoadDrivers("vnsb16.drv"); }

    // The DIGITAL driver file the suite plays through, with the probe MIDI driver.
    static void LoadDrivers(const char* digitalFile) {
        digital_ = VN_LoadDigitalDriver(vntest::BuiltFile(digitalFile).c_str());
        midi_ = VN_LoadMidiDriver(vntest::BuiltFile("probemid.drv").c_str());
    }

    void SetUp() override {
        ASSERT_NE(digital_, nullptr);
        ASSERT_NE(midi_, nullptr);
        capturePath_ = dir_.File("capture.wav");
        VN_DigitalDriver = digital_;
        VN_MidiDriver = midi_;
        vntest::ResetLibraryState();
        // The probe MIDI driver reports every call on the debug port.
        vnpc::SetDebugLogPath("/dev/null");
    }

    void TearDown() override {
        if (started_) Stop();
        vnpc::Shutdown();
        vnpc::SetDebugLogPath("");
    }

    // Boots the machine, then VN_Init and the timer at the session's rate. Returns the
    // voices granted, or -1 when VN_Init failed.
    int Start(const ChainSettings& settings = ChainSettings{}) {
        vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = settings.card});
        config.audioOutput = "capture";
        config.capturePath = capturePath_;
        if (settings.irq != 0) config.sbIrq = settings.irq;
        if (settings.dma8 != 0) config.sbDma8 = settings.dma8;
        if (settings.dma16 != 0) config.sbDma16 = settings.dma16;
        if (settings.cardIrq != 0) config.sbIrq = settings.cardIrq;
        if (settings.cardDma8 != 0) config.sbDma8 = settings.cardDma8;
        if (settings.cardDma16 != 0) config.sbDma16 = settings.cardDma16;
        config.sbType = settings.cardType;
        config.gus = settings.gus;
        if (settings.irq != 0) config.gusIrq = settings.irq;
        if (settings.dma8 != 0) config.gusDma = settings.dma8;
        if (settings.gusIrq != 0) config.gusIrq = settings.gusIrq;
        if (settings.gusDma != 0) config.gusDma = settings.gusDma;
        config.gusMemoryKb = settings.gusMemoryKb;
        vnpc::Boot(config);
        setup_ = SetupRecord{};
        auto* bytes = reinterpret_cast<std::uint8_t*>(&setup_);
        bytes[VN_SETUP_IRQ_OFFSET] = settings.irq;
        bytes[VN_SETUP_DMA8_OFFSET] = settings.dma8;
        bytes[VN_SETUP_DMA16_OFFSET] = settings.dma16;
        setup_.driverBytes0[0] = static_cast<std::uint8_t>(settings.basePort & 0xFF);
        setup_.driverBytes0[1] = static_cast<std::uint8_t>(settings.basePort >> 8);
        setup_.formatFlags = settings.formatFlags;
        setup_.sampleRate = settings.rateHz;
        const std::int8_t result = console_.Init(&setup_, settings.voicesWanted);
        if (VN_DigitalOk) vntools::StartSessionTimer();
        started_ = true;
        return result == 0 ? -1 : VN_VoiceCount;
    }

    void Stop() {
        vntest::EndSession();
        started_ = false;
    }

    // Takes everything down and reads the capture.
    Capture Finish() {
        if (started_) Stop();
        vnpc::Shutdown();
        return ReadCapture(capturePath_);
    }

    SampleRecord* LoadWav(const std::string& name, const Bytes& file) {
        const std::string path = dir_.File(name);
        vntest::WriteBytes(path, file);
        return VN_LoadWav(path.c_str());
    }

    static void Play(std::uint8_t voice, const SampleRecord* sample, std::uint32_t rate,
                     std::uint8_t volume, std::uint8_t pan, std::uint16_t extraFlags = 0,
                     std::uint32_t loopStart = 0, std::uint32_t loopEnd = 0) {
        VN_SetVoiceVolume(voice, volume);
        VN_SetVoicePan(voice, pan);
        VN_SetVoiceRate(voice, rate);
        VN_PlayVoice(voice, sample->handle, 0, sample->length, loopStart, loopEnd,
                     static_cast<std::uint16_t>(sample->flags | extraFlags));
    }

    static void Seconds(double seconds) { vnpc::AdvanceSeconds(seconds); }

    static DigitalDriverOps* digital_;
    static MidiDriverOps* midi_;
    vntest::ScratchDir dir_;
    std::string capturePath_;
    SetupRecord setup_{};
    bool started_ = false;
    vntest::Console console_;
};
inline DigitalDriverOps* SoundChain::digital_ = nullptr;
inline MidiDriverOps* SoundChain::midi_ = nullptr;

}  // namespace vnsound

#endif  // VARNEK_TESTS_SOUND_SUPPORT_H
