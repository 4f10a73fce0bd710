// The emulated PC's two 8237 DMA controllers.
//
// Controller 1, channels 0-3, byte transfers, registers at 0x00-0x0F:
//
//   0x00 + 2n  channel n address (low byte, then high byte: flip-flop)
//   0x01 + 2n  channel n count (transfers - 1; low, then high)
//   0x08  R status (bits 0-3 terminal count reached, cleared by the read)
//         W command (kept, no effect)
//   0x09  W request (kept, no effect)
//   0x0A  W single mask: bits 1-0 channel, bit 2 set = mask, clear = unmask
//   0x0B  W mode: bits 1-0 channel, bits 3-2 transfer (01 write to memory,
//         10 read from memory), bit 4 auto-initialise, bit 5 address
//         decrement, bits 7-6 single/block/demand/cascade (kept)
//   0x0C  W clear the byte flip-flop
//   0x0D  W master clear (every channel masked, flip-flop clear)
//   0x0E  W unmask every channel
//   0x0F  W write all mask bits (bits 0-3)
//
// Controller 2, channels 4-7, word transfers: register n at 0xC0 + 2n, so
// channel 5's address is 0xC4 and count 0xC6, mask 0xD4, mode 0xD6,
// flip-flop 0xD8.
//
// Page registers (address bits 16-23): channel 0 0x87, 1 0x83, 2 0x81,
// 3 0x82, 5 0x8B, 6 0x89, 7 0x8A (0x8F for 4). On controller 2 the address
// counts words: byte address = (page & 0xFE) << 16 | address << 1.
//
// The address counter is 16 bits and wraps within its page (64 KB for byte
// channels, 128 KB for word channels), as on the chip. Reading the address
// or count port gives the current value, low byte then high byte. At the
// terminal count (the count passes 0) the channel sets its status bit and,
// with auto-initialise, reloads its base address and count; without it the
// channel masks itself.
//
// Devices move data through DmaRead on the machine's timeline; the memory
// is the machine's conventional memory (other addresses read as zero).
#ifndef VARNEK_MACHINE_DMA_H
#define VARNEK_MACHINE_DMA_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "chips/i8237.h"
#include "machine/device.h"

namespace vnpc {

// Both controllers and the page registers as one device of the machine;
// at its reset every channel is masked and every register 0.
std::unique_ptr<Device> MakeDma(const MachineConfig& config);

// What DmaRead did.
struct DmaReadResult {
    std::size_t units = 0;       // transfers done (bytes on 0-3, words on 4-7)
    bool terminalCount = false;  // the count passed 0 at least once
};

// Reads up to `units` transfers of a channel that is programmed to read from
// memory and is unmasked into `out` (bytes; 2 per unit on channels 4-7).
// Stops early when the channel masks itself at a terminal count without
// auto-initialise, or when it is masked or not in a read mode (0 units).
DmaReadResult DmaRead(int channel, std::uint8_t* out, std::size_t units);

// True when the channel would transfer now (unmasked, reading memory).
bool DmaReady(int channel);

// A device that takes its transfers on a timeline of its own (a card takes
// each frame's samples as that frame begins, between the machine's steps)
// answers for its channel while its DmaRequest lives: before a program reads
// the channel's address or count, or its controller's status, the
// controller has it take its transfers up to the read's bus time, so that a
// read between two interrupts sees the progress made until then. Called
// inside a port read, so at interrupt level too: no allocation, no lock.
class DmaRequester {
  public:
    virtual void BringDmaUpTo(std::uint64_t ns) = 0;

  protected:
    ~DmaRequester() = default;
};

inline constexpr int kNoDmaChannel = -1;

// `requester` answers for `channel` (kNoDmaChannel: none) while the object
// lives; a later request for a channel replaces an earlier one.
class DmaRequest {
  public:
    DmaRequest(int channel, DmaRequester& requester);
    ~DmaRequest();
    DmaRequest(const DmaRequest&) = delete;
    DmaRequest& operator=(const DmaRequest&) = delete;

  private:
    int channel_;
    DmaRequester* requester_;
};

// The channel's current address and count registers (for tests and tools).
struct DmaChannelState {
    std::uint16_t baseAddress;
    std::uint16_t baseCount;
    std::uint16_t currentAddress;
    std::uint16_t currentCount;
    std::uint8_t page;
    std::uint8_t mode;
    bool masked;
};
DmaChannelState DmaState(int channel);

}  // namespace vnpc

#endif  // VARNEK_MACHINE_DMA_H
