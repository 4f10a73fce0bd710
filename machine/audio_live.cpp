// The live sink: the machine's sound on the host's sound device through
// SDL2, which is loaded at run time when the host has it (no build-time
// dependency). Frames go through a lock-free ring to a thread of its own
// that feeds SDL.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>

#include "machine/audio_mix.h"
#include "machine/audio_sink.h"

namespace vnpc {
namespace {

constexpr std::size_t kFrameBytes = kAudioChannels * sizeof(std::int16_t);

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
        write_.store(0);
        read_.store(0);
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
            const std::size_t at = ((write + i) % kRingFrames) * kAudioChannels;
            ring_[at] = samples[i * kAudioChannels];
            ring_[at + 1] = samples[i * kAudioChannels + 1];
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
        want.channels = kAudioChannels;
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
        std::array<std::int16_t, 1024 * kAudioChannels> chunk{};
        while (!stop_.load()) {
            const std::uint32_t read = read_.load(std::memory_order_relaxed);
            const std::uint32_t write = write_.load(std::memory_order_acquire);
            const std::size_t ready =
                std::min<std::size_t>(write - read, chunk.size() / kAudioChannels);
            if (ready == 0 || sdl_.GetQueuedAudioSize(device_) > kQueueTargetBytes) {
                const timespec pause{0, 2000000};
                nanosleep(&pause, nullptr);
                continue;
            }
            for (std::size_t i = 0; i < ready; i++) {
                const std::size_t at = ((read + i) % kRingFrames) * kAudioChannels;
                chunk[i * kAudioChannels] = ring_[at];
                chunk[i * kAudioChannels + 1] = ring_[at + 1];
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
    std::array<std::int16_t, kRingFrames * kAudioChannels> ring_{};
};

LiveOutput g_live;

bool OpenLive(const AudioSinkSettings&, std::string& description) {
    if (!g_live.Open()) {
        description = "no live sound output on this host";
        return false;
    }
    description = "live sound output (" + g_live.DriverName() + ")";
    return true;
}

void WriteLive(const std::int16_t* samples, std::size_t frames) {
    g_live.Push(samples, frames);
}

void FlushLive() {}

void CloseLive() {
    g_live.Close();
}

}  // namespace

const AudioSink kLiveAudioSink = {
    "live", AudioOutputKind::Live, &OpenLive, &WriteLive, &FlushLive, &CloseLive};

}  // namespace vnpc
