// The emulated card and DMA controller through their ports alone, in manual
// time: the DSP's reset handshake and queries, the mixer's reports, the DMA
// registers read back, and a transfer's progress, interrupts, pause, single
// cycle and exit from auto-init, at the exact machine clocks they are due.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chips/i8237.h"
#include "chips/i8259.h"
#include "chips/sb16.h"
#include "machine/audio_mix.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/sb16.h"
#include "tests/machine/card_ports.h"
#include "tests/support/machine_fixture.h"

namespace {

using vnpc::InByte;
using vnpc::OutByte;

constexpr std::uint16_t kBase = vnsound::kCardBase;

void Boot(std::uint8_t irq = 5, std::uint8_t dma8 = 1, std::uint8_t dma16 = 5, bool card = true) {
    vnpc::MachineConfig config = vntest::TestMachineConfig({.soundBlaster = card});
    config.sbIrq = irq;
    config.sbDma8 = dma8;
    config.sbDma16 = dma16;
    vnpc::Boot(config);
}

using vnsound::Channel1Count;
using vnsound::ClockOfFrames;
using vnsound::DspRead;
using vnsound::DspWrite;
using vnsound::g_irqClocks;
using vnsound::ProgramChannel1;

void InstallHandler(std::uint8_t irq) {
    vnsound::InstallCardHandler(irq);
}

TEST(Sb16Device, ResetHandshakeVersionAndQueries) {
    Boot();
    EXPECT_EQ(DspRead(), -1);
    OutByte(kBase + SB16_PORT_DSP_RESET, 1);
    OutByte(kBase + SB16_PORT_DSP_RESET, 0);
    EXPECT_EQ(DspRead(), 0xAA);
    EXPECT_EQ(DspRead(), -1);
    EXPECT_EQ(InByte(kBase + SB16_PORT_DSP_WRITE) & 0x80, 0) << "ready for a command";
    DspWrite(0xE1);
    EXPECT_EQ(DspRead(), 4);
    EXPECT_EQ(DspRead(), 5);
    DspWrite(0xE0);
    DspWrite(0x5A);
    EXPECT_EQ(DspRead(), 0xA5);
    DspWrite(0xE4);
    DspWrite(0x3C);
    DspWrite(0xE8);
    EXPECT_EQ(DspRead(), 0x3C);
    DspWrite(0xD8);
    EXPECT_EQ(DspRead(), 0x00);
    DspWrite(0xD1);
    DspWrite(0xD8);
    EXPECT_EQ(DspRead(), 0xFF);
    DspWrite(0xD3);
    DspWrite(0xD8);
    EXPECT_EQ(DspRead(), 0x00);
    DspWrite(0x41);
    DspWrite(0xAC);
    DspWrite(0x44);
    EXPECT_EQ(vnpc::SoundBlasterStatus().rateHz, 44100u);
    DspWrite(0x40);
    DspWrite(165);  // 1000000 / (256 - 165) = 10989 Hz
    EXPECT_EQ(vnpc::SoundBlasterStatus().rateHz, 10989u);
    vnpc::Shutdown();
}

TEST(Sb16Device, MixerReportsTheCardsSettings) {
    struct Case {
        std::uint8_t irq, dma8, dma16, irqBits, dmaBits;
    };
    for (const Case& c : std::vector<Case>{{5, 1, 5, 0x02, 0x22},
                                           {7, 3, 6, 0x04, 0x48},
                                           {2, 0, 7, 0x01, 0x81},
                                           {10, 1, 5, 0x08, 0x22}}) {
        SCOPED_TRACE(int(c.irq));
        Boot(c.irq, c.dma8, c.dma16);
        OutByte(kBase + SB16_PORT_MIXER_INDEX, 0x80);
        EXPECT_EQ(InByte(kBase + SB16_PORT_MIXER_DATA), c.irqBits);
        OutByte(kBase + SB16_PORT_MIXER_DATA, 0x04);  // the settings are the machine's: ignored
        EXPECT_EQ(InByte(kBase + SB16_PORT_MIXER_DATA), c.irqBits);
        OutByte(kBase + SB16_PORT_MIXER_INDEX, 0x81);
        EXPECT_EQ(InByte(kBase + SB16_PORT_MIXER_DATA), c.dmaBits);
        OutByte(kBase + SB16_PORT_MIXER_INDEX, 0x30);
        OutByte(kBase + SB16_PORT_MIXER_DATA, 0xC8);
        EXPECT_EQ(InByte(kBase + SB16_PORT_MIXER_DATA), 0xC8)
            << "other registers keep what is written";
        vnpc::Shutdown();
    }
    Boot(5, 1, 5, false);
    EXPECT_EQ(InByte(kBase + SB16_PORT_DSP_READ_STATUS), 0xFF) << "no card: nothing answers";
    OutByte(kBase + SB16_PORT_DSP_RESET, 1);
    OutByte(kBase + SB16_PORT_DSP_RESET, 0);
    EXPECT_EQ(InByte(kBase + SB16_PORT_DSP_READ), 0xFF);
    vnpc::Shutdown();
}

TEST(Sb16Device, DmaRegistersReadBackThroughTheFlipFlop) {
    Boot();
    ProgramChannel1(0x23456, 0x1234, true);
    OutByte(I8237_CLEAR_FLIP_FLOP_PORT(1), 0);
    EXPECT_EQ(InByte(I8237_ADDRESS_PORT(1)), 0x56);
    EXPECT_EQ(InByte(I8237_ADDRESS_PORT(1)), 0x34);
    EXPECT_EQ(Channel1Count(), 0x1233);
    EXPECT_EQ(InByte(I8237_PAGE_PORT_CH1), 0x02);
    const vnpc::DmaChannelState state = vnpc::DmaState(1);
    EXPECT_FALSE(state.masked);
    EXPECT_EQ(state.mode, 0x59);
    // Channel 5 counts words: address register = byte address / 2.
    OutByte(I8237_MASK_PORT(5), 0x05);
    OutByte(I8237_CLEAR_FLIP_FLOP_PORT(5), 0);
    OutByte(I8237_MODE_PORT(5), 0x59);
    OutByte(I8237_ADDRESS_PORT(5), 0x00);
    OutByte(I8237_ADDRESS_PORT(5), 0x80);
    OutByte(I8237_COUNT_PORT(5), 0xFF);
    OutByte(I8237_COUNT_PORT(5), 0x01);
    OutByte(I8237_PAGE_PORT_CH5, 0x03);
    OutByte(I8237_CLEAR_FLIP_FLOP_PORT(5), 0);
    EXPECT_EQ(InByte(I8237_ADDRESS_PORT(5)), 0x00);
    EXPECT_EQ(InByte(I8237_ADDRESS_PORT(5)), 0x80);
    EXPECT_EQ(vnpc::DmaState(5).currentCount, 0x01FF);
    EXPECT_TRUE(vnpc::DmaState(5).masked);
    vnpc::Shutdown();
}

// An 8-bit auto-init transfer at 11025 Hz in blocks of 1000 frames: the DMA
// count falls frame by frame in machine time, each block's interrupt comes
// at the clock of its last transfer, pause freezes the count, and exit from
// auto-init ends the transfer after the current block. A count read sees
// the frames begun by the end of its own bus cycles (the flip-flop's clear
// and two reads, 3 us), so the reads stop short of the next frame by that.
TEST(Sb16Device, TransferProgressInterruptsPauseAndExit) {
    Boot();
    InstallHandler(5);
    std::uint8_t* memory = vnpc::ConventionalPointer(0x20000);
    ASSERT_NE(memory, nullptr);
    for (int i = 0; i < 4000; i++) memory[i] = static_cast<std::uint8_t>(i);
    constexpr std::uint32_t kRate = 11025, kBlock = 1000;
    // The boot's and the set-up's port cycles have moved bus time on; the
    // transfer starts just after frame 10 begins, once machine time is there.
    constexpr std::uint32_t kStart = 10;
    constexpr std::uint64_t kReadClocks = 5;  // 4.2 us: a count read's cycles
    ProgramChannel1(0x20000, 4000, true);
    DspWrite(0x41);
    DspWrite(kRate >> 8);
    DspWrite(kRate & 0xFF);
    DspWrite(0xC6);
    DspWrite(0x00);  // unsigned mono
    DspWrite((kBlock - 1) & 0xFF);
    vnpc::AdvanceClocks(ClockOfFrames(kStart, kRate) - vnpc::NowClocks());
    DspWrite((kBlock - 1) >> 8);
    // The first frame is taken at the start, the next as its frame begins.
    EXPECT_EQ(Channel1Count(), 4000 - 1 - 1);
    vnpc::AdvanceClocks(ClockOfFrames(kStart + 1, kRate) - kReadClocks - vnpc::NowClocks());
    EXPECT_EQ(Channel1Count(), 4000 - 1 - 1);
    vnpc::AdvanceClocks(kReadClocks);
    EXPECT_EQ(Channel1Count(), 4000 - 1 - 2);
    vnpc::AdvanceClocks(ClockOfFrames(kStart + 499, kRate) - vnpc::NowClocks());
    EXPECT_EQ(Channel1Count(), 4000 - 1 - 500);
    vnpc::AdvanceClocks(ClockOfFrames(kStart + 3 * kBlock, kRate) - vnpc::NowClocks());
    ASSERT_EQ(g_irqClocks.size(), 3u);
    for (std::uint32_t b = 0; b < 3; b++) {
        EXPECT_EQ(g_irqClocks[b], ClockOfFrames(kStart + (b + 1) * kBlock - 1, kRate))
            << "block " << b;
    }
    DspWrite(0xD0);
    const std::uint16_t paused = Channel1Count();
    vnpc::AdvanceSeconds(0.5);
    EXPECT_EQ(Channel1Count(), paused);
    EXPECT_EQ(g_irqClocks.size(), 3u);
    DspWrite(0xD4);
    DspWrite(0xDA);
    vnpc::AdvanceSeconds(0.5);
    EXPECT_EQ(g_irqClocks.size(), 4u) << "the block under way ends with its interrupt";
    EXPECT_FALSE(vnpc::SoundBlasterStatus().transferActive);
    vnpc::AdvanceSeconds(0.5);
    EXPECT_EQ(g_irqClocks.size(), 4u);
    vnpc::Shutdown();
}

// Single cycle: one block, one interrupt; the DMA channel masks itself at
// its terminal count. An interrupt not acknowledged is not raised again.
TEST(Sb16Device, SingleCycleAndUnacknowledgedInterrupts) {
    Boot();
    InstallHandler(5);
    ProgramChannel1(0x20000, 300, false);
    DspWrite(0x40);
    DspWrite(256 - 100);  // 10000 Hz
    DspWrite(0x14);
    DspWrite(299 & 0xFF);
    DspWrite(299 >> 8);
    vnpc::AdvanceSeconds(0.1);
    EXPECT_EQ(g_irqClocks.size(), 1u);
    EXPECT_TRUE(vnpc::DmaState(1).masked);
    EXPECT_FALSE(vnpc::SoundBlasterStatus().transferActive);

    // A handler that does not acknowledge the card: one interrupt only.
    vnpc::SetVector(
        8 + 5,
        vnpc::Vector{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(+[]() VN_CALL {
                         g_irqClocks.push_back(vnpc::NowClocks());
                         OutByte(I8259_PORT_MASTER_CMD, 0x20);
                     })),
                     vnpc::kCodeSelector});
    g_irqClocks.clear();
    ProgramChannel1(0x20000, 400, true);
    DspWrite(0xC6);
    DspWrite(0x00);
    DspWrite(99);
    DspWrite(0);
    vnpc::AdvanceSeconds(0.2);
    EXPECT_EQ(g_irqClocks.size(), 1u);
    OutByte(kBase + SB16_PORT_MIXER_INDEX, 0x82);
    EXPECT_EQ(InByte(kBase + SB16_PORT_MIXER_DATA) & 0x01, 0x01)
        << "the 8-bit interrupt is still pending";
    InByte(kBase + SB16_PORT_DSP_READ_STATUS);
    EXPECT_EQ(InByte(kBase + SB16_PORT_MIXER_DATA) & 0x01, 0x00);
    vnpc::Shutdown();
}

}  // namespace
