/*
 * Conventional (DOS) memory for a driver, through the DOS extender's
 * services (dpmi.h). Main line only.
 */
#ifndef VARNEK_DRIVERFILES_COMMON_DOS_MEMORY_H
#define VARNEK_DRIVERFILES_COMMON_DOS_MEMORY_H

#include "drivers/driver_abi.h"

/* Allocates `bytes` of conventional memory; 1 with its real-mode segment
 * and the selector that frees it, 0 when the extender refuses. */
int dos_allocate(const HostServices* host, uint32_t bytes, uint16_t* segment, uint16_t* selector);

/* Frees a block dos_allocate gave. */
void dos_free(const HostServices* host, uint16_t selector);

/* A buffer of `bytes` for DMA, which must not cross a 64 KB boundary (the
 * controller's address counter wraps within its page): twice its size is
 * allocated and the half that stays within one page is used. 1 with the
 * block's selector and the buffer's linear address, 0 when the extender
 * refuses. */
int dos_allocate_dma_buffer(const HostServices* host, uint32_t bytes, uint16_t* selector,
                            uint32_t* linear);

#endif /* VARNEK_DRIVERFILES_COMMON_DOS_MEMORY_H */
