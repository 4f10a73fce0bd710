// Moved to the test support library: include "tests/support/child_process.h"
// and link vn_test_support. This forwarding header goes once no test uses it.
#ifndef VARNEK_TESTS_PLATFORM_CHILD_PROCESS_H
#define VARNEK_TESTS_PLATFORM_CHILD_PROCESS_H

#include "tests/support/child_process.h"

#endif  // VARNEK_TESTS_PLATFORM_CHILD_PROCESS_H
