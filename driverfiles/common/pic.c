/* The AT's interrupt controllers as a driver uses them; see pic.h. */
#include "driverfiles/common/pic.h"

#include "chips/i8259.h"

/* Turns a card's bus IRQ into its controller line, then masks, hooks or acknowledges that line
   through the host's port services. A PicHandler carries the old vector and IRQ from install to
   removal, so both calls need the same record. Bus IRQ 2 and IRQ 9 share one line and one vector. */
uint32_t pic_line_of_irq(uint32_t irq) {
    return irq == I8259_CASCADE_IRQ ? I8259_REDIRECTED_IRQ2 : irq;
}

uint32_t pic_vector_of_irq(uint32_t irq) {
    return I8259_IRQ_VECTOR(pic_line_of_irq(irq));
}

void pic_set_masked(const HostServices* host, uint32_t irq, int masked) {
    const uint32_t line = pic_line_of_irq(irq);
    const uint32_t port = I8259_MASK_PORT(line);
    const uint32_t bit = I8259_LINE_BIT(line);
    const uint32_t mask = host->PortInByte(port) & 0xFFu;
    host->PortOutByte(port, (masked ? (mask | bit) : (mask & ~bit)) & 0xFFu);
    /* Masking leaves the cascade open, as the second controller's other lines also arrive through
       it. */
    if (!masked && line >= I8259_LINES) {
        const uint32_t master = host->PortInByte(I8259_PORT_MASTER_DATA) & 0xFFu;
        host->PortOutByte(I8259_PORT_MASTER_DATA, (master & ~(1u << I8259_CASCADE_IRQ)) & 0xFFu);
    }
}

void pic_end_of_interrupt(const HostServices* host, uint32_t irq) {
    if (pic_line_of_irq(irq) >= I8259_LINES) host->PortOutByte(I8259_PORT_SLAVE_CMD, I8259_EOI);
    /* Sent for second-controller lines too: their interrupt is also in service on the first's
       cascade line. */
    host->PortOutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

void pic_install_handler(const HostServices* host, PicHandler* h, uint32_t irq,
                         void(VN_CALL* handler)(void)) {
    if (h->installed) return;
    const uint32_t vector = pic_vector_of_irq(irq);
    h->oldVector = host->GetInterruptVector(vector);
    h->irq = irq;
    host->SetInterruptVector(vector, (uint32_t)(uintptr_t)handler, VN_FAR_SELECTOR(h->oldVector));
    h->installed = 1;
    /* Unmasked last, so an interrupt arriving at once finds the new vector. */
    pic_set_masked(host, irq, 0);
}

void pic_remove_handler(const HostServices* host, PicHandler* h) {
    if (!h->installed) return;
    /* Masked before the vector changes, so the line raises nothing new during the swap. */
    pic_set_masked(host, h->irq, 1);
    host->SetInterruptVector(pic_vector_of_irq(h->irq), VN_FAR_OFFSET(h->oldVector),
                             VN_FAR_SELECTOR(h->oldVector));
    h->installed = 0;
}
