/* Exact-time song sequencer; see sequencer.h. */
#include "driverfiles/opl3/sequencer.h"

#include "driverfiles/opl3/fm_synth.h"

#define MICROSECONDS_PER_SECOND 1000000
#define MAX_VARLEN_BYTES 4
#define SMPTE_DIVISION_BIT 0x8000
#define MAX_DIVISION 0x7FFF
/* Waiting longer than this (in the units of sequencer.h) is waiting for
 * ever; capping keeps the arithmetic from overflowing on absurd delta times. */
#define MAX_OWED ((int64_t)1 << 62)

#define STATUS_NOTE_OFF 0x80u
#define STATUS_NOTE_ON 0x90u
#define STATUS_POLY_PRESSURE 0xA0u
#define STATUS_CONTROL 0xB0u
#define STATUS_PROGRAM 0xC0u
#define STATUS_CHANNEL_PRESSURE 0xD0u
#define STATUS_PITCH_BEND 0xE0u
#define STATUS_SYSEX 0xF0u
#define STATUS_SYSEX_CONTINUE 0xF7u
#define STATUS_META 0xFFu
#define META_END_OF_TRACK 0x2Fu
#define META_TEMPO 0x51u
#define META_TEMPO_LENGTH 3u

typedef struct Track {
    const uint8_t* data;
    uint32_t length;
    uint32_t pos;
    uint64_t next_tick; /* MIDI tick of its next event in this pass */
    uint8_t running_status;
    uint8_t ended;
} Track;

typedef struct Sequencer {
    const SongRecord* song;
    int32_t track_count;
    uint32_t division;
    uint32_t tempo_us;
    uint8_t fixed_tempo; /* the division forced the fallback: tempo events ignored */
    uint64_t position;   /* MIDI ticks since the start of this pass */
    int64_t owed;        /* time not yet played, in 1/(rate x division x 10^6) s */
    int32_t rate_hz;
    int32_t passes; /* 0 = not playing */
    Track tracks[VN_MAX_TRACKS];
} Sequencer;

static Sequencer seq = {0, 0, 0, 0, 0, 0, 0, VN_SEQ_DEFAULT_RATE_HZ, 0, {{0, 0, 0, 0, 0, 0}}};

/* ------------------------------------------------------------ track reading */

static void end_track(Track* t) {
    t->ended = 1;
}

static int read_byte(Track* t, uint8_t* out) {
    if (t->pos >= t->length) return 0;
    *out = t->data[t->pos++];
    return 1;
}

static int read_varlen(Track* t, uint32_t* out) {
    uint32_t value = 0;
    for (int i = 0; i < MAX_VARLEN_BYTES; i++) {
        uint8_t b;
        if (!read_byte(t, &b)) return 0;
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80u) == 0) {
            *out = value;
            return 1;
        }
    }
    return 0; /* a fifth byte would be needed: not a delta time */
}

static int skip_bytes(Track* t, uint32_t count) {
    if (count > t->length - t->pos) return 0;
    t->pos += count;
    return 1;
}

static void read_delta(Track* t) {
    uint32_t delta;
    if (!read_varlen(t, &delta)) {
        end_track(t);
        return;
    }
    t->next_tick += delta;
}

static void rewind_track(Track* t) {
    t->pos = 0;
    t->next_tick = 0;
    t->running_status = 0;
    t->ended = (t->data == 0 || t->length == 0);
    if (!t->ended) read_delta(t);
}

/* ------------------------------------------------------------ events */

static void channel_message(uint8_t status, uint8_t d1, uint8_t d2) {
    const unsigned channel = status & 0x0Fu;
    switch (status & 0xF0u) {
        case STATUS_NOTE_OFF:
            synth_note_off(channel, d1);
            break;
        case STATUS_NOTE_ON:
            synth_note_on(channel, d1, d2);
            break;
        case STATUS_CONTROL:
            synth_control(channel, d1, d2);
            break;
        case STATUS_PROGRAM:
            synth_program(channel, d1);
            break;
        case STATUS_PITCH_BEND:
            synth_pitch_bend(channel, (unsigned)d1 | ((unsigned)d2 << 7));
            break;
        default: /* key and channel pressure: not played */
            break;
    }
}

static int channel_event(Track* t, uint8_t status) {
    const uint8_t kind = status & 0xF0u;
    const uint32_t count = (kind == STATUS_PROGRAM || kind == STATUS_CHANNEL_PRESSURE) ? 1 : 2;
    if (count > t->length - t->pos) return 0;
    const uint8_t d1 = t->data[t->pos] & 0x7Fu;
    const uint8_t d2 = count == 2 ? (t->data[t->pos + 1] & 0x7Fu) : 0;
    t->pos += count;
    channel_message(status, d1, d2);
    return 1;
}

static int meta_event(Track* t) {
    uint8_t type;
    uint32_t length;
    if (!read_byte(t, &type) || !read_varlen(t, &length)) return 0;
    if (length > t->length - t->pos) return 0;
    if (type == META_END_OF_TRACK) return 0;
    if (type == META_TEMPO && length >= META_TEMPO_LENGTH && !seq.fixed_tempo) {
        const uint8_t* p = t->data + t->pos;
        const uint32_t tempo = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
        if (tempo != 0) seq.tempo_us = tempo;
    }
    t->pos += length;
    return 1;
}

/* Plays the track's next event and reads the delta time after it; ends
 * the track when the event cannot be read. */
static void track_event(Track* t) {
    uint8_t status;
    if (!read_byte(t, &status)) {
        end_track(t);
        return;
    }
    if (status < 0x80u) {
        /* A data byte: the event repeats the running status. */
        if (t->running_status == 0) {
            end_track(t);
            return;
        }
        t->pos--;
        status = t->running_status;
    }
    int ok;
    if (status < STATUS_SYSEX) {
        t->running_status = status;
        ok = channel_event(t, status);
    } else if (status == STATUS_SYSEX || status == STATUS_SYSEX_CONTINUE) {
        uint32_t length;
        ok = read_varlen(t, &length) && skip_bytes(t, length);
    } else if (status == STATUS_META) {
        ok = meta_event(t);
    } else {
        ok = 0; /* system common and real-time bytes have no place in a file */
    }
    if (!ok) {
        end_track(t);
        return;
    }
    read_delta(t);
}

/* ------------------------------------------------------------ timing */

static uint32_t read_be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static void rewind_song(void) {
    seq.position = 0;
    seq.tempo_us = VN_SEQ_DEFAULT_TEMPO_US;
    for (int i = 0; i < seq.track_count; i++) rewind_track(&seq.tracks[i]);
}

/* The earliest next event of the tracks still playing; 0 when all ended. */
static int next_event_tick(uint64_t* tick) {
    int found = 0;
    for (int i = 0; i < seq.track_count; i++) {
        const Track* t = &seq.tracks[i];
        if (t->ended) continue;
        if (!found || t->next_tick < *tick) *tick = t->next_tick;
        found = 1;
    }
    return found;
}

static void play_events_at_position(void) {
    for (int i = 0; i < seq.track_count; i++) {
        Track* t = &seq.tracks[i];
        while (!t->ended && t->next_tick == seq.position) track_event(t);
    }
}

/* Every track has ended: start the song again, or stop an empty one. Gives
 * 0 when this tick should play nothing more. */
static int song_ended(int* restarted) {
    if (seq.position == 0) {
        seq.passes = 0;
        synth_release_all();
        return 0;
    }
    if (*restarted) {
        /* A song shorter than one timer tick: start it at the next one. */
        seq.owed = 0;
        return 0;
    }
    *restarted = 1;
    synth_release_all();
    rewind_song();
    seq.passes++;
    return 1;
}

void seq_tick(void) {
    if (seq.passes == 0) return;
    seq.owed += (int64_t)seq.division * MICROSECONDS_PER_SECOND;
    if (seq.owed > MAX_OWED) seq.owed = MAX_OWED;
    int restarted = 0;
    for (;;) {
        uint64_t next = 0;
        if (!next_event_tick(&next)) {
            if (!song_ended(&restarted)) return;
            continue;
        }
        const uint64_t wait_ticks = next - seq.position;
        if (wait_ticks > 0) {
            const int64_t per_tick = (int64_t)seq.tempo_us * seq.rate_hz;
            if ((uint64_t)(seq.owed / per_tick) < wait_ticks) return;
            seq.owed -= (int64_t)wait_ticks * per_tick;
            seq.position = next;
        }
        play_events_at_position();
    }
}

/* ------------------------------------------------------------ control */

void seq_start(const SongRecord* song) {
    seq.passes = 0;
    seq.song = song;
    if (song == 0) return;
    int32_t count = song->trackCount;
    if (count < 0) count = 0;
    if (count > VN_MAX_TRACKS) count = VN_MAX_TRACKS;
    seq.track_count = count;
    for (int i = 0; i < count; i++) {
        seq.tracks[i].data = song->tracks[i];
        seq.tracks[i].length = read_be32(&song->chunkHeaders[i][4]);
    }
    const int32_t division = song->division;
    seq.fixed_tempo = (division <= 0 || division > MAX_DIVISION || (division & SMPTE_DIVISION_BIT));
    seq.division = seq.fixed_tempo ? VN_SEQ_FALLBACK_DIVISION : (uint32_t)division;
    seq.owed = 0;
    rewind_song();
    seq.passes = 1;
}

void seq_stop(void) {
    seq.passes = 0;
    seq.song = 0;
}

void seq_set_rate(int32_t rate_hz) {
    if (rate_hz <= 0) return;
    const int32_t old = seq.rate_hz;
    /* The time owed keeps its length in seconds under the new unit. */
    const int64_t whole = seq.owed / old;
    if (whole > MAX_OWED / rate_hz) {
        seq.owed = MAX_OWED;
    } else {
        seq.owed = whole * rate_hz + (seq.owed % old) * rate_hz / old;
    }
    seq.rate_hz = rate_hz;
}

int32_t seq_status(void) {
    return seq.passes;
}
