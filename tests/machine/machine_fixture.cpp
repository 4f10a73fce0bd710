/*
 * Records each interrupt handler call in one list shared by the tests, drives counter 0 through
 * its ports, and can hold signals off the calling thread for a stretch of host time. Handlers
 * append through one recorder, tests read the list back, and the fixture empties it before each
 * test.
 */
#include "tests/machine/machine_fixture.h"

#include <pthread.h>

#include <chrono>
#include <csignal>

namespace vntest {
namespace {

std::vector<HandlerCall> g_calls;

void Record(std::uint32_t vector) {
    g_calls.push_back(HandlerCall{vnpc::NowClocks(), vector, vnpc::InterruptsEnabled()});
}

}  // namespace

std::vector<HandlerCall>& Calls() {
    return g_calls;
}

void VN_CALL TimerEoiHandler() {
    Record(8);
    // Sent after the record, so the entry shows the state the handler was entered in.
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

void VN_CALL TimerNoEoiHandler() {
    Record(8);
}

void VN_CALL Irq5NoEoiHandler() {
    Record(0x0D);
}

void VN_CALL Irq7EoiHandler() {
    Record(0x0F);
    vnpc::OutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
}

void ProgramPit(std::uint8_t control, std::uint16_t divisor) {
    // The control word sets the byte order, so it goes first; a divisor of 0x1234 then goes out as
    // 0x34, 0x12.
    vnpc::OutByte(I8254_PORT_CONTROL, control);
    vnpc::OutByte(I8254_PORT_COUNTER0, static_cast<std::uint8_t>(divisor & 0xFF));
    vnpc::OutByte(I8254_PORT_COUNTER0, static_cast<std::uint8_t>(divisor >> 8));
}

std::uint16_t LatchedCount() {
    vnpc::OutByte(I8254_PORT_CONTROL, kLatchChannel0);
    const std::uint8_t low = vnpc::InByte(I8254_PORT_COUNTER0);
    const std::uint8_t high = vnpc::InByte(I8254_PORT_COUNTER0);
    return static_cast<std::uint16_t>(low | (high << 8));
}

std::uint64_t HoldOffSignalsFor(double seconds) {
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
           seconds) {
    }
    // Read while signals are still blocked: pending ones run as the mask is restored.
    const std::uint64_t end = vnpc::NowClocks();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return end;
}

void ManualMachine::SetUp() {
    g_calls.clear();
    ManualMachineTest::SetUp();
}

}  // namespace vntest
