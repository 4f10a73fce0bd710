// A lock-free ring of one producer and one consumer, which may be on
// different threads or one of them inside a signal handler: no lock, no
// allocation, no system call. The MPU-401 passes its MIDI bytes and its
// rendered frames through it, and the live sink its frames to the sound
// device's thread.
#ifndef VARNEK_MACHINE_SPSC_RING_H
#define VARNEK_MACHINE_SPSC_RING_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vnpc {

// N slots, a power of two, so that the indices may wrap around 2^32.
template <typename T, std::size_t N>
class SpscRing {
    static_assert(N > 0 && (N & (N - 1)) == 0, "a power of two");
    static_assert(N <= (std::size_t{1} << 31), "the indices wrap around 2^32");
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

  public:
    static constexpr std::size_t kCapacity = N;

    // Either side.
    std::size_t Count() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }
    bool Full() const { return Count() == N; }

    // The producer's side.
    std::size_t Room() const {
        return N - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }
    bool Push(const T& item) {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == N) return false;
        items_[head % N] = item;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // The consumer's side.
    const T* Front() const {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == tail) return nullptr;
        return &items_[tail % N];
    }
    // The item `index` places behind the front; index < Count().
    const T& At(std::size_t index) const {
        return items_[(tail_.load(std::memory_order_relaxed) + index) % N];
    }
    void Pop() { Drop(1); }
    // Gives up the `count` oldest items; count <= Count().
    void Drop(std::size_t count) {
        tail_.store(tail_.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(count),
                    std::memory_order_release);
    }

    // Empties the ring while neither side uses it.
    void Clear() {
        head_.store(0);
        tail_.store(0);
    }

  private:
    std::array<T, N> items_{};
    std::atomic<std::uint32_t> head_{0};
    std::atomic<std::uint32_t> tail_{0};
};

}  // namespace vnpc

#endif  // VARNEK_MACHINE_SPSC_RING_H
