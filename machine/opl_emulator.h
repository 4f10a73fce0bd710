// The emulators that can make the OPL3's sound, behind one small interface:
// the OPL3 device (opl3.h) writes the chip's registers into one and has it
// render, and the benchmark of vnrender replays a song's register writes
// into a bare one for its ceiling.
//
//   nuked  Nuked OPL3 (AdPlug's library): runs the chip's own logic, one
//          sample per step of its clock, exact in envelopes, waveforms,
//          phase, stereo and the timing of each write. The default.
//   fast   AdPlug's CWemuopl: an OPL3-capable emulator with floating-point
//          envelope and phase tables that computes at the output rate;
//          cheaper, close but not exact (see the README's "The FM
//          emulators").
//
// Each makes its sound at its own rate (RateHz), on the device's channel
// of the mix, which resamples it.
#ifndef VARNEK_MACHINE_OPL_EMULATOR_H
#define VARNEK_MACHINE_OPL_EMULATOR_H

#include <cstdint>
#include <memory>

#include "machine/machine.h"

namespace vnpc {

class OplEmulator {
  public:
    virtual ~OplEmulator() = default;
    // The chip at power-on: every register 0, no sound.
    virtual void Reset() = 0;
    // One register write, 0x000-0x1FF (0x100 up: the second bank), applied at once.
    virtual void Write(std::uint16_t reg, std::uint8_t value) = 0;
    // The next `frames` frames of 16-bit stereo sound (left, right), at the
    // chip's rate. No allocation: runs at interrupt level.
    virtual void Generate(std::int16_t* stereo, std::uint32_t frames) = 0;
    // True when the chip makes nothing but silence until the next write:
    // every operator's envelope at full attenuation. False when the
    // emulator cannot tell.
    virtual bool Silent() const = 0;
    // Frames per second it makes.
    virtual std::uint32_t RateHz() const = 0;
};

std::unique_ptr<OplEmulator> MakeOplEmulator(OplEmulatorKind kind);

// "nuked", "fast": the emulator's name in VNPC_OPL and vnrender's --opl.
const char* OplEmulatorName(OplEmulatorKind kind);
// The emulator a name gives; false for a name that is none of them.
bool OplEmulatorFromName(const char* name, OplEmulatorKind& kind);

}  // namespace vnpc

#endif  // VARNEK_MACHINE_OPL_EMULATOR_H
