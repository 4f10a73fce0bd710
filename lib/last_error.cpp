// The library's last-error text: null at program start, set by every call
// that fails to one of the library's constant texts, never reset by a
// success and never freed.
#include "lib/varnek.h"

const char* volatile VN_LastError = nullptr;
