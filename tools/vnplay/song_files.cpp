// The player's inputs; see song_files.h.
#include "tools/vnplay/song_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "drivers/driver_abi.h"
#include "lib/varnek.h"
#include "tools/common/input_file.h"
#include "tools/common/song_convert.h"
#include "tools/common/text_format.h"

namespace vnplay {
namespace {

// Upper bound given to ReadWholeFile for a song: 16 << 20 is 16,777,216 bytes.
constexpr std::size_t kMostSongBytes = 16u << 20;

// A file descriptor closed when it goes.
class Descriptor {
  public:
    // Takes ownership of `fd`. A negative one from a failed open is kept for get() to show, and
    // the destructor skips it.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// write may take fewer bytes than asked: if 4 of 10 go, the next call starts at byte 4 and asks
// for 6. Empty `bytes` succeed without a write.
bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

bool ReadSongFile(const std::string& path, SongFile& song, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!vntools::ReadWholeFile(path, kMostSongBytes, bytes, error)) {
        error = "cannot read " + error;
        return false;
    }
    vnsconv::Result converted = vnsconv::Convert(bytes);
    if (!converted.ok) {
        error = vntools::Printable(path) + ": " + converted.error;
        return false;
    }
    // `song` is first touched here, so a failed read or conversion leaves it as it was.
    song.path = path;
    song.name = vntools::Printable(std::filesystem::path(path).filename().string());
    song.warnings = std::move(converted.warnings);
    // The converter turns a VNS song into a MIDI file: the input is then
    // the song itself, checked.
    song.vnsBytes =
        converted.from == vnsconv::Kind::Smf ? std::move(converted.output) : std::move(bytes);
    return true;
}

bool LoadSongFromMemory(const SongFile& song, SongRecord& record, std::string& error) {
    const Descriptor memory(memfd_create("vnplay-song", MFD_CLOEXEC));
    if (memory.get() < 0 || !WriteAll(memory.get(), song.vnsBytes)) {
        error = vntools::Printable(song.path) + ": no memory for the song";
        return false;
    }
    // Opening this path gives a new file offset at 0, although the writes left the descriptor's
    // own at the end. `memory` must stay open until the loader returns.
    const std::string name = "/proc/self/fd/" + std::to_string(memory.get());
    if (!VN_LoadSong(name.c_str(), &record)) {
        VN_FreeSong(&record);
        error = vntools::Printable(song.path) + ": " +
                (VN_LastError ? VN_LastError : "the song does not load");
        return false;
    }
    return true;
}

std::vector<std::string> BankProgramNames(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::string ignored;
    if (!vntools::ReadWholeFile(path, VNI_FILE_SIZE, bytes, ignored) ||
        bytes.size() != VNI_FILE_SIZE) {
        return {};
    }
    std::vector<std::string> names;
    for (std::size_t p = 0; p < VNI_SET_SIZE; p++) {
        const char* field =
            reinterpret_cast<const char*>(&bytes[p * VNI_RECORD_SIZE + VNI_NAME_OFFSET]);
        // The name ends at the first byte outside printable ASCII or at the field's full width, so
        // it needs no terminator. An empty name is still added, keeping index p in step with the
        // record.
        std::size_t length = 0;
        while (length < VNI_NAME_SIZE && field[length] >= ' ' && field[length] < 0x7F) length++;
        names.emplace_back(field, length);
    }
    return names;
}

}  // namespace vnplay
