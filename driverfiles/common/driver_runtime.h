/*
 * The runtime of a driver file: what a freestanding driver gets here instead
 * of a C runtime. The memset/memcpy that gcc may emit calls to, byte sums,
 * decimal formatting, a line writer to the debug port (0xE9) through the
 * host's PortOutByte service, the critical sections over the interrupt flag
 * and the description export.
 *
 * Add ${VN_DRIVER_RUNTIME} (cmake/VnDrivers.cmake) to a driver's SOURCES.
 * Nothing here keeps state except the line writer's host table pointer,
 * which the driver sets in its Init; every writer is a no-op while that
 * pointer is null, so a driver may call them before Init without harm.
 *
 * All of it is safe at interrupt level (no heap, no streams): the line writer
 * only calls PortOutByte, the critical sections only the interrupt-flag
 * services.
 */
#ifndef VARNEK_DRIVERFILES_COMMON_DRIVER_RUNTIME_H
#define VARNEK_DRIVERFILES_COMMON_DRIVER_RUNTIME_H

#include "drivers/driver_abi.h"

/* The emulated machine's debug port: each byte written to it goes to the
 * debug log. */
#define VN_DEBUG_PORT 0xE9u

/* Longest decimal text of a 32-bit value, sign included, no NUL. */
#define VN_DECIMAL_MAX 11

/* gcc may emit calls to these for struct copies and clears. */
void* memset(void* block, int value, size_t count);
void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
int memcmp(const void* a, const void* b, size_t count);

/* Unsigned 32-bit sum of count bytes (wraps around). */
uint32_t vn_byte_sum(const void* data, uint32_t count);

/* Writes value in decimal to text (at least VN_DECIMAL_MAX bytes, no NUL
 * written) and returns the number of characters. */
uint32_t vn_format_unsigned(char* text, uint32_t value);
uint32_t vn_format_signed(char* text, int32_t value);

/* Length of a NUL-terminated string. */
uint32_t vn_strlen(const char* text);

/* The host table the line writer uses; null until set, and then every writer
 * below does nothing. */
void vn_log_set_host(const HostServices* host);

/* Building one line on the debug port: vn_log_begin writes the first word,
 * each vn_log_* adds one space and one item, vn_log_end writes the newline. */
void vn_log_begin(const char* word);
void vn_log_word(const char* word);
void vn_log_unsigned(uint32_t value);
void vn_log_signed(int32_t value);
/* " 0x240": a port, as the setup program and its file say it. */
void vn_log_hex(uint32_t value);
/* " name=value" (value in unsigned decimal). */
void vn_log_named(const char* name, uint32_t value);
/* " name=value" (value in signed decimal). */
void vn_log_named_signed(const char* name, int32_t value);
void vn_log_end(void);

/* Writes raw text to the debug port, no separator. */
void vn_log_text(const char* text);

/* A critical section: code between the two calls runs with the interrupt
 * flag clear, so no Tick or IRQ handler comes in between. vn_enter_critical
 * clears the flag and returns what it found (1 set, 0 clear);
 * vn_leave_critical sets the flag again only when it was set, so a section
 * entered with the flag already clear (inside an interrupt, or inside
 * another section) leaves it clear. With a null host both do nothing. */
unsigned vn_enter_critical(const HostServices* host);
void vn_leave_critical(const HostServices* host, unsigned saved);

/* The driver's description export (VN_DRIVER_DESCRIPTION_NAME in
 * driver_abi.h): one line of at most VN_DRIVER_DESCRIPTION_MAX characters.
 * Used once per driver file, at file level. */
#define VN_DRIVER_DESCRIPTION(text)                                               \
    _Static_assert(sizeof(text) <= VN_DRIVER_DESCRIPTION_MAX + 1, "description"); \
    __declspec(dllexport) const char DriverDescription_[] = text

#endif /* VARNEK_DRIVERFILES_COMMON_DRIVER_RUNTIME_H */
