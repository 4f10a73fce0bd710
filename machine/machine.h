// The emulated PC that the hosted platform layer runs on: its boot, its
// shutdown and its configuration.
//
// One machine per process. Devices meet only over the I/O port bus and the
// interrupt controller's request lines; each chip has its own source pair
// (device.h says what a device is, devices.h lists them). Each part of the
// machine declares its services in its own header: the bus in bus.h, time,
// wake-ups and the interrupt flag in clock.h, the units of time in
// time_units.h, the vector table in vectors.h, the BIOS's in bios.h, the
// DPMI services in dpmi.h, conventional memory in conventional.h and the
// debug console in debug_port.h. This header includes them for the
// programs that use the whole machine.
#ifndef VARNEK_MACHINE_H
#define VARNEK_MACHINE_H

#include <cstdint>
#include <string>

#include "chips/gf1.h"
#include "machine/bios.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/conventional.h"
#include "machine/debug_port.h"
#include "machine/dpmi.h"
#include "machine/time_units.h"
#include "machine/vectors.h"

namespace vnpc {

enum class TimeMode { Manual, RealTime };

// Which card sits at the Sound Blaster's ports: a Sound Blaster 16 (DSP
// 4.05) or a Sound Blaster Pro 2 (DSP 3.02, 8-bit output only); sb16.h
// says what each answers.
enum class SoundBlasterType { Sb16, SbPro2 };

// Which emulator makes the OPL3's sound (opl_emulator.h): Nuked OPL3, exact,
// or a faster one that is close but not exact.
enum class OplEmulatorKind { Nuked, Fast };

struct MachineConfig {
    TimeMode time = TimeMode::Manual;
    // Sound hardware; devices that a config leaves out are absent from the bus.
    bool soundBlaster = true;
    SoundBlasterType sbType = SoundBlasterType::Sb16;
    std::uint16_t sbBasePort = 0x220;
    std::uint8_t sbIrq = 5;
    std::uint8_t sbDma8 = 1;
    std::uint8_t sbDma16 = 5;
    // The Gravis Ultrasound (gus.h): absent unless VNPC_GUS sets it, so that
    // a machine is a Sound Blaster machine unless asked otherwise.
    bool gus = false;
    std::uint16_t gusBasePort = GF1_DEFAULT_BASE;
    std::uint8_t gusIrq = 5;
    std::uint8_t gusDma = 1;
    std::uint32_t gusMemoryKb = GF1_MEMORY_MAX_KB;
    bool opl3 = true;
    OplEmulatorKind oplEmulator = OplEmulatorKind::Nuked;
    // The MPU-401 MIDI interface and its General MIDI synthesiser; the
    // SoundFont path empty = VNPC_SOUNDFONT or the default (mpu401.h).
    bool mpu401 = true;
    std::uint16_t mpuPort = 0x330;
    std::string soundFont;
    // Audio output: "capture" (WAV file), "live", "none"; empty = the
    // default (live where the host has a sound device, else capture).
    std::string audioOutput;
    std::string capturePath;  // empty = VNPC_CAPTURE or "vnpc-capture.wav"
    // The way to the host's sound device (audio_sink.h): "pulse" or "sdl";
    // empty = the first the host has, in that order.
    std::string liveOutput;
};

// The configuration a program gets from its environment: VNPC_AUDIO
// (capture | live | none), VNPC_CAPTURE (path of the capture file), VNPC_SB
// ("none", or settings such as "A220 I5 D1 H5 T6"), VNPC_GUS ("none", or
// settings such as "A240 I5 D1 M1024"), VNPC_OPL ("none", "nuked", "fast"),
// VNPC_MPU ("none", or the port in hex: "330"), VNPC_SOUNDFONT (a SoundFont
// file for the MPU-401's synthesiser), VNPC_LIVE ("pulse", "sdl"), with the
// given time mode.
MachineConfig ConfigFromEnvironment(TimeMode time);

// Boots (or reboots) the machine: machine time 0, the vector table with its
// default handlers, BIOS tick count 0, conventional memory cleared, then
// every device of the table in devices.h that the config includes, each in
// its power-on state. Real-time mode starts the timer signal, aimed at the
// thread that calls Boot (the main thread); Shutdown stops it and detaches
// the devices in reverse order (the audio output finishes its sink).
void Boot(const MachineConfig& config);
void Shutdown();
bool Booted();
const MachineConfig& Config();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_H
