// The software-interrupt services of the DOS extender's host.
//
// INT 31h, function in AX:
//   0100h allocate DOS memory   in: BX paragraphs
//                               out: CF clear, AX real-mode segment, DX selector;
//                                    or CF set, AX 0008h, BX largest free block
//                                    (also for BX = 0, and when the machine's
//                                    64 block slots are taken: BX = 0)
//   0101h free DOS memory       in: DX selector   out: CF clear; or CF set, AX 0009h
//   0204h get protected-mode    in: BL vector     out: CX:EDX selector:offset
//         interrupt vector
//   0205h set protected-mode    in: BL vector, CX:EDX selector:offset
//         interrupt vector
//   0900h get and disable       out: AL the interrupt flag before (1 set,
//         virtual interrupt state    0 clear), the flag cleared
//   0901h get and enable        out: AL the flag before, the flag set (and
//         virtual interrupt state    what was waiting for it delivered)
//   0902h get virtual           out: AL the flag (1 set, 0 clear)
//         interrupt state
//   any other function          out: CF set, AX 8001h (unsupported function)
// 16-bit results replace the low half of their 32-bit register only.
#ifndef VARNEK_MACHINE_DPMI_H
#define VARNEK_MACHINE_DPMI_H

#include <cstdint>

#include "drivers/driver_abi.h"

namespace vnpc {

// Software interrupt with a register block (INT 31h DPMI services:
// 0100h/0101h conventional memory, 0204h/0205h vectors, 0900h-0902h the
// interrupt flag; others carry set, AX = 8001h). Numbers >= 256 are refused without touching memory
// (result 0xFFFFFFFF).
std::uint32_t SoftwareInterrupt(std::uint32_t number, const InterruptRegisters* in,
                                InterruptRegisters* out);

}  // namespace vnpc

namespace vnpc::dpmi {

inline constexpr std::uint32_t kDpmiInterrupt = 0x31;
inline constexpr std::uint16_t kAllocateDosMemory = 0x0100;
inline constexpr std::uint16_t kFreeDosMemory = 0x0101;
inline constexpr std::uint16_t kGetProtectedVector = 0x0204;
inline constexpr std::uint16_t kSetProtectedVector = 0x0205;
inline constexpr std::uint16_t kGetAndDisableInterrupts = 0x0900;
inline constexpr std::uint16_t kGetAndEnableInterrupts = 0x0901;
inline constexpr std::uint16_t kGetInterruptState = 0x0902;
inline constexpr std::uint16_t kErrorInsufficientMemory = 0x0008;
inline constexpr std::uint16_t kErrorInvalidBlock = 0x0009;
inline constexpr std::uint16_t kErrorUnsupportedFunction = 0x8001;
inline constexpr std::uint32_t kCarrySet = 0xFFFFFFFF;
inline constexpr std::uint32_t kRefused = 0xFFFFFFFF;

}  // namespace vnpc::dpmi

#endif  // VARNEK_MACHINE_DPMI_H
