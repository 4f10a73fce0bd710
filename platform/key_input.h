// The hosted console's keyboard, for a program that hands the library's
// banner a key of its own (tools/common/library_session.h) before it reads
// the user's keys from the terminal.
#ifndef VARNEK_PLATFORM_KEY_INPUT_H
#define VARNEK_PLATFORM_KEY_INPUT_H

// Takes the terminal's raw mode for the keys now, as the first key call
// would, and reads no key: one the user typed already, even before the
// program started, stays in the terminal for the program's own reads.
void PlatformPrepareKeyInput();

// A screen of the program's own on the terminal (a full screen drawn in
// the terminal's second screen): `leave` runs when the user stops the
// program (Ctrl-Z), before the terminal's settings go back, so that the
// shell is seen again; `back` when it continues in the foreground, once
// its raw mode is taken again. Both run in a signal handler:
// async-signal-safe work only.
void PlatformKeepScreenOnStop(void (*leave)(), void (*back)());

#endif  // VARNEK_PLATFORM_KEY_INPUT_H
