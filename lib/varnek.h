// VARNEK: the public interface of the sound library.
//
// Calls that can fail return 0 or null and set VN_LastError to one of the
// library's constant texts, quoted below with each call; success is 1 or a
// pointer. A success never clears VN_LastError. The library prints nothing
// but the title banner of VN_Init.
//
// Two contexts share the state below: the main line and the timer
// interrupt. Every shared variable is volatile and written with single
// stores of its own width; nothing is locked. Every call here is for the
// main line only, unless it says otherwise; none may be called from inside
// a driver's Tick or the timer interrupt.
//
// An application calls, in this order: VN_LoadSetup, VN_LoadDrivers
// (drivers/driver_tables.h), VN_Init, VN_SetTimerRate, then the music and
// sample calls, and at the end VN_RemoveTimer and VN_Shutdown.
#ifndef VARNEK_H
#define VARNEK_H

#include <cstdint>
#include <cstdio>

#include "drivers/driver_abi.h"
#include "drivers/driver_tables.h"
#include "drivers/last_error.h"
#include "platform/platform.h"

// ------------------------------------------------------------ setup file
// Reads the 47-byte setup record from `fileName` into `record`. 1 on
// success; 0 with "Could not load SETUP file!" when the file does not open
// (the record untouched), or "Bad SETUP file!" when fewer than 47 bytes
// could be read (the record then holds what was read and must not be used).
int VN_LoadSetup(SetupRecord* record, const char* fileName);

// ------------------------------------------------------------ library core
// The library's state, written on the main line and read by the timer
// interrupt to choose which driver's Tick it calls. All 0 at program start.
extern volatile std::uint8_t VN_DigitalOk;       // the DIGITAL driver initialised
extern volatile std::uint8_t VN_MidiOk;          // the MIDI driver initialised
extern volatile std::uint8_t VN_Initialised;     // VN_Init has passed its DIGITAL steps
extern volatile std::uint8_t VN_SongPlaying;     // a song plays (VN_PlaySong .. VN_StopSong)
extern volatile std::int32_t VN_DigitalRunning;  // digital output runs
extern volatile std::int16_t VN_VoiceCount;      // voices the DIGITAL driver granted

// Prints the title banner, waits for a key, initialises the DIGITAL driver
// with `voicesWanted` (the voices it grants land in VN_VoiceCount), starts
// digital output, then initialises the MIDI driver, whether or not the
// DIGITAL driver came up. 1 when both drivers initialised; 0 otherwise, with
// "Error initializing the DIGITAL card." or "Error initializing the MIDI
// card." (the MIDI text when both failed). A digital output that does not
// start sets "Error starting DIGITAL driver for playback." without changing
// the result. Needs a successful VN_LoadDrivers.
std::int8_t VN_Init(SetupRecord* setup, std::int8_t voicesWanted);
// Stops the song flag and the ticks, stops digital output, then closes the
// MIDI driver and the DIGITAL driver (each only if it initialised). Does not
// remove the timer interrupt: call VN_RemoveTimer first. Reports nothing.
void VN_Shutdown();
// Resets the voice table and starts the DIGITAL driver's output; does
// nothing while output runs. A refusal sets "Error starting DIGITAL driver
// for playback." and leaves VN_DigitalRunning 0. VN_Init calls it.
void VN_StartDigital();
// Stops digital output; does nothing while none runs.
void VN_StopDigital();

// ------------------------------------------------------------ voice table
// The 32 voice slots both drivers receive. The DIGITAL driver plays them
// from its Tick and clears `playing` when a voice ends.
extern volatile VoiceRecord VoiceTable[VN_VOICE_COUNT];

// The voice calls report nothing and never touch VN_LastError. The three
// setters are one store each and may be called at any time, also while the
// voice sounds; the driver takes the new value at its next Tick.
void VN_SetVoiceVolume(std::uint8_t voice, std::uint8_t volume);
void VN_SetVoiceRate(std::uint8_t voice, std::uint32_t rate);
void VN_SetVoicePan(std::uint8_t voice, std::uint8_t pan);
// Hands the region [start, end) of a registered sample (its handle), with
// its loop and flags, to the voice and marks it to start; an empty or
// inverted region (start >= end) does nothing.
void VN_PlayVoice(std::uint8_t voice, std::int16_t sample, std::uint32_t start, std::uint32_t end,
                  std::uint32_t loopStart, std::uint32_t loopEnd, std::uint16_t flags);
// Clears the voice's `playing` byte; nothing else changes.
void VN_StopVoice(std::uint8_t voice);
// The voice's `playing` byte, read afresh: 0 when it does not play.
std::uint8_t VN_VoiceStatus(std::uint8_t voice);
// The voice reset that VN_StartDigital runs (slots 0 to 30).
void VN_ResetVoices();

// ------------------------------------------------------------ timer service
// Timer interrupts counted since the handler was installed (written by the
// interrupt, read by the application).
extern volatile std::uint32_t VN_Timer;
extern volatile std::int32_t VN_TimerInstalled;
extern volatile FarPointer VN_OldTimerHandler;  // the handler displaced at vector 8
// Chaining to the displaced BIOS handler at its own 18.2 Hz: the increment
// per interrupt and the running sum whose wraps call it.
extern volatile std::int32_t VN_ChainIncrement;
extern volatile std::int32_t VN_ChainAccumulator;

// Tells the MIDI driver the tick rate (ticks a second), then installs the
// timer interrupt at vector 8 with the PIT at that rate; a second call while
// installed only tells the driver. A rate whose divisor the PIT cannot take
// leaves the PIT at the BIOS rate. Needs a successful VN_LoadDrivers.
void VN_SetTimerRate(std::int16_t rate);
// Tells the MIDI driver the tick rate; the timer is not touched.
void VN_SetMidiRate(std::int16_t rate);
// Gives vector 8 back to the displaced handler and the PIT back to the BIOS
// rate; does nothing when the handler is not installed.
void VN_RemoveTimer();
// Busy-waits until `counts` PIT counts have passed.
void VN_MeasurePit(std::uint32_t counts);
// The steps of VN_SetTimerRate: the handler installed with the PIT at
// `divisor`, and the PIT programmed.
void VN_InstallTimer(std::uint16_t divisor);
void VN_ProgramPit(std::uint16_t divisor);
// The interrupt handler at vector 8 and what it runs, at interrupt level:
// the MIDI driver's Tick while a song plays, the DIGITAL driver's Tick once
// VN_Init has passed its DIGITAL steps, the count, then the chained BIOS
// handler or the interrupt controller's acknowledgement. Never called by
// the application.
void VN_CALL VN_TimerInterrupt();
void VN_TickService();
void VN_MidiTick();

// ------------------------------------------------------------ songs and bank
// Loads the instrument bank file into `bank` (as many bytes as it holds). 1
// once the file opens, whatever its length; 0 with "VNI file not found."
// (the bank untouched).
int VN_LoadBank(const char* name, InstrumentBank* bank);
// Loads a song file into `song`, each track into a heap block of its own.
// 1 on success, also for a file that ends inside a track (the block's unread
// tail is zero); 0 with "Could not open requested .VNS file.", "Not a
// VAR-NEK file!", "VNS FORMAT 2, not supported." or "Out of memory,
// allocating track chunks!" (a track of length 0 too; the blocks of the
// earlier tracks stay with the record: release them with VN_FreeSong).
int VN_LoadSong(const char* name, SongRecord* song);
// Hands the song and the bank to the MIDI driver and marks the song playing;
// both must stay in place until VN_StopSong. Returns 1.
int VN_PlaySong(SongRecord* song, InstrumentBank* bank);
// Marks the song stopped, then stops it in the MIDI driver; returns what the
// driver returned.
std::int32_t VN_StopSong();
// The MIDI driver's SongAux, its result unchanged.
std::int32_t VN_SongAux();
// Releases the song's track blocks (after VN_StopSong). Returns 1.
int VN_FreeSong(SongRecord* song);
// Sets the music volume, 0 to 128, in the MIDI driver. 1 when the driver
// takes it; 0 with "Invalid volume.  Must be in range og 0-128." when it
// refuses (the driver checks the range).
int VN_SetMusicVolume(std::int16_t volume);

// ------------------------------------------------------------ WAV samples
#pragma pack(push, 1)
struct VN_PACKED SampleRecord {
    std::uint16_t presetWord;
    std::uint8_t reserved2;
    std::uint8_t presetByte;
    std::uint8_t reserved4;
    std::uint32_t length;
    std::uint8_t reserved9[8];
    std::uint16_t flags;
    std::uint8_t reserved19[8];
    std::int16_t handle;
};
#pragma pack(pop)
static_assert(offsetof(SampleRecord, presetWord) == 0);
static_assert(offsetof(SampleRecord, reserved2) == 2);
static_assert(offsetof(SampleRecord, presetByte) == 3);
static_assert(offsetof(SampleRecord, reserved4) == 4);
static_assert(offsetof(SampleRecord, length) == 5);
static_assert(offsetof(SampleRecord, reserved9) == 9);
static_assert(offsetof(SampleRecord, flags) == 17);
static_assert(offsetof(SampleRecord, reserved19) == 19);
static_assert(offsetof(SampleRecord, handle) == 27);
static_assert(sizeof(SampleRecord) == 29);

// Loads a mono 8 or 16-bit WAV file and registers its data with the DIGITAL
// driver (which must be loaded and initialised). A new record on success,
// its `handle` the driver's; null with "Couldn't open wav file", "Not a WAV
// file", "Only mono WAV's are supported" or "Out of memory", or with no text
// of its own when the driver refuses the sample (bit 15 of its handle).
SampleRecord* VN_LoadWav(const char* name);
// The same from an open stream at its current position; the stream stays
// open.
SampleRecord* VN_ReadWav(std::FILE* stream);
// Releases the sample in the DIGITAL driver and frees the record; null does
// nothing.
void VN_FreeWav(SampleRecord* sample);
// The DIGITAL driver's RegisterSample and ReleaseSample, arguments and
// results passed through unchanged.
std::int32_t VN_RegisterSample(std::FILE* stream, std::uint32_t length, std::uint32_t zero,
                               std::uint32_t length2, std::uint16_t flags);
std::int32_t VN_ReleaseSample(std::int16_t handle);

// ------------------------------------------------------------ MIDI byte helpers
// Numbers in MIDI data, read from memory; none checks its address. Safe at
// interrupt level but for VN_ReadVarLen's one global.
//
// The bytes the last VN_ReadVarLen consumed, its final byte included.
extern std::int32_t VN_VarLenBytes;
// A variable-length quantity (7 bits a byte, high bit = more follows; no
// limit on its length, bits past bit 31 are lost). The Pack and ReadBE
// calls make big-endian numbers of the low 8 bits of each argument or byte:
// the 16 and 24-bit ones are never negative.

std::int32_t VN_ReadVarLen(const std::uint8_t* bytes);
std::int32_t VN_Pack32(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
std::int32_t VN_Pack24(std::int32_t a, std::int32_t b, std::int32_t c);
std::int32_t VN_Pack16(std::int32_t a, std::int32_t b);
std::int32_t VN_ReadBE32(const std::uint8_t* bytes);
std::int32_t VN_ReadBE24(const std::uint8_t* bytes);
std::int32_t VN_ReadBE16(const std::uint8_t* bytes);

#endif  // VARNEK_H
