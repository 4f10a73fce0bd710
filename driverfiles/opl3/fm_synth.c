/* MIDI channels on the OPL3's two-operator voices, played as the shared
 * sequencer's output (seq_out_*); see fm_synth.h. */
#include "driverfiles/opl3/fm_synth.h"

#include "chips/opl3.h"
#include "driverfiles/common/midi_loudness.h"
#include "driverfiles/common/sequencer.h"
#include "driverfiles/opl3/opl_chip.h"
#include "driverfiles/opl3/tables.h"
#include "drivers/driver_abi.h"

#define PAN_LEFT_BELOW 32  /* pan 0-31: left output only */
#define PAN_RIGHT_ABOVE 95 /* pan 96-127: right output only */
#define MAX_NOTE 127
#define CENTS_PER_SEMITONE 100
#define MAX_PITCH ((MAX_NOTE + VN_MAX_BEND_SEMITONES) * VN_PITCH_STEPS_PER_SEMITONE)
#define RPN_BEND_RANGE 0 /* RPN 0/0: pitch-bend sensitivity */
#define MAX_BLOCK 7
#define MAX_FNUM 1023u
#define SUSTAIN_RELEASE_CUT 0xFFu /* sustain level 15, release rate 15 */
/* The chip's total-level step of 0.75 dB in the loudness curves' steps. */
#define LOUDNESS_STEPS_PER_LEVEL (12 / VN_LOUDNESS_STEP_DB_X16)

typedef struct FmVoice {
    const uint8_t* instrument; /* the 16 data bytes in the bank */
    uint32_t stamp;            /* order of its last key-on or key-off */
    uint8_t keyed;             /* key-on bit set on the chip */
    uint8_t pedal_held;        /* note-off came while the sustain pedal was down */
    uint8_t channel;           /* MIDI channel 0-15 */
    uint8_t key;               /* the note-on's key */
    uint8_t velocity;
    uint8_t note;         /* the note sounding, offset applied */
    uint8_t key_block;    /* last 0xB0 value, key-on bit clear */
    uint8_t off_due;      /* a drum's note-off came during its attack */
    uint8_t on_due;       /* the key-on waits while the voice's last note is cut */
    uint32_t on_clock;    /* isr_clock at its key-on, or at the cut while on_due */
    int8_t kit_steps;     /* a drum: total-level steps louder in its kit */
    uint8_t outputs_on;   /* the voice's left/right output bits are set */
    uint32_t off_clock;   /* isr_clock at its key-off */
    uint32_t fade_clocks; /* from the key-off until its sound is over (0: never) */
} FmVoice;

typedef struct MidiChannel {
    uint8_t program;
    uint8_t volume;
    uint8_t expression;
    uint8_t pan;
    uint8_t sustain;
    uint16_t bend;
    uint8_t rpn_msb, rpn_lsb; /* the registered parameter selected, 127 = none */
    uint8_t bend_semitones;   /* pitch-bend range: semitones and cents */
    uint8_t bend_cents;
} MidiChannel;

static const uint8_t modulator_offsets[OPL3_CHANNELS_PER_BANK] = OPL3_MODULATOR_OFFSETS;

static FmVoice isr_voices[OPL3_CHANNELS] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
static MidiChannel isr_channels[MIDI_CHANNELS] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
static const InstrumentBank* current_bank = 0;
static int master_volume = VN_MASTER_VOLUME_MAX;
static uint32_t isr_stampCounter = 0;
static uint32_t isr_clock = 0; /* PIT clocks of the Ticks played, wrapping */

/* PIT clocks an operator's attack takes to reach full level at each attack
 * rate, at its slowest (no key scale rate, the lowest notes): 2826 ms at
 * rate 1, half as long at each rate above; rate 15 is at once, and at rate
 * 0 the sound never rises. */
static const uint32_t attack_clocks[16] = {0,      3371932, 1685966, 842983, 421491, 210746,
                                           105373, 52686,   26343,   13172,  6586,   3293,
                                           1646,   823,     412,     0};

/* PIT clocks a release takes from full level to the largest attenuation at
 * each release rate, at its slowest (no key scale rate): 39.3 s at rate 1,
 * half as long at each rate above; at rate 0 the sound never fades. */
static const uint32_t release_clocks[16] = {0,       46868946, 23434473, 11717236, 5858618, 2929309,
                                            1464655, 732327,   366164,   183082,   91541,   45770,
                                            22885,   11443,    5721,     2861};

/* An attack this slow or slower (176 ms and more to full level) swells
 * from silence in a General MIDI render's voice. Where the instrument's
 * release is also this slow or slower (its notes ring for seconds after
 * their note-off), a note on a voice taken again would swell only from
 * where the last note's release has got to: that note is cut first. (A
 * faster release has mostly died by the time its voice is taken again.) */
#define SLOW_ATTACK_RATE 5
#define SLOW_RELEASE_RATE 4
/* PIT clocks a cut takes at the fastest release, from full level to
 * silence (about 4 ms), with room to spare: 6 ms. */
#define CUT_CLOCKS 7159u

/* Drum kits: a program change on channel 10 picks the kit. Every kit plays
 * the bank's one set of drums; the room, power, electronic, analogue, jazz
 * and brush kits, whose drums a General MIDI render plays louder or softer
 * than its standard kit's, play those keys louder or softer by the
 * difference measured there (each key struck alone at velocity 110, in
 * total-level steps of 0.75 dB, negative for softer; keys 35-75). Any other
 * kit number plays the standard kit, as that render does for the kits its
 * sounds do not have (the orchestra kit's keys are other instruments
 * altogether: it plays the standard kit too). */
#define KIT_FIRST_KEY 35
#define KIT_KEYS 41 /* keys 35-75: bass drums to claves */

typedef struct DrumKit {
    uint8_t program;
    int8_t steps[KIT_KEYS];
} DrumKit;

static const DrumKit drum_kits[] = {
    {8,                                                /* room */
     {3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0,  /* 35-50 */
      5, 5, 4, 0, 5, 0, 5, 0, 5, 0, 0, 0, 0, 0, 0, 0,  /* 51-66 */
      0, 0, 0, 0, 0, 0, 0, 0, 0}},                     /* 67-75 */
    {16,                                               /* power */
     {6, 9, 0, 2, 0, 5, 0, 4, -2, 4, 5, 4, 5, 4, 4, 5, /* 35-50 */
      4, 4, 4, 0, 4, 0, 4, 0, 4,  0, 0, 0, 0, 0, 0, 0, /* 51-66 */
      0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {24,                                               /* electronic */
     {8, 6, 0, 4, 0, 7, 0, 4, -1, 4, 3, 4, 3, 2, 4, 2, /* 35-50 */
      4, 4, 4, 0, 4, 0, 4, 0, 4,  0, 0, 0, 0, 0, 0, 0, /* 51-66 */
      0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {25, /* analogue: the General MIDI render's kit has no vibraslap nor
          * timbales (58, 65, 66); ours plays the standard kit's */
     {13, 16, 0, 5, 9, 6,  10, 20, 7, 23, 12, 23, 14, 14, 4, 12, /* 35-50 */
      19, 4,  4, 0, 4, 15, 4,  0,  4, 0,  0,  21, 15, 15, 0, 0,  /* 51-66 */
      0,  0,  0, 0, 0, 0,  0,  0,  9}},
    {32,                                               /* jazz */
     {6, 6, 0, -3, 0, 0, 0, 4, 0, 4, 0, 4, 0, 0, 4, 0, /* 35-50 */
      4, 4, 4, 0,  4, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, /* 51-66 */
      0, 0, 0, 0,  0, 0, 0, 0, 0}},
    {40,                                                   /* brush */
     {6, 6, 0, -10, -6, -10, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, /* 35-50 */
      4, 4, 4, 0,   4,  0,   4, 0, 4, 0, 0, 0, 0, 0, 0, 0, /* 51-66 */
      0, 0, 0, 0,   0,  0,   0, 0, 0}},
};

static int8_t kit_steps(unsigned kit, unsigned key) {
    if (key < KIT_FIRST_KEY || key >= KIT_FIRST_KEY + KIT_KEYS) return 0;
    for (unsigned i = 0; i < sizeof drum_kits / sizeof drum_kits[0]; i++) {
        if (drum_kits[i].program == kit) return drum_kits[i].steps[key - KIT_FIRST_KEY];
    }
    return 0;
}

/* ------------------------------------------------------------ registers */

static unsigned operator_reg(unsigned base, unsigned voice, int carrier) {
    const unsigned bank = voice >= OPL3_CHANNELS_PER_BANK ? OPL3_BANK1 : 0;
    const unsigned offset = modulator_offsets[voice % OPL3_CHANNELS_PER_BANK];
    return bank + base + offset + (carrier ? OPL3_CARRIER_DISTANCE : 0);
}

static unsigned channel_reg(unsigned base, unsigned voice) {
    return OPL3_CHANNEL_REG(base, voice);
}

/* A note whose channel volume, expression or music volume is 0: it keeps
 * its voice but none of the voice's output reaches the speakers (the total
 * level alone only gets to 47 dB down). */
static int muted(const FmVoice* v) {
    const MidiChannel* ch = &isr_channels[v->channel];
    return ch->volume == 0 || ch->expression == 0 || master_volume == 0;
}

/* Attenuation of a note in total-level steps, before the instrument's own
 * level: velocity, channel volume and expression on the MIDI value curve,
 * and the music volume on its own curve (midi_loudness.h), as the General
 * MIDI driver's synthesiser hears them; less for a drum its kit plays
 * louder (negative: louder than the instrument). */
static int note_attenuation(const FmVoice* v) {
    const MidiChannel* ch = &isr_channels[v->channel];
    const unsigned steps =
        (unsigned)vn_midi_value_attenuation[v->velocity] + vn_midi_value_attenuation[ch->volume] +
        vn_midi_value_attenuation[ch->expression] + vn_music_volume_attenuation[master_volume];
    return (int)((steps + LOUDNESS_STEPS_PER_LEVEL / 2) / LOUDNESS_STEPS_PER_LEVEL) - v->kit_steps;
}

/* An instrument's level byte with the note's attenuation (negative:
 * louder, up to the chip's full level). */
static unsigned scaled_level(uint8_t level_byte, int attenuation) {
    int level = (int)(level_byte & VN_INST_LEVEL_MASK) + attenuation;
    if (level < 0) level = 0;
    if (level > (int)OPL3_LEVEL_SILENT) level = (int)OPL3_LEVEL_SILENT;
    return (level_byte & VN_INST_KSL_MASK) | (unsigned)level;
}

static int is_additive(const uint8_t* instrument) {
    return (instrument[VN_INST_FEEDBACK_CONNECTION] & VN_INST_CONNECTION_ADDITIVE) != 0;
}

static void write_levels(unsigned index) {
    const FmVoice* v = &isr_voices[index];
    const int attenuation = muted(v) ? (int)OPL3_LEVEL_SILENT : note_attenuation(v);
    const uint8_t* inst = v->instrument;
    const uint8_t mod_level = inst[VN_INST_MOD_LEVEL];
    /* The modulator is heard only in additive connection; in FM its level
     * is the timbre's and stays as the bank has it. */
    opl_write(operator_reg(OPL3_REG_LEVEL, index, 0),
              is_additive(inst) ? scaled_level(mod_level, attenuation) : mod_level);
    opl_write(operator_reg(OPL3_REG_LEVEL, index, 1),
              scaled_level(inst[VN_INST_CAR_LEVEL], attenuation));
}

static unsigned pan_outputs(unsigned pan) {
    if (pan < PAN_LEFT_BELOW) return OPL3_OUTPUT_LEFT;
    if (pan > PAN_RIGHT_ABOVE) return OPL3_OUTPUT_RIGHT;
    return OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT;
}

static void write_feedback(unsigned index) {
    FmVoice* v = &isr_voices[index];
    const unsigned feedback = v->instrument[VN_INST_FEEDBACK_CONNECTION] & 0x0Fu;
    const unsigned outputs = muted(v) ? 0 : pan_outputs(isr_channels[v->channel].pan);
    opl_write(channel_reg(OPL3_REG_FEEDBACK, index), feedback | outputs);
    v->outputs_on = outputs != 0;
}

/* A keyed-off operator at its largest attenuation still swings by one step
 * of the chip's output at its pitch, a faint hum of the voice's last note
 * (about -86 dBFS) that stays until the voice plays again: once its release
 * is over, the voice's outputs are turned off. The next note on the voice
 * turns them on again (write_feedback). */
static void turn_outputs_off(unsigned index) {
    const uint8_t* inst = isr_voices[index].instrument;
    const unsigned feedback = inst != 0 ? inst[VN_INST_FEEDBACK_CONNECTION] & 0x0Fu : 0;
    opl_write(channel_reg(OPL3_REG_FEEDBACK, index), feedback);
    isr_voices[index].outputs_on = 0;
}

static void write_instrument(unsigned index) {
    const uint8_t* inst = isr_voices[index].instrument;
    for (int carrier = 0; carrier <= 1; carrier++) {
        const uint8_t* op = inst + (carrier ? VN_INST_OPERATOR_BYTES : 0);
        opl_write(operator_reg(OPL3_REG_CHARACTER, index, carrier), op[VN_INST_MOD_CHARACTER]);
        opl_write(operator_reg(OPL3_REG_ATTACK_DECAY, index, carrier),
                  op[VN_INST_MOD_ATTACK_DECAY]);
        opl_write(operator_reg(OPL3_REG_SUSTAIN_RELEASE, index, carrier),
                  op[VN_INST_MOD_SUSTAIN_RELEASE]);
        opl_write(operator_reg(OPL3_REG_WAVEFORM, index, carrier), op[VN_INST_MOD_WAVEFORM]);
    }
    write_levels(index);
    write_feedback(index);
}

/* F-number and block of a pitch in 1/32 semitone from note 0. */
static void pitch_registers(int pitch, unsigned* fnum, unsigned* block) {
    if (pitch < 0) pitch = 0;
    if (pitch > MAX_PITCH) pitch = MAX_PITCH;
    const int octave = pitch / VN_PITCH_STEPS_PER_OCTAVE;
    unsigned f = vn_fnum_table[pitch % VN_PITCH_STEPS_PER_OCTAVE];
    /* The table holds the octave of notes 12-23 at block 0. */
    int b = octave - 1;
    if (b < 0) {
        f >>= 1;
        b = 0;
    }
    while (b > MAX_BLOCK) {
        f <<= 1;
        b--;
    }
    if (f > MAX_FNUM) f = MAX_FNUM;
    *fnum = f;
    *block = (unsigned)b;
}

/* The bend of a channel in 1/32 semitone: 8192 steps of bend are its whole
 * range, rounded to the nearest step either way (16383 reaches the range
 * within half a step). */
static int bend_steps(const MidiChannel* ch) {
    const int range_cents = ch->bend_semitones * CENTS_PER_SEMITONE + ch->bend_cents;
    const int den = MIDI_BEND_CENTRE * CENTS_PER_SEMITONE;
    const int num = ((int)ch->bend - MIDI_BEND_CENTRE) * range_cents * VN_PITCH_STEPS_PER_SEMITONE;
    return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

static int voice_pitch(const FmVoice* v) {
    int pitch = v->note * VN_PITCH_STEPS_PER_SEMITONE;
    if (v->channel != MIDI_PERCUSSION_CHANNEL) pitch += bend_steps(&isr_channels[v->channel]);
    return pitch;
}

/* A voice waiting for its key-on (on_due) gets its pitch but stays keyed
 * off until synth_tick starts it. */
static void write_pitch(unsigned index, int key_on) {
    FmVoice* v = &isr_voices[index];
    if (v->on_due) key_on = 0;
    unsigned fnum, block;
    pitch_registers(voice_pitch(v), &fnum, &block);
    v->key_block = (uint8_t)((block << OPL3_BLOCK_SHIFT) | ((fnum >> 8) & OPL3_FNUM_HIGH_MASK));
    opl_write(channel_reg(OPL3_REG_FNUM_LOW, index), fnum & 0xFFu);
    opl_write(channel_reg(OPL3_REG_KEY_BLOCK, index), v->key_block | (key_on ? OPL3_KEY_ON : 0));
}

/* The chip's key code of a voice's pitch: its block and the F-number's top
 * bit, 0-15. */
static unsigned key_code(uint8_t key_block) {
    return ((key_block >> OPL3_BLOCK_SHIFT) & MAX_BLOCK) << 1 | ((key_block >> 1) & 1u);
}

/* How long one operator's release takes at most. With key scale rate set,
 * the rate rises by one for every four steps of the key code. */
static uint32_t operator_release_clocks(uint8_t character, uint8_t sustain_release,
                                        uint8_t key_block) {
    unsigned rate = sustain_release & OPL3_RELEASE_MASK;
    if (rate == 0) return 0;
    if (character & OPL3_CHARACTER_KSR) rate += key_code(key_block) / 4;
    return release_clocks[rate > 15 ? 15 : rate];
}

/* How long a keyed-off voice still sounds, at most: the slowest release of
 * the operators heard, from full level (0: it never fades). */
static uint32_t fade_clocks(const FmVoice* v) {
    const uint8_t* inst = v->instrument;
    if (inst == 0) return CUT_CLOCKS;
    const uint32_t carrier = operator_release_clocks(
        inst[VN_INST_CAR_CHARACTER], inst[VN_INST_CAR_SUSTAIN_RELEASE], v->key_block);
    if (!is_additive(inst)) return carrier;
    const uint32_t modulator = operator_release_clocks(
        inst[VN_INST_MOD_CHARACTER], inst[VN_INST_MOD_SUSTAIN_RELEASE], v->key_block);
    if (carrier == 0 || modulator == 0) return 0;
    return modulator > carrier ? modulator : carrier;
}

static void key_off(unsigned index) {
    FmVoice* v = &isr_voices[index];
    opl_write(channel_reg(OPL3_REG_KEY_BLOCK, index), v->key_block);
    v->off_clock = isr_clock;
    v->fade_clocks = fade_clocks(v);
    v->keyed = 0;
    v->off_due = 0;
    v->on_due = 0;
    v->pedal_held = 0;
    v->stamp = ++isr_stampCounter;
}

/* How long a drum's key stays on at least: until the attack of every
 * operator heard has reached full level, and into the next Tick, so that
 * the chip has seen the key on. */
static uint32_t attack_hold_clocks(const uint8_t* inst) {
    uint32_t hold = attack_clocks[inst[VN_INST_CAR_ATTACK_DECAY] >> OPL3_ATTACK_SHIFT];
    if (is_additive(inst)) {
        const uint32_t mod = attack_clocks[inst[VN_INST_MOD_ATTACK_DECAY] >> OPL3_ATTACK_SHIFT];
        if (mod > hold) hold = mod;
    }
    return hold + 1;
}

static int slow_swell_and_ring(const uint8_t* inst) {
    int attack = inst[VN_INST_CAR_ATTACK_DECAY] >> OPL3_ATTACK_SHIFT;
    int release = inst[VN_INST_CAR_SUSTAIN_RELEASE] & OPL3_RELEASE_MASK;
    if (is_additive(inst)) {
        const int mod_attack = inst[VN_INST_MOD_ATTACK_DECAY] >> OPL3_ATTACK_SHIFT;
        const int mod_release = inst[VN_INST_MOD_SUSTAIN_RELEASE] & OPL3_RELEASE_MASK;
        if (mod_attack > attack) attack = mod_attack;
        if (mod_release > release) release = mod_release;
    }
    return attack <= SLOW_ATTACK_RATE && release <= SLOW_RELEASE_RATE;
}

static int attack_sounded(const FmVoice* v) {
    return isr_clock - v->on_clock >= attack_hold_clocks(v->instrument);
}

/* The voice's sound is over within CUT_CLOCKS. A keyed voice is keyed
 * off; one keyed off already keeps its place among the free voices (its
 * stamp stays its key-off's), so that a voice long silent is still taken
 * before one whose note still rings: a busy hi-hat, stopping its silent
 * voices again at every strike, once made a ringing cymbal's voice the
 * oldest free one. */
static void end_within_cut(unsigned index) {
    FmVoice* v = &isr_voices[index];
    if (v->keyed) {
        key_off(index);
    } else {
        v->off_clock = isr_clock;
    }
    v->fade_clocks = CUT_CLOCKS;
}

/* Key off with the sound cut: silent level and fastest release first. */
static void cut_voice(unsigned index) {
    opl_write(operator_reg(OPL3_REG_LEVEL, index, 0), OPL3_LEVEL_SILENT);
    opl_write(operator_reg(OPL3_REG_LEVEL, index, 1), OPL3_LEVEL_SILENT);
    opl_write(operator_reg(OPL3_REG_SUSTAIN_RELEASE, index, 0), SUSTAIN_RELEASE_CUT);
    opl_write(operator_reg(OPL3_REG_SUSTAIN_RELEASE, index, 1), SUSTAIN_RELEASE_CUT);
    end_within_cut(index);
}

/* Key off with the fastest release: the sound stops within a few
 * milliseconds from where it is, without the click of a jump to silence. */
static void choke_voice(unsigned index) {
    opl_write(operator_reg(OPL3_REG_SUSTAIN_RELEASE, index, 0), SUSTAIN_RELEASE_CUT);
    opl_write(operator_reg(OPL3_REG_SUSTAIN_RELEASE, index, 1), SUSTAIN_RELEASE_CUT);
    end_within_cut(index);
}

/* A drum key stops the other keys of its exclusive class (midi.h) still
 * sounding, keyed or ringing in their release, as a closed hi-hat stops an
 * open one. */
static void stop_exclusive_drums(unsigned key) {
    const unsigned drum_class = midi_gm_drum_exclusive_class(key);
    if (drum_class == 0) return;
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        const FmVoice* v = &isr_voices[i];
        if (v->instrument != 0 && v->channel == MIDI_PERCUSSION_CHANNEL && v->key != key &&
            midi_gm_drum_exclusive_class(v->key) == drum_class)
            choke_voice(i);
    }
}

/* ------------------------------------------------------------ allocation */

/* Wrap-safe: stamp a is older than stamp b. */
static int older(uint32_t a, uint32_t b) {
    return (int32_t)(a - b) < 0;
}

static int oldest_voice(int want_keyed, int want_pedal_held) {
    int best = -1;
    for (int i = 0; i < OPL3_CHANNELS; i++) {
        const FmVoice* v = &isr_voices[i];
        if (v->keyed != want_keyed) continue;
        if (want_keyed && v->pedal_held != want_pedal_held) continue;
        if (best < 0 || older(v->stamp, isr_voices[best].stamp)) best = i;
    }
    return best;
}

static unsigned allocate_voice(void) {
    int index = oldest_voice(0, 0);
    if (index < 0) index = oldest_voice(1, 1);
    if (index < 0) index = oldest_voice(1, 0);
    return (unsigned)index;
}

static int find_sounding(unsigned channel, unsigned key) {
    for (int i = 0; i < OPL3_CHANNELS; i++) {
        const FmVoice* v = &isr_voices[i];
        if (v->keyed && v->channel == channel && v->key == key) return i;
    }
    return -1;
}

/* ------------------------------------------------------------ channel state */

static void reset_channel(MidiChannel* ch) {
    ch->program = 0;
    ch->volume = MIDI_GM_DEFAULT_VOLUME;
    ch->expression = MIDI_GM_DEFAULT_EXPRESSION;
    ch->pan = MIDI_GM_DEFAULT_PAN;
    ch->sustain = 0;
    ch->bend = MIDI_BEND_CENTRE;
    ch->rpn_msb = MIDI_RPN_NULL;
    ch->rpn_lsb = MIDI_RPN_NULL;
    ch->bend_semitones = MIDI_GM_DEFAULT_BEND_SEMITONES;
    ch->bend_cents = 0;
}

static void release_pedal_held(unsigned channel) {
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        if (isr_voices[i].keyed && isr_voices[i].pedal_held && isr_voices[i].channel == channel)
            key_off(i);
    }
}

static void notes_off(unsigned channel) {
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        if (isr_voices[i].keyed && isr_voices[i].channel == channel)
            seq_out_note_off(channel, isr_voices[i].key);
    }
}

/* Every note of the channel goes silent at once, those already released and
 * still ringing in their release too. */
static void sound_off(unsigned channel) {
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        if (isr_voices[i].instrument != 0 && isr_voices[i].channel == channel) cut_voice(i);
    }
}

static void refresh_levels(int channel) {
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        if (isr_voices[i].keyed && (channel < 0 || isr_voices[i].channel == (unsigned)channel)) {
            write_levels(i);
            write_feedback(i); /* a muted note's outputs are off */
        }
    }
}

static void refresh_pitch(unsigned channel) {
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        if (isr_voices[i].keyed && isr_voices[i].channel == channel) write_pitch(i, 1);
    }
}

static void refresh_pan(unsigned channel) {
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        if (isr_voices[i].keyed && isr_voices[i].channel == channel) write_feedback(i);
    }
}

/* Data entry (CC6 MSB, CC38 LSB) for the registered parameter selected; only
 * the pitch-bend range is one we keep. */
static void data_entry(unsigned channel, int lsb, unsigned value) {
    MidiChannel* ch = &isr_channels[channel];
    if (ch->rpn_msb != RPN_BEND_RANGE || ch->rpn_lsb != RPN_BEND_RANGE) return;
    if (lsb) {
        ch->bend_cents = (uint8_t)(value < CENTS_PER_SEMITONE ? value : CENTS_PER_SEMITONE - 1);
    } else {
        ch->bend_semitones =
            (uint8_t)(value < VN_MAX_BEND_SEMITONES ? value : VN_MAX_BEND_SEMITONES);
    }
    if (channel != MIDI_PERCUSSION_CHANNEL) refresh_pitch(channel);
}

/* ------------------------------------------------------------ interface */

void synth_silence(void) {
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) cut_voice(i);
}

void seq_out_release_all(void) {
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        if (isr_voices[i].keyed) key_off(i);
    }
}

/* The chip takes every register write at once: nothing ever waits. */
int seq_out_flush(void) {
    return 1;
}

/* The driver file stays loaded from one session to the next: a new Init
 * starts from voices that have never sounded, as the chip it resets, and
 * keeps no pointer into the last session's bank. */
void synth_init_chip(void) {
    static const FmVoice unused_voice;
    current_bank = 0;
    isr_clock = 0;
    isr_stampCounter = 0;
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        isr_voices[i] = unused_voice;
        opl_write(channel_reg(OPL3_REG_FEEDBACK, i), OPL3_OUTPUT_LEFT | OPL3_OUTPUT_RIGHT);
        isr_voices[i].outputs_on = 1;
        cut_voice(i);
    }
}

void synth_start(const InstrumentBank* bank) {
    current_bank = bank;
    for (unsigned c = 0; c < MIDI_CHANNELS; c++) reset_channel(&isr_channels[c]);
}

/* A note whose voice's last note has been cut long enough: its release
 * rates as the instrument has them, then its key on, from silence. */
static void start_due_voice(unsigned index) {
    FmVoice* v = &isr_voices[index];
    const uint8_t* inst = v->instrument;
    opl_write(operator_reg(OPL3_REG_SUSTAIN_RELEASE, index, 0), inst[VN_INST_MOD_SUSTAIN_RELEASE]);
    opl_write(operator_reg(OPL3_REG_SUSTAIN_RELEASE, index, 1), inst[VN_INST_CAR_SUSTAIN_RELEASE]);
    v->on_due = 0;
    v->on_clock = isr_clock;
    write_pitch(index, 1);
}

/* Volume 0 fades every voice out from where it is, without the click of a
 * jump to silence; synth_tick turns the outputs off once the fade is over. */
static void fade_to_silence(void) {
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) choke_voice(i);
}

static int fade_is_over(const FmVoice* v) {
    return !v->keyed && !v->on_due && v->outputs_on && v->fade_clocks != 0 &&
           isr_clock - v->off_clock >= v->fade_clocks;
}

void synth_tick(uint32_t tick_clocks) {
    isr_clock += tick_clocks;
    for (unsigned i = 0; i < OPL3_CHANNELS; i++) {
        FmVoice* v = &isr_voices[i];
        if (v->on_due && isr_clock - v->on_clock >= CUT_CLOCKS) start_due_voice(i);
        if (v->keyed && v->off_due && attack_sounded(v)) seq_out_note_off(v->channel, v->key);
        if (fade_is_over(v)) turn_outputs_off(i);
    }
}

void synth_set_master_volume(int volume) {
    const int was = master_volume;
    master_volume = volume;
    if (volume == 0) {
        if (was != 0) fade_to_silence();
    } else {
        refresh_levels(-1);
    }
}

void seq_out_note_on(unsigned channel, unsigned key, unsigned velocity) {
    if (velocity == 0) {
        seq_out_note_off(channel, key);
        return;
    }
    if (current_bank == 0 || master_volume == 0) return;
    const uint8_t* inst;
    int note;
    if (channel == MIDI_PERCUSSION_CHANNEL) {
        if ((current_bank->byte31[key] & VN_PERC_HAS_SOUND) == 0) return;
        stop_exclusive_drums(key);
        inst = current_bank->set2Data[key];
        note = current_bank->byte28[key];
    } else {
        inst = current_bank->set1Data[isr_channels[channel].program];
        note = (int)key;
    }
    note += (int8_t)inst[VN_INST_NOTE_OFFSET];
    if (note < 0) note = 0;
    if (note > MAX_NOTE) note = MAX_NOTE;

    /* The same key again on the channel takes over its own voice. */
    int found = find_sounding(channel, key);
    const unsigned index = found >= 0 ? (unsigned)found : allocate_voice();
    FmVoice* v = &isr_voices[index];
    /* A slow melodic swell on a voice that has sounded before starts once
     * that sound is cut (a drum is struck at once, whatever it follows). */
    const int cut_first =
        v->instrument != 0 && channel != MIDI_PERCUSSION_CHANNEL && slow_swell_and_ring(inst);
    if (cut_first) {
        choke_voice(index);
    } else if (v->keyed) {
        key_off(index);
    }
    v->instrument = inst;
    v->channel = (uint8_t)channel;
    v->key = (uint8_t)key;
    v->velocity = (uint8_t)velocity;
    v->kit_steps =
        channel == MIDI_PERCUSSION_CHANNEL ? kit_steps(isr_channels[channel].program, key) : 0;
    v->note = (uint8_t)note;
    v->on_due = (uint8_t)cut_first;
    write_instrument(index);
    if (cut_first) {
        /* The instrument's own release rates wait for the key-on. */
        opl_write(operator_reg(OPL3_REG_SUSTAIN_RELEASE, index, 0), SUSTAIN_RELEASE_CUT);
        opl_write(operator_reg(OPL3_REG_SUSTAIN_RELEASE, index, 1), SUSTAIN_RELEASE_CUT);
    }
    write_pitch(index, 1);
    v->keyed = 1;
    v->pedal_held = 0;
    v->off_due = 0;
    v->on_clock = isr_clock;
    v->stamp = ++isr_stampCounter;
}

void seq_out_note_off(unsigned channel, unsigned key) {
    const int index = find_sounding(channel, key);
    if (index < 0) return;
    /* A drum is struck whole: ended before its attack has sounded, it
     * would be silent. synth_tick keys it off once it has. */
    if (channel == MIDI_PERCUSSION_CHANNEL && !attack_sounded(&isr_voices[index])) {
        isr_voices[index].off_due = 1;
        return;
    }
    if (isr_channels[channel].sustain) {
        isr_voices[index].pedal_held = 1;
        return;
    }
    key_off((unsigned)index);
}

void seq_out_control(unsigned channel, unsigned controller, unsigned value) {
    MidiChannel* ch = &isr_channels[channel];
    switch (controller) {
        case MIDI_CC_VOLUME:
            ch->volume = (uint8_t)value;
            refresh_levels((int)channel);
            break;
        case MIDI_CC_EXPRESSION:
            ch->expression = (uint8_t)value;
            refresh_levels((int)channel);
            break;
        case MIDI_CC_PAN:
            ch->pan = (uint8_t)value;
            refresh_pan(channel);
            break;
        case MIDI_CC_SUSTAIN:
            ch->sustain = value >= MIDI_SUSTAIN_ON_THRESHOLD;
            if (!ch->sustain) release_pedal_held(channel);
            break;
        case MIDI_CC_ALL_SOUND_OFF:
            sound_off(channel);
            break;
        case MIDI_CC_RPN_MSB:
            ch->rpn_msb = (uint8_t)value;
            break;
        case MIDI_CC_RPN_LSB:
            ch->rpn_lsb = (uint8_t)value;
            break;
        case MIDI_CC_NRPN_MSB:
        case MIDI_CC_NRPN_LSB:
            /* Non-registered parameters are not ours: data entry now goes
             * nowhere. */
            ch->rpn_msb = MIDI_RPN_NULL;
            ch->rpn_lsb = MIDI_RPN_NULL;
            break;
        case MIDI_CC_DATA_ENTRY_MSB:
            data_entry(channel, 0, value);
            break;
        case MIDI_CC_DATA_ENTRY_LSB:
            data_entry(channel, 1, value);
            break;
        case MIDI_CC_RESET_CONTROLLERS:
            /* Volume, pan and the bend range stay, as MIDI asks of this
             * message; the parameter selection goes back to none. */
            ch->expression = MIDI_GM_DEFAULT_EXPRESSION;
            ch->sustain = 0;
            ch->bend = MIDI_BEND_CENTRE;
            ch->rpn_msb = MIDI_RPN_NULL;
            ch->rpn_lsb = MIDI_RPN_NULL;
            release_pedal_held(channel);
            refresh_levels((int)channel);
            refresh_pitch(channel);
            break;
        default:
            if (controller >= MIDI_CC_ALL_NOTES_OFF && controller <= MIDI_CC_POLY_ON)
                notes_off(channel);
            break;
    }
}

void seq_out_program(unsigned channel, unsigned program) {
    isr_channels[channel].program = (uint8_t)program;
}

void seq_out_pitch_bend(unsigned channel, unsigned value14) {
    isr_channels[channel].bend = (uint16_t)value14;
    if (channel != MIDI_PERCUSSION_CHANNEL) refresh_pitch(channel);
}

void seq_out_sysex(const uint8_t* data, uint32_t length) {
    if (!midi_is_reset_sysex(data, length)) return;
    seq_out_release_all();
    for (unsigned c = 0; c < MIDI_CHANNELS; c++) reset_channel(&isr_channels[c]);
}
