// songgen OUTDIR: writes the demo's two songs as Standard MIDI Files,
// OUTDIR/fightm.mid and OUTDIR/credits.mid. Both are our own compositions,
// written out note by note below; the build converts them to VNS songs.
//
//   fightm   a driving rock piece in E minor, 148 bpm with a lift to 156 and
//            a break at 140: bass, power chords, strings, lead guitar, drums.
//   credits  a calm piece in D major, 84 bpm and 88 in its second verse,
//            slowing down at the end: piano with the sustain pedal, strings
//            swelling with expression, bass, flute, soft drums.
//
// Format 1, one conductor track (tempo, time and key signatures, a GM reset
// as system exclusive) and one track per instrument; channel 10 is drums.
// Events are written with running status. The output is deterministic.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chips/midi.h"
#include "tools/common/midi_track_bytes.h"

namespace {

// ------------------------------------------------------------ MIDI writing

using Bytes = std::vector<std::uint8_t>;
using vntools::AppendVarLen;

// A track opening's program or pan that is not sent.
constexpr int kNotSent = -1;

// One event without its delta time. Tracks collect events in call order and Chunk works out times
// and running status later, so the parts may be written in whatever order suits the music.
struct Event {
    std::uint32_t tick;
    int order;  // at the same tick: note-offs (0) before everything else (1)
    // Call order within the track. It settles ties at one tick, so a program or controller added
    // before a note also reaches the synthesiser before it.
    std::uint32_t sequence;
    Bytes bytes;  // status byte first
};

class Track {
  public:
    // The channel counts from 0 and must stay within 0 to 15, because it is merged into the low
    // half of the status byte. The resolution must be the one given to SmfFile.
    Track(int channel, int ticksPerQuarter) : channel_(channel), tpq_(ticksPerQuarter) {}

    // Rounds to the nearest tick: 0.05 beats at 384 ticks per quarter is 19.2, so 19. Beats must
    // not be negative, since the result is unsigned.
    std::uint32_t Ticks(double beats) const {
        return static_cast<std::uint32_t>(beats * tpq_ + 0.5);
    }

    void Note(double beat, double lengthBeats, int note, int velocity) {
        const std::uint32_t on = Ticks(beat);
        // A little gap keeps repeated notes apart.
        std::uint32_t off = Ticks(beat + lengthBeats);
        // Half a beat at 480 is 240 ticks, so the note-off falls at 236. Notes of eight ticks or
        // less keep their full length, so the gap cannot eat them up.
        if (off > on + 8) off -= 4;
        Add(on, 1, {Status(MIDI_NOTE_ON), Byte(note), Byte(velocity)});
        // A note-on with velocity 0 counts as a note-off in MIDI. Using it keeps the status byte
        // the same for starts and ends, which lets running status drop it. Order 0 puts it ahead
        // of a new note at the same tick, which it would otherwise cut off.
        Add(off, 0, {Status(MIDI_NOTE_ON), Byte(note), 0});
    }
    void Chord(double beat, double lengthBeats, const std::vector<int>& notes, int velocity) {
        for (int n : notes) Note(beat, lengthBeats, n, velocity);
    }
    void Control(double beat, int controller, int value) {
        Add(Ticks(beat), 1, {Status(MIDI_CONTROL), Byte(controller), Byte(value)});
    }
    void Program(double beat, int program) {
        Add(Ticks(beat), 1, {Status(MIDI_PROGRAM), Byte(program)});
    }
    void Bend(double beat, int value14) {
        // The low seven bits go first: 16383 becomes 127, 127. Values must stay within 0 to 16383,
        // as a larger one would set the top bit of the second byte and make it look like a status
        // byte.
        Add(Ticks(beat), 1, {Status(MIDI_PITCH_BEND), Byte(value14 & 0x7F), Byte(value14 >> 7)});
    }
    void Meta(double beat, std::uint8_t type, const Bytes& data) {
        Bytes b = {MIDI_META, type};
        // The length covers the data alone, not the type byte, and is written as a variable-length
        // quantity.
        AppendVarLen(b, static_cast<std::uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        Add(Ticks(beat), 1, b);
    }
    void Text(double beat, std::uint8_t type, const std::string& text) {
        Meta(beat, type, Bytes(text.begin(), text.end()));
    }
    void Tempo(double beat, double bpm) {
        // MIDI stores tempo as microseconds per quarter note in three bytes, high byte first. 148
        // bpm gives 405405, written 06 2F 9D in hex.
        const auto us = static_cast<std::uint32_t>(60000000.0 / bpm + 0.5);
        Meta(beat, MIDI_META_TEMPO, {Byte(us >> 16), Byte(us >> 8), Byte(us)});
    }
    void Sysex(double beat, const Bytes& body) {  // body ends with 0xF7
        Bytes b = {MIDI_SYSEX};
        // The length counts the body with its closing 0xF7 but not the leading status byte.
        AppendVarLen(b, static_cast<std::uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        Add(Ticks(beat), 1, b);
    }

    // A track's opening: its name, and the program, channel volume and pan
    // its channel starts with (kNotSent for one left as the synthesiser has it).
    void Opening(const std::string& name, int program, int volume, int pan) {
        // Everything here lands on tick 0, where call order decides, so this has to run before the
        // track's first note is added. The bass of fightm, for one, starts on beat 0.
        Text(0, MIDI_META_TRACK_NAME, name);
        // kNotSent must never reach Program or Control: Byte would turn -1 into 255, which is not
        // a data byte.
        if (program != kNotSent) Program(0, program);
        Control(0, MIDI_CC_VOLUME, volume);
        if (pan != kNotSent) Control(0, MIDI_CC_PAN, pan);
    }
    // The conductor track's opening: the song's name, our copyright, General
    // MIDI on, 4/4 time and the key signature (sharps or flats, minor).
    void SongOpening(const std::string& name, const Bytes& keySignature) {
        Text(0, MIDI_META_TRACK_NAME, name);
        Text(0, MIDI_META_COPYRIGHT, "(c) VARNEK developers, free to use and share (see README)");
        const Bytes generalMidiOn = {MIDI_GM_SYSTEM_ON_MESSAGE};
        // The first byte of the message is dropped because Sysex writes the status byte itself,
        // followed by the length the file format wants in between.
        Sysex(0, Bytes(generalMidiOn.begin() + 1, generalMidiOn.end()));
        // Four beats; the lower number as a power of two (2 means quarter notes); 24 MIDI clocks
        // per metronome click; eight 32nd notes per quarter.
        Meta(0, MIDI_META_TIME_SIGNATURE, {4, 2, 24, 8});
        Meta(0, MIDI_META_KEY_SIGNATURE, keySignature);
    }

    // The track chunk ("MTrk", length, events with running status).
    Bytes Chunk() const {
        // Sorting works on a copy, so the track itself stays as it was and could still take more
        // events.
        std::vector<Event> events = events_;
        // Events are not added in time order: a note adds its end along with its start, and bends
        // are added after a whole melody. The sequence number leaves no ties, so the same calls
        // give the same bytes.
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            if (a.order != b.order) return a.order < b.order;
            return a.sequence < b.sequence;
        });
        Bytes data;
        std::uint32_t now = 0;
        std::uint8_t running = 0;
        for (const Event& e : events) {
            // Sorted ticks never go down, so this unsigned difference cannot wrap.
            AppendVarLen(data, e.tick - now);
            now = e.tick;
            const std::uint8_t status = e.bytes[0];
            const bool channelMessage = status < 0xF0;
            // Running starts at 0, which no status byte equals, so the first channel message is
            // written whole. Meta and system exclusive events keep their status byte.
            const bool skipStatus = channelMessage && status == running;
            data.insert(data.end(), e.bytes.begin() + (skipStatus ? 1 : 0), e.bytes.end());
            if (channelMessage) running = status;
        }
        // An event later than the end set by EndAt pushes the end out instead of being cut off,
        // and the last delta cannot go negative. Without EndAt the track ends on its last event.
        const std::uint32_t end = std::max(now, endTick_);
        AppendVarLen(data, end - now);
        data.insert(data.end(), {MIDI_META, MIDI_META_END_OF_TRACK, 0});
        // The chunk length includes the end-of-track event, so the header can only be made once
        // all the data is there.
        const auto header = vntools::TrackChunkHeader(static_cast<std::uint32_t>(data.size()));
        Bytes chunk(header.begin(), header.end());
        chunk.insert(chunk.end(), data.begin(), data.end());
        return chunk;
    }

    // Gives a track silence after its last event, so that all tracks of a song finish together.
    void EndAt(double beat) { endTick_ = Ticks(beat); }

  private:
    // Keeps eight bits, not seven. Callers must hold notes, velocities and controller values
    // within 0 to 127 themselves.
    static std::uint8_t Byte(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
    std::uint8_t Status(std::uint8_t kind) const {
        return static_cast<std::uint8_t>(kind | channel_);
    }
    void Add(std::uint32_t tick, int order, Bytes bytes) {
        events_.push_back(Event{tick, order, sequence_++, std::move(bytes)});
    }

    int channel_;
    int tpq_;
    std::uint32_t sequence_ = 0;
    std::uint32_t endTick_ = 0;
    std::vector<Event> events_;
};

// The tracks must have been built with this same resolution. The conductor goes first, as players
// look for the tempo map in the first track of a format 1 file.
Bytes SmfFile(int ticksPerQuarter, const std::vector<Track>& tracks) {
    // The header's length field is 6, then comes format 1. Track count and resolution follow, high
    // byte first: 480 is written 01 E0. The resolution must stay below 32768, because the top bit
    // switches the field to time-code units.
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    file.push_back(static_cast<std::uint8_t>(tracks.size() >> 8));
    file.push_back(static_cast<std::uint8_t>(tracks.size()));
    file.push_back(static_cast<std::uint8_t>(ticksPerQuarter >> 8));
    file.push_back(static_cast<std::uint8_t>(ticksPerQuarter));
    for (const Track& t : tracks) {
        const Bytes chunk = t.Chunk();
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    return file;
}

// ------------------------------------------------------------ notation

// MIDI note numbers: C4 = 60.
enum Pitch : int {
    // Octave numbers change at C, so B3 (59) is right below C4 (60). The enum is unscoped, so
    // pitches mix with plain semitone sums such as C2 + 12.
    B1 = 35,
    C2 = 36,
    D2 = 38,
    E2 = 40,
    Fs2 = 42,
    G2 = 43,
    A2 = 45,
    B2 = 47,
    C3 = 48,
    Cs3 = 49,
    D3 = 50,
    E3 = 52,
    Fs3 = 54,
    G3 = 55,
    A3 = 57,
    B3 = 59,
    C4 = 60,
    Cs4 = 61,
    D4 = 62,
    Ds4 = 63,
    E4 = 64,
    Fs4 = 66,
    G4 = 67,
    A4 = 69,
    B4 = 71,
    C5 = 72,
    Cs5 = 73,
    D5 = 74,
    Ds5 = 75,
    E5 = 76,
    Fs5 = 78,
    G5 = 79,
    A5 = 81,
    B5 = 83,
    C6 = 84,
    D6 = 86,
    E6 = 88,
};

// General MIDI drum keys.
enum Drum : int {
    kKick = 36,
    kSideStick = 37,
    kSnare = 38,
    kClap = 39,
    kLowTom = 45,
    kClosedHat = 42,
    kMidTom = 47,
    kOpenHat = 46,
    kHighTom = 50,
    kCrash = 49,
    kRide = 51,
};

// One melody note: beat within the bar, length in beats, pitch.
struct Step {
    double beat;
    // May run past the bar line: the last outro bar of the credits holds one note for eight beats.
    // Stretches no step covers are rests.
    double length;
    int note;
};
using Bar = std::vector<Step>;

// Bar b starts at startBeat + 4b, so a step at 1.5 in bar 3 of a melody starting at beat 16 sounds
// at 29.5. Velocity plus accent must not exceed 127.
void PlayBars(Track& t, double startBeat, const std::vector<Bar>& bars, int velocity,
              int accent = 0) {
    for (std::size_t b = 0; b < bars.size(); b++) {
        for (const Step& s : bars[b]) {
            // Only a step on the bar's first beat gets the accent. Comparing exactly is fine
            // because those steps are written as a literal 0.
            const int v = velocity + (s.beat == 0.0 ? accent : 0);
            t.Note(startBeat + 4.0 * b + s.beat, s.length, s.note, v);
        }
    }
}

// The bar functions and PlayBars write their four beats out as plain numbers, and the time
// signature says 4/4, so this cannot be changed alone.
constexpr double kBeatsPerBar = 4.0;

// ------------------------------------------------------------ fightm

struct FightChord {
    int bassRoot;              // octave 2
    // Root, fifth and octave (+0, +7, +12) with no third, so major or minor is left to the
    // strings.
    std::vector<int> power;    // power chord, octave 3
    // Inversions are picked to keep the voices close: from kEm to kC only the top note moves, 71
    // to 72.
    std::vector<int> strings;  // triad, octave 4
};

const FightChord kEm{E2, {E3, B3, E4}, {E4, G4, B4}};
// The root is raised an octave, 36 + 12 = 48, which keeps all five bass roots between 40 and 50.
const FightChord kC{C2 + 12, {C3, G3, C4}, {E4, G4, C5}};
const FightChord kD{D2 + 12, {D3, A3, D4}, {Fs4, A4, D5}};
const FightChord kB{B1 + 12, {B2, Fs3, B3}, {Ds4, Fs4, B4}};
const FightChord kAm{A2, {A2, E3, A3}, {E4, A4, C5}};

// One bar for each chord of sectionA, so the two must keep the same count and order. The bends in
// Fightm rely on the last bar holding B5 from beat 3 to its end.
const std::vector<Bar> kFightMelodyA = {
    {{0, 1, B4}, {1, 0.5, E5}, {1.5, 0.5, Fs5}, {2, 1, G5}, {3, 0.5, Fs5}, {3.5, 0.5, E5}},
    {{0, 1.5, G5}, {1.5, 0.5, E5}, {2, 1, C5}, {3, 1, E5}},
    {{0, 1, Fs5}, {1, 0.5, A5}, {1.5, 0.5, G5}, {2, 1, Fs5}, {3, 1, D5}},
    {{0, 1.5, Ds5}, {1.5, 0.5, Fs5}, {2, 2, B5}},
    {{0, 0.5, E5}, {0.5, 0.5, G5}, {1, 1, B5}, {2, 0.5, A5}, {2.5, 0.5, G5}, {3, 1, Fs5}},
    {{0, 1, E5}, {1, 1, G5}, {2, 1.5, C6}, {3.5, 0.5, B5}},
    {{0, 1, A5}, {1, 1, Fs5}, {2, 0.5, D5}, {2.5, 0.5, E5}, {3, 1, Fs5}},
    {{0, 1, B4}, {1, 1, Ds5}, {2, 1, Fs5}, {3, 1, B5}},
};

// One bar for each chord of sectionB. Its closing D6 starts on beat 2 and lasts two beats, which
// leaves room for the slower bend in Fightm.
const std::vector<Bar> kFightMelodyB = {
    {{0, 1.5, A5}, {1.5, 0.5, C6}, {2, 1, B5}, {3, 1, A5}},
    {{0, 1.5, G5}, {1.5, 0.5, B5}, {2, 2, E6}},
    {{0, 1, E6}, {1, 0.5, D6}, {1.5, 0.5, C6}, {2, 1, B5}, {3, 1, G5}},
    {{0, 2, A5}, {2, 1, Fs5}, {3, 1, D6}},
    {{0, 1, C6}, {1, 0.5, B5}, {1.5, 0.5, A5}, {2, 1, E5}, {3, 1, A5}},
    {{0, 1, B5}, {1, 1, G5}, {2, 1, E5}, {3, 1, G5}},
    {{0, 0.5, C6}, {0.5, 0.5, B5}, {1, 0.5, A5}, {1.5, 0.5, G5}, {2, 1, E5}, {3, 1, G5}},
    {{0, 1, Fs5}, {1, 1, A5}, {2, 2, D6}},
};

// Here and in the other bar functions, bar is the beat the bar starts on, not its number: the
// fifth bar is passed as 16.
void FightBassBar(Track& bass, double bar, int root) {
    for (int i = 0; i < 8; i++) {
        // Eighths 2 and 6 jump an octave, so E2 gives 40 40 52 40 40 40 52 40. The louder notes
        // are eighths 0 and 4.
        const int note = (i % 4 == 2) ? root + 12 : root;
        const int velocity = (i % 4 == 0) ? 112 : 92;
        bass.Note(bar + 0.5 * i, 0.5, note, velocity);
    }
}

void FightChordBar(Track& guitar, double bar, const FightChord& c) {
    guitar.Chord(bar + 0.0, 1.5, c.power, 100);
    // This chord ends on beat 2 and the next starts at 2.5, leaving half a beat of rest in the
    // middle of the bar.
    guitar.Chord(bar + 1.5, 0.5, c.power, 84);
    guitar.Chord(bar + 2.5, 0.5, c.power, 84);
    guitar.Chord(bar + 3.0, 1.0, c.power, 96);
}

void FightDrumBar(Track& drums, double bar, bool crash, bool fill) {
    if (crash) drums.Note(bar, 2, kCrash, 110);
    drums.Note(bar + 0, 0.5, kKick, 120);
    drums.Note(bar + 1.5, 0.5, kKick, 100);
    drums.Note(bar + 2, 0.5, kKick, 116);
    drums.Note(bar + 1, 0.5, kSnare, 118);
    if (!fill) {
        drums.Note(bar + 3, 0.5, kSnare, 118);
        // Under a crash the first hi-hat is left out. The last eighth is the open hat, leading
        // into the next bar.
        for (int i = crash ? 1 : 0; i < 8; i++) {
            drums.Note(bar + 0.5 * i, 0.5, i == 7 ? kOpenHat : kClosedHat, i % 2 ? 70 : 90);
        }
        return;
    }
    // A tom fill across beats 3 and 4.
    const int toms[] = {kHighTom, kHighTom, kMidTom, kMidTom, kLowTom, kLowTom, kSnare, kSnare};
    // Eight sixteenths from 2 to 3.75, counting beats from 0, with velocity growing from 96 to
    // 117. They take the place of the hi-hats and the second snare; the kicks above still sound.
    for (int i = 0; i < 8; i++) drums.Note(bar + 2 + 0.25 * i, 0.25, toms[i], 96 + 3 * i);
}

Bytes Fightm() {
    constexpr int tpq = 480;
    // The conductor shares channel 0 with the bass without a clash, because it only holds meta and
    // system exclusive events.
    Track conductor(0, tpq), bass(0, tpq), guitar(1, tpq), strings(2, tpq), lead(3, tpq),
        drums(MIDI_PERCUSSION_CHANNEL, tpq);
    conductor.SongOpening("fightm", {1, 1});  // E minor
    conductor.Tempo(0, 148);

    bass.Opening("bass", 33, 110, 64);           // electric bass (finger)
    guitar.Opening("power chords", 30, 84, 20);  // distortion guitar
    strings.Opening("strings", 48, 70, 110);     // string ensemble
    lead.Opening("lead", 29, 104, 64);           // overdriven guitar
    drums.Opening("drums", kNotSent, 118, kNotSent);

    const std::vector<FightChord> sectionA = {kEm, kC, kD, kB, kEm, kC, kD, kB};
    const std::vector<FightChord> sectionB = {kAm, kEm, kC, kD, kAm, kEm, kC, kD};
    double bar = 0;

    // Intro: four bars of bass and drums, the chords hitting on beat one.
    for (int i = 0; i < 4; i++, bar += kBeatsPerBar) {
        FightBassBar(bass, bar, E2);
        guitar.Chord(bar, 1, kEm.power, 104);
        FightDrumBar(drums, bar, i == 0, i == 3);
    }
    // A: the theme.
    const double aStart = bar;
    for (std::size_t i = 0; i < sectionA.size(); i++, bar += kBeatsPerBar) {
        FightBassBar(bass, bar, sectionA[i].bassRoot);
        FightChordBar(guitar, bar, sectionA[i]);
        strings.Chord(bar, 4, sectionA[i].strings, 72);
        FightDrumBar(drums, bar, i == 0, i == 7);
    }
    PlayBars(lead, aStart, kFightMelodyA, 100, 12);
    // The last note of the theme bends up a whole tone and back.
    lead.Bend(aStart + 7 * kBeatsPerBar + 3.25, MIDI_BEND_CENTRE + 2048);
    lead.Bend(aStart + 7 * kBeatsPerBar + 3.5, 16383);
    // This falls on the tick where section B's first lead note starts. Being added before that
    // melody, it is sent first, and the note starts in tune.
    lead.Bend(aStart + 8 * kBeatsPerBar, MIDI_BEND_CENTRE);

    // B: a lift in tempo, higher and louder.
    conductor.Tempo(bar, 156);
    const double bStart = bar;
    for (std::size_t i = 0; i < sectionB.size(); i++, bar += kBeatsPerBar) {
        FightBassBar(bass, bar, sectionB[i].bassRoot);
        FightChordBar(guitar, bar, sectionB[i]);
        strings.Chord(bar, 4, sectionB[i].strings, 80);
        // Section B is the same four chords twice, so a crash marks each half.
        FightDrumBar(drums, bar, i == 0 || i == 4, i == 7);
    }
    lead.Control(bStart, MIDI_CC_EXPRESSION, 127);
    PlayBars(lead, bStart, kFightMelodyB, 108, 10);
    // Halfway up is one semitone, half a beat after the D6 begins; the full tone follows on beat
    // 3.
    lead.Bend(bStart + 7 * kBeatsPerBar + 2.5, MIDI_BEND_CENTRE + 4096);
    lead.Bend(bStart + 7 * kBeatsPerBar + 3.0, 16383);
    lead.Bend(bStart + 8 * kBeatsPerBar, MIDI_BEND_CENTRE);

    // Break: two bars at 140, bass holding, toms.
    conductor.Tempo(bar, 140);
    for (int i = 0; i < 2; i++, bar += kBeatsPerBar) {
        bass.Note(bar, 4, E2, 110);
        guitar.Chord(bar, 0.5, kEm.power, 110);
        const int toms[] = {kLowTom, kMidTom, kHighTom, kSnare};
        for (int beat = 0; beat < 4; beat++) drums.Note(bar + beat, 0.5, toms[beat], 90 + 8 * beat);
        drums.Note(bar, 0.5, kKick, 120);
    }
    // The loop has moved bar to the end of the break, so this comes half a beat before the theme
    // returns, while the lead is silent. It replaces the 127 of section B and holds to the end of
    // the song.
    lead.Control(bar - 0.5, MIDI_CC_EXPRESSION, 100);

    // A again at 148, ending on E minor.
    conductor.Tempo(bar, 148);
    const double a2Start = bar;
    for (std::size_t i = 0; i < sectionA.size(); i++, bar += kBeatsPerBar) {
        FightBassBar(bass, bar, sectionA[i].bassRoot);
        FightChordBar(guitar, bar, sectionA[i]);
        strings.Chord(bar, 4, sectionA[i].strings, 76);
        FightDrumBar(drums, bar, i == 0, i == 7);
    }
    PlayBars(lead, a2Start, kFightMelodyA, 104, 12);
    // Final hit.
    bass.Note(bar, 2, E2, 120);
    guitar.Chord(bar, 2, kEm.power, 116);
    strings.Chord(bar, 3, kEm.strings, 90);
    lead.Note(bar, 2, E5, 110);
    drums.Note(bar, 2, kCrash, 120);
    drums.Note(bar, 0.5, kKick, 127);
    // The last hit rings for up to three beats; closing the bar leaves a short silence before the
    // end.
    bar += kBeatsPerBar;

    // Goes through pointers because the list in the return statement copies the tracks. The end
    // must be set before those copies are made.
    for (Track* t : {&conductor, &bass, &guitar, &strings, &lead, &drums}) t->EndAt(bar);
    return SmfFile(tpq, {conductor, bass, guitar, strings, lead, drums});
}

// ------------------------------------------------------------ credits

struct CalmChord {
    int bass;                   // octave 2-3
    // CalmPianoBar reads exactly eight entries without checking, so a shorter list would be read
    // past its end. The fifth entry is the highest note.
    std::vector<int> arpeggio;  // eight eighth notes
    std::vector<int> strings;   // triad
};

const CalmChord kCD{D3, {D3, A3, D4, Fs4, A4, Fs4, D4, A3}, {Fs4, A4, D5}};
const CalmChord kCBm{B2, {B2, Fs3, B3, D4, Fs4, D4, B3, Fs3}, {Fs4, B4, D5}};
const CalmChord kCG{G2, {G2, D3, G3, B3, D4, B3, G3, D3}, {G4, B4, D5}};
const CalmChord kCA{A2, {A2, E3, A3, Cs4, E4, Cs4, A3, E3}, {E4, A4, Cs5}};
const CalmChord kCFsm{Fs2, {Fs2, Cs3, Fs3, A3, Cs4, A3, Fs3, Cs3}, {Fs4, A4, Cs5}};
const CalmChord kCEm{E2, {E2, B2, E3, G3, B3, G3, E3, B2}, {E4, G4, B4}};

const std::vector<Bar> kCreditsVerse1 = {
    {{0, 1.5, Fs5}, {1.5, 0.5, E5}, {2, 1, D5}, {3, 1, A4}},
    {{0, 1.5, Cs5}, {1.5, 0.5, D5}, {2, 2, E5}},
    {{0, 1, D5}, {1, 1, B4}, {2, 1, G4}, {3, 1, B4}},
    {{0, 1, A4}, {1, 1, Cs5}, {2, 2, E5}},
    {{0, 1.5, Fs5}, {1.5, 0.5, G5}, {2, 1, Fs5}, {3, 1, D5}},
    {{0, 1, B4}, {1, 1, D5}, {2, 2, G5}},
    {{0, 1, G5}, {1, 1, Fs5}, {2, 1, E5}, {3, 1, B4}},
    {{0, 2, Cs5}, {2, 1, E5}, {3, 1, A5}},
};

const std::vector<Bar> kCreditsVerse2 = {
    {{0, 1.5, A5}, {1.5, 0.5, Fs5}, {2, 1, D5}, {3, 1, Fs5}},
    {{0, 1, E5}, {1, 1, Cs5}, {2, 2, A4}},
    {{0, 1, B4}, {1, 0.5, D5}, {1.5, 0.5, E5}, {2, 1, D5}, {3, 1, B4}},
    {{0, 1, Cs5}, {1, 1, E5}, {2, 2, A5}},
    {{0, 1.5, B5}, {1.5, 0.5, A5}, {2, 1, Fs5}, {3, 1, D5}},
    {{0, 1, G5}, {1, 1, Fs5}, {2, 1, E5}, {3, 1, D5}},
    {{0, 1, E5}, {1, 1, G5}, {2, 1, B5}, {3, 1, A5}},
    {{0, 2, A5}, {2, 1, G5}, {3, 1, E5}},
};

// The final D5 starts in the third bar and lasts eight beats, so it carries on over the closing
// chord that Credits adds in the bar after.
const std::vector<Bar> kCreditsOutro = {
    {{0, 2, D5}, {2, 2, B4}},
    {{0, 2, Cs5}, {2, 2, E5}},
    {{0, 8, D5}},
};

// A bar of piano arpeggio under the sustain pedal, changed on the beat.
void CalmPianoBar(Track& piano, double bar, const CalmChord& c, int velocity) {
    piano.Control(bar, MIDI_CC_SUSTAIN, 0);
    // The pedal lifts on the bar line to silence the old chord and goes down again 19 ticks later.
    // The first note is held for 188 ticks, so it is still down and gets caught. Without the lift
    // the harmonies would blur together.
    piano.Control(bar + 0.05, MIDI_CC_SUSTAIN, 127);
    for (int i = 0; i < 8; i++) {
        // The bar's first note gets 10 more and the top of the arpeggio, on beat 2, gets 4 more.
        const int v = velocity + (i == 0 ? 10 : (i == 4 ? 4 : 0));
        piano.Note(bar + 0.5 * i, 0.5, c.arpeggio[static_cast<std::size_t>(i)], v);
    }
}

// Strings swell up and back within the bar through expression.
void CalmStringsBar(Track& strings, double bar, const CalmChord& c) {
    strings.Chord(bar, 4, c.strings, 76);
    // Expression scales the channel's volume while the chord is held, so no note has to restart.
    // The peak is at beat 1.5, and the closing 72 sits next to the next bar's 70, so there is no
    // jump at the bar line.
    const int swell[] = {70, 84, 98, 110, 104, 92, 80, 72};
    for (int i = 0; i < 8; i++) strings.Control(bar + 0.5 * i, MIDI_CC_EXPRESSION, swell[i]);
}

void CalmDrumBar(Track& drums, double bar) {
    drums.Note(bar, 1, kKick, 70);
    drums.Note(bar + 2.5, 0.5, kKick, 54);
    drums.Note(bar + 1, 1, kSideStick, 64);
    drums.Note(bar + 3, 1, kSideStick, 64);
    for (int beat = 0; beat < 4; beat++) drums.Note(bar + beat, 1, kRide, beat == 0 ? 62 : 48);
}

Bytes Credits() {
    constexpr int tpq = 384;
    Track conductor(0, tpq), piano(0, tpq), strings(1, tpq), bass(2, tpq), flute(3, tpq),
        drums(MIDI_PERCUSSION_CHANNEL, tpq);
    conductor.SongOpening("credits", {2, 0});  // D major
    conductor.Text(0, MIDI_META_TEXT, "thank you for listening");
    conductor.Tempo(0, 84);

    piano.Opening("piano", 0, 96, 44);        // acoustic grand piano
    strings.Opening("strings", 49, 72, 84);   // string ensemble 2
    bass.Opening("bass", 32, 100, kNotSent);  // acoustic bass
    flute.Opening("flute", 73, 100, 72);      // flute
    drums.Opening("drums", kNotSent, 80, kNotSent);

    const std::vector<CalmChord> intro = {kCD, kCBm, kCG, kCA};
    // Both verses use these eight chords, so each verse melody needs eight bars.
    const std::vector<CalmChord> verse = {kCD, kCFsm, kCG, kCA, kCBm, kCG, kCEm, kCA};
    const std::vector<CalmChord> outro = {kCG, kCA, kCD};
    double bar = 0;

    // Intro: piano and strings only.
    for (const CalmChord& c : intro) {
        CalmPianoBar(piano, bar, c, 70);
        CalmStringsBar(strings, bar, c);
        bar += kBeatsPerBar;
    }
    // Two verses, the second a little quicker.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) conductor.Tempo(bar, 88);
        const double start = bar;
        for (const CalmChord& c : verse) {
            CalmPianoBar(piano, bar, c, 66);
            CalmStringsBar(strings, bar, c);
            bass.Note(bar, 2, c.bass, 96);
            // Seven semitones up is the fifth, D3 (50) to A3 (57). It belongs to the chord in all
            // six cases, major or minor.
            bass.Note(bar + 2, 2, c.bass + 7, 84);
            CalmDrumBar(drums, bar);
            bar += kBeatsPerBar;
        }
        PlayBars(flute, start, pass == 0 ? kCreditsVerse1 : kCreditsVerse2, 92, 8);
    }
    // Outro: slowing down bar by bar onto a long D major chord.
    const double outroStart = bar;
    // One tempo for each outro chord, read by the same index, so the two lists must stay equally
    // long. The closing chord carries on the steps of 8 with 56.
    const double slowing[] = {80, 72, 64};
    for (std::size_t i = 0; i < outro.size(); i++) {
        conductor.Tempo(bar, slowing[i]);
        CalmPianoBar(piano, bar, outro[i], 62);
        CalmStringsBar(strings, bar, outro[i]);
        bass.Note(bar, 4, outro[i].bass, 90);
        bar += kBeatsPerBar;
    }
    PlayBars(flute, outroStart, kCreditsOutro, 88);
    conductor.Tempo(bar, 56);
    // No pedal lift here: the pedal is still down from the last outro bar, which is D major too,
    // so the old notes ring on into this chord.
    piano.Chord(bar, 6, {D3, A3, D4, Fs4, A4}, 72);
    strings.Chord(bar, 7, kCD.strings, 80);
    strings.Control(bar, MIDI_CC_EXPRESSION, 100);
    bass.Note(bar, 6, D2, 90);
    drums.Note(bar, 2, kCrash, 50);
    bar += 2 * kBeatsPerBar;
    // The pedal comes up half a beat before the end, so the channel is not left sustaining when
    // the song stops or starts again.
    piano.Control(bar - 0.5, MIDI_CC_SUSTAIN, 0);

    for (Track* t : {&conductor, &piano, &strings, &bass, &flute, &drums}) t->EndAt(bar);
    return SmfFile(tpq, {conductor, piano, strings, bass, flute, drums});
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    // Binary mode matters: in text mode some systems would expand each byte of value 10 into two
    // and break the chunk lengths.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing stands first in the condition so that it happens even after a short write. It also
    // reports buffered data that could not be written out.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Returns 2 for wrong usage and 1 when a file cannot be written. OUTDIR has to exist already,
// since opening a file does not create directories.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: songgen OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const struct {
        const char* name;
        Bytes (*make)();
    } songs[] = {{"fightm.mid", Fightm}, {"credits.mid", Credits}};
    for (const auto& song : songs) {
        const std::string path = dir + "/" + song.name;
        // Each song is built only when its turn comes. A failure stops the run but leaves a song
        // already written in place.
        if (!WriteFile(path, song.make())) {
            std::fprintf(stderr, "songgen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
