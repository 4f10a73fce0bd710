// Where the build puts what the tests and benchmarks run and load: the
// programs in one folder with the driver files beside them (as the tools
// find theirs beside their own program file, tools/common/library_session.h)
// and the demo's data in another. Both folders come from the build
// (vn_build_folders in the top CMakeLists.txt), which the test support
// library passes on to whatever links it.
#ifndef VARNEK_TESTS_SUPPORT_BUILD_FOLDERS_H
#define VARNEK_TESTS_SUPPORT_BUILD_FOLDERS_H

#include <string>

namespace vntest {

// A program or driver file the build made, by its file name.
inline std::string BuiltFile(const std::string& name) {
    return std::string(VN_BIN_DIR) + "/" + name;
}

// A file of the demo's data the build made, by its file name.
inline std::string DemoDataFile(const std::string& name) {
    return std::string(VN_DEMO_DATA_DIR) + "/" + name;
}

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_BUILD_FOLDERS_H
