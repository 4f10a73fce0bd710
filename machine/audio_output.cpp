// The machine's audio output: renders the mix on the machine's timeline and
// hands it to the sink chosen at boot.
//
// Rendering happens in a time listener, so at interrupt level in real time:
// no allocation and no lock on that path.
#include "machine/audio_output.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "machine/audio_mix.h"
#include "machine/audio_sink.h"
#include "machine/clock.h"
#include "machine/devices.h"
#include "machine/machine.h"
#include "machine/time_units.h"

namespace vnpc {
namespace {

constexpr const char* kDefaultCapturePath = "vnpc-capture.wav";
// A live sink gets the machine's frames just before its device takes them
// (the sink says when), and at least this often in real time whatever the
// program's timer does (the BIOS clock alone would send them in bursts of
// 55 ms, longer than the sound device's period): the output asks the
// machine for a step then after each of its renders.
constexpr std::uint64_t kLivePushIntervalNs = 5000000;

bool OpenNone(const AudioSinkSettings&, std::string& description) {
    description = "no audio output";
    return true;
}
void WriteNone(const std::int16_t*, std::size_t) {}
void FlushNone() {}
void CloseNone() {}

// Every sink the machine can send its sound to.
const AudioSink* const kAudioSinks[] = {&kNoAudioSink, &kCaptureAudioSink, &kLiveAudioSink,
                                        &kLiveAndCaptureAudioSink};

struct AudioOutput {
    const AudioSink* sink = &kNoAudioSink;
    std::string capturePath;
    std::string liveOutput;
    std::string description = "no audio output";
    std::uint64_t renderedFrames = 0;
    std::array<std::int16_t, kMixChunkFrames * kAudioChannels> out{};
};

AudioOutput* g_output = nullptr;

// Asks for the next step of a live sink's renders.
void ScheduleLiveRender(const AudioSink& sink, std::uint64_t nowClocks) {
    std::uint64_t at = nowClocks + NsToClocks(kLivePushIntervalNs);
    if (sink.nextRenderIn != nullptr) {
        const std::int64_t wanted = sink.nextRenderIn();
        if (wanted >= 0)
            at = std::min(at, NowClocks() + NsToClocks(static_cast<std::uint64_t>(wanted)));
    }
    ScheduleWakeup(at);
}

// The time listener: renders the frames that cover the time since the last
// call. Runs at interrupt level in real time.
void RenderUpTo(std::uint64_t nowClocks) {
    AudioOutput* output = g_output;
    if (output == nullptr) return;
    const std::uint64_t target = AudioFrameAt(nowClocks);
    if (output->sink == &kNoAudioSink) {
        output->renderedFrames = target;
        return;
    }
    while (output->renderedFrames < target) {
        const std::size_t frames = static_cast<std::size_t>(
            std::min<std::uint64_t>(target - output->renderedFrames, kMixChunkFrames));
        MixFrames(output->out.data(), output->renderedFrames, frames);
        output->sink->write(output->out.data(), frames);
        output->renderedFrames += frames;
    }
    if (output->sink->kind == AudioOutputKind::Live) ScheduleLiveRender(*output->sink, nowClocks);
}

std::string CapturePathFor(const MachineConfig& config) {
    if (!config.capturePath.empty()) return config.capturePath;
    const char* fromEnvironment = std::getenv("VNPC_CAPTURE");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    return kDefaultCapturePath;
}

// Opens the named sink; on failure the output has none and says why. A
// live sink standing alone leaves its place to the capture file (with
// `note`) when its device cannot be had after the boot.
bool OpenSink(AudioOutput& output, const std::string& name, const std::string& note) {
    const AudioSink* sink = FindAudioSink(name);
    if (sink == nullptr) return false;
    AudioSinkSettings settings;
    settings.capturePath = output.capturePath;
    settings.captureWithoutLive = sink == &kLiveAudioSink;
    settings.withoutLiveNote = note;
    settings.liveOutput = output.liveOutput;
    std::string description;
    if (!sink->open(settings, description)) {
        output.description = description;
        return false;
    }
    output.sink = sink;
    output.description = description + note;
    return true;
}

void ChooseOutput(AudioOutput& output, const MachineConfig& config) {
    output.capturePath = CapturePathFor(config);
    output.liveOutput = config.liveOutput;
    const std::string& wanted = config.audioOutput;
    if (wanted == "none") {
    } else if (wanted == "capture") {
        OpenSink(output, "capture", "");
    } else if (wanted == "live" || wanted == "live+capture") {
        const std::string note = " (no live sound output on this host)";
        if (!OpenSink(output, wanted, wanted == "live" ? note : "")) {
            OpenSink(output, "capture", note);
        }
    } else if (config.time == TimeMode::RealTime) {  // the default
        if (!OpenSink(output, "live", "")) OpenSink(output, "capture", "");
    }
    if (output.sink != &kCaptureAudioSink && output.sink != &kLiveAndCaptureAudioSink)
        output.capturePath.clear();
    if (output.sink->describe != nullptr) output.description.clear();
}

}  // namespace

const AudioSink kNoAudioSink = {
    "none", AudioOutputKind::None, &OpenNone, &WriteNone, &FlushNone, &CloseNone, nullptr, nullptr};

const AudioSink* FindAudioSink(const std::string& name) {
    for (const AudioSink* sink : kAudioSinks) {
        if (name == sink->name) return sink;
    }
    return nullptr;
}

void AttachAudioOutput(const MachineConfig& config) {
    DetachAudioOutput();
    g_output = new AudioOutput();
    ResetAudioMixStatistics();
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
        g_output = nullptr;
    }
    output->sink->close();
    delete output;
}

std::string AudioOutputDescription() {
    if (g_output == nullptr) return "no audio output";
    if (g_output->sink->describe != nullptr) return g_output->sink->describe();
    return g_output->description;
}

void PrepareAudioOutput() {
    if (g_output != nullptr && g_output->sink->kind == AudioOutputKind::Live) PrepareLiveSink();
}

void AwaitAudioOutput() {
    if (g_output != nullptr && g_output->sink->kind == AudioOutputKind::Live) AwaitLiveSink();
}

AudioOutputKind AudioOutputInUse() {
    return g_output == nullptr ? AudioOutputKind::None : g_output->sink->kind;
}

std::string AudioCapturePath() {
    return g_output == nullptr ? "" : g_output->capturePath;
}

void FlushAudioCapture() {
    clock::Scope scope;
    if (g_output == nullptr) return;
    RenderUpTo(NowClocks());
    g_output->sink->flush();
}

}  // namespace vnpc
