/*
 * Checks a setup file's size before copying its bytes into a SetupRecord, then has
 * vnsetup::Describe turn the record into text and a list of problems.
 */
#include <cstring>

#include "tools/common/setup_file.h"
#include "tools/vninfo/info.h"

namespace vninfo {

Report DescribeSetup(const ByteView& bytes) {
    Report report;
    report.kind = "setup file";
    if (bytes.size() < kSetupSize) {
        report.Problem(
            Format("%zu bytes; a setup file holds 47 (the library says \"Bad SETUP "
                   "file!\")",
                   bytes.size()));
        return report;
    }
    SetupRecord record;
    std::memcpy(&record, bytes.data(), sizeof record);
    std::vector<std::string> problems;
    const std::string text = vnsetup::Describe(record, "  ", problems);
    // This replaces the whole text, so the line about extra bytes has to come after it.
    report.text = text;
    if (bytes.size() > kSetupSize) {
        report.Line(Format("(%zu bytes; only the first 47 are read)", bytes.size()));
    }
    for (const std::string& problem : problems) report.Problem(problem);
    return report;
}

}  // namespace vninfo
