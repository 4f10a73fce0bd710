// The table of host functions that both drivers receive in their Init: heap,
// buffered file reading, I/O ports, the interrupt flag, software interrupts
// and protected-mode interrupt vectors. One constant table for the whole run;
// the library itself never calls through it.
//
// How driver code calls a slot (the convention of drivers/driver_abi.h):
//   - cdecl: arguments pushed right to left, each as a 32-bit value; the
//     result in EAX, a 64-bit result in EDX:EAX; the caller pops the
//     arguments; EBX, ESI, EDI and EBP survive the call;
//   - a far pointer goes in as two arguments, offset then selector, and
//     comes back as one 64-bit value, offset in EAX, selector in EDX;
//   - driver code keeps its stack only 4-byte aligned, so every slot
//     realigns its own stack on entry (VN_HOST_ENTRY; the host is also
//     built with -mstackrealign).
//
// What each slot does with its arguments:
//   malloc, free, fopen, fclose, fread, fgetc, memset   as the ISO C
//       functions, on the host's heap and stdio streams: a stream the
//       library opened can be read here. Heap blocks can hold code; a
//       request of 0 bytes gives null. A null stream is refused with the
//       call's failure value (fclose -1, fread 0, fgetc -1).
//   PortInByte, PortInWord      the low 16 bits of the argument are the port;
//       the result is zero-extended.
//   PortOutByte                 writes the value's low 8 bits; returns them.
//   PortOutWord                 writes the value's low 16 bits; returns the
//       value passed, all 32 bits.
//   CallInterrupt               numbers above 255 (and null blocks) are
//       refused without touching either block: the result is 0xFFFFFFFF.
//       `in` and `out` may be the same block.
//   SetInterruptVector          (number, offset, selector); the selector's
//       low 16 bits count; numbers above 255 change nothing.
//   GetInterruptVector          the far pointer; 0 for numbers above 255.
#ifndef VARNEK_HOST_SERVICES_H
#define VARNEK_HOST_SERVICES_H

#include "drivers/driver_abi.h"

// The attributes of every host function that driver code calls.
#define VN_HOST_ENTRY __attribute__((cdecl, force_align_arg_pointer))

// The address handed to both drivers' Init: one constant table, the same
// address on every call.
const HostServices* VN_HostServices();

#endif  // VARNEK_HOST_SERVICES_H
