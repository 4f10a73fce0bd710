// vnibank INPUT OUTPUT.vni: builds the instrument bank our FM MIDI driver
// plays with from a GENMIDI lump, read from a WAD file (such as Freedoom's
// freedoom2.wad) or given as a bare lump file.
#include <cstdio>
#include <string>

#include "platform/standard_descriptors.h"
#include "tools/common/command_line.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/vnibank/genmidi_bank.h"

namespace {

int Fail(const std::string& message) {
    return vntools::Fail("vnibank", message);
}

// On standard output when asked for, as every tool's help; on standard
// error after a usage error.
void Usage(std::FILE* to) {
    std::fputs(
        "usage: vnibank INPUT OUTPUT.vni\n"
        "  INPUT: a WAD file with a GENMIDI lump, or a GENMIDI lump file\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    const int ended = vntools::EndAtHelpOrArgumentCount(argc, argv, 2, 2, Usage);
    if (ended != vntools::kGoOn) return ended;
    const std::string inputPath = argv[1];
    const std::string outputPath = argv[2];
    vnibank::Bytes input, lump, bank;
    std::string error;
    vntools::FileIdentity inputFile;
    if (!vntools::ReadWholeFile(inputPath, vnibank::kMaxInputBytes, input, error, &inputFile))
        return Fail("cannot open " + error);
    if (vntools::IsSameFile(outputPath, inputFile))
        return Fail(outputPath + " is the input " + inputPath + "; nothing written");
    if (!vnibank::ExtractGenmidi(input, lump, error)) return Fail(inputPath + ": " + error);
    if (!vnibank::BuildBank(lump, bank, error)) return Fail(inputPath + ": " + error);
    if (!vntools::WriteWholeFile(outputPath, bank, error)) return Fail(error);
    return 0;
}
