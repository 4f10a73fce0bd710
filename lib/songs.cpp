// Songs (VNS files) and the instrument bank (VNI file), and the MIDI
// driver's song calls.
//
// The library does not interpret music: a song is split into its track
// chunks, each kept as it stands in a zero-filled heap block of its own, and
// of the bank file selected bytes are copied into a fixed layout. Both go to
// the MIDI driver by address when a song starts.
//
// The timer interrupt calls the MIDI driver's Tick while VN_SongPlaying is
// set, so the flag is raised only once PlaySong has returned and dropped
// before StopSong is called: no Tick ever meets a half-started or
// half-stopped song.
#include <cstdint>
#include <cstring>

#include "lib/varnek.h"

namespace {

const char kBankNotFound[] = "VNI file not found.";
const char kSongNotOpened[] = "Could not open requested .VNS file.";
const char kNotASong[] = "Not a VAR-NEK file!";
const char kFormat2[] = "VNS FORMAT 2, not supported.";
const char kNoTrackMemory[] = "Out of memory, allocating track chunks!";
// The wording (two spaces, "og") is the text users of this library know.
const char kBadVolume[] = "Invalid volume.  Must be in range og 0-128.";

// ---------------------------------------------------------------- song file
constexpr char kSongMagic[] = "VAR-NEK";
constexpr std::size_t kSongMagicSize = 7;
constexpr std::size_t kFormatOffset = 8;
constexpr std::size_t kTrackCountOffset = 10;
constexpr std::size_t kDivisionOffset = 12;
constexpr std::int32_t kRefusedFormat = 2;
constexpr std::size_t kChunkLengthOffset = 4;
static_assert(sizeof(kSongMagic) - 1 == kSongMagicSize);

// ---------------------------------------------------------------- bank file
// Read as two sets of VNI_SET_SIZE records (drivers/driver_abi.h): the lead
// bytes, the block of which bytes 28 and 31 are kept, then the data bytes.

// Each record's bytes before its data land here: one area for every call,
// so the bank loader is not reentrant (it runs on the main line only).
std::uint8_t bankWorkArea[VNI_DATA_OFFSET];

void ReadBankSet(std::FILE* file, InstrumentBank* bank,
                 std::uint8_t (*data)[VN_INSTRUMENT_DATA_SIZE]) {
    for (int i = 0; i < VN_BANK_INSTRUMENTS; ++i) {
        PlatformFread(bankWorkArea, 1, VNI_LEAD_SIZE, file);  // lead bytes, not used
        PlatformFread(bankWorkArea + VNI_BLOCK_OFFSET, 1, VNI_BLOCK_SIZE, file);
        bank->byte31[i] = bankWorkArea[VNI_BYTE31_OFFSET];
        bank->byte28[i] = bankWorkArea[VNI_BYTE28_OFFSET];
        PlatformFread(data[i], 1, VN_INSTRUMENT_DATA_SIZE, file);
    }
}

bool HasSongMagic(const std::uint8_t* header) {
    for (std::size_t i = 0; i < kSongMagicSize; ++i) {
        if (header[i] != static_cast<std::uint8_t>(kSongMagic[i])) return false;
    }
    return true;
}

// Reads track `i`'s chunk header and its data into a new zero-filled block.
// False when the heap gives none (a length of 0 included: the heap gives no
// block of 0 bytes; nor one beyond its arena, so a huge length in a small
// file ends here too); the slot then holds null. A file that ends inside the
// data is no failure: the block's unread tail stays zero.
bool ReadTrack(std::FILE* file, SongRecord* song, int i) {
    std::uint8_t* const chunkHeader = song->chunkHeaders[i];
    // A file that ends inside the header leaves zeros, never bytes of a song
    // this record held before.
    std::memset(chunkHeader, 0, VN_CHUNK_HEADER_SIZE);
    PlatformFread(chunkHeader, 1, VN_CHUNK_HEADER_SIZE, file);
    const std::uint32_t length_bytes =
        static_cast<std::uint32_t>(VN_ReadBE32(chunkHeader + kChunkLengthOffset));
    auto* const block = static_cast<std::uint8_t*>(PlatformCalloc(length_bytes, 1));
    song->tracks[i] = block;
    if (block == nullptr) return false;
    PlatformFread(block, 1, length_bytes, file);
    return true;
}

int FailSong(std::FILE* file, const char* message) {
    PlatformFclose(file);
    VN_LastError = message;
    return 0;
}

}  // namespace

int VN_LoadBank(const char* name, InstrumentBank* bank) {
    std::FILE* const file = PlatformFopen(name, "rb");
    if (file == nullptr) {
        VN_LastError = kBankNotFound;
        return 0;
    }
    // Both sets keep their two bytes at the same indices: the second set's
    // overwrite the first's, as the MIDI driver expects.
    ReadBankSet(file, bank, bank->set1Data);
    ReadBankSet(file, bank, bank->set2Data);
    PlatformFclose(file);
    return 1;
}

int VN_LoadSong(const char* name, SongRecord* song) {
    std::FILE* const file = PlatformFopen(name, "rb");
    if (file == nullptr) {
        VN_LastError = kSongNotOpened;
        return 0;
    }
    // A file shorter than the header leaves zeros, so its fate never depends
    // on what the record held before.
    std::memset(song->header, 0, VN_SONG_HEADER_SIZE);
    PlatformFread(song->header, 1, VN_SONG_HEADER_SIZE, file);
    if (!HasSongMagic(song->header)) return FailSong(file, kNotASong);
    if (VN_ReadBE16(song->header + kFormatOffset) == kRefusedFormat) {
        return FailSong(file, kFormat2);
    }
    song->trackCount = VN_ReadBE16(song->header + kTrackCountOffset);
    song->division = VN_ReadBE16(song->header + kDivisionOffset);
    if (song->trackCount > VN_MAX_TRACKS) song->trackCount = VN_MAX_TRACKS;

    // Chunks are read strictly one after the other; ids are not examined and
    // what follows the last chunk read is ignored.
    for (int i = 0; i < song->trackCount; ++i) {
        if (!ReadTrack(file, song, i)) return FailSong(file, kNoTrackMemory);
    }
    PlatformFclose(file);
    return 1;
}

int VN_PlaySong(SongRecord* song, InstrumentBank* bank) {
    VN_MidiDriver->PlaySong(song, bank);
    VN_SongPlaying = 1;  // only now may the timer tick the song
    return 1;
}

std::int32_t VN_StopSong() {
    VN_SongPlaying = 0;  // no Tick runs during or after the stop
    return VN_MidiDriver->StopSong();
}

std::int32_t VN_SongAux() {
    return VN_MidiDriver->SongAux();
}

// Each slot is cleared once its block is released, so releasing a record
// twice, or after a failed reload, never hands a block to the heap twice.
int VN_FreeSong(SongRecord* song) {
    for (int i = 0; i < song->trackCount; ++i) {
        if (song->tracks[i] != nullptr) {
            PlatformFree(song->tracks[i]);
            song->tracks[i] = nullptr;
        }
    }
    return 1;
}

// The library checks no range: the driver enforces 0 to 128 and its refusal
// is reported here.
int VN_SetMusicVolume(std::int16_t volume) {
    if (VN_MidiDriver->SetVolume(volume) == 0) {
        VN_LastError = kBadVolume;
        return 0;
    }
    return 1;
}
