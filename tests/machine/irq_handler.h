// A device test's own interrupt handler on the machine's vectors: the
// vector that names it, and a handler installed on a bus IRQ of the first
// interrupt controller with the line unmasked.
#ifndef VARNEK_TESTS_MACHINE_IRQ_HANDLER_H
#define VARNEK_TESTS_MACHINE_IRQ_HANDLER_H

#include <cstdint>

#include "chips/i8259.h"
#include "drivers/driver_abi.h"
#include "machine/machine.h"

namespace vntest {

// The vector of a handler in the test's own code.
inline vnpc::Vector VectorOf(VnInterruptHandler handler) {
    return vnpc::Vector{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handler)),
                        vnpc::kCodeSelector};
}

// `handler` on bus IRQ `irq` (0 to 7), its line unmasked.
inline void InstallIrqHandler(std::uint8_t irq, VnInterruptHandler handler) {
    vnpc::SetVector(I8259_IRQ_VECTOR(irq), VectorOf(handler));
    vnpc::OutByte(I8259_PORT_MASTER_DATA,
                  static_cast<std::uint8_t>(vnpc::InByte(I8259_PORT_MASTER_DATA) & ~(1u << irq)));
}

}  // namespace vntest

#endif  // VARNEK_TESTS_MACHINE_IRQ_HANDLER_H
