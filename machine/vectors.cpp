// The vector table and the call of a vector as an interrupt.
#include "machine/vectors.h"

#include <array>

#include "chips/i8259.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/pic.h"

namespace vnpc {
namespace {

// Written only inside the machine (the timer signal stays out meanwhile),
// so a handler is never seen half written.
std::array<Vector, vectors::kVectorCount> g_table{};

Vector FarPointerTo(VnInterruptHandler handler) {
    return Vector{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handler)),
                  kCodeSelector};
}

VnInterruptHandler DefaultHandler(std::uint32_t number) {
    const std::uint32_t master = I8259_MASTER_VECTOR_BASE;
    const std::uint32_t slave = I8259_SLAVE_VECTOR_BASE;
    if (number == bios::kTimerVector) return &bios::TimerHandler;
    if (number > master && number < master + 8) return &bios::MasterIrqHandler;
    if (number == bios::kIrq9Vector) return &bios::Irq9Handler;
    if (number >= slave && number < slave + 8) return &bios::SlaveIrqHandler;
    return &bios::NoServiceHandler;
}

}  // namespace

namespace vectors {

void Reset() {
    for (std::uint32_t number = 0; number < kVectorCount; ++number)
        g_table[number] = FarPointerTo(DefaultHandler(number));
}

bool HoldsNoService(std::uint32_t number) {
    const Vector none = FarPointerTo(&bios::NoServiceHandler);
    return number < kVectorCount && g_table[number].offset == none.offset &&
           g_table[number].selector == none.selector;
}

}  // namespace vectors

Vector GetVector(std::uint32_t number) {
    if (number >= vectors::kVectorCount) return Vector{0, 0};
    clock::Scope scope;
    return g_table[number];
}

bool SetVector(std::uint32_t number, Vector handler) {
    if (number >= vectors::kVectorCount) return false;
    clock::Scope scope;
    g_table[number] = handler;
    return true;
}

void CallVector(std::uint32_t number) {
    if (number >= vectors::kVectorCount) return;
    clock::Scope scope;
    const Vector vector = g_table[number];
    if (vector.offset == 0) return;  // nothing there: as an immediate return
    // As an interrupt gate and its return: the flag is clear inside the
    // handler and comes back with the flags.
    const bool flagBefore = clock::RawInterruptFlag();
    clock::SetRawInterruptFlag(false);
    reinterpret_cast<VnInterruptHandler>(static_cast<std::uintptr_t>(vector.offset))();
    clock::SetRawInterruptFlag(flagBefore);
}

}  // namespace vnpc
