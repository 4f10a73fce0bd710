/* The operations of a DIGITAL driver around its card; see digital_driver.h. */
#include "driverfiles/common/digital_driver.h"

#include "driverfiles/common/driver_runtime.h"

/* Guards a sound card's operations with shared state: each entry point checks what has been set
   up, then passes the work to the digital_card_* functions. Init stores the host and voice tables
   before bringing up the card, and only success sets g_initialised, which start, stop and close
   require. Tick depends on g_running instead, so it does nothing until StartOutput has succeeded. */
const HostServices* g_host = 0;
volatile VoiceRecord* g_voices = 0;
int g_initialised = 0;
volatile int g_running = 0;
int g_granted = 0;

static int32_t VN_CALL Init(SetupRecord* setup, VoiceRecord* voices, const HostServices* host,
                            int32_t voicesWanted) {
    /* The card is released while g_host still holds the previous table. Clearing the flag here
       means that a failed second Init leaves the driver uninitialised. */
    if (g_initialised && g_host != 0) {
        digital_card_release();
        g_initialised = 0;
    }
    g_host = host;
    g_voices = voices;
    vn_log_set_host(host);
    if (host == 0 || setup == 0 || voices == 0) return 0;
    if (digital_card_init(setup, voicesWanted) == 0) return 0;
    g_initialised = 1;
    return g_granted;
}

static int32_t VN_CALL StartOutput(void) {
    if (!g_initialised) return 0;
    if (g_running) return 1;
    if (!digital_card_start()) return 0;
    g_running = 1;
    return 1;
}

/* Does not test g_running, so digital_card_stop must also accept a card whose output is already
   stopped. */
static int32_t VN_CALL StopOutput(void) {
    if (!g_initialised) return 0;
    digital_card_stop();
    return 1;
}

static int32_t VN_CALL Close(void) {
    if (!g_initialised) return 0;
    digital_card_close();
    g_initialised = 0;
    return 1;
}

static int32_t VN_CALL Tick(void) {
    if (!g_running || g_voices == 0) return 0;
    digital_card_tick();
    return 0;
}

static int32_t VN_CALL RegisterSample(void* stream, uint32_t length, uint32_t zero,
                                      uint32_t length2, uint32_t flags) {
    (void)zero;
    (void)length2;
    return digital_card_register_sample(stream, length, flags);
}

static int32_t VN_CALL ReleaseSample(int32_t handle) {
    return digital_card_release_sample(handle);
}

static DigitalDriverOps g_ops = {
    {0, 0, 0, 0}, RegisterSample, ReleaseSample, Init, Close, StartOutput, StopOutput, Tick,
};

__declspec(dllexport) void* VN_CALL InitDriver_(void) {
    return &g_ops;
}
