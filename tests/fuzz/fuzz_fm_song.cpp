// Fuzz target for our FM MIDI driver's song reading: the input becomes a
// song record whose track blocks each sit between inaccessible pages, so a
// read outside a block ends the run with a fault; the driver file (found
// beside this program, as the build leaves it) plays it for a few hundred
// ticks at a rate the input chooses, and must then stop with every voice off.
//
// Input: byte 0 the track count (0-31, so also beyond 30), bytes 1-2 the
// division (big-endian), byte 3 the tick rate (1-256 Hz), byte 4 the music
// volume (0-128), then tracks, each a 2-byte big-endian length (cut to what
// is left) and its bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chips/opl3.h"
#include "drivers/host_services.h"
#include "lib/varnek.h"
#include "machine/machine.h"
#include "machine/opl3.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/support/fenced_block.h"

namespace {

using vntest::FencedBlock;

constexpr std::size_t kHeaderBytes = 5;
constexpr int kTicks = 300;
constexpr std::uint32_t kMaxTrackCount = 31;

MidiDriverOps* Driver() {
    static MidiDriverOps* ops = [] {
        fuzz::EnsureMachine();
        std::error_code ignored;
        const auto folder = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
        MidiDriverOps* loaded = VN_LoadMidiDriver((folder / "vnopl3.drv").string().c_str());
        if (loaded == nullptr) std::abort();
        static SetupRecord setup{};
        static VoiceRecord voices[VN_VOICE_COUNT]{};
        if (loaded->Init(&setup, voices, VN_HostServices(), nullptr) == 0) std::abort();
        return loaded;
    }();
    return ops;
}

InstrumentBank& Bank() {
    static InstrumentBank bank = [] {
        InstrumentBank b{};
        for (int i = 0; i < 128; i++) {
            for (int j = 0; j < VN_INSTRUMENT_DATA_SIZE; j++) {
                b.set1Data[i][j] = std::uint8_t(i * 7 + j * 13);
                b.set2Data[i][j] = std::uint8_t(i * 11 + j * 5);
            }
            b.byte28[i] = std::uint8_t(i);
            b.byte31[i] = std::uint8_t(i & 1);
        }
        return b;
    }();
    return bank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MidiDriverOps* ops = Driver();
    if (size < kHeaderBytes) return 0;
    SongRecord song{};
    std::vector<std::unique_ptr<FencedBlock>> blocks;
    const std::uint32_t count = data[0] % (kMaxTrackCount + 1);
    song.trackCount = std::int32_t(count);
    song.division = (data[1] << 8) | data[2];
    std::size_t at = kHeaderBytes;
    for (std::uint32_t i = 0; i < count && i < VN_MAX_TRACKS; i++) {
        std::size_t length = 0;
        if (at + 2 <= size) {
            length = std::min<std::size_t>((data[at] << 8) | data[at + 1], size - at - 2);
            at += 2;
        }
        blocks.push_back(std::make_unique<FencedBlock>(data + at, length));
        at += length;
        song.tracks[i] = blocks.back()->data();
        const std::uint8_t header[VN_CHUNK_HEADER_SIZE] = {
            'M', 'T', 'r', 'k', 0, 0, std::uint8_t(length >> 8), std::uint8_t(length)};
        std::memcpy(song.chunkHeaders[i], header, sizeof header);
    }
    ops->SetTickRate(1 + data[3]);
    ops->SetVolume(data[4] % 129);
    ops->PlaySong(&song, &Bank());
    for (int t = 0; t < kTicks && ops->SongAux() != 0; t++) ops->Tick();
    ops->StopSong();
    // Stopped: every voice is keyed off.
    for (int ch = 0; ch < OPL3_CHANNELS; ch++) {
        if (vnpc::Opl3Register(std::uint16_t(OPL3_CHANNEL_REG(OPL3_REG_KEY_BLOCK, ch))) &
            OPL3_KEY_ON) {
            std::abort();
        }
    }
    if (ops->SongAux() != 0) std::abort();
    return 0;
}
