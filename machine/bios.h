// The BIOS's default interrupt handlers and the BIOS tick count.
#ifndef VARNEK_MACHINE_BIOS_H
#define VARNEK_MACHINE_BIOS_H

#include <cstdint>

#include "chips/i8259.h"
#include "drivers/driver_abi.h"
#include "machine/vectors.h"

namespace vnpc {

// The machine's default handler of vector 8 (BIOS timer), for tests that
// check chaining to it.
Vector BiosTimerVector();
std::uint32_t BiosTickCount();  // the count at 0040:006C

}  // namespace vnpc

namespace vnpc::bios {

inline constexpr std::uint32_t kTimerVector = I8259_IRQ_VECTOR(0);
// IRQ 2, where IRQ 9 is redirected.
inline constexpr std::uint32_t kCascadeVector = I8259_IRQ_VECTOR(I8259_CASCADE_IRQ);
inline constexpr std::uint32_t kIrq9Vector = I8259_IRQ_VECTOR(I8259_REDIRECTED_IRQ2);

// The tick count back to 0 (boot).
void Reset();

// Vector 8: one more tick, then the end of interrupt to the master.
void VN_CALL TimerHandler();
// Other master lines (vectors 9-15): end of interrupt to the master.
void VN_CALL MasterIrqHandler();
// Slave lines (vectors 0x70-0x77 except 0x71): end of interrupt to the
// slave, then to the master.
void VN_CALL SlaveIrqHandler();
// IRQ 9 (vector 0x71): end of interrupt to the slave, then INT 0Ah, as the
// AT BIOS forwards it to the old IRQ 2 vector.
void VN_CALL Irq9Handler();
// Vectors without a service.
void VN_CALL NoServiceHandler();

}  // namespace vnpc::bios

#endif  // VARNEK_MACHINE_BIOS_H
