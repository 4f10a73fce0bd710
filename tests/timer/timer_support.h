// Pieces the timer tests share: a manual-time machine booted fresh for each
// test, the library's timer state put back to its program-start values, a
// log of the port traffic the tests look at, and driver tables of the
// test's own that record what the timer service calls.
#ifndef VARNEK_TESTS_TIMER_SUPPORT_H
#define VARNEK_TESTS_TIMER_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chips/i8254.h"
#include "chips/i8259.h"
#include "lib/varnek.h"
#include "machine/machine.h"
#include "tests/support/machine_fixture.h"

namespace vntest {

inline constexpr std::uint32_t kTimerVector = I8259_IRQ_VECTOR(0);

struct PortWrite {
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const PortWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PortWrite& write) {
    return out << "port 0x" << std::hex << write.port << " := 0x" << static_cast<int>(write.value)
               << std::dec;
}

// What the driver tables below saw.
struct DriverCalls {
    std::vector<std::int32_t> tickRates;
    std::string ticks;                  // "M" for a MIDI Tick, "D" for a DIGITAL Tick
    std::uint32_t eoisBeforeTick = 0;   // end-of-interrupt writes seen when a Tick ran
    std::uint32_t biosTicksAtTick = 0;  // the BIOS tick count when a Tick ran
    bool interruptsEnabledInTick = false;
};

inline DriverCalls driverCalls;
// End-of-interrupt commands to the master controller, whoever wrote them.
inline std::uint32_t endOfInterrupts = 0;
inline std::vector<PortWrite> pitWrites;  // writes to the PIT's counter 0 and control ports
inline std::vector<vnpc::PortAccess> pitAccesses;

inline void NoteTick(char which) {
    driverCalls.ticks += which;
    driverCalls.eoisBeforeTick = endOfInterrupts;
    driverCalls.biosTicksAtTick = vnpc::BiosTickCount();
    if (vnpc::InterruptsEnabled()) driverCalls.interruptsEnabledInTick = true;
}

inline std::int32_t VN_CALL RecordMidiTick() {
    NoteTick('M');
    return 0;
}
inline std::int32_t VN_CALL RecordDigitalTick() {
    NoteTick('D');
    return 0;
}
inline std::int32_t VN_CALL RecordTickRate(std::int32_t rate) {
    driverCalls.tickRates.push_back(rate);
    return 1;
}
inline std::int32_t VN_CALL NotForTheTimer() {
    ADD_FAILURE() << "the timer service called a driver operation it has no business with";
    return 0;
}
inline std::int32_t VN_CALL NotForTheTimerOneArg(std::int32_t) {
    return NotForTheTimer();
}

inline MidiDriverOps recordingMidi = {
    {0, 0, 0, 0},         nullptr,        NotForTheTimer, nullptr, NotForTheTimer, NotForTheTimer,
    NotForTheTimerOneArg, RecordMidiTick, RecordTickRate};
inline DigitalDriverOps recordingDigital = {{0, 0, 0, 0},   nullptr,          nullptr,
                                            nullptr,        NotForTheTimer,   NotForTheTimer,
                                            NotForTheTimer, RecordDigitalTick};

// A fresh manual-time machine with the BIOS handler in vector 8, the
// library's timer as at program start, and the port log running.
class TimerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        BootManualMachine(kNoSoundDevices);
        savedDigital_ = VN_DigitalDriver;
        savedMidi_ = VN_MidiDriver;
        VN_DigitalDriver = &recordingDigital;
        VN_MidiDriver = &recordingMidi;
        SetFlags(0, 0, 0, 0);
        VN_TimerInstalled = 0;
        VN_ChainIncrement = 0;
        VN_ChainAccumulator = 0;
        VN_OldTimerHandler.offset = 0;
        VN_OldTimerHandler.selector = 0;
        driverCalls = DriverCalls{};
        ClearPortLog();
        vnpc::SetPortObserver([](const vnpc::PortAccess& access) {
            if (access.write && access.port == I8259_PORT_MASTER_CMD && access.value == I8259_EOI) {
                ++endOfInterrupts;
            }
            if (access.port == I8254_PORT_COUNTER0 || access.port == I8254_PORT_CONTROL) {
                pitAccesses.push_back(access);
                if (access.write) {
                    pitWrites.push_back(
                        PortWrite{access.port, static_cast<std::uint8_t>(access.value)});
                }
            }
        });
    }

    void TearDown() override {
        VN_RemoveTimer();
        vnpc::SetPortObserver({});
        SetFlags(0, 0, 0, 0);
        VN_DigitalDriver = savedDigital_;
        VN_MidiDriver = savedMidi_;
    }

    static void SetFlags(int songPlaying, int midiOk, int initialised, int digitalOk) {
        VN_SongPlaying = static_cast<std::uint8_t>(songPlaying);
        VN_MidiOk = static_cast<std::uint8_t>(midiOk);
        VN_Initialised = static_cast<std::uint8_t>(initialised);
        VN_DigitalOk = static_cast<std::uint8_t>(digitalOk);
    }

    static void ClearPortLog() {
        endOfInterrupts = 0;
        pitWrites.clear();
        pitAccesses.clear();
    }

    // One timer interrupt, raised on the controller's line 0 whatever the
    // PIT is doing (time does not move).
    static void OneInterrupt() { vnpc::RaiseIrq(0); }

    static bool VectorIs(std::uint32_t number, vnpc::Vector expected) {
        const vnpc::Vector now = vnpc::GetVector(number);
        return now.offset == expected.offset && now.selector == expected.selector;
    }
    static vnpc::Vector LibraryHandler() {
        const FarPointer handler = PlatformFarPointerTo(VN_TimerInterrupt);
        return vnpc::Vector{handler.offset, handler.selector};
    }

  private:
    DigitalDriverOps* savedDigital_ = nullptr;
    MidiDriverOps* savedMidi_ = nullptr;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_TIMER_SUPPORT_H
