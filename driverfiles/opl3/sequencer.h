/*
 * The song sequencer of our FM MIDI driver: reads the tracks of a SongRecord
 * in place and hands their events to the synthesiser as time goes by.
 *
 * Time is exact. One timer tick is 1/rate s and one MIDI tick is
 * tempo / division microseconds; in units of 1/(rate x division x 10^6) s a
 * timer tick is division x 10^6 and a MIDI tick is tempo x rate, both whole
 * numbers. The sequencer keeps the time it owes the song in those units, so
 * no rounding ever accumulates, whatever the tempo changes and however long
 * the song plays. (Only a change of the tick rate during a song rescales the
 * remainder, once.)
 *
 * Songs: every track of the record plays at once (formats 0 and 1; other
 * format words are played the same way). Division: ticks per quarter note; a
 * division of 0 or one with bit 15 set (SMPTE frames) cannot be played as
 * written and is played at VN_SEQ_FALLBACK_DIVISION ticks per quarter at 120
 * beats a minute, with tempo events ignored. Running status is kept across
 * meta and system-exclusive events. A track ends at its end-of-track event,
 * at the end of its block, or at the first thing that cannot be read inside
 * the block (a data byte with no running status before it, an event or
 * length running past the block, a status byte 0xF1-0xFE); what came before
 * plays. Nothing is ever read outside a track's block. When every track has
 * ended the song starts again from its beginning, with its notes released;
 * a song with no time in it at all (every track ends at tick 0) plays once
 * and stops.
 */
#ifndef VARNEK_OPL3_SEQUENCER_H
#define VARNEK_OPL3_SEQUENCER_H

#include "drivers/driver_abi.h"

#define VN_SEQ_DEFAULT_RATE_HZ 120
#define VN_SEQ_DEFAULT_TEMPO_US 500000u
#define VN_SEQ_FALLBACK_DIVISION 96u

/* Starts the song from its beginning (replacing any other). A null song
 * plays nothing. */
void seq_start(const SongRecord* song);
void seq_stop(void);

/* Advances the song by one timer tick, handing due events to the synth. */
void seq_tick(void);

/* The timer tick rate in Hz; values of 0 or less are ignored. */
void seq_set_rate(int32_t rate_hz);

/* 0 when no song plays (none started, stopped, or an empty song that ended);
 * otherwise 1 + the number of times the song has started again from its
 * beginning. */
int32_t seq_status(void);

#endif /* VARNEK_OPL3_SEQUENCER_H */
