// Fuzz target for the instrument bank loader: VN_LoadBank on the input's
// bytes, into a bank between two canary areas. Any input that opens loads
// (result 1), nothing outside the bank is written, entry 128 of every array
// keeps its value, and the loader takes nothing from the platform heap. The
// same bytes then go through the song loader and VN_FreeSong, since a user
// can hand either loader the wrong kind of file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/varnek.h"
#include "platform/heap_faults.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr std::uint8_t kCanary = 0xC5;
constexpr std::uint8_t kUntouched = 0x6D;
constexpr std::size_t kTrackLengthLimit = 1u << 20;

struct GuardedBank {
    std::uint8_t before[64];
    InstrumentBank bank;
    std::uint8_t after[64];
};

bool AllAre(const std::uint8_t* bytes, std::size_t size, std::uint8_t value) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != value) return false;
    }
    return true;
}

// A song load of the same bytes only when no track it would read asks for
// more than 1 MB (see fuzz_song.cpp for the full song target).
bool SmallTracksOnly(const std::uint8_t* data, std::size_t size) {
    if (size < VN_SONG_HEADER_SIZE) return true;
    std::uint32_t count = (static_cast<std::uint32_t>(data[10]) << 8) | data[11];
    if (count > VN_MAX_TRACKS) count = VN_MAX_TRACKS;
    std::uint64_t at = VN_SONG_HEADER_SIZE;
    for (std::uint32_t i = 0; i < count && at < size; ++i) {
        std::uint32_t length = 0;
        for (std::size_t k = 4; k < 8; ++k) {
            length = (length << 8) | (at + k < size ? data[at + k] : 0u);
        }
        if (length > kTrackLengthLimit) return false;
        at += VN_CHUNK_HEADER_SIZE + length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EnsureMachine();
    const std::string& path = fuzz::WriteInput(data, size);
    const long blocksBefore = static_cast<long>(PlatformHeapLiveBlocks());

    static GuardedBank guarded;
    std::memset(&guarded, kCanary, sizeof guarded);
    std::memset(&guarded.bank, kUntouched, sizeof guarded.bank);
    if (VN_LoadBank(path.c_str(), &guarded.bank) != 1) std::abort();
    if (!AllAre(guarded.before, sizeof guarded.before, kCanary)) std::abort();
    if (!AllAre(guarded.after, sizeof guarded.after, kCanary)) std::abort();
    InstrumentBank& bank = guarded.bank;
    if (bank.byte31[128] != kUntouched || bank.byte28[128] != kUntouched) std::abort();
    if (!AllAre(bank.set1Data[128], VN_INSTRUMENT_DATA_SIZE, kUntouched)) std::abort();
    if (!AllAre(bank.set2Data[128], VN_INSTRUMENT_DATA_SIZE, kUntouched)) std::abort();
    if (static_cast<long>(PlatformHeapLiveBlocks()) != blocksBefore) std::abort();

    if (SmallTracksOnly(data, size)) {
        SongRecord song;
        std::memset(&song, 0, sizeof song);
        VN_LoadSong(path.c_str(), &song);
        VN_FreeSong(&song);
        if (static_cast<long>(PlatformHeapLiveBlocks()) != blocksBefore) std::abort();
    }
    return 0;
}
