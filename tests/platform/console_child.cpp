// A small program that the console tests run with its standard input on a
// pipe, a file or a pseudo-terminal. It carries out the commands on its
// command line in order and prints what it saw, one line each:
//
//   waiting          "waiting <PlatformKeyWaiting()>"
//   read N           N keys: "key <code>" each
//   status TEXT      TEXT without a newline (a status line)
//   exit N           PlatformExit(N)
//   hold             waits for a signal, for ever
//   fatal N          raises signal N
//   abort            abort()
//   ignore-hangup    SIGHUP ignored from here on, as under nohup
//   exit-with-key    reads one key and exits with its code as the status
//   boot-realtime    boots the machine in real time, without audio output
//   machine          "machine <booted> <real time> <audio output> <capture path>"
//   ticks            waits (at most 3 s) for the BIOS tick count to advance
//                    twice: "ticks advanced" or "ticks stuck"
//   idle N           N waiting tests; "idle <keys found> <milliseconds>"
//   machine-time L   "time L <machine ms> <host ms> ms"
//   give-terminal    hands the terminal's foreground to a process of its own
//                    (ended with this one), as a shell that took the terminal
//                    back from a stopped job does: this one is then in the
//                    background
//   booted-at-exit   prints whether the machine is still booted in an exit
//                    handler of the program ("booted in exit handler <0|1>")
//                    and when the program's static objects are destroyed
//                    ("booted at static destruction <0|1>")
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/clock.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace {

double NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void ReportBootedAtExit() {
    PlatformPrintf("booted in exit handler %d\n", vnpc::Booted() ? 1 : 0);
}

// A static object, so destroyed after every exit handler registered in main.
struct StaticDestructionReport {
    bool wanted = false;
    ~StaticDestructionReport() {
        if (wanted) PlatformPrintf("booted at static destruction %d\n", vnpc::Booted() ? 1 : 0);
    }
};
StaticDestructionReport g_staticReport;

// A process group that sits in the terminal's foreground until this
// process ends.
void GiveTerminalAway() {
    const pid_t parent = getpid();
    const pid_t holder = fork();
    if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        setpgid(0, 0);
        for (;;) pause();
    }
    setpgid(holder, holder);
    signal(SIGTTOU, SIG_IGN);  // this process asks from the foreground, then leaves it
    tcsetpgrp(STDIN_FILENO, holder);
    signal(SIGTTOU, SIG_DFL);
}

int Number(const char* text) {
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        const char* argument = (i + 1 < argc) ? argv[i + 1] : "0";
        if (command == "waiting") {
            PlatformPrintf("waiting %d\n", PlatformKeyWaiting());
        } else if (command == "read") {
            for (int n = Number(argument); n > 0; --n)
                PlatformPrintf("key %d\n", PlatformReadKey());
            ++i;
        } else if (command == "status") {
            PlatformPrintf("%s", argument);
            ++i;
        } else if (command == "exit") {
            PlatformExit(Number(argument));
        } else if (command == "hold") {
            for (;;) pause();
        } else if (command == "fatal") {
            raise(Number(argument));
            ++i;
        } else if (command == "abort") {
            std::abort();
        } else if (command == "ignore-hangup") {
            signal(SIGHUP, SIG_IGN);
        } else if (command == "exit-with-key") {
            PlatformExit(PlatformReadKey());
        } else if (command == "boot-realtime") {
            vnpc::MachineConfig config;
            config.time = vnpc::TimeMode::RealTime;
            config.audioOutput = "none";
            vnpc::Boot(config);
            std::atexit(vnpc::Shutdown);
        } else if (command == "machine") {
            const bool booted = vnpc::Booted();
            const bool real_time = booted && vnpc::Config().time == vnpc::TimeMode::RealTime;
            PlatformPrintf("machine %d %d %s %s\n", booted ? 1 : 0, real_time ? 1 : 0,
                           booted ? vnpc::Config().audioOutput.c_str() : "-",
                           booted ? vnpc::Config().capturePath.c_str() : "-");
        } else if (command == "ticks") {
            const std::uint32_t first = vnpc::BiosTickCount();
            const double give_up = NowMilliseconds() + 3000.0;
            while (vnpc::BiosTickCount() - first < 2 && NowMilliseconds() < give_up) {
            }
            PlatformPuts(vnpc::BiosTickCount() - first >= 2 ? "ticks advanced" : "ticks stuck");
        } else if (command == "idle") {
            const double start = NowMilliseconds();
            int found = 0;
            for (int n = Number(argument); n > 0; --n) found += PlatformKeyWaiting() != 0 ? 1 : 0;
            PlatformPrintf("idle %d %.0f\n", found, NowMilliseconds() - start);
            ++i;
        } else if (command == "machine-time") {
            PlatformPrintf("time %s %.0f %.0f ms\n", argument,
                           static_cast<double>(vnpc::NowClocks()) * 1000.0 / vnpc::kPitClockHz,
                           NowMilliseconds());
            ++i;
        } else if (command == "give-terminal") {
            GiveTerminalAway();
        } else if (command == "booted-at-exit") {
            std::atexit(ReportBootedAtExit);
            g_staticReport.wanted = true;
        } else {
            PlatformPrintf("unknown command %s\n", command.c_str());
            return 2;
        }
    }
    return 0;
}
