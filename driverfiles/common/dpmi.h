/*
 * The DOS extender's services that driver sources call through
 * HostServices.CallInterrupt (INT 31h, function in AX). Main line only,
 * except the interrupt state functions (09xxh), which interrupt code may
 * call too.
 *
 *   0100h allocate DOS memory  in: BX paragraphs   out: AX segment, DX selector
 *   0101h free DOS memory      in: DX selector
 *   0900h get and disable the interrupt flag   out: AL the flag before (1 set)
 *   0901h get and enable the interrupt flag    out: AL the flag before
 *   0902h get the interrupt flag               out: AL the flag (1 set)
 * A refused call returns with the carry set (InterruptRegisters.carry).
 */
#ifndef VARNEK_DRIVERFILES_DPMI_H
#define VARNEK_DRIVERFILES_DPMI_H

#define DPMI_INTERRUPT 0x31u
#define DPMI_ALLOCATE_DOS_MEMORY 0x0100u
#define DPMI_FREE_DOS_MEMORY 0x0101u
#define DPMI_GET_AND_DISABLE_INTERRUPTS 0x0900u
#define DPMI_GET_AND_ENABLE_INTERRUPTS 0x0901u
#define DPMI_GET_INTERRUPT_STATE 0x0902u
/* The interrupt state functions' answer: AL. */
#define DPMI_INTERRUPT_STATE_MASK 0xFFu

#endif /* VARNEK_DRIVERFILES_DPMI_H */
