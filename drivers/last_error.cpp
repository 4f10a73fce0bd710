// The library's last-error text (drivers/last_error.h).
#include "drivers/last_error.h"

const char* volatile VN_LastError = nullptr;
