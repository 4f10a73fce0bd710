// The full-screen display; see terminal_screen.h.
#include "tools/vnplay/terminal_screen.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "machine/exit_signals.h"
#include "platform/key_input.h"
#include "tools/vnplay/screen.h"

namespace vnplay {
namespace {

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";  // second screen, no cursor, cleared
constexpr char kLeave[] = "\x1b[?25h\x1b[?1049l";         // cursor shown, first screen back
constexpr char kHome[] = "\x1b[H";
constexpr char kClearToLineEnd[] = "\x1b[K";
constexpr char kClearBelow[] = "\x1b[J";

// Set on the main line before the finisher that reads it is registered.
volatile sig_atomic_t g_fullScreen = 0;
// Left for a stop of the program (Ctrl-Z), to be taken again on its continue.
volatile sig_atomic_t g_leftForStop = 0;

// Async-signal-safe: write is.
void WriteAll(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, size);
        if (n <= 0) return;
        text += n;
        size -= std::size_t(n);
    }
}

void LeaveAtExit() {
    LeaveFullScreen();
}

// The shell is seen while the player is stopped; on the continue the second
// screen comes back cleared, and the next frame fills it. Signal handler.
void LeaveForStop() {
    if (g_fullScreen == 0) return;
    g_leftForStop = 1;
    LeaveFullScreen();
}

void ReturnAfterStop() {
    if (g_leftForStop == 0) return;
    g_leftForStop = 0;
    g_fullScreen = 1;
    WriteAll(kEnter, sizeof kEnter - 1);
}

}  // namespace

void EnterFullScreen() {
    g_fullScreen = 1;
    vnpc::exit_signals::Add(LeaveFullScreen);
    static bool atExitRegistered = false;
    if (!atExitRegistered) std::atexit(LeaveAtExit);
    atExitRegistered = true;
    PlatformKeepScreenOnStop(LeaveForStop, ReturnAfterStop);
    WriteAll(kEnter, sizeof kEnter - 1);
}

void LeaveFullScreen() {
    if (g_fullScreen == 0) return;
    g_fullScreen = 0;
    WriteAll(kLeave, sizeof kLeave - 1);
}

// The window as it is now: the user may resize it at any time.
void DrawFrame(const std::vector<std::string>& lines) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) size = winsize{};
    std::string frame = kHome;
    for (const std::string& line : FitToWindow(lines, size.ws_row, size.ws_col))
        frame += line + kClearToLineEnd + "\r\n";
    frame += kClearBelow;
    WriteAll(frame.data(), frame.size());
}

}  // namespace vnplay
