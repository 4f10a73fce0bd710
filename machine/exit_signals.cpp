// The handlers of the terminating signals, installed once per process.
#include "machine/exit_signals.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <mutex>

namespace vnpc::exit_signals {
namespace {

// Keeps a small table of callbacks and runs them when a signal is about to end the process. The
// first registration hooks the signals and saves the actions it replaces; later ones only edit the
// table, under a mutex and with those signals blocked in the calling thread. On delivery the
// handler walks the table backwards, chains to the saved action, then raises the signal again with
// its default action.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
                                  SIGABRT, SIGSEGV, SIGBUS, SIGFPE,  SIGILL};
constexpr std::size_t kMaxFinishers = 8;

// Written with the ending signals blocked and g_registry held (the live
// output's opener may register the capture that stands in for it while the
// main line registers its own); read by the handler, which takes no lock.
Finisher volatile g_finishers[kMaxFinishers] = {};
volatile std::size_t g_finisherCount = 0;
// Indexed directly by signal number; filled just for the signals that InstallOnce hooks.
struct sigaction g_previousAction[NSIG];
bool g_installed = false;
std::mutex g_registry;

void RunPreviousHandler(int signal_number, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previousAction[signal_number];
    // SA_SIGINFO tells which handler member was set, so it must be tested before either one is
    // called.
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal_number, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
    }
}

void OnEndingSignal(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    // Counting down to 1 and indexing i - 1 keeps the unsigned counter from wrapping: with two
    // entries, slots 1 and 0 run.
    for (std::size_t i = g_finisherCount; i > 0; i--) {
        const Finisher finisher = g_finishers[i - 1];
        if (finisher != nullptr) finisher();
    }
    RunPreviousHandler(signal_number, info, context);
    RaiseWithDefaultAction(signal_number);
    errno = saved_errno;
}

// Called with g_registry held, which is why a plain bool is enough.
void InstallOnce() {
    if (g_installed) return;
    g_installed = true;
    for (int signal_number : kEndingSignals) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        // A signal the program was started with ignored stays ignored (nohup).
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
        // Saved before the new handler goes in, since a signal may arrive right after that.
        g_previousAction[signal_number] = previous;
        struct sigaction action {};
        action.sa_sigaction = &OnEndingSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

// Keeps the handler from seeing the table half changed.
class BlockEndingSignals {
  public:
    BlockEndingSignals() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal_number : kEndingSignals) sigaddset(&ending, signal_number);
        pthread_sigmask(SIG_BLOCK, &ending, &previous_);
    }
    ~BlockEndingSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockEndingSignals(const BlockEndingSignals&) = delete;
    BlockEndingSignals& operator=(const BlockEndingSignals&) = delete;

  private:
    sigset_t previous_;
};

}  // namespace

bool Add(Finisher finisher) {
    if (finisher == nullptr) return false;
    // Blocked before the lock is taken and restored after it is released, so a finisher never
    // interrupts this thread while it holds the mutex.
    BlockEndingSignals blocked;
    const std::lock_guard<std::mutex> lock(g_registry);
    InstallOnce();
    for (std::size_t i = 0; i < g_finisherCount; i++) {
        if (g_finishers[i] == finisher) return true;
    }
    // Tested after the duplicate search, so adding a present finisher again succeeds even with all
    // 8 slots taken.
    if (g_finisherCount == kMaxFinishers) return false;
    // The slot is filled before the count grows to cover it.
    g_finishers[g_finisherCount] = finisher;
    g_finisherCount = g_finisherCount + 1;
    return true;
}

void Remove(Finisher finisher) {
    BlockEndingSignals blocked;
    const std::lock_guard<std::mutex> lock(g_registry);
    for (std::size_t i = 0; i < g_finisherCount; i++) {
        if (g_finishers[i] != finisher) continue;
        // Closing the gap keeps registration order: removing A from A, B, C leaves B, C, and the
        // spare last slot is cleared.
        for (std::size_t j = i + 1; j < g_finisherCount; j++) g_finishers[j - 1] = g_finishers[j];
        g_finisherCount = g_finisherCount - 1;
        g_finishers[g_finisherCount] = nullptr;
        return;
    }
}

void RaiseWithDefaultAction(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    // The default action is set before unblocking, so an already pending instance cannot enter the
    // old handler. Inside a handler its own signal is blocked, and without the unblocking raise
    // would leave it pending.
    sigaction(signal_number, &default_action, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
}

}  // namespace vnpc::exit_signals
