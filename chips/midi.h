/*
 * MIDI as our synthesisers take it. Plain C, shared by the machine's
 * General MIDI synthesiser, the MIDI driver files and the tools.
 */
#ifndef VARNEK_CHIPS_MIDI_H
#define VARNEK_CHIPS_MIDI_H

/* The longest system-exclusive message our synthesisers take: its data
 * bytes between F0 and F7. The General MIDI synthesiser behind the
 * machine's MPU-401 drops a longer one whole, and our drivers never send
 * one (every message a General MIDI, GS or XG synthesiser acts on is far
 * shorter), so that a song holding one costs no time on the line. */
#define MIDI_SYSEX_MAX_BYTES 512u

#endif /* VARNEK_CHIPS_MIDI_H */
