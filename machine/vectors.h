// The protected-mode interrupt vector table: 256 far pointers. A handler is
// a function `void VN_CALL handler(void)` at the pointer's offset; the
// selector is the program's code selector.
#ifndef VARNEK_MACHINE_VECTORS_H
#define VARNEK_MACHINE_VECTORS_H

#include <cstdint>

namespace vnpc {

inline constexpr std::uint16_t kCodeSelector = 0x0008;  // the program's code selector

// The protected-mode vector table, 256 far pointers. Numbers >= 256 are
// refused (get gives {0,0}, set returns false and changes nothing).
struct Vector {
    std::uint32_t offset;
    std::uint16_t selector;
};
Vector GetVector(std::uint32_t number);
bool SetVector(std::uint32_t number, Vector handler);
// Runs the handler in a vector as the CPU would for an interrupt.
void CallVector(std::uint32_t number);

}  // namespace vnpc

namespace vnpc::vectors {

inline constexpr std::uint32_t kVectorCount = 256;

// Every vector back to the machine's default handler.
void Reset();
// True while `number` still holds the default of a vector without a
// service (a software interrupt there returns with carry set).
bool HoldsNoService(std::uint32_t number);

}  // namespace vnpc::vectors

#endif  // VARNEK_MACHINE_VECTORS_H
