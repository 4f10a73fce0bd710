/* The operations of a sequencer-driven MIDI driver; see midi_driver.h. */
#include "driverfiles/common/midi_driver.h"

#include "driverfiles/common/driver_runtime.h"
#include "driverfiles/common/sequencer.h"

/* Written by Init on the main line, before any Tick; read by the rest. */
static const HostServices* g_host = 0;

int32_t VN_CALL midi_op_init(SetupRecord* setup, VoiceRecord* voices, const HostServices* services,
                             const DigitalDriverOps* digital) {
    (void)setup;
    (void)voices;
    (void)digital;
    /* Stored before the critical section so that the later operations, which take no host
       argument, can enter theirs. */
    g_host = services;
    const unsigned savedFlag = vn_enter_critical(g_host);
    const int32_t ready = midi_device_init(services);
    vn_leave_critical(g_host, savedFlag);
    return ready;
}

int32_t VN_CALL midi_op_close(void) {
    const unsigned savedFlag = vn_enter_critical(g_host);
    /* The sequencer stops before the device is silenced, and silence comes before close, as
       midi_device_close expects. */
    seq_stop();
    midi_device_silence();
    midi_device_close();
    vn_leave_critical(g_host, savedFlag);
    return 1;
}

int32_t VN_CALL midi_op_play_song(SongRecord* song, InstrumentBank* bank) {
    const unsigned savedFlag = vn_enter_critical(g_host);
    seq_stop();
    midi_device_silence();
    /* When the device refuses the bank, the sequencer stays stopped and the previous song is
       already gone; the caller still gets 1. */
    if (midi_device_begin_song(bank)) seq_start(song);
    vn_leave_critical(g_host, savedFlag);
    return 1;
}

/* Leaves the device open, so another song can be started without a new Init. */
int32_t VN_CALL midi_op_stop_song(void) {
    const unsigned savedFlag = vn_enter_critical(g_host);
    seq_stop();
    midi_device_silence();
    vn_leave_critical(g_host, savedFlag);
    return 1;
}

int32_t VN_CALL midi_op_song_aux(void) {
    return seq_status();
}

int32_t VN_CALL midi_op_set_volume(int32_t volume) {
    /* Checked before the critical section, so the device only receives values in range. */
    if (volume < 0 || volume > VN_MIDI_MUSIC_VOLUME_MAX) return 0;
    const unsigned savedFlag = vn_enter_critical(g_host);
    midi_device_set_volume(volume);
    vn_leave_critical(g_host, savedFlag);
    return 1;
}

int32_t VN_CALL midi_op_tick(void) {
    /* The device gets the period's length before seq_tick handles the song's events. No critical
       section is taken here; the main-line operations keep Tick out with theirs. */
    midi_device_tick(seq_tick_clocks());
    seq_tick();
    return 0;
}

int32_t VN_CALL midi_op_set_tick_rate(int32_t rate_hz) {
    const unsigned savedFlag = vn_enter_critical(g_host);
    seq_set_rate(rate_hz);
    vn_leave_critical(g_host, savedFlag);
    /* The result is 1 even for a rate that is ignored. */
    return 1;
}

__declspec(dllexport) void* VN_CALL InitDriver_(void) {
    return &midi_operations;
}
