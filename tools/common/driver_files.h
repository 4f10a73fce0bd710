// Where a program's driver files lie. The build puts the programs and the
// driver files in one folder, so a program finds the driver files beside its
// own program file; the tests and benchmarks, which lie elsewhere, are told
// that folder by the build (tests/support/build_folders.h). Part of
// vn_tools_common: it needs nothing of the library.
#ifndef VARNEK_TOOLS_COMMON_DRIVER_FILES_H
#define VARNEK_TOOLS_COMMON_DRIVER_FILES_H

#include <initializer_list>
#include <string>

namespace vntools {

// The folder this program's file lies in; empty when it cannot be told.
std::string ProgramFolder();

// The driver file `name`: a name with a folder as it is (made absolute); a
// bare name in the first of `folders` that holds a regular file of that
// name. Empty when there is none.
std::string FindDriverFile(const std::string& name, std::initializer_list<std::string> folders);

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_DRIVER_FILES_H
