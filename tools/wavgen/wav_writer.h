// A plain mono PCM WAV file: RIFF header, a 16-byte format chunk, the data chunk.
#ifndef VARNEK_TOOLS_WAV_WRITER_H
#define VARNEK_TOOLS_WAV_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace wavgen {

// 8-bit samples are unsigned (128 is silence), 16-bit ones signed.
std::vector<std::uint8_t> EncodeWav(const std::vector<double>& signal, std::uint32_t rateHz,
                                    int bits);
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace wavgen

#endif  // VARNEK_TOOLS_WAV_WRITER_H
