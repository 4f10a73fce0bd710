/*
 * Sorts out the arguments a tool did not take itself and ends its run with the matching output and
 * status. IsUnclaimedOption leaves the error empty for help, and RefuseCommandLine reads that
 * emptiness as success, so a caller must pass the string on unchanged.
 */
#include "tools/common/command_line.h"

namespace vntools {

bool IsHelpOption(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

bool IsUnclaimedOption(const std::string& arg, std::string& error) {
    if (IsHelpOption(arg)) {
        error.clear();
        return true;
    }
    // An empty argument is an operand, and testing for it first keeps arg[0] meaningful. A lone
    // "-" counts as an option.
    if (arg.empty() || arg[0] != '-') return false;
    error = "unknown option or missing value: " + arg;
    return true;
}

int EndAtHelpOrArgumentCount(int argc, char** argv, int least, int most,
                             void (*usage)(std::FILE* to)) {
    const int arguments = argc - 1;
    if (arguments == 1 && IsHelpOption(argv[1])) {
        usage(stdout);
        return 0;
    }
    if (arguments < least || arguments > most) {
        usage(stderr);
        return kExitUsage;
    }
    return kGoOn;
}

int Fail(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return kExitFailure;
}

int RefuseCommandLine(const char* tool, const std::string& error, void (*usage)(std::FILE* to)) {
    if (error.empty()) {
        usage(stdout);
        return 0;
    }
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    usage(stderr);
    return kExitUsage;
}

}  // namespace vntools
