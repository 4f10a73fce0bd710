// vnsetup as users run it: from options, interactively, --show, and its refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/program_runner.h"
#include "tests/support/test_files.h"

namespace vntest {
namespace {

// Runs the vnsetup program as a child process and judges it by its exit status, its printed text
// and the bytes it leaves in setup.cfg. The fixture gives each test a scratch folder and starts
// the program inside it, so the setup file under its default name lands there. Expected files are
// described as SetupBytes values, built by Probe and Card, and turned into bytes by Build for
// comparison with the whole file. Tests that need an earlier setup either write those bytes first
// or run the program once before the run they check.
const std::string kVnsetup = std::string(VN_BIN_DIR) + "/vnsetup";

class VnsetupTest : public ::testing::Test {
  protected:
    ScratchDir dir_{VN_TEST_SCRATCH_DIR};
    std::string Cfg() const { return dir_.File("setup.cfg"); }
    // The working directory is the scratch folder, which is why tests can leave out --file and
    // still find the result at Cfg(). With no input given the child gets an empty string, which
    // suits the runs made from options.
    RunResult RunSetup(std::vector<std::string> args, const std::string& input = {}) {
        RunOptions o;
        o.args = std::move(args);
        o.cwd = dir_.path();
        o.input = input;
        return RunProgram(kVnsetup, o);
    }
    // The order of a directory listing is unspecified and is not sorted here. That is enough for
    // the present callers, which expect either no entry or exactly one; a test expecting several
    // names would have to sort them.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }
};

// One command line and the file it must produce. The test puts --defaults in front of args, so
// args holds just the settings under test.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    SetupBytes expected;
};

// The default values of SetupBytes serve as the expectation for probedig.drv and probemid.drv at
// 8-bit mono, 11025 Hz. Changing those defaults means changing the option cases too.
SetupBytes Probe() {
    return SetupBytes{};
}
// In flags, bit 0 is stereo and bit 1 is 16-bit: 3 is 16-bit stereo, 1 is 8-bit stereo, 2 is
// 16-bit mono. The probe fields keep the defaults of SetupBytes, so a test that needs others sets
// them on the result.
SetupBytes Card(std::uint8_t flags, std::uint32_t rate, std::uint16_t port, std::uint8_t irq,
                std::uint8_t dma8, std::uint8_t dma16) {
    SetupBytes s;
    s.digital = "vnsb16.drv";
    s.midi = "vnopl3.drv";
    s.formatFlags = flags;
    s.rateHz = rate;
    s.basePort = port;
    s.irq = irq;
    s.dma8 = dma8;
    s.dma16 = dma16;
    return s;
}

TEST_F(VnsetupTest, OptionsPutEveryFieldAtItsOffset) {
    SetupBytes probeFlags = Probe();
    probeFlags.probeValue = 0x12345678;
    probeFlags.probeFlags = 0x21;
    SetupBytes longName = Probe();
    longName.digital = "fifteen_chars.x";  // 15 characters: the NUL still fits
    SetupBytes extraBits = Probe();
    // Given to the program through --format-flags, which replaces --bits and --mono in that case;
    // the bits beyond stereo and 16-bit must reach the file as well.
    extraBits.formatFlags = 0xFD;
    // Numbers are read differently by option: --port is hexadecimal with or without 0x, so "240"
    // must give 0x240, while --probe-flags "33" is decimal and must give 0x21.
    const OptionCase cases[] = {
        {"probe drivers, 8-bit mono",
         {"--digital", "probedig.drv", "--midi", "probemid.drv", "--bits", "8", "--mono", "--rate",
          "11025"},
         Probe()},
        {"card settings, 16-bit stereo, highest rate",
         {"--digital=vnsb16.drv", "--midi=vnopl3.drv", "--bits", "16", "--stereo", "--rate",
          "44100", "--port", "240", "--irq", "7", "--dma8", "3", "--dma16", "6"},
         Card(3, 44100, 0x240, 7, 3, 6)},
        {"lowest rate, IRQ 10, port with 0x",
         {"--digital", "vnsb16.drv", "--midi", "vnopl3.drv", "--bits", "8", "--stereo", "--rate",
          "5000", "--port", "0x280", "--irq", "10", "--dma8", "1", "--dma16", "7"},
         Card(1, 5000, 0x280, 10, 1, 7)},
        {"probe bytes",
         {"--digital", "probedig.drv", "--midi", "probemid.drv", "--bits", "8", "--mono", "--rate",
          "11025", "--probe-value", "0x12345678", "--probe-flags", "33"},
         probeFlags},
        {"a 15-character name",
         {"--digital", "fifteen_chars.x", "--midi", "probemid.drv", "--bits", "8", "--mono",
          "--rate", "11025"},
         longName},
        {"whole format byte",
         {"--digital", "probedig.drv", "--midi", "probemid.drv", "--rate", "11025",
          "--format-flags", "0xFD"},
         extraBits},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one folder, so each run finds the file of the case before. Without
        // --defaults the probe flags 0x21 of one case would carry over into the 15-character name
        // case after it.
        std::vector<std::string> args = {"--defaults"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunSetup(args);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        // Compares the complete file, so a wrong length or a stray byte between fields fails as
        // well as a wrong value.
        EXPECT_EQ(ReadBytes(Cfg()), c.expected.Build());
    }
}

TEST_F(VnsetupTest, OptionsKeepWhatTheyDoNotName) {
    ASSERT_EQ(RunSetup({"--defaults", "--digital", "vnsb16.drv", "--midi", "vnopl3.drv", "--bits",
                        "8", "--stereo", "--rate", "8000", "--port", "260", "--irq", "2"})
                  .status,
              0);
    // Names two settings only; the drivers, format, rate and port must come from the file the
    // first run wrote, while the IRQ goes from 2 to 10.
    ASSERT_EQ(RunSetup({"--irq", "10", "--probe-flags", "4"}).status, 0);
    // Neither run named a DMA channel, so both must still hold the defaults that the first run
    // started from.
    SetupBytes expected = Card(1, 8000, 0x260, 10, VN_DEFAULT_DMA8, VN_DEFAULT_DMA16);
    expected.probeFlags = 4;
    EXPECT_EQ(ReadBytes(Cfg()), expected.Build());
    // --defaults forgets the file.
    ASSERT_EQ(RunSetup({"--defaults", "--digital", "a.drv", "--midi", "b.drv"}).status, 0);
    const Bytes fresh = ReadBytes(Cfg());
    EXPECT_EQ(fresh[VN_SETUP_IRQ_OFFSET], VN_DEFAULT_IRQ);
    EXPECT_EQ(fresh[VN_SETUP_PROBE_FLAGS_OFFSET], 0);
}

// A driver file the setup names but that is not beside it is written all
// the same (it may be copied there later) with a warning naming it, so a
// mistyped name shows now rather than when a program fails to load it.
TEST_F(VnsetupTest, ADriverFileNotBesideTheSetupIsWarnedOf) {
    // With both real drivers in the folder, each warning below can come only from the one misspelt
    // name in its case.
    CopyFile(std::string(VN_BIN_DIR) + "/vnsb16.drv", dir_.File("vnsb16.drv"));
    CopyFile(std::string(VN_BIN_DIR) + "/vnopl3.drv", dir_.File("vnopl3.drv"));
    struct Case {
        const char* digital;
        const char* midi;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {"vnsb16.drv", "vnopl3.drv", ""},
        {"vnsb61.drv", "vnopl3.drv", "there is no driver file vnsb61.drv beside "},
        {"vnsb16.drv", "vnopl4.drv", "there is no driver file vnopl4.drv beside "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.digital) + " " + c.midi);
        const RunResult r = RunSetup({"--defaults", "--digital", c.digital, "--midi", c.midi});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Wrote "), std::string::npos) << r.out;
        if (*c.warning == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            // Position 0 means the warning opens the error output. The compared text stops after
            // "beside " because the folder that follows depends on the scratch directory.
            EXPECT_EQ(r.err.find(std::string("vnsetup: warning: ") + c.warning), 0u) << r.err;
        }
    }
}

TEST_F(VnsetupTest, AsksWithTheCurrentValuesOffered) {
    WriteBytes(Cfg(), Card(3, 22050, 0x220, 5, 1, 5).Build());
    // Keep the drivers, refuse "12" bits and ask again, take 8, keep stereo,
    // refuse 4000 Hz, take 16000, refuse port 300, keep the rest.
    const std::string answers = "\n\n12\n8\n\n4000\n16000\n300\n\n\n\n\n";
    // No options at all makes the program ask. Nine questions and three refused answers use up
    // exactly the twelve lines of input, so adding a question or a refusal means adding a line.
    const RunResult r = RunSetup({}, answers);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* offered : {"DIGITAL driver file [vnsb16.drv]", "MIDI driver file [vnopl3.drv]",
                                "[16]: ", "[stereo]: ", "[22050]: ", "[220]: ", "[5]: ", "[1]: "}) {
        EXPECT_NE(r.out.find(offered), std::string::npos) << offered << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("\"12\" is not an answer"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4000 Hz is outside"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("base port 300 is not one"), std::string::npos) << r.out;
    // Taking 8 bits while keeping stereo turns the format flags from 3 into 1, the rate becomes
    // 16000, and the refused port leaves 0x220 in place.
    EXPECT_EQ(ReadBytes(Cfg()), Card(1, 16000, 0x220, 5, 1, 5).Build());
}

TEST_F(VnsetupTest, InputEndingMidwayWritesNothing) {
    // The single line answers the first question, and the input ends at the next one.
    const RunResult r = RunSetup({}, "mine.drv\n");
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_TRUE(Entries().empty());
}

TEST_F(VnsetupTest, ShowDescribesTheFile) {
    SetupBytes s = Card(2, 32000, 0x240, 7, 3, 6);
    s.probeFlags = 0x10;
    WriteBytes(Cfg(), s.Build());
    const RunResult r = RunSetup({"--show"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"DIGITAL driver: \"vnsb16.drv\"", "MIDI driver:    \"vnopl3.drv\"",
          "16 bit mono (formatFlags 0x02)", "32000 Hz", "base port:      0x240",
          "IRQ:            7", "8-bit DMA:      3", "16-bit DMA:     6", "probe flags:    0x10"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // Showing must not rewrite the file, not even with equal settings in another form.
    EXPECT_EQ(ReadBytes(Cfg()), s.Build());
    const RunResult missing = RunSetup({"--show", "--file", "absent.cfg"});
    EXPECT_NE(missing.status, 0);
}

struct Refusal {
    std::vector<std::string> args;
    const char* says;
};

TEST_F(VnsetupTest, RefusalsWriteNothing) {
    // Several values sit just past a limit: a name of 16 characters, and the rates 4999 and 44101,
    // whose neighbours 5000 and 44100 are accepted in the option cases. "230" is a well-formed
    // port and "3" a well-formed IRQ, so they get a different message from "xyz", which cannot be
    // read as a number. 256 is one more than the probe flags byte can hold.
    const Refusal refusals[] = {
        {{"--digital", "sixteen_chars.xx"}, "at most 15 fit"},
        {{"--midi", "a_much_longer_driver_name.drv"}, "at most 15 fit"},
        {{"--digital", ""}, "cannot be empty"},
        {{"--rate", "4999"}, "outside what our drivers can play"},
        {{"--rate", "44101"}, "outside what our drivers can play"},
        {{"--rate", "-5"}, "not a valid value"},
        {{"--rate", "22k"}, "not a valid value"},
        {{"--bits", "12"}, "not a valid value"},
        {{"--port", "230"}, "base port 230 is not one"},
        {{"--port", "xyz"}, "not a valid value"},
        {{"--irq", "3"}, "IRQ 3 is not one"},
        {{"--dma8", "2"}, "8-bit DMA channel 2"},
        {{"--dma8", "0"}, "8-bit DMA channel 0"},
        {{"--dma16", "4"}, "16-bit DMA channel 4"},
        {{"--probe-flags", "256"}, "not a valid value"},
        {{"--volume", "3"}, "unknown option"},
        {{"-x"}, "unknown option"},
        {{"--rate"}, "needs a value"},
        {{"--mono=1"}, "takes no value"},
    };
    const Bytes before = Card(3, 22050, 0x220, 5, 1, 5).Build();
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.args[0] + " " + (refusal.args.size() > 1 ? refusal.args[1] : ""));
        // Restored for every case, so one refusal that did write would not make the later ones
        // fail too.
        WriteBytes(Cfg(), before);
        const RunResult r = RunSetup(refusal.args);
        ASSERT_TRUE(r.exited);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(refusal.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
        EXPECT_EQ(ReadBytes(Cfg()), before);
        // The listing also catches a temporary file left behind beside an unchanged setup.cfg.
        EXPECT_EQ(Entries(), std::vector<std::string>{"setup.cfg"});
    }
    // In an empty folder a refusal creates no file either.
    std::filesystem::remove(Cfg());
    EXPECT_NE(RunSetup({"--rate", "50000"}).status, 0);
    EXPECT_TRUE(Entries().empty());
}

}  // namespace
}  // namespace vntest
