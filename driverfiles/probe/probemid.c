/*
 * The MIDI probe driver: implements every MIDI operation and reports each
 * call as one line on the debug port, so tests of the library can see what
 * reached the driver. Its behaviour is set by the setup record that Init
 * receives (VN_PROBE_FLAG_* in byte 7).
 *
 * Before Init there is no host table: operations then write nothing and
 * return 0.
 *
 * Tick writes only the isr_ tick counts (volatile words, one single store
 * each); the main line only reads them or resets them with one store, and
 * the rest of the state is written by the main line and only read by Tick.
 */
#include "driverfiles/common/driver_runtime.h"

VN_DRIVER_DESCRIPTION("Probe MIDI driver: reports every call on the debug port");

#define VOLUME_MAX 128

static const HostServices* volatile host = 0;
static volatile uint8_t flags = 0;
static volatile uint32_t isr_ticksSinceInit = 0;
static volatile uint32_t isr_ticksSincePlay = 0;

/* Operation names, kept as a table of addresses in initialised data that
 * points into the read-only strings: the log only reads right when the
 * loader relocated both. */
enum {
    OP_INIT,
    OP_CLOSE,
    OP_PLAY,
    OP_STOP,
    OP_AUX,
    OP_VOLUME,
    OP_TICK,
    OP_RATE,
};
static const char* op_names[] = {"Init",    "Close",     "PlaySong", "StopSong",
                                 "SongAux", "SetVolume", "Tick",     "SetTickRate"};

static void begin_line(int op) {
    vn_log_begin("MIDI");
    vn_log_word(op_names[op]);
}

static uint32_t big_endian_u32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 |
           (uint32_t)bytes[3];
}

static int32_t VN_CALL midi_init(SetupRecord* setup, VoiceRecord* voices,
                                 const HostServices* services, const DigitalDriverOps* digital) {
    (void)voices;
    (void)digital;
    host = services;
    vn_log_set_host(services);
    flags = setup != 0 ? ((const uint8_t*)setup)[VN_SETUP_PROBE_FLAGS_OFFSET] : 0;
    isr_ticksSinceInit = 0;
    isr_ticksSincePlay = 0;
    begin_line(OP_INIT);
    vn_log_end();
    return (flags & VN_PROBE_FLAG_MIDI_INIT_FAILS) ? 0 : 1;
}

static int32_t VN_CALL midi_close(void) {
    if (host == 0) return 0;
    begin_line(OP_CLOSE);
    vn_log_named("ticks", isr_ticksSinceInit);
    vn_log_end();
    return 0;
}

/* Sum of the data of every track the song holds, by the lengths in its
 * chunk headers. */
static uint32_t song_data_sum(const SongRecord* song) {
    int32_t tracks = song->trackCount;
    uint32_t sum = 0;
    if (tracks > VN_MAX_TRACKS) tracks = VN_MAX_TRACKS;
    for (int32_t i = 0; i < tracks; i++) {
        if (song->tracks[i] == 0) continue;
        sum += vn_byte_sum(song->tracks[i], big_endian_u32(&song->chunkHeaders[i][4]));
    }
    return sum;
}

static int32_t VN_CALL midi_play_song(SongRecord* song, InstrumentBank* bank) {
    if (host == 0) return 0;
    isr_ticksSincePlay = 0;
    begin_line(OP_PLAY);
    vn_log_named_signed("tracks", song != 0 ? song->trackCount : 0);
    vn_log_named_signed("division", song != 0 ? song->division : 0);
    vn_log_named("sum", song != 0 ? song_data_sum(song) : 0);
    vn_log_named("bank", bank != 0 ? vn_byte_sum(bank, sizeof(InstrumentBank)) : 0);
    vn_log_end();
    return 1;
}

static int32_t VN_CALL midi_stop_song(void) {
    if (host == 0) return 0;
    begin_line(OP_STOP);
    vn_log_named("ticks", isr_ticksSincePlay);
    vn_log_end();
    return 1;
}

/* Hands back the count of Ticks since the last PlaySong, so a caller can see
 * that the result reached it unchanged. */
static int32_t VN_CALL midi_song_aux(void) {
    if (host == 0) return 0;
    begin_line(OP_AUX);
    vn_log_end();
    return (int32_t)isr_ticksSincePlay;
}

static int32_t VN_CALL midi_set_volume(int32_t volume) {
    if (host == 0) return 0;
    begin_line(OP_VOLUME);
    vn_log_signed(volume);
    vn_log_end();
    if (flags & VN_PROBE_FLAG_ANY_VOLUME) return 1;
    return volume >= 0 && volume <= VOLUME_MAX;
}

/* Interrupt level: only the port service is called. */
static int32_t VN_CALL midi_tick(void) {
    if (host == 0) return 0;
    isr_ticksSinceInit = isr_ticksSinceInit + 1;
    isr_ticksSincePlay = isr_ticksSincePlay + 1;
    if (flags & VN_PROBE_FLAG_REPORT_TICKS) {
        begin_line(OP_TICK);
        vn_log_end();
    }
    return 0;
}

static int32_t VN_CALL midi_set_tick_rate(int32_t rate_hz) {
    if (host == 0) return 0;
    begin_line(OP_RATE);
    vn_log_signed(rate_hz);
    vn_log_end();
    return 1;
}

static MidiDriverOps midi_ops = {
    {0x424F5250u, 0x4944494Du, 0, 0}, /* driver words: "PROB" "MIDI" in memory */
    midi_init,
    midi_close,
    midi_play_song,
    midi_stop_song,
    midi_song_aux,
    midi_set_volume,
    midi_tick,
    midi_set_tick_rate,
};

__declspec(dllexport) void* VN_CALL InitDriver_(void) {
    return &midi_ops;
}
