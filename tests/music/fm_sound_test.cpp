// Our FM driver with the demo's bank as a General MIDI listener hears it,
// rendered through vnrender, the library and the emulated OPL3: programs
// sound at the pitch written, sustained programs hold their notes, and
// every drum key sounds in its range, however short its note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "chips/midi.h"
#include "tests/music/render_support.h"

namespace {

using vnmusic::Bytes;
using vnmusic::EnergyShareBelow;
using vnmusic::FundamentalHz;
using vnmusic::RenderLeft;
using vnmusic::RenderOptions;
using vnmusic::RmsDbfs;
using vnmusic::Scratch;
using vnmusic::Seconds;
using vnmusic::TimedEvents;

constexpr std::uint8_t kNoteOn = MIDI_NOTE_ON, kNoteOff = MIDI_NOTE_OFF, kControl = MIDI_CONTROL,
                       kProgram = MIDI_PROGRAM;
constexpr std::uint8_t kDrumOn = MIDI_NOTE_ON | MIDI_PERCUSSION_CHANNEL,
                       kDrumOff = MIDI_NOTE_OFF | MIDI_PERCUSSION_CHANNEL,
                       kDrumControl = MIDI_CONTROL | MIDI_PERCUSSION_CHANNEL;
constexpr std::uint8_t kAllSoundOff = MIDI_CC_ALL_SOUND_OFF;

double Cents(double hz, double referenceHz) {
    return 1200.0 * std::log2(hz / referenceHz);
}

// ---------------------------------------------------------------- pitch

// General MIDI programs whose sound has a clear pitch, by family: pianos,
// mallets that ring at their note, organs, guitars, basses, solo strings,
// ensembles, brass, reeds, pipes (the blown bottle too), leads, pads, the
// rain and echoes effects, ethnic instruments and steel drums. (Short
// mallets and plucks that have died away by the measure, sound effects and
// drums have no steady pitch to speak of.)
struct ProgramRange {
    int first, last;
};
constexpr ProgramRange kPitchedPrograms[] = {
    {0, 8}, {10, 12}, {14, 30}, {32, 46}, {48, 99}, {102, 102}, {104, 105}, {107, 111}, {113, 114},
};

// Programs that sound above their note, as in a General MIDI render: the
// glockenspiel two octaves up, as the instrument is written. (Guitar
// harmonics, at the fourth harmonic, is too noisy at A2 for a clear period,
// in both renders.)
struct ProgramOctave {
    int program;
    int octavesUp;
};
constexpr ProgramOctave kProgramsAboveTheirNote[] = {{9, 2}};

struct PitchCase {
    int key;
    double hz;
};
constexpr PitchCase kPitchNotes[] = {{69, 440.0}, {45, 110.0}};  // A4, A2

// Each program in turn plays A4 then A2 for half a second each, every note
// cut 0.25 s after its note-off (all sound off), so that no release rings
// into the next note.
constexpr double kNoteSeconds = 0.5;
constexpr double kSlotSeconds = 0.75;

std::vector<ProgramOctave> PitchedPrograms() {
    std::vector<ProgramOctave> programs;
    for (const ProgramRange& range : kPitchedPrograms) {
        for (int p = range.first; p <= range.last; p++) programs.push_back({p, 0});
    }
    for (const ProgramOctave& above : kProgramsAboveTheirNote) programs.push_back(above);
    return programs;
}

TEST(FmSound, ProgramsWithAClearPitchSoundAtTheNoteWritten) {
    const std::vector<ProgramOctave> programs = PitchedPrograms();
    TimedEvents events;
    double t = 0;
    for (const ProgramOctave& p : programs) {
        events.At(TimedEvents::Tick(t), {kProgram, std::uint8_t(p.program)});
        for (const PitchCase& note : kPitchNotes) {
            const std::uint8_t key = std::uint8_t(note.key);
            events.At(TimedEvents::Tick(t), {kNoteOn, key, 100});
            events.At(TimedEvents::Tick(t + kNoteSeconds), {kNoteOff, key, 0});
            events.At(TimedEvents::Tick(t + kSlotSeconds) - 1, {kControl, kAllSoundOff, 0});
            t += kSlotSeconds;
        }
    }
    Scratch s;
    const std::string seconds = std::to_string(int(t) + 1);
    const std::vector<int> left =
        RenderLeft(s, events.Song(), RenderOptions{.seconds = seconds.c_str()});
    t = 0;
    for (const ProgramOctave& p : programs) {
        for (const PitchCase& note : kPitchNotes) {
            // The steady part of the note, after its attack.
            const double hz = FundamentalHz(left, Seconds(t + 0.1, 0.3));
            const double want = note.hz * double(1 << p.octavesUp);
            EXPECT_GT(hz, 0) << "program " << p.program << ", key " << note.key << ": no pitch";
            if (hz > 0) {
                EXPECT_NEAR(Cents(hz, want), 0.0, 50.0)
                    << "program " << p.program << ", key " << note.key << ": " << hz << " Hz";
            }
            t += kSlotSeconds;
        }
    }
}

// ---------------------------------------------------------------- effects

// Sound effects played up a scale, as songs open with a fret-noise run, stay
// in the band a General MIDI render of the same notes keeps to (below
// 11 kHz, where 99 % of the run's energy lies), its top octave too: a
// carrier far above the note under a strong modulator once spread the top
// notes over the whole band, to the edge of the output, and the noise
// effects (breath, seashore, helicopter, applause) were a white hiss over
// all of it. The notes last 62 ms; the helicopter's half a second,
// as it swells for a second and more (a 62 ms note of it is next to silent,
// in a General MIDI render too). Each note's last 62 ms is measured.
struct EffectRun {
    int program;
    double noteSeconds;
};
constexpr int kScaleFirstKey = 35, kScaleLastKey = 96;
constexpr double kScaleNoteSeconds = 0.0625;
constexpr EffectRun kEffectRuns[] = {
    {96, kScaleNoteSeconds},
    {101, kScaleNoteSeconds},
    {102, kScaleNoteSeconds},
    {120, kScaleNoteSeconds},
    {121, kScaleNoteSeconds},
    {122, kScaleNoteSeconds},
    {125, 0.5},
    {126, kScaleNoteSeconds},
    {127, kScaleNoteSeconds},
};
constexpr double ScaleSlotSeconds(double noteSeconds) {
    return (kScaleLastKey - kScaleFirstKey + 1) * noteSeconds + 0.5;
}
constexpr double kScaleSlotSeconds = ScaleSlotSeconds(kScaleNoteSeconds);
constexpr double kEffectBandHz = 11000.0;
constexpr double kEffectShareInBand = 0.99;
constexpr int kScaleTopOctaveKey = kScaleLastKey - 11;

TEST(FmSound, SoundEffectsUpAScaleStayInTheirBand) {
    TimedEvents events;
    double t = 0;
    for (const EffectRun& run : kEffectRuns) {
        events.At(TimedEvents::Tick(t), {kProgram, std::uint8_t(run.program)});
        for (int key = kScaleFirstKey; key <= kScaleLastKey; key++) {
            const double on = t + (key - kScaleFirstKey) * run.noteSeconds;
            events.At(TimedEvents::Tick(on), {kNoteOn, std::uint8_t(key), 110});
            events.At(TimedEvents::Tick(on + run.noteSeconds) - 1,
                      {kNoteOff, std::uint8_t(key), 0});
        }
        const double slot = ScaleSlotSeconds(run.noteSeconds);
        events.At(TimedEvents::Tick(t + slot) - 1, {kControl, kAllSoundOff, 0});
        t += slot;
    }
    Scratch s;
    const std::string seconds = std::to_string(int(t) + 1);
    const std::vector<int> left =
        RenderLeft(s, events.Song(), RenderOptions{.seconds = seconds.c_str()});
    // The run's energy above the band, summed note by note (a short
    // stretch keeps the measure quick).
    struct Run {
        double energy = 0, inBand = 0;
    };
    const auto expectInBand = [](const Run& run, int program, const char* part) {
        EXPECT_GT(run.energy, 0) << "program " << program << ", " << part << ": silent";
        if (run.energy > 0) {
            EXPECT_GT(run.inBand / run.energy, kEffectShareInBand)
                << "program " << program << ", " << part << ": "
                << 100 * (1 - run.inBand / run.energy) << " % of its energy above " << kEffectBandHz
                << " Hz";
        }
    };
    t = 0;
    for (const EffectRun& run : kEffectRuns) {
        const int program = run.program;
        Run whole, topOctave;
        for (int key = kScaleFirstKey; key <= kScaleLastKey; key++) {
            const double end = t + (key - kScaleFirstKey + 1) * run.noteSeconds;
            const vnmusic::Span note = Seconds(end - kScaleNoteSeconds, kScaleNoteSeconds);
            const double energy = std::pow(vnmusic::Rms(left, note), 2);
            const double inBand = energy * EnergyShareBelow(left, note, kEffectBandHz);
            whole.energy += energy;
            whole.inBand += inBand;
            if (key >= kScaleTopOctaveKey) {
                topOctave.energy += energy;
                topOctave.inBand += inBand;
            }
        }
        expectInBand(whole, program, "the run");
        expectInBand(topOctave, program, "its top octave");
        t += ScaleSlotSeconds(run.noteSeconds);
    }
}

// Effects that swell slowly in a General MIDI render (seashore, helicopter,
// applause) are as soft there on short notes and about as loud held: played
// up a scale of 62 ms notes, a run of them is not more than 6 dB louder than
// a General MIDI render's (the source's voices attacked at once and sounded
// 10-20 dB louder, and a voice taken again while its last note still rang
// in its release swelled only from there), and a note held for 1.5 s, with
// its release, is within 6 dB of the General MIDI render's at low, middle
// and high keys (the helicopter once died within 0.4 s, 10-17 dB under).
constexpr int kSwellingEffects[] = {122, 125, 126};
constexpr int kHeldEffectKeys[] = {40, 60, 84};
constexpr double kHeldEffectSeconds = 1.5, kHeldEffectSlotSeconds = 3.0;
constexpr double kSwellWithinDb = 6.0;

TimedEvents SwellingEffectsSong() {
    TimedEvents events;
    double t = 0;
    for (int program : kSwellingEffects) {
        events.At(TimedEvents::Tick(t), {kProgram, std::uint8_t(program)});
        for (int key = kScaleFirstKey; key <= kScaleLastKey; key++) {
            const double on = t + (key - kScaleFirstKey) * kScaleNoteSeconds;
            events.At(TimedEvents::Tick(on), {kNoteOn, std::uint8_t(key), 110});
            events.At(TimedEvents::Tick(on + kScaleNoteSeconds) - 1,
                      {kNoteOff, std::uint8_t(key), 0});
        }
        events.At(TimedEvents::Tick(t + kScaleSlotSeconds) - 1, {kControl, kAllSoundOff, 0});
        t += kScaleSlotSeconds;
        for (int key : kHeldEffectKeys) {
            const std::uint8_t k = std::uint8_t(key);
            events.At(TimedEvents::Tick(t), {kNoteOn, k, 110});
            events.At(TimedEvents::Tick(t + kHeldEffectSeconds), {kNoteOff, k, 0});
            events.At(TimedEvents::Tick(t + kHeldEffectSlotSeconds) - 1,
                      {kControl, kAllSoundOff, 0});
            t += kHeldEffectSlotSeconds;
        }
    }
    return events;
}

constexpr double kEffectSlotsSeconds =
    kScaleSlotSeconds + std::size(kHeldEffectKeys) * kHeldEffectSlotSeconds;

TEST(FmSound, SlowlySwellingEffectsAreAsSoftOnShortNotesAndAsLoudHeldAsInAGeneralMidiRender) {
    const TimedEvents events = SwellingEffectsSong();
    const std::string seconds =
        std::to_string(int(std::size(kSwellingEffects) * kEffectSlotsSeconds) + 1);
    Scratch s;
    const std::vector<int> fm =
        RenderLeft(s, events.Song(), RenderOptions{.seconds = seconds.c_str()});
    const std::vector<int> gm = RenderLeft(
        s, events.Song(), RenderOptions{.seconds = seconds.c_str(), .midiDriver = "vnmpu401.drv"});
    double t = 0;
    for (int program : kSwellingEffects) {
        const vnmusic::Span run =
            Seconds(t, (kScaleLastKey - kScaleFirstKey + 1) * kScaleNoteSeconds);
        EXPECT_LT(RmsDbfs(fm, run) - RmsDbfs(gm, run), kSwellWithinDb)
            << "program " << program << ", the run of 62 ms notes: FM " << RmsDbfs(fm, run)
            << " dBFS, General MIDI " << RmsDbfs(gm, run);
        t += kScaleSlotSeconds;
        for (int key : kHeldEffectKeys) {
            const vnmusic::Span held = Seconds(t, kHeldEffectSlotSeconds);
            EXPECT_NEAR(RmsDbfs(fm, held), RmsDbfs(gm, held), kSwellWithinDb)
                << "program " << program << ", key " << key << " held";
            t += kHeldEffectSlotSeconds;
        }
    }
}

// ---------------------------------------------------------------- sustain

// Programs a General MIDI listener hears held for as long as the key is
// down: basses (not Synth Bass 1, which dies away in General MIDI renders
// too), organs, bowed strings, ensembles and voices, brass, reeds, pipes,
// leads and pads. Most hold for seconds, as in a General MIDI render (the
// string ensembles and pads of a real song last four seconds and more);
// the acoustic and slap basses and the new-age pad die away there too
// after their first second.
constexpr ProgramRange kSustainedPrograms[] = {
    {16, 23}, {32, 37}, {39, 39}, {40, 44}, {48, 54}, {56, 95},
};
constexpr int kFadingAfterASecond[] = {32, 36, 37, 88};
constexpr std::uint8_t kBassKey = 28;   // E1
constexpr std::uint8_t kOtherKey = 57;  // A3

// Each program holds one note for 3.2 s; all sound off cuts it 0.3 s after
// its note-off. The peak is the loudest 50 ms of its first half second.
constexpr double kHoldSeconds = 3.2;
constexpr double kSustainSlotSeconds = 3.5;
constexpr double kLevelWindowSeconds = 0.05;
constexpr double kMostFallDb = 12.0;

std::vector<int> SustainedPrograms() {
    std::vector<int> programs;
    for (const ProgramRange& range : kSustainedPrograms) {
        for (int p = range.first; p <= range.last; p++) programs.push_back(p);
    }
    return programs;
}

double PeakDbfs(const std::vector<int>& x, double from, double length) {
    double peak = -200;
    for (double t = from; t < from + length; t += 0.01)
        peak = std::max(peak, RmsDbfs(x, Seconds(t, kLevelWindowSeconds)));
    return peak;
}

TEST(FmSound, SustainedProgramsHoldTheirNotes) {
    const std::vector<int> programs = SustainedPrograms();
    TimedEvents events;
    double t = 0;
    for (int program : programs) {
        const std::uint8_t key = program >= 32 && program <= 39 ? kBassKey : kOtherKey;
        events.At(TimedEvents::Tick(t), {kProgram, std::uint8_t(program)});
        events.At(TimedEvents::Tick(t), {kNoteOn, key, 100});
        events.At(TimedEvents::Tick(t + kHoldSeconds), {kNoteOff, key, 0});
        events.At(TimedEvents::Tick(t + kSustainSlotSeconds) - 1, {kControl, kAllSoundOff, 0});
        t += kSustainSlotSeconds;
    }
    Scratch s;
    const std::string seconds = std::to_string(int(t) + 1);
    const std::vector<int> left =
        RenderLeft(s, events.Song(), RenderOptions{.seconds = seconds.c_str()});
    t = 0;
    for (int program : programs) {
        const double peak = PeakDbfs(left, t, 0.5);
        const double atOneSecond = RmsDbfs(left, Seconds(t + 1.0, kLevelWindowSeconds));
        const double atThreeSeconds = RmsDbfs(left, Seconds(t + 3.0, kLevelWindowSeconds));
        EXPECT_GT(peak, -60.0) << "program " << program << " is silent";
        EXPECT_GT(atOneSecond, peak - kMostFallDb)
            << "program " << program << ": " << atOneSecond - peak << " dB after 1 s";
        if (std::find(std::begin(kFadingAfterASecond), std::end(kFadingAfterASecond), program) ==
            std::end(kFadingAfterASecond)) {
            EXPECT_GT(atThreeSeconds, peak - kMostFallDb)
                << "program " << program << ": " << atThreeSeconds - peak << " dB after 3 s";
        }
        t += kSustainSlotSeconds;
    }
}

// ---------------------------------------------------------------- drums

// Every General MIDI drum key, as a half-second note and as one whose
// note-off comes in the same tick as its note-on (real files have such
// clicks, triangles and wood blocks): each sounds, far above the silence
// of a key without a sound, and none has most of its energy below 40 Hz
// (under what a drum is heard by).
constexpr int kFirstDrumKey = 27, kLastDrumKey = 87;
struct DrumLength {
    const char* name;
    double seconds;
};
constexpr DrumLength kDrumLengths[] = {{"long", 0.5}, {"same tick", 0.0}};
constexpr double kDrumSlotSeconds = 1.0;
constexpr double kDrumHeardDbfs = -65.0;  // a key without a sound renders digital silence

TEST(FmSound, EveryDrumKeySoundsInItsRangeHoweverShortItsNote) {
    TimedEvents events;
    double t = 0;
    for (const DrumLength& length : kDrumLengths) {
        for (int key = kFirstDrumKey; key <= kLastDrumKey; key++) {
            const std::uint8_t k = std::uint8_t(key);
            events.At(TimedEvents::Tick(t), {kDrumOn, k, 110});
            events.At(TimedEvents::Tick(t + length.seconds), {kDrumOff, k, 0});
            events.At(TimedEvents::Tick(t + kDrumSlotSeconds) - 1, {kDrumControl, kAllSoundOff, 0});
            t += kDrumSlotSeconds;
        }
    }
    Scratch s;
    const std::string seconds = std::to_string(int(t) + 1);
    const std::vector<int> left =
        RenderLeft(s, events.Song(), RenderOptions{.seconds = seconds.c_str()});
    t = 0;
    for (const DrumLength& length : kDrumLengths) {
        for (int key = kFirstDrumKey; key <= kLastDrumKey; key++) {
            const vnmusic::Span sound = Seconds(t, 0.5);
            EXPECT_GT(RmsDbfs(left, sound), kDrumHeardDbfs)
                << "key " << key << ", " << length.name << " note";
            EXPECT_LT(EnergyShareBelow(left, sound, 40.0), 0.5)
                << "key " << key << ", " << length.name << " note: most of it below 40 Hz";
            t += kDrumSlotSeconds;
        }
    }
}

// The kit's balance: each drum's level against the kit's median level is
// within 5.5 dB of the same in a General MIDI render of the same notes (the
// ride cymbal, the hi-hats and the ride bell once sat 8-11 dB too high, the
// open cuica 6.8 dB and the acoustic bass drum 6 dB too low).
// Every drum key in turn, struck at velocity 110 and let go after half a
// second, in a slot of its own.
// Played with the kit a program change on channel 10 picks, if one is given.
std::vector<int> RenderTheKit(const char* midiDriver, int kit = -1) {
    TimedEvents events;
    double t = 0;
    if (kit >= 0) events.At(0, {kProgram | MIDI_PERCUSSION_CHANNEL, std::uint8_t(kit)});
    for (int key = kFirstDrumKey; key <= kLastDrumKey; key++) {
        const std::uint8_t k = std::uint8_t(key);
        events.At(TimedEvents::Tick(t), {kDrumOn, k, 110});
        events.At(TimedEvents::Tick(t + 0.5), {kDrumOff, k, 0});
        events.At(TimedEvents::Tick(t + kDrumSlotSeconds) - 1, {kDrumControl, kAllSoundOff, 0});
        t += kDrumSlotSeconds;
    }
    Scratch s;
    const std::string seconds = std::to_string(int(t) + 1);
    return RenderLeft(s, events.Song(),
                      RenderOptions{.seconds = seconds.c_str(), .midiDriver = midiDriver});
}

std::vector<double> DrumLevels(const char* midiDriver, int kit = -1) {
    const std::vector<int> left = RenderTheKit(midiDriver, kit);
    std::vector<double> levels;
    for (int i = 0; i <= kLastDrumKey - kFirstDrumKey; i++)
        levels.push_back(RmsDbfs(left, Seconds(i * kDrumSlotSeconds, kDrumSlotSeconds)));
    return levels;
}

std::vector<double> DrumLevelsAgainstTheKit(const char* midiDriver) {
    std::vector<double> levels = DrumLevels(midiDriver);
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double& level : levels) level -= median;
    return levels;
}

constexpr double kKitBalanceDb = 5.5;

TEST(FmSound, TheKitIsBalancedAsInAGeneralMidiRender) {
    const std::vector<double> fm = DrumLevelsAgainstTheKit(nullptr);
    const std::vector<double> gm = DrumLevelsAgainstTheKit("vnmpu401.drv");
    ASSERT_EQ(fm.size(), gm.size());
    for (std::size_t i = 0; i < fm.size(); i++) {
        EXPECT_NEAR(fm[i], gm[i], kKitBalanceDb)
            << "key " << kFirstDrumKey + int(i) << " against the kit";
    }
}

// A program change on channel 10 picks a drum kit. A General MIDI render
// plays some kits' drums louder or softer than its standard kit's (the
// power kit's bass drums 4-7 dB louder, the analogue kit's 9-12 dB and its
// hi-hats 15-17 dB, the brush kit's snares 5-8 dB softer), and each key of
// those kits is as much louder or softer than the standard kit's as there,
// to within 2.5 dB (before, FM played every kit as the standard one). Keys
// the General MIDI kit does not sound (more than 20 dB under its standard
// kit's) are left aside: FM plays the standard kit's sound there.
constexpr int kOtherKits[] = {8, 16, 24, 25, 32, 40};
constexpr double kKitLoudnessDb = 2.5, kKitWithoutTheKeyDb = -20.0;

TEST(FmSound, EachKitIsAsMuchLouderOrSofterAsInAGeneralMidiRender) {
    const std::vector<double> fmStandard = DrumLevels(nullptr);
    const std::vector<double> gmStandard = DrumLevels("vnmpu401.drv");
    for (int kit : kOtherKits) {
        const std::vector<double> fm = DrumLevels(nullptr, kit);
        const std::vector<double> gm = DrumLevels("vnmpu401.drv", kit);
        for (std::size_t i = 0; i < fm.size(); i++) {
            const double gmLouder = gm[i] - gmStandard[i], fmLouder = fm[i] - fmStandard[i];
            if (gmLouder < kKitWithoutTheKeyDb) continue;
            EXPECT_NEAR(fmLouder, gmLouder, kKitLoudnessDb)
                << "kit " << kit << ", key " << kFirstDrumKey + int(i)
                << " against the standard kit";
        }
    }
}

// A cymbal rings as long as in a General MIDI render of the same strike, to
// within a third either way of its ring above -60 dBFS, whether its note is
// held for half a second or let go in the tick it was struck: the open
// hi-hat once died within 0.24 s where a General MIDI render's rang 0.54 s,
// the crash cymbals within 0.43 s of a General MIDI render's 1.3-1.6 s, the
// rides, splash and Chinese cymbal in half of theirs. Each key is struck at
// velocity 110 in a slot of its own, long enough for a crash to ring out.
constexpr int kRingingDrums[] = {
    MIDI_GM_DRUM_OPEN_HI_HAT,    MIDI_GM_DRUM_CRASH_CYMBAL_1, MIDI_GM_DRUM_RIDE_CYMBAL_1,
    MIDI_GM_DRUM_CHINESE_CYMBAL, MIDI_GM_DRUM_SPLASH_CYMBAL,  MIDI_GM_DRUM_CRASH_CYMBAL_2,
    MIDI_GM_DRUM_RIDE_CYMBAL_2,
};
constexpr double kRingSlotSeconds = 2.5;
constexpr double kRingWindowSeconds = 0.01, kRingFloorDbfs = -60.0;
constexpr double kRingShareOfGm = 2.0 / 3.0;

std::vector<int> RenderTheCymbals(const DrumLength& length, const char* midiDriver) {
    TimedEvents events;
    double t = 0;
    for (int key : kRingingDrums) {
        const std::uint8_t k = std::uint8_t(key);
        events.At(TimedEvents::Tick(t), {kDrumOn, k, 110});
        events.At(TimedEvents::Tick(t + length.seconds), {kDrumOff, k, 0});
        events.At(TimedEvents::Tick(t + kRingSlotSeconds) - 1, {kDrumControl, kAllSoundOff, 0});
        t += kRingSlotSeconds;
    }
    Scratch s;
    const std::string seconds = std::to_string(int(t) + 1);
    return RenderLeft(s, events.Song(),
                      RenderOptions{.seconds = seconds.c_str(), .midiDriver = midiDriver});
}

// The time from the slot's start to the end of its last 10 ms above the floor.
double RingSeconds(const std::vector<int>& left, double slotStart) {
    double ring = 0;
    for (double t = 0; t + kRingWindowSeconds <= kRingSlotSeconds; t += kRingWindowSeconds) {
        if (RmsDbfs(left, Seconds(slotStart + t, kRingWindowSeconds)) > kRingFloorDbfs)
            ring = t + kRingWindowSeconds;
    }
    return ring;
}

TEST(FmSound, CymbalsRingAsLongAsInAGeneralMidiRender) {
    for (const DrumLength& length : kDrumLengths) {
        const std::vector<int> fm = RenderTheCymbals(length, nullptr);
        const std::vector<int> gm = RenderTheCymbals(length, "vnmpu401.drv");
        double slot = 0;
        for (int key : kRingingDrums) {
            const double fmRing = RingSeconds(fm, slot), gmRing = RingSeconds(gm, slot);
            EXPECT_GT(fmRing, kRingShareOfGm * gmRing)
                << "key " << key << ", " << length.name << " note, rings " << fmRing
                << " s, a General MIDI render's " << gmRing << " s";
            EXPECT_LT(fmRing, gmRing / kRingShareOfGm)
                << "key " << key << ", " << length.name << " note, rings " << fmRing
                << " s, a General MIDI render's " << gmRing << " s";
            slot += kRingSlotSeconds;
        }
    }
}

// The long whistle is blown as long as its note, up to the half second
// its sound lasts: a 0.1 s note rings about half as long as a held one
// (General MIDI: 0.26 s against 0.48 s), and a held one is as loud as
// General MIDI's to within 1.5 dB. (It rang 0.53 s whatever its note, a
// held one 4.2 dB under General MIDI's.)
constexpr double kWhistleHeldSeconds = 1.0, kWhistleShortSeconds = 0.1;
constexpr double kWhistleLevelDb = 1.5, kWhistleShortRingShare = 0.6;

TEST(FmSound, TheLongWhistleSoundsAsLongAsItsNoteAndAsLoudAsInAGeneralMidiRender) {
    TimedEvents events;
    const std::uint8_t whistle = MIDI_GM_DRUM_LONG_WHISTLE;
    double t = 0;
    for (const double length : {kWhistleHeldSeconds, kWhistleShortSeconds}) {
        events.At(TimedEvents::Tick(t), {kDrumOn, whistle, 110});
        events.At(TimedEvents::Tick(t + length), {kDrumOff, whistle, 0});
        events.At(TimedEvents::Tick(t + kRingSlotSeconds) - 1, {kDrumControl, kAllSoundOff, 0});
        t += kRingSlotSeconds;
    }
    const std::string seconds = std::to_string(int(t) + 1);
    Scratch s;
    const std::vector<int> fm =
        RenderLeft(s, events.Song(), RenderOptions{.seconds = seconds.c_str()});
    const std::vector<int> gm = RenderLeft(
        s, events.Song(), RenderOptions{.seconds = seconds.c_str(), .midiDriver = "vnmpu401.drv"});
    const vnmusic::Span held = Seconds(0, kRingSlotSeconds);
    EXPECT_NEAR(RmsDbfs(fm, held), RmsDbfs(gm, held), kWhistleLevelDb) << "a held whistle";
    const double heldRing = RingSeconds(fm, 0), shortRing = RingSeconds(fm, kRingSlotSeconds);
    EXPECT_LT(shortRing, kWhistleShortRingShare * heldRing)
        << "a " << kWhistleShortSeconds << " s note rings " << shortRing << " s, a held one "
        << heldRing << " s (General MIDI: " << RingSeconds(gm, kRingSlotSeconds) << " s and "
        << RingSeconds(gm, 0) << " s)";
}

// A drum that stops its partner: an open hi-hat, long whistle or guiro,
// open cuica or triangle still ringing stops when its closed, pedal, short
// or mute partner is struck 100 ms after it, as on the instrument and in a
// General MIDI render. Each pair plays in three slots: the ringing key
// alone, the ringing key with its stopper, the stopper alone; a tenth of a
// second after the stop and for 0.3 s, the pair is at least 10 dB under the
// ringing key alone.
struct StoppedDrum {
    std::uint8_t ringing, stopper;
};
constexpr StoppedDrum kStoppedDrums[] = {
    {MIDI_GM_DRUM_OPEN_HI_HAT, MIDI_GM_DRUM_CLOSED_HI_HAT},
    {MIDI_GM_DRUM_OPEN_HI_HAT, MIDI_GM_DRUM_PEDAL_HI_HAT},
    {MIDI_GM_DRUM_LONG_WHISTLE, MIDI_GM_DRUM_SHORT_WHISTLE},
    {MIDI_GM_DRUM_LONG_GUIRO, MIDI_GM_DRUM_SHORT_GUIRO},
    {MIDI_GM_DRUM_OPEN_CUICA, MIDI_GM_DRUM_MUTE_CUICA},
    {MIDI_GM_DRUM_OPEN_TRIANGLE, MIDI_GM_DRUM_MUTE_TRIANGLE},
};
constexpr double kStopAfterSeconds = 0.1;
constexpr double kStoppedFromSeconds = 0.2, kStoppedLengthSeconds = 0.3;
constexpr double kStoppedBelowDb = 10.0;

TEST(FmSound, AClosedHiHatStopsAnOpenOneAsDoEveryDrumsPartners) {
    TimedEvents events;
    double t = 0;
    const auto strike = [&events](double at, std::uint8_t key) {
        events.At(TimedEvents::Tick(at), {kDrumOn, key, 110});
        events.At(TimedEvents::Tick(at + 0.05), {kDrumOff, key, 0});
    };
    const auto endSlot = [&events, &t]() {
        events.At(TimedEvents::Tick(t + kDrumSlotSeconds) - 1, {kDrumControl, kAllSoundOff, 0});
        t += kDrumSlotSeconds;
    };
    for (const StoppedDrum& pair : kStoppedDrums) {
        strike(t, pair.ringing);
        endSlot();
        strike(t, pair.ringing);
        strike(t + kStopAfterSeconds, pair.stopper);
        endSlot();
        strike(t + kStopAfterSeconds, pair.stopper);
        endSlot();
    }
    Scratch s;
    const std::string seconds = std::to_string(int(t) + 1);
    const std::vector<int> left =
        RenderLeft(s, events.Song(), RenderOptions{.seconds = seconds.c_str()});
    t = 0;
    for (const StoppedDrum& pair : kStoppedDrums) {
        const auto power = [&left](double slot) {
            return std::pow(
                vnmusic::Rms(left, Seconds(slot + kStoppedFromSeconds, kStoppedLengthSeconds)), 2);
        };
        const double alone = power(t), together = power(t + kDrumSlotSeconds),
                     stopper = power(t + 2 * kDrumSlotSeconds);
        const double ringOn = std::max(together - stopper, 0.0);
        EXPECT_LT(ringOn, alone * std::pow(10.0, -kStoppedBelowDb / 10))
            << "key " << int(pair.ringing) << " rings on after key " << int(pair.stopper) << ": "
            << 10 * std::log10(ringOn / alone) << " dB against its ring alone";
        t += 3 * kDrumSlotSeconds;
    }
}

}  // namespace
