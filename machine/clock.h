// Machine time, the interrupt flag and the delivery of interrupts.
//
// Time is machine time, counted in input clocks of the 8254 timer
// (time_units.h); in real-time mode it follows the host's monotonic clock
// (less the time the user kept the process stopped), in manual mode it moves only when a test
// advances it.
//
// In either mode the machine runs each event as a step at its own clock,
// and while a step runs (its time listeners, then the interrupts delivered
// at it) machine time stands at that clock: a handler's port accesses take
// their bus time from its event's moment on (bus.h). In real time that
// holds however late the host ran the step. A host that did not run the
// process for a while stalls the devices and the interrupt code alike, as
// one machine, so a card never takes by its DMA frames that the handler
// which feeds it had no time to write; only the main line, between steps,
// sees the host's clock itself.
//
// Two ways to run time:
//   - manual: time moves only in AdvanceClocks. Each PIT interrupt and each
//     device wake-up is a step at its exact clock: the time listeners run,
//     then IRQ 0 is raised if the PIT's output rose at that clock, then every
//     deliverable request is delivered by calling its vector's handler.
//   - real time: machine time is CLOCK_MONOTONIC since Boot, less the
//     stops the user made (NoteProcessStop). A POSIX timer
//     aimed at the booting (main) thread with SIGEV_THREAD_ID is armed, at
//     an absolute time, for the next PIT interrupt or device wake-up and
//     re-armed after each; its signal handler advances the machine to now
//     (listeners, IRQ 0 if an edge passed, delivery). The handler therefore
//     interrupts the main line between any two instructions, and the
//     kernel's signal frame is the interrupt entry and exit. When the host
//     ran the signal late (or the main line held it off inside the
//     machine), the edges missed meanwhile are stepped through one
//     by one (each delivered if the handler ended the previous one), up to
//     100 ms back; older ones, and edges that pass while IRQ 0 waits in
//     service or behind a clear flag, collapse into the one request the
//     controller holds, as on a CPU that could not take them.
//
// The main line enters the machine too (port I/O, the interrupt flag,
// vectors, software interrupts). The timer signal must never run machine
// code while the main line is inside it, so:
//   - every entry point holds a Scope; `g_depth` (volatile sig_atomic_t)
//     counts the nesting;
//   - the signal handler, finding the depth non-zero, only marks time due
//     and returns;
//   - leaving the outermost Scope, the main line runs what is due (advance
//     to now, deliver waiting requests) with the depth held at 1, so a signal
//     arriving meanwhile again only marks time due; it repeats until nothing
//     is due, and a signal arriving after the depth went back to 0 does the
//     work itself;
//   - handlers called by the machine run inside the Scope of their delivery,
//     so their own port I/O simply nests; they run "inside the interrupt",
//     where the timer signal is held off as a masked interrupt would be.
// No lock is taken anywhere; nothing on the signal path allocates.
//
// The interrupt flag is a flag store; setting it delivers a waiting request.
#ifndef VARNEK_MACHINE_CLOCK_H
#define VARNEK_MACHINE_CLOCK_H

#include <cstdint>
#include <functional>

#include "machine/time_units.h"

namespace vnpc {

class Device;
enum class TimeMode;

// ---------------------------------------------------------------- time
// Machine time in PIT input clocks: inside a step its clock, else (in real
// time) the host's.
std::uint64_t NowClocks();

// The process is stopped by its user (Ctrl-Z) and later continued: machine
// time stands still from the stop to the continue, as a paused PC's would,
// so that the pause is neither played nor counted as sound made late. The
// console notes the stop it handles. Async-signal-safe, from any thread; a
// stop already noted is not noted again.
void NoteProcessStop();
void NoteProcessContinue();
// The host's monotonic clock in nanoseconds, less the time the process
// stood stopped: the clock real machine time follows, for the machine's
// threads that keep time of their own. Async-signal-safe.
std::int64_t RunningHostNs();
// Whether the process is being stopped or continued, or continued less
// than kAfterStopNs of running time ago: a sound device that ran dry
// meanwhile did so because of the pause (its server's report of it, and
// the device's start again, come this soon after the continue).
inline constexpr std::int64_t kAfterStopNs = kNsPerSecond / 2;
bool JustStopped();

// Manual mode: moves machine time forward, firing timer interrupts and
// device events at their exact clocks, in order. Nothing in real time.
void AdvanceClocks(std::uint64_t clocks);
void AdvanceSeconds(double seconds);

// While it lives, the device's OnTime is called whenever machine time has
// moved, before interrupts due at that time are delivered (with the machine
// locked against the timer signal); devices bring their state (DMA
// progress, audio) up to now. Listeners are called in the order they were
// made.
class TimeListener {
  public:
    explicit TimeListener(Device& device);
    ~TimeListener();
    TimeListener(const TimeListener&) = delete;
    TimeListener& operator=(const TimeListener&) = delete;

    void Call(std::uint64_t nowClocks);

  private:
    Device& device_;
};

// A listener without a device of its own (tests, tools): the machine holds
// it until the next boot.
using TimedCallback = std::function<void(std::uint64_t nowClocks)>;
void AddTimeListener(TimedCallback listener);

// A device asks for a step of machine time (its time listener called) at
// `clock` at the latest: an AdvanceClocks across it stops there, and in real
// time the timer signal comes then. A clock already reached means the next
// clock. The machine keeps the earliest request; a listener asks again for
// the next one.
void ScheduleWakeup(std::uint64_t clock);

// Whether a program has used the machine since the boot: a port access, or
// in manual time a step of time asked for. Until then the machine is the
// silence of a PC nobody runs a program on (a tool asked for its help, or
// stopped by a bad argument, never reaches it), and the capture file is
// not yet taken over. Interrupt level may read it.
bool MachineInUse();
void NoteMachineUse();

// The host idles until the next interrupt has been delivered, as HLT does
// (at most 55 ms, one BIOS clock tick, when none comes; nothing in manual
// mode), as a DPMI host's idle call does. With `inputFd` (the keyboard's),
// input arriving there ends the wait too, as the keyboard's interrupt would
// wake the CPU: a program idling for a key sees it at once.
void Idle(int inputFd = -1);

// ---------------------------------------------------------------- interrupts
// The virtual CPU interrupt flag. While clear, requests wait and are
// delivered when it is set again.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();
// A device raises one of the controllers' lines (edge); see pic.h for how a
// line reaches its vector, subject to mask, in-service bit and the
// interrupt flag; at most one request waits per line.
void RaiseIrq(int irq);

}  // namespace vnpc

namespace vnpc::clock {

// Held by every entry point of the machine.
void Enter();
void Leave();
class Scope {
  public:
    Scope() { Enter(); }
    ~Scope() { Leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Boot: time 0, the listeners held for AddTimeListener and the wake-ups
// dropped, interrupt flag set. In real time, time stays at 0 until
// StartRealTime takes its epoch and starts the timer signal (false when the
// host refused the timer), so that what the boot does before (the devices'
// attach, the sound device's probe) costs the machine no time.
void Reset(TimeMode mode);
bool StartRealTime();
// Stops the timer signal; the time mode stays.
void Stop();

// The flag itself, without delivery (for the interrupt gate of CallVector).
bool RawInterruptFlag();
void SetRawInterruptFlag(bool enabled);
// Delivers every request that can be taken now (inside a Scope).
void DeliverPending();

// The PIT tells the clock before and after its counter changes, so that
// an edge already passed in real time is not lost and the timer is re-armed.
void BeforePitChange();
void PitChanged();

}  // namespace vnpc::clock

#endif  // VARNEK_MACHINE_CLOCK_H
