// On the emulated PC the sound goes wherever the machine's audio output sends
// it (a capture file, the host's sound device, nowhere); the user is told on
// standard error, with the rate the card really plays: the demo's start-up
// line gives the setup file's rate, which the library passes to the driver
// and never hears back (the driver's Init answers only with its voices),
// while the Ultrasound plays at the rate its active voices give and a
// Sound Blaster at the rate its time constant gives.
#include <cstdio>
#include <string>

#include "demo/demo.h"
#include "machine/audio_output.h"
#include "machine/gus.h"
#include "machine/sb16.h"

namespace {

// The card whose output runs, and its rate; empty when none runs.
std::string CardRate() {
    const vnpc::UltrasoundState gus = vnpc::UltrasoundStatus();
    if (gus.running && gus.outputRateHz > 0) {
        return "; the Gravis Ultrasound plays at " + std::to_string(gus.outputRateHz) + " Hz (" +
               std::to_string(gus.activeVoices) + " voices)";
    }
    const vnpc::SoundBlasterState sb = vnpc::SoundBlasterStatus();
    if (sb.transferActive && sb.frameRateHz > 0)
        return "; the Sound Blaster plays at " + std::to_string(sb.frameRateHz) + " Hz";
    return "";
}

}  // namespace

void DemoReportSoundOutput() {
    vnpc::AwaitAudioOutput();  // a sound device opening since the drivers' load
    const std::string where = vnpc::AudioOutputDescription();
    if (!where.empty())
        std::fprintf(stderr, "Sound output: %s%s\n", where.c_str(), CardRate().c_str());
}
