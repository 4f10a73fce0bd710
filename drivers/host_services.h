// The table of host functions that both drivers receive in their Init: heap,
// buffered file reading, I/O ports, the interrupt flag, software interrupts
// and protected-mode interrupt vectors. One constant table for the whole run;
// the library itself never calls through it.
//
// Every slot is a cdecl function (see drivers/driver_abi.h) that realigns its
// stack on entry, since driver code keeps only 4-byte alignment.
#ifndef VARNEK_HOST_SERVICES_H
#define VARNEK_HOST_SERVICES_H

#include "drivers/driver_abi.h"

// The address handed to both drivers' Init.
const HostServices* VN_HostServices();

#endif  // VARNEK_HOST_SERVICES_H
