// The library's last-error text. Every call of the library and of the
// driver loader that fails sets it to one of their constant texts; it is null
// at program start, never reset by a success and never freed. It lives with
// the loader, the lowest layer that sets it, so that the loader needs nothing
// from the library front end above it.
#ifndef VARNEK_DRIVERS_LAST_ERROR_H
#define VARNEK_DRIVERS_LAST_ERROR_H

extern const char* volatile VN_LastError;

#endif  // VARNEK_DRIVERS_LAST_ERROR_H
