// The Sound Blaster card's mixer over the OPL3 on the card.
//
// On the card the OPL3's output goes through the card's mixer like the
// card's own sound: its level is the master volume plus the FM volume (and
// the 16's output gain). Here the chip is a device of its own, on a channel
// of its own in the mix, so the card sets that channel's volume: a mixer
// write brings the chip's channel up to its bus time under the old volume
// and sets the new one, so that it is heard from its own frame, as the
// card's voice volume is on the card's channel (audio_channel.h).
//
// The chip lends its channel while it sits on the card (the card is in the
// machine); a chip alone at 0x388 is governed by no mixer. A chip that
// joins after the card has set a volume starts at it; the card's going
// puts the line back at unity.
#ifndef VARNEK_MACHINE_CARD_MIXER_H
#define VARNEK_MACHINE_CARD_MIXER_H

#include <cstdint>

namespace vnpc {

class AudioChannel;

// The card's side: the FM line's volume per side, as AudioChannel::SetVolume
// takes it (1/65536, above unity for an output gain), from the bus's present
// time on. A volume equal to the present one does nothing (the chip's
// channel is not brought up for it). Interrupt level too: no allocation, no
// lock.
void SetCardFmVolume(std::int32_t left, std::int32_t right);

// The chip's side: while the handle lives, `channel` is the card's FM line,
// at the volume the card set last (unity until it sets one). Make it a
// member after the channel, so that it goes first.
class CardFmLine {
  public:
    explicit CardFmLine(AudioChannel& channel);
    ~CardFmLine();
    CardFmLine(const CardFmLine&) = delete;
    CardFmLine& operator=(const CardFmLine&) = delete;
};

}  // namespace vnpc

#endif  // VARNEK_MACHINE_CARD_MIXER_H
