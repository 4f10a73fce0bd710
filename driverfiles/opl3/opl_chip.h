/*
 * The OPL3 chip as our FM MIDI driver sees it: register writes through the
 * host's port services, detection through the chip's timers, and reset.
 *
 * Every function may run at interrupt level (they only touch ports). They
 * do nothing while no host table is set or the chip was not found, so the
 * driver's operations that may come before or without a successful Init
 * write no ports.
 */
#ifndef VARNEK_OPL3_OPL_CHIP_H
#define VARNEK_OPL3_OPL_CHIP_H

#include "drivers/driver_abi.h"

/* Remembers the host table; the chip counts as absent until opl_detect. */
void opl_set_host(const HostServices* host);

/* Looks for an OPL3 at 0x388 through its timer 1: 1 when found (and the
 * chip is then used), 0 when there is none or only an OPL2. */
int opl_detect(void);

/* Forgets the chip: later writes go nowhere. */
void opl_forget(void);

int opl_ready(void);

/* Writes value to register reg (0x000-0x1FF; 0x100 and up is bank 1). */
void opl_write(unsigned reg, unsigned value);

/* Every register of both banks back to zero, OPL3 mode last (so the chip
 * ends in OPL2 mode, as at power-on). */
void opl_reset(void);

/* OPL3 mode on, four-operator pairs off, rhythm mode off. */
void opl_start_opl3(void);

#endif /* VARNEK_OPL3_OPL_CHIP_H */
