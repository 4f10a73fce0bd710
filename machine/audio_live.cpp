// The live sink: the machine's sound on the host's sound device through
// SDL2 (PulseAudio, PipeWire, ALSA underneath), which is loaded at run time
// when the host has it, so that the machine runs without it.
//
// The renderer (interrupt level) pushes frames into a lock-free single-
// producer single-consumer ring (spsc_ring.h) and posts a semaphore (sem_post is
// async-signal-safe). SDL's audio thread pulls them from its callback,
// waiting on the semaphore for frames still to come, up to one device
// period. What it cannot fill in time is an underrun: played as silence,
// counted, and reported on standard error when the sink closes.
//
// The delay from the machine to the speaker is what the ring holds when the
// device takes a period, so the ring is kept as shallow as the machine's
// punctuality allows: the machine renders for the sink just before the
// device's next call (NextRenderIn, foretold from the device's last call),
// and the frames left over after a period (the lead) follow a small target
// that grows only when the machine was late (live_lead.h). A lead that
// drifts from it is made up by playing a period's frames a little faster or
// slower; only a lead far too long is skipped, counted and reported.
//
// An underrun is counted when the machine pushes frames again after a
// period that was short, so that the silence after the machine's last
// frame (at shutdown) is none.
//
// Opening the device asks the sound server, which may take as long as its
// client library's own timeout (30 s for a server that accepts the
// connection and never answers): the open runs on a thread of its own and
// the boot waits kProbeTimeoutNs for it at most, then goes on without live
// sound and says why. A sound device that stops taking frames mid-run (its
// server went away) is reported once, when it happens.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "machine/audio_mix.h"
#include "machine/audio_sink.h"
#include "machine/live_lead.h"
#include "machine/spsc_ring.h"

namespace vnpc {
namespace {

constexpr std::size_t kFrameBytes = kAudioChannels * sizeof(std::int16_t);

struct LiveFrame {
    std::int16_t left;
    std::int16_t right;
};

// The few SDL2 entry points used, resolved from the shared library at run
// time; the layout of SDL_AudioSpec is SDL2's stable ABI.
using SdlAudioCallback = void (*)(void* userdata, std::uint8_t* stream, int bytes);
struct SdlAudioSpec {
    int freq;
    std::uint16_t format;
    std::uint8_t channels;
    std::uint8_t silence;
    std::uint16_t samples;
    std::uint16_t padding;
    std::uint32_t size;
    SdlAudioCallback callback;
    void* userdata;
};
constexpr std::uint16_t kSdlAudioS16Lsb = 0x8010;
constexpr int kSdlAudioStopped = 0;  // SDL_AUDIO_STOPPED

struct SdlApi {
    void* library = nullptr;
    int (*AudioInit)(const char*) = nullptr;
    void (*AudioQuit)() = nullptr;
    int (*GetNumAudioDrivers)() = nullptr;
    const char* (*GetAudioDriver)(int) = nullptr;
    std::uint32_t (*OpenAudioDevice)(const char*, int, const SdlAudioSpec*, SdlAudioSpec*,
                                     int) = nullptr;
    void (*PauseAudioDevice)(std::uint32_t, int) = nullptr;
    void (*CloseAudioDevice)(std::uint32_t) = nullptr;
    int (*GetAudioDeviceStatus)(std::uint32_t) = nullptr;
    const char* (*GetCurrentAudioDriver)() = nullptr;

    template <typename T>
    bool Resolve(T& slot, const char* name) {
        slot = reinterpret_cast<T>(dlsym(library, name));
        return slot != nullptr;
    }

    bool Load() {
        library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        const bool ok = Resolve(AudioInit, "SDL_AudioInit") &&
                        Resolve(AudioQuit, "SDL_AudioQuit") &&
                        Resolve(GetNumAudioDrivers, "SDL_GetNumAudioDrivers") &&
                        Resolve(GetAudioDriver, "SDL_GetAudioDriver") &&
                        Resolve(OpenAudioDevice, "SDL_OpenAudioDevice") &&
                        Resolve(PauseAudioDevice, "SDL_PauseAudioDevice") &&
                        Resolve(CloseAudioDevice, "SDL_CloseAudioDevice") &&
                        Resolve(GetAudioDeviceStatus, "SDL_GetAudioDeviceStatus") &&
                        Resolve(GetCurrentAudioDriver, "SDL_GetCurrentAudioDriver");
        if (!ok) Unload();
        return ok;
    }

    void Unload() {
        if (library != nullptr) dlclose(library);
        library = nullptr;
    }
};

// The device period asked of SDL: 256 frames, 5.8 ms (SDL's sound-server
// back end asks the server to buffer about one period, so the period is
// much of the delay to the speaker).
constexpr std::uint16_t kDevicePeriodFrames = 256;
constexpr std::int64_t kDevicePeriodNs = kDevicePeriodFrames * kNsPerSecond / kAudioRateHz;

// The machine renders for the device this long before the device's next
// call is due: the calls come a little early or late (a sound server's
// period of its own, with 1.2 ms to spare in 5.8), and the host may run
// the machine's timer signal a little late.
constexpr std::int64_t kRenderMarginNs = 1500000;

// The longest the boot waits for the sound device to open. A sound server
// that answers does so within tens of milliseconds, on a loaded host too.
constexpr std::int64_t kProbeTimeoutNs = 2 * kNsPerSecond;

// SDL's back ends that never reach a speaker, which SDL itself tries only
// when asked for by name.
bool OnDemandOnly(const char* driver) {
    return std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0;
}

// One opening of the sound device on a thread of its own, shared by the
// boot that waits for it and the thread. The thread tries SDL's back ends
// in SDL's order (the one SDL_AUDIODRIVER names, when set) and opens the
// device paused. A probe the boot gave up on stops at the back end it is
// in, and closes what that opened.
class DeviceProbe {
  public:
    DeviceProbe(const SdlApi& sdl, const SdlAudioSpec& want) : sdl_(sdl), want_(want) {
        sem_init(&done_, 0, 0);
    }
    ~DeviceProbe() { sem_destroy(&done_); }
    DeviceProbe(const DeviceProbe&) = delete;
    DeviceProbe& operator=(const DeviceProbe&) = delete;

    // Starts the thread, with every signal blocked (SDL's threads inherit
    // its mask: every signal stays on the main thread, where the timer and
    // the console expect them). True when the device opened in time.
    static bool Run(const std::shared_ptr<DeviceProbe>& probe) {
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread([probe] { probe->Open(); }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return probe->Wait();
    }

    std::uint32_t Device() const { return device_; }
    const std::string& DriverName() const { return driverName_; }
    bool GaveUp() const { return state_.load() == kAbandoned; }

    // True while a probe the boot gave up on still waits for its server:
    // SDL cannot be opened again meanwhile.
    static bool Lingering() { return lingering_.load(); }

  private:
    enum State { kRunning, kDone, kAbandoned };

    void Open() {
        const char* wanted = std::getenv("SDL_AUDIODRIVER");
        if (wanted != nullptr && wanted[0] != '\0') {
            TryDriver(nullptr);  // SDL follows the variable itself
        } else {
            const int drivers = sdl_.GetNumAudioDrivers();
            for (int i = 0; i < drivers && device_ == 0 && state_.load() != kAbandoned; i++) {
                const char* driver = sdl_.GetAudioDriver(i);
                if (driver != nullptr && !OnDemandOnly(driver)) TryDriver(driver);
            }
        }
        sem_post(&done_);
        int running = kRunning;
        if (state_.compare_exchange_strong(running, kDone)) return;
        // Given up on: nobody will use what opened.
        if (device_ != 0) {
            sdl_.CloseAudioDevice(device_);
            sdl_.AudioQuit();
        }
        lingering_.store(false);
    }

    void TryDriver(const char* driver) {
        if (sdl_.AudioInit(driver) != 0) return;
        SdlAudioSpec have{};
        device_ = sdl_.OpenAudioDevice(nullptr, 0, &want_, &have, 0);
        if (device_ == 0) {
            sdl_.AudioQuit();
            return;
        }
        const char* name = sdl_.GetCurrentAudioDriver();
        driverName_ = name != nullptr ? name : "";
    }

    bool Wait() {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);  // sem_timedwait's clock
        deadline.tv_sec += static_cast<time_t>(kProbeTimeoutNs / kNsPerSecond);
        deadline.tv_nsec += static_cast<long>(kProbeTimeoutNs % kNsPerSecond);
        if (deadline.tv_nsec >= kNsPerSecond) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= kNsPerSecond;
        }
        while (sem_timedwait(&done_, &deadline) != 0) {
            if (errno != EINTR) break;
        }
        int running = kRunning;
        lingering_.store(true);
        if (state_.compare_exchange_strong(running, kAbandoned)) return false;
        lingering_.store(false);
        return device_ != 0;
    }

    const SdlApi sdl_;
    SdlAudioSpec want_;
    std::atomic<int> state_{kRunning};
    sem_t done_{};
    std::uint32_t device_ = 0;
    std::string driverName_;
    static std::atomic<bool> lingering_;
};

std::atomic<bool> DeviceProbe::lingering_{false};

class LiveOutput {
  public:
    bool Open() {
        ring_.Clear();
        underruns_.store(0);
        missingFrames_.store(0);
        skippedFrames_.store(0);
        shortFrames_.store(0);
        started_.store(false);
        lastFillNs_.store(MonotonicNs());
        lossSaid_.store(false);
        lead_.Reset();
        failure_.clear();
        if (DeviceProbe::Lingering()) {
            failure_ = "the sound server has not answered an earlier opening";
            return false;
        }
        if (!sdl_.Load()) return false;
        if (sem_init(&ready_, 0, 0) != 0) {
            sdl_.Unload();
            return false;
        }
        semaphore_ = true;
        // The sound libraries under SDL report every back end they try and
        // find missing on standard error; the user learns where the sound
        // went from AudioOutputDescription instead.
        std::fflush(stderr);
        const int savedStderr = dup(STDERR_FILENO);
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (savedStderr >= 0 && quiet >= 0) dup2(quiet, STDERR_FILENO);
        const bool ok = OpenDevice();
        if (savedStderr >= 0 && quiet >= 0) dup2(savedStderr, STDERR_FILENO);
        if (quiet >= 0) close(quiet);
        if (savedStderr >= 0) close(savedStderr);
        if (!ok) Release();
        return ok;
    }

    // Why the last Open failed, in words for the user; empty when the host
    // simply has no sound device.
    const std::string& Failure() const { return failure_; }

    std::string DriverName() const { return driverName_; }

    // Interrupt level: no lock, no allocation; sem_post is async-signal-safe.
    void Push(const std::int16_t* samples, std::size_t frames) {
        if (frames > ring_.Room()) NoteFullRing();
        frames = std::min(frames, ring_.Room());
        for (std::size_t i = 0; i < frames; i++)
            ring_.Push({samples[i * kAudioChannels], samples[i * kAudioChannels + 1]});
        sem_post(&ready_);
        CountUnderrun();
    }

    // Interrupt level: how long from now until the machine should next
    // render for the device, a margin before its next call. The device
    // calls once a period; its last call foretells the next ones.
    std::int64_t NextRenderIn() const {
        const std::int64_t now = MonotonicNs();
        std::int64_t next =
            lastFillNs_.load(std::memory_order_relaxed) + kDevicePeriodNs - kRenderMarginNs;
        if (next <= now) next += ((now - next) / kDevicePeriodNs + 1) * kDevicePeriodNs;
        return next - now;
    }

    void Close() {
        if (device_ != 0) {
            sdl_.PauseAudioDevice(device_, 1);
            Report();
        }
        Release();
    }

  private:
    static constexpr std::size_t kRingFrames = 16384;
    static constexpr std::int64_t kLostAfterNs = kNsPerSecond;

    bool OpenDevice() {
        SdlAudioSpec want{};
        want.freq = kAudioRateHz;
        want.format = kSdlAudioS16Lsb;
        want.channels = kAudioChannels;
        want.samples = kDevicePeriodFrames;
        want.callback = &LiveOutput::OnDeviceWants;
        want.userdata = this;
        const auto probe = std::make_shared<DeviceProbe>(sdl_, want);
        const bool opened = DeviceProbe::Run(probe);
        if (probe->GaveUp()) {
            // The thread still uses the library: it stays loaded.
            sdl_.library = nullptr;
            failure_ = "the sound server did not answer within " +
                       std::to_string(kProbeTimeoutNs / kNsPerSecond) + " s";
            return false;
        }
        if (!opened) return false;
        device_ = probe->Device();
        subsystem_ = true;
        driverName_ = probe->DriverName();
        sdl_.PauseAudioDevice(device_, 0);
        return true;
    }

    void Release() {
        if (device_ != 0) sdl_.CloseAudioDevice(device_);
        device_ = 0;
        if (subsystem_) sdl_.AudioQuit();
        subsystem_ = false;
        sdl_.Unload();
        if (semaphore_) sem_destroy(&ready_);
        semaphore_ = false;
    }

    static void OnDeviceWants(void* self, std::uint8_t* stream, int bytes) {
        static_cast<LiveOutput*>(self)->Fill(reinterpret_cast<std::int16_t*>(stream),
                                             static_cast<std::size_t>(bytes) / kFrameBytes);
    }

    std::uint32_t Available() const { return static_cast<std::uint32_t>(ring_.Count()); }

    // Waits for `frames` to be in the ring, until `deadline` at the latest.
    void WaitFor(std::uint32_t frames, const timespec& deadline) {
        while (Available() < frames) {
            if (sem_timedwait(&ready_, &deadline) != 0 && errno == ETIMEDOUT) return;
        }
    }

    // SDL's audio thread: one device period of frames from the ring.
    void Fill(std::int16_t* out, std::size_t frames) {
        // A device whose server went away is stopped, and SDL may go on
        // asking for its periods (and drop them).
        if (sdl_.GetAudioDeviceStatus(device_) == kSdlAudioStopped) {
            std::fill(out, out + frames * kAudioChannels, std::int16_t{0});
            SayLost();
            return;
        }
        lastFillNs_.store(MonotonicNs(), std::memory_order_relaxed);
        while (sem_trywait(&ready_) == 0) {
        }
        const std::uint32_t period = static_cast<std::uint32_t>(frames);
        const std::uint32_t entered = Available();
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);  // sem_timedwait's clock
        deadline.tv_nsec += static_cast<long>(frames * kNsPerSecond / kAudioRateHz);
        if (deadline.tv_nsec >= kNsPerSecond) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= kNsPerSecond;
        }
        WaitFor(period, deadline);
        const std::uint32_t available = Available();
        if (!started_.load(std::memory_order_relaxed)) {
            if (lead_.Ready(available)) {
                Start(available, period);
                PlayPlan(ring_, LiveLead::Plan{.frames = period}, out, frames);
            } else {
                std::fill(out, out + frames * kAudioChannels, std::int16_t{0});
            }
            return;
        }
        const std::uint32_t silent = LeadingSilence(ring_, lead_.Droppable(available, period));
        const LiveLead::Plan plan = lead_.Next(entered, available, period, silent);
        if (plan.skip > 0) skippedFrames_.fetch_add(plan.skip, std::memory_order_relaxed);
        PlayPlan(ring_, plan, out, frames);
        // The silence after the machine's last frames is no underrun: a
        // short period counts once the machine pushes again (Push).
        if (plan.silence > 0) shortFrames_.fetch_add(plan.silence, std::memory_order_release);
    }

    // The device plays silence from its start until the machine's boot is
    // over (LiveLead::Ready); then the ring keeps a period and the target
    // lead of the newest frames and plays on from them. What the machine
    // made before those is not played late. Silence before the start is no
    // underrun.
    void Start(std::uint32_t available, std::uint32_t period) {
        ring_.Drop(lead_.Begin(available, period));
        started_.store(true, std::memory_order_relaxed);
    }

    // The producer's side of an underrun: frames arrive after a period
    // that had to be filled with silence.
    void CountUnderrun() {
        const std::uint32_t missing = shortFrames_.exchange(0, std::memory_order_acquire);
        if (missing == 0) return;
        underruns_.fetch_add(1, std::memory_order_relaxed);
        missingFrames_.fetch_add(missing, std::memory_order_relaxed);
    }

    static std::int64_t MonotonicNs() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
        return std::int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec;
    }

    // The ring is full: the device has stopped taking frames, or is slow
    // for a moment. When it has taken none for kLostAfterNs (its sound
    // server went away: SDL then stops asking), the sound is lost from
    // here on, and the user is told once, at once. A device that has not
    // begun to play is not lost: the server's start of a stream may keep
    // SDL from asking again for more than a second after its first call
    // (1.4 s on an idle host), and the ring simply fills meanwhile.
    // Interrupt level: one write(2) of a fixed text.
    void NoteFullRing() {
        if (!started_.load(std::memory_order_relaxed)) return;
        if (MonotonicNs() - lastFillNs_.load(std::memory_order_relaxed) < kLostAfterNs) return;
        SayLost();
    }

    // Either side, once.
    void SayLost() {
        if (lossSaid_.exchange(true)) return;
        static constexpr char kLost[] =
            "vnpc: live sound output lost: the sound device has taken no sound for a second "
            "(its sound server went away?); the machine's sound is no longer heard\n";
        const ssize_t written = write(STDERR_FILENO, kLost, sizeof kLost - 1);
        (void)written;
    }

    void Report() const {
        const std::uint32_t underruns = underruns_.load();
        if (underruns > 0) {
            std::fprintf(stderr,
                         "vnpc: live sound output ran short %u times (%.1f ms of silence in "
                         "all): the machine did not keep up with the sound device\n",
                         underruns, missingFrames_.load() * 1000.0 / kAudioRateHz);
        }
        const std::uint32_t skipped = skippedFrames_.load();
        if (skipped > 0) {
            std::fprintf(stderr,
                         "vnpc: live sound output skipped %.1f ms of sound to keep its delay "
                         "short\n",
                         skipped * 1000.0 / kAudioRateHz);
        }
    }

    SdlApi sdl_;
    std::uint32_t device_ = 0;
    bool subsystem_ = false;
    bool semaphore_ = false;
    std::string driverName_;
    std::string failure_;
    sem_t ready_{};
    std::atomic<std::uint32_t> underruns_{0};
    std::atomic<std::uint32_t> missingFrames_{0};
    std::atomic<std::uint32_t> skippedFrames_{0};
    std::atomic<std::uint32_t> shortFrames_{0};  // silence not yet counted as an underrun
    std::atomic<bool> started_{false};
    std::atomic<std::int64_t> lastFillNs_{0};  // SDL's last call for frames
    std::atomic<bool> lossSaid_{false};
    LiveLead lead_;  // SDL's audio thread only
    SpscRing<LiveFrame, kRingFrames> ring_;
};

LiveOutput g_live;

bool OpenLive(const AudioSinkSettings&, std::string& description) {
    if (!g_live.Open()) {
        if (g_live.Failure().empty()) {
            description = "no live sound output on this host";
        } else {
            description = "no live sound output: " + g_live.Failure();
            std::fprintf(stderr, "vnpc: %s\n", description.c_str());
        }
        return false;
    }
    description = "live sound output (" + g_live.DriverName() + ")";
    return true;
}

void WriteLive(const std::int16_t* samples, std::size_t frames) {
    g_live.Push(samples, frames);
}

void FlushLive() {}

std::int64_t NextLiveRenderIn() {
    return g_live.NextRenderIn();
}

void CloseLive() {
    g_live.Close();
}

}  // namespace

const AudioSink kLiveAudioSink = {
    "live",     AudioOutputKind::Live, &OpenLive, &WriteLive, &FlushLive,
    &CloseLive, &NextLiveRenderIn};

}  // namespace vnpc
