// Fuzz target for the song loader: VN_LoadSong on the input's bytes into a
// zero-filled record, then VN_FreeSong (twice: the second finds only cleared
// slots). Checks what a caller relies on: a loaded song has 0 to 30 tracks,
// each with a block holding the file's bytes and then zeros where the file
// ended early; a refusal sets a text; and after the release no block of the
// platform heap is left.
//
// Byte 7 of a song file is never examined by the loader, so it steers the
// heap here: with bit 7 set, the heap refuses every request after the first
// (byte 7 & 0x1F), which drives the out-of-memory path at any track.
//
// Track lengths reach the loader as the input states them, up to 4 GB: the
// heap gives no block beyond its arena, so a huge length ends the load with
// the out-of-memory text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/varnek.h"
#include "platform/heap_faults.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr std::size_t kFreeByte = 7;
constexpr std::uint8_t kHeapFaultOn = 0x80;
constexpr std::uint8_t kHeapFaultCount = 0x1F;
constexpr std::size_t kHeaderBytes = 14;
constexpr std::size_t kChunkHeaderBytes = 8;
// Of a long track past the file's end, only this many tail bytes are read
// back, so one input costs little whatever its lengths claim.
constexpr std::size_t kCheckedTailBytes = 4096;

// Each track block starts with the file's bytes of that track and is zero
// where the file ended before the track did.
bool TracksHoldTheFileThenZeros(const SongRecord& song, const std::uint8_t* data,
                                std::size_t size) {
    std::size_t at = kHeaderBytes;
    for (int i = 0; i < song.trackCount; ++i) {
        at = at + kChunkHeaderBytes < size ? at + kChunkHeaderBytes : size;
        const std::size_t length =
            static_cast<std::uint32_t>(VN_ReadBE32(song.chunkHeaders[i] + 4));
        const std::size_t present = length < size - at ? length : size - at;
        if (std::memcmp(song.tracks[i], data + at, present) != 0) return false;
        const std::size_t tailEnd =
            length - present > kCheckedTailBytes ? present + kCheckedTailBytes : length;
        for (std::size_t j = present; j < tailEnd; ++j) {
            if (song.tracks[i][j] != 0) return false;
        }
        at += present;
    }
    return true;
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
    const std::string& path = fuzz::WriteInput(data, size);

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
        if (!TracksHoldTheFileThenZeros(song, data, size)) std::abort();
    } else if (loaded != 0 || !IsSongText(VN_LastError)) {
        std::abort();
    }
    VN_FreeSong(&song);
    VN_FreeSong(&song);
    if (static_cast<long>(PlatformHeapLiveBlocks()) != blocksBefore) std::abort();
    return 0;
}
