// VARNEK: the public interface of the sound library.
//
// Calls that can fail return 0 or null and set VN_LastError to one of the
// library's constant texts; success is 1 or a pointer. The library prints
// nothing but the title banner of VN_Init.
//
// Two contexts share the state below: the main line and the timer
// interrupt. Every shared variable is volatile and written with single
// stores of its own width; nothing is locked.
#ifndef VARNEK_H
#define VARNEK_H

#include <cstdint>
#include <cstdio>

#include "drivers/driver_abi.h"
#include "drivers/driver_tables.h"
#include "drivers/last_error.h"
#include "platform/platform.h"

// ------------------------------------------------------------ setup file
int VN_LoadSetup(SetupRecord* record, const char* fileName);

// ------------------------------------------------------------ library core
extern volatile std::uint8_t VN_DigitalOk;
extern volatile std::uint8_t VN_MidiOk;
extern volatile std::uint8_t VN_Initialised;
extern volatile std::uint8_t VN_SongPlaying;
extern volatile std::int32_t VN_DigitalRunning;
extern volatile std::int16_t VN_VoiceCount;

std::int8_t VN_Init(SetupRecord* setup, std::int8_t voicesWanted);
void VN_Shutdown();
void VN_StartDigital();
void VN_StopDigital();

// ------------------------------------------------------------ voice table
extern volatile VoiceRecord VoiceTable[VN_VOICE_COUNT];

void VN_SetVoiceVolume(std::uint8_t voice, std::uint8_t volume);
void VN_SetVoiceRate(std::uint8_t voice, std::uint32_t rate);
void VN_SetVoicePan(std::uint8_t voice, std::uint8_t pan);
void VN_PlayVoice(std::uint8_t voice, std::int16_t sample, std::uint32_t start, std::uint32_t end,
                  std::uint32_t loopStart, std::uint32_t loopEnd, std::uint16_t flags);
void VN_StopVoice(std::uint8_t voice);
std::uint8_t VN_VoiceStatus(std::uint8_t voice);
// The voice reset that VN_StartDigital runs (slots 0 to 30).
void VN_ResetVoices();

// ------------------------------------------------------------ timer service
extern volatile std::uint32_t VN_Timer;
extern volatile std::int32_t VN_TimerInstalled;
extern volatile FarPointer VN_OldTimerHandler;
extern volatile std::int32_t VN_ChainIncrement;
extern volatile std::int32_t VN_ChainAccumulator;

void VN_SetTimerRate(std::int16_t rate);
void VN_SetMidiRate(std::int16_t rate);
void VN_RemoveTimer();
void VN_MeasurePit(std::uint32_t counts);
void VN_InstallTimer(std::uint16_t divisor);
void VN_ProgramPit(std::uint16_t divisor);
void VN_CALL VN_TimerInterrupt();
void VN_TickService();
void VN_MidiTick();

// ------------------------------------------------------------ songs and bank
int VN_LoadBank(const char* name, InstrumentBank* bank);
int VN_LoadSong(const char* name, SongRecord* song);
int VN_PlaySong(SongRecord* song, InstrumentBank* bank);
std::int32_t VN_StopSong();
std::int32_t VN_SongAux();
int VN_FreeSong(SongRecord* song);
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

SampleRecord* VN_LoadWav(const char* name);
SampleRecord* VN_ReadWav(std::FILE* stream);
void VN_FreeWav(SampleRecord* sample);
std::int32_t VN_RegisterSample(std::FILE* stream, std::uint32_t length, std::uint32_t zero,
                               std::uint32_t length2, std::uint16_t flags);
std::int32_t VN_ReleaseSample(std::int16_t handle);

// ------------------------------------------------------------ MIDI byte helpers
extern std::int32_t VN_VarLenBytes;

std::int32_t VN_ReadVarLen(const std::uint8_t* bytes);
std::int32_t VN_Pack32(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
std::int32_t VN_Pack24(std::int32_t a, std::int32_t b, std::int32_t c);
std::int32_t VN_Pack16(std::int32_t a, std::int32_t b);
std::int32_t VN_ReadBE32(const std::uint8_t* bytes);
std::int32_t VN_ReadBE24(const std::uint8_t* bytes);
std::int32_t VN_ReadBE16(const std::uint8_t* bytes);

#endif  // VARNEK_H
