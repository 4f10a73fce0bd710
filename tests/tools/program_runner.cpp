/*
 * Runs a program as a child process, on three pipes or on a pseudo-terminal, and collects its
 * output, its exit status or ending signal, and whether it ran out of time. Both runners fork into
 * ExecChild and then work in rounds of at most about 10 ms of waiting: drain the output, show
 * everything read so far to a StepFeeder, and write the keys it releases. With pipes the rounds
 * end when both output streams close, on a terminal also when the child itself ends. The scratch
 * folder and file helpers at the end stand apart from the runners.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace vntest {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// In the child: the folder, the environment, then the program.
[[noreturn]] void ExecChild(const std::string& program, const RunOptions& options) {
    // _exit leaves without running the exit handlers or flushing the stdio buffers that fork
    // copied from the parent. Status 126 means the folder could not be entered, 127 below that the
    // program could not be started.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer instead of copying the text, so the entries must stay alive until
    // execve has read them.
    for (const std::string& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // An ignored signal stays ignored across execve, and RunProgram ignores SIGPIPE in the parent,
    // so the default is put back for the program.
    signal(SIGPIPE, SIG_DFL);
    // execve does not search PATH: the program must be given as a path, and a relative one counts
    // from the new folder.
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
}

// Drain reads until nothing is left, which would block on a quiet child without this flag.
void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Appends what can be read now; false once the descriptor has nothing more.
bool Drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;  // end of file, or EIO from a terminal whose other side closed
    }
}

void Finish(pid_t pid, RunResult& result, bool kill_it) {
    if (kill_it) {
        kill(pid, SIGKILL);
        result.timedOut = true;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        // A child that exits by itself just before the kill still has its status recorded, but
        // counts as timed out, not as exited.
        result.exited = !result.timedOut;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// Feeds the input steps one after the other as their conditions come true.
class StepFeeder {
  public:
    // The steps are held by reference and Due returns pointers into them, so the vector must
    // outlive the feeder and stay unchanged.
    explicit StepFeeder(const std::vector<InputStep>& steps) : steps_(steps) {}
    bool Done() const { return next_ == steps_.size(); }
    // The keys of the next step when it is due now, else null.
    const std::string* Due(const std::string& out) {
        if (Done()) return nullptr;
        const InputStep& s = steps_[next_];
        bool ready;
        // A step's predicate wins over its text, and its text over its delay.
        if (s.until) {
            ready = s.until(out);
        } else if (!s.waitFor.empty()) {
            // The search covers all output since the start, so text that appeared before this
            // step's turn releases it at once.
            ready = out.find(s.waitFor) != std::string::npos;
        } else {
            ready = SecondsSince(since_) >= s.delaySeconds;
        }
        if (!ready) return nullptr;
        // The next delay counts from this release. With delays of 0.5 and 0.2 seconds, the second
        // step is due 0.2 seconds after the first was released, not 0.2 seconds after the start.
        since_ = Clock::now();
        return &steps_[next_++].keys;
    }

  private:
    const std::vector<InputStep>& steps_;
    std::size_t next_ = 0;
    Clock::time_point since_ = Clock::now();
};

// Blocking write of all bytes (a pipe or terminal that the child reads).
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        } else {
            // A full non-blocking descriptor, such as the terminal's, is tried again after a
            // millisecond, so a slow reader loses no bytes.
            usleep(1000);
        }
    }
    return true;
}

}  // namespace

RunResult RunProgram(const std::string& program, const RunOptions& options) {
    // Writing to a child that has closed its input would otherwise kill the test process; now
    // write fails and WriteAll returns false.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
        // If the child kept its copy of in[1], its own standard input would never reach end of
        // file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        ExecChild(program, options);
    }
    // The parent's copies of the write ends must go, or reads would never report end of file and
    // the loop would run until the timeout.
    close(in[0]), close(out[1]), close(err[1]);
    SetNonBlocking(out[0]), SetNonBlocking(err[0]);
    RunResult result;
    // One write: up to the pipe's atomic size the child finds it all at once.
    int inFd = in[1];
    if (!options.input.empty() && !WriteAll(inFd, options.input)) close(inFd), inFd = -1;
    StepFeeder feeder(options.steps);
    // Without steps the input closes right away, so a program that reads on past the given input
    // sees end of file.
    if (inFd >= 0 && feeder.Done()) close(inFd), inFd = -1;
    bool outOpen = true, errOpen = true;
    const auto start = Clock::now();
    while (outOpen || errOpen) {
        if (SecondsSince(start) > options.timeoutSeconds) break;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        // The short wait lets delayed steps and the timeout be checked even while the child prints
        // nothing.
        poll(fds, 2, 10);
        if (outOpen) outOpen = Drain(out[0], result.out);
        if (errOpen) errOpen = Drain(err[0], result.err);
        if (inFd >= 0) {
            if (const std::string* keys = feeder.Due(result.out)) {
                if (!WriteAll(inFd, *keys)) close(inFd), inFd = -1;
            }
            if (inFd >= 0 && feeder.Done()) close(inFd), inFd = -1;
        }
    }
    if (inFd >= 0) close(inFd);
    const bool timedOut = outOpen || errOpen;
    close(out[0]), close(err[0]);
    Finish(pid, result, timedOut);
    return result;
}

RunResult RunInTerminal(const std::string& program, const RunOptions& options) {
    int master = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) ExecChild(program, options);
    SetNonBlocking(master);
    RunResult result;
    if (!options.input.empty()) WriteAll(master, options.input);
    StepFeeder feeder(options.steps);
    const auto start = Clock::now();
    bool open = true;
    bool exited = false;
    int status = 0;
    while (open && SecondsSince(start) <= options.timeoutSeconds) {
        pollfd fd = {master, POLLIN, 0};
        poll(&fd, 1, 10);
        open = Drain(master, result.out);
        if (const std::string* keys = feeder.Due(result.out)) WriteAll(master, *keys);
        // The terminal stays open while the child's own children hold it; the
        // child's end is what counts.
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            // Picks up what the child wrote between the last drain and its end.
            Drain(master, result.out);
            break;
        }
    }
    // The terminal can report the child's end (all its descriptors closed)
    // a moment before the child can be reaped: give it the time left.
    while (!exited && SecondsSince(start) <= options.timeoutSeconds) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
        } else {
            usleep(1000);
        }
    }
    // The settings are read before the master closes, and show whether the program left echo and
    // line input switched on.
    termios after{};
    if (tcgetattr(master, &after) == 0) {
        result.terminalRestored = (after.c_lflag & ECHO) && (after.c_lflag & ICANON);
    }
    close(master);
    if (exited) {
        if (WIFEXITED(status)) {
            result.exited = true;
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    } else {
        Finish(pid, result, true);
    }
    return result;
}

ScratchDir::ScratchDir(const std::string& parent) {
    std::filesystem::create_directories(parent);
    // mkdtemp replaces the six X characters in place, so the string then holds the real folder
    // name.
    std::string pattern = parent + "/scratch-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + parent);
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    // A file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace vntest
