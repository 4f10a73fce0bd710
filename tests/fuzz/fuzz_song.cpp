// Fuzz target for the song loader: VN_LoadSong on the input's bytes into a
// zero-filled record, then VN_FreeSong (twice: the second finds only cleared
// slots). Checks what a caller relies on: a loaded song has 0 to 30 tracks,
// each with a block; a refusal sets a text; and after the release no block
// of the platform heap is left.
//
// Byte 7 of a song file is never examined by the loader, so it steers the
// heap here: with bit 7 set, the heap refuses every request after the first
// (byte 7 & 0x1F), which drives the out-of-memory path at any track.
//
// A track length in a file can be up to 4 GB, and the loader asks the heap
// for that much. The input handed to the loader has every track length it
// will read cut to its low 20 bits (1 MB), so no single input asks for more
// than 30 MB and the fuzzer's memory limit stays out of the way; the loader
// itself is unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/varnek.h"
#include "platform/heap_faults.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr std::size_t kHeaderSize = VN_SONG_HEADER_SIZE;
constexpr std::size_t kFreeByte = 7;
constexpr std::uint8_t kHeapFaultOn = 0x80;
constexpr std::uint8_t kHeapFaultCount = 0x1F;

std::uint32_t Be32Padded(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | (at + i < bytes.size() ? bytes[at + i] : 0u);
    }
    return value;
}

// Walks the chunks as the loader will (missing bytes read as zeros) and
// cuts each length it meets to 20 bits.
void CapTrackLengths(std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < kHeaderSize) return;
    std::uint32_t count = (static_cast<std::uint32_t>(bytes[10]) << 8) | bytes[11];
    if (count > VN_MAX_TRACKS) count = VN_MAX_TRACKS;
    std::uint64_t at = kHeaderSize;
    for (std::uint32_t i = 0; i < count && at < bytes.size(); ++i) {
        const std::size_t lengthAt = static_cast<std::size_t>(at) + 4;
        if (lengthAt < bytes.size()) bytes[lengthAt] = 0;
        if (lengthAt + 1 < bytes.size()) bytes[lengthAt + 1] &= 0x0F;
        at += VN_CHUNK_HEADER_SIZE + Be32Padded(bytes, lengthAt);
    }
}

bool IsSongText(const char* text) {
    static const char* const kTexts[] = {"Could not open requested .VNS file.",
                                         "Not a VAR-NEK file!", "VNS FORMAT 2, not supported.",
                                         "Out of memory, allocating track chunks!"};
    for (const char* known : kTexts) {
        if (text != nullptr && std::strcmp(text, known) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EnsureMachine();
    std::vector<std::uint8_t> bytes(data, data + size);
    CapTrackLengths(bytes);
    const std::string& path = fuzz::WriteInput(bytes.data(), bytes.size());

    const long blocksBefore = static_cast<long>(PlatformHeapLiveBlocks());
    if (size > kFreeByte && (data[kFreeByte] & kHeapFaultOn) != 0) {
        PlatformHeapFailAfter(data[kFreeByte] & kHeapFaultCount);
    }
    SongRecord song;
    std::memset(&song, 0, sizeof song);
    VN_LastError = nullptr;
    const int loaded = VN_LoadSong(path.c_str(), &song);
    PlatformHeapFailNever();

    if (song.trackCount < 0 || song.trackCount > VN_MAX_TRACKS) std::abort();
    if (loaded == 1) {
        for (int i = 0; i < song.trackCount; ++i) {
            if (song.tracks[i] == nullptr) std::abort();
        }
    } else if (loaded != 0 || !IsSongText(VN_LastError)) {
        std::abort();
    }
    VN_FreeSong(&song);
    VN_FreeSong(&song);
    if (static_cast<long>(PlatformHeapLiveBlocks()) != blocksBefore) std::abort();
    return 0;
}
