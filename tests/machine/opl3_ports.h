// The OPL3 as the device tests drive it, through its ports alone: a
// register write to either bank, and a steady tone to measure.
#ifndef VARNEK_TESTS_MACHINE_OPL3_PORTS_H
#define VARNEK_TESTS_MACHINE_OPL3_PORTS_H

#include <cstdint>

#include "chips/opl3.h"
#include "machine/machine.h"

namespace vnsound {

// Register `reg` (0x000-0x1FF, the bank in bit 8) at the chip's own ports.
inline void OplWrite(std::uint16_t reg, std::uint8_t value) {
    const std::uint16_t index = (reg & OPL3_BANK1) ? OPL3_PORT_INDEX1 : OPL3_PORT_INDEX0;
    vnpc::OutByte(index, static_cast<std::uint8_t>(reg & 0xFF));
    vnpc::OutByte(static_cast<std::uint16_t>(index + 1), value);
}

// Channel 0 set up for a square wave at full level on both outputs with the
// fastest attack and no decay, so that it is at full level within a sample
// of its key-on and stays there; not keyed.
inline void PrepareSquareTone() {
    const std::uint8_t offsets[] = OPL3_MODULATOR_OFFSETS;
    const std::uint16_t mod = offsets[0];
    const std::uint16_t car = static_cast<std::uint16_t>(mod + OPL3_CARRIER_DISTANCE);
    constexpr std::uint8_t kSquareWave = 6;
    OplWrite(OPL3_REG_NEW, OPL3_NEW_ENABLE);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_LEVEL + mod), OPL3_LEVEL_SILENT);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_CHARACTER + car), 0x21);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_LEVEL + car), 0x00);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_ATTACK_DECAY + car), 0xF0);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_SUSTAIN_RELEASE + car), 0x0F);
    OplWrite(static_cast<std::uint16_t>(OPL3_REG_WAVEFORM + car), kSquareWave);
    OplWrite(static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_FEEDBACK, 0)),
             OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT);
    OplWrite(static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_FNUM_LOW, 0)), 0x44);
}

inline constexpr std::uint8_t kKeyOn440Hz = OPL3_KEY_ON | (4 << OPL3_BLOCK_SHIFT) | 0x02;

// Keys the square tone on.
inline void KeyOn() {
    OplWrite(static_cast<std::uint16_t>(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, 0)), kKeyOn440Hz);
}

}  // namespace vnsound

#endif  // VARNEK_TESTS_MACHINE_OPL3_PORTS_H
