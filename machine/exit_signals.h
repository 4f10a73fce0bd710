// The one owner of the signals that end the process. Every layer that must
// finish something before the process goes (the capture file's header, the
// terminal's settings) registers a finisher here instead of installing its
// own handlers on top of another layer's.
#ifndef VARNEK_MACHINE_EXIT_SIGNALS_H
#define VARNEK_MACHINE_EXIT_SIGNALS_H

namespace vnpc::exit_signals {

// Runs in a signal handler: async-signal-safe work only, and idempotent
// (a finisher may also run on the main line before or after).
using Finisher = void (*)();

// On a terminating signal (interrupt, termination, hang-up, quit, broken
// pipe, abort, and the faults) the finishers run, the latest registered
// first; then the handler that was there before the first registration
// runs, if any, and the process ends with the signal's default action, so
// that its exit status still names the signal. A signal the process was
// started with ignored stays ignored. Registering a finisher twice keeps
// one entry; false when the table is full. Main line, or a thread of the
// machine's own (never a signal handler).
bool Add(Finisher finisher);
void Remove(Finisher finisher);

// Raises `signal_number` with its default action (unblocked for the
// calling thread): ends the process, or stops it for the stop signals.
void RaiseWithDefaultAction(int signal_number);

}  // namespace vnpc::exit_signals

#endif  // VARNEK_MACHINE_EXIT_SIGNALS_H
