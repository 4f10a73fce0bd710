// The DSP's commands through the card's ports, on both card models: every
// command takes its own argument bytes and no more, whether the card acts on
// it or not, so no argument byte is ever run as a command.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/sb16.h"
#include "tests/machine/card_ports.h"
#include "tests/support/machine_fixture.h"

namespace {

using vnpc::SoundBlasterType;
using vnsound::DspRead;
using vnsound::DspWrite;

// Run as a command, this byte queues the two version bytes: an argument
// byte of it taken as a command shows in the read queue.
constexpr std::uint8_t kVersionCommand = 0xE1;

constexpr int kAbsent = 0;  // a command the model lacks takes no argument

struct ModelCase {
    SoundBlasterType type;
    const char* name;
    int major, minor;
};
const std::vector<ModelCase> kModels = {{SoundBlasterType::SbPro2, "Sound Blaster Pro 2", 3, 2},
                                        {SoundBlasterType::Sb16, "Sound Blaster 16", 4, 5}};

void BootCard(SoundBlasterType type) {
    vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = true});
    config.sbType = type;
    vnpc::Boot(config);
}

std::vector<int> DrainReadQueue() {
    std::vector<int> bytes;
    for (int byte = DspRead(); byte >= 0; byte = DspRead()) bytes.push_back(byte);
    return bytes;
}

std::string Hex(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[(value >> 4) & 0xF] + digits[value & 0xF];
}

struct CommandCase {
    std::uint8_t command;
    int pro2Arguments, sb16Arguments;
    std::vector<int> answer;  // what the command queues with 0xE1 as every argument
};

std::vector<CommandCase> CommandCases() {
    std::vector<CommandCase> cases = {
        {0x00, 0, 0, {}},        // no command
        {0x03, kAbsent, 0, {}},  // ASP status
        {0x04, 0, 1, {}},        // DSP 3 status / ASP mode
        {0x05, kAbsent, 2, {}},  // ASP codec parameter
        {0x0E, kAbsent, 2, {}},  // ASP register write
        {0x0F, kAbsent, 1, {}},  // ASP register read
        {0x10, 1, 1, {}},        // direct output
        {0x14, 2, 2, {}},        // 8-bit single block
        {0x16, 2, 2, {}},        // ADPCM blocks
        {0x17, 2, 2, {}},       {0x1C, 0, 0, {}},
        {0x1F, 0, 0, {}},       {0x20, 0, 0, {}},  // input
        {0x24, 2, 2, {}},       {0x28, 0, 0, {}},
        {0x2C, 0, 0, {}},       {0x38, 1, 1, {}},  // MIDI write
        {0x40, 1, 1, {}},                          // time constant
        {0x41, kAbsent, 2, {}}, {0x42, kAbsent, 2, {}},
        {0x45, kAbsent, 0, {}}, {0x47, kAbsent, 0, {}},
        {0x48, 2, 2, {}},       {0x74, 2, 2, {}},
        {0x75, 2, 2, {}},       {0x76, 2, 2, {}},
        {0x77, 2, 2, {}},       {0x7D, 0, 0, {}},
        {0x7F, 0, 0, {}},       {0x80, 2, 2, {}},  // silence block
        {0x98, 0, 0, {}},       {0x99, 0, 0, {}},
        {0xA0, 0, 0, {}},       {0xA8, 0, 0, {}},
        {0xD0, 0, 0, {}},       {0xD1, 0, 0, {}},
        {0xD2, 0, 0, {}},  // no command
        {0xD3, 0, 0, {}},       {0xD4, 0, 0, {}},
        {0xD5, kAbsent, 0, {}}, {0xD6, kAbsent, 0, {}},
        {0xD8, 0, 0, {0x00}},  // speaker status: off
        {0xD9, kAbsent, 0, {}}, {0xDA, 0, 0, {}},
        {0xE0, 1, 1, {0x1E}},  // identification: the argument's complement
        {0xE2, 1, 1, {}},      // DMA identification
        {0xE3, 0, 0, {}},       {0xE4, 1, 1, {}},
        {0xE8, 0, 0, {0x00}},  // the test register as after boot
        {0xF2, 0, 0, {}},       {0xF3, kAbsent, 0, {}},
        {0xF8, kAbsent, 0, {}}, {0xF9, kAbsent, 1, {}},  // internal memory read and write
        {0xFA, kAbsent, 2, {}}, {0xFB, kAbsent, 0, {}},
        {0xFC, kAbsent, 0, {}}, {0xFD, kAbsent, 0, {}},
        {0xFF, 0, 0, {}},  // no command
    };
    for (unsigned command = 0x30; command <= 0x37; command++) {  // MIDI modes
        cases.push_back({static_cast<std::uint8_t>(command), 0, 0, {}});
    }
    for (unsigned command = 0xB0; command <= 0xCF; command++) {  // DSP 4 transfers
        cases.push_back({static_cast<std::uint8_t>(command), kAbsent, 3, {}});
    }
    return cases;
}

// Each command, then as many 0xE1 bytes as it takes arguments, then one
// 0xE1 more: only that last one may answer with the version. One byte too
// few taken shows as an early version, one too many as none.
TEST(Sb16Commands, EveryCommandTakesItsArgumentsOnBothModels) {
    for (const ModelCase& model : kModels) {
        for (const CommandCase& c : CommandCases()) {
            const int arguments =
                model.type == SoundBlasterType::SbPro2 ? c.pro2Arguments : c.sb16Arguments;
            SCOPED_TRACE(std::string(model.name) + ", command " + Hex(c.command) + " with " +
                         std::to_string(arguments) + " arguments");
            BootCard(model.type);
            DspWrite(c.command);
            for (int i = 0; i < arguments; i++) DspWrite(kVersionCommand);
            EXPECT_EQ(DrainReadQueue(), c.answer);
            DspWrite(kVersionCommand);
            EXPECT_EQ(DrainReadQueue(), (std::vector<int>{model.major, model.minor}));
            vnpc::Shutdown();
        }
    }
}

// Arguments that are command bytes, of commands the card does not act on:
// none of them changes the rate or queues an answer.
TEST(Sb16Commands, ArgumentsOfUnplayedCommandsAreNotRunAsCommands) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t rateHz;
    };
    constexpr std::uint32_t kBootRateHz = 22050;
    const std::vector<Case> cases = {
        {"silence block of 0x41 samples", {0x80, 0x40, 0x00}, kBootRateHz},
        {"DMA identification of 0x40, then a direct sample", {0xE2, 0x40, 0x10, 0x40}, kBootRateHz},
        {"MIDI write of 0xE1", {0x38, 0xE1}, kBootRateHz},
        {"MIDI write of 0x40, then a time constant", {0x38, 0x40, 0x40, 131}, 1000000 / 125},
    };
    for (const ModelCase& model : kModels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(model.name) + ": " + c.what);
            BootCard(model.type);
            for (std::uint8_t byte : c.bytes) DspWrite(byte);
            EXPECT_EQ(DrainReadQueue(), std::vector<int>{});
            EXPECT_EQ(vnpc::SoundBlasterStatus().rateHz, c.rateHz);
            vnpc::Shutdown();
        }
    }
}

}  // namespace
