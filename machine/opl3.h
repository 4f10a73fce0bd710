// The emulated PC's OPL3 FM synthesiser.
//
// Ports (the chip decodes two address lines and the bank bit):
//
//   0x388 W bank-0 register index   R status
//   0x389 W bank-0 data
//   0x38A W bank-1 register index (0x100 + index)
//   0x38B W bank-1 data
//
// and the same four at the Sound Blaster's base + 0..3, with the bank-0 pair
// once more at base + 8..9 (only when the card is present).
//
// Sound comes from one of the emulators in Debian's AdPlug library, Nuked
// OPL3 unless the config asks for the fast one (opl_emulator.h), made at
// the chip's own rate (49716 Hz; the fast one's at the output rate) on the
// chip's channel of the mix (audio_channel.h), which resamples it, takes
// out its DC (the output is AC-coupled, as a sound card's is) and sets the
// card's FM output level. On the card (with the Sound Blaster present) the
// card's mixer sets the chip's volume too: master plus FM volume, and the
// 16's output gain (card_mixer.h).
// A register write that changes the sound is applied when it arrives, after
// the channel was brought up to the write's bus time: the write sounds from
// its own machine time on, whether the main line made it between two
// interrupts or an interrupt handler did.
//
// A silent chip costs nothing: from boot until the first write that may
// make sound, and again once every operator's envelope is closed and the
// output has gone quiet, the emulator is not run (its clock stands still
// until the next such write).
//
// The emulator has no timers and no status register, so this device keeps
// them itself, in machine time, as far as drivers use them to detect the chip:
//
//   reg 0x02  timer 1 count, overflows after (256 - count) x 80 us
//   reg 0x03  timer 2 count, overflows after (256 - count) x 320 us
//   reg 0x04  bit 7 clears both flags (the other bits are then ignored);
//             otherwise bit 6/5 mask timer 1/2 (a masked timer sets no flag
//             and its flag is cleared), bit 0/1 start (1) or stop (0) timer 1/2
//   status    bit 7 either flag, bit 6 timer 1, bit 5 timer 2; bits 4-0 are 0
//             (an OPL2 would show bits 2 and 1)
//
// The timers run on bus time (bus.h): machine time plus the bus cycles of
// the port accesses made at the current instant. That is what lets a driver
// wait for a timer the usual way, by reading the status port a number of
// times, also when machine time stands still (manual mode), while the
// timers never run ahead of machine time once it moves.
#ifndef VARNEK_MACHINE_OPL3_H
#define VARNEK_MACHINE_OPL3_H

#include <cstdint>
#include <functional>
#include <memory>

#include "chips/opl3.h"
#include "chips/sb16.h"
#include "machine/device.h"

namespace vnpc {

inline constexpr std::uint16_t kOplSbCompatPortCount = 2;

// The chip as a device of the machine; null when the config has no OPL3.
std::unique_ptr<Device> MakeOpl3(const MachineConfig& config);

// True while the chip is attached to the bus (MachineConfig::opl3).
bool Opl3Present();
// The last value written to register reg (0x000-0x1FF) since boot; 0 for a
// register never written or with no chip. For tests and tools that look at
// the chip's state.
std::uint8_t Opl3Register(std::uint16_t reg);
// True while the chip sleeps (silent, the emulator not run).
bool Opl3Asleep();

// Every register write as the chip takes it: its bus time, the register
// with its bank (0x000-0x1FF, as the index port of that bank chose it) and
// the value. The hook runs where the write is made, at interrupt level too:
// it must not take a lock a thread can hold. An empty function removes it;
// Boot leaves it in place.
struct Opl3RegisterWrite {
    std::uint64_t busNs;
    std::uint16_t reg;
    std::uint8_t value;
};
using Opl3WriteHook = std::function<void(const Opl3RegisterWrite&)>;
void SetOpl3WriteHook(Opl3WriteHook hook);

}  // namespace vnpc

#endif  // VARNEK_MACHINE_OPL3_H
