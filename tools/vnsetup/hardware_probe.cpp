// The sound hardware probe; see hardware_probe.h.
#include "tools/vnsetup/hardware_probe.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "chips/gf1.h"
#include "chips/mpu401.h"
#include "chips/opl3.h"
#include "chips/sb16.h"

namespace vnsetup {
namespace {

// Card base ports, as the setup programs of the time tried them.
constexpr std::uint16_t kFirstCardPort = SB16_BASE_FIRST;
constexpr std::uint16_t kLastCardPort = SB16_BASE_LAST;
constexpr std::uint16_t kCardPortStep = SB16_BASE_STEP;

// Waits, in status reads (about a microsecond each).
constexpr int kResetHoldReads = 8;      // the DSP wants the 1 held for 3 us
constexpr int kResetAnswerReads = 200;  // it answers within about 100 us
constexpr int kDspReads = 1000;
constexpr int kOplWriteReads = 6;    // after an index write, 3.3 us
constexpr int kOplDataReads = 35;    // after a data write, 23 us
constexpr int kOplTimerReads = 200;  // timer 1 at count 0xFF overflows after 80 us
constexpr int kMpuReads = 1000;

// The timer counts upwards and overflows past 0xFF, so starting there leaves a single tick to wait
// for.
constexpr std::uint8_t kTimerCountShortest = 0xFF;
// The start bits are left clear, so writing this to the control register stops both timers as well
// as masking them.
constexpr std::uint8_t kFlagsBothTimersMasked = OPL3_TIMER_CTRL_MASK_T1 | OPL3_TIMER_CTRL_MASK_T2;

// The values read are thrown away; only the time each bus cycle takes counts. Pass a port that can
// be read without disturbing the device.
void Wait(const PortIo& io, std::uint16_t port, int reads) {
    for (int i = 0; i < reads; i++) io.in(port);
}

// ------------------------------------------------------------ Sound Blaster

bool DspReset(const PortIo& io, std::uint16_t base) {
    // The DSP resets when the 1 goes back to 0, so the hold between the two writes must not be
    // dropped.
    io.out(base + SB16_PORT_DSP_RESET, SB16_RESET_START);
    Wait(io, base + SB16_PORT_DSP_RESET, kResetHoldReads);
    io.out(base + SB16_PORT_DSP_RESET, SB16_RESET_END);
    for (int i = 0; i < kResetAnswerReads; i++) {
        if ((io.in(base + SB16_PORT_DSP_READ_STATUS) & SB16_STATUS_BIT) != 0) {
            // The first byte to arrive decides: anything but the ready code means no DSP here, and
            // polling does not go on.
            return io.in(base + SB16_PORT_DSP_READ) == SB16_RESET_READY;
        }
    }
    return false;
}

bool DspWrite(const PortIo& io, std::uint16_t base, std::uint8_t value) {
    for (int i = 0; i < kDspReads; i++) {
        // On the write port the status bit means busy, so it must be clear before a byte goes out;
        // on the read status port the same bit set means a byte is waiting.
        if ((io.in(base + SB16_PORT_DSP_WRITE) & SB16_STATUS_BIT) == 0) {
            io.out(base + SB16_PORT_DSP_WRITE, value);
            return true;
        }
    }
    return false;
}

int DspRead(const PortIo& io, std::uint16_t base) {
    for (int i = 0; i < kDspReads; i++) {
        if ((io.in(base + SB16_PORT_DSP_READ_STATUS) & SB16_STATUS_BIT) != 0) {
            return io.in(base + SB16_PORT_DSP_READ);
        }
    }
    // Bytes are 0 to 255, so -1 cannot be mistaken for data; ProbeCard tests for it.
    return -1;
}

// The index port selects which register the data port shows, so the two accesses must stay
// together and in this order.
std::uint8_t MixerRead(const PortIo& io, std::uint16_t base, std::uint8_t reg) {
    io.out(base + SB16_PORT_MIXER_INDEX, reg);
    return io.in(base + SB16_PORT_MIXER_DATA);
}

// Both ends of the range are included. With bits 0x22, the range 0 to 3 gives 1 and the range 5 to
// 7 gives 5; -1 means no bit in the range is set.
int LowestBit(unsigned bits, int from, int to) {
    for (int n = from; n <= to; n++) {
        if (bits & (1u << n)) return n;
    }
    return -1;
}

// A DSP 4 card's IRQ and DMA channels, from its mixer's select registers.
void ReadCardSettings(const PortIo& io, Hardware& hw) {
    const std::uint8_t irqBits = MixerRead(io, hw.cardPort, SB16_MIXER_IRQ_SELECT);
    // The tests are separate, so if several bits are set the highest IRQ wins; with none set,
    // hw.irq keeps the value it had.
    if (irqBits & SB16_IRQ_SELECT_2) hw.irq = 2;
    if (irqBits & SB16_IRQ_SELECT_5) hw.irq = 5;
    if (irqBits & SB16_IRQ_SELECT_7) hw.irq = 7;
    if (irqBits & SB16_IRQ_SELECT_10) hw.irq = 10;
    const std::uint8_t dmaBits = MixerRead(io, hw.cardPort, SB16_MIXER_DMA_SELECT);
    hw.dma8 = LowestBit(dmaBits, 0, 3);
    hw.dma16 = LowestBit(dmaBits, 5, 7);
}

void ProbeCard(const PortIo& io, Hardware& hw) {
    // Marks both channels as unknown up front, since only a DSP 4 card gets to ReadCardSettings.
    hw.dma8 = hw.dma16 = -1;
    for (std::uint16_t base = kFirstCardPort; base <= kLastCardPort; base += kCardPortStep) {
        if (!DspReset(io, base)) continue;
        if (!DspWrite(io, base, SB16_CMD_VERSION)) continue;
        // One version command is answered by two bytes, major first, so the order of these reads
        // matters.
        const int major = DspRead(io, base);
        const int minor = DspRead(io, base);
        if (major < 0 || minor < 0) continue;
        hw.card = true;
        hw.cardPort = base;
        hw.dspMajor = major;
        hw.dspMinor = minor;
        // Needs hw.cardPort, which is set just above. Older DSPs are left out because these mixer
        // registers came with the DSP 4 cards.
        if (major >= static_cast<int>(SB16_DSP_MAJOR)) ReadCardSettings(io, hw);
        return;
    }
}

// ------------------------------------------------------------ FM synthesiser

std::uint8_t OplStatus(const PortIo& io) {
    return io.in(OPL3_PORT_STATUS);
}

void OplWrite(const PortIo& io, std::uint8_t reg, std::uint8_t value) {
    io.out(OPL3_PORT_INDEX0, reg);
    // The chip needs time to take in the index before the data, and longer after the data; without
    // these waits, writes can be lost on real hardware.
    Wait(io, OPL3_PORT_STATUS, kOplWriteReads);
    io.out(OPL3_PORT_DATA0, value);
    Wait(io, OPL3_PORT_STATUS, kOplDataReads);
}

// Two writes are needed: the first stops and masks the timers, and the second clears flags they
// had already raised. On these chips a write with the reset bit set ignores the other bits.
void OplResetTimers(const PortIo& io) {
    OplWrite(io, OPL3_REG_TIMER_CTRL, kFlagsBothTimersMasked);
    OplWrite(io, OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_RESET_FLAGS);
}

void ProbeFm(const PortIo& io, Hardware& hw) {
    OplResetTimers(io);
    // Taken before the timer starts, so that a port reading 0xFF with nothing behind it is turned
    // down: its flag bits are already set.
    const std::uint8_t before = OplStatus(io);
    OplWrite(io, OPL3_REG_TIMER1, kTimerCountShortest);
    // Timer 2 stays masked, so timer 1 alone can raise a flag and the exact comparison below
    // holds.
    OplWrite(io, OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_MASK_T2 | OPL3_TIMER_CTRL_START_T1);
    Wait(io, OPL3_PORT_STATUS, kOplTimerReads);
    const std::uint8_t after = OplStatus(io);
    // Leaves the timers stopped and the flags clear for whatever uses the chip next; the verdict
    // rests on the two values already saved.
    OplResetTimers(io);
    hw.fm = (before & OPL3_STATUS_FLAGS) == 0 &&
            (after & OPL3_STATUS_FLAGS) == (OPL3_STATUS_IRQ | OPL3_STATUS_T1);
    // For example, a status of 0xC0 means an OPL3, while 0xC6, with bits 1 and 2 set, means an
    // OPL2.
    hw.opl3 = hw.fm && (after & OPL3_STATUS_OPL2_BITS) == 0;
}

// ------------------------------------------------------------ MPU-401

void ProbeMpu(const PortIo& io, Hardware& hw) {
    const std::uint16_t data = MPU401_DEFAULT_PORT + MPU401_DATA_OFFSET;
    const std::uint16_t command = MPU401_DEFAULT_PORT + MPU401_COMMAND_OFFSET;
    bool ready = false;
    // The reset command may be sent only once the interface can accept a byte. If it stays busy
    // for the whole bound, it counts as absent.
    for (int i = 0; i < kMpuReads && !ready; i++) {
        ready = (io.in(command)&MPU401_STATUS_OUTPUT_BUSY) == 0;
    }
    if (!ready) return;
    io.out(command, MPU401_CMD_RESET);
    for (int i = 0; i < kMpuReads; i++) {
        // The data port is read only when the status says a byte is waiting. A byte other than the
        // acknowledgement, such as MIDI input left over, is consumed and the polling goes on.
        if ((io.in(command)&MPU401_STATUS_NO_INPUT) == 0 && io.in(data) == MPU401_ACK) {
            hw.mpu = true;
            return;
        }
    }
}

// ------------------------------------------------------------ Ultrasound

constexpr int kGf1ResetReads = 16;
// The two probe bytes are complements, so a bus that returns one constant value cannot match both.
constexpr std::uint8_t kProbeFirst = 0xAA;
constexpr std::uint8_t kProbeSecond = 0x55;
constexpr std::uint8_t kBankMark = 0x5A;

// The register select port decides where the data goes, so it is written first each time. An 8-bit
// register takes its value through the high data port.
void Gf1Write8(const PortIo& io, std::uint16_t base, std::uint8_t reg, std::uint8_t value) {
    io.out(static_cast<std::uint16_t>(base + GF1_PORT_REGISTER_SELECT), reg);
    io.out(static_cast<std::uint16_t>(base + GF1_PORT_DATA_HIGH), value);
}

void Gf1Write16(const PortIo& io, std::uint16_t base, std::uint8_t reg, std::uint16_t value) {
    io.out(static_cast<std::uint16_t>(base + GF1_PORT_REGISTER_SELECT), reg);
    io.out(static_cast<std::uint16_t>(base + GF1_PORT_DATA_LOW), value & 0xFF);
    io.out(static_cast<std::uint16_t>(base + GF1_PORT_DATA_HIGH), value >> 8);
}

// Splits the address over two registers: 0x40000 puts 0 in the low one and 4 in the high one.
void Gf1Address(const PortIo& io, std::uint16_t base, std::uint32_t address) {
    Gf1Write16(io, base, GF1_DRAM_ADDRESS_LOW, static_cast<std::uint16_t>(address & 0xFFFF));
    Gf1Write8(io, base, GF1_DRAM_ADDRESS_HIGH, static_cast<std::uint8_t>(address >> 16));
}

// The address is set again for each access, so pokes and peeks can come in any order.
void Gf1Poke(const PortIo& io, std::uint16_t base, std::uint32_t address, std::uint8_t value) {
    Gf1Address(io, base, address);
    io.out(static_cast<std::uint16_t>(base + GF1_PORT_DRAM), value);
}

std::uint8_t Gf1Peek(const PortIo& io, std::uint16_t base, std::uint32_t address) {
    Gf1Address(io, base, address);
    return io.in(static_cast<std::uint16_t>(base + GF1_PORT_DRAM));
}

// The card's memory in KB at `base`, 0 when no card answers there.
std::uint32_t Gf1MemoryKb(const PortIo& io, std::uint16_t base) {
    Gf1Write8(io, base, GF1_RESET, 0);
    Wait(io, static_cast<std::uint16_t>(base + GF1_PORT_IRQ_STATUS), kGf1ResetReads);
    // The synthesiser has to be taken out of reset before its memory is tried.
    Gf1Write8(io, base, GF1_RESET, GF1_RESET_RUN);
    Gf1Poke(io, base, 0, kProbeFirst);
    Gf1Poke(io, base, 1, kProbeSecond);
    // Both cells are checked after both writes, so a single latch that keeps just the last byte
    // fails as well.
    if (Gf1Peek(io, base, 0) != kProbeFirst || Gf1Peek(io, base, 1) != kProbeSecond) return 0;
    std::uint32_t banks = 1;
    while (banks < GF1_MEMORY_MAX_KB / GF1_MEMORY_STEP_KB) {
        const std::uint32_t at = banks * static_cast<std::uint32_t>(GF1_BANK_BYTES);
        // Each bank gets its own mark, 0x5B for bank 1 and 0x58 for bank 2, so a byte left by an
        // earlier step is not taken for this one.
        const auto mark = static_cast<std::uint8_t>(kBankMark ^ banks);
        Gf1Poke(io, base, at, mark);
        // Address 0 is read again because an address past the end may wrap round to it. If bank 2
        // lands on address 0, that cell reads 0x58 instead of 0xAA, and the count stops at 2
        // banks, or 512 KB.
        if (Gf1Peek(io, base, at) != mark || Gf1Peek(io, base, 0) != kProbeFirst) break;
        banks++;
    }
    return banks * GF1_MEMORY_STEP_KB;
}

// Writes to hw only on success, so a failed port leaves nothing behind and the caller can try the
// next.
bool Found(const PortIo& io, std::uint16_t base, Hardware& hw) {
    const std::uint32_t kb = Gf1MemoryKb(io, base);
    if (kb == 0) return false;
    hw.gus = true;
    hw.gusPort = base;
    hw.gusMemoryKb = kb;
    return true;
}

void ProbeUltrasound(const PortIo& io, const char* ultrasnd, Hardware& hw) {
    Ultrasnd named;
    // The tests depend on their order: the null check guards the conversion to a string, and
    // parsing fills in named.port before Found uses it.
    if (ultrasnd != nullptr && ParseUltrasnd(ultrasnd, named) && Found(io, named.port, hw)) {
        hw.gusFromUltrasnd = true;
        hw.gusIrq = named.gf1Irq;
        hw.gusDma = named.playbackDma;
        return;
    }
    // Also reached when ULTRASND is valid but no card answers at its port. A card found here keeps
    // gusFromUltrasnd unset, because those IRQ and DMA values belong to another port.
    for (std::uint16_t base = GF1_BASE_FIRST; base <= GF1_BASE_LAST; base += GF1_BASE_STEP) {
        if (Found(io, base, hw)) return;
    }
}

bool DmaOfCard(long channel) {
    return channel == 1 || channel == 3 || (channel >= 5 && channel <= 7);
}

}  // namespace

bool ParseUltrasnd(const std::string& text, Ultrasnd& settings) {
    std::istringstream fields(text);
    std::string field;
    long values[5] = {};
    int count = 0;
    while (std::getline(fields, field, ',')) {
        // The count is tested before anything is stored, so a sixth field is refused instead of
        // running past the array. An empty field, as in 240,,1,5,5, is refused too.
        if (count == 5 || field.empty()) return false;
        char* end = nullptr;
        // Only the port is hexadecimal: 240 is read as 0x240, while an IRQ of 11 is eleven. A
        // number too large for long comes back as LONG_MAX and fails the range checks below.
        values[count] = std::strtol(field.c_str(), &end, count == 0 ? 16 : 10);
        if (*end != '\0' || values[count] < 0) return false;
        count++;
    }
    if (count != 5) return false;
    const bool port = values[0] >= long(GF1_BASE_FIRST) && values[0] <= long(GF1_BASE_LAST) &&
                      values[0] % long(GF1_BASE_STEP) == 0;
    const bool dmas = DmaOfCard(values[1]) && (values[2] == 0 || DmaOfCard(values[2]));
    const bool irqs = values[3] >= 2 && values[3] <= 15 && values[4] >= 2 && values[4] <= 15;
    if (!port || !dmas || !irqs) return false;
    // Nothing is stored until every check has passed, so `settings` is unchanged when the result
    // is false.
    settings.port = static_cast<std::uint16_t>(values[0]);
    settings.playbackDma = static_cast<int>(values[1]);
    settings.recordDma = static_cast<int>(values[2]);
    settings.gf1Irq = static_cast<int>(values[3]);
    settings.midiIrq = static_cast<int>(values[4]);
    return true;
}

Hardware ProbeHardware(const PortIo& io, const char* ultrasnd) {
    Hardware hw;
    ProbeCard(io, hw);
    ProbeFm(io, hw);
    ProbeMpu(io, hw);
    ProbeUltrasound(io, ultrasnd, hw);
    return hw;
}

std::string CardName(const Hardware& hw) {
    // Tested from the newest version down, because each test also accepts later ones; the other
    // way round, a DSP 4 card would be named a Pro.
    if (hw.dspMajor >= static_cast<int>(SB16_DSP_MAJOR)) return "Sound Blaster 16";
    if (hw.dspMajor >= static_cast<int>(SB16_PRO_DSP_MAJOR)) return "Sound Blaster Pro";
    return "Sound Blaster";
}

std::string DescribeHardware(const Hardware& hw, const std::string& indent) {
    // Holds one formatted piece at a time. The indent is joined on outside it, so a long indent
    // cannot cut the text short.
    char line[160];
    std::string text;
    if (hw.card) {
        std::snprintf(line, sizeof line, "%s at 0x%X (DSP version %d.%02d)", CardName(hw).c_str(),
                      hw.cardPort, hw.dspMajor, hw.dspMinor);
        text += indent + line;
        // An IRQ of 0 stands for not known, and the DMA channels are then left out as well.
        if (hw.irq != 0) {
            std::snprintf(line, sizeof line, ", IRQ %d, DMA %d and %d", hw.irq, hw.dma8, hw.dma16);
            text += line;
        }
        text += "\n";
    } else {
        text += indent + "no Sound Blaster at 0x220 to 0x280\n";
    }
    if (hw.fm) {
        text += indent + (hw.opl3 ? "OPL3" : "OPL2 (not an OPL3)") + " FM synthesiser at 0x388\n";
    } else {
        text += indent + "no FM synthesiser at 0x388\n";
    }
    text += indent + (hw.mpu ? "MPU-401 MIDI interface at 0x330\n" : "no MPU-401 at 0x330\n");
    if (hw.gus) {
        std::snprintf(line, sizeof line, "Gravis Ultrasound at 0x%X with %u KB of memory",
                      hw.gusPort, hw.gusMemoryKb);
        text += indent + line;
        // A card found by scanning alone has no IRQ or DMA channel to report, so the line ends
        // after its memory size.
        if (hw.gusFromUltrasnd) {
            std::snprintf(line, sizeof line, ", IRQ %d, DMA %d (from ULTRASND)", hw.gusIrq,
                          hw.gusDma);
            text += line;
        }
        text += "\n";
    } else {
        text += indent + "no Gravis Ultrasound at 0x210 to 0x260\n";
    }
    return text;
}

}  // namespace vnsetup
