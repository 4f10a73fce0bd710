// The MPU-401's General MIDI synthesiser: FluidSynth playing one SoundFont,
// fed the interface's MIDI byte stream, and the timeline on which the bytes
// reach it (each stamped with its frame on the synthesiser's channel).
//
// A SoundFont is loaded once per process and shared by every boot's
// synthesiser (tests boot many machines); a preset's samples are read when a
// channel selects it. Each boot that uses the
// interface gets a synthesiser made anew on it, so that every boot starts
// from the same state. Whoever holds a synthesiser holds its SoundFont, so
// neither can go while the other still plays.
//
// In real time a preset's samples must not be read as it is selected: the
// program change is taken on the thread that renders, and reading a
// preset's samples takes 2 to 10 ms, longer than the lead the ring keeps.
// So a real-time synthesiser has the font load all its samples on a
// thread of its own (once per process: 180 ms for FluidR3, at a low
// priority) and moves its channels onto that copy once it is in memory;
// from then on a program change reads nothing. Until then (the first
// fraction of a second) the presets are read as they are selected.
#ifndef VARNEK_MACHINE_GM_SYNTH_H
#define VARNEK_MACHINE_GM_SYNTH_H

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chips/midi.h"
#include "machine/spsc_ring.h"

typedef struct _fluid_synth_t fluid_synth_t;

namespace vnpc {

class SoundFont;

// The SoundFont at `path`, loaded the first time it is asked for (the one
// loaded before is let go: one SoundFont in memory at a time). Null, with
// the reason on standard error, when it does not load: a path that is not
// a regular file is refused before the loader opens it (a FIFO would hold
// the open for ever). Never inside a signal; one thread at a time.
std::shared_ptr<const SoundFont> SharedSoundFont(const std::string& path);
// How many times this process has loaded a SoundFont. Any thread.
std::uint32_t SoundFontLoads();
// How many times a SoundFont's file has been opened to read presets'
// samples as they were selected (or its headers, at its load). Any thread.
std::uint32_t SoundFontSampleReads();

// One boot's synthesiser and its MIDI byte parser: running status,
// real-time bytes anywhere (ignored, as a sound module does), system-
// exclusive messages (handed over whole; GM, GS and XG resets among them;
// longer ones than MIDI_SYSEX_MAX_BYTES dropped whole), system common messages
// (skipped). Made, used and destroyed by one thread at a time (the main
// line, or the renderer's thread that makes it in real time).
class GmSynth {
  public:
    // Power-on state: a synthesiser made anew (its reverb and chorus run on
    // oscillators of their own, which no MIDI reset brings back to where
    // they started), every channel on the font's presets, the parser idle.
    // Playing() is false when FluidSynth could not make one.
    explicit GmSynth(std::shared_ptr<const SoundFont> font);
    ~GmSynth();
    GmSynth(const GmSynth&) = delete;
    GmSynth& operator=(const GmSynth&) = delete;

    bool Playing() const { return synth_ != nullptr; }

    // Real time: the font's every sample is loaded on a thread of its own
    // (once per font; cheap after) for MoveToPreloaded. The thread that
    // renders.
    void PreloadEverySample();
    // Real time: once every sample of the font is in memory, the channels
    // take their presets from there (each keeping its bank and program, its
    // sounding notes and its settings), so that no program change reads a
    // sample again; the samples read before stay with the font, as freeing
    // them here would hold up the rendering (4 to 9 ms). Cheap until then.
    // True once moved. The thread that renders.
    bool MoveToPreloaded();

    void Take(std::uint8_t byte);
    // Until its first byte the synthesiser is silent and its reverb and
    // chorus have nothing to run on: it starts running then, so that a
    // machine whose program never plays General MIDI spends nothing on it
    // (its sound is the same from the first byte on, however long the
    // program waited).
    void Render(float* left, float* right, std::size_t frames);

  private:
    void StartSysex();
    void AddSysex(std::uint8_t byte);
    void EndSysex();
    void StartMessage(std::uint8_t status);
    void Dispatch();

    std::shared_ptr<const SoundFont> font_;
    fluid_synth_t* synth_ = nullptr;
    bool preloaded_ = false;   // the channels play the font's preloaded copy
    bool heard_ = false;       // a byte other than real time has come
    std::uint8_t status_ = 0;  // the running status (0 = none)
    std::uint32_t dataNeeded_ = 0;
    std::uint32_t dataCount_ = 0;
    std::array<std::uint8_t, 2> data_{};
    bool inSysex_ = false;
    bool sysexTooLong_ = false;
    std::size_t sysexLength_ = 0;
    std::array<char, MIDI_SYSEX_MAX_BYTES> sysex_{};
};

// The synthesiser's rate, its frames per second on its channel of the mix.
// The rate of the output: FluidSynth's voices interpolate their samples to
// any rate at no cost of their own, while the channel's linear resampler
// would take some of the top octave away, and a higher rate costs in
// proportion for nothing a 44.1 kHz output carries.
inline constexpr std::uint32_t kGmSynthRateHz = 44100;

// A boot's synthesiser on the SoundFont at `path` (loaded the first time),
// or null when it cannot play (standard error says why). Not inside a
// signal; one thread at a time (the main line, or the renderer's thread).
std::unique_ptr<GmSynth> MakeGmSynth(const std::string& path);

// ------------------------------------------------------------ the timeline

struct MidiByteAt {
    std::uint64_t frame;  // the synthesiser's frame at its machine time
    std::uint8_t byte;
};
// The bytes written and not yet heard.
inline constexpr std::size_t kMidiQueueBytes = 8192;
using MidiQueue = SpscRing<MidiByteAt, kMidiQueueBytes>;

struct StereoFrame {
    float left;
    float right;
};

// A synthesiser's sample (full scale 1) at the mix's 16-bit full scale.
inline std::int32_t MixSample(float sample) {
    return static_cast<std::int32_t>(std::lrint(sample * 32768.0f));
}

// The most frames RenderTimeline makes in one piece.
inline constexpr std::size_t kRenderChunkFrames = 512;

// Renders the timeline of queued bytes: frames [cursor, cursor + frames),
// each byte taken once the frames before its own are rendered; `cursor`
// moves on by `frames`. A byte queued after its frame was rendered is
// taken at once; the result is how many were.
std::size_t RenderTimeline(GmSynth& synth, MidiQueue& queue, std::uint64_t& cursor,
                           StereoFrame* out, std::size_t frames);
// Takes the bytes due before `frame` without rendering (no sound is wanted).
void SkipTimeline(GmSynth& synth, MidiQueue& queue, std::uint64_t& cursor, std::uint64_t frame);

}  // namespace vnpc

#endif  // VARNEK_MACHINE_GM_SYNTH_H
