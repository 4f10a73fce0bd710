// The player's full-screen display on a terminal: the terminal's second
// screen with the cursor hidden while the player runs, each frame drawn over
// the last in one write. The first screen and the cursor come back on every
// way out: Leave, normal exit and, through the machine's one registry of
// terminating signals, Ctrl-C, SIGTERM and the rest; while the user keeps
// the player stopped (Ctrl-Z) the shell's screen is seen, and the second
// screen comes back on the continue. (The console layer of the platform
// restores the terminal's own settings the same ways.)
#ifndef VARNEK_TOOLS_VNPLAY_TERMINAL_SCREEN_H
#define VARNEK_TOOLS_VNPLAY_TERMINAL_SCREEN_H

#include <string>
#include <vector>

namespace vnplay {

void EnterFullScreen();
void LeaveFullScreen();  // idempotent; also safe in a signal handler
void DrawFrame(const std::vector<std::string>& lines);

}  // namespace vnplay

#endif  // VARNEK_TOOLS_VNPLAY_TERMINAL_SCREEN_H
