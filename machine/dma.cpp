// The two 8237 DMA controllers; see dma.h.
#include "machine/dma.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "chips/i8237.h"
#include "machine/bus.h"
#include "machine/conventional.h"

namespace vnpc {
namespace {

// Page register of each channel, as ports 0x81-0x8F decode them.
constexpr std::array<std::uint16_t, I8237_CHANNELS> kPagePort = {I8237_PAGE_PORTS};

constexpr std::uint8_t kTransferReadMemory = I8237_MODE_READ_MEMORY >> I8237_MODE_TRANSFER_SHIFT;

struct Channel {
    std::uint16_t baseAddress = 0;
    std::uint16_t baseCount = 0;
    std::uint16_t currentAddress = 0;
    std::uint16_t currentCount = 0;
    std::uint8_t page = 0;
    std::uint8_t mode = 0;
    bool masked = true;  // power-on: every channel masked
};

constexpr int kNoLatch = -1;

struct Controller {
    std::array<Channel, 4> channels{};
    bool flipFlop = false;  // false: the next byte is the low byte
    // The address or count register whose low byte was just read, and its
    // word at that read: the high byte read next completes that word, so
    // that a transfer taken between the two reads (the requester brought up
    // to a read, or the card's sound made meanwhile) never tears it.
    int latchedRegister = kNoLatch;
    std::uint16_t latchedWord = 0;
    std::uint8_t status = 0;
    std::uint8_t command = 0;
    std::uint8_t request = 0;
};

std::array<Controller, 2> g_controllers{};
std::array<DmaRequester*, I8237_CHANNELS> g_requesters{};
std::array<std::uint8_t, I8237_PAGE_PORT_COUNT> g_pageScratch{};  // page ports no channel uses

Controller& ControllerOf(int channel) {
    return g_controllers[channel >> 2];
}
Channel& ChannelOf(int channel) {
    return ControllerOf(channel).channels[channel & 3];
}

// One byte of a 16-bit register through the controller's flip-flop.
void WriteRegisterByte(Controller& controller, std::uint16_t& base, std::uint16_t& current,
                       std::uint8_t value) {
    if (!controller.flipFlop) {
        base = static_cast<std::uint16_t>((base & 0xFF00) | value);
    } else {
        base = static_cast<std::uint16_t>((base & 0x00FF) | (value << 8));
    }
    current = base;
    controller.flipFlop = !controller.flipFlop;
}

void WriteController(int index, std::uint8_t reg, std::uint8_t value) {
    Controller& controller = g_controllers[index];
    controller.latchedRegister = kNoLatch;
    if (reg < I8237_REG_STATUS_COMMAND) {
        Channel& channel = controller.channels[reg >> 1];
        if ((reg & 1) == 0) {
            WriteRegisterByte(controller, channel.baseAddress, channel.currentAddress, value);
        } else {
            WriteRegisterByte(controller, channel.baseCount, channel.currentCount, value);
        }
        return;
    }
    switch (reg) {
        case I8237_REG_STATUS_COMMAND:
            controller.command = value;
            break;
        case I8237_REG_REQUEST:
            controller.request = value;
            break;
        case I8237_REG_SINGLE_MASK:
            controller.channels[value & I8237_CHANNEL_BITS].masked = (value & I8237_MASK_SET) != 0;
            break;
        case I8237_REG_MODE:
            controller.channels[value & I8237_CHANNEL_BITS].mode = value;
            break;
        case I8237_REG_CLEAR_FLIP_FLOP:
            controller.flipFlop = false;
            break;
        case I8237_REG_MASTER_CLEAR:
            controller.flipFlop = false;
            controller.status = 0;
            for (Channel& channel : controller.channels) channel.masked = true;
            break;
        case I8237_REG_CLEAR_MASKS:
            for (Channel& channel : controller.channels) channel.masked = false;
            break;
        case I8237_REG_ALL_MASKS:
            for (int i = 0; i < 4; i++) controller.channels[i].masked = (value >> i) & 1;
            break;
        default:
            break;
    }
}

// Before a read of a channel's address or count, its requester takes its
// transfers up to the read's time; before a read of the status, every
// requester of the controller does.
void BringRequestersUp(int index, std::uint8_t reg) {
    constexpr int kChannelsPerController = 4;
    if (reg > I8237_REG_STATUS_COMMAND) return;
    const bool ofChannel = reg < I8237_REG_STATUS_COMMAND;
    const int first = index * kChannelsPerController + (ofChannel ? reg >> 1 : 0);
    const int last = ofChannel ? first : first + kChannelsPerController - 1;
    for (int channel = first; channel <= last; channel++) {
        DmaRequester* requester = g_requesters[static_cast<std::size_t>(channel)];
        if (requester != nullptr) requester->BringDmaUpTo(BusNowNs());
    }
}

// One byte of a channel's address or count through the flip-flop. The low
// byte's read finds the channel at its own time and holds the word for the
// high byte's: a program reads the two bytes of one moment.
std::uint8_t ReadRegisterByte(int index, std::uint8_t reg) {
    Controller& controller = g_controllers[index];
    const bool high = controller.flipFlop;
    controller.flipFlop = !high;
    if (high && controller.latchedRegister == reg) {
        controller.latchedRegister = kNoLatch;
        return static_cast<std::uint8_t>(controller.latchedWord >> 8);
    }
    BringRequestersUp(index, reg);
    const Channel& channel = controller.channels[reg >> 1];
    const std::uint16_t word = (reg & 1) == 0 ? channel.currentAddress : channel.currentCount;
    if (high) return static_cast<std::uint8_t>(word >> 8);
    controller.latchedRegister = reg;
    controller.latchedWord = word;
    return static_cast<std::uint8_t>(word & 0xFF);
}

std::uint8_t ReadController(int index, std::uint8_t reg) {
    if (reg < I8237_REG_STATUS_COMMAND) return ReadRegisterByte(index, reg);
    BringRequestersUp(index, reg);
    Controller& controller = g_controllers[index];
    if (reg == I8237_REG_STATUS_COMMAND) {
        const std::uint8_t status = controller.status;
        controller.status = 0;  // the terminal-count bits clear on read
        return status;
    }
    return 0xFF;
}

int PageChannel(std::uint16_t port) {
    for (int channel = 0; channel < static_cast<int>(I8237_CHANNELS); channel++) {
        if (kPagePort[channel] == port) return channel;
    }
    return -1;
}

std::uint8_t ReadPage(std::uint16_t port) {
    const int channel = PageChannel(port);
    return channel < 0 ? g_pageScratch[port - I8237_PAGE_PORT_FIRST] : ChannelOf(channel).page;
}

void WritePage(std::uint16_t port, std::uint8_t value) {
    const int channel = PageChannel(port);
    if (channel < 0) {
        g_pageScratch[port - I8237_PAGE_PORT_FIRST] = value;
    } else {
        ChannelOf(channel).page = value;
    }
}

// Controller 2's registers lie on even ports only.
constexpr std::uint16_t kController2Spacing = 2;
constexpr std::uint16_t kController2Ports = I8237_CONTROLLER_REGISTERS * kController2Spacing;

class DmaDevice final : public Device {
  public:
    ~DmaDevice() override { g_controllers = {}; }

    void Reset() override {
        g_controllers = {};
        g_pageScratch = {};
    }

    std::uint8_t In(std::uint16_t port) override {
        if (controller1_.Contains(port)) return ReadController(0, Register1(port));
        if (controller2_.Contains(port)) return ReadController(1, Register2(port));
        return ReadPage(port);
    }

    void Out(std::uint16_t port, std::uint8_t value) override {
        if (controller1_.Contains(port)) return WriteController(0, Register1(port), value);
        if (controller2_.Contains(port)) {
            if ((port - I8237_CONTROLLER2_BASE) % kController2Spacing != 0) return;
            return WriteController(1, Register2(port), value);
        }
        WritePage(port, value);
    }

  private:
    static std::uint8_t Register1(std::uint16_t port) {
        return static_cast<std::uint8_t>(port - I8237_CONTROLLER1_BASE);
    }
    static std::uint8_t Register2(std::uint16_t port) {
        return static_cast<std::uint8_t>((port - I8237_CONTROLLER2_BASE) / kController2Spacing);
    }

    PortClaim controller1_{I8237_CONTROLLER1_BASE, I8237_CONTROLLER_REGISTERS, *this};
    PortClaim controller2_{I8237_CONTROLLER2_BASE, kController2Ports, *this};
    PortClaim pages_{I8237_PAGE_PORT_FIRST, I8237_PAGE_PORT_COUNT, *this};
};

bool Valid(int channel) {
    return channel >= 0 && channel < static_cast<int>(I8237_CHANNELS);
}

}  // namespace

DmaRequest::DmaRequest(int channel, DmaRequester& requester)
    : channel_(Valid(channel) ? channel : kNoDmaChannel), requester_(&requester) {
    if (channel_ != kNoDmaChannel) g_requesters[static_cast<std::size_t>(channel_)] = requester_;
}

DmaRequest::~DmaRequest() {
    if (channel_ == kNoDmaChannel) return;
    auto& slot = g_requesters[static_cast<std::size_t>(channel_)];
    if (slot == requester_) slot = nullptr;
}

namespace {

bool ReadsMemory(const Channel& channel) {
    return ((channel.mode >> I8237_MODE_TRANSFER_SHIFT) & I8237_MODE_TRANSFER_BITS) ==
           kTransferReadMemory;
}

std::uint32_t LinearAddress(int channel, const Channel& state) {
    if (channel < 4) return (static_cast<std::uint32_t>(state.page) << 16) | state.currentAddress;
    return (static_cast<std::uint32_t>(state.page & 0xFE) << 16) |
           (static_cast<std::uint32_t>(state.currentAddress) << 1);
}

std::uint8_t MemoryByte(std::uint32_t linear) {
    const std::uint8_t* byte = ConventionalPointer(linear);
    return byte == nullptr ? 0 : *byte;
}

// How many of the next `units` transfers of an incrementing channel lie in
// one piece of memory before its terminal count or its address's wrap; 0
// when they leave the machine's memory (read byte by byte, as zeros).
std::size_t ContiguousRun(int channel, const Channel& state, std::size_t units) {
    const std::size_t toTerminal = std::size_t{state.currentCount} + 1;
    const std::size_t toWrap = 0x10000u - state.currentAddress;
    const std::size_t run = std::min({units, toTerminal, toWrap});
    const std::size_t bytes = run * (channel < 4 ? 1 : 2);
    const std::uint32_t linear = LinearAddress(channel, state);
    const std::uint8_t* first = ConventionalPointer(linear);
    const std::uint8_t* last = ConventionalPointer(static_cast<std::uint32_t>(linear + bytes - 1));
    return first != nullptr && last == first + (bytes - 1) ? run : 0;
}

}  // namespace

std::unique_ptr<Device> MakeDma(const MachineConfig&) {
    return std::make_unique<DmaDevice>();
}

bool DmaReady(int channel) {
    if (!Valid(channel)) return false;
    const Channel& state = ChannelOf(channel);
    return !state.masked && ReadsMemory(state);
}

DmaReadResult DmaRead(int channel, std::uint8_t* out, std::size_t units) {
    DmaReadResult result;
    if (!DmaReady(channel)) return result;
    Controller& controller = ControllerOf(channel);
    Channel& state = ChannelOf(channel);
    const std::size_t unitBytes = channel < 4 ? 1 : 2;
    const int direction = (state.mode & I8237_MODE_DECREMENT) ? -1 : 1;
    while (result.units < units) {
        const std::size_t run =
            direction > 0 ? ContiguousRun(channel, state, units - result.units) : 0;
        if (run > 0) {
            // The transfers up to the terminal count or the address's wrap,
            // from memory in one piece: one copy.
            std::memcpy(out, ConventionalPointer(LinearAddress(channel, state)), run * unitBytes);
            out += run * unitBytes;
            result.units += run;
            state.currentAddress = static_cast<std::uint16_t>(state.currentAddress + run);
            if (run <= state.currentCount) {
                state.currentCount = static_cast<std::uint16_t>(state.currentCount - run);
                continue;
            }
        } else {
            const std::uint32_t linear = LinearAddress(channel, state);
            for (std::size_t b = 0; b < unitBytes; b++) *out++ = MemoryByte(linear + b);
            result.units++;
            state.currentAddress = static_cast<std::uint16_t>(state.currentAddress + direction);
            if (state.currentCount != 0) {
                state.currentCount--;
                continue;
            }
        }
        // Terminal count: the count passed 0.
        result.terminalCount = true;
        controller.status |= static_cast<std::uint8_t>(1u << (channel & 3));
        if (state.mode & I8237_MODE_AUTO_INIT) {
            state.currentAddress = state.baseAddress;
            state.currentCount = state.baseCount;
        } else {
            state.currentCount = 0xFFFF;
            state.masked = true;
            break;
        }
    }
    return result;
}

DmaChannelState DmaState(int channel) {
    if (!Valid(channel)) return DmaChannelState{};
    const Channel& state = ChannelOf(channel);
    return DmaChannelState{state.baseAddress,  state.baseCount, state.currentAddress,
                           state.currentCount, state.page,      state.mode,
                           state.masked};
}

}  // namespace vnpc
