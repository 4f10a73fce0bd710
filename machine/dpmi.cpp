// Software interrupts. INT 31h is served by the host itself, whatever its
// vector holds. Another number whose vector still holds the default of a
// vector without a service returns with carry set and the registers as
// they were; any other vector (a hardware default such as the BIOS timer,
// or an installed handler) is run as an interrupt, and the registers come
// back as they went in, with carry clear.
#include "machine/dpmi.h"

#include "drivers/driver_abi.h"
#include "machine/clock.h"
#include "machine/conventional.h"
#include "machine/machine.h"
#include "machine/vectors.h"

namespace vnpc {
namespace {

std::uint16_t Low16(std::uint32_t reg) {
    return static_cast<std::uint16_t>(reg & 0xFFFF);
}
std::uint8_t Low8(std::uint32_t reg) {
    return static_cast<std::uint8_t>(reg & 0xFF);
}
std::uint32_t WithLow16(std::uint32_t reg, std::uint16_t value) {
    return (reg & 0xFFFF0000u) | value;
}
std::uint32_t WithLow8(std::uint32_t reg, std::uint8_t value) {
    return (reg & 0xFFFFFF00u) | value;
}

void Fail(InterruptRegisters* regs, std::uint16_t code) {
    regs->eax = WithLow16(regs->eax, code);
    regs->carry = dpmi::kCarrySet;
}

void AllocateDosMemory(InterruptRegisters* regs) {
    const conventional::Allocation got = conventional::Allocate(Low16(regs->ebx));
    if (!got.ok) {
        Fail(regs, dpmi::kErrorInsufficientMemory);
        regs->ebx = WithLow16(regs->ebx, got.largest);
        return;
    }
    regs->eax = WithLow16(regs->eax, got.segment);
    regs->edx = WithLow16(regs->edx, got.selector);
}

void FreeDosMemory(InterruptRegisters* regs) {
    if (!conventional::Free(Low16(regs->edx))) Fail(regs, dpmi::kErrorInvalidBlock);
}

void GetProtectedVector(InterruptRegisters* regs) {
    const Vector vector = GetVector(Low8(regs->ebx));
    regs->ecx = WithLow16(regs->ecx, vector.selector);
    regs->edx = vector.offset;
}

void SetProtectedVector(InterruptRegisters* regs) {
    SetVector(Low8(regs->ebx), Vector{regs->edx, Low16(regs->ecx)});
}

// The virtual interrupt state functions: AL gets the flag as it was, so
// that a critical section can give back the flag it found.
void ReportInterruptState(InterruptRegisters* regs) {
    regs->eax = WithLow8(regs->eax, InterruptsEnabled() ? 1 : 0);
}

void GetAndDisableInterrupts(InterruptRegisters* regs) {
    ReportInterruptState(regs);
    DisableInterrupts();
}

void GetAndEnableInterrupts(InterruptRegisters* regs) {
    ReportInterruptState(regs);
    EnableInterrupts();
}

void DpmiService(InterruptRegisters* regs) {
    switch (Low16(regs->eax)) {
        case dpmi::kAllocateDosMemory:
            return AllocateDosMemory(regs);
        case dpmi::kFreeDosMemory:
            return FreeDosMemory(regs);
        case dpmi::kGetProtectedVector:
            return GetProtectedVector(regs);
        case dpmi::kSetProtectedVector:
            return SetProtectedVector(regs);
        case dpmi::kGetAndDisableInterrupts:
            return GetAndDisableInterrupts(regs);
        case dpmi::kGetAndEnableInterrupts:
            return GetAndEnableInterrupts(regs);
        case dpmi::kGetInterruptState:
            return ReportInterruptState(regs);
        default:
            return Fail(regs, dpmi::kErrorUnsupportedFunction);
    }
}

}  // namespace

std::uint32_t SoftwareInterrupt(std::uint32_t number, const InterruptRegisters* in,
                                InterruptRegisters* out) {
    if (number >= vectors::kVectorCount || in == nullptr || out == nullptr) return dpmi::kRefused;
    clock::Scope scope;
    InterruptRegisters regs = *in;
    regs.carry = 0;
    if (number == dpmi::kDpmiInterrupt)
        DpmiService(&regs);
    else if (vectors::HoldsNoService(number))
        regs.carry = dpmi::kCarrySet;
    else
        CallVector(number);
    *out = regs;
    return regs.eax;
}

}  // namespace vnpc
