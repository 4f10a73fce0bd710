// The MPU-401 device: its two ports, the queue of MIDI bytes stamped with
// their frame, and the boot's General MIDI synthesiser (gm_synth.h)
// rendering them on its channel of the mix (audio_channel.h), at its own
// rate (kGmSynthRateHz). See mpu401.h.
//
// Timing. FluidSynth cannot be brought up to a write's time from the port
// handler (below), so the device follows the channel's other policy: each
// byte is stamped with the channel's frame at its bus time, and the
// synthesiser takes it once it has rendered the frames before that one.
//
// Where the synthesiser runs. FluidSynth's renderer enters an OpenMP
// parallel region for every block it computes, and the OpenMP runtime
// allocates (and frees) a team record each time; nothing else in it
// allocates once the SoundFont is loaded (its voices are preallocated). So:
//
//   manual time  no signal ever interrupts the main line, so the channel's
//                pull (Produce) renders the synthesiser directly: up to
//                each queued byte's frame, then it takes the byte. Sample
//                for sample the same every run.
//   real time    the pull runs inside the timer signal, where nothing may
//                allocate or wait: the synthesiser's thread renders
//                (gm_renderer.h), and the pull takes what the thread made
//                from a lock-free ring.
//
// In both modes the port handlers only stamp and queue a byte (no
// allocation), and every call into FluidSynth comes from one thread at a
// time, so its own locking is switched off (synth.threadsafe-api 0).
//
// When the synthesiser comes. Most programs that boot the machine never
// talk General MIDI, and the SoundFont costs tens of milliseconds and
// megabytes of samples, the synthesiser's thread a share of a core. So a
// boot makes nothing: the synthesiser of that boot (and, the first time in
// the process, the SoundFont) comes when the interface is switched to UART
// mode, or at the next data byte should that switch have been refused
// (below). Until then the channel sleeps (the mix spends nothing on it),
// OnTime does nothing, and no thread runs. A synthesiser made later starts
// from the same power-on state as one made at the boot, and is silent until
// its first byte either way, so the sound of a run does not change. Its
// timeline starts at the switch. In manual time the making takes no
// machine time. In real time it takes host time, which is machine time:
// the thread makes it while the program goes on, and the bytes the
// program writes meanwhile are taken at once when it is ready (see
// gm_renderer.h), so that the song a program starts right after the switch
// is heard as soon as the synthesiser can play, and on the renderer's short
// lead from then on.
//
// Who owns what. The device owns the renderer, which owns the thread and
// the synthesiser it makes, and ends the thread before the synthesiser; a
// synthesiser holds its SoundFont. So whichever way the process goes (a
// quit, a signal, exit() from an interrupt handler, a second boot), the
// thread is joined before anything it renders with is destroyed.
#include "machine/mpu401.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chips/mpu401.h"
#include "machine/audio_channel.h"
#include "machine/audio_output.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/gm_renderer.h"
#include "machine/gm_synth.h"
#include "machine/machine.h"

namespace vnpc {
namespace {

constexpr std::size_t kInputQueueBytes = 16;  // acknowledgements not yet read

bool FileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The SoundFont to load: the config's, VNPC_SOUNDFONT, the default, the
// small one.
std::string SoundFontFor(const MachineConfig& config) {
    if (!config.soundFont.empty()) return config.soundFont;
    const char* fromEnvironment = std::getenv("VNPC_SOUNDFONT");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    if (!FileExists(kDefaultSoundFont) && FileExists(kSmallSoundFont)) return kSmallSoundFont;
    return kDefaultSoundFont;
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
    // The members go in the reverse of their order: first the handles, so
    // that the channel has left the mix and no pull or port write reaches
    // the device any more, then the renderer, which joins its thread before
    // the synthesiser it made goes, then the queue it read.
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
        channel_.Sleep();
    }

    bool HasSynth() const {
        return synth_ != nullptr || (renderer_ != nullptr && renderer_->Playing());
    }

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

    // In real time the renderer's thread hears how far machine time has
    // gone. In manual time the channel's pull renders, unless there is no
    // sound output to pull it: then the bytes are only taken as their time
    // comes.
    void OnTime(std::uint64_t nowClocks) override {
        const std::uint64_t frame = channel_.FrameAt(ClocksToNs(nowClocks));
        if (renderer_ != nullptr) return renderer_->Publish(frame);
        if (synth_ != nullptr && !rendering_) SkipTimeline(*synth_, queue_, cursor_, frame);
    }

    // The channel's pull; the channel sleeps until there is a synthesiser
    // (manual time) or a renderer making one (real time).
    void Produce(std::int32_t* stereo, std::size_t frames) override {
        if (renderer_ != nullptr) return renderer_->Produce(stereo, frames);
        std::uint64_t cursor = channel_.NextFrame();
        while (frames > 0) {
            const std::size_t chunk = std::min(frames, kRenderChunkFrames);
            RenderTimeline(*synth_, queue_, cursor, scratch_.data(), chunk);
            for (std::size_t i = 0; i < chunk; i++) {
                stereo[2 * i] = MixSample(scratch_[i].left);
                stereo[2 * i + 1] = MixSample(scratch_[i].right);
            }
            stereo += 2 * chunk;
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
    // Init), or its interrupt handler. In manual time it is made at once,
    // and its timeline starts there. In real time the renderer's thread
    // makes it (gm_renderer.h), so that the program goes on at once and the
    // bytes it writes wait in the queue; its timeline starts at the switch.
    // Inside the timer signal in real time nothing may allocate, and a
    // thread cannot be started there either, so it is refused: the
    // interface still answers (the program goes on), the bytes written
    // meanwhile are dropped (never queued, so status bit 6 never holds a
    // program waiting), and the next byte or switch that comes outside the
    // signal makes it. A handler that runs on the main line (the work the
    // main line does as it leaves the machine) may allocate, and makes it.
    // A SoundFont that does not load is tried once.
    void MakeSynth() {
        if (synthTried_) return;
        if (realTime_ && InsideSignalHandler(mainLineMask_)) return;
        clock::Scope scope;
        synthTried_ = true;
        if (!realTime_) {
            synth_ = MakeGmSynth(soundFont_);
            if (synth_ == nullptr) return;
        }
        const std::uint64_t startNs = BusNowNs();
        if (rendering_) channel_.Wake(startNs);
        const std::uint64_t startFrame = std::max(channel_.NextFrame(), channel_.FrameAt(startNs));
        cursor_ = startFrame;
        if (realTime_) {
            const std::uint64_t frameNow = channel_.FrameAt(ClocksToNs(NowClocks()));
            renderer_ =
                std::make_unique<GmRenderer>(soundFont_, queue_, startFrame, frameNow, rendering_);
        }
    }

    // True once the bytes have a timeline to go to.
    bool Heard() const { return synth_ != nullptr || renderer_ != nullptr; }

    // A byte for the synthesiser, stamped with its frame at its bus time. A byte
    // written while the queue is full (status bit 6 set) is lost, as on the
    // card.
    void PassOn(std::uint8_t byte) {
        const std::uint64_t now = NowClocks();
        if (g_observer) g_observer(now, byte);
        MakeSynth();
        if (!Heard()) {
            if (!synthTried_) droppedBytes_++;
            return;
        }
        queue_.Push(MidiByteAt{channel_.FrameAt(BusNowNs()), byte});
    }

    const std::string soundFont_;
    // The boot's synthesiser in manual time; none until UART mode (see the
    // top of this file). In real time the renderer owns it.
    std::unique_ptr<GmSynth> synth_;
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
    std::uint64_t cursor_ = 0;  // without sound output: the bytes are taken up to here
    std::array<StereoFrame, kRenderChunkFrames> scratch_{};
    std::unique_ptr<GmRenderer> renderer_;  // real time: after the queue, goes before it
    PortClaim ports_;
    TimeListener listener_{*this};
    AudioChannel channel_{*this, {.rateHz = kGmSynthRateHz}};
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
    return SoundFontLoads();
}

void SetMidiByteObserver(MidiByteObserver observer) {
    clock::Scope scope;
    g_observer = std::move(observer);
}

}  // namespace vnpc
