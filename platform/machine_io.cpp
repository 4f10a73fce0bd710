// The sound output's early opening, ports, the interrupt flag, interrupt vectors, software
// interrupts and interrupt entry and exit of the hosted platform, over the emulated PC.
//
// The machine calls an interrupt handler from its timer signal (or, in
// manual time, from the call that moved time); the signal frame saves and
// restores the interrupted code's registers, and every variable of the
// program is addressable from there, so entry and exit only keep count of
// the handler's extent.
#include <signal.h>

#include <cassert>

#include "machine/audio_output.h"
#include "machine/machine.h"
#include "platform/platform.h"

// ---------------------------------------------------------------- I/O ports
std::uint8_t PlatformInByte(std::uint16_t port) {
    return vnpc::InByte(port);
}
std::uint16_t PlatformInWord(std::uint16_t port) {
    return vnpc::InWord(port);
}
void PlatformOutByte(std::uint16_t port, std::uint8_t value) {
    vnpc::OutByte(port, value);
}
void PlatformOutWord(std::uint16_t port, std::uint16_t value) {
    vnpc::OutWord(port, value);
}

void PlatformPrepareSound() {
    vnpc::PrepareAudioOutput();
}

// ---------------------------------------------------------------- interrupt flag
void PlatformDisableInterrupts() {
    vnpc::DisableInterrupts();
}
void PlatformEnableInterrupts() {
    vnpc::EnableInterrupts();
}

// ---------------------------------------------------------------- interrupt vectors
std::uint16_t PlatformCodeSelector() {
    return vnpc::kCodeSelector;
}

FarPointer PlatformGetVector(std::uint32_t number) {
    if (number >= PlatformVectorCount) return FarPointer{0, 0};
    const vnpc::Vector vector = vnpc::GetVector(number);
    return FarPointer{vector.offset, vector.selector};
}

bool PlatformSetVector(std::uint32_t number, FarPointer handler) {
    if (number >= PlatformVectorCount) return false;
    return vnpc::SetVector(number, vnpc::Vector{handler.offset, handler.selector});
}

// ---------------------------------------------------------------- software interrupts
std::uint32_t PlatformCallInterrupt(std::uint32_t number, const InterruptRegisters* in,
                                    InterruptRegisters* out) {
    constexpr std::uint32_t kRefused = 0xFFFFFFFFu;
    // Refused before either block is touched; a missing block is refused too.
    if (number >= PlatformVectorCount || in == nullptr || out == nullptr) return kRefused;
    return vnpc::SoftwareInterrupt(number, in, out);
}

// ---------------------------------------------------------------- interrupt entry and exit
namespace {

// Handlers bracketed by entry and exit do not nest: the interrupt flag is
// clear while one runs.
volatile sig_atomic_t g_handlerDepth = 0;

}  // namespace

void PlatformInterruptEntry() {
    assert(g_handlerDepth == 0 && "interrupt handlers do not nest");
    g_handlerDepth = g_handlerDepth + 1;
}

void PlatformInterruptExit() {
    assert(g_handlerDepth == 1 && "interrupt exit without entry");
    g_handlerDepth = g_handlerDepth - 1;
}

void PlatformChainInterrupt(FarPointer handler) {
    // Every handler lives in the one flat code segment; a null one is a
    // vector nobody filled, and is not jumped to.
    if (handler.offset == 0) return;
    const auto entry =
        reinterpret_cast<VnInterruptHandler>(static_cast<std::uintptr_t>(handler.offset));
    // As an interrupt would: the handler runs with the flag clear, and its
    // interrupt return brings back the flag that was pushed.
    const bool enabled_before = vnpc::InterruptsEnabled();
    vnpc::DisableInterrupts();
    entry();
    if (enabled_before) {
        vnpc::EnableInterrupts();
    } else {
        vnpc::DisableInterrupts();
    }
}
