// Shared pieces of the fuzz targets: a booted machine in manual time, and
// the fuzzer's bytes as a file, since the loaders take file names.
#ifndef VARNEK_FUZZ_SUPPORT_H
#define VARNEK_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Boots the emulated PC once per process, in manual time, without sound
// output.
void EnsureMachine();

// Writes the bytes to one scratch file of this process and returns its path.
const std::string& WriteInput(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz

#endif  // VARNEK_FUZZ_SUPPORT_H
