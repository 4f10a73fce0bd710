// A block of memory holding exactly the given bytes, with an inaccessible
// page right before and right after it: code that reads one byte outside the
// block faults at once instead of reading a neighbour's memory.
#ifndef VARNEK_TESTS_SUPPORT_FENCED_BLOCK_H
#define VARNEK_TESTS_SUPPORT_FENCED_BLOCK_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vntest {

class FencedBlock {
  public:
    FencedBlock(const std::uint8_t* bytes, std::size_t size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t dataPages = (size + page - 1) / page + 1;
        size_ = (dataPages + 2) * page;
        void* base = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) std::abort();
        base_ = static_cast<std::uint8_t*>(base);
        if (mprotect(base_ + page, dataPages * page, PROT_READ | PROT_WRITE) != 0) std::abort();
        data_ = base_ + page + dataPages * page - size;
        if (size > 0) std::memcpy(data_, bytes, size);
    }
    ~FencedBlock() { munmap(base_, size_); }
    FencedBlock(const FencedBlock&) = delete;
    FencedBlock& operator=(const FencedBlock&) = delete;
    std::uint8_t* data() const { return data_; }

  private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_FENCED_BLOCK_H
