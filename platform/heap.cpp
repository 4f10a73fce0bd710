// The heap of the hosted platform, laid out as a DOS extender's flat memory:
// one arena, mapped readable, writable and executable once, from which every
// block is handed out. The driver loader copies code sections into heap
// blocks and runs them there; nothing else of the process is ever made
// executable, and the host's own heap (the C and C++ runtime's blocks) keeps
// its ordinary protection.
//
// Blocks inside the arena are managed by mimalloc (an arena of its own, a
// heap that allocates only from it). The library is loaded privately: it
// also defines the C allocation functions, and loaded that way they never
// replace the host's. Its memory is registered as pinned, so mimalloc never
// gives pages back or re-protects them, which would take away the right to
// run code; an arena used up gives null, as a full DOS heap does.
//
// The heap never gives a block of 0 bytes: such a request returns null.
#include <dlfcn.h>
#include <mimalloc.h>
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/platform.h"

#ifdef VN_HEAP_FAULT_INJECTION
#include <atomic>

#include "platform/heap_faults.h"
#endif

namespace {

// Reserved once; pages take memory only when first touched. Large enough for
// the biggest songs and samples a program of this kind loads.
constexpr std::size_t kArenaBytes = std::size_t{256} << 20;
// mimalloc finds a block's segment by masking its address, so the arena
// starts on a segment boundary (4 MB on i386; a larger boundary is as good).
constexpr std::size_t kArenaAlignment = std::size_t{32} << 20;
constexpr char kAllocatorLibrary[] = "libmimalloc.so.2";

// The few calls of the allocator that the heap uses, looked up in the
// privately loaded library.
struct Allocator {
    decltype(&mi_manage_os_memory_ex) manageOsMemory = nullptr;
    decltype(&mi_heap_new_in_arena) newHeapInArena = nullptr;
    decltype(&mi_heap_malloc) heapMalloc = nullptr;
    decltype(&mi_heap_zalloc) heapZalloc = nullptr;
    decltype(&mi_free) free = nullptr;
};

struct Arena {
    Allocator allocator;
    mi_heap_t* heap = nullptr;  // null: the arena could not be set up
    std::uint8_t* start = nullptr;
};

template <typename Function>
bool Find(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(dlsym(library, name));
    return slot != nullptr;
}

bool LoadAllocator(Allocator& allocator) {
    void* const library = dlopen(kAllocatorLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    return Find(library, "mi_manage_os_memory_ex", allocator.manageOsMemory) &&
           Find(library, "mi_heap_new_in_arena", allocator.newHeapInArena) &&
           Find(library, "mi_heap_malloc", allocator.heapMalloc) &&
           Find(library, "mi_heap_zalloc", allocator.heapZalloc) &&
           Find(library, "mi_free", allocator.free);
}

// Maps the arena on a kArenaAlignment boundary: a larger mapping, trimmed.
std::uint8_t* MapArena() {
    const std::size_t mapped = kArenaBytes + kArenaAlignment;
    void* const got = mmap(nullptr, mapped, PROT_READ | PROT_WRITE | PROT_EXEC,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (got == MAP_FAILED) return nullptr;
    auto* const base = static_cast<std::uint8_t*>(got);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t lead = (kArenaAlignment - address % kArenaAlignment) % kArenaAlignment;
    if (lead != 0) munmap(base, lead);
    const std::size_t trail = mapped - lead - kArenaBytes;
    if (trail != 0) munmap(base + lead + kArenaBytes, trail);
    return base + lead;
}

Arena SetUpArena() {
    Arena arena;
    if (!LoadAllocator(arena.allocator)) {
        std::fprintf(stderr, "platform heap: %s cannot be loaded; no block can be handed out\n",
                     kAllocatorLibrary);
        return arena;
    }
    std::uint8_t* const start = MapArena();
    if (start == nullptr) return arena;
    mi_arena_id_t id;
    const bool committed = true, pinned = true, zeroed = true, exclusive = true;
    if (!arena.allocator.manageOsMemory(start, kArenaBytes, committed, pinned, zeroed, -1,
                                        exclusive, &id)) {
        munmap(start, kArenaBytes);
        return arena;
    }
    arena.heap = arena.allocator.newHeapInArena(id);
    arena.start = start;
    return arena;
}

// The arena's heap belongs to no thread of its own: every use holds this
// lock (the heap serves the main line; tests also call it from other threads).
std::mutex g_arenaLock;

Arena& TheArena() {
    static Arena arena = SetUpArena();
    return arena;
}

void* AllocateInArena(std::size_t bytes, bool zeroFilled) {
    const std::lock_guard<std::mutex> hold(g_arenaLock);
    Arena& arena = TheArena();
    if (arena.heap == nullptr) return nullptr;
    return zeroFilled ? arena.allocator.heapZalloc(arena.heap, bytes)
                      : arena.allocator.heapMalloc(arena.heap, bytes);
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

void* HandOut(void* block) {
#ifdef VN_HEAP_FAULT_INJECTION
    if (block != nullptr) g_liveBlocks.fetch_add(1);
#endif
    return block;
}

}  // namespace

void* PlatformMalloc(std::uint32_t size) {
    if (size == 0) return nullptr;
#ifdef VN_HEAP_FAULT_INJECTION
    if (TestHeapRefuses()) return nullptr;
#endif
    return HandOut(AllocateInArena(size, false));
}

void* PlatformCalloc(std::uint32_t count, std::uint32_t size) {
    if (count == 0 || size == 0) return nullptr;
    if (count > UINT32_MAX / size) return nullptr;  // count * size does not fit
#ifdef VN_HEAP_FAULT_INJECTION
    if (TestHeapRefuses()) return nullptr;
#endif
    return HandOut(AllocateInArena(std::size_t{count} * size, true));
}

void PlatformFree(void* block) {
    if (block == nullptr) return;
#ifdef VN_HEAP_FAULT_INJECTION
    g_liveBlocks.fetch_sub(1);
#endif
    const std::lock_guard<std::mutex> hold(g_arenaLock);
    const Arena& arena = TheArena();
    if (arena.heap != nullptr) arena.allocator.free(block);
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

PlatformHeapRange PlatformHeapArena() {
    const std::lock_guard<std::mutex> hold(g_arenaLock);
    const Arena& arena = TheArena();
    if (arena.heap == nullptr) return PlatformHeapRange{0, 0};
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(arena.start);
    return PlatformHeapRange{start, start + kArenaBytes};
}
#endif
