// The 8254 programmable interval timer, channel 0 (IRQ 0).
//
// Ports and the control word (port 0x43, write only):
//
//   bit  7-6  counter: 00 = channel 0, 01/10 = channels 1/2 (inert here),
//             11 = read-back command
//   bit  5-4  access:  00 = counter latch command, 01 = low byte only,
//                      10 = high byte only, 11 = low byte then high byte
//   bit  3-1  mode:    010/110 = mode 2 (rate generator),
//                      011/111 = mode 3 (square wave)
//   bit  0    BCD counting (kept in the status byte; the count is binary)
//
//   read-back (bits 7-6 = 11): bit 5 clear = latch count, bit 4 clear =
//   latch status, bit 1 set = channel 0.
//
//   port 0x40  channel 0 count, in the access order above
//   port 0x41, 0x42  channels 1 and 2: present, inert (read 0xFF)
//
// Timing, as the chip runs it, with N the count (0 means 65536):
//   - a control word stops the counter; it starts again with N at the clock
//     at which the count's last byte is written (the chip's one-clock load
//     delay is not modelled);
//   - mode 2: the count runs N, N-1, ..., 1 and reloads every N clocks;
//   - mode 3: the count falls by two per clock and reloads every half
//     period: high for ceil(N/2) clocks, low for floor(N/2) (an odd N counts
//     N-1, N-3, ..., 0 in the high half and N-1, ..., 2 in the low half);
//   - IRQ 0 comes on the rising edge of the output: once per N clocks in
//     both modes, the first N clocks after the counter starts;
//   - a count written while the counter runs (no control word before it)
//     takes effect at the next reload: the end of the period in mode 2, the
//     end of the current half period in mode 3.
//   - modes 0, 1, 4 and 5 are not modelled: the counter stops and raises
//     nothing until it is given mode 2 or 3.
// Power-on (as the BIOS leaves it): mode 3, low/high access, N = 65536,
// counting from clock 0.
#ifndef VARNEK_MACHINE_PIT_H
#define VARNEK_MACHINE_PIT_H

#include <cstdint>
#include <memory>

#include "chips/i8254.h"
#include "machine/device.h"

namespace vnpc {

// Channel 0 and its ports 0x40-0x43 as a device of the machine; power-on
// state at its reset.
std::unique_ptr<Device> MakePit(const MachineConfig& config);

}  // namespace vnpc

namespace vnpc::pit {

inline constexpr std::uint64_t kNever = ~std::uint64_t{0};

// Control word fields.
inline constexpr std::uint8_t kCounterReadBack = I8254_CTRL_READ_BACK >> I8254_CTRL_SELECT_SHIFT;
inline constexpr std::uint8_t kAccessMask = I8254_CTRL_ACCESS_MASK >> I8254_CTRL_ACCESS_SHIFT;
inline constexpr std::uint8_t kModeMask = I8254_CTRL_MODE_MASK >> I8254_CTRL_MODE_SHIFT;

enum class Access : std::uint8_t { Latch = 0, LowByte = 1, HighByte = 2, LowThenHigh = 3 };
enum class Mode : std::uint8_t {
    InterruptOnCount = 0,
    OneShot = 1,
    RateGenerator = 2,
    SquareWave = 3,
    SoftwareStrobe = 4,
    HardwareStrobe = 5,
};

// The first rising edge of channel 0's output (an IRQ 0) strictly after
// the clock `after`; kNever when the counter is stopped.
std::uint64_t NextIrqAfter(std::uint64_t after);

}  // namespace vnpc::pit

#endif  // VARNEK_MACHINE_PIT_H
