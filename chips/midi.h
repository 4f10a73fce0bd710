/*
 * MIDI as our synthesisers take it: the status bytes and how many data
 * bytes each takes, the controllers, a General MIDI channel's defaults and
 * the messages that reset a General MIDI, GM2, GS or XG synthesiser. Plain
 * C, shared by the machine's General MIDI synthesiser behind the MPU-401,
 * both MIDI driver files, the tools and the tests.
 *
 * Status byte (top bit set); a data byte has it clear (0-127).
 *   1kkk cccc   channel message kkk (0x80-0xE0) on channel cccc (0-15)
 *   1111 0xxx   system common: F0 starts a system-exclusive message and F7
 *               ends it; F1-F6 take the data bytes below
 *   1111 1xxx   real time (F8-FF): a single byte, allowed anywhere
 */
#ifndef VARNEK_CHIPS_MIDI_H
#define VARNEK_CHIPS_MIDI_H

#include <stdint.h>

#define MIDI_STATUS_BIT 0x80u
#define MIDI_DATA_MASK 0x7Fu
#define MIDI_KIND_MASK 0xF0u
#define MIDI_CHANNEL_MASK 0x0Fu
#define MIDI_CHANNELS 16u
#define MIDI_PERCUSSION_CHANNEL 9u /* channel 10 as people count */
#define MIDI_KEYS 128u

/* Channel messages (the status's top nibble). */
#define MIDI_NOTE_OFF 0x80u
#define MIDI_NOTE_ON 0x90u /* velocity 0: note off */
#define MIDI_POLY_PRESSURE 0xA0u
#define MIDI_CONTROL 0xB0u
#define MIDI_PROGRAM 0xC0u
#define MIDI_CHANNEL_PRESSURE 0xD0u
#define MIDI_PITCH_BEND 0xE0u /* 14 bits, low 7 first */

/* System messages. */
#define MIDI_SYSEX 0xF0u
#define MIDI_TIME_CODE 0xF1u
#define MIDI_SONG_POSITION 0xF2u
#define MIDI_SONG_SELECT 0xF3u
#define MIDI_TUNE_REQUEST 0xF6u
#define MIDI_SYSEX_END 0xF7u
#define MIDI_REALTIME_FIRST 0xF8u

/* Controllers. */
#define MIDI_CC_DATA_ENTRY_MSB 6u
#define MIDI_CC_VOLUME 7u
#define MIDI_CC_PAN 10u
#define MIDI_CC_EXPRESSION 11u
#define MIDI_CC_DATA_ENTRY_LSB 38u
#define MIDI_CC_SUSTAIN 64u /* 64 and above: pedal down */
#define MIDI_CC_NRPN_LSB 98u
#define MIDI_CC_NRPN_MSB 99u
#define MIDI_CC_RPN_LSB 100u
#define MIDI_CC_RPN_MSB 101u
#define MIDI_CC_ALL_SOUND_OFF 120u
#define MIDI_CC_RESET_CONTROLLERS 121u
#define MIDI_CC_ALL_NOTES_OFF 123u
#define MIDI_CC_OMNI_OFF 124u /* 124-127 end every note too */
#define MIDI_CC_POLY_ON 127u
#define MIDI_SUSTAIN_ON_THRESHOLD 64u
#define MIDI_RPN_NULL 127u /* 127/127 selects no parameter */

/* A General MIDI channel at power-on and after a reset. */
#define MIDI_GM_DEFAULT_VOLUME 100u
#define MIDI_GM_DEFAULT_EXPRESSION 127u
#define MIDI_GM_DEFAULT_PAN 64u
#define MIDI_BEND_CENTRE 8192u
#define MIDI_GM_DEFAULT_BEND_SEMITONES 2u

/* Meta events, which only a song file holds: FF, the type, the length of
 * the data as a delta time is written, the data. On a MIDI line FF is the
 * real-time reset instead, so no meta event is ever sent to a synthesiser. */
#define MIDI_META 0xFFu
#define MIDI_META_TEXT 0x01u
#define MIDI_META_COPYRIGHT 0x02u
#define MIDI_META_TRACK_NAME 0x03u
#define MIDI_META_END_OF_TRACK 0x2Fu
#define MIDI_META_TEMPO 0x51u /* 3 bytes: microseconds a quarter note, highest first */
#define MIDI_META_TEMPO_BYTES 3u
#define MIDI_META_TIME_SIGNATURE 0x58u
#define MIDI_META_KEY_SIGNATURE 0x59u

/* The longest system-exclusive message our synthesisers take: its data
 * bytes between F0 and F7. The General MIDI synthesiser behind the
 * machine's MPU-401 drops a longer one whole, and our drivers never send
 * one (every message a General MIDI, GS or XG synthesiser acts on is far
 * shorter), so that a song holding one costs no time on the line. */
#define MIDI_SYSEX_MAX_BYTES 512u

/* General MIDI system on, to every device, as sent whole. */
#define MIDI_GM_SYSTEM_ON_MESSAGE MIDI_SYSEX, 0x7Eu, 0x7Fu, 0x09u, 0x01u, MIDI_SYSEX_END

/* The data bytes a message with this status takes: 2 or 1 for a channel
 * message, 1, 2 and 1 for F1-F3, none for the rest (a system-exclusive
 * message's data runs to its F7). */
static inline uint32_t midi_data_bytes(uint8_t status) {
    if (status < MIDI_STATUS_BIT) return 0;
    if (status < MIDI_SYSEX) {
        const uint8_t kind = (uint8_t)(status & MIDI_KIND_MASK);
        return kind == MIDI_PROGRAM || kind == MIDI_CHANNEL_PRESSURE ? 1u : 2u;
    }
    if (status == MIDI_SONG_POSITION) return 2;
    return status == MIDI_TIME_CODE || status == MIDI_SONG_SELECT ? 1u : 0u;
}

/* 1 when the data of a system-exclusive message (after its F0, the F7 at
 * its end or not) is one that puts a synthesiser back to its defaults:
 * General MIDI system on (7E dd 09 01), GM2 system on (7E dd 09 03), GS
 * reset (41 dd 42 12 40 00 7F 00 41) or XG system on (43 dd 4C 00 00 7E
 * 00), each exactly, whatever its device number dd. */
static inline int midi_is_reset_sysex(const uint8_t* data, uint32_t length) {
    enum { kDevice = 0x100, kLongest = 9, kResets = 4 };
    static const int16_t kReset[kResets][kLongest + 1] = {
        /* length, then the bytes */
        {4, 0x7E, kDevice, 0x09, 0x01},
        {4, 0x7E, kDevice, 0x09, 0x03},
        {9, 0x41, kDevice, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41},
        {7, 0x43, kDevice, 0x4C, 0x00, 0x00, 0x7E, 0x00},
    };
    if (length > 0 && data[length - 1] == MIDI_SYSEX_END) length--;
    for (int r = 0; r < kResets; r++) {
        if (length != (uint32_t)kReset[r][0]) continue;
        uint32_t i = 0;
        while (i < length && (kReset[r][i + 1] == kDevice || data[i] == kReset[r][i + 1])) i++;
        if (i == length) return 1;
    }
    return 0;
}

/* General MIDI drum keys that stop one another: a closed or pedal hi-hat
 * cuts an open one still ringing (one player's hi-hat), the short whistle,
 * guiro, mute cuica and mute triangle their long or open partners, as on
 * the instruments. midi_gm_drum_exclusive_class gives a key's class, 0 for
 * a key that stops nothing. */
#define MIDI_GM_DRUM_CLOSED_HI_HAT 42u
#define MIDI_GM_DRUM_PEDAL_HI_HAT 44u
#define MIDI_GM_DRUM_OPEN_HI_HAT 46u
#define MIDI_GM_DRUM_SHORT_WHISTLE 71u
#define MIDI_GM_DRUM_LONG_WHISTLE 72u
#define MIDI_GM_DRUM_SHORT_GUIRO 73u
#define MIDI_GM_DRUM_LONG_GUIRO 74u
#define MIDI_GM_DRUM_MUTE_CUICA 78u
#define MIDI_GM_DRUM_OPEN_CUICA 79u
#define MIDI_GM_DRUM_MUTE_TRIANGLE 80u
#define MIDI_GM_DRUM_OPEN_TRIANGLE 81u

static inline unsigned midi_gm_drum_exclusive_class(unsigned key) {
    switch (key) {
        case MIDI_GM_DRUM_CLOSED_HI_HAT:
        case MIDI_GM_DRUM_PEDAL_HI_HAT:
        case MIDI_GM_DRUM_OPEN_HI_HAT:
            return 1;
        case MIDI_GM_DRUM_SHORT_WHISTLE:
        case MIDI_GM_DRUM_LONG_WHISTLE:
            return 2;
        case MIDI_GM_DRUM_SHORT_GUIRO:
        case MIDI_GM_DRUM_LONG_GUIRO:
            return 3;
        case MIDI_GM_DRUM_MUTE_CUICA:
        case MIDI_GM_DRUM_OPEN_CUICA:
            return 4;
        case MIDI_GM_DRUM_MUTE_TRIANGLE:
        case MIDI_GM_DRUM_OPEN_TRIANGLE:
            return 5;
        default:
            return 0;
    }
}

/* General MIDI's cymbal keys. */
#define MIDI_GM_DRUM_CRASH_CYMBAL_1 49u
#define MIDI_GM_DRUM_RIDE_CYMBAL_1 51u
#define MIDI_GM_DRUM_CHINESE_CYMBAL 52u
#define MIDI_GM_DRUM_SPLASH_CYMBAL 55u
#define MIDI_GM_DRUM_CRASH_CYMBAL_2 57u
#define MIDI_GM_DRUM_RIDE_CYMBAL_2 59u

#endif /* VARNEK_CHIPS_MIDI_H */
