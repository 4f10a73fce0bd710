// Whole files read and written in one call, and the count of descriptors the
// test process holds open (to show that a call closed every file it opened).
#ifndef VARNEK_TESTS_SUPPORT_FILES_H
#define VARNEK_TESTS_SUPPORT_FILES_H

#include <string>

#include "tests/support/bytes.h"

namespace vntest {

// Empty when the file cannot be read.
Bytes ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
// Replace the file; throw when it cannot be written.
void WriteBytes(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);

// The descriptors this process has open now.
int OpenDescriptors();

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_FILES_H
