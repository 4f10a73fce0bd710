// The 8259 interrupt controllers: the master at 0x20/0x21 and the slave at
// 0xA0/0xA1, cascaded on the master's line 2, as in a PC/AT.
//
// Command port (0x20 / 0xA0), writes:
//   ICW1  bit 4 set: starts initialisation (bit 0: ICW4 follows, bit 1:
//         single controller, no ICW3); IMR and ISR are cleared
//   OCW2  bits 4-3 = 00: bits 7-5 = 001 non-specific EOI (clears the
//         highest-priority in-service bit), 011 specific EOI of line
//         bits 2-0; rotations are ignored
//   OCW3  bits 4-3 = 01: bits 1-0 = 10 read IRR, 11 read ISR next
// Command port, reads: IRR, or ISR after OCW3 0x0B.
// Data port (0x21 / 0xA1): IMR (read/write); during initialisation ICW2
// (vector base), ICW3, ICW4.
//
// Requests are edges: a raise sets the line's IRR bit, at most one waits
// per line. Priority is fully nested: line 0 highest; only lines numbered
// below the highest-priority in-service line get through. IRQ n goes to
// vector 8 + n (master) or 0x70 + n - 8 (slave). IRQ 2 as raised by a card
// on the bus arrives as IRQ 9, the line the AT bus wires it to.
//
// Power-on, as the BIOS leaves it: master IMR 0xFA (IRQ 0 and the cascade
// line 2 unmasked, the others masked), slave IMR 0xFF; drivers unmask their
// own line.
#ifndef VARNEK_MACHINE_PIC_H
#define VARNEK_MACHINE_PIC_H

#include <cstdint>
#include <memory>

#include "chips/i8259.h"
#include "machine/device.h"

namespace vnpc {

// Both controllers as one device of the machine: ports 0x20-0x21 and
// 0xA0-0xA1, power-on state at its reset.
std::unique_ptr<Device> MakePic(const MachineConfig& config);

}  // namespace vnpc

namespace vnpc::pic {

inline constexpr std::uint8_t kMasterPowerOnMask = 0xFA;
inline constexpr std::uint8_t kSlavePowerOnMask = 0xFF;
inline constexpr int kLineCount = 16;

// Latches a request on line `irq` (0-15); other numbers are ignored.
void Raise(int irq);
// True when a request could be taken now if the interrupt flag is set.
bool RequestWaiting();
// Acknowledges the highest-priority deliverable request (IRR -> ISR) and
// gives its vector; false when none can be taken.
bool Acknowledge(std::uint32_t* vector);

}  // namespace vnpc::pic

#endif  // VARNEK_MACHINE_PIC_H
