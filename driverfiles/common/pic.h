/*
 * A driver's use of the AT's two interrupt controllers (chips/i8259.h) for
 * a card's bus IRQ. Every call goes through the host's port services; the
 * end of interrupt is for interrupt code, the rest for the main line.
 */
#ifndef VARNEK_DRIVERFILES_COMMON_PIC_H
#define VARNEK_DRIVERFILES_COMMON_PIC_H

#include "drivers/driver_abi.h"

/* The controller line a bus IRQ arrives on: on an AT, IRQ 2 of the bus is
 * wired to line 9 of the second controller (line 2 of the first is its
 * cascade). */
uint32_t pic_line_of_irq(uint32_t irq);

/* The interrupt vector of a bus IRQ. */
uint32_t pic_vector_of_irq(uint32_t irq);

/* Masks (masked 1) or unmasks bus IRQ `irq`; unmasking a line of the
 * second controller unmasks its cascade on the first too. */
void pic_set_masked(const HostServices* host, uint32_t irq, int masked);

/* A driver's handler of a card's bus IRQ: the vector it took over while
 * installed. Main-line state; interrupt code never reads it. */
typedef struct PicHandler {
    VnFarPointer64 oldVector;
    uint32_t irq;
    int installed;
} PicHandler;

/* Points the vector of bus IRQ `irq` at `handler` (under the selector the
 * program's own handlers run under), keeping the one it held, and unmasks
 * the line; nothing when `h` is installed already. */
void pic_install_handler(const HostServices* host, PicHandler* h, uint32_t irq,
                         void(VN_CALL* handler)(void));

/* Masks the line and gives the vector back what it held; nothing when `h`
 * is not installed. */
void pic_remove_handler(const HostServices* host, PicHandler* h);

/* Ends the interrupt of bus IRQ `irq`: at the second controller first when
 * the line is one of its, then at the first. */
void pic_end_of_interrupt(const HostServices* host, uint32_t irq);

#endif /* VARNEK_DRIVERFILES_COMMON_PIC_H */
