/* Exact-time song sequencer; see sequencer.h. */
#include "driverfiles/common/sequencer.h"

#include "chips/midi.h"
#include "driverfiles/common/midi_events.h"

/* Every message a Tick may hand on fits in one Tick's bytes. */
_Static_assert(1u + MIDI_SYSEX_MAX_BYTES + 1u <= VN_SEQ_BYTES_PER_TICK,
               "the longest system-exclusive message fits in one Tick");

/* Waiting longer than this (in the units of sequencer.h) is waiting for
 * ever; capping keeps the arithmetic from overflowing on absurd delta times. */
#define MAX_OWED ((int64_t)1 << 62)

typedef struct Track {
    VnMidiReader reader;
    VnMidiEvent next;   /* its next event, read ahead */
    uint64_t next_tick; /* MIDI tick of that event in this pass */
    uint8_t ended;
} Track;

typedef struct Sequencer {
    const SongRecord* song;
    int32_t track_count;
    /* Time is counted in units of 1/(VN_SEQ_PIT_CLOCK_HZ x units_den) s: a
     * MIDI tick (midi_tick / units_den s) is midi_tick x VN_SEQ_PIT_CLOCK_HZ
     * of them, a timer tick (divisor / VN_SEQ_PIT_CLOCK_HZ s) divisor x
     * units_den. */
    uint64_t units_den;
    uint32_t midi_tick;  /* tempo in us (metrical), or the SMPTE numerator */
    uint8_t fixed_tempo; /* SMPTE or fallback division: tempo events ignored */
    uint64_t position;   /* MIDI ticks since the start of this pass */
    int64_t owed;        /* time not yet played, in the units above */
    uint32_t divisor;    /* PIT clocks per timer tick */
    int32_t passes;      /* 0 = not playing */
    Track tracks[VN_MAX_TRACKS];
} Sequencer;

static Sequencer isr_seq = {0, 0,
                            0, 0,
                            0, 0,
                            0, VN_SEQ_DEFAULT_DIVISOR,
                            0, {{{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0}}};

/* ------------------------------------------------------------ track reading */

/* Reads the track's next event ahead; ends the track when there is none. */
static void read_ahead(Track* t) {
    if (!vn_midi_next_event(&t->reader, &t->next)) {
        t->ended = 1;
        return;
    }
    t->next_tick += t->next.delta;
}

static void rewind_track(Track* t) {
    vn_midi_reader_init(&t->reader, t->reader.data, t->reader.length);
    t->next_tick = 0;
    t->ended = 0;
    read_ahead(t);
}

/* ------------------------------------------------------------ events */

static void channel_message(uint8_t status, uint8_t d1, uint8_t d2) {
    const unsigned channel = status & MIDI_CHANNEL_MASK;
    switch (status & MIDI_KIND_MASK) {
        case MIDI_NOTE_OFF:
            seq_out_note_off(channel, d1);
            break;
        case MIDI_NOTE_ON:
            seq_out_note_on(channel, d1, d2);
            break;
        case MIDI_CONTROL:
            seq_out_control(channel, d1, d2);
            break;
        case MIDI_PROGRAM:
            seq_out_program(channel, d1);
            break;
        case MIDI_PITCH_BEND:
            seq_out_pitch_bend(channel, (unsigned)d1 | ((unsigned)d2 << 7));
            break;
        default: /* key and channel pressure: not played */
            break;
    }
}

/* A system-exclusive event's data bytes, its closing F7 not counted. */
static uint32_t sysex_data_bytes(const VnMidiEvent* e) {
    const uint32_t n = e->payload_length;
    return n > 0 && e->payload[n - 1] == MIDI_SYSEX_END ? n - 1 : n;
}

/* A system-exclusive message (F0) that a synthesiser of ours takes. */
static int sysex_played(const VnMidiEvent* e) {
    return e->kind == VN_MIDI_EVENT_SYSEX && e->status == MIDI_SYSEX &&
           sysex_data_bytes(e) <= MIDI_SYSEX_MAX_BYTES;
}

/* The MIDI bytes the event hands on: a channel message's status and data,
 * a system-exclusive message's F0, data and F7; nothing for the rest. */
static uint32_t message_bytes(const VnMidiEvent* e) {
    if (e->kind == VN_MIDI_EVENT_CHANNEL) return 1u + midi_data_bytes(e->status);
    if (sysex_played(e)) return 2u + sysex_data_bytes(e);
    return 0;
}

/* Plays the track's next event and reads the one after it. */
static void track_event(Track* t) {
    const VnMidiEvent* e = &t->next;
    switch (e->kind) {
        case VN_MIDI_EVENT_CHANNEL:
            channel_message(e->status, e->data1, e->data2);
            break;
        case VN_MIDI_EVENT_SYSEX:
            if (sysex_played(e)) seq_out_sysex(e->payload, e->payload_length);
            break;
        case VN_MIDI_EVENT_META:
            if (e->tempo_us != 0 && !isr_seq.fixed_tempo) isr_seq.midi_tick = e->tempo_us;
            break;
        case VN_MIDI_EVENT_END_OF_TRACK:
            t->ended = 1;
            return;
        default: /* system common and real-time bytes: nothing to play */
            break;
    }
    read_ahead(t);
}

/* ------------------------------------------------------------ timing */

static uint32_t read_be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static void rewind_song(void) {
    isr_seq.position = 0;
    if (!isr_seq.fixed_tempo) isr_seq.midi_tick = VN_MIDI_DEFAULT_TEMPO_US;
    for (int i = 0; i < isr_seq.track_count; i++) rewind_track(&isr_seq.tracks[i]);
}

/* The earliest next event of the tracks still playing; 0 when all ended. */
static int next_event_tick(uint64_t* tick) {
    int found = 0;
    for (int i = 0; i < isr_seq.track_count; i++) {
        const Track* t = &isr_seq.tracks[i];
        if (t->ended) continue;
        if (!found || t->next_tick < *tick) *tick = t->next_tick;
        found = 1;
    }
    return found;
}

/* What one Tick may still play. */
typedef struct TickBudget {
    int events;
    uint32_t bytes;
} TickBudget;

/* Plays the events due at the position while the budget lasts and the
 * output takes them; gives 0 when one had to wait for the next Tick. */
static int play_events_at_position(TickBudget* budget) {
    for (int i = 0; i < isr_seq.track_count; i++) {
        Track* t = &isr_seq.tracks[i];
        while (!t->ended && t->next_tick == isr_seq.position) {
            const uint32_t bytes = message_bytes(&t->next);
            if (budget->events == 0 || bytes > budget->bytes || !seq_out_flush()) return 0;
            budget->events--;
            budget->bytes -= bytes;
            track_event(t);
        }
    }
    return 1;
}

/* Every track has ended: start the song again, or stop an empty one. Gives
 * 0 when this tick should play nothing more. */
static int song_ended(int* restarted) {
    if (isr_seq.position == 0) {
        isr_seq.passes = 0;
        seq_out_release_all();
        return 0;
    }
    if (*restarted) {
        /* A song shorter than one timer tick: start it at the next one. */
        isr_seq.owed = 0;
        return 0;
    }
    *restarted = 1;
    seq_out_release_all();
    rewind_song();
    isr_seq.passes++;
    return 1;
}

/* Plays what is due by the time owed, as far as the Tick's budget goes. */
static void play_due_events(void) {
    int restarted = 0;
    TickBudget budget = {VN_SEQ_EVENTS_PER_TICK, VN_SEQ_BYTES_PER_TICK};
    for (;;) {
        uint64_t next = 0;
        if (!next_event_tick(&next)) {
            if (!song_ended(&restarted)) return;
            continue;
        }
        const uint64_t wait_ticks = next - isr_seq.position;
        if (wait_ticks > 0) {
            const int64_t per_tick = (int64_t)isr_seq.midi_tick * VN_SEQ_PIT_CLOCK_HZ;
            if ((uint64_t)(isr_seq.owed / per_tick) < wait_ticks) return;
            isr_seq.owed -= (int64_t)wait_ticks * per_tick;
            isr_seq.position = next;
        }
        /* Time owed beyond the budget stays owed: the next Tick goes on. */
        if (!play_events_at_position(&budget)) return;
    }
}

void seq_tick(void) {
    if (isr_seq.passes == 0) return;
    isr_seq.owed += (int64_t)(isr_seq.divisor * isr_seq.units_den);
    if (isr_seq.owed > MAX_OWED) isr_seq.owed = MAX_OWED;
    /* An output still busy with what it was given plays nothing new. */
    if (!seq_out_flush()) return;
    play_due_events();
    seq_out_flush();
}

/* ------------------------------------------------------------ control */

/* The length of a MIDI tick for the division word (midi_events.h). */
static void set_division(int32_t division) {
    VnMidiTiming timing;
    vn_midi_timing(division, &timing);
    isr_seq.units_den = timing.tick_den;
    isr_seq.fixed_tempo = !timing.uses_tempo;
    isr_seq.midi_tick = timing.uses_tempo ? VN_MIDI_DEFAULT_TEMPO_US : timing.tick_num;
}

void seq_start(const SongRecord* song) {
    isr_seq.passes = 0;
    isr_seq.song = song;
    if (song == 0) return;
    int32_t count = song->trackCount;
    if (count < 0) count = 0;
    if (count > VN_MAX_TRACKS) count = VN_MAX_TRACKS;
    isr_seq.track_count = count;
    for (int i = 0; i < count; i++) {
        vn_midi_reader_init(&isr_seq.tracks[i].reader, song->tracks[i],
                            read_be32(&song->chunkHeaders[i][4]));
    }
    set_division(song->division);
    isr_seq.owed = 0;
    rewind_song();
    isr_seq.passes = 1;
}

void seq_stop(void) {
    isr_seq.passes = 0;
    isr_seq.song = 0;
}

void seq_set_rate(int32_t rate_hz) {
    if (rate_hz <= 0) return;
    /* The library programs the PIT with this divisor; the time owed is
     * kept in units that do not depend on it. */
    uint32_t divisor = VN_SEQ_LIBRARY_PIT_HZ / (uint32_t)rate_hz;
    if (divisor == 0) divisor = 1;
    isr_seq.divisor = divisor;
}

uint32_t seq_tick_clocks(void) {
    return isr_seq.divisor;
}

int32_t seq_status(void) {
    return isr_seq.passes;
}
