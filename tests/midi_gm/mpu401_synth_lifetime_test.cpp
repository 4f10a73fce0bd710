// When the MPU-401's synthesiser exists: a machine whose interface is never
// switched to UART mode loads no SoundFont, starts no thread and sounds as a
// machine without the interface; UART mode makes the boot's synthesiser,
// on the SoundFont loaded once per process; inside the timer signal it is
// refused, and the next byte on the main line makes it (in real time on the
// thread that renders it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "chips/i8259.h"
#include "chips/mpu401.h"
#include "chips/opl3.h"
#include "drivers/driver_abi.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/mpu401.h"
#include "machine/vectors.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr std::uint16_t kData = MPU401_DEFAULT_PORT + MPU401_DATA_OFFSET;
constexpr std::uint16_t kCommand = MPU401_DEFAULT_PORT + MPU401_COMMAND_OFFSET;
constexpr std::uint8_t kActiveSensing = 0xFE;  // a MIDI byte the synthesiser ignores

// A path to the small SoundFont that no boot of this process has used, so
// that loading it shows in Mpu401SoundFontLoads() whatever ran before.
std::string FreshSoundFontPath(const vntest::ScratchDir& scratch) {
    const std::string path = scratch.File("fresh.sf2");
    EXPECT_EQ(symlink(vnpc::kSmallSoundFont, path.c_str()), 0);
    return path;
}

int ThreadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            int threads = 0;
            status >> threads;
            return threads;
        }
    }
    return -1;
}

void WriteOpl(std::uint8_t reg, std::uint8_t value) {
    vnpc::OutByte(OPL3_PORT_INDEX0, reg);
    vnpc::OutByte(OPL3_PORT_INDEX0 + 1, value);
}

// A held sine tone on the OPL3's channel 0 (both outputs), so that the
// capture has a sound for an added one to spoil.
void KeyOplTone() {
    const std::uint8_t offsets[] = OPL3_MODULATOR_OFFSETS;
    const std::uint8_t mod = offsets[0];
    const std::uint8_t car = mod + OPL3_CARRIER_DISTANCE;
    for (std::uint8_t op : {mod, car}) {
        WriteOpl(OPL3_REG_CHARACTER + op, 0x21);  // sustaining, multiple 1
        WriteOpl(OPL3_REG_ATTACK_DECAY + op, 0xF0);
        WriteOpl(OPL3_REG_SUSTAIN_RELEASE + op, 0x0F);
    }
    WriteOpl(OPL3_REG_LEVEL + mod, OPL3_LEVEL_SILENT);
    WriteOpl(OPL3_REG_LEVEL + car, 0x00);
    WriteOpl(OPL3_CHANNEL_REG(OPL3_REG_FEEDBACK, 0), OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT);
    WriteOpl(OPL3_CHANNEL_REG(OPL3_REG_FNUM_LOW, 0), 580 & 0xFF);  // 440 Hz
    WriteOpl(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, 0), OPL3_KEY_ON | (4 << OPL3_BLOCK_SHIFT) | 2);
}

TEST(Mpu401Synth, AnInterfaceNeverSwitchedToUartModeLoadsNothingAndAddsNoSound) {
    vntest::ScratchDir scratch;
    const std::string soundFont = FreshSoundFontPath(scratch);
    std::vector<vntest::Bytes> captures;
    for (bool mpu : {true, false}) {
        SCOPED_TRACE(mpu ? "with the interface" : "without it");
        vnpc::MachineConfig config = vntest::TestMachineConfig({.opl3 = true, .mpu401 = mpu});
        config.soundFont = soundFont;
        config.audioOutput = "capture";
        config.capturePath = scratch.File(mpu ? "with.wav" : "without.wav");
        const std::uint32_t loads = vnpc::Mpu401SoundFontLoads();
        vnpc::Boot(config);
        EXPECT_EQ(vnpc::Mpu401Present(), mpu);
        // What a detection does: a reset, its acknowledgement, and data
        // bytes in intelligent mode (ignored).
        vnpc::OutByte(kCommand, MPU401_CMD_RESET);
        EXPECT_EQ(vnpc::InByte(kData), mpu ? MPU401_ACK : 0xFF);
        vnpc::OutByte(kData, 0x90);
        vnpc::AdvanceSeconds(0.1);
        KeyOplTone();
        vnpc::AdvanceSeconds(0.4);
        EXPECT_FALSE(vnpc::Mpu401SynthLoaded());
        vnpc::Shutdown();
        EXPECT_EQ(vnpc::Mpu401SoundFontLoads(), loads) << "no SoundFont was loaded";
        captures.push_back(vntest::ReadBytes(config.capturePath));
    }
    ASSERT_GT(captures[0].size(), 4u * vnpc::kAudioRateHz / 2);
    EXPECT_NE(std::count(captures[0].begin() + 44, captures[0].end(), 0),
              static_cast<std::ptrdiff_t>(captures[0].size() - 44))
        << "the tone is in the capture";
    EXPECT_TRUE(captures[0] == captures[1]) << "the same bytes as a machine without the interface";
}

TEST(Mpu401Synth, UartModeMakesTheBootsSynthesiserOnTheSoundFontLoadedOnce) {
    vntest::ScratchDir scratch;
    vnpc::MachineConfig config = vntest::TestMachineConfig({.mpu401 = true});
    config.soundFont = FreshSoundFontPath(scratch);
    const std::uint32_t loads = vnpc::Mpu401SoundFontLoads();
    for (int boot = 0; boot < 2; boot++) {
        SCOPED_TRACE("boot " + std::to_string(boot));
        vnpc::Boot(config);
        EXPECT_FALSE(vnpc::Mpu401SynthLoaded()) << "a boot starts without one";
        vnpc::OutByte(kCommand, MPU401_CMD_UART_MODE);
        EXPECT_EQ(vnpc::InByte(kData), MPU401_ACK);
        EXPECT_TRUE(vnpc::Mpu401SynthLoaded());
        EXPECT_EQ(vnpc::Mpu401SoundFontLoads(), loads + 1) << "loaded at the first switch only";
        vnpc::Shutdown();
    }
}

// The timer handler of the real-time test below: switches the interface to
// UART mode and writes a byte, inside the timer signal.
volatile bool g_armed = false;
volatile bool g_handlerRan = false;
volatile bool g_acknowledged = false;
volatile bool g_synthInHandler = false;

void VN_CALL SwitchingTimerHandler() {
    if (g_armed && !g_handlerRan) {
        vnpc::OutByte(kCommand, MPU401_CMD_UART_MODE);
        g_acknowledged = vnpc::InByte(kData) == MPU401_ACK;
        vnpc::OutByte(kData, kActiveSensing);
        g_synthInHandler = vnpc::Mpu401SynthLoaded();
        g_handlerRan = true;
    }
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

TEST(Mpu401Synth, InRealTimeNoThreadRunsUntilTheSynthesiserAndTheSignalCannotMakeIt) {
    vnpc::MachineConfig config =
        vntest::TestMachineConfig({.mpu401 = true}, vnpc::TimeMode::RealTime);
    config.soundFont = vnpc::kSmallSoundFont;
    const int threadsBefore = ThreadsOfThisProcess();
    vnpc::Boot(config);
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore) << "the unused interface runs no thread";

    // Only the signal runs the handler: the main line stays out of the
    // machine while it waits.
    vnpc::SetVector(8, {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(
                            static_cast<VnInterruptHandler>(&SwitchingTimerHandler))),
                        vnpc::kCodeSelector});
    g_armed = true;
    const auto start = std::chrono::steady_clock::now();
    while (!g_handlerRan && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        vnpc::Idle();
    g_armed = false;
    ASSERT_TRUE(g_handlerRan);
    EXPECT_TRUE(g_acknowledged) << "the interface answers all the same";
    EXPECT_FALSE(g_synthInHandler) << "nothing is loaded inside the signal";
    EXPECT_FALSE(vnpc::Mpu401SynthLoaded());
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);

    // The next byte, on the main line, starts the thread that makes the
    // synthesiser while the program goes on.
    vnpc::OutByte(kData, kActiveSensing);
    EXPECT_GT(ThreadsOfThisProcess(), threadsBefore) << "the synthesiser's thread";
    const auto made = std::chrono::steady_clock::now();
    while (!vnpc::Mpu401SynthLoaded() &&
           std::chrono::steady_clock::now() - made < std::chrono::seconds(10))
        vnpc::Idle();
    EXPECT_TRUE(vnpc::Mpu401SynthLoaded());
    vnpc::Shutdown();
}

}  // namespace

namespace {

// Lets a fifth of a second of machine time pass (in real time, as it comes).
void LetTimePass(vnpc::TimeMode mode) {
    if (mode == vnpc::TimeMode::Manual) return vnpc::AdvanceSeconds(0.2);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) vnpc::Idle();
}

// A SoundFont that cannot be played: the interface still answers, there is
// no General MIDI sound, and standard error holds one line, ours, saying
// why: none of the loader's own. A FIFO or a folder is refused before it
// is opened (the loader's open of a FIFO would wait for a writer for ever).
// In real time the renderer's thread finds it out, and drops the bytes that
// waited for a synthesiser: the interface does not stay busy.
TEST(Mpu401Synth, ASoundFontThatCannotBeLoadedIsRefusedWithOneLineOfOurs) {
    vntest::ScratchDir scratch;
    const std::string fifo = scratch.File("fifo.sf2");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string truncated = scratch.File("truncated.sf2");
    {
        vntest::Bytes font = vntest::ReadBytes(vnpc::kSmallSoundFont);
        ASSERT_GT(font.size(), 100000u);
        font.resize(font.size() / 3);
        std::ofstream(truncated, std::ios::binary)
            .write(reinterpret_cast<const char*>(font.data()),
                   static_cast<std::streamsize>(font.size()));
    }
    struct Case {
        const char* what;
        std::string path;
        const char* why;  // in our line, when the reason is ours to give
    };
    const Case cases[] = {
        {"a FIFO", fifo, "not a regular file"},
        {"a folder", scratch.path(), "not a regular file"},
        {"a missing file", scratch.File("missing.sf2"), "No such file or directory"},
        {"a truncated SoundFont", truncated, nullptr},
    };
    for (vnpc::TimeMode mode : {vnpc::TimeMode::Manual, vnpc::TimeMode::RealTime}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (mode == vnpc::TimeMode::Manual ? ", manual time" : ", real time"));
            vnpc::MachineConfig config =
                vntest::TestMachineConfig({.opl3 = false, .mpu401 = true}, mode);
            config.soundFont = c.path;
            vnpc::Boot(config);
            ::testing::internal::CaptureStderr();
            vnpc::OutByte(kCommand, MPU401_CMD_UART_MODE);
            const std::uint8_t answer = vnpc::InByte(kData);
            vnpc::OutByte(kData, 0x90);
            vnpc::OutByte(kData, 60);
            vnpc::OutByte(kData, 100);
            // More than the interface's queue holds.
            for (int i = 0; i < 9000; i++) vnpc::OutByte(kData, kActiveSensing);
            LetTimePass(mode);
            const std::uint8_t status = vnpc::InByte(kCommand);
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(answer, MPU401_ACK) << "the interface still answers";
            EXPECT_EQ(status & MPU401_STATUS_OUTPUT_BUSY, 0) << "and takes bytes";
            EXPECT_FALSE(vnpc::Mpu401SynthLoaded());
            vnpc::Shutdown();
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_EQ(said.rfind("vnpc: MPU-401: cannot load the SoundFont " + c.path + " (", 0),
                      0u)
                << said;
            EXPECT_NE(said.find("no General MIDI sound"), std::string::npos) << said;
            if (c.why != nullptr) {
                EXPECT_NE(said.find(c.why), std::string::npos) << said;
            }
        }
    }
}

}  // namespace
