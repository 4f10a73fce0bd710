// The capture sink: the machine's sound as a RIFF WAVE file (PCM, 2
// channels, 16 bits, kAudioRateHz).
//
// Frames arrive at interrupt level, so they are buffered and written with
// pwrite(2) at explicit offsets, and the header is rewritten after every
// flush: the file on disk is well-formed at all times up to its last flush.
// A terminating signal writes the rest and fixes the header with the same
// idempotent writes (a finisher of exit_signals).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "machine/audio_mix.h"
#include "machine/audio_sink.h"
#include "machine/exit_signals.h"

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

// Everything here that a signal handler calls is async-signal-safe: pwrite
// at offsets derived from counters, so writing the same part twice (a
// signal arriving during a flush) gives the same bytes.
class CaptureFile {
  public:
    bool Open(const std::string& path) {
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
        fileBytes_ = 0;
        buffered_ = 0;
        failed_ = false;
        WriteHeader();
        return !failed_;
    }

    void Append(const std::int16_t* samples, std::size_t frames) {
        while (frames > 0 && fd_ >= 0 && !failed_) {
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
        if (fd_ < 0 || failed_) return;
        std::uint64_t bytes = static_cast<std::uint64_t>(buffered_) * kFrameBytes;
        if (fileBytes_ + bytes > kMaxDataBytes) bytes = kMaxDataBytes - fileBytes_;
        if (bytes > 0 && !WriteAt(buffer_.data(), bytes, kWavHeaderBytes + fileBytes_)) return;
        fileBytes_ = fileBytes_ + bytes;
        buffered_ = 0;
        WriteHeader();
    }

    void Close() {
        Flush();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    bool WriteAt(const void* data, std::uint64_t bytes, std::uint64_t offset) {
        const auto* at = static_cast<const std::uint8_t*>(data);
        while (bytes > 0) {
            const ssize_t done = pwrite(fd_, at, bytes, static_cast<off_t>(offset));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                failed_ = true;
                return false;
            }
            at += done;
            bytes -= static_cast<std::uint64_t>(done);
            offset += static_cast<std::uint64_t>(done);
        }
        return true;
    }

    void WriteHeader() {
        std::uint8_t header[kWavHeaderBytes];
        MakeWavHeader(header, static_cast<std::uint32_t>(fileBytes_));
        WriteAt(header, sizeof header, 0);
    }

    int fd_ = -1;
    volatile std::uint64_t fileBytes_ = 0;
    volatile std::size_t buffered_ = 0;
    volatile bool failed_ = false;
    std::array<std::int16_t, kCaptureBufferFrames * kAudioChannels> buffer_{};
};

CaptureFile g_capture;

// From a signal handler: the data and header go out, nothing else.
void FinishCaptureFromSignal() {
    g_capture.Flush();
}

bool OpenCapture(const AudioSinkSettings& settings, std::string& description) {
    if (!g_capture.Open(settings.capturePath)) {
        g_capture.Close();
        description =
            "no audio output (cannot write the capture file " + settings.capturePath + ")";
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

const AudioSink kCaptureAudioSink = {
    "capture", AudioOutputKind::Capture, &OpenCapture, &WriteCapture, &FlushCapture, &CloseCapture};

}  // namespace vnpc
