// Time, the interrupt flag and the delivery of interrupts; the re-entrancy
// scheme is described in clock.h.
#include "machine/clock.h"

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "machine/device.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/vectors.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace vnpc {
namespace {

inline constexpr std::uint64_t kNever = pit::kNever;
// The host takes at most one timer signal per this many nanoseconds: edges
// closer than that collapse into the waiting request.
inline constexpr std::int64_t kMinimumRearmNs = 20000;
// Real time catches up with interrupts the host delayed, within this window
// (100 ms), and takes at most this many steps per signal before letting the
// main line run again.
inline constexpr std::uint64_t kCatchUpClocks = kPitClockHz / 10;
inline constexpr int kMaxStepsPerAdvance = 256;

volatile std::sig_atomic_t g_depth = 0;
volatile std::sig_atomic_t g_timeDue = 0;
volatile std::sig_atomic_t g_interruptFlag = 1;
volatile std::sig_atomic_t g_timerActive = 0;
// Interrupts delivered since boot (wrapping), for Idle to wait on.
volatile std::sig_atomic_t g_deliveries = 0;
// The POSIX timer is set and has not fired yet; g_armedFor is the event it
// is set for. The signal handler clears the flag.
volatile std::sig_atomic_t g_timerPending = 0;
std::uint64_t g_armedFor = kNever;

TimeMode g_mode = TimeMode::Manual;
std::uint64_t g_manualNow = 0;
// Real time: the clock up to which listeners and PIT edges were handled.
std::uint64_t g_processed = 0;
// The clock of the step under way (its listeners and the interrupts
// delivered at it), kNever between steps. In real time a step's handlers
// run at their event's moment, however late the host ran the timer signal:
// the devices and the interrupt code share one time, so a host stall holds
// both instead of letting the devices (a card's DMA) run on ahead of the
// handler that feeds them.
std::uint64_t g_stepClock = kNever;
std::uint64_t g_wakeup = kNever;
// Machine time 0 on the running host clock (RunningHostNs).
std::int64_t g_epochNs = 0;
// Real time has begun: until StartRealTime, machine time stands at 0, so
// that the devices note their start at the time the machine's first step
// counts from, however long their attach took (a sound server's answer).
bool g_timeStarted = false;
volatile bool g_machineInUse = false;
timer_t g_timer{};
bool g_timerCreated = false;
bool g_handlerInstalled = false;
// Never destroyed: devices of a machine still booted at exit release their
// listeners from static destructors that may run after this file's own.
std::vector<TimeListener*>& g_listeners = *new std::vector<TimeListener*>;

// An AddTimeListener callback as a device.
class CallbackListener final : public Device {
  public:
    explicit CallbackListener(TimedCallback callback) : callback_(std::move(callback)) {}
    void OnTime(std::uint64_t nowClocks) override { callback_(nowClocks); }

  private:
    TimedCallback callback_;
    TimeListener listener_{*this};
};
std::vector<std::unique_ptr<CallbackListener>> g_heldListeners;

int TimerSignal() {
    return SIGRTMIN + 2;
}

// The host's monotonic clock, in nanoseconds.
std::int64_t HostNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec;
}

// ---------------------------------------------------------------- stops
// The time the process stood stopped in all, and the host time its current
// stop began (0 while it runs). A stop is noted from a signal handler on
// any thread and read by every thread of the machine, so the two are
// written under a sequence count, odd while a note is being written, with
// every signal held off on the writing thread meanwhile (a reader
// interrupting it there would wait for ever).
std::atomic<std::uint32_t> g_stopSequence{0};
std::atomic<std::int64_t> g_stoppedNs{0};
std::atomic<std::int64_t> g_stopBeganNs{0};
// The running host time of the last continue (0: none yet).
std::atomic<std::int64_t> g_continuedAtNs{0};
// A signal handler writes these, so they must never take a lock. gcc says
// so at compile time; clang on i386 says "sometimes" for every 8-byte atomic
// (a plain 64-bit integer is only 4-byte aligned there), while std::atomic's
// own 8-byte alignment and the CPU's cmpxchg8b make these lock-free always.
#if defined(__clang__)
static_assert(alignof(std::atomic<std::int64_t>) == 8 && __GCC_HAVE_SYNC_COMPARE_AND_SWAP_8);
#else
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
#endif
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

class StopNote {
  public:
    StopNote() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
        g_stopSequence.fetch_add(1);
    }
    ~StopNote() {
        g_stopSequence.fetch_add(1);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopNote(const StopNote&) = delete;
    StopNote& operator=(const StopNote&) = delete;

  private:
    sigset_t previous_;
};

std::int64_t StoppedNs() {
    return g_stoppedNs.load();
}

std::uint64_t HostNowClocks() {
    if (!g_timeStarted) return 0;
    const std::int64_t ns = RunningHostNs() - g_epochNs;
    return ns < 0 ? 0 : NsToClocks(static_cast<std::uint64_t>(ns));
}

// While a stop is noted, machine time stands still and cannot reach the
// next event: the timer waits this long on the host instead, so that on
// the continue it fires once, not again and again at a time long past.
constexpr std::int64_t kStoppedRearmNs = 1000000;

// The host time at which machine time reaches `clocks` (rounded up, so that
// NowClocks() then is at least `clocks`).
timespec HostTimeOf(std::uint64_t clocks) {
    std::int64_t ns = g_epochNs + StoppedNs() + static_cast<std::int64_t>(ClocksToNsUp(clocks));
    if (g_stopBeganNs.load() != 0) ns = std::max(ns, HostNs() + kStoppedRearmNs);
    return {static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

std::uint64_t NextEventAfter(std::uint64_t clock) {
    const std::uint64_t edge = pit::NextIrqAfter(clock);
    return edge < g_wakeup ? edge : g_wakeup;
}

void ArmTimer() {
    if (!g_timerActive) return;
    const std::uint64_t next = NextEventAfter(g_processed);
    // Already set for that event: a second identical call would only cost.
    if (g_timerPending && next == g_armedFor) return;
    itimerspec timerSpec{};
    if (next != kNever) {
        const std::uint64_t soonest = HostNowClocks() + NsToClocks(kMinimumRearmNs);
        timerSpec.it_value = HostTimeOf(next > soonest ? next : soonest);
    }
    g_timerPending = 0;
    timer_settime(g_timer, TIMER_ABSTIME, &timerSpec, nullptr);
    g_armedFor = next;
    g_timerPending = next != kNever ? 1 : 0;
}

void CallListeners(std::uint64_t clock) {
    // By index: a listener may add another.
    for (std::size_t i = 0; i < g_listeners.size(); ++i) g_listeners[i]->Call(clock);
}

// One step of machine time: devices first, then the PIT's edge, then
// whatever can be delivered.
void Step(std::uint64_t clock, bool pitEdge) {
    if (g_wakeup <= clock) g_wakeup = kNever;  // before: a listener may ask again
    g_stepClock = clock;
    CallListeners(clock);
    if (pitEdge) pic::Raise(0);
    clock::DeliverPending();
    g_stepClock = kNever;
}

// Steps through every event up to now, each at its own clock. Edges more
// than kCatchUpClocks behind now (the host did not run this process for a
// while) collapse into the first one after that window, as on a CPU that
// could not take them.
void AdvanceRealTimeToNow() {
    for (int steps = 0; steps < kMaxStepsPerAdvance; ++steps) {
        const std::uint64_t now = HostNowClocks();
        std::uint64_t edge = pit::NextIrqAfter(g_processed);
        if (edge <= now && now - edge > kCatchUpClocks)
            edge = pit::NextIrqAfter(now - kCatchUpClocks);
        const std::uint64_t next = edge < g_wakeup ? edge : g_wakeup;
        if (next > now) break;
        if (next > g_processed) g_processed = next;
        Step(g_processed, edge == next);
    }
    ArmTimer();
}

// Runs what is due with the depth held at 1 (see clock.h); entered at depth 0.
void RunDue() {
    for (;;) {
        g_depth = 1;
        g_timeDue = 0;
        if (g_timerActive) AdvanceRealTimeToNow();
        clock::DeliverPending();  // also what an EOI, unmask or STI let through
        g_depth = 0;
        if (!g_timeDue) return;
    }
}

bool WorkWaiting() {
    return g_timeDue || (g_interruptFlag && pic::RequestWaiting());
}

void OnTimerSignal(int, siginfo_t*, void*) {
    const int savedErrno = errno;
    g_timerPending = 0;  // one-shot: the timer is spent
    if (g_timerActive) {
        if (g_depth != 0)
            g_timeDue = 1;
        else
            RunDue();
    }
    errno = savedErrno;
}

bool InstallSignalHandler() {
    if (g_handlerInstalled) return true;
    struct sigaction action {};
    action.sa_sigaction = &OnTimerSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(TimerSignal(), &action, nullptr) != 0) return false;
    g_handlerInstalled = true;
    return true;
}

}  // namespace

namespace clock {

void Enter() {
    g_depth = g_depth + 1;
}

void Leave() {
    g_depth = g_depth - 1;
    if (g_depth == 0 && WorkWaiting()) RunDue();
}

void Reset(TimeMode mode) {
    Stop();
    g_mode = mode;
    g_manualNow = 0;
    g_processed = 0;
    g_stepClock = kNever;
    g_wakeup = kNever;
    g_timeDue = 0;
    g_interruptFlag = 1;
    g_heldListeners.clear();
    g_timeStarted = false;
    g_machineInUse = false;
}

bool StartRealTime() {
    if (!InstallSignalHandler()) return false;
    sigset_t signal;
    sigemptyset(&signal);
    sigaddset(&signal, TimerSignal());
    pthread_sigmask(SIG_UNBLOCK, &signal, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = TimerSignal();
    event.sigev_notify_thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    if (timer_create(CLOCK_MONOTONIC, &event, &g_timer) != 0) return false;
    g_timerCreated = true;
    // Machine time starts here, at 0: every device made since Reset (the
    // audio output's first frame among them) noted its start at 0.
    g_epochNs = RunningHostNs();
    g_timeStarted = true;
    g_processed = 0;
    g_timerActive = 1;
    ArmTimer();
    return true;
}

void Stop() {
    g_timerActive = 0;
    g_timerPending = 0;
    if (g_timerCreated) timer_delete(g_timer);
    g_timerCreated = false;
}

bool RawInterruptFlag() {
    return g_interruptFlag != 0;
}
void SetRawInterruptFlag(bool enabled) {
    g_interruptFlag = enabled ? 1 : 0;
}

void DeliverPending() {
    std::uint32_t vector = 0;
    while (g_interruptFlag && pic::Acknowledge(&vector)) {
        CallVector(vector);
        g_deliveries = g_deliveries + 1;
    }
}

void BeforePitChange() {
    if (!g_timerActive) return;
    // An edge that passed before the new count must still raise its request
    // (inside a step, the count changes at the step's own clock).
    const std::uint64_t now = NowClocks();
    if (now > g_processed && pit::NextIrqAfter(g_processed) <= now) {
        pic::Raise(0);
        g_processed = now;
    }
}

void PitChanged() {
    ArmTimer();
}

}  // namespace clock

std::int64_t RunningHostNs() {
    for (;;) {
        const std::uint32_t before = g_stopSequence.load();
        if ((before & 1) != 0) continue;  // a note being written on another thread
        const std::int64_t began = g_stopBeganNs.load();
        const std::int64_t stopped = g_stoppedNs.load();
        const std::int64_t now = began != 0 ? began : HostNs();
        if (g_stopSequence.load() == before) return now - stopped;
    }
}

void NoteProcessStop() {
    StopNote note;
    if (g_stopBeganNs.load() == 0) g_stopBeganNs.store(std::max<std::int64_t>(HostNs(), 1));
}

void NoteProcessContinue() {
    StopNote note;
    const std::int64_t began = g_stopBeganNs.load();
    if (began == 0) return;
    const std::int64_t now = HostNs();
    const std::int64_t stopped = g_stoppedNs.load() + std::max<std::int64_t>(now - began, 0);
    g_stoppedNs.store(stopped);
    g_stopBeganNs.store(0);
    g_continuedAtNs.store(std::max<std::int64_t>(now - stopped, 1));
}

bool JustStopped() {
    if (g_stopBeganNs.load() != 0) return true;
    const std::int64_t continued = g_continuedAtNs.load();
    return continued != 0 && RunningHostNs() - continued < kAfterStopNs;
}

std::uint64_t NowClocks() {
    if (g_mode != TimeMode::RealTime) return g_manualNow;
    return g_stepClock != kNever ? g_stepClock : HostNowClocks();
}

bool MachineInUse() {
    return g_machineInUse;
}

void NoteMachineUse() {
    g_machineInUse = true;
}

void AdvanceClocks(std::uint64_t clocks) {
    if (g_mode != TimeMode::Manual) return;
    NoteMachineUse();
    clock::Scope scope;
    const std::uint64_t room = kNever - 1 - g_manualNow;
    const std::uint64_t target = g_manualNow + (clocks < room ? clocks : room);
    for (;;) {
        const std::uint64_t edge = pit::NextIrqAfter(g_manualNow);
        const std::uint64_t next = edge < g_wakeup ? edge : g_wakeup;
        if (next > target) break;
        g_manualNow = next;
        Step(next, edge == next);
    }
    if (g_manualNow < target) {
        g_manualNow = target;
        CallListeners(target);
    }
}

void AdvanceSeconds(double seconds) {
    if (!(seconds > 0)) return;
    AdvanceClocks(static_cast<std::uint64_t>(std::llround(seconds * kPitClockHz)));
}

TimeListener::TimeListener(Device& device) : device_(device) {
    clock::Scope scope;
    g_listeners.push_back(this);
}

TimeListener::~TimeListener() {
    clock::Scope scope;
    g_listeners.erase(std::find(g_listeners.begin(), g_listeners.end(), this));
}

void TimeListener::Call(std::uint64_t nowClocks) {
    device_.OnTime(nowClocks);
}

void AddTimeListener(TimedCallback listener) {
    clock::Scope scope;
    g_heldListeners.push_back(std::make_unique<CallbackListener>(std::move(listener)));
}

void ScheduleWakeup(std::uint64_t clock) {
    clock::Scope scope;
    const std::uint64_t now = g_mode == TimeMode::RealTime ? g_processed : g_manualNow;
    if (clock <= now) clock = now + 1;
    if (clock < g_wakeup) g_wakeup = clock;
    ArmTimer();
}

void DisableInterrupts() {
    g_interruptFlag = 0;
}

void EnableInterrupts() {
    g_interruptFlag = 1;
    if (pic::RequestWaiting()) {
        clock::Scope scope;
        clock::DeliverPending();
    }
}

bool InterruptsEnabled() {
    return g_interruptFlag != 0;
}

void RaiseIrq(int irq) {
    clock::Scope scope;
    pic::Raise(irq);
}

// The longest one idle call waits for an interrupt: a tick of the BIOS
// clock, for a program that masked the timer or cleared the flag.
constexpr std::int64_t kIdleLimitNs = 55000000;

void Idle(int inputFd) {
    if (g_mode != TimeMode::RealTime) return;
    const std::sig_atomic_t seen = g_deliveries;
    // The timer signal is held off from the check to the wait, and let in
    // only while waiting, so that an interrupt between them is not missed.
    sigset_t timerSignal;
    sigemptyset(&timerSignal);
    sigaddset(&timerSignal, TimerSignal());
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &timerSignal, &previous);
    sigset_t waiting = previous;
    sigdelset(&waiting, TimerSignal());
    // The host's clock, not the machine's: a machine whose time never
    // started (the host refused the timer) still waits only this long.
    const std::int64_t until = HostNs() + kIdleLimitNs;
    while (g_deliveries == seen) {
        const std::int64_t ns = until - HostNs();
        if (ns <= 0) break;
        timespec left{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
        pollfd input{inputFd, POLLIN, 0};
        const int ready = ppoll(inputFd >= 0 ? &input : nullptr, inputFd >= 0 ? 1 : 0, &left,
                                &waiting);  // EINTR once the handler has run
        if (ready > 0) break;               // input came
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace vnpc
