// The emulated PC that the hosted platform layer runs on.
//
// One machine per process. Devices meet only over the I/O port bus and the
// interrupt controller's request lines; each chip has its own source pair.
// Time is machine time, counted in input clocks of the 8254 timer
// (1193182 Hz); in real-time mode it follows the host's monotonic clock, in
// manual mode it moves only when a test advances it.
#ifndef VARNEK_MACHINE_H
#define VARNEK_MACHINE_H

#include <cstdint>
#include <functional>
#include <string>

#include "drivers/driver_abi.h"

namespace vnpc {

inline constexpr std::uint32_t kPitClockHz = 1193182;  // the chip's input clock
inline constexpr std::uint16_t kCodeSelector = 0x0008;  // the program's code selector
inline constexpr std::uint16_t kDebugPort = 0xE9;

enum class TimeMode { Manual, RealTime };

struct MachineConfig {
    TimeMode time = TimeMode::Manual;
    // Sound hardware; devices that a config leaves out are absent from the bus.
    bool soundBlaster = true;
    std::uint16_t sbBasePort = 0x220;
    std::uint8_t sbIrq = 5;
    std::uint8_t sbDma8 = 1;
    std::uint8_t sbDma16 = 5;
    bool opl3 = true;
    // Audio output: "capture" (WAV file), "live", "none"; empty = the
    // default (live where the host has a sound device, else capture).
    std::string audioOutput;
    std::string capturePath;  // empty = VNPC_CAPTURE or "vnpc-capture.wav"
};

// The configuration a program gets from its environment: VNPC_AUDIO
// (capture | live | none), VNPC_CAPTURE (path of the capture file), VNPC_SB
// ("none", or settings such as "A220 I5 D1 H5"), VNPC_OPL ("none"), with the
// given time mode.
MachineConfig ConfigFromEnvironment(TimeMode time);

// Boots (or reboots) the machine: power-on state of every chip, the vector
// table with its default handlers, BIOS tick count 0, conventional memory
// cleared. Real-time mode starts the timer signal, aimed at the thread that
// calls Boot (the main thread); Shutdown stops it and finishes the audio
// output.
void Boot(const MachineConfig& config);
void Shutdown();
bool Booted();
const MachineConfig& Config();

// ---------------------------------------------------------------- port bus
// A device claims a range of ports. Reads of unclaimed ports give 0xFF (all
// ones for words); writes to them are ignored.
struct PortDevice {
    std::function<std::uint8_t(std::uint16_t port)> inByte;
    std::function<void(std::uint16_t port, std::uint8_t value)> outByte;
};
void ClaimPorts(std::uint16_t first, std::uint16_t count, PortDevice device);
std::uint8_t InByte(std::uint16_t port);
std::uint16_t InWord(std::uint16_t port);
void OutByte(std::uint16_t port, std::uint8_t value);
void OutWord(std::uint16_t port, std::uint16_t value);

// Tests watch the bus: every access, in order, after it took place.
struct PortAccess {
    bool write;
    bool word;
    std::uint16_t port;
    std::uint16_t value;
};
using PortObserver = std::function<void(const PortAccess&)>;
void SetPortObserver(PortObserver observer);  // empty function = none

// ---------------------------------------------------------------- interrupts
// The virtual CPU interrupt flag. While clear, requests wait and are
// delivered when it is set again.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();
// A device raises one of the master controller's lines (edge). IRQ n goes to
// vector 8 + n, subject to mask, in-service bit and the interrupt flag; at
// most one request waits per line.
void RaiseIrq(int irq);

// The protected-mode vector table, 256 far pointers. Numbers >= 256 are
// refused (get gives {0,0}, set returns false and changes nothing).
struct Vector {
    std::uint32_t offset;
    std::uint16_t selector;
};
Vector GetVector(std::uint32_t number);
bool SetVector(std::uint32_t number, Vector handler);
// Runs the handler in a vector as the CPU would for an interrupt.
void CallVector(std::uint32_t number);
// The machine's default handler of vector 8 (BIOS timer), for tests that
// check chaining to it.
Vector BiosTimerVector();
std::uint32_t BiosTickCount();  // the count at 0040:006C

// Software interrupt with a register block (INT 31h DPMI services:
// 0100h/0101h conventional memory, 0204h/0205h vectors; others carry set,
// AX = 8001h). Numbers >= 256 are refused without touching memory
// (result 0xFFFFFFFF).
std::uint32_t SoftwareInterrupt(std::uint32_t number, const InterruptRegisters* in,
                                InterruptRegisters* out);

// ---------------------------------------------------------------- conventional memory
// Mapped at its real flat addresses: linear address = segment * 16.
inline constexpr std::uint32_t kConventionalBase = 0x10000;
inline constexpr std::uint32_t kConventionalEnd = 0xA0000;
std::uint8_t* ConventionalPointer(std::uint32_t linear);  // null outside the region

// ---------------------------------------------------------------- time
std::uint64_t NowClocks();  // machine time in PIT input clocks
// Manual mode: moves machine time forward, firing timer interrupts and
// device events at their exact clocks, in order. Nothing in real time.
void AdvanceClocks(std::uint64_t clocks);
void AdvanceSeconds(double seconds);
// Devices schedule work on the machine's timeline (called with the machine
// locked against the timer signal).
using TimedCallback = std::function<void(std::uint64_t nowClocks)>;
// Called whenever machine time has moved, before interrupts due at that time
// are delivered; devices bring their state (DMA progress, audio) up to now.
void AddTimeListener(TimedCallback listener);
// A device asks for a step of machine time (its time listener called) at
// `clock` at the latest: an AdvanceClocks across it stops there, and in real
// time the timer signal comes then. A clock already reached means the next
// clock. The machine keeps the earliest request; a listener asks again for
// the next one.
void ScheduleWakeup(std::uint64_t clock);

// The host idles for a moment (about a millisecond of wall time in real-time
// mode, nothing in manual mode), as a DPMI host's idle call does; the timer
// signal goes on interrupting it.
void Idle();

// ---------------------------------------------------------------- debug console
// Bytes written to port 0xE9 go to the file named by VNPC_DEBUG_LOG, or to
// standard error; unbuffered and in order, also from interrupt level.
void SetDebugLogPath(const std::string& path);  // empty = back to the default

}  // namespace vnpc

#endif  // VARNEK_MACHINE_H
