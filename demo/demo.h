// The demonstration program: its library objects, shared by the start-up
// and shutdown in main.cpp and the interactive key loop in key_loop.cpp.
#ifndef VARNEK_DEMO_H
#define VARNEK_DEMO_H

#include <cstdint>

#include "lib/varnek.h"

// Zero-filled static storage, handed to the library for the whole run.
extern SetupRecord DemoSetup;
extern InstrumentBank DemoBank;
extern SongRecord DemoSongs[2];
// The element of DemoSongs that was started last.
extern std::int32_t DemoSongIndex;
// The music volume the demo last asked for; it keeps a refused value.
extern std::int32_t DemoMusicVolume;

// Loads the two samples, reads keys until 'q', releases the samples.
void DemoKeyLoop();

// The library's last-error text, or a stand-in when no failure left one.
const char* DemoErrorText();

// Tells the user where the sound goes on this host, on standard error so
// that standard output stays the program's own (sound_note_hosted.cpp).
void DemoReportSoundOutput();

#endif  // VARNEK_DEMO_H
