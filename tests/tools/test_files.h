// Moved to the test support library: include "tests/support/test_files.h".
// This forwarding header goes once no test uses it.
#ifndef VARNEK_TESTS_TEST_FILES_H
#define VARNEK_TESTS_TEST_FILES_H

#include "tests/support/test_files.h"

#endif  // VARNEK_TESTS_TEST_FILES_H
