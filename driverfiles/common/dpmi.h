/*
 * The DOS extender's services that driver sources call through
 * HostServices.CallInterrupt (INT 31h, function in AX). Main line only.
 *
 *   0100h allocate DOS memory  in: BX paragraphs   out: AX segment, DX selector
 *   0101h free DOS memory      in: DX selector
 * A refused call returns with the carry set (InterruptRegisters.carry).
 */
#ifndef VARNEK_DRIVERFILES_DPMI_H
#define VARNEK_DRIVERFILES_DPMI_H

#define DPMI_INTERRUPT 0x31u
#define DPMI_ALLOCATE_DOS_MEMORY 0x0100u
#define DPMI_FREE_DOS_MEMORY 0x0101u

#endif /* VARNEK_DRIVERFILES_DPMI_H */
