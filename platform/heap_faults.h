// Control of the platform heap for tests. Only vn_platform_test has these
// calls (its heap is built with VN_HEAP_FAULT_INJECTION); a program linked
// with the normal vn_platform that uses them does not link.
//
// A request is a PlatformMalloc or PlatformCalloc call that reaches the host
// heap: requests of 0 bytes and calloc sizes that overflow give null before
// they count.
#ifndef VARNEK_PLATFORM_HEAP_FAULTS_H
#define VARNEK_PLATFORM_HEAP_FAULTS_H

#include <cstdint>

// The next successfulRequests requests are served as usual; every request
// after them is refused (null) until PlatformHeapFailNever. 0 refuses the
// very next one; a negative count is the same as PlatformHeapFailNever.
void PlatformHeapFailAfter(int successfulRequests);
void PlatformHeapFailNever();

// Blocks handed out and not yet released, for leak checks.
int PlatformHeapLiveBlocks();

// The addresses of the arena that every block comes from, [start, end);
// {0, 0} when the heap has no arena.
struct PlatformHeapRange {
    std::uintptr_t start;
    std::uintptr_t end;
};
PlatformHeapRange PlatformHeapArena();

#endif  // VARNEK_PLATFORM_HEAP_FAULTS_H
