// The music tests' short form of a run of a built program: arguments in,
// its standard output and error and exit status out, in a scratch folder of
// the test's own. Both come from the test support library.
#ifndef VARNEK_TESTS_MUSIC_RUN_PROGRAM_H
#define VARNEK_TESTS_MUSIC_RUN_PROGRAM_H

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace vnmusic {

using vntest::ReadBytes;
using vntest::ReadText;
using vntest::WriteBytes;
using Scratch = vntest::ScratchDir;

struct ProgramResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
};

// A render of a whole song takes seconds; one that takes minutes is hung.
inline constexpr int kProgramLimitMs = 300000;

// Runs `program` with `args`, standard input from /dev/null.
inline ProgramResult RunProgram(const Scratch&, const std::string& program,
                                const std::vector<std::string>& args) {
    vntest::ChildOptions options;
    options.args = args;
    options.input = vntest::Input::Nothing;
    vntest::Child child(program, options);
    const vntest::Ending ending = child.Wait(kProgramLimitMs);
    ProgramResult r;
    if (ending.exited) r.status = ending.status;
    r.out = child.Output();
    r.err = child.Errors();
    return r;
}

}  // namespace vnmusic

#endif  // VARNEK_TESTS_MUSIC_RUN_PROGRAM_H
