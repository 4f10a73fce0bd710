// The live sink's stream on a PulseAudio server; see live_pulse.h.
#include "machine/live_pulse.h"

#include <dlfcn.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "machine/audio_mix.h"
#include "machine/clock.h"

namespace vnpc {

// The client library's entry points used, resolved at run time; the types
// are its headers'.
struct PulseStream::Library {
    void* handle = nullptr;
#define VN_PULSE_ENTRY(name) decltype(&::name) name = nullptr;
#define VN_PULSE_ENTRIES                             \
    VN_PULSE_ENTRY(pa_threaded_mainloop_new)         \
    VN_PULSE_ENTRY(pa_threaded_mainloop_free)        \
    VN_PULSE_ENTRY(pa_threaded_mainloop_start)       \
    VN_PULSE_ENTRY(pa_threaded_mainloop_stop)        \
    VN_PULSE_ENTRY(pa_threaded_mainloop_lock)        \
    VN_PULSE_ENTRY(pa_threaded_mainloop_unlock)      \
    VN_PULSE_ENTRY(pa_threaded_mainloop_wait)        \
    VN_PULSE_ENTRY(pa_threaded_mainloop_signal)      \
    VN_PULSE_ENTRY(pa_threaded_mainloop_get_api)     \
    VN_PULSE_ENTRY(pa_context_new)                   \
    VN_PULSE_ENTRY(pa_context_connect)               \
    VN_PULSE_ENTRY(pa_context_disconnect)            \
    VN_PULSE_ENTRY(pa_context_unref)                 \
    VN_PULSE_ENTRY(pa_context_get_state)             \
    VN_PULSE_ENTRY(pa_context_set_state_callback)    \
    VN_PULSE_ENTRY(pa_stream_new)                    \
    VN_PULSE_ENTRY(pa_stream_connect_playback)       \
    VN_PULSE_ENTRY(pa_stream_disconnect)             \
    VN_PULSE_ENTRY(pa_stream_unref)                  \
    VN_PULSE_ENTRY(pa_stream_get_state)              \
    VN_PULSE_ENTRY(pa_stream_set_state_callback)     \
    VN_PULSE_ENTRY(pa_stream_set_write_callback)     \
    VN_PULSE_ENTRY(pa_stream_set_underflow_callback) \
    VN_PULSE_ENTRY(pa_stream_write)
    VN_PULSE_ENTRIES
#undef VN_PULSE_ENTRY

    bool Load() {
        handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        bool ok = true;
#define VN_PULSE_ENTRY(name)                                       \
    name = reinterpret_cast<decltype(name)>(dlsym(handle, #name)); \
    ok = ok && name != nullptr;
        VN_PULSE_ENTRIES
#undef VN_PULSE_ENTRY
        return ok;
    }
#undef VN_PULSE_ENTRIES
};

namespace {

constexpr std::size_t kFrameBytes = kAudioChannels * sizeof(std::int16_t);

}  // namespace

struct PulseStream::Callbacks {
    static void ContextState(pa_context* context, void* self) {
        PulseStream& stream = *static_cast<PulseStream*>(self);
        if (!PA_CONTEXT_IS_GOOD(stream.pulse_->pa_context_get_state(context))) stream.NoteLoss();
        stream.pulse_->pa_threaded_mainloop_signal(Mainloop(stream), 0);
    }
    static void StreamState(pa_stream* pulseStream, void* self) {
        PulseStream& stream = *static_cast<PulseStream*>(self);
        if (!PA_STREAM_IS_GOOD(stream.pulse_->pa_stream_get_state(pulseStream))) stream.NoteLoss();
        stream.pulse_->pa_threaded_mainloop_signal(Mainloop(stream), 0);
    }
    static void Write(pa_stream*, std::size_t bytes, void* self) {
        static_cast<PulseStream*>(self)->WriteRequested(bytes);
    }
    // The server runs dry while the user keeps the process stopped, and
    // says so once it continues: that is the pause, not sound made late.
    static void Underflow(pa_stream*, void* self) {
        if (JustStopped()) return;
        static_cast<PulseStream*>(self)->underflows_.fetch_add(1, std::memory_order_relaxed);
    }
    static pa_threaded_mainloop* Mainloop(const PulseStream& stream) {
        return static_cast<pa_threaded_mainloop*>(stream.mainloop_);
    }
    // Loaded once, on first use, and kept: a stream given up on may still
    // be using it.
    static const Library* Loaded() {
        static const Library* const library = [] {
            auto* loaded = new Library();
            if (loaded->Load()) return static_cast<const Library*>(loaded);
            if (loaded->handle != nullptr) dlclose(loaded->handle);
            delete loaded;
            return static_cast<const Library*>(nullptr);
        }();
        return library;
    }
};

bool PulseStream::Open(FillFn fill, LostFn lost, void* user) {
    Close();
    pulse_ = Callbacks::Loaded();
    if (pulse_ == nullptr) return false;
    fill_ = fill;
    lost_ = lost;
    ready_ = false;
    user_ = user;
    requested_ = 0;
    playing_.store(false);
    underflows_.store(0);
    period_.assign(std::size_t{kPeriodFrames} * kAudioChannels, 0);
    mainloop_ = pulse_->pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) return false;
    auto* mainloop = static_cast<pa_threaded_mainloop*>(mainloop_);
    // The library's thread takes none of the machine's signals.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const bool started = pulse_->pa_threaded_mainloop_start(mainloop) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        pulse_->pa_threaded_mainloop_free(mainloop);
        mainloop_ = nullptr;
        return false;
    }
    pulse_->pa_threaded_mainloop_lock(mainloop);
    const bool ok = Connect() && StartStream();
    ready_ = ok;
    pulse_->pa_threaded_mainloop_unlock(mainloop);
    if (!ok) Close();
    return ok;
}

// With the main loop locked: connects to a running server and waits for
// its answer.
bool PulseStream::Connect() {
    auto* mainloop = static_cast<pa_threaded_mainloop*>(mainloop_);
    auto* context = pulse_->pa_context_new(pulse_->pa_threaded_mainloop_get_api(mainloop), "vnpc");
    context_ = context;
    if (context == nullptr) return false;
    pulse_->pa_context_set_state_callback(context, &Callbacks::ContextState, this);
    if (pulse_->pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    for (;;) {
        const pa_context_state_t state = pulse_->pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        pulse_->pa_threaded_mainloop_wait(mainloop);
    }
}

// With the main loop locked: the playback stream, asking the server to
// hold kBufferFrames and to ask for kPeriodFrames at a time; it starts
// playing once a period is there, and again so after running out.
bool PulseStream::StartStream() {
    auto* mainloop = static_cast<pa_threaded_mainloop*>(mainloop_);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(kAudioRateHz),
                              static_cast<std::uint8_t>(kAudioChannels)};
    auto* stream =
        pulse_->pa_stream_new(static_cast<pa_context*>(context_), "machine sound", &spec, nullptr);
    stream_ = stream;
    if (stream == nullptr) return false;
    pulse_->pa_stream_set_state_callback(stream, &Callbacks::StreamState, this);
    pulse_->pa_stream_set_write_callback(stream, &Callbacks::Write, this);
    pulse_->pa_stream_set_underflow_callback(stream, &Callbacks::Underflow, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = kBufferFrames * kFrameBytes;
    attr.prebuf = kPeriodFrames * kFrameBytes;
    attr.minreq = kPeriodFrames * kFrameBytes;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Early requests: the server asks as soon as a period has room (not at
    // the last moment), and its sink's own buffer is one period.
    if (pulse_->pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_EARLY_REQUESTS,
                                           nullptr, nullptr) < 0)
        return false;
    for (;;) {
        const pa_stream_state_t state = pulse_->pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(state)) return false;
        pulse_->pa_threaded_mainloop_wait(mainloop);
    }
}

// With the main loop locked: the connection or the stream failed.
void PulseStream::NoteLoss() {
    if (!ready_) return;
    ready_ = false;
    lost_(user_);
}

// The library's thread: the server asks for `bytes` more; whole periods
// are filled and written, the rest waits for its next request.
void PulseStream::WriteRequested(std::size_t bytes) {
    requested_ += bytes;
    const std::size_t periodBytes = std::size_t{kPeriodFrames} * kFrameBytes;
    auto* stream = static_cast<pa_stream*>(stream_);
    while (requested_ >= periodBytes) {
        if (playing_.load(std::memory_order_acquire)) {
            fill_(user_, period_.data(), kPeriodFrames);
        } else {
            std::fill(period_.begin(), period_.end(), std::int16_t{0});
        }
        if (pulse_->pa_stream_write(stream, period_.data(), periodBytes, nullptr, 0,
                                    PA_SEEK_RELATIVE) < 0)
            return;
        requested_ -= periodBytes;
    }
}

void PulseStream::Close() {
    if (mainloop_ == nullptr) return;
    auto* mainloop = static_cast<pa_threaded_mainloop*>(mainloop_);
    pulse_->pa_threaded_mainloop_lock(mainloop);
    ready_ = false;
    if (stream_ != nullptr) {
        auto* stream = static_cast<pa_stream*>(stream_);
        pulse_->pa_stream_set_write_callback(stream, nullptr, nullptr);
        pulse_->pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pulse_->pa_stream_set_state_callback(stream, nullptr, nullptr);
        pulse_->pa_stream_disconnect(stream);
        pulse_->pa_stream_unref(stream);
        stream_ = nullptr;
    }
    if (context_ != nullptr) {
        auto* context = static_cast<pa_context*>(context_);
        pulse_->pa_context_set_state_callback(context, nullptr, nullptr);
        pulse_->pa_context_disconnect(context);
        pulse_->pa_context_unref(context);
        context_ = nullptr;
    }
    pulse_->pa_threaded_mainloop_unlock(mainloop);
    pulse_->pa_threaded_mainloop_stop(mainloop);
    pulse_->pa_threaded_mainloop_free(mainloop);
    mainloop_ = nullptr;
}

}  // namespace vnpc
