// On the emulated PC the sound goes wherever the machine's audio output sends
// it (a capture file, the host's sound device, nowhere); the user is told on
// standard error.
#include <cstdio>
#include <string>

#include "demo/demo.h"
#include "machine/audio_output.h"

void DemoReportSoundOutput() {
    vnpc::AwaitAudioOutput();  // a sound device opening since the drivers' Init
    const std::string where = vnpc::AudioOutputDescription();
    if (!where.empty()) std::fprintf(stderr, "Sound output: %s\n", where.c_str());
}
