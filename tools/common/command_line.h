// What every tool's command line shares: the exit statuses, the help option,
// an option no rule of the tool took, and the messages of a failure and of a
// refused command line.
#ifndef VARNEK_TOOLS_COMMON_COMMAND_LINE_H
#define VARNEK_TOOLS_COMMON_COMMAND_LINE_H

#include <cstdio>
#include <string>

namespace vntools {

// The exit statuses of every tool: what was asked could not be done, or the
// command line itself was wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Whether an argument asks for the help: -h or --help.
bool IsHelpOption(const std::string& arg);

// For an argument that none of a tool's options took: true when it is an
// option all the same, with `error` cleared for the help and naming the
// argument for an unknown option or one missing its value; false for an
// operand (one not starting with '-').
bool IsUnclaimedOption(const std::string& arg, std::string& error);

// For a tool whose command line is its operands first: the end of the run
// when the only argument asks for the help (the usage on standard output,
// status 0) or the arguments are fewer than `least` or more than `most`
// (the usage on standard error, kExitUsage); kGoOn when neither.
inline constexpr int kGoOn = -1;
int EndAtHelpOrArgumentCount(int argc, char** argv, int least, int most,
                             void (*usage)(std::FILE* to));

// "tool: message" on standard error; kExitFailure, to return from main.
int Fail(const char* tool, const std::string& message);

// The end of a run whose command line was not taken: with `error` empty
// (the help asked for) the usage on standard output and status 0, else
// "tool: error" and the usage on standard error and kExitUsage.
int RefuseCommandLine(const char* tool, const std::string& error, void (*usage)(std::FILE* to));

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_COMMAND_LINE_H
