/* The bounds-checked MIDI track event reader; the rules are in midi_events.h. */
#include "driverfiles/common/midi_events.h"

/* Reads a MIDI track one event at a time from a caller's buffer, and converts a file's division
   into a fraction for tick length. The reader holds the position, the running status and an end
   reason; once that reason is set, later calls return 0. Each event starts with a delta time, and
   its status byte then selects the channel, meta, sysex or system path. Payloads point into the
   buffer, so it must outlive the events. */
#define SYSTEM_COMMON_LAST MIDI_TUNE_REQUEST
#define MICROSECONDS_PER_SECOND 1000000u
#define MAX_DIVISION 0x7FFF
#define SMPTE_FPS_24 24
#define SMPTE_FPS_25 25
#define SMPTE_FPS_DROP 29 /* 30000/1001 frames a second */
#define SMPTE_FPS_30 30
#define DROP_FRAME_NUMERATOR 30000u
#define DROP_FRAME_DENOMINATOR 1001u

void vn_midi_reader_init(VnMidiReader* reader, const uint8_t* data, uint32_t length) {
    reader->data = data;
    /* A null buffer counts as empty, so it ends the reader at once and is not dereferenced. */
    reader->length = data != 0 ? length : 0;
    reader->pos = 0;
    reader->running_status = 0;
    reader->end = reader->length == 0 ? VN_MIDI_END_DATA : VN_MIDI_END_NONE;
}

static uint32_t bytes_left(const VnMidiReader* r) {
    /* Cannot wrap below zero, because pos moves forward only after a bounds check. */
    return r->length - r->pos;
}

/* 0 when the number is cut by the data's end, -1 when it is too long. */
static int read_varlen(VnMidiReader* r, uint32_t* out) {
    uint32_t value = 0;
    for (int i = 0; i < VN_MIDI_MAX_VARLEN_BYTES; i++) {
        if (r->pos >= r->length) return 0;
        const uint8_t b = r->data[r->pos++];
        /* Each byte adds seven bits, highest first: 0x81 0x48 gives 1 * 128 + 72 = 200. */
        value = (value << 7) | (b & MIDI_DATA_MASK);
        if ((b & MIDI_STATUS_BIT) == 0) {
            *out = value;
            return 1;
        }
    }
    return -1;
}

static int fail(VnMidiReader* r, VnMidiEnd why) {
    r->end = (uint8_t)why;
    return 0;
}

/* A counted payload (sysex or meta data) at the current position. */
static int read_payload(VnMidiReader* r, VnMidiEvent* e) {
    uint32_t length = 0;
    const int got = read_varlen(r, &length);
    if (got <= 0) return fail(r, VN_MIDI_END_CUT);
    /* Comparing with the bytes left avoids adding length to pos, a sum that a huge length could
       overflow. */
    if (length > bytes_left(r)) return fail(r, VN_MIDI_END_CUT);
    e->payload = r->data + r->pos;
    e->payload_length = length;
    r->pos += length;
    return 1;
}

static int read_meta(VnMidiReader* r, VnMidiEvent* e) {
    if (r->pos >= r->length) return fail(r, VN_MIDI_END_CUT);
    e->meta_type = r->data[r->pos++];
    if (!read_payload(r, e)) return 0;
    e->kind = VN_MIDI_EVENT_META;
    if (e->meta_type == MIDI_META_END_OF_TRACK) {
        e->kind = VN_MIDI_EVENT_END_OF_TRACK;
        /* The end-of-track event itself is still delivered with 1; the next call returns 0. */
        r->end = VN_MIDI_END_EVENT;
    } else if (e->meta_type == MIDI_META_TEMPO && e->payload_length >= MIDI_META_TEMPO_BYTES) {
        const uint8_t* p = e->payload;
        /* Three bytes, highest first: 07 A1 20 is 500000 microseconds per quarter note. A shorter
           payload leaves tempo_us at 0. */
        e->tempo_us = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    }
    return 1;
}

static int read_channel(VnMidiReader* r, VnMidiEvent* e) {
    const uint32_t count = midi_data_bytes(e->status);
    if (count > bytes_left(r)) return fail(r, VN_MIDI_END_CUT);
    const uint8_t d1 = r->data[r->pos];
    const uint8_t d2 = count == 2 ? r->data[r->pos + 1] : 0;
    /* One OR tests both bytes for the status bit. The position advances only after this check, so
       on bad data it stays at the first data byte. */
    if ((d1 | d2) & MIDI_STATUS_BIT) return fail(r, VN_MIDI_END_BAD_DATA);
    r->pos += count;
    e->kind = VN_MIDI_EVENT_CHANNEL;
    e->data1 = d1;
    e->data2 = d2;
    return 1;
}

/* F1-F6 and F8-FE: skipped with their data bytes. */
static int read_system(VnMidiReader* r, VnMidiEvent* e) {
    const uint32_t count = midi_data_bytes(e->status);
    if (count > bytes_left(r)) return fail(r, VN_MIDI_END_CUT);
    r->pos += count;
    /* System common messages cancel the running status; real-time ones, F8 and above, leave it for
       the next channel event. */
    if (e->status <= SYSTEM_COMMON_LAST) r->running_status = 0;
    e->kind = VN_MIDI_EVENT_SYSTEM;
    return 1;
}

int vn_midi_next_event(VnMidiReader* r, VnMidiEvent* e) {
    if (r->end != VN_MIDI_END_NONE) return 0;
    if (r->pos >= r->length) return fail(r, VN_MIDI_END_DATA);
    e->offset = r->pos;
    e->payload = 0;
    e->payload_length = 0;
    e->tempo_us = 0;
    e->meta_type = 0;
    e->data1 = e->data2 = 0;
    e->running = 0;
    const int got = read_varlen(r, &e->delta);
    if (got == 0) return fail(r, VN_MIDI_END_CUT);
    if (got < 0) return fail(r, VN_MIDI_END_BAD_DELTA);
    if (r->pos >= r->length) return fail(r, VN_MIDI_END_CUT);
    /* Only looked at so far: without the status bit this is already the first data byte, and it
       must stay unread for read_channel. */
    uint8_t status = r->data[r->pos];
    if (status & MIDI_STATUS_BIT) {
        r->pos++;
    } else if (r->running_status != 0) {
        status = r->running_status;
        e->running = 1;
    } else {
        return fail(r, VN_MIDI_END_NO_STATUS);
    }
    e->status = status;
    if (status < MIDI_SYSEX) {
        /* Only channel statuses are remembered, so a later event may leave its status byte out. */
        r->running_status = status;
        return read_channel(r, e);
    }
    /* Meta and system-exclusive events keep the running status. */
    if (status == MIDI_SYSEX || status == MIDI_SYSEX_END) {
        e->kind = VN_MIDI_EVENT_SYSEX;
        return read_payload(r, e);
    }
    if (status == MIDI_META) return read_meta(r, e);
    return read_system(r, e);
}

void vn_midi_timing(int32_t division, VnMidiTiming* t) {
    t->as_written = 1;
    t->uses_tempo = 0;
    t->tick_num = 1;
    if (division > 0 && division <= MAX_DIVISION) {
        t->uses_tempo = 1;
        /* With division 480 the denominator is 480,000,000, so a tempo of 500,000 gives 1/960
           second per tick. */
        t->tick_den = (uint64_t)division * MICROSECONDS_PER_SECOND;
        return;
    }
    if (division > MAX_DIVISION && division <= 0xFFFF) {
        /* The high byte is a negative frame rate. In 0xE728, 0xE7 is -25, so fps is 25, and 0x28
           is 40 ticks per frame: a denominator of 1000, or one millisecond per tick. */
        const int fps = -(int)(int8_t)(uint8_t)(division >> 8);
        const uint32_t per_frame = (uint32_t)division & 0xFFu;
        const int known = fps == SMPTE_FPS_24 || fps == SMPTE_FPS_25 || fps == SMPTE_FPS_DROP ||
                          fps == SMPTE_FPS_30;
        if (known && per_frame != 0) {
            if (fps == SMPTE_FPS_DROP) {
                /* A rate of 29 stands for 30000/1001 frames a second, so the fraction is inverted
                   to keep the tick length exact. */
                t->tick_num = DROP_FRAME_DENOMINATOR;
                t->tick_den = (uint64_t)DROP_FRAME_NUMERATOR * per_frame;
            } else {
                t->tick_den = (uint64_t)fps * per_frame;
            }
            return;
        }
    }
    /* Reached for zero, negative or too large divisions, unknown frame rates and zero ticks per
       frame. The fixed default tempo goes into the numerator, uses_tempo stays 0, and as_written
       tells the caller that the division was replaced. */
    t->as_written = 0;
    t->tick_num = VN_MIDI_DEFAULT_TEMPO_US;
    t->tick_den = (uint64_t)VN_MIDI_FALLBACK_DIVISION * MICROSECONDS_PER_SECOND;
}
