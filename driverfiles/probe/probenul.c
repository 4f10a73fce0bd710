/*
 * The null probe driver: a well-formed driver file whose "InitDriver_"
 * returns no operation table, so a loader test can see that case.
 */
#include "driverfiles/common/driver_runtime.h"
#include "drivers/driver_abi.h"

VN_DRIVER_DESCRIPTION("Probe driver whose InitDriver_ gives no operation table");

/* Initialised data with an absolute address in it, so the file carries
 * relocations like any other driver. */
static void* volatile no_table = 0;
static void* volatile* volatile no_table_at = &no_table;

__declspec(dllexport) void* VN_CALL InitDriver_(void) {
    return *no_table_at;
}
