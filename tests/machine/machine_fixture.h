// The machine tests' own helpers over the shared manual-time fixture
// (tests/support/machine_fixture.h): a fresh machine per test without sound
// devices, recording interrupt handlers, and PIT programming through the
// ports.
#ifndef VARNEK_TESTS_MACHINE_FIXTURE_H
#define VARNEK_TESTS_MACHINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chips/i8254.h"
#include "chips/i8259.h"
#include "machine/machine.h"
#include "tests/machine/irq_handler.h"
#include "tests/support/machine_fixture.h"

namespace vntest {

// The PIT control words the tests program counter 0 with: low then high
// byte of the count, in rate generator or square wave mode, and the latch.
inline constexpr std::uint8_t kMode2LowHigh =
    I8254_CTRL_SELECT_COUNTER0 | I8254_CTRL_ACCESS_LOW_HIGH | I8254_CTRL_MODE_RATE_GENERATOR;
inline constexpr std::uint8_t kMode3LowHigh =
    I8254_CTRL_SELECT_COUNTER0 | I8254_CTRL_ACCESS_LOW_HIGH | I8254_CTRL_MODE_SQUARE_WAVE;
inline constexpr std::uint8_t kLatchChannel0 = I8254_CTRL_SELECT_COUNTER0 | I8254_CTRL_ACCESS_LATCH;

// The machine without sound devices or audio output.
inline vnpc::MachineConfig BareConfig(vnpc::TimeMode time) {
    return TestMachineConfig(kNoSoundDevices, time);
}

// What the recording handlers saw: one entry per call, with the machine
// clock and the vector.
struct HandlerCall {
    std::uint64_t clock;
    std::uint32_t vector;
    bool interruptsEnabled;
};
std::vector<HandlerCall>& Calls();

// Recording handlers for the vectors the tests use; the "Eoi" ones send
// the end of interrupt, the others leave the line in service.
void VN_CALL TimerEoiHandler();
void VN_CALL TimerNoEoiHandler();
void VN_CALL Irq5NoEoiHandler();
void VN_CALL Irq7EoiHandler();

void ProgramPit(std::uint8_t control, std::uint16_t divisor);
std::uint16_t LatchedCount();

// Real time: this thread takes no signal for `seconds` of the host's time,
// as when the host does not run it, so that the timer signal of an edge
// meanwhile comes late; the machine's time at the end, just before the
// signals held off are let in.
std::uint64_t HoldOffSignalsFor(double seconds);

// Each test starts with no handler calls recorded.
class ManualMachine : public ManualMachineTest {
  protected:
    void SetUp() override;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_MACHINE_FIXTURE_H
