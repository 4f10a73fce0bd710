// The library as the tests drive it: its state put back to its
// program-start values, the console taken over for the length of a VN_Init
// (keys from a pipe the test writes, standard output into a scratch file),
// and the error texts it reports. The session itself (VN_Init on a console
// of its own, the timer, the end) is the programs' one,
// tools/common/library_session.h. Header only: the test links the library
// and vn_library_session.
#ifndef VARNEK_TESTS_SUPPORT_LIBRARY_SESSION_H
#define VARNEK_TESTS_SUPPORT_LIBRARY_SESSION_H

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/varnek.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tools/common/library_session.h"

namespace vntest {

inline constexpr const char kDigitalText[] = "Error initializing the DIGITAL card.";
inline constexpr const char kMidiText[] = "Error initializing the MIDI card.";
inline constexpr const char kStartText[] = "Error starting DIGITAL driver for playback.";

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

// The session ended as the programs end theirs (the timer given back, the
// library shut down), and the library's state as at program start again.
inline void EndSession() {
    vntools::EndLibrarySession();
    ResetLibraryState();
}

// An error text as the tests print it: "(null)" for none.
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
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        keysRead_ = fds[0];
        keysWrite_ = fds[1];
        outputPath_ = dir_.File("stdout.txt");
        output_ = open(outputPath_.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        if (output_ < 0) std::abort();
    }
    ~Console() {
        streams_.Restore();
        close(keysRead_);
        close(keysWrite_);
        close(output_);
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
        return ReadText(outputPath_);
    }

    void Enter() { streams_.Redirect(keysRead_, output_); }
    void Leave() { streams_.Restore(); }

    // Runs VN_Init with one key pushed and the console taken over.
    std::int8_t Init(SetupRecord* setup, std::int8_t voicesWanted) {
        PushKeys("\n");
        Leave();
        return vntools::InitWithConsole(*setup, voicesWanted, keysRead_, output_);
    }

  private:
    ScratchDir dir_;
    std::string outputPath_;
    int keysRead_ = -1, keysWrite_ = -1, output_ = -1;
    vntools::StandardStreams streams_;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_LIBRARY_SESSION_H
