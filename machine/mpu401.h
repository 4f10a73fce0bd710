// The emulated PC's MPU-401 MIDI interface, with a General MIDI synthesiser
// on its MIDI output.
//
// Ports (chips/mpu401.h): base + 0 data, base + 1 status (read) and command
// (write); the base is 0x330 unless VNPC_MPU says otherwise.
//
//   intelligent mode  (power-on, and after reset) every command is
//                     acknowledged with 0xFE at the data port; 0x3F
//                     switches to UART mode; data bytes are ignored
//   UART mode         every data byte goes to the synthesiser; the only
//                     command taken is reset (0xFF), which returns to
//                     intelligent mode and is acknowledged as well
//   status            bit 7 clear while a byte waits at the data port, bit 6
//                     clear while a byte may be written (set only when the
//                     queue of MIDI bytes below is full)
//
// The synthesiser is FluidSynth with a General MIDI SoundFont: the path in
// MachineConfig::soundFont, else VNPC_SOUNDFONT, else kDefaultSoundFont, else
// kSmallSoundFont. Nothing of it exists until a program uses the interface:
// the SoundFont is loaded once per process, when the interface is first
// switched to UART mode, and each boot whose interface is switched gets a
// synthesiser made anew at that moment, so that every boot starts from the
// same state. A machine whose programs never talk General MIDI spends no
// time and no memory on it.
//
// Timing: the synthesiser has a channel of the machine's mix at its own
// rate (kGmSynthRateHz). Each MIDI byte is stamped with the channel's frame
// at its bus time when it is written and queued; the synthesiser renders up
// to that frame, then takes the byte. So what is heard does not depend on
// when the mix happens to run, and a run in manual time gives the same
// sound, sample for sample, every time. FluidSynth computes its voices in
// blocks of 64 frames, and a byte takes effect at the start of the block
// after its frame (at most 1.45 ms later).
#ifndef VARNEK_MACHINE_MPU401_H
#define VARNEK_MACHINE_MPU401_H

#include <cstdint>
#include <functional>
#include <memory>

#include "machine/device.h"

namespace vnpc {

inline constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
inline constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The interface as a device of the machine; null when the config has none.
std::unique_ptr<Device> MakeMpu401(const MachineConfig& config);

// True while the interface is attached to the bus.
bool Mpu401Present();
// True once this boot's interface has a synthesiser playing the SoundFont.
bool Mpu401SynthLoaded();
// How many times this process has loaded a SoundFont.
std::uint32_t Mpu401SoundFontLoads();

// Tests watch what reaches the synthesiser: every MIDI byte the interface
// passes on in UART mode, with the machine time at which it was written.
// Called inside the machine, at interrupt level when the write was.
using MidiByteObserver = std::function<void(std::uint64_t clocks, std::uint8_t byte)>;
void SetMidiByteObserver(MidiByteObserver observer);  // empty function = none

}  // namespace vnpc

#endif  // VARNEK_MACHINE_MPU401_H
