// vnrender's picture: the notes the driver keyed on, read from the OPL3
// register writes on the machine's port bus, and a PNG of the rendered sound
// (the waveform of both channels above a piano roll of those notes).
#ifndef VARNEK_TOOLS_PICTURE_H
#define VARNEK_TOOLS_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tools/common/wav_file.h"

namespace vnrender {

struct NoteSpan {
    double startSeconds;
    double endSeconds;
    double note;  // MIDI note number of the keyed frequency (69 = 440 Hz)
    int channel;  // OPL channel 0-17
};

// Follows the OPL3's index and data ports and turns key-on and key-off
// writes into note spans, timed by machine time.
class NoteCollector {
  public:
    void Observe(const vnpc::PortAccess& access);
    // Closes the spans still keyed at `seconds` and gives all of them.
    std::vector<NoteSpan> Finish(double seconds);

  private:
    void Register(std::uint16_t reg, std::uint8_t value);

    std::uint16_t index_ = 0;
    std::uint8_t fnumLow_[18] = {};
    std::uint8_t keyBlock_[18] = {};
    int open_[18] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<NoteSpan> spans_;
};

// Draws the picture of 16-bit stereo sound (the machine's capture) and
// writes it as a PNG.
bool WritePicture(const std::string& path, const vntools::WavSound& sound,
                  const std::vector<NoteSpan>& notes, double seconds, std::string& error);

}  // namespace vnrender

#endif  // VARNEK_TOOLS_PICTURE_H
