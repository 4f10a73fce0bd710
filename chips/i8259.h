/*
 * Intel 8259A interrupt controllers of the AT: the master takes IRQ 0-7,
 * the slave IRQ 8-15 and is cascaded on the master's line 2. Plain C,
 * shared by the machine, the library and the driver sources.
 */
#ifndef VARNEK_CHIPS_I8259_H
#define VARNEK_CHIPS_I8259_H

/* 0x20/0xA0  W  ICW1 (bit 4 set) or OCW2/OCW3; R  IRR or ISR (after OCW3)
 * 0x21/0xA1  RW interrupt mask (bit n = line n masked); ICW2-4 after ICW1 */
#define I8259_PORT_MASTER_CMD 0x20u
#define I8259_PORT_MASTER_DATA 0x21u
#define I8259_PORT_SLAVE_CMD 0xA0u
#define I8259_PORT_SLAVE_DATA 0xA1u

/* ICW1
 *   ---x---- 1: this is ICW1
 *   ------x- single controller (no cascade)
 *   -------x ICW4 follows */
#define I8259_ICW1 0x10u
#define I8259_ICW1_SINGLE 0x02u
#define I8259_ICW1_NEEDS_ICW4 0x01u

/* OCW2 (bits 4-3 = 00)
 *   xxx----- command: 001 non-specific EOI, 011 specific EOI
 *   -----xxx line (specific commands) */
#define I8259_OCW2_COMMAND_MASK 0xE0u
#define I8259_OCW2_LINE_MASK 0x07u
#define I8259_EOI 0x20u
#define I8259_SPECIFIC_EOI 0x60u

/* OCW3 (bits 4-3 = 01)
 *   ------xx read register: 10 IRR, 11 ISR */
#define I8259_OCW3 0x08u
#define I8259_OCW3_READ_MASK 0x03u
#define I8259_OCW3_READ_IRR 0x0Au
#define I8259_OCW3_READ_ISR 0x0Bu

#define I8259_LINES 8u
/* The master line the slave is cascaded on. */
#define I8259_CASCADE_IRQ 2u
/* On the AT bus, IRQ 2 arrives on IRQ 9 (line 1 of the slave). */
#define I8259_REDIRECTED_IRQ2 9u

/* The vectors the protected-mode host keeps the controllers at: IRQ n is
 * vector 08h + n on the master and 70h + n - 8 on the slave. */
#define I8259_MASTER_VECTOR_BASE 0x08u
#define I8259_SLAVE_VECTOR_BASE 0x70u
#define I8259_IRQ_VECTOR(irq)                                                   \
    ((unsigned)(irq) < I8259_LINES ? I8259_MASTER_VECTOR_BASE + (unsigned)(irq) \
                                   : I8259_SLAVE_VECTOR_BASE + (unsigned)(irq)-I8259_LINES)

/* Command and mask ports of the controller that holds IRQ irq (0-15). */
#define I8259_CMD_PORT(irq) \
    ((unsigned)(irq) < I8259_LINES ? I8259_PORT_MASTER_CMD : I8259_PORT_SLAVE_CMD)
#define I8259_MASK_PORT(irq) \
    ((unsigned)(irq) < I8259_LINES ? I8259_PORT_MASTER_DATA : I8259_PORT_SLAVE_DATA)
#define I8259_LINE_BIT(irq) (1u << ((unsigned)(irq) & (I8259_LINES - 1u)))

#endif /* VARNEK_CHIPS_I8259_H */
