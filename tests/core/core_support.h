// Pieces the library-core tests share: the console taken over for the
// length of a VN_Init (keys from a pipe the test writes, standard output
// into a scratch file), the library's state put back to its program-start
// values, and a manual-time machine.
#ifndef VARNEK_TESTS_CORE_SUPPORT_H
#define VARNEK_TESTS_CORE_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/varnek.h"
#include "machine/machine.h"

namespace vntest {

inline constexpr const char kDigitalText[] = "Error initializing the DIGITAL card.";
inline constexpr const char kMidiText[] = "Error initializing the MIDI card.";
inline constexpr const char kStartText[] = "Error starting DIGITAL driver for playback.";

inline void BootManualMachineOnce() {
    if (vnpc::Booted()) return;
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.audioOutput = "none";
    config.soundBlaster = false;
    config.opl3 = false;
    vnpc::Boot(config);
}

// The library's state as at program start.
inline void ResetLibraryState() {
    VN_DigitalOk = 0;
    VN_MidiOk = 0;
    VN_Initialised = 0;
    VN_SongPlaying = 0;
    VN_DigitalRunning = 0;
    VN_VoiceCount = 0;
    VN_LastError = nullptr;
}

inline std::string Text(const char* text) {
    return text == nullptr ? std::string("(null)") : std::string(text);
}

// While Active(), standard input is a pipe whose bytes are the keys the
// test pushed, and standard output goes to a file of the test's own.
// Outside it both are the process's own again (so that test failures are
// seen).
class Console {
  public:
    Console() {
        char pattern[] = "/tmp/vn-core-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        dir_ = pattern;
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        keysRead_ = fds[0];
        keysWrite_ = fds[1];
        outputPath_ = (dir_ / "stdout.txt").string();
        output_ = open(outputPath_.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        if (output_ < 0) std::abort();
    }
    ~Console() {
        Leave();
        close(keysRead_);
        close(keysWrite_);
        close(output_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void PushKeys(const std::string& keys) {
        if (write(keysWrite_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            std::abort();
        }
    }
    // Keys pushed and not yet read by the library.
    int KeysWaiting() const {
        int waiting = 0;
        ioctl(keysRead_, FIONREAD, &waiting);
        return waiting;
    }
    // Bytes written to standard output so far.
    long OutputBytes() const {
        std::fflush(stdout);
        struct stat info {};
        fstat(output_, &info);
        return static_cast<long>(info.st_size);
    }
    std::string Output() const {
        std::fflush(stdout);
        std::ifstream in(outputPath_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    void Enter() {
        if (active_) return;
        std::fflush(stdout);
        savedIn_ = dup(STDIN_FILENO);
        savedOut_ = dup(STDOUT_FILENO);
        dup2(keysRead_, STDIN_FILENO);
        dup2(output_, STDOUT_FILENO);
        active_ = true;
    }
    void Leave() {
        if (!active_) return;
        std::fflush(stdout);
        dup2(savedIn_, STDIN_FILENO);
        dup2(savedOut_, STDOUT_FILENO);
        close(savedIn_);
        close(savedOut_);
        active_ = false;
    }

    // Runs VN_Init with one key pushed and the console taken over.
    std::int8_t Init(SetupRecord* setup, std::int8_t voicesWanted) {
        PushKeys("\n");
        Enter();
        const std::int8_t result = VN_Init(setup, voicesWanted);
        Leave();
        return result;
    }

  private:
    std::filesystem::path dir_;
    std::string outputPath_;
    int keysRead_ = -1, keysWrite_ = -1, output_ = -1;
    int savedIn_ = -1, savedOut_ = -1;
    bool active_ = false;
};

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start) + " (no newline)");
    return lines;
}

// The debug port's log in a file of its own; NewLines() gives the lines the
// probe drivers wrote since the last call.
class ProbeLog {
  public:
    ProbeLog() {
        char pattern[] = "/tmp/vn-probe-log-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        close(fd);
        path_ = pattern;
        vnpc::SetDebugLogPath(path_);
    }
    ~ProbeLog() {
        vnpc::SetDebugLogPath("");
        std::remove(path_.c_str());
    }
    ProbeLog(const ProbeLog&) = delete;
    ProbeLog& operator=(const ProbeLog&) = delete;

    std::vector<std::string> NewLines() {
        std::ifstream in(path_, std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        const std::vector<std::string> lines = Lines(all.substr(consumed_));
        consumed_ = all.size();
        return lines;
    }

  private:
    std::string path_;
    std::size_t consumed_ = 0;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_CORE_SUPPORT_H
