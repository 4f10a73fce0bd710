// The emulated PC's Sound Blaster 16-compatible card: the DSP with 8-bit
// and 16-bit auto-initialised and single-cycle DMA output, and the mixer
// registers that report its IRQ and DMA channels. (Its OPL3 ports at base +
// 0..3 and + 8..9 belong to the OPL3 device.) The same card can be a Sound
// Blaster Pro 2 instead (MachineConfig::sbType). The ports, the commands
// with the argument bytes each takes on either model, and the mixer
// registers are named in chips/sb16.h; what the card does with them:
//
// Both models: output only (input commands take their arguments and do
// nothing, as do the commands not listed here). A transfer plays unsigned
// or signed, mono or stereo samples as its mode byte says (0xBx/0xCx), or
// unsigned 8-bit, stereo when mixer register 0x0E bit 1 was set at its
// start, left sample first (0x14, 0x1C, 0x90, 0x91, the Pro's transfers,
// which the 16 plays too). 0x90/0x91 put the DSP in high-speed mode, where
// it takes no command until a reset (0x91: until its block ends). A time
// constant (0x40) counts single samples, 1000000 / (256 - tc) of them a
// second, so a stereo frame takes two; a rate in Hz (0x41) counts frames.
// Mixer registers 0x80-0x82 report the machine's settings and ignore
// writes; every other register keeps what is written to it; writing
// register 0x00 resets them: the volumes to their top, the rest to 0. The
// master, voice and FM volumes (the 16's 0x30-0x35, the Pro's 0x22, 0x04
// and 0x26; the 16 shows the latter three as views of its own) are heard
// from their write's frame: master plus voice on the card's own channel,
// master plus FM on the OPL3's, which sounds through the card's mixer
// (card_mixer.h); the 16's output gain (0x41, 0x42: x1 to x8) raises both,
// and what it takes past full scale clips there. (The card itself powers up
// at -14 dB or -12 dB; ours at 0 dB, so that a program that sets no volume,
// as our drivers, plays its samples and its FM music as they are.)
//
// What sets the models apart:
//
//                     Sound Blaster 16          Sound Blaster Pro 2
//   DSP version       4.05                      3.02
//   DSP 4 commands    0x41/0x42, 0xB0-0xCF,     each a command of no
//                     0xD5, 0xD6, 0xD9, 0xF3    arguments that does nothing
//   16-bit DMA, +0xF  yes                       no
//   speaker switch    kept for 0xD8 only        mutes the output
//   rate limits       none                      23000 samples a second in
//                                               normal mode, 44100 (22050
//                                               stereo frames) in high
//                                               speed; faster plays at it
//   mixer 0x80-0x82   IRQ, DMA, IRQ status      absent: read 0xFF
//   output filter     none                      0x0E bit 5 clear: a
//                                               low-pass at about 3.2 kHz
//   volumes           0x30-0x35, 2 dB steps;    0x22, 0x04, 0x26, 3 bits
//                     output gain 0x41, 0x42    a side in 8 dB steps
//
// Timing: the card plays on a channel of the mix (audio_channel.h) at the
// transfer's frame rate, and keeps its time by the channel's frames: a
// transfer takes its first frame from the DMA controller at its start, then
// each frame as that frame begins, one every 1/rate s of machine time, and
// raises its interrupt as the block's last frame is taken; it asks the
// machine for a step at that moment, so the interrupt comes at its time.
// Without a DMA request granted (channel masked) the card waits and plays
// silence. A frame's sample sounds as the card's next frame; the channel
// resamples it to the output. Every write to the card is heard from its own
// machine time (the card takes its frames and makes its sound up to it
// first), and every read finds the card at its own time too: a status or
// a DMA position read between two interrupts sees the progress up to that
// moment (the DMA controller asks the card before a read of its channel).
// A rate change while sound plays keeps the frames before it at the old
// rate. While no frame of sound is due (no transfer, a pause, a transfer
// of silence, the Pro's speaker off) the channel sleeps and makes nothing,
// the DMA and its interrupts keep their time, and the first sample of
// sound the DMA brings wakes it at that sample's frame.
#ifndef VARNEK_MACHINE_SB16_H
#define VARNEK_MACHINE_SB16_H

#include <cstdint>
#include <memory>

#include "chips/sb16.h"
#include "machine/device.h"

namespace vnpc {

// The card as a device of the machine; null when the config has no card.
std::unique_ptr<Device> MakeSoundBlaster(const MachineConfig& config);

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
    bool asleep = false;               // its channel makes no frames (silence)
    std::uint64_t framesMade = 0;      // frames of sound made since boot
};
SoundBlasterState SoundBlasterStatus();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_SB16_H
