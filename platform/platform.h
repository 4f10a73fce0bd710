// The thin platform layer: everything the library (lib/) and the driver
// loader (drivers/) need from the machine they run on. Nothing in lib/ or
// drivers/ reaches the machine, the host OS or the C library's I/O except
// through these calls.
//
// The hosted backend (this repository) runs over the emulated PC in machine/;
// a DOS backend would implement the same calls over DPMI and real ports.
#ifndef VARNEK_PLATFORM_H
#define VARNEK_PLATFORM_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "drivers/driver_abi.h"

// ---------------------------------------------------------------- console
// Output reaches the terminal at once, also text without a newline.
int PlatformPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int PlatformPuts(const char* line);  // the line, then a newline
// Non-zero when a key is waiting. When none waits, the host idles for a
// moment (as a DPMI host's idle call does), so a busy poll does not burn a core.
int PlatformKeyWaiting();
// One key code, without echo; waits when no key is waiting. When input is
// closed for good it returns the code PlatformKeyInputClosed.
int PlatformReadKey();
inline constexpr int PlatformKeyInputClosed = 'q';

// The library is about to use the sound hardware (it loads its drivers): a
// host whose sound output takes a while to open starts opening it now, in
// the background. Nothing on a PC.
void PlatformPrepareSound();

// ---------------------------------------------------------------- process
[[noreturn]] void PlatformExit(int status);

// ---------------------------------------------------------------- buffered streams (C stdio)
std::FILE* PlatformFopen(const char* name, const char* mode);
int PlatformFclose(std::FILE* stream);
std::size_t PlatformFread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
int PlatformFgetc(std::FILE* stream);
int PlatformFseekCurrent(std::FILE* stream, long offset);  // 0 on success
// Bytes from the stream's position to the end of its file; -1 when the
// stream has no known end. What a loader may at most still read from it.
long long PlatformStreamBytesLeft(std::FILE* stream);

// ---------------------------------------------------------------- unbuffered files (descriptors)
enum class SeekFrom { Start, Current };
int PlatformOpenRead(const char* name);  // read-only, binary; -1 on failure
// Bytes read (0 at end of file), -1 on error.
long PlatformRead(int file, void* buffer, std::uint32_t count);
// New position from the start of the file, -1 on failure.
long long PlatformSeek(int file, long long offset, SeekFrom from);
int PlatformClose(int file);

// ---------------------------------------------------------------- heap
// Every block can hold code that is then run (driver sections live here):
// all blocks come from one arena that is readable, writable and executable.
void* PlatformMalloc(std::uint32_t size);
void* PlatformCalloc(std::uint32_t count, std::uint32_t size);  // zero-filled
void PlatformFree(void* block);

// ---------------------------------------------------------------- I/O ports
std::uint8_t PlatformInByte(std::uint16_t port);
std::uint16_t PlatformInWord(std::uint16_t port);
void PlatformOutByte(std::uint16_t port, std::uint8_t value);
void PlatformOutWord(std::uint16_t port, std::uint16_t value);

// ---------------------------------------------------------------- interrupt flag
void PlatformDisableInterrupts();
void PlatformEnableInterrupts();

// ---------------------------------------------------------------- interrupt vectors
struct FarPointer {
    std::uint32_t offset;
    std::uint16_t selector;
};
inline constexpr std::uint32_t PlatformVectorCount = 256;
// The selector under which the program's own code runs.
std::uint16_t PlatformCodeSelector();
// Vector numbers of 256 or more are refused: the get returns {0, 0}, the set
// changes nothing and returns false.
FarPointer PlatformGetVector(std::uint32_t number);
bool PlatformSetVector(std::uint32_t number, FarPointer handler);
inline FarPointer PlatformFarPointerTo(VnInterruptHandler handler) {
    return FarPointer{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handler)),
                      PlatformCodeSelector()};
}

// ---------------------------------------------------------------- software interrupts
// Loads the six registers from `in`, issues interrupt `number` in protected
// mode, stores the registers and the carry word into `out` (which may be
// `in`) and returns EAX. A number of 256 or more is refused: nothing is
// read or written and the result is 0xFFFFFFFF.
std::uint32_t PlatformCallInterrupt(std::uint32_t number, const InterruptRegisters* in,
                                    InterruptRegisters* out);

// ---------------------------------------------------------------- interrupt entry and exit
// Bracket the body of an interrupt handler. On the hosted machine the signal
// frame saves and restores the interrupted code's registers; these mark the
// handler's extent for the machine.
void PlatformInterruptEntry();
void PlatformInterruptExit();
// Calls a previous handler as an interrupt would (flags pushed, far call);
// that handler returns with an interrupt return.
void PlatformChainInterrupt(FarPointer handler);

#endif  // VARNEK_PLATFORM_H
