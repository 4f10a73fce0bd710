// Which section of a driver image's section table holds an RVA, for many
// RVAs at once: the first section in table order whose raw data holds it,
// found by a binary search instead of a walk over the table, so that an
// image of many sections and many fix-ups costs n log n, not n times m.
//
// The index cuts the address space at every section's start and end; each
// piece between two neighbouring cuts is held by the same sections
// throughout, and the index keeps the first of them. It lives in storage
// the caller gives (StorageBytes of it), so the loader can take it from the
// platform heap and the tools from their own.
#ifndef VARNEK_DRIVERS_SECTION_INDEX_H
#define VARNEK_DRIVERS_SECTION_INDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

class SectionIndex {
  public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // The storage an index of `count` sections needs: two cuts per section,
    // each with its piece's section and a link of the painting walk.
    static constexpr std::size_t StorageBytes(std::uint32_t count) {
        return std::size_t{2} * count * (sizeof(std::uint64_t) + 2 * sizeof(std::uint32_t));
    }

    // Builds the index over sections 0 to count - 1 in `storage` (8-byte
    // aligned, StorageBytes(count) long). `rangeOf(i, start, size)` gives
    // section i's first RVA and the size of its raw data and returns false
    // for a section that never matches; so does `leftOut`.
    template <typename RangeOf>
    void Build(void* storage, std::uint32_t count, RangeOf rangeOf, std::uint32_t leftOut = kNone) {
        cuts_ = static_cast<std::uint64_t*>(storage);
        owner_ = reinterpret_cast<std::uint32_t*>(cuts_ + std::size_t{2} * count);
        next_ = owner_ + std::size_t{2} * count;
        cutCount_ = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t start = 0, size = 0;
            if (i == leftOut || !rangeOf(i, start, size) || size == 0) continue;
            cuts_[cutCount_++] = start;
            cuts_[cutCount_++] = std::uint64_t{start} + size;
        }
        std::sort(cuts_, cuts_ + cutCount_);
        cutCount_ = static_cast<std::uint32_t>(std::unique(cuts_, cuts_ + cutCount_) - cuts_);
        // Pieces 0 to cutCount_ - 2; the last link is the walk's end.
        for (std::uint32_t p = 0; p < cutCount_; ++p) {
            owner_[p] = kNone;
            next_[p] = p;
        }
        // In table order, each section takes the pieces of its range that no
        // earlier section took; a taken piece links past itself.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t start = 0, size = 0;
            if (i == leftOut || !rangeOf(i, start, size) || size == 0) continue;
            const std::uint32_t first = CutAt(start);
            const std::uint32_t end = CutAt(std::uint64_t{start} + size);
            for (std::uint32_t p = Untaken(first); p < end; p = Untaken(p + 1)) {
                owner_[p] = i;
                next_[p] = p + 1;
            }
        }
    }

    // The first section in table order whose range holds `rva`, or kNone.
    std::uint32_t Find(std::uint32_t rva) const {
        const std::uint64_t* after = std::upper_bound(cuts_, cuts_ + cutCount_, rva);
        if (after == cuts_ || after == cuts_ + cutCount_) return kNone;
        return owner_[after - cuts_ - 1];
    }

  private:
    // The index of a cut that is known to exist.
    std::uint32_t CutAt(std::uint64_t value) const {
        return static_cast<std::uint32_t>(std::lower_bound(cuts_, cuts_ + cutCount_, value) -
                                          cuts_);
    }

    // The first piece at or after `p` that no section has taken yet,
    // halving the links it passes so that later walks are short.
    std::uint32_t Untaken(std::uint32_t p) {
        while (next_[p] != p) {
            next_[p] = next_[next_[p]];
            p = next_[p];
        }
        return p;
    }

    std::uint64_t* cuts_ = nullptr;
    std::uint32_t* owner_ = nullptr;
    std::uint32_t* next_ = nullptr;
    std::uint32_t cutCount_ = 0;
};

#endif  // VARNEK_DRIVERS_SECTION_INDEX_H
