// The protected-mode interrupt vector table: 256 far pointers. A handler is
// a function `void VN_CALL handler(void)` at the pointer's offset; the
// selector is the program's code selector.
#ifndef VARNEK_MACHINE_VECTORS_H
#define VARNEK_MACHINE_VECTORS_H

#include <cstdint>

#include "machine/machine.h"

namespace vnpc::vectors {

inline constexpr std::uint32_t kVectorCount = 256;

// Every vector back to the machine's default handler.
void Reset();
// True while `number` still holds the default of a vector without a
// service (a software interrupt there returns with carry set).
bool HoldsNoService(std::uint32_t number);

}  // namespace vnpc::vectors

#endif  // VARNEK_MACHINE_VECTORS_H
