// The "live+capture" sink: the host's sound device and the capture file at
// once, each given the very frames the other gets. A listener hears the run
// while its exact mix is kept; a test that records the sound server compares
// what arrived there with what the machine made.
#include <string>

#include "machine/audio_sink.h"

namespace vnpc {
namespace {

std::string g_teeCapture;  // the capture half's description; main line

// Both or neither: a host without live sound gets no half of this sink.
bool OpenTee(const AudioSinkSettings& settings, std::string& description) {
    std::string capture;
    if (!kCaptureAudioSink.open(settings, capture)) {
        description = capture;
        return false;
    }
    std::string live;
    if (!kLiveAudioSink.open(settings, live)) {
        kCaptureAudioSink.close();
        description = live;
        return false;
    }
    g_teeCapture = capture;
    description = LiveSinkDescription(capture);
    return true;
}

void WriteTee(const std::int16_t* samples, std::size_t frames) {
    kLiveAudioSink.write(samples, frames);
    kCaptureAudioSink.write(samples, frames);
}

void FlushTee() {
    kCaptureAudioSink.flush();
}

// The live half sets the pace.
std::int64_t NextTeeRenderIn() {
    return kLiveAudioSink.nextRenderIn();
}

std::string DescribeTee() {
    return LiveSinkDescription(g_teeCapture);
}

void CloseTee() {
    kLiveAudioSink.close();
    kCaptureAudioSink.close();
}

}  // namespace

const AudioSink kLiveAndCaptureAudioSink = {
    "live+capture", AudioOutputKind::Live, &OpenTee,    &WriteTee, &FlushTee,
    &CloseTee,      &NextTeeRenderIn,      &DescribeTee};

}  // namespace vnpc
