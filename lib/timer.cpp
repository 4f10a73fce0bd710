// The timer service: takes over the PC timer interrupt (vector 8), runs
// channel 0 of the 8254 at the music tick rate, gives both drivers their
// per-tick work on every interrupt, counts the interrupts in VN_Timer, and
// keeps the displaced BIOS handler running at its own rate of about 18.2
// calls a second.
//
// Interrupt context: VN_TimerInterrupt, VN_TickService and VN_MidiTick run
// inside the timer interrupt with interrupts disabled. They allocate
// nothing, take no lock, divide nothing, and touch only the volatile state
// below, the four library flags, the two driver tables and the interrupt
// controller's command port (through the platform).
//
// Keeping the BIOS rate: every interrupt takes 100 off the chaining
// accumulator, and every call of the BIOS handler first adds the increment
// 100 * 65536 / divisor. So the BIOS handler runs on divisor / 65536 of all
// interrupts, which come 1193180 / divisor times a second: 1193180 / 65536
// calls a second whatever the divisor. The first interrupt after the PIT is
// programmed always chains (the accumulator starts at 0).
#include <cstdint>

#include "chips/i8254.h"
#include "chips/i8259.h"
#include "lib/varnek.h"

volatile std::uint32_t VN_Timer = 0;
volatile std::int32_t VN_TimerInstalled = 0;
volatile FarPointer VN_OldTimerHandler = {0, 0};
volatile std::int32_t VN_ChainIncrement = 0;
volatile std::int32_t VN_ChainAccumulator = 0;

namespace {

// ---------------------------------------------------------------- 8254 timer, channel 0
// The chip's ports and control word are drawn in chips/i8254.h. The divisor
// goes low byte then high byte; 0 stands for 65536.
constexpr std::uint8_t kPitSquareWave =
    I8254_CTRL_SELECT_COUNTER0 | I8254_CTRL_ACCESS_LOW_HIGH | I8254_CTRL_MODE_SQUARE_WAVE;
constexpr std::uint8_t kPitRateGenerator =
    I8254_CTRL_SELECT_COUNTER0 | I8254_CTRL_ACCESS_LOW_HIGH | I8254_CTRL_MODE_RATE_GENERATOR;
constexpr std::uint8_t kPitLatchChannel0 = I8254_CTRL_SELECT_COUNTER0 | I8254_CTRL_ACCESS_LATCH;
constexpr std::uint32_t kBiosPitReload = I8254_COUNT_MAX;

// The rate arithmetic keeps the library's clock constant of 1193180 Hz, not
// the chip's I8254_INPUT_CLOCK_HZ: the divisors it gives are the library's
// promise to its callers.
constexpr std::int32_t kPitClockHz = 1193180;
constexpr std::int32_t kSmallestDivisor = 120;  // rates above 9943 Hz are refused
constexpr std::int32_t kSlowestRateHz = 19;     // the slowest rate whose divisor fits 16 bits
constexpr std::uint16_t kRefusedDivisor = 0;    // a divisor VN_ProgramPit always refuses
constexpr std::int32_t kIncrementNumerator = 6553600;  // 100 * the BIOS divisor 65536
static_assert(kPitClockHz / kSlowestRateHz <= 0xFFFF);
static_assert(kPitClockHz / (kSlowestRateHz - 1) > 0xFFFF);

// ---------------------------------------------------------------- chaining accumulator
constexpr std::int32_t kChainCharge = 100;  // taken off per interrupt; chain below it
// The accumulator never falls below 0. With an accepted divisor it never
// would (the increment is at least 100); only a handler installed with a
// refused divisor before any accepted one has an increment of 0, and then
// the floor keeps it from running down and overflowing while every
// interrupt goes on chaining.
constexpr std::int32_t kAccumulatorFloor = 0;

// ---------------------------------------------------------------- 8259 interrupt controller
// Its ports and the end of interrupt are drawn in chips/i8259.h.
constexpr std::uint32_t kTimerIrq = 0;
constexpr std::uint32_t kTimerVector = I8259_IRQ_VECTOR(kTimerIrq);

// The divisor channel 0 reloads from, for VN_MeasurePit across a reload:
// the last divisor the library programmed, or the BIOS divisor while the
// library has not programmed one or has given the PIT back. Main line only.
std::uint32_t pitReload = kBiosPitReload;

void WritePitDivisor(std::uint8_t control, std::uint16_t divisor) {
    PlatformOutByte(I8254_PORT_CONTROL, control);
    PlatformOutByte(I8254_PORT_COUNTER0, static_cast<std::uint8_t>(divisor & 0xFFu));
    PlatformOutByte(I8254_PORT_COUNTER0, static_cast<std::uint8_t>(divisor >> 8));
}

std::uint16_t ReadPitCount() {
    PlatformOutByte(I8254_PORT_CONTROL, kPitLatchChannel0);
    const std::uint8_t low = PlatformInByte(I8254_PORT_COUNTER0);
    const std::uint8_t high = PlatformInByte(I8254_PORT_COUNTER0);
    return static_cast<std::uint16_t>(low | (high << 8));
}

// Counts that passed between two readings. The count runs downwards; a
// reading above the previous one means the counter reloaded in between, so
// it ran from `previous` to 0 and then from the reload value to `current`.
std::uint32_t CountsBetween(std::uint16_t previous, std::uint16_t current) {
    if (current <= previous) return static_cast<std::uint32_t>(previous - current);
    // A reading above the reload value we know of (someone else reprogrammed
    // the counter) gives no trustworthy second part; count the first only.
    const std::uint32_t afterReload = (pitReload > current) ? pitReload - current : 0;
    return previous + afterReload;
}

FarPointer OldTimerHandler() {
    return FarPointer{VN_OldTimerHandler.offset, VN_OldTimerHandler.selector};
}

}  // namespace

void VN_SetMidiRate(std::int16_t rate) {
    VN_MidiDriver->SetTickRate(rate);
}

void VN_SetTimerRate(std::int16_t rate) {
    VN_MidiDriver->SetTickRate(rate);
    // Rates the PIT cannot follow are refused as rates above 9943 Hz are:
    // below 19 Hz (0 and negative rates included) the divisor would not fit
    // 16 bits, so no division is made and a divisor the PIT refuses goes on.
    // The handler is installed all the same and the PIT keeps its rate.
    std::uint16_t divisor = kRefusedDivisor;
    if (rate >= kSlowestRateHz) divisor = static_cast<std::uint16_t>(kPitClockHz / rate);
    VN_InstallTimer(divisor);
}

void VN_InstallTimer(std::uint16_t divisor) {
    if (VN_TimerInstalled != 0) return;  // not even the divisor changes
    // The previous handler is saved before vector 8 changes, so the handler
    // never runs without it.
    const FarPointer previous = PlatformGetVector(kTimerVector);
    VN_OldTimerHandler.offset = previous.offset;
    VN_OldTimerHandler.selector = previous.selector;
    PlatformSetVector(kTimerVector, PlatformFarPointerTo(VN_TimerInterrupt));
    VN_ProgramPit(divisor);
    VN_TimerInstalled = 1;  // also when the divisor was refused
}

void VN_ProgramPit(std::uint16_t divisor) {
    if (divisor < kSmallestDivisor) return;  // PIT, increment and accumulator unchanged
    // The one division, made here so that the interrupt needs none.
    VN_ChainIncrement = kIncrementNumerator / divisor;
    VN_ChainAccumulator = 0;
    WritePitDivisor(kPitSquareWave, divisor);
    pitReload = divisor;
}

void VN_RemoveTimer() {
    if (VN_TimerInstalled == 0) return;
    // Vector 8 goes back before the PIT returns to the BIOS rate.
    PlatformSetVector(kTimerVector, OldTimerHandler());
    WritePitDivisor(kPitRateGenerator, 0);  // 0 stands for 65536, the BIOS rate
    pitReload = kBiosPitReload;
    VN_TimerInstalled = 0;
}

void VN_MeasurePit(std::uint32_t counts) {
    std::uint16_t previous = ReadPitCount();
    std::uint32_t elapsed = 0;
    // The test follows the first difference: even 0 counts take two readings.
    do {
        const std::uint16_t current = ReadPitCount();
        elapsed += CountsBetween(previous, current);
        previous = current;
    } while (elapsed < counts);
}

void VN_MidiTick() {
    VN_MidiDriver->Tick();
}

void VN_TickService() {
    // The flags are read afresh on every interrupt; whether digital output
    // runs does not matter here.
    if (VN_SongPlaying != 0 && VN_MidiOk != 0) VN_MidiTick();
    if (VN_Initialised != 0 && VN_DigitalOk != 0) VN_DigitalDriver->Tick();
}

void VN_CALL VN_TimerInterrupt() {
    PlatformInterruptEntry();
    // The drivers' work comes before the controller is acknowledged and
    // before the BIOS handler runs.
    VN_TickService();
    VN_Timer = VN_Timer + 1;
    if (VN_ChainAccumulator < kChainCharge) {
        VN_ChainAccumulator = VN_ChainAccumulator + VN_ChainIncrement;
        const FarPointer previous = OldTimerHandler();
        // The previous handler acknowledges the controller. A null one
        // (nobody had filled vector 8) runs nothing, so the library does:
        // otherwise IRQ 0 would stay in service and the timer stop for good.
        if (previous.offset != 0) {
            PlatformChainInterrupt(previous);
        } else {
            PlatformOutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
        }
    } else {
        PlatformOutByte(I8259_PORT_MASTER_CMD, I8259_EOI);
    }
    const std::int32_t charged = VN_ChainAccumulator;
    VN_ChainAccumulator =
        (charged >= kAccumulatorFloor + kChainCharge) ? charged - kChainCharge : kAccumulatorFloor;
    PlatformInterruptExit();
}
