/* Register access and detection of the OPL3; see opl_chip.h. */
#include "driverfiles/opl3/opl_chip.h"

#include "chips/opl3.h"

/* Status reads that make the wait for timer 1 (one step of 80 us): each
 * read is one ISA bus cycle of about a microsecond. */
#define DETECT_WAIT_READS 200
#define TIMER1_ONE_STEP 0xFFu
#define REGISTER_FIRST 0x01u
#define REGISTER_LAST 0xF5u

static const HostServices* opl_host = 0;
static int opl_found = 0;

void opl_set_host(const HostServices* host) {
    opl_host = host;
    opl_found = 0;
}

static void raw_write(unsigned reg, unsigned value) {
    const unsigned index_port = (reg & OPL3_BANK1) ? OPL3_PORT_INDEX1 : OPL3_PORT_INDEX0;
    opl_host->PortOutByte(index_port, reg & 0xFFu);
    opl_host->PortOutByte(index_port + 1u, value & 0xFFu);
}

static unsigned read_status(void) {
    return opl_host->PortInByte(OPL3_PORT_STATUS) & 0xFFu;
}

int opl_detect(void) {
    opl_found = 0;
    if (opl_host == 0) return 0;
    /* Stop and mask both timers, clear the flags: nothing may show. */
    raw_write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_MASK_T1 | OPL3_TIMER_CTRL_MASK_T2);
    raw_write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_RESET_FLAGS);
    const unsigned before = read_status();
    /* Timer 1 one step from overflow, started, timer 2 masked. */
    raw_write(OPL3_REG_TIMER1, TIMER1_ONE_STEP);
    raw_write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_MASK_T2 | OPL3_TIMER_CTRL_START_T1);
    for (int i = 0; i < DETECT_WAIT_READS; i++) read_status();
    const unsigned after = read_status();
    raw_write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_MASK_T1 | OPL3_TIMER_CTRL_MASK_T2);
    raw_write(OPL3_REG_TIMER_CTRL, OPL3_TIMER_CTRL_RESET_FLAGS);
    if ((before & OPL3_STATUS_FLAGS) != 0) return 0;
    if ((after & OPL3_STATUS_FLAGS) != (OPL3_STATUS_IRQ | OPL3_STATUS_T1)) return 0;
    /* An OPL2 shows bits 2 and 1 in its status; we need the OPL3's 18
     * channels and stereo outputs. */
    if ((read_status() & OPL3_STATUS_OPL2_BITS) != 0) return 0;
    opl_found = 1;
    return 1;
}

void opl_forget(void) {
    opl_found = 0;
}

int opl_ready(void) {
    return opl_found;
}

void opl_write(unsigned reg, unsigned value) {
    if (!opl_found) return;
    raw_write(reg, value);
}

void opl_reset(void) {
    if (!opl_found) return;
    /* OPL3 mode on, so that bank-1 writes reach bank 1; off again last. */
    raw_write(OPL3_REG_NEW, OPL3_NEW_ENABLE);
    for (unsigned reg = REGISTER_FIRST; reg <= REGISTER_LAST; reg++) {
        if (reg != (OPL3_REG_NEW & 0xFFu)) raw_write(OPL3_BANK1 | reg, 0);
    }
    for (unsigned reg = REGISTER_FIRST; reg <= REGISTER_LAST; reg++) raw_write(reg, 0);
    raw_write(OPL3_REG_NEW, 0);
}

void opl_start_opl3(void) {
    if (!opl_found) return;
    opl_write(OPL3_REG_NEW, OPL3_NEW_ENABLE);
    opl_write(OPL3_REG_FOUR_OP, 0);
    opl_write(OPL3_REG_RHYTHM, 0);
    opl_write(OPL3_REG_NOTE_SELECT, 0);
}
