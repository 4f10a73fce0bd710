// Names read from files never reach the terminal raw: a file named with
// terminal control sequences, or holding them in a section or export name,
// a description, a chunk or track id or an instrument name, is shown with
// those bytes escaped by vninfo and vnsetup, so no file can set the
// window's title or clear the screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/driver_abi.h"
#include "tests/support/pe_builder.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_files.h"

namespace vntest {
namespace {

const std::string kBin = VN_BIN_DIR;

// Sets the window's title, then clears the screen.
const std::string kTitle = "\x1b]0;X\x07";
const std::string kClear = "\x1b[2J";

// A driver file of our own making: its section, export and description
// hold control sequences.
Bytes HostileDriver() {
    constexpr std::uint32_t kTextRva = 0x1000, kRdataRva = 0x2000, kEdataRva = 0x3000;
    petest::Image image;
    petest::Section text{kClear, kTextRva};
    text.raw = {0xC3};  // ret
    petest::Section rdata{".rdata", kRdataRva};
    const std::string description = "digital sound " + kTitle + kClear;
    rdata.raw.assign(description.begin(), description.end());
    rdata.raw.push_back(0);
    petest::Section edata{".edata", kEdataRva};
    edata.raw = petest::ExportData(kEdataRva, {{"InitDriver_", kTextRva},
                                               {"DriverDescription_", kRdataRva},
                                               {"Evil" + kTitle, kTextRva}})
                    .raw;
    image.sections = {text, rdata, edata};
    return petest::Build(image).file;
}

Bytes HostileSong() {
    Bytes song = VnsFile(1, 96, {TrackData(2)});
    std::copy(kClear.begin(), kClear.end(), song.begin() + 14);  // the track's chunk id
    return song;
}

Bytes HostileWav() {
    Bytes wav = WavFile(Bytes(100, 128), 8);
    const Bytes chunk = {0x1b, '[', '2', 'J', 0, 0, 0, 0};
    wav.insert(wav.end(), chunk.begin(), chunk.end());
    const std::uint32_t riffSize = static_cast<std::uint32_t>(wav.size() - 8);
    for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    return wav;
}

Bytes HostileBank() {
    Bytes bank(VNI_FILE_SIZE, 0);
    std::copy(kTitle.begin(), kTitle.end(), bank.begin() + VNI_NAME_OFFSET);
    bank[VNI_DATA_OFFSET] = 0x21;  // record 0 holds data, so it is listed
    return bank;
}

// True when the text holds no byte a terminal could take as a control,
// other than the line ends.
bool OnlyPrintable(const std::string& text) {
    for (const unsigned char c : text) {
        if (c == '\n') continue;
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

struct HostileCase {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::string input;
    std::string shows;  // the escaped text that must appear
};

TEST(HostileNames, ReachTheTerminalEscaped) {
    ScratchDir dir{VN_TEST_SCRATCH_DIR};
    const std::string driverName = kTitle + ".drv";  // 10 characters: the setup file holds it
    dir.Write(driverName, HostileDriver());
    dir.Write("song.vns", HostileSong());
    dir.Write("sound.wav", HostileWav());
    dir.Write("bank.vni", HostileBank());
    dir.Write(kClear + ".wav", WavFile(Bytes(100, 128), 8));
    const std::vector<HostileCase> cases = {
        {"vninfo: a driver's section name", "vninfo", {driverName}, "", "\\x1B[2J  rva"},
        {"vninfo: a driver's export name", "vninfo", {driverName}, "", "Evil\\x1B]0;X\\x07"},
        {"vninfo: a driver's description",
         "vninfo",
         {driverName},
         "",
         "description: digital sound \\x1B]0;X\\x07\\x1B[2J"},
        {"vninfo: a driver file's own name", "vninfo", {driverName}, "", "\\x1B]0;X\\x07.drv:"},
        {"vninfo: a song's track id", "vninfo", {"song.vns"}, "", "\"\\x1B[2J\" chunk"},
        {"vninfo: a WAV chunk id", "vninfo", {"sound.wav"}, "", "chunk \"\\x1B[2J\""},
        {"vninfo: an instrument name", "vninfo", {"bank.vni"}, "", "\\x1B]0;X\\x07"},
        {"vninfo: a WAV file's own name", "vninfo", {kClear + ".wav"}, "", "\\x1B[2J.wav:"},
        {"vninfo: a missing file's name",
         "vninfo",
         {kClear + "missing.wav"},
         "",
         "\\x1B[2Jmissing.wav"},
        {"vnsetup --detect: the folder's file names and descriptions",
         "vnsetup",
         {"--detect"},
         "",
         "\\x1B]0;X\\x07.drv digital sound \\x1B]0;X\\x07"},
        {"vnsetup's questions: the offered names and descriptions",
         "vnsetup",
         {"--defaults", "--file", "asked.cfg"},
         std::string(9, '\n'),
         ". \\x1B]0;X\\x07.drv"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.args = c.args;
        o.cwd = dir.path();
        o.input = c.input;
        o.env = {"VNPC_AUDIO=none"};
        const RunResult r = RunProgram(kBin + "/" + c.program, o);
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_TRUE(OnlyPrintable(r.out)) << r.out;
        EXPECT_TRUE(OnlyPrintable(r.err)) << r.err;
        EXPECT_NE((r.out + r.err).find(c.shows), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
}  // namespace vntest
