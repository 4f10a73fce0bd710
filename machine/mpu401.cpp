// The MPU-401 device: its two ports, the queue of MIDI bytes stamped with
// their machine time, and FluidSynth rendering them on the machine's
// timeline. See mpu401.h.
//
// Where the synthesiser runs. FluidSynth's renderer enters an OpenMP
// parallel region for every block it computes, and the OpenMP runtime
// allocates (and frees) a team record each time; nothing else in it
// allocates once the SoundFont is loaded (its voices are preallocated). So:
//
//   manual time  no signal ever interrupts the main line, so the mix's
//                Render calls the synthesiser directly: it renders up to
//                each queued byte's frame, then takes the byte. Sample for
//                sample the same every run.
//   real time    Render runs inside the timer signal, where nothing may
//                allocate or wait. A thread of the device's own owns the
//                synthesiser: the time listener tells it how far machine
//                time has gone (an atomic frame count and a semaphore post,
//                both safe in a signal), it renders the bytes' timeline up
//                to there into a lock-free ring of frames, and Render takes
//                the frames from the ring kRealTimeLatencyFrames behind
//                (46 ms: a MIDI module has a delay of its own, and the
//                machine steps its time in PIT periods). The bytes reach
//                the thread through a lock-free ring too. No lock is shared
//                with the signal, so nothing can deadlock; what the thread
//                has not rendered in time is played as silence and counted.
//
// In both modes the port handlers only stamp and queue a byte (no
// allocation), and every call into FluidSynth comes from one thread at a
// time, so its own locking is switched off (synth.threadsafe-api 0).
//
// When the synthesiser comes. Most programs that boot the machine never
// talk General MIDI, and the SoundFont costs a fifth of a second and over a
// hundred megabytes, the synthesiser's thread a share of a core. So a boot
// makes nothing: the synthesiser of that boot (and, the first time in the
// process, the SoundFont) comes when the interface is switched to UART mode,
// or at the next data byte should that switch have been refused (below).
// Until then Render adds nothing and only follows the mix's frame count,
// OnTime does nothing, and no thread runs. A synthesiser made later starts
// from the same power-on state as one made at the boot, and is silent until
// its first byte either way, so the sound of a run does not change.
#include "machine/mpu401.h"

#include <fluidsynth.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "chips/mpu401.h"
#include "machine/audio_mix.h"
#include "machine/audio_output.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/machine.h"

namespace vnpc {
namespace {

constexpr std::size_t kMidiQueueBytes = 8192;  // bytes written and not yet heard
constexpr std::size_t kInputQueueBytes = 16;   // acknowledgements not yet read
constexpr std::size_t kRenderChunkFrames = 512;
constexpr std::size_t kSysexMaxBytes = 512;  // longer messages are dropped whole
constexpr std::size_t kRealTimeLatencyFrames = 2048;
constexpr std::size_t kRealTimeRingFrames = 16384;
constexpr float kFullScale = 32768.0f;

// ------------------------------------------------------------ lock-free rings

// One producer, one consumer (possibly on different threads); a power of
// two of slots.
template <typename T, std::size_t N>
class SpscRing {
    static_assert((N & (N - 1)) == 0, "a power of two");
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

  public:
    bool Full() const {
        return head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire) == N;
    }
    std::size_t Count() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }
    bool Push(const T& item) {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == N) return false;
        items_[head % N] = item;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    const T* Front() const {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == tail) return nullptr;
        return &items_[tail % N];
    }
    void Pop() {
        tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

  private:
    std::array<T, N> items_{};
    std::atomic<std::uint32_t> head_{0};
    std::atomic<std::uint32_t> tail_{0};
};

struct MidiByteAt {
    std::uint64_t frame;  // the audio frame of its machine time
    std::uint8_t byte;
};
using MidiQueue = SpscRing<MidiByteAt, kMidiQueueBytes>;

struct StereoFrame {
    float left;
    float right;
};

struct TimedFrame {
    std::uint64_t frame;  // the synthesiser's frame number
    float left;
    float right;
};

// ------------------------------------------------------------ the synthesiser

std::uint32_t ChannelDataBytes(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

std::uint32_t CommonDataBytes(std::uint8_t status) {
    if (status == 0xF2) return 2;                    // song position
    if (status == 0xF1 || status == 0xF3) return 1;  // time code, song select
    return 0;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// FluidSynth with one SoundFont, and the MIDI byte stream it is fed: running
// status, real-time bytes anywhere (ignored, as a sound module does),
// system-exclusive messages (handed over whole; GM, GS and XG resets among
// them), system common messages (skipped).
class GmSynth {
  public:
    explicit GmSynth(const std::string& soundFont) : soundFont_(soundFont) {
        // Messages would reach stderr from inside the machine: the one that
        // matters (a SoundFont that does not load) is reported below.
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; level++)
            fluid_set_log_function(level, nullptr, nullptr);
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", kAudioRateHz);
        fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
        fluid_settings_setint(settings_, "synth.cpu-cores", 1);
        owner_ = new_fluid_synth(settings_);
        const int id =
            owner_ == nullptr ? FLUID_FAILED : fluid_synth_sfload(owner_, soundFont.c_str(), 0);
        if (id != FLUID_FAILED) font_ = fluid_synth_get_sfont_by_id(owner_, id);
        if (font_ == nullptr) {
            std::fprintf(stderr,
                         "vnpc: MPU-401: cannot load the SoundFont %s: no General MIDI sound\n",
                         soundFont.c_str());
        }
    }
    ~GmSynth() {
        DropSynth();
        if (owner_ != nullptr) delete_fluid_synth(owner_);
        delete_fluid_settings(settings_);
    }
    GmSynth(const GmSynth&) = delete;
    GmSynth& operator=(const GmSynth&) = delete;

    const std::string& SoundFont() const { return soundFont_; }
    bool Playing() const { return synth_ != nullptr; }

    // Power-on state, the same at every boot: a synthesiser made anew (its
    // reverb and chorus run on oscillators of their own, which no MIDI reset
    // brings back to where they started), playing the SoundFont that the
    // owner synthesiser loaded once; the parser idle. Main line.
    void Reset() {
        status_ = 0;
        dataCount_ = 0;
        inSysex_ = false;
        heard_ = false;
        DropSynth();
        if (font_ == nullptr) return;
        synth_ = new_fluid_synth(settings_);
        if (synth_ == nullptr) return;
        fluid_synth_add_sfont(synth_, font_);
        fluid_synth_program_reset(synth_);  // every channel's preset from the font
    }

    void Take(std::uint8_t byte) {
        if (byte >= 0xF8) return;  // real time: clock, start, stop, sensing, reset
        heard_ = true;
        if (byte == 0xF0) return StartSysex();
        if (byte == 0xF7) return EndSysex();
        if (byte >= 0x80) return StartMessage(byte);
        if (inSysex_) return AddSysex(byte);
        if (status_ == 0) return;  // data without a status: dropped
        data_[dataCount_++] = byte;
        if (dataCount_ < dataNeeded_) return;
        dataCount_ = 0;
        if (status_ < 0xF0) {
            Dispatch();
        } else {
            status_ = 0;  // system common: no running status
        }
    }

    // Until its first byte the synthesiser is silent and its reverb and
    // chorus have nothing to run on: it starts running then, so that a
    // machine whose program never plays General MIDI spends nothing on it
    // (its sound is the same from the first byte on, however long the
    // program waited).
    void Render(float* left, float* right, std::size_t frames) {
        if (synth_ == nullptr || !heard_) {
            std::fill_n(left, frames, 0.0f);
            std::fill_n(right, frames, 0.0f);
            return;
        }
        fluid_synth_write_float(synth_, static_cast<int>(frames), left, 0, 1, right, 0, 1);
    }

    // The playing synthesiser gives the font back before it goes: the owner
    // keeps it. Main line.
    void DropSynth() {
        if (synth_ == nullptr) return;
        fluid_synth_remove_sfont(synth_, font_);
        delete_fluid_synth(synth_);
        synth_ = nullptr;
    }

  private:
    void StartSysex() {
        inSysex_ = true;
        sysexLength_ = 0;
        sysexTooLong_ = false;
        status_ = 0;
    }
    void AddSysex(std::uint8_t byte) {
        if (sysexLength_ == sysex_.size()) {
            sysexTooLong_ = true;
            return;
        }
        sysex_[sysexLength_++] = static_cast<char>(byte);
    }
    void EndSysex() {
        if (inSysex_ && !sysexTooLong_ && synth_ != nullptr)
            fluid_synth_sysex(synth_, sysex_.data(), static_cast<int>(sysexLength_), nullptr,
                              nullptr, nullptr, 0);
        inSysex_ = false;
        status_ = 0;
    }
    // A status byte ends an unfinished system-exclusive message (dropped).
    void StartMessage(std::uint8_t status) {
        inSysex_ = false;
        dataCount_ = 0;
        status_ = status;
        dataNeeded_ = status < 0xF0 ? ChannelDataBytes(status) : CommonDataBytes(status);
        if (status >= 0xF0 && dataNeeded_ == 0) status_ = 0;
    }

    void Dispatch() {
        if (synth_ == nullptr) return;
        const int channel = status_ & 0x0F;
        const int d1 = data_[0];
        const int d2 = data_[1];
        switch (status_ & 0xF0) {
            case 0x80:
                fluid_synth_noteoff(synth_, channel, d1);
                break;
            case 0x90:
                if (d2 == 0) {
                    fluid_synth_noteoff(synth_, channel, d1);
                } else {
                    fluid_synth_noteon(synth_, channel, d1, d2);
                }
                break;
            case 0xA0:
                fluid_synth_key_pressure(synth_, channel, d1, d2);
                break;
            case 0xB0:
                fluid_synth_cc(synth_, channel, d1, d2);
                break;
            case 0xC0:
                fluid_synth_program_change(synth_, channel, d1);
                break;
            case 0xD0:
                fluid_synth_channel_pressure(synth_, channel, d1);
                break;
            default:  // 0xE0
                fluid_synth_pitch_bend(synth_, channel, d1 | (d2 << 7));
                break;
        }
    }

    std::string soundFont_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* owner_ = nullptr;  // holds the SoundFont for the process
    fluid_sfont_t* font_ = nullptr;   // null: the SoundFont did not load
    fluid_synth_t* synth_ = nullptr;  // the one that plays, new at each boot
    bool heard_ = false;              // a byte has come since the boot

    std::uint8_t status_ = 0;  // the running status (0 = none)
    std::uint32_t dataNeeded_ = 0;
    std::uint32_t dataCount_ = 0;
    std::array<std::uint8_t, 2> data_{};
    bool inSysex_ = false;
    bool sysexTooLong_ = false;
    std::size_t sysexLength_ = 0;
    std::array<char, kSysexMaxBytes> sysex_{};
};

// The SoundFont to load: the config's, VNPC_SOUNDFONT, the default, the
// small one.
std::string SoundFontFor(const MachineConfig& config) {
    if (!config.soundFont.empty()) return config.soundFont;
    const char* fromEnvironment = std::getenv("VNPC_SOUNDFONT");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    if (!FileExists(kDefaultSoundFont) && FileExists(kSmallSoundFont)) return kSmallSoundFont;
    return kDefaultSoundFont;
}

std::uint32_t g_soundFontLoads = 0;

// The SoundFont stays loaded as long as the process: loading it takes a
// fifth of a second, and tests boot many machines. Never inside a signal.
GmSynth& SynthFor(const std::string& soundFont) {
    static std::unique_ptr<GmSynth> synth;
    if (synth == nullptr || synth->SoundFont() != soundFont) {
        synth.reset();  // one SoundFont in memory at a time
        synth = std::make_unique<GmSynth>(soundFont);
        g_soundFontLoads++;
    }
    return *synth;
}

// The signals the main line holds off of its own: its mask at the boot,
// less the real-time signals (the machine's timer signal is one, and real
// time unblocks it once the devices are reset).
sigset_t MainLineMask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) sigdelset(&mask, signal);
    return mask;
}

// True inside a signal handler on the main thread: the kernel adds the
// signal being handled to the thread's mask, so it then holds a signal that
// `mainLine` does not. pthread_sigmask is safe in a signal.
bool InsideSignalHandler(const sigset_t& mainLine) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    for (int signal = 1; signal < NSIG; signal++) {
        if (sigismember(&now, signal) == 1 && sigismember(&mainLine, signal) != 1) return true;
    }
    return false;
}

// Renders the timeline of queued bytes: frames [cursor, cursor + frames),
// each byte taken once the frames before its own are rendered.
void RenderTimeline(GmSynth& synth, MidiQueue& queue, std::uint64_t& cursor, StereoFrame* out,
                    std::size_t frames) {
    std::array<float, kRenderChunkFrames> left{}, right{};
    while (frames > 0) {
        const MidiByteAt* next = nullptr;
        while ((next = queue.Front()) != nullptr && next->frame <= cursor) {
            synth.Take(next->byte);
            queue.Pop();
        }
        std::size_t run = std::min(frames, kRenderChunkFrames);
        if (next != nullptr)
            run = static_cast<std::size_t>(std::min<std::uint64_t>(run, next->frame - cursor));
        synth.Render(left.data(), right.data(), run);
        for (std::size_t i = 0; i < run; i++) out[i] = {left[i], right[i]};
        out += run;
        frames -= run;
        cursor += run;
    }
}

// Takes the bytes due before `frame` without rendering (no sound is wanted).
void SkipTimeline(GmSynth& synth, MidiQueue& queue, std::uint64_t& cursor, std::uint64_t frame) {
    while (const MidiByteAt* next = queue.Front()) {
        if (next->frame >= frame) break;
        synth.Take(next->byte);
        queue.Pop();
    }
    cursor = std::max(cursor, frame);
}

// ------------------------------------------------------------ real time

// The synthesiser's thread in real time (see the top of this file).
class RealTimeRenderer {
  public:
    RealTimeRenderer(GmSynth& synth, MidiQueue& queue, std::uint64_t startFrame, bool rendering)
        : synth_(synth),
          queue_(queue),
          cursor_(startFrame),
          rendering_(rendering),
          startFrame_(startFrame),
          mixFrame_(startFrame) {
        horizon_.store(startFrame);
        sem_init(&wake_, 0, 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~RealTimeRenderer() {
        stop_.store(true);
        sem_post(&wake_);
        thread_.join();
        sem_destroy(&wake_);
        if (missedFrames_.load() > 0)
            std::fprintf(stderr, "vnpc: MPU-401: %llu frames of General MIDI sound were late\n",
                         static_cast<unsigned long long>(missedFrames_.load()));
    }
    RealTimeRenderer(const RealTimeRenderer&) = delete;
    RealTimeRenderer& operator=(const RealTimeRenderer&) = delete;

    // Machine time has reached `frame`, and the mix with it (the output's
    // listener renders before this device's). Signal-safe.
    void Publish(std::uint64_t frame) {
        mixFrame_ = frame;
        horizon_.store(frame, std::memory_order_release);
        sem_post(&wake_);
    }

    // Adds the next `frames` frames of the mix: the synthesiser's frame
    // kRealTimeLatencyFrames before each, when the thread has rendered it
    // (frames it rendered too late are skipped, so the delay never grows).
    // Signal-safe.
    void Mix(std::int32_t* mix, std::size_t frames) {
        for (std::size_t i = 0; i < frames; i++, mixFrame_++) {
            if (mixFrame_ < startFrame_ + kRealTimeLatencyFrames) continue;
            const std::uint64_t wanted = mixFrame_ - kRealTimeLatencyFrames;
            const TimedFrame* frame = frames_.Front();
            while (frame != nullptr && frame->frame < wanted) {
                frames_.Pop();
                frame = frames_.Front();
            }
            if (frame == nullptr || frame->frame != wanted) {
                missedFrames_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            mix[2 * i] += static_cast<std::int32_t>(std::lrint(frame->left * kFullScale));
            mix[2 * i + 1] += static_cast<std::int32_t>(std::lrint(frame->right * kFullScale));
            frames_.Pop();
        }
    }

  private:
    void Run() {
        std::array<StereoFrame, kRenderChunkFrames> chunk{};
        while (!stop_.load()) {
            while (sem_wait(&wake_) != 0) {
            }
            const std::uint64_t horizon = horizon_.load(std::memory_order_acquire);
            if (!rendering_) {
                SkipTimeline(synth_, queue_, cursor_, horizon);
                continue;
            }
            while (cursor_ < horizon && !stop_.load()) {
                const std::size_t frames = static_cast<std::size_t>(
                    std::min<std::uint64_t>(horizon - cursor_, chunk.size()));
                RenderTimeline(synth_, queue_, cursor_, chunk.data(), frames);
                // A full ring means nobody mixes: the frames are dropped.
                const std::uint64_t first = cursor_ - frames;
                for (std::size_t i = 0; i < frames; i++) {
                    if (!frames_.Push({first + i, chunk[i].left, chunk[i].right})) break;
                }
            }
        }
    }

    GmSynth& synth_;
    MidiQueue& queue_;
    std::uint64_t cursor_;
    bool rendering_;
    std::atomic<std::uint64_t> horizon_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> missedFrames_{0};
    const std::uint64_t startFrame_;
    std::uint64_t mixFrame_;  // the next frame of the mix (inside the machine)
    SpscRing<TimedFrame, kRealTimeRingFrames> frames_;
    sem_t wake_{};
    std::thread thread_;
};

// ------------------------------------------------------------ the device

class Mpu401Device;
Mpu401Device* g_mpu = nullptr;
MidiByteObserver g_observer;

class Mpu401Device final : public Device {
  public:
    explicit Mpu401Device(const MachineConfig& config)
        : soundFont_(SoundFontFor(config)),
          realTime_(config.time == TimeMode::RealTime),
          rendering_(AudioOutputInUse() != AudioOutputKind::None),
          ports_(config.mpuPort, MPU401_PORT_COUNT, *this) {
        g_observer = nullptr;
        g_mpu = this;
    }
    // The handles go first (declared last), so nothing reaches the device
    // once its renderer thread is being stopped; the thread goes before the
    // synthesiser it renders.
    ~Mpu401Device() override {
        g_mpu = nullptr;
        if (droppedBytes_ > 0)
            std::fprintf(stderr,
                         "vnpc: MPU-401: UART mode was set inside the timer signal, where the "
                         "SoundFont cannot be loaded: %llu MIDI bytes were not heard\n",
                         static_cast<unsigned long long>(droppedBytes_));
    }

    // Power-on: no synthesiser yet (see the top of this file).
    void Reset() override {
        clock::Scope scope;
        mainLineMask_ = MainLineMask();
        cursor_ = AudioFrameAt(NowClocks());
    }

    bool HasSynth() const { return synth_ != nullptr; }

    std::uint8_t In(std::uint16_t port) override {
        return Offset(port) == MPU401_DATA_OFFSET ? ReadData() : Status();
    }

    void Out(std::uint16_t port, std::uint8_t value) override {
        if (Offset(port) == MPU401_DATA_OFFSET) {
            if (uart_) PassOn(value);
            return;
        }
        Command(value);
    }

    // Without a synthesiser both only follow the frame the mix has reached,
    // where one made later starts.
    void OnTime(std::uint64_t nowClocks) override {
        if (synth_ == nullptr) {
            if (!rendering_) cursor_ = std::max(cursor_, AudioFrameAt(nowClocks));
        } else if (realTime_) {
            renderer_->Publish(AudioFrameAt(nowClocks));
        } else if (!rendering_) {
            SkipTimeline(*synth_, queue_, cursor_, AudioFrameAt(nowClocks));
        }
    }

    void Render(std::int32_t* mix, std::size_t frames) override {
        if (synth_ == nullptr) {
            cursor_ += frames;
            return;
        }
        if (realTime_) return renderer_->Mix(mix, frames);
        while (frames > 0) {
            const std::size_t chunk = std::min(frames, kRenderChunkFrames);
            RenderTimeline(*synth_, queue_, cursor_, scratch_.data(), chunk);
            for (std::size_t i = 0; i < chunk; i++) {
                mix[2 * i] += static_cast<std::int32_t>(std::lrint(scratch_[i].left * kFullScale));
                mix[2 * i + 1] +=
                    static_cast<std::int32_t>(std::lrint(scratch_[i].right * kFullScale));
            }
            mix += 2 * chunk;
            frames -= chunk;
        }
    }

  private:
    std::uint16_t Offset(std::uint16_t port) const {
        return static_cast<std::uint16_t>(port - ports_.First());
    }

    std::uint8_t Status() const {
        std::uint8_t status = MPU401_STATUS_UNUSED;
        if (inputCount_ == 0) status |= MPU401_STATUS_NO_INPUT;
        if (queue_.Full()) status |= MPU401_STATUS_OUTPUT_BUSY;
        return status;
    }

    // The oldest byte waiting; with none, the last one read again.
    std::uint8_t ReadData() {
        if (inputCount_ == 0) return lastRead_;
        lastRead_ = input_[0];
        std::copy(input_.begin() + 1, input_.begin() + inputCount_, input_.begin());
        inputCount_--;
        return lastRead_;
    }

    void Answer(std::uint8_t byte) {
        if (inputCount_ < input_.size()) input_[inputCount_++] = byte;
    }

    void Command(std::uint8_t command) {
        if (command == MPU401_CMD_RESET) {
            uart_ = false;
            inputCount_ = 0;
            return Answer(MPU401_ACK);
        }
        if (uart_) return;  // UART mode takes no other command
        if (command == MPU401_CMD_UART_MODE) {
            uart_ = true;
            MakeSynth();
        }
        Answer(MPU401_ACK);
    }

    // The synthesiser of this boot, on the SoundFont (loaded the first time).
    // The context is the writer's: a program's main line (a MIDI driver's
    // Init), or its interrupt handler. In manual time and on the main line
    // it is made at once. Inside the timer signal in real time nothing may
    // allocate, and a thread cannot be started to do it there either, so it
    // is refused: the interface still answers (the program goes on), the
    // bytes written meanwhile are dropped (never queued, so status bit 6
    // never holds a program waiting), and the next byte or switch that
    // comes outside the signal makes it. A handler that runs on the main
    // line (the work the main line does as it leaves the machine) may
    // allocate, and makes it. A SoundFont that does not load is tried once.
    void MakeSynth() {
        if (synth_ != nullptr || synthTried_) return;
        if (realTime_ && InsideSignalHandler(mainLineMask_)) return;
        clock::Scope scope;
        synthTried_ = true;
        GmSynth& synth = SynthFor(soundFont_);
        synth.Reset();
        if (!synth.Playing()) return;
        synth_.reset(&synth);
        if (realTime_)
            renderer_ = std::make_unique<RealTimeRenderer>(synth, queue_, cursor_, rendering_);
    }

    // A byte for the synthesiser, stamped with its machine time. A byte
    // written while the queue is full (status bit 6 set) is lost, as on the
    // card.
    void PassOn(std::uint8_t byte) {
        const std::uint64_t now = NowClocks();
        if (g_observer) g_observer(now, byte);
        MakeSynth();
        if (synth_ == nullptr) {
            if (!synthTried_) droppedBytes_++;
            return;
        }
        queue_.Push(MidiByteAt{AudioFrameAt(now), byte});
    }

    const std::string soundFont_;
    // The boot's playing synthesiser, given back when the device goes; none
    // until UART mode (see the top of this file).
    struct DropPlaying {
        void operator()(GmSynth* synth) const { synth->DropSynth(); }
    };
    std::unique_ptr<GmSynth, DropPlaying> synth_;
    bool synthTried_ = false;
    sigset_t mainLineMask_{};
    std::uint64_t droppedBytes_ = 0;  // written inside the signal before a synthesiser
    const bool realTime_;
    const bool rendering_;
    bool uart_ = false;
    std::array<std::uint8_t, kInputQueueBytes> input_{};
    std::size_t inputCount_ = 0;
    std::uint8_t lastRead_ = MPU401_ACK;
    MidiQueue queue_;
    std::uint64_t cursor_ = 0;  // the next frame of the mix (manual time: to render)
    std::array<StereoFrame, kRenderChunkFrames> scratch_{};
    std::unique_ptr<RealTimeRenderer> renderer_;
    PortClaim ports_;
    TimeListener listener_{*this};
    AudioFeed feed_{*this};
};

}  // namespace

std::unique_ptr<Device> MakeMpu401(const MachineConfig& config) {
    if (!config.mpu401) return nullptr;
    return std::make_unique<Mpu401Device>(config);
}

bool Mpu401Present() {
    return g_mpu != nullptr;
}

bool Mpu401SynthLoaded() {
    return g_mpu != nullptr && g_mpu->HasSynth();
}

std::uint32_t Mpu401SoundFontLoads() {
    return g_soundFontLoads;
}

void SetMidiByteObserver(MidiByteObserver observer) {
    clock::Scope scope;
    g_observer = std::move(observer);
}

}  // namespace vnpc
