// The BIOS's interrupt handlers. They run as interrupt handlers: port I/O
// through the bus, nothing else.
#include "machine/bios.h"

#include "chips/i8259.h"
#include "machine/machine.h"
#include "machine/pic.h"

namespace vnpc {
namespace {

// The count a PC keeps at 0040:006C; written by the timer handler with one
// 32-bit store, read by the main line.
volatile std::uint32_t g_biosTicks = 0;

void EndOfInterruptMaster() {
    FirmwareOutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}
void EndOfInterruptSlave() {
    FirmwareOutByte(I8259_PORT_SLAVE_CMD, I8259_EOI);
}

}  // namespace

namespace bios {

void Reset() {
    g_biosTicks = 0;
}

void VN_CALL TimerHandler() {
    g_biosTicks = g_biosTicks + 1;
    EndOfInterruptMaster();
}

void VN_CALL MasterIrqHandler() {
    EndOfInterruptMaster();
}

void VN_CALL SlaveIrqHandler() {
    EndOfInterruptSlave();
    EndOfInterruptMaster();
}

void VN_CALL Irq9Handler() {
    EndOfInterruptSlave();
    CallVector(kCascadeVector);
}

void VN_CALL NoServiceHandler() {}

}  // namespace bios

std::uint32_t BiosTickCount() {
    return g_biosTicks;
}

Vector BiosTimerVector() {
    return Vector{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&bios::TimerHandler)),
                  kCodeSelector};
}

}  // namespace vnpc
