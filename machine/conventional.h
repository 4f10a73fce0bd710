// Conventional (DOS) memory: linear 0x10000-0x9FFFF mapped at those very
// addresses in the process, so that segment * 16 is a valid pointer and the
// DMA controller reads the memory a program filled. Blocks are handed out
// in paragraphs (16 bytes) by the DPMI DOS-memory services.
#ifndef VARNEK_MACHINE_CONVENTIONAL_H
#define VARNEK_MACHINE_CONVENTIONAL_H

#include <cstdint>

namespace vnpc {

// Mapped at its real flat addresses: linear address = segment * 16.
inline constexpr std::uint32_t kConventionalBase = 0x10000;
inline constexpr std::uint32_t kConventionalEnd = 0xA0000;
std::uint8_t* ConventionalPointer(std::uint32_t linear);  // null outside the region

}  // namespace vnpc

namespace vnpc::conventional {

inline constexpr std::uint32_t kParagraphBytes = 16;
inline constexpr std::uint16_t kFirstSegment = 0x1000;  // kConventionalBase / 16
inline constexpr std::uint16_t kEndSegment = 0xA000;    // kConventionalEnd / 16
inline constexpr int kMaxBlocks = 64;
// Selectors of DOS blocks: kFirstBlockSelector + 8 * slot.
inline constexpr std::uint16_t kFirstBlockSelector = 0x0100;

// Maps the region (once per process), clears it and frees every block.
// False when the region could not be mapped at its address.
bool Reset();
bool Mapped();

struct Allocation {
    bool ok;
    std::uint16_t segment;   // when ok
    std::uint16_t selector;  // when ok
    std::uint16_t largest;   // paragraphs of the largest free block, when not ok
};
Allocation Allocate(std::uint16_t paragraphs);
// False when the selector names no allocated block.
bool Free(std::uint16_t selector);

}  // namespace vnpc::conventional

#endif  // VARNEK_MACHINE_CONVENTIONAL_H
