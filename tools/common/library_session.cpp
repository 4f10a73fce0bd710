// The tools' session with the library; see library_session.h.
#include "tools/common/library_session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/platform.h"

namespace vntools {

std::string ProgramFolder() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path().string();
}

std::int8_t InitQuietly(SetupRecord& setup, std::int8_t voicesWanted, bool keysFromTerminal) {
    if (keysFromTerminal) PlatformKeyWaiting();
    sigset_t held, previous;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &previous);
    std::fflush(stdout);
    const int savedIn = dup(STDIN_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int key[2] = {-1, -1};
    if (pipe(key) == 0) {
        const char any = ' ';
        if (write(key[1], &any, 1) != 1) { /* the read then finds the pipe closed: no wait either */
        }
        close(key[1]);
        dup2(key[0], STDIN_FILENO);
        close(key[0]);
    }
    if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
    const std::int8_t result = VN_Init(&setup, voicesWanted);
    std::fflush(stdout);
    for (const auto& [saved, target] :
         {std::pair{savedIn, STDIN_FILENO}, {savedOut, STDOUT_FILENO}}) {
        if (saved < 0) continue;
        dup2(saved, target);
        close(saved);
    }
    if (quiet >= 0) close(quiet);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

void EndLibrarySession() {
    VN_RemoveTimer();
    VN_Shutdown();
}

}  // namespace vntools
