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
// The sound device is opened only once a program is on its way to making
// sound: when the library loads its drivers (PrepareAudioOutput), or at
// the machine's first use (a port access: MachineInUse), whichever comes
// first. A program that never makes sound (a tool asked for its help, or
// stopped by a bad argument) never reaches the sound server. The device is
// opened in the background, so that nothing waits for the server: the boot
// only loads SDL (a host without it gets the capture file) and starts the
// opener, a thread that sleeps until then. Opened with the drivers' load,
// the device has usually started before the first note (a sound server may
// take more than a second to start a stream).
//
// Opening asks the sound server, which may take as long as its client
// library's own timeout (30 s for a server that accepts the connection and
// never answers): the opener gives it kProbeTimeoutNs at most
// (DeviceProbe), then says why there is no live sound and, when the sink
// stands alone, where the sound goes instead: the capture file, which then
// holds every frame since the boot (those made while the device opened are
// held for it). A sound device that stops taking frames mid-run (its
// server went away) is reported once, when it happens.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "machine/audio_mix.h"
#include "machine/audio_sink.h"
#include "machine/clock.h"
#include "machine/live_lead.h"
#include "machine/live_pulse.h"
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
constexpr std::uint16_t kSdlPeriodFrames = 256;

constexpr std::int64_t FramesToNs(std::uint32_t frames) {
    return std::int64_t{frames} * kNsPerSecond / kAudioRateHz;
}

// The ring's lead in front of our own stream on a sound server
// (live_pulse.h): the server keeps most of its buffer when it asks for a
// period, and a period may wait that long for the machine's frames, so the
// ring need keep little more than what the machine renders just before
// the server asks (1.5 ms). Its periods are half SDL's: a window of the
// same length has twice as many, and a period is made longer or shorter
// by one frame (the same 0.8 %).
constexpr LiveLead::Shape kServerStreamLead{
    .startFrames = 64, .leastFrames = 32, .windowPeriods = 86, .mostStepFrames = 1};

// The machine renders for the device this long before the device's next
// call is due: the calls come a little early or late (a sound server's
// period of its own, with 1.2 ms to spare in 5.8), and the host may run
// the machine's timer signal a little late.
constexpr std::int64_t kRenderMarginNs = 1500000;

// The longest the opener waits for the sound device to open. A sound server
// that answers does so within tens of milliseconds, on a loaded host too.
constexpr std::int64_t kProbeTimeoutNs = 2 * kNsPerSecond;

// SDL's back ends tried only when SDL_AUDIODRIVER names them: those that
// never reach a speaker (SDL itself tries them only when asked for), and
// sndio, rare on Linux, whose library writes its failures on standard
// error where no handler can quieten them.
bool OnDemandOnly(const char* driver) {
    return std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0 ||
           std::strcmp(driver, "sndio") == 0;
}

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA's error handler (snd_lib_error_set_handler) made silent, in the one
// copy of the library that SDL loads too; kept loaded for good.
void QuietenAlsa() {
    using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    static void* const alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    const auto setHandler =
        reinterpret_cast<int (*)(ErrorHandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr) setHandler(&IgnoreAlsaError);
}

// One opening of the sound device on a thread of its own, shared by the
// opener that waits for it and the thread. The thread tries our own stream
// on a PulseAudio server, then SDL's back ends in SDL's order (the one
// SDL_AUDIODRIVER names, when set), or only the one of the two that `way`
// names ("pulse", "sdl"), and opens the device paused. A probe the opener
// gave up on stops at the back end it is in, and closes what that opened.
class DeviceProbe {
  public:
    DeviceProbe(const SdlApi& sdl, const SdlAudioSpec& want, PulseStream::FillFn fill,
                PulseStream::LostFn lost, std::string way)
        : sdl_(sdl), want_(want), pulseFill_(fill), pulseLost_(lost), way_(std::move(way)) {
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
    // The stream opened on a PulseAudio server, if that is what opened.
    std::unique_ptr<PulseStream> TakePulse() { return std::move(pulse_); }
    const std::string& DriverName() const { return driverName_; }
    bool GaveUp() const { return state_.load() == kAbandoned; }

    // True while a probe the opener gave up on still waits for its server:
    // SDL cannot be opened again meanwhile.
    static bool Lingering() { return lingering_.load(); }

  private:
    enum State { kRunning, kDone, kAbandoned };

    void Open() {
        const char* wanted = std::getenv("SDL_AUDIODRIVER");
        const bool sdlNamed = wanted != nullptr && wanted[0] != '\0';
        // Without a way named, SDL_AUDIODRIVER naming another of SDL's
        // back ends asks for SDL.
        const bool ownStream =
            way_ == "pulse" ||
            (way_.empty() && (!sdlNamed || std::strcmp(wanted, "pulseaudio") == 0));
        if (ownStream) TryPulse();
        if (pulse_ || way_ == "pulse" || state_.load() == kAbandoned) {
        } else if (sdlNamed) {
            TryDriver(nullptr);  // SDL follows the variable itself
        } else {
            const int drivers = sdl_.GetNumAudioDrivers();
            for (int i = 0; i < drivers && device_ == 0 && state_.load() != kAbandoned; i++) {
                const char* driver = sdl_.GetAudioDriver(i);
                if (driver != nullptr && !OnDemandOnly(driver)) TryDriver(driver);
            }
        }
        // Done before the opener is woken: woken first, it could find the
        // probe still running (this thread held up between the two, as on
        // a loaded host) and give up on a device that had opened.
        int running = kRunning;
        const bool done = state_.compare_exchange_strong(running, kDone);
        sem_post(&done_);
        if (done) return;
        // Given up on: nobody will use what opened.
        pulse_.reset();
        if (device_ != 0) {
            sdl_.CloseAudioDevice(device_);
            sdl_.AudioQuit();
        }
        lingering_.store(false);
    }

    // A running PulseAudio server gets a stream of our own (live_pulse.h),
    // which asks it to hold more than SDL's would.
    void TryPulse() {
        auto pulse = std::make_unique<PulseStream>();
        if (!pulse->Open(pulseFill_, pulseLost_, want_.userdata)) return;
        pulse_ = std::move(pulse);
        driverName_ = "pulseaudio";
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
        driverName_ = std::string("SDL2 ") + (name != nullptr ? name : "");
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
        return device_ != 0 || pulse_;
    }

    const SdlApi sdl_;
    SdlAudioSpec want_;
    PulseStream::FillFn pulseFill_;
    PulseStream::LostFn pulseLost_;
    const std::string way_;
    std::unique_ptr<PulseStream> pulse_;
    std::atomic<int> state_{kRunning};
    sem_t done_{};
    std::uint32_t device_ = 0;
    std::string driverName_;
    static std::atomic<bool> lingering_;
};

std::atomic<bool> DeviceProbe::lingering_{false};

// Where the live sink stands: from the boot until the program is on its
// way to sound, while its device opens, playing, or without a device
// (the opening failed), and closed.
enum class LiveState { kAwaitingUse, kOpening, kPlaying, kFailed, kClosed };

class LiveOutput {
  public:
    LiveOutput() {
        sem_init(&ready_, 0, 0);
        sem_init(&used_, 0, 0);
    }

    // The boot, main line: SDL loaded and the opener started, asleep until
    // the program is on its way to sound. False when the host has no live sound; the
    // device itself is not asked for yet.
    bool Open(const AudioSinkSettings& settings) {
        ring_.Clear();
        underruns_.store(0);
        missingFrames_.store(0);
        skippedFrames_.store(0);
        shortFrames_.store(0);
        serverRanOut_.store(0);
        framesBeforeUse_ = 0;
        heldFrames_ = 0;
        heldDropped_ = 0;
        started_.store(false);
        askedBefore_ = false;
        lastFillNs_.store(MonotonicNs());
        lossSaid_.store(false);
        lead_.Reset();
        failure_.clear();
        driverName_.clear();
        fallbackOpen_.store(false);
        fallbackFilled_ = false;
        while (sem_trywait(&ready_) == 0) {
        }
        while (sem_trywait(&used_) == 0) {
        }
        if (DeviceProbe::Lingering() || openerRunning_.load()) {
            failure_ = "the sound server has not answered an earlier opening";
            return false;
        }
        if (!sdl_.Load()) return false;
        settings_ = settings;
        // Room for what the machine makes while the device opens, for the
        // capture that stands in should the opening fail.
        held_.assign(settings.captureWithoutLive ? kHeldFrames * kAudioChannels : 0, 0);
        state_.store(LiveState::kAwaitingUse);
        StartOpener();
        return true;
    }

    // Where the sound goes now, in words for the user; `alongside` is the
    // capture file the tee writes beside the live output (empty: none).
    std::string Describe(const std::string& alongside) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::string with = alongside.empty() ? "" : " and " + alongside;
        switch (state_.load()) {
            case LiveState::kAwaitingUse:
                return "live sound output" + with;
            case LiveState::kOpening:
                return "live sound output (its device opening)" + with;
            case LiveState::kPlaying:
                return "live sound output (" + driverName_ + ")" + with;
            case LiveState::kFailed:
            case LiveState::kClosed:
                break;
        }
        if (!alongside.empty()) return alongside + " (no live sound output on this host)";
        if (fallbackOpen_.load()) return fallbackDescription_;
        return failure_.empty() ? "no live sound output on this host"
                                : "no live sound output: " + failure_;
    }

    // Main line: waits until a device being opened plays or has failed
    // (the opener's limit, with a margin); no wait before the program is
    // on its way to sound.
    void AwaitOpening() {
        if (MachineInUse()) OpenSoon();
        const std::int64_t giveUp = MonotonicNs() + kProbeTimeoutNs + kNsPerSecond;
        std::unique_lock<std::mutex> lock(mutex_);
        while (state_.load() == LiveState::kOpening && MonotonicNs() < giveUp)
            settled_.wait_for(lock, std::chrono::milliseconds(5));
    }

    std::string DriverName() const { return driverName_; }

    // Interrupt level: no lock, no allocation; sem_post is async-signal-safe.
    // Until the program is on its way to sound its frames are the boot's
    // silence, which no device is waiting for (only counted); while the
    // device opens they are also held for the capture that may stand in;
    // once the opening failed they go to that capture, or nowhere.
    void Push(const std::int16_t* samples, std::size_t frames) {
        const LiveState state = state_.load(std::memory_order_acquire);
        if (state == LiveState::kAwaitingUse) {
            if (!MachineInUse()) {
                framesBeforeUse_ += frames;
                return;
            }
            OpenSoon();
        } else if (state == LiveState::kFailed || state == LiveState::kClosed) {
            if (fallbackOpen_.load(std::memory_order_acquire)) WriteFallback(samples, frames);
            return;
        }
        if (state != LiveState::kPlaying) Hold(samples, frames);
        if (frames > ring_.Room()) NoteFullRing();
        frames = std::min(frames, ring_.Room());
        for (std::size_t i = 0; i < frames; i++)
            ring_.Push({samples[i * kAudioChannels], samples[i * kAudioChannels + 1]});
        sem_post(&ready_);
        CountUnderrun();
        if (pulse_) serverRanOut_.store(pulse_->Underflows(), std::memory_order_relaxed);
    }

    // Interrupt level: how long from now until the machine should next
    // render for the device, a margin before its next call. The device
    // calls once a period; its last call foretells the next ones.
    std::int64_t NextRenderIn() const {
        const std::int64_t now = MonotonicNs();
        const std::int64_t period = periodNs_;
        std::int64_t next = lastFillNs_.load(std::memory_order_relaxed) + period - kRenderMarginNs;
        if (next <= now) next += ((now - next) / period + 1) * period;
        return next - now;
    }

    // Main line, after the last Push. A device still opening is left to
    // the opener, which closes it as soon as it opens; nothing waits.
    void Close() {
        const std::lock_guard<std::mutex> lock(mutex_);
        const LiveState state = state_.exchange(LiveState::kClosed);
        if (state == LiveState::kAwaitingUse) {
            sem_post(&used_);  // the opener wakes to find the sink closed
            return;
        }
        if (state == LiveState::kOpening) return;
        if (pulse_) {
            pulse_->Close();
            Report();
        }
        if (device_ != 0) {
            sdl_.PauseAudioDevice(device_, 1);
            Report();
        }
        if (fallbackOpen_.exchange(false)) kCaptureAudioSink.close();
        Release();
    }

    // Main line: the capture file standing in for the live output, made
    // durable.
    void Flush() {
        if (fallbackOpen_.load(std::memory_order_acquire)) kCaptureAudioSink.flush();
    }

    // Any side: the program is on its way to sound, and the opener wakes.
    void OpenSoon() {
        LiveState awaiting = LiveState::kAwaitingUse;
        if (state_.compare_exchange_strong(awaiting, LiveState::kOpening)) sem_post(&used_);
    }

  private:
    static constexpr std::size_t kRingFrames = 16384;
    static constexpr std::int64_t kLostAfterNs = kNsPerSecond;
    // The opening's limit and a second more.
    static constexpr std::size_t kHeldFrames =
        static_cast<std::size_t>((kProbeTimeoutNs + kNsPerSecond) / kNsPerSecond) * kAudioRateHz;

    // The opener, with every signal blocked (SDL's threads inherit its
    // mask: every signal stays on the main thread, where the timer and the
    // console expect them). It lives on after the sink closes for as long
    // as its server keeps it, and so does this object (never destroyed).
    void StartOpener() {
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        openerRunning_.store(true);
        std::thread([this] {
            OpenWhenUsed();
            openerRunning_.store(false);
        }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void OpenWhenUsed() {
        while (sem_wait(&used_) != 0) {
        }
        if (state_.load() != LiveState::kOpening) {
            const std::lock_guard<std::mutex> lock(mutex_);
            Release();
            return;
        }
        const bool opened = OpenQuietly();
        std::unique_lock<std::mutex> lock(mutex_);
        if (state_.load() != LiveState::kOpening) {  // closed meanwhile
            Release();
            return;
        }
        if (opened) {
            if (pulse_) {
                pulse_->Play();
            } else {
                sdl_.PauseAudioDevice(device_, 0);
            }
            state_.store(LiveState::kPlaying, std::memory_order_release);
        } else {
            if (settings_.captureWithoutLive) OpenFallback();
            SayNoLiveSound();
            Release();
            state_.store(LiveState::kFailed, std::memory_order_release);
        }
        lock.unlock();
        settled_.notify_all();
    }

    // Said once the opening failed, as the program goes on: why, and where
    // the sound goes instead.
    void SayNoLiveSound() const {
        std::string said = failure_.empty() ? "no live sound output on this host"
                                            : "no live sound output: " + failure_;
        if (fallbackOpen_.load()) said += "; the sound goes to the " + fallbackDescription_;
        if (!failure_.empty() || fallbackOpen_.load())
            std::fprintf(stderr, "vnpc: %s\n", said.c_str());
    }

    // The capture file that stands in for a live output that could not be
    // had, when the sink stands alone (the tee has its own).
    void OpenFallback() {
        std::string description;
        if (!kCaptureAudioSink.open(settings_, description)) return;
        fallbackDescription_ = description + settings_.withoutLiveNote;
        fallbackOpen_.store(true, std::memory_order_release);
    }

    // Interrupt level: what the machine makes while the device opens,
    // kept for the capture that stands in should the opening fail (only
    // when the sink stands alone: held_ is empty otherwise).
    void Hold(const std::int16_t* samples, std::size_t frames) {
        const std::size_t room = held_.size() / kAudioChannels - heldFrames_;
        const std::size_t kept = std::min(frames, room);
        std::copy(samples, samples + kept * kAudioChannels,
                  held_.begin() + static_cast<std::ptrdiff_t>(heldFrames_ * kAudioChannels));
        heldFrames_ += kept;
        heldDropped_ += frames - kept;
    }

    // Interrupt level: the capture that stands in gets every frame since
    // the boot: silence until the program was on its way to sound, the
    // frames held while the device opened (silence for any beyond the
    // room), then every frame from here on.
    void WriteFallback(const std::int16_t* samples, std::size_t frames) {
        if (!fallbackFilled_) {
            fallbackFilled_ = true;
            WriteSilence(framesBeforeUse_);
            kCaptureAudioSink.write(held_.data(), heldFrames_);
            WriteSilence(heldDropped_);
        }
        kCaptureAudioSink.write(samples, frames);
    }

    static void WriteSilence(std::uint64_t frames) {
        static const std::array<std::int16_t, kMixChunkFrames * kAudioChannels> kSilence{};
        while (frames > 0) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(frames, kMixChunkFrames));
            kCaptureAudioSink.write(kSilence.data(), n);
            frames -= n;
        }
    }

    // ALSA, under SDL, reports every card and plug-in it finds missing on
    // standard error; the user learns where the sound went from
    // AudioOutputDescription instead. Its own error handler is quietened
    // (standard error itself is the program's, which goes on meanwhile).
    bool OpenQuietly() {
        QuietenAlsa();
        return OpenDevice();
    }

    bool OpenDevice() {
        SdlAudioSpec want{};
        want.freq = kAudioRateHz;
        want.format = kSdlAudioS16Lsb;
        want.channels = kAudioChannels;
        want.samples = kSdlPeriodFrames;
        want.callback = &LiveOutput::OnDeviceWants;
        want.userdata = this;
        const auto probe =
            std::make_shared<DeviceProbe>(sdl_, want, &LiveOutput::OnServerWants,
                                          &LiveOutput::OnServerLost, settings_.liveOutput);
        const bool opened = DeviceProbe::Run(probe);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (probe->GaveUp()) {
            // The thread still uses the library: it stays loaded.
            sdl_.library = nullptr;
            failure_ = "the sound server did not answer within " +
                       std::to_string(kProbeTimeoutNs / kNsPerSecond) + " s";
            return false;
        }
        if (!opened) return false;
        driverName_ = probe->DriverName();
        pulse_ = probe->TakePulse();
        if (pulse_) {
            // The server holds a few periods beyond the one it asks for:
            // the machine may be that much later with no period short.
            periodNs_ = FramesToNs(PulseStream::kPeriodFrames);
            waitNs_ = FramesToNs(PulseStream::kBufferFrames - 2 * PulseStream::kPeriodFrames);
            lead_.Reset(kServerStreamLead);
            return true;
        }
        device_ = probe->Device();
        subsystem_ = true;
        periodNs_ = FramesToNs(kSdlPeriodFrames);
        waitNs_ = periodNs_;
        return true;
    }

    // With mutex_ held.
    void Release() {
        pulse_.reset();
        if (device_ != 0) sdl_.CloseAudioDevice(device_);
        device_ = 0;
        if (subsystem_) sdl_.AudioQuit();
        subsystem_ = false;
        sdl_.Unload();
    }

    static void OnDeviceWants(void* self, std::uint8_t* stream, int bytes) {
        static_cast<LiveOutput*>(self)->Fill(reinterpret_cast<std::int16_t*>(stream),
                                             static_cast<std::size_t>(bytes) / kFrameBytes);
    }
    static void OnServerWants(void* self, std::int16_t* out, std::size_t frames) {
        static_cast<LiveOutput*>(self)->Fill(out, frames);
    }
    // Our own stream learns at once that its server went away (before it
    // has begun to play too: a server takes up to a second and a half to
    // start a stream).
    static void OnServerLost(void* self) { static_cast<LiveOutput*>(self)->SayLost(); }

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
        if (device_ != 0 && sdl_.GetAudioDeviceStatus(device_) == kSdlAudioStopped) {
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
        deadline.tv_nsec += static_cast<long>(waitNs_);
        if (deadline.tv_nsec >= kNsPerSecond) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= kNsPerSecond;
        }
        WaitFor(period, deadline);
        const std::uint32_t available = Available();
        if (!started_.load(std::memory_order_relaxed)) {
            // Not at the device's first call: the frames made while it
            // opened may be enough already, and a sound server may not ask
            // again for more than a second after it (the start of its
            // stream), which a device that had started would take for lost.
            const bool asked = askedBefore_;
            askedBefore_ = true;
            if (asked && lead_.Ready(available)) {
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
        // short period counts once the machine pushes again (Push). Nor is
        // the device's catch-up after the user's pause (Ctrl-Z).
        if (plan.silence > 0 && !JustStopped())
            shortFrames_.fetch_add(plan.silence, std::memory_order_release);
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

    // The host's clock as machine time runs: a stop of the process by its
    // user is no time the device went without sound. Async-signal-safe.
    static std::int64_t MonotonicNs() { return RunningHostNs(); }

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
        const std::uint32_t serverShort = serverRanOut_.load();
        if (serverShort > 0) {
            std::fprintf(stderr,
                         "vnpc: live sound output: the sound server ran out of it %u times "
                         "(the host ran the server or the machine too late)\n",
                         serverShort);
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
    std::unique_ptr<PulseStream> pulse_;
    std::int64_t periodNs_ = FramesToNs(kSdlPeriodFrames);  // the device's period
    std::int64_t waitNs_ = FramesToNs(kSdlPeriodFrames);    // how long a period waits for frames
    bool subsystem_ = false;
    std::string driverName_;
    std::string failure_;
    AudioSinkSettings settings_;
    std::string fallbackDescription_;
    // The state the opener, the main line and interrupt level share; the
    // opener's results (device_, driverName_, failure_, the fallback's
    // description) are written and read under mutex_.
    std::atomic<LiveState> state_{LiveState::kClosed};
    std::mutex mutex_;
    std::condition_variable settled_;
    std::atomic<bool> openerRunning_{false};
    std::atomic<bool> fallbackOpen_{false};
    bool fallbackFilled_ = false;  // interrupt level only
    // Interrupt level only, but for Open: the frames before the program was
    // on its way to sound, and those made while the device opened.
    std::uint64_t framesBeforeUse_ = 0;
    std::vector<std::int16_t> held_;
    std::size_t heldFrames_ = 0;
    std::uint64_t heldDropped_ = 0;
    sem_t used_{};  // posted at the machine's first use
    sem_t ready_{};
    std::atomic<std::uint32_t> underruns_{0};
    std::atomic<std::uint32_t> missingFrames_{0};
    std::atomic<std::uint32_t> skippedFrames_{0};
    std::atomic<std::uint32_t> shortFrames_{0};  // silence not yet counted as an underrun
    // The times our stream's server ran out of it, up to the machine's last
    // frames: once the machine has stopped it runs out for want of any,
    // which is the program's end, not the host's doing.
    std::atomic<std::uint32_t> serverRanOut_{0};
    std::atomic<bool> started_{false};
    std::atomic<std::int64_t> lastFillNs_{0};  // SDL's last call for frames
    std::atomic<bool> lossSaid_{false};
    LiveLead lead_;             // SDL's audio thread only
    bool askedBefore_ = false;  // SDL's audio thread only: a call came before
    SpscRing<LiveFrame, kRingFrames> ring_;
};

// Never destroyed: an opener still waiting for its sound server at exit
// may use it until the process ends.
LiveOutput& Live() {
    static LiveOutput* const live = new LiveOutput();
    return *live;
}

bool OpenLive(const AudioSinkSettings& settings, std::string& description) {
    if (!Live().Open(settings)) {
        description = Live().Describe("");
        if (description != "no live sound output on this host")
            std::fprintf(stderr, "vnpc: %s\n", description.c_str());
        return false;
    }
    description = Live().Describe("");
    return true;
}

void WriteLive(const std::int16_t* samples, std::size_t frames) {
    Live().Push(samples, frames);
}

void FlushLive() {
    Live().Flush();
}

std::int64_t NextLiveRenderIn() {
    return Live().NextRenderIn();
}

void CloseLive() {
    Live().Close();
}

std::string DescribeLive(const std::string& alongside) {
    return Live().Describe(alongside);
}

void AwaitLive() {
    Live().AwaitOpening();
}

void PrepareLive() {
    Live().OpenSoon();
}

std::string DescribeLiveAlone() {
    return DescribeLive("");
}

}  // namespace

const AudioSink kLiveAudioSink = {
    "live",     AudioOutputKind::Live, &OpenLive,         &WriteLive, &FlushLive,
    &CloseLive, &NextLiveRenderIn,     &DescribeLiveAlone};

std::string LiveSinkDescription(const std::string& alongside) {
    return DescribeLive(alongside);
}

void AwaitLiveSink() {
    AwaitLive();
}

void PrepareLiveSink() {
    PrepareLive();
}

}  // namespace vnpc
