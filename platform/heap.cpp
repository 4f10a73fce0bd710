// The heap of the hosted platform: the host's malloc and free, with one
// addition. The driver loader copies code sections into heap blocks and
// runs them, as the flat address space of a DOS extender allows, so every
// page that a block touches is made readable, writable and executable
// before the block is handed out. A block whose pages cannot be made so is
// not handed out at all.
//
// The heap never gives a block of 0 bytes: such a request returns null.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

#ifdef VN_HEAP_FAULT_INJECTION
#include <atomic>

#include "platform/heap_faults.h"
#endif

namespace {

std::uint64_t PageSize() {
    static const std::uint64_t page_size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return page_size;
}

bool MakeExecutable(void* block, std::uint32_t size) {
    const std::uint64_t page_mask = PageSize() - 1;
    // 64-bit arithmetic: a block just below the top of the address space
    // must not wrap its end to 0.
    const std::uint64_t start = reinterpret_cast<std::uintptr_t>(block);
    const std::uint64_t first_page = start & ~page_mask;
    const std::uint64_t end_page = (start + size + page_mask) & ~page_mask;
    void* const pages = reinterpret_cast<void*>(static_cast<std::uintptr_t>(first_page));
    return mprotect(pages, static_cast<std::size_t>(end_page - first_page),
                    PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
}

#ifdef VN_HEAP_FAULT_INJECTION
// Requests still served before the heap starts refusing; -1 = no limit.
std::atomic<int> g_requestsBeforeRefusal{-1};
std::atomic<int> g_liveBlocks{0};

bool TestHeapRefuses() {
    int left = g_requestsBeforeRefusal.load();
    while (left > 0 && !g_requestsBeforeRefusal.compare_exchange_weak(left, left - 1)) {
    }
    return left == 0;
}
#endif

void* HandOut(void* block, std::uint32_t size) {
    if (block == nullptr) return nullptr;
    if (!MakeExecutable(block, size)) {
        std::free(block);
        return nullptr;
    }
#ifdef VN_HEAP_FAULT_INJECTION
    g_liveBlocks.fetch_add(1);
#endif
    return block;
}

}  // namespace

void* PlatformMalloc(std::uint32_t size) {
    if (size == 0) return nullptr;
#ifdef VN_HEAP_FAULT_INJECTION
    if (TestHeapRefuses()) return nullptr;
#endif
    return HandOut(std::malloc(size), size);
}

void* PlatformCalloc(std::uint32_t count, std::uint32_t size) {
    if (count == 0 || size == 0) return nullptr;
    if (count > UINT32_MAX / size) return nullptr;  // count * size does not fit
#ifdef VN_HEAP_FAULT_INJECTION
    if (TestHeapRefuses()) return nullptr;
#endif
    return HandOut(std::calloc(count, size), count * size);
}

void PlatformFree(void* block) {
#ifdef VN_HEAP_FAULT_INJECTION
    if (block != nullptr) g_liveBlocks.fetch_sub(1);
#endif
    std::free(block);
}

#ifdef VN_HEAP_FAULT_INJECTION
void PlatformHeapFailAfter(int successfulRequests) {
    g_requestsBeforeRefusal.store(successfulRequests < 0 ? -1 : successfulRequests);
}

void PlatformHeapFailNever() {
    g_requestsBeforeRefusal.store(-1);
}

int PlatformHeapLiveBlocks() {
    return g_liveBlocks.load();
}
#endif
