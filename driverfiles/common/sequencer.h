/*
 * The song sequencer of our MIDI drivers: reads the tracks of a SongRecord
 * in place, through the one MIDI event reader (driverfiles/common/
 * midi_events.h, whose rules decide what every track holds), and hands
 * their events to the driver's output (below) as time goes by.
 *
 * Time is exact. The library's timer ticks every divisor / 1193182 s, where
 * divisor = 1193180 / rate rounded down is what the library programs into
 * the PIT for the rate it tells us (VN_SEQ_LIBRARY_PIT_HZ is the library's
 * clock constant, VN_SEQ_PIT_CLOCK_HZ the chip's true input clock), so at
 * 120 Hz a tick is 9943 / 1193182 s, not 1/120 s. A MIDI tick lasts as
 * the song's division word says (midi_events.h, vn_midi_timing: ticks per
 * quarter note under the tempo, SMPTE frames x ticks per frame with -29 at
 * 29.97 frames a second, or the fallback for a word that cannot be played
 * as written), tick_num (or the tempo) / tick_den s.
 *
 * The sequencer keeps the time it owes the song in units of
 * 1/(1193182 x tick_den) s, in which both ticks are whole numbers: no
 * rounding ever accumulates, whatever the tempo changes and the rate, and
 * however long the song plays.
 *
 * Bounded work in one Tick, whatever the song holds. A Tick plays at most
 * VN_SEQ_EVENTS_PER_TICK events (of any kind), whose messages come to at
 * most VN_SEQ_BYTES_PER_TICK MIDI bytes (a channel message counts its
 * status and data bytes, a system-exclusive message F0, its data and F7);
 * and it plays an event only while the output says it can take one
 * (seq_out_flush). Events due beyond that play in the following Ticks, in
 * order, the song's clock catching up with the time owed, so a song of
 * millions of events or megabytes of messages at one instant never holds
 * the interrupt for long. A system-exclusive message of more than
 * MIDI_SYSEX_MAX_BYTES data bytes (chips/midi.h) is longer than any
 * synthesiser of ours takes: it is not handed on at all.
 *
 * Songs: every track of the record plays at once (formats 0 and 1; other
 * format words are played the same way). A track ends as midi_events.h
 * says; what came before its end plays. Nothing is ever read outside a
 * track's block. When every track has ended the song starts again from its
 * beginning, with its notes released; a song with no time in it at all
 * (every track ends at tick 0) plays once and stops.
 */
#ifndef VARNEK_COMMON_SEQUENCER_H
#define VARNEK_COMMON_SEQUENCER_H

#include "drivers/driver_abi.h"

#define VN_SEQ_LIBRARY_PIT_HZ 1193180u /* the library's divisor = this / rate */
#define VN_SEQ_PIT_CLOCK_HZ 1193182u   /* the timer chip's input clock */
#define VN_SEQ_DEFAULT_DIVISOR (VN_SEQ_LIBRARY_PIT_HZ / 120u) /* before SetTickRate */
#define VN_SEQ_EVENTS_PER_TICK 256
#define VN_SEQ_BYTES_PER_TICK 1024

/* Starts the song from its beginning (replacing any other). A null song
 * plays nothing. */
void seq_start(const SongRecord* song);
void seq_stop(void);

/* Advances the song by one timer tick, handing due events to the synth. */
void seq_tick(void);

/* The timer tick rate in Hz; values of 0 or less are ignored. */
void seq_set_rate(int32_t rate_hz);

/* The length of one timer tick in PIT clocks (VN_SEQ_PIT_CLOCK_HZ a
 * second): the divisor the library programs for the rate. */
uint32_t seq_tick_clocks(void);

/* 0 when no song plays (none started, stopped, or an empty song that ended);
 * otherwise 1 + the number of times the song has started again from its
 * beginning. */
int32_t seq_status(void);

/* The output: each driver that compiles the sequencer in defines these.
 * They are called from seq_tick, so at interrupt level; channels are 0-15,
 * keys, velocities and controller values 0-127. Key and channel pressure
 * are not passed on. */
void seq_out_note_on(unsigned channel, unsigned key, unsigned velocity);
void seq_out_note_off(unsigned channel, unsigned key);
void seq_out_control(unsigned channel, unsigned controller, unsigned value);
void seq_out_program(unsigned channel, unsigned program);
void seq_out_pitch_bend(unsigned channel, unsigned value14);
/* A system-exclusive message's data after its F0 byte (F7 included when
 * the track has it). */
void seq_out_sysex(const uint8_t* data, uint32_t length);
/* Every sounding note released: the song ended, or starts again. */
void seq_out_release_all(void);
/* Writes what the output holds as far as it can take it now (without
 * waiting long); 1 when nothing waits and it can take the next event, 0
 * when it is still busy, which ends the Tick there: the events due wait for
 * the next Tick. Called at the start of each Tick of a playing song, before
 * each event and at the Tick's end. */
int seq_out_flush(void);

#endif /* VARNEK_COMMON_SEQUENCER_H */
