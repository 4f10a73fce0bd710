// Fuzz target for the song loader: VN_LoadSong on the input's bytes into a
// zero-filled record, then VN_FreeSong (twice: the second finds only cleared
// slots). Checks what a caller relies on: a loaded song has 0 to 30 tracks,
// each with a block and none longer than the file; a refusal sets a text; and after the release no
// block of the platform heap is left.
//
// Byte 7 of a song file is never examined by the loader, so it steers the
// heap here: with bit 7 set, the heap refuses every request after the first
// (byte 7 & 0x1F), which drives the out-of-memory path at any track.
//
// Track lengths reach the loader as the input states them, up to 4 GB: the
// loader asks the heap for no more than the rest of the file holds, so no
// input makes it ask for more than its own size.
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
            // No track is longer than the file it came from.
            if (static_cast<std::uint32_t>(VN_ReadBE32(song.chunkHeaders[i] + 4)) > size) {
                std::abort();
            }
        }
    } else if (loaded != 0 || !IsSongText(VN_LastError)) {
        std::abort();
    }
    VN_FreeSong(&song);
    VN_FreeSong(&song);
    if (static_cast<long>(PlatformHeapLiveBlocks()) != blocksBefore) std::abort();
    return 0;
}
