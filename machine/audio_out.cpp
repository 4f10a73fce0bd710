// The machine's audio output: every AudioSource mixed into one stereo
// 16-bit stream at kAudioRateHz on the machine's timeline, sent to a WAV
// capture file or to the host's live sound output.
//
// Rendering happens in a time listener, so at interrupt level in real time:
// no allocation and no lock on that path. The capture file is written with
// pwrite(2) at explicit offsets straight from the listener, and its header
// is rewritten after every flush, so the file on disk is well-formed at all
// times up to its last flush; the signal handlers (terminating signals)
// write the rest and fix the header with the same idempotent writes. Live
// output goes through a lock-free ring to a thread of its own that feeds
// SDL2, which is loaded at run time when the host has it (no build-time
// dependency).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/audio.h"
#include "machine/clock.h"
#include "machine/devices.h"
#include "machine/machine.h"

namespace vnpc {
namespace {

constexpr int kChannels = 2;
constexpr std::size_t kRenderChunkFrames = 512;
constexpr std::size_t kMaxSources = 8;
constexpr const char* kDefaultCapturePath = "vnpc-capture.wav";

// ---------------------------------------------------------------- sources
std::array<AudioSource*, kMaxSources> g_sources{};
std::size_t g_sourceCount = 0;

// ---------------------------------------------------------------- capture file
// RIFF WAVE, PCM, 2 channels, 16 bits, kAudioRateHz.
constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kFrameBytes = kChannels * sizeof(std::int16_t);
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
    PutLe16(header + 22, kChannels);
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

    bool IsOpen() const { return fd_ >= 0; }

    void Append(const std::int16_t* samples, std::size_t frames) {
        while (frames > 0 && fd_ >= 0 && !failed_) {
            const std::size_t room = kCaptureBufferFrames - buffered_;
            const std::size_t take = std::min(frames, room);
            std::memcpy(&buffer_[buffered_ * kChannels], samples, take * kFrameBytes);
            buffered_ = buffered_ + take;
            samples += take * kChannels;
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

    // From a signal handler: the data and header go out, nothing else.
    void FinishFromSignal() {
        if (fd_ < 0 || failed_) return;
        Flush();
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
    std::array<std::int16_t, kCaptureBufferFrames * kChannels> buffer_{};
};

// ---------------------------------------------------------------- live output (SDL2)
// The few SDL2 entry points used, resolved from the shared library at run
// time; the layout of SDL_AudioSpec is SDL2's stable ABI.
struct SdlAudioSpec {
    int freq;
    std::uint16_t format;
    std::uint8_t channels;
    std::uint8_t silence;
    std::uint16_t samples;
    std::uint16_t padding;
    std::uint32_t size;
    void* callback;
    void* userdata;
};
constexpr std::uint32_t kSdlInitAudio = 0x00000010;
constexpr std::uint16_t kSdlAudioS16Lsb = 0x8010;

struct SdlApi {
    void* library = nullptr;
    int (*InitSubSystem)(std::uint32_t) = nullptr;
    void (*QuitSubSystem)(std::uint32_t) = nullptr;
    std::uint32_t (*OpenAudioDevice)(const char*, int, const SdlAudioSpec*, SdlAudioSpec*,
                                     int) = nullptr;
    void (*PauseAudioDevice)(std::uint32_t, int) = nullptr;
    int (*QueueAudio)(std::uint32_t, const void*, std::uint32_t) = nullptr;
    std::uint32_t (*GetQueuedAudioSize)(std::uint32_t) = nullptr;
    void (*CloseAudioDevice)(std::uint32_t) = nullptr;
    const char* (*GetCurrentAudioDriver)() = nullptr;

    template <typename T>
    bool Resolve(T& slot, const char* name) {
        slot = reinterpret_cast<T>(dlsym(library, name));
        return slot != nullptr;
    }

    bool Load() {
        library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        const bool ok = Resolve(InitSubSystem, "SDL_InitSubSystem") &&
                        Resolve(QuitSubSystem, "SDL_QuitSubSystem") &&
                        Resolve(OpenAudioDevice, "SDL_OpenAudioDevice") &&
                        Resolve(PauseAudioDevice, "SDL_PauseAudioDevice") &&
                        Resolve(QueueAudio, "SDL_QueueAudio") &&
                        Resolve(GetQueuedAudioSize, "SDL_GetQueuedAudioSize") &&
                        Resolve(CloseAudioDevice, "SDL_CloseAudioDevice") &&
                        Resolve(GetCurrentAudioDriver, "SDL_GetCurrentAudioDriver");
        if (!ok) Unload();
        return ok;
    }

    void Unload() {
        if (library != nullptr) dlclose(library);
        library = nullptr;
    }
};

// Frames go from the renderer (producer, interrupt level) to the feeder
// thread (consumer) through a single-producer single-consumer ring; when
// the ring is full the newest frames are dropped.
class LiveOutput {
  public:
    bool Open() {
        if (!sdl_.Load()) return false;
        // SDL's threads inherit the signal mask: keep every signal on the
        // main thread, where the timer and the console expect them.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        // The sound libraries under SDL report every back end they try and
        // find missing on standard error; the user learns where the sound
        // went from AudioOutputDescription instead.
        std::fflush(stderr);
        const int savedStderr = dup(STDERR_FILENO);
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (savedStderr >= 0 && quiet >= 0) dup2(quiet, STDERR_FILENO);
        const bool ok = OpenDevice() && StartFeeder();
        if (savedStderr >= 0 && quiet >= 0) dup2(savedStderr, STDERR_FILENO);
        if (quiet >= 0) close(quiet);
        if (savedStderr >= 0) close(savedStderr);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!ok) Close();
        return ok;
    }

    std::string DriverName() const { return driverName_; }

    void Push(const std::int16_t* samples, std::size_t frames) {
        const std::uint32_t write = write_.load(std::memory_order_relaxed);
        const std::uint32_t read = read_.load(std::memory_order_acquire);
        const std::size_t room = kRingFrames - (write - read);
        frames = std::min(frames, room);
        for (std::size_t i = 0; i < frames; i++) {
            const std::size_t at = ((write + i) % kRingFrames) * kChannels;
            ring_[at] = samples[i * kChannels];
            ring_[at + 1] = samples[i * kChannels + 1];
        }
        write_.store(write + static_cast<std::uint32_t>(frames), std::memory_order_release);
    }

    void Close() {
        if (feederRunning_) {
            stop_.store(true);
            pthread_join(feeder_, nullptr);
            feederRunning_ = false;
        }
        if (device_ != 0) sdl_.CloseAudioDevice(device_);
        device_ = 0;
        if (subsystem_) sdl_.QuitSubSystem(kSdlInitAudio);
        subsystem_ = false;
        sdl_.Unload();
    }

  private:
    static constexpr std::size_t kRingFrames = 16384;
    static constexpr std::uint32_t kQueueTargetBytes = kAudioRateHz / 20 * kFrameBytes;  // 50 ms

    bool OpenDevice() {
        if (sdl_.InitSubSystem(kSdlInitAudio) != 0) return false;
        subsystem_ = true;
        SdlAudioSpec want{};
        want.freq = kAudioRateHz;
        want.format = kSdlAudioS16Lsb;
        want.channels = kChannels;
        want.samples = 1024;
        SdlAudioSpec have{};
        device_ = sdl_.OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) return false;
        const char* name = sdl_.GetCurrentAudioDriver();
        driverName_ = name != nullptr ? name : "";
        sdl_.PauseAudioDevice(device_, 0);
        return true;
    }

    bool StartFeeder() {
        stop_.store(false);
        feederRunning_ = pthread_create(&feeder_, nullptr, &LiveOutput::FeederMain, this) == 0;
        return feederRunning_;
    }

    static void* FeederMain(void* self) {
        static_cast<LiveOutput*>(self)->Feed();
        return nullptr;
    }

    void Feed() {
        std::array<std::int16_t, 1024 * kChannels> chunk{};
        while (!stop_.load()) {
            const std::uint32_t read = read_.load(std::memory_order_relaxed);
            const std::uint32_t write = write_.load(std::memory_order_acquire);
            const std::size_t ready = std::min<std::size_t>(write - read, chunk.size() / kChannels);
            if (ready == 0 || sdl_.GetQueuedAudioSize(device_) > kQueueTargetBytes) {
                const timespec pause{0, 2000000};
                nanosleep(&pause, nullptr);
                continue;
            }
            for (std::size_t i = 0; i < ready; i++) {
                const std::size_t at = ((read + i) % kRingFrames) * kChannels;
                chunk[i * kChannels] = ring_[at];
                chunk[i * kChannels + 1] = ring_[at + 1];
            }
            read_.store(read + static_cast<std::uint32_t>(ready), std::memory_order_release);
            sdl_.QueueAudio(device_, chunk.data(), static_cast<std::uint32_t>(ready * kFrameBytes));
        }
    }

    SdlApi sdl_;
    std::uint32_t device_ = 0;
    bool subsystem_ = false;
    std::string driverName_;
    pthread_t feeder_{};
    bool feederRunning_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> write_{0};
    std::atomic<std::uint32_t> read_{0};
    std::array<std::int16_t, kRingFrames * kChannels> ring_{};
};

// ---------------------------------------------------------------- the output
struct AudioOutput {
    AudioOutputKind kind = AudioOutputKind::None;
    std::string capturePath;
    std::string description = "no audio output";
    std::uint64_t renderedFrames = 0;
    CaptureFile capture;
    LiveOutput live;
    std::array<std::int32_t, kRenderChunkFrames * kChannels> mix{};
    std::array<std::int16_t, kRenderChunkFrames * kChannels> out{};
};

AudioOutput* g_output = nullptr;
// The capture the signal handlers finish; null while there is none.
CaptureFile* volatile g_signalCapture = nullptr;

void RenderChunk(AudioOutput& output, std::size_t frames) {
    std::fill_n(output.mix.begin(), frames * kChannels, 0);
    for (std::size_t i = 0; i < g_sourceCount; i++) g_sources[i]->Render(output.mix.data(), frames);
    for (std::size_t i = 0; i < frames * kChannels; i++) {
        output.out[i] = static_cast<std::int16_t>(std::clamp(output.mix[i], -32768, 32767));
    }
    if (output.kind == AudioOutputKind::Capture) output.capture.Append(output.out.data(), frames);
    if (output.kind == AudioOutputKind::Live) output.live.Push(output.out.data(), frames);
}

// The time listener: renders the frames that cover the time since the last
// call. Runs at interrupt level in real time.
void RenderUpTo(std::uint64_t nowClocks) {
    AudioOutput* output = g_output;
    if (output == nullptr) return;
    const std::uint64_t target = AudioFrameAt(nowClocks);
    if (output->kind == AudioOutputKind::None) {
        output->renderedFrames = target;
        return;
    }
    while (output->renderedFrames < target) {
        const std::size_t frames = static_cast<std::size_t>(
            std::min<std::uint64_t>(target - output->renderedFrames, kRenderChunkFrames));
        RenderChunk(*output, frames);
        output->renderedFrames += frames;
    }
}

// ---------------------------------------------------------------- signals
// The terminating signals finish the capture, then let whatever handler was
// there before run (the console's, which restores the terminal and ends the
// process), or end the process with the default action.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT};
struct sigaction g_previousAction[NSIG];
bool g_signalsInstalled = false;

void OnEndingSignal(int signal_number, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    CaptureFile* capture = g_signalCapture;
    if (capture != nullptr) capture->FinishFromSignal();
    const struct sigaction& previous = g_previousAction[signal_number];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal_number, info, context);
    } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
               previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
    } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal_number, &fallback, nullptr);
        sigset_t justThis;
        sigemptyset(&justThis);
        sigaddset(&justThis, signal_number);
        pthread_sigmask(SIG_UNBLOCK, &justThis, nullptr);
        raise(signal_number);
    }
    errno = savedErrno;
}

// Once per process; the handlers look at the current capture.
void InstallSignalHandlers() {
    if (g_signalsInstalled) return;
    g_signalsInstalled = true;
    for (int signal_number : kEndingSignals) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        // A signal the program was started with ignored stays ignored.
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
        g_previousAction[signal_number] = previous;
        struct sigaction action {};
        action.sa_sigaction = &OnEndingSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

// ---------------------------------------------------------------- choice
std::string CapturePathFor(const MachineConfig& config) {
    if (!config.capturePath.empty()) return config.capturePath;
    const char* fromEnvironment = std::getenv("VNPC_CAPTURE");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    return kDefaultCapturePath;
}

bool OpenCapture(AudioOutput& output, const MachineConfig& config, const std::string& note) {
    output.capturePath = CapturePathFor(config);
    if (!output.capture.Open(output.capturePath)) {
        output.kind = AudioOutputKind::None;
        output.description =
            "no audio output (cannot write the capture file " + output.capturePath + ")";
        output.capturePath.clear();
        return false;
    }
    output.kind = AudioOutputKind::Capture;
    output.description = "capture file " + output.capturePath + note;
    InstallSignalHandlers();
    g_signalCapture = &output.capture;
    return true;
}

bool OpenLive(AudioOutput& output) {
    if (!output.live.Open()) return false;
    output.kind = AudioOutputKind::Live;
    output.description = "live sound output (" + output.live.DriverName() + ")";
    return true;
}

void ChooseOutput(AudioOutput& output, const MachineConfig& config) {
    const std::string& wanted = config.audioOutput;
    if (wanted == "none") return;
    if (wanted == "capture") {
        OpenCapture(output, config, "");
        return;
    }
    if (wanted == "live") {
        if (!OpenLive(output)) OpenCapture(output, config, " (no live sound output on this host)");
        return;
    }
    // The default.
    if (config.time == TimeMode::Manual) return;
    if (!OpenLive(output)) OpenCapture(output, config, "");
}

}  // namespace

void AttachAudioOutput(const MachineConfig& config) {
    DetachAudioOutput();
    g_output = new AudioOutput();
    ChooseOutput(*g_output, config);
    g_output->renderedFrames = AudioFrameAt(NowClocks());
    AddTimeListener(&RenderUpTo);
}

void DetachAudioOutput() {
    AudioOutput* output = g_output;
    if (output == nullptr) return;
    {
        clock::Scope scope;
        RenderUpTo(NowClocks());
        g_signalCapture = nullptr;
        g_output = nullptr;
    }
    output->capture.Close();
    output->live.Close();
    delete output;
}

void AddAudioSource(AudioSource* source) {
    clock::Scope scope;
    if (source == nullptr || g_sourceCount == kMaxSources) return;
    for (std::size_t i = 0; i < g_sourceCount; i++) {
        if (g_sources[i] == source) return;
    }
    g_sources[g_sourceCount++] = source;
}

void RemoveAudioSource(AudioSource* source) {
    clock::Scope scope;
    for (std::size_t i = 0; i < g_sourceCount; i++) {
        if (g_sources[i] != source) continue;
        for (std::size_t j = i + 1; j < g_sourceCount; j++) g_sources[j - 1] = g_sources[j];
        g_sources[--g_sourceCount] = nullptr;
        return;
    }
}

std::string AudioOutputDescription() {
    return g_output == nullptr ? "no audio output" : g_output->description;
}

AudioOutputKind AudioOutputInUse() {
    return g_output == nullptr ? AudioOutputKind::None : g_output->kind;
}

std::string AudioCapturePath() {
    return g_output == nullptr ? "" : g_output->capturePath;
}

std::uint64_t AudioFrameAt(std::uint64_t clocks) {
    return clocks / kPitClockHz * kAudioRateHz + clocks % kPitClockHz * kAudioRateHz / kPitClockHz;
}

void FlushAudioCapture() {
    clock::Scope scope;
    if (g_output == nullptr) return;
    RenderUpTo(NowClocks());
    g_output->capture.Flush();
}

}  // namespace vnpc
