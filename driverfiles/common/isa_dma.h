/*
 * A driver's use of the AT's DMA channels (chips/i8237.h): channels 0-3
 * move bytes, channels 4-7 words. Every call goes through the host's port
 * services, so interrupt code may call them too.
 */
#ifndef VARNEK_DRIVERFILES_COMMON_ISA_DMA_H
#define VARNEK_DRIVERFILES_COMMON_ISA_DMA_H

#include "drivers/driver_abi.h"

/* Masks `channel`: it grants no more requests. */
void isa_dma_mask(const HostServices* host, uint32_t channel);

/* Programs `channel` for `units` transfers (bytes or words, as the channel
 * moves them, 1 to 65536) from linear address `linear` in `mode` (the
 * I8237_MODE_* bits; the channel's own bits are added), and unmasks it. A
 * word channel's block must start on an even address. */
void isa_dma_program(const HostServices* host, uint32_t channel, uint32_t linear, uint32_t mode,
                     uint32_t units);

/* The transfers `channel` has left of its block: its current count + 1,
 * so 0 once the count has run past 0 (and for a block of 65536 not yet
 * begun). */
uint32_t isa_dma_remaining(const HostServices* host, uint32_t channel);

#endif /* VARNEK_DRIVERFILES_COMMON_ISA_DMA_H */
