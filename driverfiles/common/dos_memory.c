/* Conventional memory through the DOS extender; see dos_memory.h. */
#include "driverfiles/common/dos_memory.h"

#include "driverfiles/common/dpmi.h"
#include "driverfiles/common/driver_runtime.h"

/* Obtains low memory by filling a register block and raising the extender's interrupt through the
   host. The DMA variant builds on the plain allocation and moves the start inside the block when
   needed; the selector, not the adjusted address, is what frees it. */
#define DOS_PARAGRAPH_BYTES 16u
#define DMA_PAGE_BYTES 0x10000u

int dos_allocate(const HostServices* host, uint32_t bytes, uint16_t* segment, uint16_t* selector) {
    InterruptRegisters regs;
    memset(&regs, 0, sizeof regs);
    regs.eax = DPMI_ALLOCATE_DOS_MEMORY;
    /* Rounds up to whole paragraphs: 100 bytes become 7, or 112 bytes. */
    regs.ebx = (bytes + DOS_PARAGRAPH_BYTES - 1u) / DOS_PARAGRAPH_BYTES;
    host->CallInterrupt(DPMI_INTERRUPT, &regs, &regs);
    if (regs.carry != 0) return 0;
    *segment = (uint16_t)regs.eax;
    *selector = (uint16_t)regs.edx;
    return 1;
}

void dos_free(const HostServices* host, uint16_t selector) {
    InterruptRegisters regs;
    memset(&regs, 0, sizeof regs);
    regs.eax = DPMI_FREE_DOS_MEMORY;
    regs.edx = selector;
    host->CallInterrupt(DPMI_INTERRUPT, &regs, &regs);
}

int dos_allocate_dma_buffer(const HostServices* host, uint32_t bytes, uint16_t* selector,
                            uint32_t* linear) {
    uint16_t segment = 0;
    if (!dos_allocate(host, bytes * 2u, &segment, selector)) return 0;
    uint32_t start = (uint32_t)segment * DOS_PARAGRAPH_BYTES;
    /* For start 0x1F000 and 0x2000 bytes, nextPage is 0x20000; the buffer would cross it, so it
       starts there instead. */
    const uint32_t nextPage = (start | (DMA_PAGE_BYTES - 1u)) + 1u;
    if (start + bytes > nextPage) start = nextPage;
    *linear = start;
    return 1;
}
