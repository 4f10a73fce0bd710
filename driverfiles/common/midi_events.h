/*
 * The one reader of the events in a MIDI track (a Standard MIDI File's MTrk
 * data, as a VNS song holds it). Our FM MIDI driver plays songs through it,
 * and the tools that describe songs (vninfo, vnrender's timeline) walk them
 * through the same code, so a tool says exactly what the driver plays.
 *
 * Plain freestanding C: no C library, no allocation, no state outside the
 * reader record; safe at interrupt level. Every read is checked against the
 * track's length: nothing outside [data, data + length) is ever read.
 *
 * The rules, decided once:
 *
 *   delta time   a variable-length number of at most 4 bytes (28 bits); a
 *                fifth byte with its top bit set is damage.
 *   running      a data byte where a status byte belongs repeats the last
 *   status       channel status. Channel messages (0x80-0xEF) set it;
 *                system-exclusive (F0, F7) and meta (FF) events leave it as
 *                it is, as real files need (many write running status on
 *                after a text or sysex event, and every player of General
 *                MIDI files reads them so); system common (F1-F6) events
 *                cancel it, as on a MIDI line; a data byte with no running
 *                status is damage. A status byte always wins.
 *   channel      0x80-0xBF and 0xE0-0xEF take two data bytes, 0xC0-0xDF one
 *                (midi_data_bytes, chips/midi.h, which names the bytes).
 *   messages     A byte with its top bit set where a data byte belongs is
 *                damage (the message is cut).
 *   F0, F7       system-exclusive (or, after F7, escaped) data: a variable-length count,
 *                then that many bytes, handed on as the event's payload.
 *   FF           meta event: type byte, variable-length count, payload.
 *                Type 0x2F ends the track. A tempo event (0x51) sets the
 *                tempo from its first 3 payload bytes, whatever its length
 *                beyond 3 (shorter ones and a tempo of 0 are ignored).
 *   F1, F2, F3   system common (time code, song position, song select):
 *                1, 2 and 1 data bytes, skipped.
 *   F4, F5, F6   single bytes (undefined, undefined, tune request).
 *   F8-FE        real-time single bytes; they leave running status as it is.
 *   the end      a track ends at its end-of-track event (at that event's
 *                time). A track with none ends at the end of its data, at its
 *                last whole event. A delta time or event cut short by the end
 *                of the data, or damaged as above, ends the track there too:
 *                its last whole event is the end, and nothing after it plays.
 *
 * What the reader hands out is each whole event with the delta time before
 * it; its `end` field says why the track ended once it has.
 *
 * Time (vn_midi_timing): the header's division word gives the length of a
 * MIDI tick.
 *   1-32767      ticks per quarter note: tempo / (division x 10^6) s, the
 *                tempo (microseconds a quarter) 500000 until a tempo event
 *   bit 15 set   SMPTE: the high byte is -24, -25, -29 or -30 frames a
 *                second, the low byte ticks a frame (1-255); a tick is
 *                1 / (fps x ticks a frame) s, -29 meaning drop-frame time
 *                code at its true 30000/1001 frames a second; tempo events
 *                do not change it
 *   otherwise    (0, another frame rate, 0 ticks a frame) not playable as
 *                written: played as 96 ticks a quarter at 120 beats a minute,
 *                tempo events ignored
 */
#ifndef VARNEK_MIDI_EVENTS_H
#define VARNEK_MIDI_EVENTS_H

#include <stdint.h>

#include "chips/midi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VN_MIDI_MAX_VARLEN_BYTES 4

/* What an event is. */
typedef enum VnMidiEventKind {
    VN_MIDI_EVENT_CHANNEL = 1, /* status, data1, data2 (0 for one-byte messages) */
    VN_MIDI_EVENT_SYSEX,       /* status F0 or F7; payload */
    VN_MIDI_EVENT_META,        /* meta_type; payload; tempo_us for a usable tempo */
    VN_MIDI_EVENT_SYSTEM,      /* F1-F6 or F8-FE: nothing to play */
    VN_MIDI_EVENT_END_OF_TRACK /* the track's end-of-track event */
} VnMidiEventKind;

/* Why a track ended (VN_MIDI_END_NONE while it has not). */
typedef enum VnMidiEnd {
    VN_MIDI_END_NONE = 0,
    VN_MIDI_END_EVENT,     /* its end-of-track event */
    VN_MIDI_END_DATA,      /* the data ended after a whole event: no end-of-track */
    VN_MIDI_END_CUT,       /* a delta time or event cut short by the end of the data */
    VN_MIDI_END_NO_STATUS, /* a data byte with no running status before it */
    VN_MIDI_END_BAD_DELTA, /* a delta time longer than 4 bytes */
    VN_MIDI_END_BAD_DATA   /* a status byte where a channel message's data byte belongs */
} VnMidiEnd;

typedef struct VnMidiEvent {
    uint32_t delta;         /* MIDI ticks since the previous event */
    uint32_t offset;        /* where the event's delta time starts in the track */
    uint8_t kind;           /* VnMidiEventKind */
    uint8_t status;         /* the status byte in force (running status applied) */
    uint8_t data1, data2;   /* channel messages */
    uint8_t meta_type;      /* meta events */
    uint8_t running;        /* 1 when the status came from running status */
    const uint8_t* payload; /* sysex and meta data, inside the track */
    uint32_t payload_length;
    uint32_t tempo_us; /* a tempo event's microseconds a quarter note; 0 otherwise */
} VnMidiEvent;

typedef struct VnMidiReader {
    const uint8_t* data;
    uint32_t length;
    uint32_t pos;
    uint8_t running_status;
    uint8_t end; /* VnMidiEnd */
} VnMidiReader;

/* Starts reading a track of `length` bytes at `data`. A null or empty track
 * has ended at once (VN_MIDI_END_DATA). */
void vn_midi_reader_init(VnMidiReader* reader, const uint8_t* data, uint32_t length);

/* The next whole event, with its delta time: 1. When the track ends here,
 * 0 with reader->end saying why; an end-of-track event is handed out (1)
 * and the next call gives 0. */
int vn_midi_next_event(VnMidiReader* reader, VnMidiEvent* event);

/* A MIDI tick lasts (uses_tempo ? the tempo in us : tick_num) / tick_den s. */
typedef struct VnMidiTiming {
    uint32_t tick_num;
    uint64_t tick_den;
    uint8_t uses_tempo; /* tempo events change the tick */
    uint8_t as_written; /* 0: the division word was replaced by the fallback */
} VnMidiTiming;

#define VN_MIDI_DEFAULT_TEMPO_US 500000u
#define VN_MIDI_FALLBACK_DIVISION 96u

/* The timing of a song whose division word is `division` (0-65535). */
void vn_midi_timing(int32_t division, VnMidiTiming* timing);

#ifdef __cplusplus
}
#endif

#endif /* VARNEK_MIDI_EVENTS_H */
