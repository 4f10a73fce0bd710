/* The runtime of a driver file; see driver_runtime.h. */
#include "driverfiles/common/driver_runtime.h"

#include "driverfiles/common/dpmi.h"

/* Supplies memory primitives, number formatting, debug-port logging and interrupt-flag sections
   without a C library. The log writers format into small stack buffers and pass their bytes to one
   routine, which sends them through the host set by vn_log_set_host. The critical-section pair
   takes its host as an argument and so works independently of the log's host. */
void* memset(void* block, int value, size_t count) {
    /* volatile keeps gcc from turning this loop back into a memset call. */
    volatile uint8_t* out = (volatile uint8_t*)block;
    for (size_t i = 0; i < count; i++) out[i] = (uint8_t)value;
    return block;
}

void* memcpy(void* destination, const void* source, size_t count) {
    volatile uint8_t* out = (volatile uint8_t*)destination;
    const uint8_t* in = (const uint8_t*)source;
    for (size_t i = 0; i < count; i++) out[i] = in[i];
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    volatile uint8_t* out = (volatile uint8_t*)destination;
    const uint8_t* in = (const uint8_t*)source;
    /* Overlapping blocks need the right direction: a destination below the source is copied
       upwards, otherwise downwards, so no source byte is overwritten before it has been read. */
    if (out < in) {
        for (size_t i = 0; i < count; i++) out[i] = in[i];
    } else {
        for (size_t i = count; i > 0; i--) out[i - 1] = in[i - 1];
    }
    return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
    const uint8_t* left = (const uint8_t*)a;
    const uint8_t* right = (const uint8_t*)b;
    for (size_t i = 0; i < count; i++) {
        /* Bytes compare as unsigned, so 0x80 ranks above 0x7F; the first difference decides the
           result. */
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

uint32_t vn_byte_sum(const void* data, uint32_t count) {
    const uint8_t* bytes = (const uint8_t*)data;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; i++) sum += bytes[i];
    return sum;
}

uint32_t vn_format_unsigned(char* text, uint32_t value) {
    char reversed[VN_DECIMAL_MAX];
    uint32_t length = 0;
    /* Division yields the last digit first, so 305 is collected as 5, 0, 3 and reversed below.
       Testing after the first pass makes zero produce one digit. */
    do {
        reversed[length++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    for (uint32_t i = 0; i < length; i++) text[i] = reversed[length - 1 - i];
    return length;
}

uint32_t vn_format_signed(char* text, int32_t value) {
    if (value >= 0) return vn_format_unsigned(text, (uint32_t)value);
    text[0] = '-';
    /* Negate in unsigned arithmetic so INT32_MIN stays defined. */
    return 1 + vn_format_unsigned(text + 1, 0u - (uint32_t)value);
}

uint32_t vn_strlen(const char* text) {
    uint32_t length = 0;
    while (text[length] != '\0') length++;
    return length;
}

static const HostServices* log_host = 0;

void vn_log_set_host(const HostServices* host) {
    log_host = host;
}

/* Every log writer ends here, so this one null check silences them all. The host pointer is read
   once, and the whole run of bytes goes through the same table. */
static void log_bytes(const char* text, uint32_t count) {
    const HostServices* host = log_host;
    if (host == 0) return;
    for (uint32_t i = 0; i < count; i++) {
        host->PortOutByte(VN_DEBUG_PORT, (uint8_t)text[i]);
    }
}

void vn_log_text(const char* text) {
    log_bytes(text, vn_strlen(text));
}

void vn_log_begin(const char* word) {
    vn_log_text(word);
}

void vn_log_word(const char* word) {
    log_bytes(" ", 1);
    vn_log_text(word);
}

void vn_log_unsigned(uint32_t value) {
    char text[VN_DECIMAL_MAX + 1];
    /* The separating space takes the extra byte of the buffer, so space and number go out in one
       call. */
    text[0] = ' ';
    log_bytes(text, 1 + vn_format_unsigned(text + 1, value));
}

void vn_log_hex(uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    char text[3 + 8];
    uint32_t length = 0;
    text[length++] = ' ';
    text[length++] = '0';
    text[length++] = 'x';
    int shift = 28;
    while (shift > 0 && ((value >> shift) & 0xFu) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) text[length++] = kDigits[(value >> shift) & 0xFu];
    log_bytes(text, length);
}

void vn_log_signed(int32_t value) {
    char text[VN_DECIMAL_MAX + 1];
    text[0] = ' ';
    log_bytes(text, 1 + vn_format_signed(text + 1, value));
}

void vn_log_named(const char* name, uint32_t value) {
    vn_log_word(name);
    char text[VN_DECIMAL_MAX];
    log_bytes("=", 1);
    log_bytes(text, vn_format_unsigned(text, value));
}

void vn_log_named_signed(const char* name, int32_t value) {
    vn_log_word(name);
    char text[VN_DECIMAL_MAX];
    log_bytes("=", 1);
    log_bytes(text, vn_format_signed(text, value));
}

void vn_log_end(void) {
    log_bytes("\n", 1);
}

/* INT 31h 0900h reports the flag it found in AL; a host without the
 * function (carry set) is treated as one whose flag was set, as a plain
 * disable and enable would. */
unsigned vn_enter_critical(const HostServices* host) {
    /* Returning 0 makes the matching vn_leave_critical do nothing. */
    if (host == 0) return 0;
    InterruptRegisters regs;
    memset(&regs, 0, sizeof regs);
    regs.eax = DPMI_GET_AND_DISABLE_INTERRUPTS;
    host->CallInterrupt(DPMI_INTERRUPT, &regs, &regs);
    if (regs.carry != 0) {
        host->DisableInterrupts();
        return 1;
    }
    /* Only AL holds the answer; the other bits of EAX must not count as a set flag. */
    return (regs.eax & DPMI_INTERRUPT_STATE_MASK) != 0 ? 1u : 0u;
}

void vn_leave_critical(const HostServices* host, unsigned saved) {
    /* The caller must pass back the value from its own vn_enter_critical. In nested sections the
       inner one receives 0, so only the outermost can enable interrupts again. */
    if (host != 0 && saved != 0) host->EnableInterrupts();
}
