// What the Sound Blaster card costs while a program keeps its DMA running
// with nothing to play, as a DIGITAL driver does between its sounds: the
// machine in manual time, stepped at a 120 Hz timer's pace into a capture
// file, for a number of seconds of machine time each:
//
//   idle       the card present, no transfer: the machine's own cost
//   silent     a 16-bit stereo auto-init transfer at 44100 Hz of zeros
//   playing    the same transfer of a tone
//   fm         no transfer; the OPL3 playing a tone (an FM render's chip)
//
// Printed: CPU time per second of machine time, and each case's cost above
// idle as a share of the OPL3's above idle (the silent card's share of an
// FM render's chip).
//
//   bench_sb16_silent [seconds per case, default 60]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "chips/i8237.h"
#include "chips/opl3.h"
#include "chips/sb16.h"
#include "machine/machine.h"

namespace {

constexpr std::uint16_t kBase = SB16_DEFAULT_BASE;
constexpr int kDma16 = 5;
constexpr std::uint32_t kBuffer = 0x40000;     // 32768 words: a page of channel 5
constexpr std::uint16_t kBufferWords = 16384;  // two blocks of 4096 stereo frames
constexpr std::uint32_t kStepsPerSecond = 120;

enum class Case { Idle, Silent, Playing, Fm };

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void DspWrite(std::uint8_t value) {
    vnpc::OutByte(kBase + SB16_PORT_DSP_WRITE, value);
}

void OplWrite(std::uint8_t reg, std::uint8_t value) {
    vnpc::OutByte(OPL3_PORT_INDEX0, reg);
    vnpc::OutByte(OPL3_PORT_INDEX0 + 1, value);
}

// Channel 5 reads the buffer over and over; the card plays it in blocks of
// half of it, as the DIGITAL drivers do.
void StartTransfer(bool tone) {
    auto* words = reinterpret_cast<std::int16_t*>(vnpc::ConventionalPointer(kBuffer));
    for (std::uint32_t i = 0; i < kBufferWords; i++)
        words[i] = tone ? static_cast<std::int16_t>((i % 100) * 200 - 10000) : 0;
    vnpc::OutByte(I8237_MASK_PORT(kDma16), I8237_MASK_SET | (kDma16 & I8237_CHANNEL_BITS));
    vnpc::OutByte(I8237_CLEAR_FLIP_FLOP_PORT(kDma16), 0);
    vnpc::OutByte(I8237_MODE_PORT(kDma16), I8237_MODE_SINGLE | I8237_MODE_READ_MEMORY |
                                               I8237_MODE_AUTO_INIT |
                                               (kDma16 & I8237_CHANNEL_BITS));
    vnpc::OutByte(I8237_ADDRESS_PORT(kDma16), 0);
    vnpc::OutByte(I8237_ADDRESS_PORT(kDma16), 0);
    vnpc::OutByte(I8237_COUNT_PORT(kDma16), (kBufferWords - 1) & 0xFF);
    vnpc::OutByte(I8237_COUNT_PORT(kDma16), (kBufferWords - 1) >> 8);
    vnpc::OutByte(I8237_PAGE_PORT_CH5, kBuffer >> 16);
    vnpc::OutByte(I8237_MASK_PORT(kDma16), kDma16 & I8237_CHANNEL_BITS);
    DspWrite(SB16_CMD_SET_OUTPUT_RATE);
    DspWrite(44100 >> 8);
    DspWrite(44100 & 0xFF);
    DspWrite(SB16_CMD_SPEAKER_ON);
    constexpr std::uint32_t kBlockSamples = kBufferWords / 2;
    DspWrite(0xB6);  // 16-bit output, auto-initialised
    DspWrite(0x30);  // signed stereo
    DspWrite((kBlockSamples - 1) & 0xFF);
    DspWrite((kBlockSamples - 1) >> 8);
}

// A square wave on channel 0 at full level, keyed on.
void PlayFmTone() {
    const std::uint8_t offsets[] = OPL3_MODULATOR_OFFSETS;
    const auto car = static_cast<std::uint8_t>(offsets[0] + OPL3_CARRIER_DISTANCE);
    OplWrite(OPL3_REG_LEVEL + offsets[0], OPL3_LEVEL_SILENT);
    OplWrite(static_cast<std::uint8_t>(OPL3_REG_CHARACTER + car), 0x21);
    OplWrite(static_cast<std::uint8_t>(OPL3_REG_LEVEL + car), 0x00);
    OplWrite(static_cast<std::uint8_t>(OPL3_REG_ATTACK_DECAY + car), 0xF0);
    OplWrite(static_cast<std::uint8_t>(OPL3_REG_SUSTAIN_RELEASE + car), 0x00);
    OplWrite(OPL3_CHANNEL_REG(OPL3_REG_FEEDBACK, 0), OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT);
    OplWrite(OPL3_CHANNEL_REG(OPL3_REG_FNUM_LOW, 0), 0x44);
    OplWrite(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, 0), OPL3_KEY_ON | (4 << OPL3_BLOCK_SHIFT) | 2);
}

// CPU seconds per second of machine time for one case.
double Run(Case c, int seconds, const std::string& capture) {
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.mpu401 = false;
    config.audioOutput = "capture";
    config.capturePath = capture;
    vnpc::Boot(config);
    if (c == Case::Silent || c == Case::Playing) StartTransfer(c == Case::Playing);
    if (c == Case::Fm) PlayFmTone();
    const double start = CpuSeconds();
    for (std::uint32_t step = 0; step < std::uint32_t(seconds) * kStepsPerSecond; step++)
        vnpc::AdvanceSeconds(1.0 / kStepsPerSecond);
    const double spent = CpuSeconds() - start;
    vnpc::Shutdown();
    std::remove(capture.c_str());
    return spent / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_sb16_silent [seconds per case]\n");
        return 2;
    }
    char folder[] = "/tmp/bench_sb16_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("bench_sb16_silent: mkdtemp");
        return 1;
    }
    const std::string capture = std::string(folder) + "/capture.wav";
    const double idle = Run(Case::Idle, seconds, capture);
    const double silent = Run(Case::Silent, seconds, capture);
    const double playing = Run(Case::Playing, seconds, capture);
    const double fm = Run(Case::Fm, seconds, capture);
    rmdir(folder);
    std::printf("bench_sb16_silent: %d s of machine time per case, CPU ms per machine second\n",
                seconds);
    std::printf("  idle machine   %7.3f\n", idle * 1e3);
    std::printf("  silent card    %7.3f   above idle: %6.2f %% of the OPL3's\n", silent * 1e3,
                100.0 * (silent - idle) / (fm - idle));
    std::printf("  playing card   %7.3f   above idle: %6.2f %% of the OPL3's\n", playing * 1e3,
                100.0 * (playing - idle) / (fm - idle));
    std::printf("  OPL3 tone      %7.3f\n", fm * 1e3);
    return 0;
}
