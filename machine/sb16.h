// The emulated PC's Sound Blaster 16-compatible card: the DSP with 8-bit
// and 16-bit auto-initialised and single-cycle DMA output, and the mixer
// registers that report its IRQ and DMA channels. (Its OPL3 ports at base +
// 0..3 and + 8..9 belong to the OPL3 device.) The same card can be a Sound
// Blaster Pro 2 instead (MachineConfig::sbType; its differences are listed
// at the end).
//
// Ports, relative to the base port (MachineConfig::sbBasePort):
//
//   +0x4 W  mixer index            +0x5 RW mixer data
//   +0x6 W  DSP reset: 1 then 0 puts 0xAA in the read queue
//   +0xA R  DSP read data (the oldest byte of the read queue)
//   +0xC W  DSP command or argument; R write status (bit 7 clear: ready)
//   +0xE R  read status (bit 7 set: data waiting); acknowledges the
//           8-bit interrupt
//   +0xF R  acknowledges the 16-bit interrupt
//
// DSP commands (arguments after the command byte):
//
//   0x14 len.lo len.hi   8-bit single-cycle output, unsigned mono
//   0x1C                 8-bit auto-init output, block size from 0x48
//   0x40 tc              rate = 1000000 / (256 - tc)
//   0x41 hi lo           output rate in Hz (frames per second)
//   0x42 hi lo           input rate (kept; there is no input)
//   0x48 len.lo len.hi   block size of 0x1C, 0x90 and 0x91
//   0x90 / 0x91          8-bit high-speed auto-init / single-cycle output,
//                        block size from 0x48. The DSP then takes no command
//                        until a reset (0x91: until its block ends)
//   0xBx mode lo hi      16-bit DMA transfer; 0xCx the same, 8-bit. Command
//                        bit 3 input (not supported: ignored), bit 2
//                        auto-init, bit 1 FIFO (no effect). Mode bit 4
//                        signed, bit 5 stereo. Length = samples - 1 with
//                        both channels counted, in DMA transfers
//   0xD0/0xD4            pause/continue 8-bit DMA; 0xD5/0xD6 16-bit
//   0xD1/0xD3            speaker on/off (kept and reported by 0xD8; as on
//                        DSP 4.x it does not mute the output)
//   0xD9/0xDA            leave 16-/8-bit auto-init at the end of the block
//   0xE0 b               identification: returns ~b
//   0xE1                 version: returns 4, then 5 (the Pro: 3, then 2)
//   0xE4 b / 0xE8        write / read the test register
//   0xF2/0xF3            raise the 8-/16-bit interrupt
//
// Mixer registers: 0x80 reports the IRQ (0x01 IRQ 2, 0x02 IRQ 5, 0x04 IRQ 7,
// 0x08 IRQ 10), 0x81 the DMA channels (bit n for channel n), 0x82 the
// interrupt status (bit 0 8-bit, bit 1 16-bit pending); writes to these
// three are ignored (the card's settings come from the machine's config).
// Every other register keeps what is written to it; writing register 0x00
// resets them to 0. Register 0x0E bit 1 makes the DSP 3 transfers (0x14,
// 0x1C, 0x90, 0x91) stereo, as it was when they start, left sample first;
// on the 16 too, as its DSP 3 commands are played.
//
// Rates: a time constant (0x40) counts single samples, 1000000 / (256 -
// tc) of them a second, so a stereo frame takes two; a rate in Hz (0x41)
// counts frames.
//
// The Sound Blaster Pro 2 (DSP 3.02): 8-bit output only. None of the DSP 4
// commands (0x41, 0x42, 0xB0-0xCF, 0xD5, 0xD6, 0xD9, 0xF3): each is taken
// as a command of no arguments that does nothing, so that the bytes meant
// as its arguments reach the DSP as commands, as on the card; port +0xF
// acknowledges nothing. No 16-bit DMA. At most 23000 samples a second in
// normal mode and 44100 in high-speed mode (22050 stereo frames); a faster
// time constant plays at the limit. The speaker switch (0xD1/0xD3) mutes
// the output. Mixer registers 0x80-0x82 are absent and read 0xFF. Mixer
// register 0x0E bit 5 clear (as after power-on and a mixer reset) puts the
// output filter, a low-pass at about 3.2 kHz, on the card's sound; set, the
// sound passes unfiltered.
//
// Timing: a transfer takes its first frame from the DMA controller with the
// output's first frame after the start (within 1/44100 s), then one frame
// every 1/rate seconds of machine time, placed on the
// audio output's timeline (AudioFrameAt), and raises its interrupt when the
// block's last transfer is done; it asks the machine for a step of time at
// that moment, so the interrupt comes at its time. Without a DMA request
// granted (channel masked) the card waits and plays silence. The sound goes
// to the audio output resampled to kAudioRateHz by linear interpolation,
// one frame late; at a rate of kAudioRateHz it comes out unchanged.
#ifndef VARNEK_MACHINE_SB16_H
#define VARNEK_MACHINE_SB16_H

#include <cstdint>
#include <memory>

#include "chips/sb16.h"
#include "machine/device.h"

namespace vnpc {

// The card as a device of the machine; null when the config has no card.
std::unique_ptr<Device> MakeSoundBlaster(const MachineConfig& config);

inline constexpr std::uint8_t kSbDspVersionMajor = SB16_DSP_MAJOR;
inline constexpr std::uint8_t kSbDspVersionMinor = 5;
inline constexpr std::uint8_t kSbProDspVersionMajor = SB16_PRO_DSP_MAJOR;
inline constexpr std::uint8_t kSbProDspVersionMinor = 2;
// The Pro's highest rates, in samples a second (both channels counted).
inline constexpr std::uint32_t kSbProNormalRateMaxHz = SB16_PRO_RATE_MAX_HZ;
inline constexpr std::uint32_t kSbProHighSpeedRateMaxHz = SB16_PRO_HIGH_SPEED_RATE_MAX_HZ;

struct SoundBlasterState {
    bool present = false;
    bool transferActive = false;
    bool transfer16Bit = false;
    bool stereo = false;
    bool isSigned = false;
    bool autoInit = false;
    bool paused = false;
    bool speakerOn = false;
    bool highSpeed = false;
    std::uint32_t rateHz = 0;          // as the last 0x40 or 0x41 set it
    std::uint32_t frameRateHz = 0;     // frames a second of the transfer under way; 0 for none
    std::uint32_t blockTransfers = 0;  // DMA transfers per block
    std::uint8_t irqStatus = 0;        // mixer register 0x82
    std::uint32_t interrupts = 0;      // interrupts raised since boot
};
SoundBlasterState SoundBlasterStatus();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_SB16_H
