// Moved to the test support library: include "tests/support/program_runner.h"
// and link vn_test_support. This forwarding header goes once no test uses it.
#ifndef VARNEK_TESTS_PROGRAM_RUNNER_H
#define VARNEK_TESTS_PROGRAM_RUNNER_H

#include "tests/support/program_runner.h"

#endif  // VARNEK_TESTS_PROGRAM_RUNNER_H
