#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vntest {
namespace {

// The size the demo and the console expect of a terminal.
inline constexpr unsigned short kTerminalRows = 25;
inline constexpr unsigned short kTerminalColumns = 80;
// Exit statuses of a child that never reached its program.
inline constexpr int kNoFolderStatus = 126;
inline constexpr int kNoProgramStatus = 127;

bool IsTerminal(Input input) {
    return input == Input::Terminal || input == Input::PlainTerminal;
}

// Both ends close on exec; the child's copies made by dup2 stay open.
void MakePipe(int& readEnd, int& writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    readEnd = ends[0];
    writeEnd = ends[1];
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

int OpenInputFile(const ChildOptions& options) {
    const int f =
        open(options.fileInputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (f < 0 || write(f, options.fileBytes.data(), options.fileBytes.size()) !=
                     static_cast<ssize_t>(options.fileBytes.size()))
        std::abort();
    close(f);
    return open(options.fileInputPath.c_str(), O_RDONLY | O_CLOEXEC);
}

// A program run by a test starts as from a terminal, whatever the test's
// own process was started with or has set since: every signal at its
// default action and none blocked. (A shell runs a job in the background
// with interrupt and quit ignored, and an ignored signal stays ignored
// across exec: the Ctrl-C and Ctrl-\ of a test would then do nothing.)
void DefaultSignals() {
    for (int signalNumber = 1; signalNumber < NSIG; signalNumber++) signal(signalNumber, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// write(2) to a child's input that raises no SIGPIPE when the child has
// closed it (EPIPE instead), and leaves the test's process as it was: the
// signal is blocked on this thread for the write only, and one it raised is
// taken back before it is unblocked.
ssize_t WriteNoBrokenPipe(int fd, const char* bytes, std::size_t count) {
    sigset_t brokenPipe;
    sigset_t previous;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t written = write(fd, bytes, count);
    const int writeError = errno;
    if (written < 0 && writeError == EPIPE && !pendingBefore) {
        const timespec now{};
        sigtimedwait(&brokenPipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = writeError;
    return written;
}

}  // namespace

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Child::Child(const std::string& program, const ChildOptions& options) {
    Start(program, options);
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments, Input input,
             const std::string& fileBytes, const std::string& scratchFile,
             const std::vector<std::string>& environment) {
    ChildOptions options;
    options.args = arguments;
    options.input = input;
    options.env = environment;
    options.fileBytes = fileBytes;
    options.fileInputPath = scratchFile;
    Start(program, options);
}

void Child::Start(const std::string& program, const ChildOptions& options) {
    const Input input = options.input;
    std::vector<std::string> all{program};
    all.insert(all.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int inputRead = -1;
    int outputWrite = -1;
    int errorsWrite = -1;
    int fileInput = -1;
    if (IsTerminal(input)) {
        winsize size{};
        size.ws_row = kTerminalRows;
        size.ws_col = kTerminalColumns;
        if (openpty(&terminal_, &terminalSide_, nullptr, nullptr, &size) != 0) std::abort();
        fcntl(terminal_, F_SETFD, FD_CLOEXEC);
        // The test keeps this side open: the settings stay readable after the child.
        fcntl(terminalSide_, F_SETFD, FD_CLOEXEC);
        // Taken before the child runs: once it runs it may already be in raw mode.
        if (tcgetattr(terminalSide_, &initialSettings_) != 0) std::abort();
    } else {
        MakePipe(output_, outputWrite);
        MakePipe(errorsFd_, errorsWrite);
    }
    if (input == Input::Pipe) MakePipe(inputRead, input_);
    if (input == Input::File) fileInput = OpenInputFile(options);
    const int nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
        rlimit noCore{0, 0};  // the fatal endings leave no core files behind
        setrlimit(RLIMIT_CORE, &noCore);
        DefaultSignals();
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(kNoFolderStatus);
        for (const auto& setting : options.env) putenv(const_cast<char*>(setting.c_str()));
        if (input == Input::Terminal) {
            if (login_tty(terminalSide_) != 0) _exit(kNoProgramStatus);
        } else if (input == Input::PlainTerminal) {
            setpgid(0, 0);
            dup2(terminalSide_, 0);
            dup2(terminalSide_, 1);
            dup2(terminalSide_, 2);
        } else {
            dup2(outputWrite, 1);
            dup2(errorsWrite, 2);
            if (input == Input::Pipe) dup2(inputRead, 0);
            if (input == Input::Nothing) dup2(nullInput, 0);
            if (input == Input::File) dup2(fileInput, 0);
            if (input == Input::Closed) close(0);
        }
        execv(argv[0], argv.data());
        _exit(kNoProgramStatus);
    }
    for (int fd : {inputRead, outputWrite, errorsWrite, fileInput, nullInput}) {
        if (fd >= 0) close(fd);
    }
}

Child::~Child() {
    if (pid_ > 0 && !ended_) Kill();
    for (int* fd : {&input_, &output_, &errorsFd_, &terminal_, &terminalSide_}) CloseFd(*fd);
}

bool Child::Type(const std::string& bytes) {
    const int fd = terminal_ >= 0 ? terminal_ : input_;
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A child that closed its input makes Type fail instead of ending the test.
        const ssize_t n = WriteNoBrokenPipe(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
    }
    return true;
}

void Child::CloseInput() {
    CloseFd(input_);
}

void Child::HangUp() {
    CloseFd(terminal_);
    CloseFd(terminalSide_);
}

bool Child::Resize(unsigned short rows, unsigned short columns) {
    if (terminal_ < 0) return false;
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    return ioctl(terminal_, TIOCSWINSZ, &size) == 0;
}

void Child::Signal(int signalNumber) {
    if (pid_ > 0 && !ended_) kill(pid_, signalNumber);
}

bool Child::ReadSome(int limitMs) {
    const long long giveUp = MonotonicMs() + limitMs;
    for (;;) {
        pollfd fds[2];
        std::string* into[2];
        int* owner[2];
        nfds_t count = 0;
        for (auto [fd, text] : {std::pair{&terminal_, &seen_}, std::pair{&output_, &seen_},
                                std::pair{&errorsFd_, &errors_}}) {
            if (*fd < 0) continue;
            fds[count] = pollfd{*fd, POLLIN, 0};
            into[count] = text;
            owner[count++] = fd;
        }
        if (count == 0) {
            if (limitMs > 0) usleep(1000);  // nothing left to read: no busy loop
            return false;
        }
        const long long left = std::max(0LL, giveUp - MonotonicMs());
        if (poll(fds, count, static_cast<int>(left)) <= 0) return false;
        bool got = false;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
                if (into[i] == &seen_) bytesRead_ += static_cast<std::size_t>(n);
                got = true;
            } else if (owner[i] != &terminal_) {
                CloseFd(*owner[i]);  // the end of that stream
            } else {
                return false;  // a terminal whose other side has gone
            }
        }
        if (got) return true;
    }
}

void Child::ReadFor(int ms) {
    const long long until = MonotonicMs() + ms;
    for (long long left = ms; left > 0; left = until - MonotonicMs()) {
        ReadSome(static_cast<int>(left));
    }
}

bool Child::WaitForOutput(const std::string& text, int limitMs) {
    const long long giveUp = MonotonicMs() + limitMs;
    while (seen_.find(text) == std::string::npos) {
        const long long left = giveUp - MonotonicMs();
        if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
    return true;
}

termios Child::TerminalSettings() const {
    termios settings{};
    if (tcgetattr(terminalSide_, &settings) != 0) std::abort();
    return settings;
}

bool Child::Reap(int flags, Ending& ending) {
    if (ended_) {
        ending = ending_;
        return true;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, flags, &usage) != pid_) return false;
    ending = Ending{};
    if (WIFSTOPPED(status)) {
        ending.stopped = true;
        ending.signal = WSTOPSIG(status);
        return true;
    }
    ended_ = true;
    ending.exited = WIFEXITED(status);
    ending.status = ending.exited ? WEXITSTATUS(status) : -1;
    ending.signaled = WIFSIGNALED(status);
    ending.signal = ending.signaled ? WTERMSIG(status) : 0;
    ending.usage = usage;
    ending_ = ending;
    while (ReadSome(0)) {
    }
    return true;
}

Ending Child::Wait(int limitMs, bool untilStopped) {
    Ending ending;
    const long long giveUp = MonotonicMs() + limitMs;
    for (;;) {
        if (Reap(WNOHANG | (untilStopped ? WUNTRACED : 0), ending)) return ending;
        if (MonotonicMs() >= giveUp) {
            ending.timedOut = true;
            return ending;
        }
        ReadSome(10);
    }
}

bool Child::Ended(Ending& ending) {
    return Reap(WNOHANG, ending);
}

Ending Child::Kill() {
    Ending ending;
    if (!ended_) kill(pid_, SIGKILL);
    while (!Reap(0, ending) && errno == EINTR) {
    }
    return ending;
}

}  // namespace vntest
