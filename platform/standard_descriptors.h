// Descriptors 0, 1 and 2 open before a program opens anything: a program
// started with one of them closed would otherwise get it back from its own
// first open(), and its messages to standard output or error would land in
// that file (a capture, an output being written).
#ifndef VARNEK_PLATFORM_STANDARD_DESCRIPTORS_H
#define VARNEK_PLATFORM_STANDARD_DESCRIPTORS_H

// Opens /dev/null onto each of the three that is closed. Call it first in
// main (the demo's start-up does it before the machine boots).
void OpenStandardDescriptors();

#endif  // VARNEK_PLATFORM_STANDARD_DESCRIPTORS_H
