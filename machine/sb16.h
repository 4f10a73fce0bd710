// The emulated PC's Sound Blaster 16-compatible card: the DSP with 8-bit
// and 16-bit auto-initialised and single-cycle DMA output, and the mixer
// registers that report its IRQ and DMA channels. (Its OPL3 ports at base +
// 0..3 and + 8..9 belong to the OPL3 device.)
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
//   0x48 len.lo len.hi   block size of 0x1C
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
//   0xE1                 version: returns 4, then 5
//   0xE4 b / 0xE8        write / read the test register
//   0xF2/0xF3            raise the 8-/16-bit interrupt
//
// Mixer registers: 0x80 reports the IRQ (0x01 IRQ 2, 0x02 IRQ 5, 0x04 IRQ 7,
// 0x08 IRQ 10), 0x81 the DMA channels (bit n for channel n), 0x82 the
// interrupt status (bit 0 8-bit, bit 1 16-bit pending); writes to these
// three are ignored (the card's settings come from the machine's config).
// Every other register keeps what is written to it; writing register 0x00
// resets them to 0.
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

#include "machine/device.h"

namespace vnpc {

// The card as a device of the machine; null when the config has no card.
std::unique_ptr<Device> MakeSoundBlaster(const MachineConfig& config);

inline constexpr std::uint8_t kSbDspVersionMajor = 4;
inline constexpr std::uint8_t kSbDspVersionMinor = 5;

struct SoundBlasterState {
    bool present = false;
    bool transferActive = false;
    bool transfer16Bit = false;
    bool stereo = false;
    bool isSigned = false;
    bool autoInit = false;
    bool paused = false;
    bool speakerOn = false;
    std::uint32_t rateHz = 0;
    std::uint32_t blockTransfers = 0;  // DMA transfers per block
    std::uint8_t irqStatus = 0;        // mixer register 0x82
    std::uint32_t interrupts = 0;      // interrupts raised since boot
};
SoundBlasterState SoundBlasterStatus();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_SB16_H
