// The capture sink: the machine's sound as a RIFF WAVE file (PCM, 2
// channels, 16 bits, kAudioRateHz).
//
// Frames arrive at interrupt level, so they are buffered and written with
// pwrite(2) at explicit offsets, and the header is rewritten after every
// flush: the file on disk is well-formed at all times up to its last flush.
// A terminating signal writes the rest and fixes the header with the same
// idempotent writes (a finisher of exit_signals). A capture path that names
// an existing file other than a WAV file is refused; a FIFO or a character
// device is written without ever blocking the machine. The file is never
// written through a symbolic link: a link at the path (dangling or not) is
// replaced by the capture, as the tools replace their outputs, and what it
// pointed to is left as it was.
//
// A run that never uses the machine leaves the capture path as it was: a
// regular file is taken over only at the first frame made once a program
// uses the machine (MachineInUse), or at the first frame that is not
// silence, so that a tool asked for its help, or one that stops at a bad
// argument or file before it reaches the machine, never replaces an
// earlier capture. In real time, where the machine makes its frames
// whatever the program does, an earlier capture (a WAV file with content)
// is taken over only at the first frame that is not silence, used or not:
// a program that fails before it plays anything (a missing bank, a card not
// set as its setup says) keeps it rather than replace it with silence, and
// is told so at its end. (In manual time every frame was asked for.) From then on the file holds
// every frame since the boot, the silence before included, and is well-formed after every flush as
// before, so a run that crashes keeps what it played. A file the boot made
// for a run that never used the machine is removed again.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/audio_mix.h"
#include "machine/audio_sink.h"
#include "machine/clock.h"
#include "machine/exit_signals.h"
#include "machine/machine.h"

namespace vnpc {
namespace {

constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kFrameBytes = kAudioChannels * sizeof(std::int16_t);
constexpr std::size_t kCaptureBufferFrames = 16384;
// The RIFF size field must hold 36 + the data bytes.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36 - kFrameBytes;

void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void PutLe16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void MakeWavHeader(std::uint8_t* header, std::uint32_t dataBytes) {
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);  // PCM
    PutLe16(header + 22, kAudioChannels);
    PutLe32(header + 24, kAudioRateHz);
    PutLe32(header + 28, kAudioRateHz * kFrameBytes);
    PutLe16(header + 32, kFrameBytes);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, dataBytes);
}

// Text for standard error built without allocation, so that a signal
// handler may write it (write(2) is async-signal-safe, stdio is not).
class Message {
  public:
    Message& Add(const char* text) {
        while (*text != '\0' && length_ < sizeof text_) text_[length_++] = *text++;
        return *this;
    }
    Message& Number(std::uint64_t value) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count > 0 && length_ < sizeof text_) text_[length_++] = digits[--count];
        return *this;
    }
    // Frames as seconds with two decimals.
    Message& Seconds(std::uint64_t frames) {
        const std::uint64_t hundredths = frames * 100 / kAudioRateHz;
        Number(hundredths / 100).Add(".");
        if (hundredths % 100 < 10) Add("0");
        return Number(hundredths % 100).Add(" s");
    }
    Message& Error(int number) {
        switch (number) {
            case ENOSPC:
                return Add("no space left on the device");
            case EDQUOT:
                return Add("disk quota exceeded");
            case EFBIG:
                return Add("file too large");
            case EIO:
                return Add("input/output error");
            case EPIPE:
                return Add("its reader went away");
            default: {
                // The C library's fixed text (strerror may build one).
                const char* text = strerrordesc_np(number);
                if (text != nullptr) return Add(text);
                return Add("error ").Number(static_cast<std::uint64_t>(number));
            }
        }
    }
    void Write() {
        Add("\n");
        const char* at = text_;
        std::size_t left = length_;
        while (left > 0) {
            const ssize_t done = write(STDERR_FILENO, at, left);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return;
            at += done;
            left -= static_cast<std::size_t>(done);
        }
    }

  private:
    char text_[640];
    std::size_t length_ = 0;
};

bool IsWavFile(int fd) {
    char start[12];
    return pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
           std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WAVE", 4) == 0;
}

// The capture goes to a regular file, or as a stream to a FIFO or a device.
//
// A regular file is written with pwrite at offsets derived from counters,
// so writing the same part twice (a signal arriving during a flush) gives
// the same bytes. A write that fails (a full disk) stops the capture: the
// file is cut back to the last whole frame written and its header says so.
//
// A stream is never waited for: it is opened and written without blocking,
// and frames its reader has not taken in time are dropped and counted. Its
// header cannot be fixed afterwards, so it claims the longest length.
class CaptureFile {
  public:
    // False, with the reason in `why`, when nothing was opened.
    bool Open(const std::string& path, std::string& why) {
        Reset(path);
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            why = "the capture path " + path + " is a folder, not a file";
            return false;
        }
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return OpenStream(path, why);
        return OpenRegular(path, why);
    }

    void Append(const std::int16_t* samples, std::size_t frames) {
        offeredFrames_ = offeredFrames_ + frames;
        if (fd_ < 0 || failed_) return;
        if (stream_) {
            pendingFrames_ = frames;
            WriteStream(samples, frames);
            pendingFrames_ = 0;
            return;
        }
        if (!started_) {
            const bool waitForSound = keepsEarlier_ || !MachineInUse();
            const std::size_t silent = waitForSound ? LeadingSilentFrames(samples, frames) : 0;
            silentFrames_ = silentFrames_ + silent;
            if (silent == frames || !Start()) return;
            samples += silent * kAudioChannels;
            frames -= silent;
        }
        while (frames > 0 && !failed_) {
            const std::size_t room = kCaptureBufferFrames - buffered_;
            const std::size_t take = std::min(frames, room);
            std::memcpy(&buffer_[buffered_ * kAudioChannels], samples, take * kFrameBytes);
            buffered_ = buffered_ + take;
            samples += take * kAudioChannels;
            frames -= take;
            if (buffered_ == kCaptureBufferFrames) Flush();
        }
    }

    // Data written, header fixed; the file stays open.
    void Flush() {
        if (fd_ < 0 || failed_ || stream_ || !started_) return;
        std::uint64_t bytes = static_cast<std::uint64_t>(buffered_) * kFrameBytes;
        if (fileBytes_ + bytes > kMaxDataBytes) bytes = kMaxDataBytes - fileBytes_;
        std::uint64_t written = 0;
        const bool ok = WriteAt(buffer_.data(), bytes, kWavHeaderBytes + fileBytes_, written);
        fileBytes_ = fileBytes_ + written / kFrameBytes * kFrameBytes;
        buffered_ = 0;
        if (!ok) {
            // Whatever part of a frame got through is cut off again.
            if (ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + fileBytes_)) != 0) {
            }
            ReportFailure();
        }
        WriteHeader();
    }

    // Finishes the file and says, once, what a failure or a slow reader
    // cost. Async-signal-safe; a signal handler may call it before Close.
    void Finish() {
        Flush();
        if (fd_ < 0 || finished_) return;
        finished_ = true;
        if (!stream_ && !started_) {
            RemoveIfMadeForNothing();
            if (keepsEarlier_ && MachineInUse()) {
                Message m;
                m.Add("vnpc: the machine made no sound: the capture file ").Add(path_);
                m.Add(" keeps the earlier capture");
                m.Write();
            }
            return;
        }
        if (failed_) {
            Message m;
            m.Add("vnpc: the capture file ").Add(path_).Add(" keeps ");
            m.Seconds(KeptFrames()).Add(" (").Number(KeptFrames()).Add(" frames) of the ");
            m.Seconds(offeredFrames_).Add(" rendered: writing it failed (").Error(errno_).Add(")");
            m.Write();
        }
        if (droppedFrames_ > 0) {
            Message m;
            m.Add("vnpc: the capture stream ").Add(path_).Add(" dropped ");
            m.Number(droppedFrames_).Add(" frames (").Seconds(droppedFrames_);
            m.Add(") that its reader did not take in time");
            m.Write();
        }
    }

    void Close() {
        Finish();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    void Reset(const std::string& path) {
        fd_ = -1;
        stream_ = false;
        fileBytes_ = 0;
        buffered_ = 0;
        failed_ = false;
        reported_ = false;
        finished_ = false;
        started_ = false;
        created_ = false;
        keepsEarlier_ = false;
        silentFrames_ = 0;
        errno_ = 0;
        offeredFrames_ = 0;
        droppedFrames_ = 0;
        pendingFrames_ = 0;
        keptAtFailure_ = 0;
        carry_ = 0;
        const std::size_t length = std::min(path.size(), sizeof path_ - 1);
        std::memcpy(path_, path.data(), length);
        path_[length] = '\0';
    }

    // A new file is made with O_EXCL and an existing one opened with
    // O_NOFOLLOW, so that no link planted meanwhile is followed either.
    bool OpenRegular(const std::string& path, std::string& why) {
        struct stat link {};
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && unlink(path.c_str()) != 0) {
            why = "cannot replace the link " + path + " (" + std::strerror(errno) + ")";
            return false;
        }
        constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        bool existed = false;
        fd_ = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (fd_ < 0 && errno == EEXIST) {
            existed = true;
            fd_ = open(path.c_str(), kFlags);
        }
        if (fd_ < 0) {
            why = "cannot write the capture file " + path + " (" + std::strerror(errno) + ")";
            return false;
        }
        struct stat st {};
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = "cannot write the capture file " + path;
            return Refuse();
        }
        // Only a WAV file (an earlier capture) or an empty file is replaced:
        // a capture path that names the setup file or a song leaves it alone.
        if (st.st_size > 0 && !IsWavFile(fd_)) {
            why = path + " exists and is not a WAV file; it is left as it is";
            return Refuse();
        }
        // A new file is a well-formed empty capture from the start; an
        // existing one keeps its content until the machine is used.
        if (!existed && !WriteHeader()) {
            why = "cannot write the capture file " + path;
            unlink(path.c_str());
            return Refuse();
        }
        created_ = !existed;
        keepsEarlier_ = st.st_size > 0 && Config().time == TimeMode::RealTime;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        return true;
    }

    // The frames at the start of `samples` that are silence.
    static std::size_t LeadingSilentFrames(const std::int16_t* samples, std::size_t frames) {
        for (std::size_t frame = 0; frame < frames; frame++) {
            for (int channel = 0; channel < kAudioChannels; channel++) {
                if (samples[frame * kAudioChannels + channel] != 0) return frame;
            }
        }
        return frames;
    }

    // The run has begun: the file is taken over, with the silence before
    // as zeros (a hole the file system fills), and its header says so.
    // Interrupt level: system calls only.
    bool Start() {
        started_ = true;
        const std::uint64_t silentBytes =
            std::min<std::uint64_t>(silentFrames_ * kFrameBytes, kMaxDataBytes);
        if (ftruncate(fd_, 0) != 0 ||
            ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + silentBytes)) != 0) {
            Fail(errno);
            ReportFailure();
            return false;
        }
        fileBytes_ = silentBytes;
        if (!WriteHeader()) {
            ReportFailure();
            return false;
        }
        return true;
    }

    // A run that never used the machine takes back the file the boot made,
    // if the path still names that file. Async-signal-safe.
    void RemoveIfMadeForNothing() {
        struct stat st {};
        if (created_ && lstat(path_, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
            unlink(path_);
    }

    bool OpenStream(const std::string& path, std::string& why) {
        fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            why = errno == ENXIO ? "nothing reads the FIFO " + path
                                 : "cannot write the capture stream " + path + " (" +
                                       std::strerror(errno) + ")";
            return false;
        }
        struct stat st {};
        if (fstat(fd_, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
            why = "cannot write the capture stream " + path + " (not a FIFO or a character device)";
            return Refuse();
        }
        stream_ = true;
        std::uint8_t header[kWavHeaderBytes];
        MakeWavHeader(header,
                      static_cast<std::uint32_t>(kMaxDataBytes / kFrameBytes * kFrameBytes));
        // The header goes whole, or the stream is refused with the reason,
        // said once by the caller.
        std::size_t written = 0;
        opening_ = true;
        const bool ok = WriteSome(header, sizeof header, written) && written == sizeof header;
        opening_ = false;
        if (!ok) {
            why = "cannot write the capture stream " + path + " (" +
                  std::strerror(failed_ ? errno_ : EAGAIN) + ")";
            return Refuse();
        }
        return true;
    }

    bool Refuse() {
        close(fd_);
        fd_ = -1;
        return false;
    }

    // A stream keeps what went to it before it failed: what was offered
    // until then, less what it dropped.
    std::uint64_t KeptFrames() const {
        if (!stream_) return fileBytes_ / kFrameBytes;
        return failed_ ? keptAtFailure_ : offeredFrames_ - droppedFrames_;
    }

    void Fail(int number) {
        keptAtFailure_ = offeredFrames_ - pendingFrames_ - droppedFrames_;
        failed_ = true;
        errno_ = number;
    }

    // The first failure is said at once, the cost of it again at the end.
    void ReportFailure() {
        if (reported_ || opening_) return;
        reported_ = true;
        Message m;
        m.Add("vnpc: writing the capture file ").Add(path_).Add(" failed (").Error(errno_);
        m.Add("); it keeps the ").Seconds(KeptFrames()).Add(" written before");
        m.Write();
    }

    bool WriteAt(const void* data, std::uint64_t bytes, std::uint64_t offset,
                 std::uint64_t& written) {
        const auto* at = static_cast<const std::uint8_t*>(data);
        written = 0;
        while (written < bytes) {
            const ssize_t done =
                pwrite(fd_, at + written, bytes - written, static_cast<off_t>(offset + written));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                Fail(done < 0 ? errno : ENOSPC);
                return false;
            }
            written += static_cast<std::uint64_t>(done);
        }
        return true;
    }

    bool WriteHeader() {
        std::uint8_t header[kWavHeaderBytes];
        MakeWavHeader(header, static_cast<std::uint32_t>(fileBytes_));
        std::uint64_t written = 0;
        return WriteAt(header, sizeof header, 0, written);
    }

    // One write to the stream that never waits: false on an error other
    // than a full stream. A broken pipe is an error, not the end of the
    // machine: its signal is taken back here.
    bool WriteSome(const void* data, std::size_t bytes, std::size_t& written) {
        sigset_t pipeSignal;
        sigset_t previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        ssize_t done;
        do {
            done = write(fd_, data, bytes);
        } while (done < 0 && errno == EINTR);
        const int number = errno;
        if (done < 0 && number == EPIPE) {
            const timespec none{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        written = done > 0 ? static_cast<std::size_t>(done) : 0;
        if (done >= 0 || number == EAGAIN || number == EWOULDBLOCK) return true;
        Fail(number);
        ReportFailure();
        return false;
    }

    // Whole frames only reach the reader: the rest of a frame cut by a full
    // stream goes first next time, and frames that find the stream full are
    // dropped.
    void WriteStream(const std::int16_t* samples, std::size_t frames) {
        std::size_t written = 0;
        if (carry_ > 0) {
            if (!WriteSome(carryBytes_ + (kFrameBytes - carry_), carry_, written)) return;
            carry_ = carry_ - written;
            if (carry_ > 0) {
                droppedFrames_ = droppedFrames_ + frames;
                return;
            }
        }
        const std::size_t bytes = frames * kFrameBytes;
        if (!WriteSome(samples, bytes, written)) return;
        const std::size_t cut = written % kFrameBytes;
        if (cut > 0) {
            carry_ = kFrameBytes - cut;
            std::memcpy(carryBytes_, reinterpret_cast<const std::uint8_t*>(samples) + written - cut,
                        kFrameBytes);
        }
        droppedFrames_ = droppedFrames_ + (bytes - written) / kFrameBytes;
    }

    int fd_ = -1;
    bool stream_ = false;
    char path_[512] = {};
    volatile std::uint64_t fileBytes_ = 0;
    volatile std::size_t buffered_ = 0;
    volatile bool failed_ = false;
    volatile bool reported_ = false;
    volatile bool finished_ = false;
    volatile int errno_ = 0;
    volatile std::uint64_t offeredFrames_ = 0;
    volatile std::uint64_t droppedFrames_ = 0;
    volatile std::uint64_t pendingFrames_ = 0;  // Append's frames not yet written
    volatile std::uint64_t keptAtFailure_ = 0;
    bool opening_ = false;  // a failure is the caller's to say
    // A regular file: the run has begun and the file is the capture; until
    // then the silent frames are counted.
    volatile bool started_ = false;
    volatile std::uint64_t silentFrames_ = 0;
    bool created_ = false;       // the boot made the file
    bool keepsEarlier_ = false;  // it holds an earlier capture until there is sound
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // The frame a full stream cut: its last carry_ bytes are still to go.
    volatile std::size_t carry_ = 0;
    std::uint8_t carryBytes_[kFrameBytes] = {};
    std::array<std::int16_t, kCaptureBufferFrames * kAudioChannels> buffer_{};
};

CaptureFile g_capture;

// From a signal handler: the data and header go out, and what was lost is
// said.
void FinishCaptureFromSignal() {
    g_capture.Finish();
}

bool OpenCapture(const AudioSinkSettings& settings, std::string& description) {
    std::string why;
    if (!g_capture.Open(settings.capturePath, why)) {
        description = "no audio output (" + why + ")";
        std::fprintf(stderr, "vnpc: %s: the machine runs with no audio output\n", why.c_str());
        return false;
    }
    description = "capture file " + settings.capturePath;
    exit_signals::Add(&FinishCaptureFromSignal);
    return true;
}

void WriteCapture(const std::int16_t* samples, std::size_t frames) {
    g_capture.Append(samples, frames);
}

void FlushCapture() {
    g_capture.Flush();
}

void CloseCapture() {
    exit_signals::Remove(&FinishCaptureFromSignal);
    g_capture.Close();
}

}  // namespace

const AudioSink kCaptureAudioSink = {"capture",     AudioOutputKind::Capture,
                                     &OpenCapture,  &WriteCapture,
                                     &FlushCapture, &CloseCapture,
                                     nullptr,       nullptr};

}  // namespace vnpc
