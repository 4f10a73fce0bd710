// The places the machine's sound can go, each a back end chosen by name
// from one table: "capture" (a WAV file), "live" (the host's sound device),
// "live+capture" (both, with the same frames), "none".
#ifndef VARNEK_MACHINE_AUDIO_SINK_H
#define VARNEK_MACHINE_AUDIO_SINK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/audio_output.h"

namespace vnpc {

struct AudioSinkSettings {
    std::string capturePath;  // the capture sink's file
    // A live sink standing alone: whether the capture file stands in once
    // its sound device cannot be had, and what its description then adds.
    bool captureWithoutLive = false;
    std::string withoutLiveNote;
    // The live sink's way to the sound device: "pulse" (our own stream on a
    // PulseAudio server, live_pulse.h) or "sdl" (SDL2); empty = the first
    // the host has, in that order.
    std::string liveOutput;
};

// One back end. At most one sink is open at a time ("live+capture" opens
// the two it joins).
struct AudioSink {
    const char* name;
    AudioOutputKind kind;
    // Opens the sink. `description` says where the sound goes, in words for
    // the user; on failure (false) it says why nothing could be opened.
    bool (*open)(const AudioSinkSettings& settings, std::string& description);
    // Takes rendered 16-bit L/R frames. Interrupt level: no allocation, no
    // lock.
    void (*write)(const std::int16_t* samples, std::size_t frames);
    // Makes everything written so far durable (a well-formed capture file).
    // Main line, with the machine locked against the timer signal.
    void (*flush)();
    // Finishes and releases the sink; main line, after the last write.
    void (*close)();
    // A live sink: nanoseconds from now until it next wants the machine's
    // frames (just before its device takes them). Null for a sink that
    // takes frames whenever they come. Interrupt level.
    std::int64_t (*nextRenderIn)();
    // Where the sound goes now, for a sink whose place is settled only
    // after the boot (the live sink opens its device at the machine's
    // first use); null when the open's description holds. Main line.
    std::string (*describe)();
};

extern const AudioSink kNoAudioSink;
extern const AudioSink kCaptureAudioSink;
extern const AudioSink kLiveAudioSink;
extern const AudioSink kLiveAndCaptureAudioSink;

// The live sink's description, with the capture file written beside it
// (`alongside`, empty for none); its sound device opened from now on, in
// the background; and a wait, on the main line, until that device has
// opened or failed (none before it was asked for).
std::string LiveSinkDescription(const std::string& alongside);
void PrepareLiveSink();
void AwaitLiveSink();

// The sink of that name, null when there is none.
const AudioSink* FindAudioSink(const std::string& name);

}  // namespace vnpc

#endif  // VARNEK_MACHINE_AUDIO_SINK_H
