/*
 * The DIGITAL probe driver: implements every DIGITAL operation and reports
 * each call as one line on the debug port, so tests of the library can see
 * what reached the driver. Its behaviour is set by the setup record that
 * Init receives (VN_PROBE_FLAG_* in byte 7, a result override in bytes 3-6).
 *
 * Before Init there is no host table: operations then write nothing and
 * return 0 (RegisterSample: 0x8000, refused).
 *
 * Tick writes only the isr_ tick count (a volatile word, one single store)
 * and the voice table it reports; the main line only reads the count or
 * resets it with one store, and the rest of the state is written by the
 * main line and only read by Tick.
 */
#include "driverfiles/common/driver_runtime.h"

VN_DRIVER_DESCRIPTION("Probe DIGITAL driver: reports every call on the debug port");

#define HANDLE_REFUSED 0x8000
#define HANDLE_LIMIT 0x7FFF
#define READ_CHUNK 256

/* Everything the Tick reads is written by the main line before it can run. */
static const HostServices* volatile host = 0;
static volatile VoiceRecord* volatile voices = 0;
static volatile uint8_t flags = 0;
static volatile uint32_t isr_ticksSinceInit = 0;
static int32_t next_handle = 1;
static uint8_t read_buffer[READ_CHUNK] = {0};

/* Operation names, kept as a table of addresses in initialised data that
 * points into the read-only strings: the log only reads right when the
 * loader relocated both. */
enum { OP_INIT, OP_REGISTER, OP_RELEASE, OP_CLOSE, OP_START, OP_STOP, OP_TICK, OP_VOICE };
static const char* op_names[] = {"Init",        "RegisterSample", "ReleaseSample", "Close",
                                 "StartOutput", "StopOutput",     "Tick",          "Voice"};

static void begin_line(int op) {
    vn_log_begin("DIGITAL");
    vn_log_word(op_names[op]);
}

static uint32_t setup_u32(const SetupRecord* setup, uint32_t at) {
    const uint8_t* bytes = (const uint8_t*)setup;
    return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 | (uint32_t)bytes[at + 2] << 16 |
           (uint32_t)bytes[at + 3] << 24;
}

static int32_t VN_CALL digital_init(SetupRecord* setup, VoiceRecord* voice_table,
                                    const HostServices* services, int32_t voices_wanted) {
    host = services;
    vn_log_set_host(services);
    voices = voice_table;
    flags = setup != 0 ? ((const uint8_t*)setup)[VN_SETUP_PROBE_FLAGS_OFFSET] : 0;
    isr_ticksSinceInit = 0;
    begin_line(OP_INIT);
    vn_log_signed(voices_wanted);
    vn_log_end();
    if ((flags & VN_PROBE_FLAG_INIT_VALUE) && setup != 0) {
        return (int32_t)setup_u32(setup, VN_SETUP_PROBE_VALUE_OFFSET);
    }
    return voices_wanted;
}

/* Reads `count` bytes of sample data through the host's stream calls (the
 * first with fgetc, the rest with fread) and returns their byte sum. Stops
 * early at the end of the stream. */
static uint32_t read_sample_sum(void* stream, uint64_t count) {
    const HostServices* services = host;
    uint32_t sum = 0;
    if (count == 0) return 0;
    int32_t first = services->fgetc(stream);
    if (first < 0) return 0;
    sum += (uint32_t)first;
    count--;
    while (count > 0) {
        uint32_t want = count < READ_CHUNK ? (uint32_t)count : READ_CHUNK;
        uint32_t got = services->fread(read_buffer, 1, want, stream);
        if (got == 0 || got > want) break;
        sum += vn_byte_sum(read_buffer, got);
        count -= got;
    }
    return sum;
}

static int32_t VN_CALL digital_register_sample(void* stream, uint32_t length, uint32_t zero,
                                               uint32_t length2, uint32_t sample_flags) {
    if (host == 0) return HANDLE_REFUSED;
    uint64_t bytes = (sample_flags & VN_SAMPLE_FLAG_16BIT) ? 2 * (uint64_t)length : length;
    uint32_t sum = read_sample_sum(stream, bytes);
    int32_t handle = HANDLE_REFUSED;
    if ((flags & VN_PROBE_FLAG_REFUSE_SAMPLES) == 0) {
        handle = next_handle;
        next_handle = next_handle == HANDLE_LIMIT ? 1 : next_handle + 1;
    }
    begin_line(OP_REGISTER);
    vn_log_unsigned(length);
    vn_log_unsigned(zero);
    vn_log_unsigned(length2);
    vn_log_unsigned(sample_flags);
    vn_log_named("sum", sum);
    vn_log_signed(handle);
    vn_log_end();
    return handle;
}

static int32_t VN_CALL digital_release_sample(int32_t handle) {
    if (host == 0) return 0;
    begin_line(OP_RELEASE);
    vn_log_signed(handle);
    vn_log_end();
    return 0;
}

static int32_t VN_CALL digital_close(void) {
    if (host == 0) return 0;
    begin_line(OP_CLOSE);
    vn_log_named("ticks", isr_ticksSinceInit);
    vn_log_end();
    return 0;
}

static int32_t VN_CALL digital_start_output(void) {
    if (host == 0) return 0;
    begin_line(OP_START);
    vn_log_end();
    return (flags & VN_PROBE_FLAG_START_FAILS) ? 0 : 1;
}

static int32_t VN_CALL digital_stop_output(void) {
    if (host == 0) return 0;
    begin_line(OP_STOP);
    vn_log_end();
    return 0;
}

static void report_voice(uint32_t slot, volatile VoiceRecord* voice) {
    begin_line(OP_VOICE);
    vn_log_unsigned(slot);
    vn_log_signed(voice->sample);
    vn_log_unsigned(voice->start);
    vn_log_unsigned(voice->end);
    vn_log_unsigned(voice->loopStart);
    vn_log_unsigned(voice->loopEnd);
    vn_log_unsigned(voice->flags);
    vn_log_unsigned(voice->rate);
    vn_log_unsigned(voice->volume);
    vn_log_unsigned(voice->pan);
    vn_log_end();
}

/* Interrupt level: only the port service is called. */
static int32_t VN_CALL digital_tick(void) {
    volatile VoiceRecord* table = voices;
    if (host == 0) return 0;
    isr_ticksSinceInit = isr_ticksSinceInit + 1;
    if (flags & VN_PROBE_FLAG_REPORT_TICKS) {
        begin_line(OP_TICK);
        vn_log_end();
    }
    if (table == 0) return 0;
    for (uint32_t slot = 0; slot < VN_VOICE_COUNT; slot++) {
        if (table[slot].startMark == 0) continue;
        report_voice(slot, &table[slot]);
        table[slot].startMark = 0;
    }
    return 0;
}

static DigitalDriverOps digital_ops = {
    {0x424F5250u, 0x49474944u, 0, 0}, /* driver words: "PROB" "DIGI" in memory */
    digital_register_sample,
    digital_release_sample,
    digital_init,
    digital_close,
    digital_start_output,
    digital_stop_output,
    digital_tick,
};

__declspec(dllexport) void* VN_CALL InitDriver_(void) {
    return &digital_ops;
}
