// GENMIDI to VNI; see genmidi_bank.h.
#include "tools/vnibank/genmidi_bank.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "chips/opl3.h"
#include "drivers/driver_abi.h"
#include "tools/vnibank/our_carriers.h"
#include "tools/vnibank/our_effects.h"
#include "tools/vnibank/our_envelopes.h"
#include "tools/vnibank/our_percussion.h"
#include "tools/vnibank/our_tuning.h"

namespace vnibank {
namespace {

// The header is a 4-byte id, the lump count and the directory's offset; a directory entry is the
// lump's offset, its size and an 8-byte name.
constexpr std::size_t kWadHeaderSize = 12;
constexpr std::size_t kWadEntrySize = 16;
constexpr std::size_t kWadNameSize = 8;

// GENMIDI instrument and voice layout.
constexpr std::size_t kInstFlags = 0;
constexpr std::size_t kInstFixedNote = 3;
constexpr std::size_t kInstVoice0 = 4;
constexpr std::uint16_t kFlagFixedNote = 0x0001;
// Each operator takes six bytes: the modulator 0 to 5 and the carrier 7 to 12, with the feedback
// byte between them. Byte 13 is not read.
constexpr std::size_t kVoiceModulator = 0;
constexpr std::size_t kVoiceFeedback = 6;
constexpr std::size_t kVoiceCarrier = 7;
constexpr std::size_t kVoiceNoteOffset = 14;
// Operator: 0x20, 0x60, 0x80, 0xE0 values, key scale level, total level.
constexpr std::size_t kOpCharacter = 0;
constexpr std::size_t kOpAttackDecay = 1;
constexpr std::size_t kOpSustainRelease = 2;
constexpr std::size_t kOpWaveform = 3;
constexpr std::size_t kOpKeyScale = 4;
constexpr std::size_t kOpLevel = 5;

constexpr std::uint8_t kWaveformMask = 0x07;
constexpr int kKeyScaleShift = 6;  // key scale level: bits 6-7 of the level byte
constexpr std::uint8_t kFeedbackMask = 0x0F;
constexpr int kFeedbackShift = 1;  // feedback: bits 1-3 beside the connection bit
// A GENMIDI note number counts on a frequency table one octave above MIDI's:
// its note 0 sounds at 16.35 Hz, MIDI's note 12. Its note offsets and fixed
// notes are meant against that table, so a bank note (a MIDI note, played on
// the driver's table of MIDI pitch) is the GENMIDI note plus an octave.
constexpr int kGenmidiNoteToMidi = 12;
// The GENMIDI note a percussion sound without a fixed note is played at.
constexpr int kPercussionDefaultNote = 60;
constexpr int kMaxNoteOffset = 127;
constexpr int kMaxNote = 127;

// The top byte is made unsigned before its shift, so that a value of 0x80 or more does not reach
// the sign bit of an int. The caller checks that four bytes are there.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::int16_t Le16Signed(const std::uint8_t* p) {
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

int Clamp(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}

// Compares case and all, up to the first NUL; what follows the NUL in the field is ignored. A name
// of eight characters fills the field without a NUL, and a longer name never matches.
bool NameMatches(const std::uint8_t* field, const std::string& name) {
    for (std::size_t i = 0; i < kWadNameSize; i++) {
        const char want = i < name.size() ? name[i] : '\0';
        const char have = static_cast<char>(field[i]);
        if (want != have) return false;
        if (want == '\0') return true;
    }
    return name.size() <= kWadNameSize;
}

// One operator of a GENMIDI voice as bank bytes 0-4 (or 5-9).
void ConvertOperator(const std::uint8_t* op, std::uint8_t* out) {
    out[VN_INST_MOD_CHARACTER] = op[kOpCharacter];
    // The key scale level and the total level are separate bytes in GENMIDI but share one byte in
    // the bank, the key scale in the top two bits.
    out[VN_INST_MOD_LEVEL] = static_cast<std::uint8_t>((op[kOpKeyScale] & VN_INST_KSL_MASK) |
                                                       (op[kOpLevel] & VN_INST_LEVEL_MASK));
    out[VN_INST_MOD_ATTACK_DECAY] = op[kOpAttackDecay];
    out[VN_INST_MOD_SUSTAIN_RELEASE] = op[kOpSustainRelease];
    out[VN_INST_MOD_WAVEFORM] = op[kOpWaveform] & kWaveformMask;
}

// Fills the 16 data bytes from voice 0 of a GENMIDI instrument.
void ConvertVoice(const std::uint8_t* voice, int noteOffset, std::uint8_t* data) {
    ConvertOperator(voice + kVoiceModulator, data);
    // The carrier's bytes follow the modulator's in the same order, so the modulator's indices
    // serve for both once the output is moved on by one operator.
    ConvertOperator(voice + kVoiceCarrier, data + VN_INST_OPERATOR_BYTES);
    // Keeps the connection bit and the three feedback bits beside it.
    data[VN_INST_FEEDBACK_CONNECTION] = voice[kVoiceFeedback] & kFeedbackMask;
    // Stored as a two's complement byte, so -1 becomes 0xFF; readers must cast it back to a signed
    // byte, as TuneMelodic does.
    data[VN_INST_NOTE_OFFSET] = static_cast<std::uint8_t>(static_cast<std::int8_t>(noteOffset));
}

// The level is an attenuation, so positive steps make the sound quieter and negative ones louder:
// level 10 with -4 steps becomes 6. Clamping keeps a large shift from spilling into the key scale
// bits, which pass through unchanged.
std::uint8_t ShiftedLevel(std::uint8_t levelByte, int steps) {
    const int level = Clamp((levelByte & VN_INST_LEVEL_MASK) + steps, 0, VN_INST_LEVEL_MASK);
    return static_cast<std::uint8_t>((levelByte & VN_INST_KSL_MASK) | level);
}

// A silent instrument (both heard operators at the lowest level) is no sound.
bool HasSound(const std::uint8_t* data) {
    const bool carrierHeard = (data[VN_INST_CAR_LEVEL] & VN_INST_LEVEL_MASK) != VN_INST_LEVEL_MASK;
    // With the additive connection the modulator is heard directly; otherwise it only shapes the
    // carrier, and a silent carrier means a silent voice.
    const bool additive = data[VN_INST_FEEDBACK_CONNECTION] & VN_INST_CONNECTION_ADDITIVE;
    const bool modulatorHeard =
        additive && (data[VN_INST_MOD_LEVEL] & VN_INST_LEVEL_MASK) != VN_INST_LEVEL_MASK;
    return carrierHeard || modulatorHeard;
}

void WriteName(const Bytes& genmidi, std::size_t instrument, std::uint8_t* record) {
    // A lump that ends after its instruments has no name table, and the name field then keeps the
    // zeros BuildBank gave it.
    if (genmidi.size() < kGenmidiFullSize) return;
    const std::uint8_t* name = &genmidi[kGenmidiInstrumentsEnd + instrument * kGenmidiNameSize];
    // The last byte of the field stays NUL.
    for (std::size_t i = 0; i + 1 < VNI_NAME_SIZE && name[i] != 0; i++) {
        const std::uint8_t c = name[i];
        // Bytes outside printable ASCII become question marks, so the stored name is plain text.
        record[VNI_NAME_OFFSET + i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
}

// A sound effect the source spreads over the whole band gets ours
// (our_effects.h), before the bank's levels apply to it.
void VoiceOurEffect(int program, std::uint8_t* data) {
    for (const OurEffect& effect : OurEffectSounds()) {
        // Replaces the whole converted voice, the note offset included; a program without an entry
        // keeps the source's voice.
        if (effect.program == program) std::memcpy(data, effect.data, sizeof effect.data);
    }
}

// Keys the source left without a sound get ours (our_percussion.h).
void FillEmptyPercussion(Bytes& bank) {
    for (const OurPercussion& sound : OurPercussionSounds()) {
        std::uint8_t* record =
            &bank[(VNI_SET_SIZE + static_cast<std::size_t>(sound.key)) * VNI_RECORD_SIZE];
        // This flag is what BuildBank set from HasSound, so a sound from the source is never
        // replaced here.
        if (record[VNI_BYTE31_OFFSET] & VN_PERC_HAS_SOUND) continue;
        // Clears what a silent source instrument may have left, its name included. The zeros also
        // end the name, as the copy below writes at most one byte less than the field holds.
        std::memset(record, 0, VNI_RECORD_SIZE);
        std::memcpy(record + VNI_DATA_OFFSET, sound.data, sizeof sound.data);
        record[VNI_BYTE28_OFFSET] = sound.note;
        // The second flag marks the sound as ours, apart from those converted from the source.
        record[VNI_BYTE31_OFFSET] = VN_PERC_HAS_SOUND | VN_PERC_OUR_SOUND;
        std::strncpy(reinterpret_cast<char*>(record + VNI_NAME_OFFSET), sound.name,
                     VNI_NAME_SIZE - 1);
    }
}

std::uint8_t WithMultiple(std::uint8_t character, int multiple) {
    // kSourceValue in a tuning table means that the source's value stays; otherwise only the
    // multiple bits change, and the operator's other flags are kept.
    if (multiple == kSourceValue) return character;
    return static_cast<std::uint8_t>((character & ~OPL3_CHARACTER_MULTIPLE_MASK) |
                                     (multiple & OPL3_CHARACTER_MULTIPLE_MASK));
}

// Our tuning corrections (our_tuning.h) on the melodic instruments: octaves,
// operator multiples, the modulator's key scaling and feedback.
void TuneMelodic(Bytes& bank) {
    constexpr int kSemitonesPerOctave = 12;
    for (const ProgramTuning& tuning : OurProgramTunings()) {
        std::uint8_t* data =
            &bank[static_cast<std::size_t>(tuning.program) * VNI_RECORD_SIZE + VNI_DATA_OFFSET];
        data[VN_INST_CAR_CHARACTER] =
            WithMultiple(data[VN_INST_CAR_CHARACTER], tuning.carrierMultiple);
        data[VN_INST_MOD_CHARACTER] =
            WithMultiple(data[VN_INST_MOD_CHARACTER], tuning.modulatorMultiple);
        if (tuning.modulatorKeyScale != kSourceValue) {
            // Only the key scale bits are replaced, so the level shift BuildBank has already
            // applied to this program is kept.
            data[VN_INST_MOD_LEVEL] =
                static_cast<std::uint8_t>((data[VN_INST_MOD_LEVEL] & VN_INST_LEVEL_MASK) |
                                          (tuning.modulatorKeyScale << kKeyScaleShift));
        }
        if (tuning.feedback != kSourceValue) {
            std::uint8_t& feedback = data[VN_INST_FEEDBACK_CONNECTION];
            // The connection bit is kept, since changing it would decide anew whether the
            // modulator is heard directly.
            feedback = static_cast<std::uint8_t>((feedback & VN_INST_CONNECTION_ADDITIVE) |
                                                 (tuning.feedback << kFeedbackShift));
        }
        // The stored offset already includes the octave between GENMIDI and MIDI notes, so octaves
        // add to it: a stored 12 with -1 octave gives 0. The cast brings back the sign, and the
        // clamp keeps the sum within a signed byte.
        const int offset = static_cast<std::int8_t>(data[VN_INST_NOTE_OFFSET]) +
                           tuning.octaves * kSemitonesPerOctave;
        data[VN_INST_NOTE_OFFSET] = static_cast<std::uint8_t>(
            static_cast<std::int8_t>(Clamp(offset, -kMaxNoteOffset, kMaxNoteOffset)));
    }
}

// Our envelope corrections (our_envelopes.h): the carrier holds at its
// sustain level while the key is down.
void SustainMelodic(Bytes& bank) {
    for (const ProgramSustain& sustain : OurProgramSustains()) {
        std::uint8_t* data =
            &bank[static_cast<std::size_t>(sustain.program) * VNI_RECORD_SIZE + VNI_DATA_OFFSET];
        data[VN_INST_CAR_CHARACTER] |= OPL3_CHARACTER_SUSTAIN;
        // The release rate shares its byte with the sustain level and must survive the change;
        // RateMelodic may still replace it afterwards.
        const std::uint8_t release = data[VN_INST_CAR_SUSTAIN_RELEASE] & OPL3_RELEASE_MASK;
        data[VN_INST_CAR_SUSTAIN_RELEASE] =
            static_cast<std::uint8_t>((sustain.sustainLevel << OPL3_SUSTAIN_SHIFT) | release);
    }
}

// Replaces the low half of a rate byte, which is the decay in the attack and decay byte and the
// release in the sustain and release byte. The high half stays: 0xF3 with rate 7 gives 0xF7.
std::uint8_t WithRate(std::uint8_t rates, int rate) {
    return static_cast<std::uint8_t>((rates & 0xF0) | (rate & 0x0F));
}

// Gives the program's 16 data bytes inside the bank itself, so writes go straight to it; the
// pointer holds only until the vector is resized.
std::uint8_t* MelodicData(Bytes& bank, int program) {
    return &bank[static_cast<std::size_t>(program) * VNI_RECORD_SIZE + VNI_DATA_OFFSET];
}

// Our rate corrections (our_envelopes.h) on the melodic carriers.
void RateMelodic(Bytes& bank) {
    for (const ProgramRates& rates : OurProgramRates()) {
        std::uint8_t* data = MelodicData(bank, rates.program);
        // Decay and release are set apart from each other, and kSourceRate leaves either one as it
        // stands. For a program that SustainMelodic also changed, that means its new sustain level
        // with the source's release.
        if (rates.decayRate != kSourceRate)
            data[VN_INST_CAR_ATTACK_DECAY] =
                WithRate(data[VN_INST_CAR_ATTACK_DECAY], rates.decayRate);
        if (rates.releaseRate != kSourceRate)
            data[VN_INST_CAR_SUSTAIN_RELEASE] =
                WithRate(data[VN_INST_CAR_SUSTAIN_RELEASE], rates.releaseRate);
    }
}

// Our carrier corrections (our_carriers.h): key scaling and waveform.
void VoiceMelodicCarriers(Bytes& bank) {
    for (const ProgramCarrier& carrier : OurProgramCarriers()) {
        std::uint8_t* data = MelodicData(bank, carrier.program);
        // Key scaling and level share a byte, so the level is put back beside the new key scaling.
        if (carrier.keyScaleLevel != kSourceValue)
            data[VN_INST_CAR_LEVEL] = static_cast<std::uint8_t>(
                ((carrier.keyScaleLevel << kKeyScaleShift) & VN_INST_KSL_MASK) |
                (data[VN_INST_CAR_LEVEL] & VN_INST_LEVEL_MASK));
        if (carrier.waveform != kSourceValue)
            data[VN_INST_CAR_WAVEFORM] =
                static_cast<std::uint8_t>(carrier.waveform & kWaveformMask);
    }
}

// Percussion records follow the 128 melodic ones, so key 35 is record 163. This gives the start of
// the record, not its data bytes, because callers also need the note and the flags.
std::uint8_t* PercussionRecord(Bytes& bank, int key) {
    return &bank[(VNI_SET_SIZE + static_cast<std::size_t>(key)) * VNI_RECORD_SIZE];
}

// Our corrections to the source's drums (our_percussion.h): notes, levels,
// decays and how the decays follow the note.
void FixPercussion(Bytes& bank) {
    for (const PercussionFix& fix : OurPercussionFixes()) {
        std::uint8_t* record = PercussionRecord(bank, fix.key);
        // A key without a sound is skipped, so a fix cannot give a note or a level to an empty
        // record. Sounds from FillEmptyPercussion carry the flag and are open to fixes too.
        if ((record[VNI_BYTE31_OFFSET] & VN_PERC_HAS_SOUND) == 0) continue;
        std::uint8_t* data = record + VNI_DATA_OFFSET;
        // Zero in the fix means that the note stays as it is, so a fix cannot ask for note 0.
        if (fix.note != 0) record[VNI_BYTE28_OFFSET] = static_cast<std::uint8_t>(fix.note);
        ShiftInstrumentLevel(data, fix.quieterSteps);
        // Waveform 0 is the chip's plain sine.
        if (fix.sineCarrier) data[VN_INST_CAR_WAVEFORM] = 0;
        // A decay rate sets the release as well, so the drum dies away at the same pace whether or
        // not its key is still down.
        if (fix.decayRate != 0) {
            data[VN_INST_CAR_ATTACK_DECAY] =
                WithRate(data[VN_INST_CAR_ATTACK_DECAY], fix.decayRate);
            data[VN_INST_CAR_SUSTAIN_RELEASE] =
                WithRate(data[VN_INST_CAR_SUSTAIN_RELEASE], fix.decayRate);
        }
        // Must come after the decay, which has just written the same release bits: with decay 6
        // and release 9 the drum decays at 6 and releases at 9.
        if (fix.releaseRate != 0) {
            data[VN_INST_CAR_SUSTAIN_RELEASE] =
                WithRate(data[VN_INST_CAR_SUSTAIN_RELEASE], fix.releaseRate);
        }
        // With this bit the chip runs the envelope faster for higher notes, so a drum's decay gets
        // shorter as its note rises.
        if (fix.rateFollowsKey) data[VN_INST_CAR_CHARACTER] |= OPL3_CHARACTER_KSR;
    }
}

// Every drum dies away by itself, as a struck instrument does: no operator
// holds its sustain level while keyed, so the driver lets a drum play out
// whenever its note-off comes (a sound that held would ring on).
void StrikePercussion(Bytes& bank) {
    // Goes through the whole percussion set, so sounds from FillEmptyPercussion lose the bit as
    // well; on an empty record clearing it changes nothing.
    for (int key = 0; key < static_cast<int>(VNI_SET_SIZE); key++) {
        std::uint8_t* data = PercussionRecord(bank, key) + VNI_DATA_OFFSET;
        data[VN_INST_MOD_CHARACTER] &= static_cast<std::uint8_t>(~OPL3_CHARACTER_SUSTAIN);
        data[VN_INST_CAR_CHARACTER] &= static_cast<std::uint8_t>(~OPL3_CHARACTER_SUSTAIN);
    }
}

// The kit as a whole (program_levels.h): every key with a sound.
void LevelPercussion(Bytes& bank, int steps) {
    for (int key = 0; key < static_cast<int>(VNI_SET_SIZE); key++) {
        std::uint8_t* record = PercussionRecord(bank, key);
        // Empty keys are passed over, so their records stay as they are.
        if (record[VNI_BYTE31_OFFSET] & VN_PERC_HAS_SOUND)
            ShiftInstrumentLevel(record + VNI_DATA_OFFSET, steps);
    }
}

}  // namespace

// Moves the operators that are heard by the given steps and returns how many steps louder could
// not be given. The modulator moves only with the additive connection, because otherwise its level
// sets the tone and not the loudness. The result is 0 unless louder steps run out: with the
// loudest operator at level 6, a shift of -10 stops at 0 and returns 4.
int ShiftInstrumentLevel(std::uint8_t* data, int steps) {
    const bool additive = data[VN_INST_FEEDBACK_CONNECTION] & VN_INST_CONNECTION_ADDITIVE;
    int loudest = int(data[VN_INST_CAR_LEVEL] & VN_INST_LEVEL_MASK);
    // The loudest operator has the smallest level, since levels count attenuation, and it is the
    // first to reach 0. It has to be read before the shifts below overwrite the levels.
    if (additive) loudest = std::min(loudest, int(data[VN_INST_MOD_LEVEL] & VN_INST_LEVEL_MASK));
    data[VN_INST_CAR_LEVEL] = ShiftedLevel(data[VN_INST_CAR_LEVEL], steps);
    if (additive) data[VN_INST_MOD_LEVEL] = ShiftedLevel(data[VN_INST_MOD_LEVEL], steps);
    return steps < 0 && -steps > loudest ? -steps - loudest : 0;
}

// Gives a copy of the last lump of that name, or false with a reason. The lump is assigned only on
// success, so on failure the caller's bytes stay as they were.
bool FindWadLump(const Bytes& wad, const std::string& name, Bytes& lump, std::string& error) {
    if (wad.size() < 4 ||
        (std::memcmp(wad.data(), "IWAD", 4) != 0 && std::memcmp(wad.data(), "PWAD", 4) != 0)) {
        error = "not a WAD file (no IWAD or PWAD header)";
        return false;
    }
    if (wad.size() < kWadHeaderSize) {
        error = "malformed WAD: the file ends inside its header";
        return false;
    }
    // Held in 64 bits so that the sums and the product in the checks below cannot wrap, however
    // large the values in the header.
    const std::uint64_t count = Le32(wad, 4);
    const std::uint64_t table = Le32(wad, 8);
    if (count > 0x7FFFFFFFu || table > 0x7FFFFFFFu) {
        error = "malformed WAD header (negative lump count or directory offset)";
        return false;
    }
    // The directory must start after the header and fit whole in the file, which makes the fixed
    // offsets into each entry in the loop safe to read.
    if (table < kWadHeaderSize || table + count * kWadEntrySize > wad.size()) {
        error = "malformed WAD: the lump directory lies outside the file";
        return false;
    }
    // A later lump of the same name overrides an earlier one.
    bool found = false;
    std::uint64_t foundPos = 0;
    std::uint64_t foundSize = 0;
    for (std::uint64_t i = 0; i < count; i++) {
        const std::size_t entry = static_cast<std::size_t>(table + i * kWadEntrySize);
        if (!NameMatches(&wad[entry + 8], name)) continue;
        const std::uint64_t pos = Le32(wad, entry);
        const std::uint64_t size = Le32(wad, entry + 4);
        // Checked for each entry with the name, so an earlier duplicate that lies outside the file
        // fails the search even when a later one is sound.
        if (pos > 0x7FFFFFFFu || size > 0x7FFFFFFFu || pos + size > wad.size()) {
            error = "malformed WAD: lump " + name + " lies outside the file";
            return false;
        }
        found = true;
        foundPos = pos;
        foundSize = size;
    }
    if (!found) {
        error = "the WAD file has no " + name + " lump";
        return false;
    }
    lump.assign(wad.begin() + static_cast<std::ptrdiff_t>(foundPos),
                wad.begin() + static_cast<std::ptrdiff_t>(foundPos + foundSize));
    return true;
}

// Takes a bare lump as it is or looks for one in a WAD. Neither way checks the lump's length, and
// one from a WAD has not had its magic checked either; BuildBank does both.
bool ExtractGenmidi(const Bytes& input, Bytes& lump, std::string& error) {
    if (input.size() >= kGenmidiMagicSize &&
        std::memcmp(input.data(), kGenmidiMagic, kGenmidiMagicSize) == 0) {
        lump = input;
        return true;
    }
    if (input.size() >= 4 &&
        (std::memcmp(input.data(), "IWAD", 4) == 0 || std::memcmp(input.data(), "PWAD", 4) == 0)) {
        return FindWadLump(input, "GENMIDI", lump, error);
    }
    error = "neither a WAD file nor a GENMIDI lump";
    return false;
}

// Converts the source's instruments one by one into a zeroed bank and then applies our corrections
// to the whole of it. The order of those passes matters, as some overwrite bits that others set. A
// refused lump returns before the bank is touched.
bool BuildBank(const Bytes& genmidi, Bytes& bank, std::string& error,
               const std::int8_t* programLevels, int percussionLevel) {
    if (genmidi.size() < kGenmidiMagicSize ||
        std::memcmp(genmidi.data(), kGenmidiMagic, kGenmidiMagicSize) != 0) {
        error = "GENMIDI lump does not start with #OPL_II#";
        return false;
    }
    if (genmidi.size() < kGenmidiInstrumentsEnd) {
        error = "GENMIDI lump too short: " + std::to_string(genmidi.size()) +
                " bytes, its 175 instruments need " + std::to_string(kGenmidiInstrumentsEnd);
        return false;
    }
    // The zeros matter: a percussion key the source does not cover keeps a clear sound flag, and
    // FillEmptyPercussion finds it by that.
    bank.assign(VNI_FILE_SIZE, 0);
    for (std::size_t i = 0; i < kGenmidiInstruments; i++) {
        const std::uint8_t* inst = &genmidi[kGenmidiMagicSize + i * kGenmidiInstrumentSize];
        const std::uint8_t* voice = inst + kInstVoice0;
        // Only the first voice of an instrument is converted, and its note offset is signed.
        const int offset = Le16Signed(voice + kVoiceNoteOffset);
        std::size_t recordIndex;
        std::uint8_t* record;
        if (i < kGenmidiMelodic) {
            recordIndex = i;
            record = &bank[recordIndex * VNI_RECORD_SIZE];
            // A source offset of -12 is stored as 0, and one of 0 as 12. Clamping to 127 either
            // way keeps the result within the signed byte it is stored in.
            ConvertVoice(voice, Clamp(offset + kGenmidiNoteToMidi, -kMaxNoteOffset, kMaxNoteOffset),
                         record + VNI_DATA_OFFSET);
            VoiceOurEffect(static_cast<int>(i), record + VNI_DATA_OFFSET);
            // Without a table the programs keep the levels they have at this point. Steps that do
            // not fit the level's range are dropped here.
            if (programLevels != nullptr)
                ShiftInstrumentLevel(record + VNI_DATA_OFFSET, programLevels[i]);
        } else {
            // Percussion key k goes to record 128 + k; the note it sounds at
            // goes to block byte 28, with the note offset folded in.
            const int key = kGenmidiFirstPercussionKey + static_cast<int>(i - kGenmidiMelodic);
            recordIndex = VNI_SET_SIZE + static_cast<std::size_t>(key);
            record = &bank[recordIndex * VNI_RECORD_SIZE];
            // The record's own offset stays 0, because the percussion note below already contains
            // it and would otherwise be shifted twice.
            ConvertVoice(voice, 0, record + VNI_DATA_OFFSET);
            const std::uint16_t flags =
                static_cast<std::uint16_t>(inst[kInstFlags] | (inst[kInstFlags + 1] << 8));
            // A fixed note ignores the voice's offset. Fixed note 35 is stored as 47; without a
            // fixed note, an offset of -12 gives 60 - 12 + 12 = 60.
            const int genmidiNote =
                (flags & kFlagFixedNote) ? inst[kInstFixedNote] : kPercussionDefaultNote + offset;
            const int note = Clamp(genmidiNote + kGenmidiNoteToMidi, 0, kMaxNote);
            record[VNI_BYTE28_OFFSET] = static_cast<std::uint8_t>(note);
            // Judged on the converted data, before the kit's level is applied, so a kit turned far
            // down cannot make a source sound count as missing.
            record[VNI_BYTE31_OFFSET] = HasSound(record + VNI_DATA_OFFSET) ? VN_PERC_HAS_SOUND : 0;
        }
        WriteName(genmidi, i, record);
    }
    TuneMelodic(bank);
    // Has to run before RateMelodic, which may replace the release rate that this pass keeps.
    SustainMelodic(bank);
    RateMelodic(bank);
    VoiceMelodicCarriers(bank);
    // Runs before the passes that follow, so that our own drums also lose their sustain bit and
    // take the kit's level.
    FillEmptyPercussion(bank);
    StrikePercussion(bank);
    LevelPercussion(bank, percussionLevel);
    // After the kit's level, so that a key can be made louder than the kit
    // as the source has it.
    FixPercussion(bank);
    return true;
}

bool ReadFile(const std::string& path, Bytes& bytes, std::string& error) {
    // Opened at its end, so that the position read below is the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        error = "cannot read " + path;
        return false;
    }
    // Checked before the buffer is sized, so an oversized file is refused without memory being set
    // aside for it.
    if (static_cast<std::uint64_t>(size) > kMaxInputBytes) {
        error = path + " is too large (" + std::to_string(size) +
                " bytes) for a WAD with a GENMIDI lump";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    // An empty file skips the read and succeeds with no bytes; a read that comes up short counts
    // as a failure.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Writes the whole file under a temporary name and then renames it, so a failed write leaves an
// existing file at the path untouched. The failure returns also remove the temporary file. One
// already there under that name is overwritten.
bool WriteFileAtomically(const std::string& path, const Bytes& bytes, std::string& error) {
    // Placed beside the target, so that the rename stays within one directory.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<std::streamsize>(bytes.size()))) {
            error = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
        // Buffered bytes may reach the disk only now, so the stream is tested again after closing;
        // a full disk may show up here and not at the write.
        out.close();
        if (!out) {
            error = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    // Comes last, once the contents are written and the stream is closed; on POSIX systems the
    // rename replaces an existing file in one step.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + " to " + path;
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vnibank
