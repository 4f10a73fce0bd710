// The driver image loader: reads a PE/COFF driver file section by section
// into heap blocks, applies its base relocations, finds "InitDriver_" and
// keeps the operation table that it returns. The loader's own records; the
// driver tables and the calls that fill them are in drivers/driver_tables.h.
#ifndef VARNEK_LOADER_H
#define VARNEK_LOADER_H

#include <cstdint>

#include "drivers/driver_abi.h"
#include "drivers/driver_tables.h"
#include "drivers/pe_format.h"

#pragma pack(push, 1)
// One section header as read from the file, except that VirtualSize holds
// loadAddress: the heap block with the section's raw data, or 0.
struct VN_PACKED DriverSection {
    char name[8];
    std::uint32_t loadAddress;  // in the file: VirtualSize
    std::uint32_t virtualAddress;
    std::uint32_t sizeOfRawData;
    std::uint32_t pointerToRawData;
    std::uint8_t rest[16];  // stored as read, unused
};
#pragma pack(pop)
static_assert(offsetof(DriverSection, name) == 0);
static_assert(offsetof(DriverSection, loadAddress) == 8);
static_assert(offsetof(DriverSection, virtualAddress) == 12);
static_assert(offsetof(DriverSection, sizeOfRawData) == 16);
static_assert(offsetof(DriverSection, pointerToRawData) == 20);
static_assert(offsetof(DriverSection, rest) == 24);
static_assert(sizeof(DriverSection) == vnpe::kSectionHeaderSize);

// A loaded driver file: PE signature and file header (24 bytes), the first
// 96 bytes of the optional header, and the section table.
#pragma pack(push, 1)
struct VN_PACKED DriverImage {
    std::uint8_t headers[vnpe::kHeadersSize];
    std::uint8_t optionalHeader[vnpe::kOptionalFieldsSize];
    DriverSection* sections;
};
#pragma pack(pop)
static_assert(offsetof(DriverImage, headers) == 0);
static_assert(offsetof(DriverImage, optionalHeader) == 24);
static_assert(offsetof(DriverImage, sections) == 120);
static_assert(sizeof(DriverImage) == 124);

DriverImage* VN_LoadDriverImage(const char* fileName);
DriverImage* VN_RelocateImage(DriverImage* image);
DriverSection* VN_FindSection(DriverImage* image, const char* name);
void* VN_RvaToPointer(DriverImage* image, std::uint32_t rva);
void* VN_FindExport(DriverImage* image, const char* name);
void VN_FreeDriverImage(DriverImage* image);

// Helpers over the header bytes kept in the image.
std::uint16_t VN_ImageSectionCount(const DriverImage* image);
std::uint32_t VN_ImageBase(const DriverImage* image);

#endif  // VARNEK_LOADER_H
