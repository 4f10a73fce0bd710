/*
 * The binary interface between the VARNEK library and its driver files.
 *
 * Everything here is laid out by byte offset and width, byte-packed, with
 * 32-bit pointers and little-endian numbers. The library (gcc -m32, C++) and
 * the driver files (i686 mingw-w64, freestanding C) both include this header,
 * so it is plain C and every offset is checked at compile time on both sides.
 *
 * Calling convention, one for every driver operation and every host service:
 *
 *   - cdecl: arguments on the stack right to left, result in EAX (64-bit
 *     results in EDX:EAX), the caller pops the arguments;
 *   - every argument travels as a 32-bit value; 8- and 16-bit values are
 *     widened as each slot below says (signed values with their sign,
 *     unsigned ones with zeros);
 *   - a far pointer (32-bit offset, 16-bit selector) is passed as two 32-bit
 *     arguments, offset first, and returned as a 64-bit value with the offset
 *     in EAX and the selector in EDX (VN_FAR_OFFSET / VN_FAR_SELECTOR below);
 *   - driver code keeps its stack only 4-byte aligned, so every host function
 *     a driver can call (the host services, and any host interrupt handler a
 *     driver may chain to) realigns its stack on entry. The host is built with
 *     -mstackrealign for this reason.
 *
 * An interrupt handler that a driver installs with SetInterruptVector is a
 * function `void VN_CALL handler(void)` whose address is the far pointer's
 * offset. The machine calls it with interrupts disabled; it must acknowledge
 * the interrupt controller itself (end of interrupt to port 0x20), allocate
 * nothing and call nothing but the port and interrupt-flag host services.
 */
#ifndef VARNEK_DRIVER_ABI_H
#define VARNEK_DRIVER_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define VN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define VN_CALL __attribute__((cdecl))
#define VN_PACKED __attribute__((packed))

/* Far pointers as they cross the boundary. */
typedef uint64_t VnFarPointer64;
#define VN_FAR_OFFSET(fp) ((uint32_t)((fp)&0xFFFFFFFFu))
#define VN_FAR_SELECTOR(fp) ((uint16_t)(((fp) >> 32) & 0xFFFFu))
#define VN_MAKE_FAR(offset, selector) \
    ((((uint64_t)(uint16_t)(selector)) << 32) | (uint64_t)(uint32_t)(offset))

typedef void(VN_CALL* VnInterruptHandler)(void);

/* ------------------------------------------------------------------------
 * SetupRecord: the 47 bytes of setup.cfg, exactly as stored in the file.
 *
 * Driver bytes, as our setup program writes them and our drivers read them
 * (the library passes them through unread):
 *
 *   byte 0-1  driverBytes0   u16 sound card base port (our DIGITAL driver and
 *                            the OPL3 mirror at base+0..3, base+8..9)
 *   byte 3-6  driverBytes3   probe drivers only: u32 DIGITAL Init result
 *                            override (used when probe flag bit 0 is set)
 *   byte 7    driverBytes3+4 probe drivers only: behaviour flags
 *                            (VN_PROBE_FLAG_* below)
 *   byte 8    driverBytes3+5 sound card IRQ line (2, 5, 7 or 10)
 *   byte 9    driverBytes3+6 sound card 8-bit DMA channel (0, 1 or 3)
 *   byte 10   driverBytes3+7 sound card 16-bit DMA channel (5, 6 or 7)
 *
 * A 0 in the base port, IRQ or DMA bytes means the card's default
 * (VN_DEFAULT_*); so the 8-bit DMA channel 0 cannot be chosen, and our setup
 * program offers channels 1 and 3.
 *
 * formatFlags bit 0: stereo; bit 1: 16-bit; bits 2-7 unused by our drivers.
 * ---------------------------------------------------------------------- */
#define VN_SETUP_RECORD_SIZE 47
#define VN_DRIVER_NAME_FIELD 16

#define VN_FORMAT_STEREO 0x01u
#define VN_FORMAT_16BIT 0x02u

#define VN_SETUP_BASE_PORT_OFFSET 0
#define VN_SETUP_PROBE_VALUE_OFFSET 3
#define VN_SETUP_PROBE_FLAGS_OFFSET 7
#define VN_SETUP_IRQ_OFFSET 8
#define VN_SETUP_DMA8_OFFSET 9
#define VN_SETUP_DMA16_OFFSET 10

#define VN_DEFAULT_BASE_PORT 0x220u
#define VN_DEFAULT_IRQ 5u
#define VN_DEFAULT_DMA8 1u
#define VN_DEFAULT_DMA16 5u

/* Probe driver behaviour flags (setup record byte 7). */
#define VN_PROBE_FLAG_INIT_VALUE 0x01u      /* DIGITAL Init returns bytes 3-6 */
#define VN_PROBE_FLAG_START_FAILS 0x02u     /* DIGITAL StartOutput returns 0 */
#define VN_PROBE_FLAG_REFUSE_SAMPLES 0x04u  /* RegisterSample returns 0x8000 */
#define VN_PROBE_FLAG_MIDI_INIT_FAILS 0x08u /* MIDI Init returns 0 */
#define VN_PROBE_FLAG_ANY_VOLUME 0x10u      /* SetVolume accepts every value */
#define VN_PROBE_FLAG_REPORT_TICKS 0x20u    /* log every Tick */

#pragma pack(push, 1)
typedef struct VN_PACKED SetupRecord {
    uint8_t driverBytes0[2];
    uint8_t formatFlags;
    uint8_t driverBytes3[8];
    uint32_t sampleRate;
    char digitalDriverFile[VN_DRIVER_NAME_FIELD];
    char midiDriverFile[VN_DRIVER_NAME_FIELD];
} SetupRecord;
#pragma pack(pop)

VN_STATIC_ASSERT(offsetof(SetupRecord, driverBytes0) == 0, "SetupRecord.driverBytes0");
VN_STATIC_ASSERT(offsetof(SetupRecord, formatFlags) == 2, "SetupRecord.formatFlags");
VN_STATIC_ASSERT(offsetof(SetupRecord, driverBytes3) == 3, "SetupRecord.driverBytes3");
VN_STATIC_ASSERT(offsetof(SetupRecord, sampleRate) == 11, "SetupRecord.sampleRate");
VN_STATIC_ASSERT(offsetof(SetupRecord, digitalDriverFile) == 15, "SetupRecord.digitalDriverFile");
VN_STATIC_ASSERT(offsetof(SetupRecord, midiDriverFile) == 31, "SetupRecord.midiDriverFile");
VN_STATIC_ASSERT(sizeof(SetupRecord) == VN_SETUP_RECORD_SIZE, "SetupRecord size");

/* ------------------------------------------------------------------------
 * VoiceRecord / VoiceTable: 32 slots of 46 bytes shared by the library and
 * both drivers. Positions count samples (bytes of 8-bit data, words of
 * 16-bit data).
 *
 * Scales, as our DIGITAL driver reads them:
 *   volume  0 (silent) .. 64 (unity gain); larger values count as 64;
 *   pan     0 (hard left) .. 128 (centre) .. 255 (hard right), constant
 *           power: a hard pan is unity in one channel and silence in the
 *           other, the centre gives both channels 1/sqrt(2); mono output
 *           ignores the pan;
 *   rate    samples per second of the source (linear interpolation to the
 *           output rate); 0 holds the voice silent where it is;
 *   flags   bit 0: 16-bit data, bit 2: signed data, bit 3: loop between
 *           loopStart and loopEnd. 8-bit data is unsigned, 16-bit signed.
 *           The data's format (bits 0 and 2) is the one RegisterSample was
 *           given; of a voice's flags only the loop bit counts.
 * Changes of volume and pan while a voice sounds are ramped over 5 ms, and
 * a voice whose playing the host cleared fades out over 5 ms.
 * Our DIGITAL driver takes a region when startMark is set (it clears
 * startFlag and startMark and sets playing), clamps end and loopEnd to the
 * sample's length, and loops only when loopStart < loopEnd <= end; a
 * looping voice never ends by itself. driverState and driverPrivate are not
 * used by it.
 * ---------------------------------------------------------------------- */
#define VN_VOICE_COUNT 32
#define VN_VOICE_RECORD_SIZE 46
#define VN_SAMPLE_FLAG_16BIT 0x0001u
#define VN_SAMPLE_FLAG_SIGNED 0x0004u
#define VN_SAMPLE_FLAG_LOOP 0x0008u
#define VN_VOLUME_UNITY 64u
#define VN_PAN_LEFT 0u
#define VN_PAN_CENTRE 128u
#define VN_PAN_RIGHT 255u

#pragma pack(push, 1)
typedef struct VN_PACKED VoiceRecord {
    uint8_t startFlag;
    uint8_t playing;
    uint16_t flags;
    int16_t sample;
    uint32_t start;
    uint32_t end;
    uint32_t loopStart;
    uint32_t loopEnd;
    uint32_t rate;
    uint8_t volume;
    uint8_t pan;
    uint16_t startMark;
    int32_t driverState;
    uint8_t driverPrivate[12];
} VoiceRecord;
#pragma pack(pop)

VN_STATIC_ASSERT(offsetof(VoiceRecord, startFlag) == 0x00, "VoiceRecord.startFlag");
VN_STATIC_ASSERT(offsetof(VoiceRecord, playing) == 0x01, "VoiceRecord.playing");
VN_STATIC_ASSERT(offsetof(VoiceRecord, flags) == 0x02, "VoiceRecord.flags");
VN_STATIC_ASSERT(offsetof(VoiceRecord, sample) == 0x04, "VoiceRecord.sample");
VN_STATIC_ASSERT(offsetof(VoiceRecord, start) == 0x06, "VoiceRecord.start");
VN_STATIC_ASSERT(offsetof(VoiceRecord, end) == 0x0A, "VoiceRecord.end");
VN_STATIC_ASSERT(offsetof(VoiceRecord, loopStart) == 0x0E, "VoiceRecord.loopStart");
VN_STATIC_ASSERT(offsetof(VoiceRecord, loopEnd) == 0x12, "VoiceRecord.loopEnd");
VN_STATIC_ASSERT(offsetof(VoiceRecord, rate) == 0x16, "VoiceRecord.rate");
VN_STATIC_ASSERT(offsetof(VoiceRecord, volume) == 0x1A, "VoiceRecord.volume");
VN_STATIC_ASSERT(offsetof(VoiceRecord, pan) == 0x1B, "VoiceRecord.pan");
VN_STATIC_ASSERT(offsetof(VoiceRecord, startMark) == 0x1C, "VoiceRecord.startMark");
VN_STATIC_ASSERT(offsetof(VoiceRecord, driverState) == 0x1E, "VoiceRecord.driverState");
VN_STATIC_ASSERT(offsetof(VoiceRecord, driverPrivate) == 0x22, "VoiceRecord.driverPrivate");
VN_STATIC_ASSERT(sizeof(VoiceRecord) == VN_VOICE_RECORD_SIZE, "VoiceRecord size");
VN_STATIC_ASSERT(sizeof(VoiceRecord[VN_VOICE_COUNT]) == 1472, "VoiceTable size");

/* ------------------------------------------------------------------------
 * SongRecord: a loaded VNS song (382 bytes). trackCount and division are in
 * the machine's order; header and chunkHeaders keep the file's big-endian
 * bytes. tracks[i] is the address of track i's data block.
 * ---------------------------------------------------------------------- */
#define VN_MAX_TRACKS 30
#define VN_SONG_HEADER_SIZE 14
#define VN_CHUNK_HEADER_SIZE 8

#pragma pack(push, 1)
typedef struct VN_PACKED SongRecord {
    uint8_t header[VN_SONG_HEADER_SIZE];
    uint8_t chunkHeaders[VN_MAX_TRACKS][VN_CHUNK_HEADER_SIZE];
    uint8_t* tracks[VN_MAX_TRACKS];
    int32_t trackCount;
    int32_t division;
} SongRecord;
#pragma pack(pop)

VN_STATIC_ASSERT(sizeof(void*) == 4, "32-bit pointers are part of the interface");
VN_STATIC_ASSERT(offsetof(SongRecord, header) == 0, "SongRecord.header");
VN_STATIC_ASSERT(offsetof(SongRecord, chunkHeaders) == 14, "SongRecord.chunkHeaders");
VN_STATIC_ASSERT(offsetof(SongRecord, tracks) == 254, "SongRecord.tracks");
VN_STATIC_ASSERT(offsetof(SongRecord, trackCount) == 374, "SongRecord.trackCount");
VN_STATIC_ASSERT(offsetof(SongRecord, division) == 378, "SongRecord.division");
VN_STATIC_ASSERT(sizeof(SongRecord) == 382, "SongRecord size");

/* ------------------------------------------------------------------------
 * InstrumentBank: four parallel arrays of 129 entries (4386 bytes). Entry
 * 128 of every array is never written by the loader. The file it is
 * loaded from, and what our MIDI driver reads in the 16 data bytes of an
 * instrument and in byte28 and byte31 of a percussion key, follow.
 * ---------------------------------------------------------------------- */
#define VN_BANK_ENTRIES 129
#define VN_BANK_INSTRUMENTS 128
#define VN_INSTRUMENT_DATA_SIZE 16

#pragma pack(push, 1)
typedef struct VN_PACKED InstrumentBank {
    uint8_t byte31[VN_BANK_ENTRIES];
    uint8_t byte28[VN_BANK_ENTRIES];
    uint8_t set1Data[VN_BANK_ENTRIES][VN_INSTRUMENT_DATA_SIZE];
    uint8_t set2Data[VN_BANK_ENTRIES][VN_INSTRUMENT_DATA_SIZE];
} InstrumentBank;
#pragma pack(pop)

VN_STATIC_ASSERT(offsetof(InstrumentBank, byte31) == 0, "InstrumentBank.byte31");
VN_STATIC_ASSERT(offsetof(InstrumentBank, byte28) == 129, "InstrumentBank.byte28");
VN_STATIC_ASSERT(offsetof(InstrumentBank, set1Data) == 258, "InstrumentBank.set1Data");
VN_STATIC_ASSERT(offsetof(InstrumentBank, set2Data) == 2322, "InstrumentBank.set2Data");
VN_STATIC_ASSERT(sizeof(InstrumentBank) == 4386, "InstrumentBank size");

/* ------------------------------------------------------------------------
 * The VNI bank file, and what our FM MIDI driver (vnopl3.drv) reads in the
 * InstrumentBank the library fills from it. This is the one place that
 * defines it: the library reads the file by it, the bank tool
 * (tools/vnibank) writes by it and the driver reads the bank by it.
 *
 * A VNI file is 256 records of 52 bytes (13312 bytes), no header. The library
 * keeps of record r only the 16 data bytes (record bytes 36-51) and, for the
 * records of the second set (r = 128 + i), block bytes 28 and 31 (record bytes
 * 32 and 35) in InstrumentBank.byte28[i] and byte31[i]. The first set's block
 * bytes 28 and 31 are overwritten by the second set's and mean nothing.
 *
 *   record bytes  0-3   lead bytes: unused (our tool writes zeros)
 *   record bytes  4-31  block bytes 0-27: the instrument's name, NUL-padded
 *                       (for people reading the file; no program relies on it)
 *   record byte  32     block byte 28: see byte28 below (second set only)
 *   record bytes 33-34  block bytes 29-30: unused (zeros)
 *   record byte  35     block byte 31: see byte31 below (second set only)
 *   record bytes 36-51  the 16 data bytes of the instrument
 *
 * Sets: set1Data[p] is the melodic instrument for General MIDI program p
 * (0-127). set2Data[k] is the percussion sound for key k (0-127) on MIDI
 * channel 10.
 *
 * The 16 data bytes of an instrument: one two-operator OPL voice, as the
 * values the driver writes to the chip's registers (operator registers of the
 * modulator, then of the carrier, then the channel's feedback/connection),
 * followed by a note offset.
 *
 *   0  modulator 0x20: tremolo(7) vibrato(6) sustaining(5) KSR(4) multiple(3-0)
 *   1  modulator 0x40: key scale level(7-6) total level(5-0, 0 = loudest)
 *   2  modulator 0x60: attack rate(7-4) decay rate(3-0)
 *   3  modulator 0x80: sustain level(7-4) release rate(3-0)
 *   4  modulator 0xE0: waveform(2-0)
 *   5  carrier 0x20   (as byte 0)
 *   6  carrier 0x40   (as byte 1)
 *   7  carrier 0x60   (as byte 2)
 *   8  carrier 0x80   (as byte 3)
 *   9  carrier 0xE0   (as byte 4)
 *  10  channel 0xC0: feedback(3-1) connection(0: 0 = FM, 1 = additive).
 *      Bits 7-4 are ignored: the driver sets the left/right output bits
 *      from the channel's pan.
 *  11  note offset: signed semitones added to the note before it is played
 *      (notes are MIDI's, played at equal temperament with note 69 at 440 Hz)
 *  12-15 reserved, zero
 *
 * The driver scales the carrier's total level (and the modulator's too when
 * the connection is additive, since then both operators are heard) by the
 * note's velocity, the channel's volume and expression and the music volume;
 * the total levels in the bank are those of a note at full loudness.
 *
 * Percussion (MIDI channel 10, key k):
 *   byte31[k]  bit 0: the key has a sound. When it is clear the key is silent
 *              and takes no voice. Bit 1: the sound is one of the bank
 *              tool's own, filling a key the source bank left empty (for
 *              people and vninfo; the driver plays it like any other).
 *              Bits 7-2 are reserved, zero.
 *   byte28[k]  the MIDI note (0-127) at which the sound is played, whatever
 *              the key; data byte 11 is added to it as for a melodic note.
 *   Pitch bend does not move percussion.
 * ---------------------------------------------------------------------- */
/* The VNI file. */
#define VNI_RECORD_COUNT 256
#define VNI_RECORD_SIZE 52
#define VNI_FILE_SIZE (VNI_RECORD_COUNT * VNI_RECORD_SIZE)
#define VNI_SET_SIZE 128
#define VNI_LEAD_SIZE 4    /* record bytes 0-3 */
#define VNI_BLOCK_OFFSET 4 /* record bytes 4-35: block bytes 0-31 */
#define VNI_BLOCK_SIZE 32
#define VNI_NAME_OFFSET 4
#define VNI_NAME_SIZE 28
#define VNI_BYTE28_OFFSET 32
#define VNI_BYTE31_OFFSET 35
#define VNI_DATA_OFFSET 36

/* The 16 data bytes. */
#define VN_INST_MOD_CHARACTER 0
#define VN_INST_MOD_LEVEL 1
#define VN_INST_MOD_ATTACK_DECAY 2
#define VN_INST_MOD_SUSTAIN_RELEASE 3
#define VN_INST_MOD_WAVEFORM 4
#define VN_INST_CAR_CHARACTER 5
#define VN_INST_CAR_LEVEL 6
#define VN_INST_CAR_ATTACK_DECAY 7
#define VN_INST_CAR_SUSTAIN_RELEASE 8
#define VN_INST_CAR_WAVEFORM 9
#define VN_INST_FEEDBACK_CONNECTION 10
#define VN_INST_NOTE_OFFSET 11
#define VN_INST_OPERATOR_BYTES 5 /* bytes per operator, carrier = modulator + 5 */

#define VN_INST_CONNECTION_ADDITIVE 0x01u
#define VN_INST_LEVEL_MASK 0x3Fu /* total level bits of bytes 1 and 6 */
#define VN_INST_KSL_MASK 0xC0u

/* Percussion bytes. */
#define VN_PERC_HAS_SOUND 0x01u
#define VN_PERC_OUR_SOUND 0x02u

VN_STATIC_ASSERT(VNI_LEAD_SIZE + VNI_BLOCK_SIZE == VNI_DATA_OFFSET,
                 "VNI record: block ends at the data");
VN_STATIC_ASSERT(VNI_DATA_OFFSET + VN_INSTRUMENT_DATA_SIZE == VNI_RECORD_SIZE, "VNI record size");
VN_STATIC_ASSERT(VNI_SET_SIZE == VN_BANK_INSTRUMENTS, "VNI set size");

/* ------------------------------------------------------------------------
 * InterruptRegisters: the register block of the CallInterrupt service.
 * ---------------------------------------------------------------------- */
#pragma pack(push, 1)
typedef struct VN_PACKED InterruptRegisters {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
    uint32_t esi;
    uint32_t edi;
    uint32_t carry; /* output only: all ones when the carry flag was set, else 0 */
} InterruptRegisters;
#pragma pack(pop)

VN_STATIC_ASSERT(offsetof(InterruptRegisters, eax) == 0, "InterruptRegisters.eax");
VN_STATIC_ASSERT(offsetof(InterruptRegisters, ebx) == 4, "InterruptRegisters.ebx");
VN_STATIC_ASSERT(offsetof(InterruptRegisters, ecx) == 8, "InterruptRegisters.ecx");
VN_STATIC_ASSERT(offsetof(InterruptRegisters, edx) == 12, "InterruptRegisters.edx");
VN_STATIC_ASSERT(offsetof(InterruptRegisters, esi) == 16, "InterruptRegisters.esi");
VN_STATIC_ASSERT(offsetof(InterruptRegisters, edi) == 20, "InterruptRegisters.edi");
VN_STATIC_ASSERT(offsetof(InterruptRegisters, carry) == 24, "InterruptRegisters.carry");
VN_STATIC_ASSERT(sizeof(InterruptRegisters) == 28, "InterruptRegisters size");

/* ------------------------------------------------------------------------
 * HostServices: 16 code pointers that the library hands to both drivers in
 * their Init. Fixed for the whole run.
 *
 * Safe at interrupt level (a Tick or a driver's IRQ handler): the port
 * slots, DisableInterrupts, EnableInterrupts, memset, and CallInterrupt for
 * INT 31h 0900h-0902h (the interrupt flag). Everything else (heap, streams,
 * other software interrupts, vectors) is for the main line only.
 * ---------------------------------------------------------------------- */
typedef void*(VN_CALL* VnHostMalloc)(uint32_t size);
typedef void(VN_CALL* VnHostFree)(void* block);
typedef void*(VN_CALL* VnHostFopen)(const char* name, const char* mode);
typedef int32_t(VN_CALL* VnHostFclose)(void* stream);
typedef uint32_t(VN_CALL* VnHostFread)(void* buffer, uint32_t size, uint32_t count, void* stream);
typedef int32_t(VN_CALL* VnHostFgetc)(void* stream);
typedef uint32_t(VN_CALL* VnHostPortIn)(uint32_t port);
typedef uint32_t(VN_CALL* VnHostPortOut)(uint32_t port, uint32_t value);
typedef void(VN_CALL* VnHostInterruptFlag)(void);
typedef uint32_t(VN_CALL* VnHostCallInterrupt)(uint32_t number, const InterruptRegisters* in,
                                               InterruptRegisters* out);
typedef void*(VN_CALL* VnHostMemset)(void* block, int32_t value, uint32_t count);
typedef void(VN_CALL* VnHostSetVector)(uint32_t number, uint32_t offset, uint32_t selector);
typedef VnFarPointer64(VN_CALL* VnHostGetVector)(uint32_t number);

typedef struct VN_PACKED HostServices {
    VnHostMalloc malloc;                   /* 0x00 size -> block or null */
    VnHostFree free;                       /* 0x04 block -> nothing */
    VnHostFopen fopen;                     /* 0x08 name, mode -> stream or null */
    VnHostFclose fclose;                   /* 0x0C stream -> 0 or -1 */
    VnHostFread fread;                     /* 0x10 buffer, size, count, stream -> items */
    VnHostFgetc fgetc;                     /* 0x14 stream -> 0..255 or -1 */
    VnHostPortIn PortInByte;               /* 0x18 port -> byte, zero-extended */
    VnHostPortIn PortInWord;               /* 0x1C port -> word, zero-extended */
    VnHostPortOut PortOutByte;             /* 0x20 port, value -> byte written */
    VnHostPortOut PortOutWord;             /* 0x24 port, value -> value passed */
    VnHostInterruptFlag DisableInterrupts; /* 0x28 clear the interrupt flag */
    VnHostInterruptFlag EnableInterrupts;  /* 0x2C set the interrupt flag */
    VnHostCallInterrupt CallInterrupt;     /* 0x30 number, in, out -> EAX after */
    VnHostMemset memset;                   /* 0x34 block, value, count -> block */
    VnHostSetVector SetInterruptVector;    /* 0x38 number, offset, selector */
    VnHostGetVector GetInterruptVector;    /* 0x3C number -> far pointer */
} HostServices;

VN_STATIC_ASSERT(offsetof(HostServices, malloc) == 0x00, "HostServices.malloc");
VN_STATIC_ASSERT(offsetof(HostServices, free) == 0x04, "HostServices.free");
VN_STATIC_ASSERT(offsetof(HostServices, fopen) == 0x08, "HostServices.fopen");
VN_STATIC_ASSERT(offsetof(HostServices, fclose) == 0x0C, "HostServices.fclose");
VN_STATIC_ASSERT(offsetof(HostServices, fread) == 0x10, "HostServices.fread");
VN_STATIC_ASSERT(offsetof(HostServices, fgetc) == 0x14, "HostServices.fgetc");
VN_STATIC_ASSERT(offsetof(HostServices, PortInByte) == 0x18, "HostServices.PortInByte");
VN_STATIC_ASSERT(offsetof(HostServices, PortInWord) == 0x1C, "HostServices.PortInWord");
VN_STATIC_ASSERT(offsetof(HostServices, PortOutByte) == 0x20, "HostServices.PortOutByte");
VN_STATIC_ASSERT(offsetof(HostServices, PortOutWord) == 0x24, "HostServices.PortOutWord");
VN_STATIC_ASSERT(offsetof(HostServices, DisableInterrupts) == 0x28,
                 "HostServices.DisableInterrupts");
VN_STATIC_ASSERT(offsetof(HostServices, EnableInterrupts) == 0x2C, "HostServices.EnableInterrupts");
VN_STATIC_ASSERT(offsetof(HostServices, CallInterrupt) == 0x30, "HostServices.CallInterrupt");
VN_STATIC_ASSERT(offsetof(HostServices, memset) == 0x34, "HostServices.memset");
VN_STATIC_ASSERT(offsetof(HostServices, SetInterruptVector) == 0x38,
                 "HostServices.SetInterruptVector");
VN_STATIC_ASSERT(offsetof(HostServices, GetInterruptVector) == 0x3C,
                 "HostServices.GetInterruptVector");
VN_STATIC_ASSERT(sizeof(HostServices) == 64, "HostServices size");

/* ------------------------------------------------------------------------
 * DigitalDriverOps: returned by the DIGITAL driver's InitDriver_.
 * Words 0x00-0x0F belong to the driver; the host never reads them.
 *
 *   RegisterSample  main line. (stream at the first sample byte, length in
 *                   samples, 0, length again, flags zero-extended). Must
 *                   read the data through HostServices.fread/fgetc before it
 *                   returns. Low 16 bits: handle; bit 15 set = refused.
 *   ReleaseSample   main line. (handle, sign-extended). Result unused.
 *   Init            main line. (setup, voice table, host services,
 *                   voicesWanted sign-extended). Low 16 bits: voices granted,
 *                   0 = failure.
 *   Close           main line, at shutdown if Init succeeded.
 *   StartOutput     main line, after the voice reset. Non-zero = running.
 *   StopOutput      main line, if output runs. Result unused.
 *   Tick            interrupt level, every timer interrupt while the library
 *                   is initialised and Init succeeded; after the MIDI Tick.
 * ---------------------------------------------------------------------- */
typedef int32_t(VN_CALL* VnDigitalRegisterSample)(void* stream, uint32_t length, uint32_t zero,
                                                  uint32_t length2, uint32_t flags);
typedef int32_t(VN_CALL* VnDigitalReleaseSample)(int32_t handle);
typedef int32_t(VN_CALL* VnDigitalInit)(SetupRecord* setup, VoiceRecord* voices,
                                        const HostServices* host, int32_t voicesWanted);
typedef int32_t(VN_CALL* VnDriverNoArgs)(void);

typedef struct VN_PACKED DigitalDriverOps {
    uint32_t driverWords[4];                /* 0x00 driver's own */
    VnDigitalRegisterSample RegisterSample; /* 0x10 */
    VnDigitalReleaseSample ReleaseSample;   /* 0x14 */
    VnDigitalInit Init;                     /* 0x18 */
    VnDriverNoArgs Close;                   /* 0x1C */
    VnDriverNoArgs StartOutput;             /* 0x20 */
    VnDriverNoArgs StopOutput;              /* 0x24 */
    VnDriverNoArgs Tick;                    /* 0x28 */
} DigitalDriverOps;

VN_STATIC_ASSERT(offsetof(DigitalDriverOps, RegisterSample) == 0x10,
                 "DigitalDriverOps.RegisterSample");
VN_STATIC_ASSERT(offsetof(DigitalDriverOps, ReleaseSample) == 0x14,
                 "DigitalDriverOps.ReleaseSample");
VN_STATIC_ASSERT(offsetof(DigitalDriverOps, Init) == 0x18, "DigitalDriverOps.Init");
VN_STATIC_ASSERT(offsetof(DigitalDriverOps, Close) == 0x1C, "DigitalDriverOps.Close");
VN_STATIC_ASSERT(offsetof(DigitalDriverOps, StartOutput) == 0x20, "DigitalDriverOps.StartOutput");
VN_STATIC_ASSERT(offsetof(DigitalDriverOps, StopOutput) == 0x24, "DigitalDriverOps.StopOutput");
VN_STATIC_ASSERT(offsetof(DigitalDriverOps, Tick) == 0x28, "DigitalDriverOps.Tick");
VN_STATIC_ASSERT(sizeof(DigitalDriverOps) == 0x2C, "DigitalDriverOps size");

/* ------------------------------------------------------------------------
 * MidiDriverOps: returned by the MIDI driver's InitDriver_.
 * Words 0x00-0x0F belong to the driver; the host never reads them.
 *
 *   Init         main line. (setup, voice table, host services, DIGITAL
 *                driver's ops table). Non-zero (all 32 bits) = success.
 *   Close        main line, at shutdown if Init succeeded.
 *   PlaySong     main line. (song, bank); both stay in place until StopSong.
 *   StopSong     main line, after the host cleared its playing flag.
 *   SongAux      main line. Result handed back unchanged.
 *   SetVolume    main line. (volume, sign-extended). 0 = refused.
 *   Tick         interrupt level, every timer interrupt while a song plays
 *                and Init succeeded; before the DIGITAL Tick.
 *   SetTickRate  main line. (ticks per second, sign-extended).
 * ---------------------------------------------------------------------- */
typedef int32_t(VN_CALL* VnMidiInit)(SetupRecord* setup, VoiceRecord* voices,
                                     const HostServices* host, const DigitalDriverOps* digital);
typedef int32_t(VN_CALL* VnMidiPlaySong)(SongRecord* song, InstrumentBank* bank);
typedef int32_t(VN_CALL* VnDriverOneArg)(int32_t value);

typedef struct VN_PACKED MidiDriverOps {
    uint32_t driverWords[4];    /* 0x00 driver's own */
    VnMidiInit Init;            /* 0x10 */
    VnDriverNoArgs Close;       /* 0x14 */
    VnMidiPlaySong PlaySong;    /* 0x18 */
    VnDriverNoArgs StopSong;    /* 0x1C */
    VnDriverNoArgs SongAux;     /* 0x20 */
    VnDriverOneArg SetVolume;   /* 0x24 */
    VnDriverNoArgs Tick;        /* 0x28 */
    VnDriverOneArg SetTickRate; /* 0x2C */
} MidiDriverOps;

VN_STATIC_ASSERT(offsetof(MidiDriverOps, Init) == 0x10, "MidiDriverOps.Init");
VN_STATIC_ASSERT(offsetof(MidiDriverOps, Close) == 0x14, "MidiDriverOps.Close");
VN_STATIC_ASSERT(offsetof(MidiDriverOps, PlaySong) == 0x18, "MidiDriverOps.PlaySong");
VN_STATIC_ASSERT(offsetof(MidiDriverOps, StopSong) == 0x1C, "MidiDriverOps.StopSong");
VN_STATIC_ASSERT(offsetof(MidiDriverOps, SongAux) == 0x20, "MidiDriverOps.SongAux");
VN_STATIC_ASSERT(offsetof(MidiDriverOps, SetVolume) == 0x24, "MidiDriverOps.SetVolume");
VN_STATIC_ASSERT(offsetof(MidiDriverOps, Tick) == 0x28, "MidiDriverOps.Tick");
VN_STATIC_ASSERT(offsetof(MidiDriverOps, SetTickRate) == 0x2C, "MidiDriverOps.SetTickRate");
VN_STATIC_ASSERT(sizeof(MidiDriverOps) == 0x30, "MidiDriverOps size");

/* The export every driver file offers: returns its operation table. */
#define VN_DRIVER_ENTRY_NAME "InitDriver_"
typedef void*(VN_CALL* VnInitDriverEntry)(void);

/* The export our driver files add for people and tools (vninfo, the setup
 * program): a NUL-terminated one-line description of the driver. The
 * library never reads it. */
#define VN_DRIVER_DESCRIPTION_NAME "DriverDescription_"
#define VN_DRIVER_DESCRIPTION_MAX 80 /* characters, NUL excluded */

#ifdef __cplusplus
}
#endif

#endif /* VARNEK_DRIVER_ABI_H */
