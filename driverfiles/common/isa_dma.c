/* The AT's DMA channels as a driver programs them; see isa_dma.h. */
#include "driverfiles/common/isa_dma.h"

#include "chips/i8237.h"

/* Sets up and reads DMA channels through byte-wide port writes, reducing each value to its low
   eight bits. Programming masks the channel, loads mode, address, count and page, and unmasks it
   last, so no transfer runs on half-written registers. The 16-bit registers take two accesses, low
   byte first, after the flip-flop is cleared. */
static void out_byte(const HostServices* host, uint32_t port, uint32_t value) {
    host->PortOutByte(port, value & 0xFFu);
}

static int moves_words(uint32_t channel) {
    return channel >= I8237_CHANNELS_PER_CONTROLLER;
}

static uint32_t page_port(uint32_t channel) {
    static const uint8_t pagePorts[I8237_CHANNELS] = I8237_PAGE_PORTS;
    return pagePorts[channel & (I8237_CHANNELS - 1u)];
}

void isa_dma_mask(const HostServices* host, uint32_t channel) {
    out_byte(host, I8237_MASK_PORT(channel), I8237_MASK_SET | (channel & I8237_CHANNEL_BITS));
}

/* A word channel counts its address in words within a 128 KB page, whose
 * page register ignores bit 16. */
void isa_dma_program(const HostServices* host, uint32_t channel, uint32_t linear, uint32_t mode,
                     uint32_t units) {
    /* On a word channel, linear 0x34560 gives address 0x1A2B0, of which 0xA2B0 is sent, and page
       2: 0x20000 + 2 * 0xA2B0 is 0x34560 again. */
    const uint32_t address = moves_words(channel) ? (linear >> 1) : linear;
    const uint32_t page = moves_words(channel) ? ((linear >> 16) & 0xFEu) : (linear >> 16);
    /* The controller performs one transfer more than its count, so 65536 units are written as
       0xFFFF. */
    const uint32_t count = units - 1u;
    isa_dma_mask(host, channel);
    out_byte(host, I8237_CLEAR_FLIP_FLOP_PORT(channel), 0);
    out_byte(host, I8237_MODE_PORT(channel), mode | (channel & I8237_CHANNEL_BITS));
    out_byte(host, I8237_ADDRESS_PORT(channel), address);
    out_byte(host, I8237_ADDRESS_PORT(channel), address >> 8);
    out_byte(host, I8237_COUNT_PORT(channel), count);
    out_byte(host, I8237_COUNT_PORT(channel), count >> 8);
    out_byte(host, page_port(channel), page);
    out_byte(host, I8237_MASK_PORT(channel), channel & I8237_CHANNEL_BITS);
}

uint32_t isa_dma_remaining(const HostServices* host, uint32_t channel) {
    /* Without this reset, the first read could return the high byte. */
    out_byte(host, I8237_CLEAR_FLIP_FLOP_PORT(channel), 0);
    const uint32_t low = host->PortInByte(I8237_COUNT_PORT(channel)) & 0xFFu;
    const uint32_t high = host->PortInByte(I8237_COUNT_PORT(channel)) & 0xFFu;
    return (((high << 8) | low) + 1u) & 0xFFFFu;
}
