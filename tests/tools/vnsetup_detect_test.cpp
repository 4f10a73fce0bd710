// vnsetup finding the sound hardware of the machine it runs on, with each
// device present and absent as the VNPC_* variables set the machine up:
// --detect's report and suggestion, and the interactive questions offering
// the fitting driver files first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/test_files.h"

namespace vntest {
namespace {

const std::string kVnsetup = std::string(VN_BIN_DIR) + "/vnsetup";

class VnsetupDetect : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"vnsb16.drv", "vnsbpro.drv", "vngus.drv", "vnopl3.drv", "vnmpu401.drv"}) {
            std::filesystem::copy_file(std::filesystem::path(VN_BIN_DIR) / name, dir_.File(name));
        }
    }
    RunResult Run(std::vector<std::string> args, std::vector<std::string> env,
                  const std::string& input = {}) {
        RunOptions o;
        o.args = std::move(args);
        o.cwd = dir_.path();
        o.input = input;
        o.env = std::move(env);
        return RunProgram(kVnsetup, o);
    }
    // Options given after `lead`, and what vnsetup says refusing them.
    struct WriteCase {
        std::vector<std::string> args;
        const char* says;  // "" when the setup file is written
    };
    // Each case run on its own: written, or refused with its message, an
    // exit status of 1 and no setup file.
    void ExpectWrittenOrRefused(const std::vector<std::string>& lead,
                                const std::vector<WriteCase>& cases);
    ScratchDir dir_{VN_TEST_SCRATCH_DIR};
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void VnsetupDetect::ExpectWrittenOrRefused(const std::vector<std::string>& lead,
                                           const std::vector<WriteCase>& cases) {
    for (const WriteCase& c : cases) {
        std::vector<std::string> args = lead;
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        std::filesystem::remove(dir_.File("setup.cfg"));
        const RunResult r = Run(args, {});
        ASSERT_TRUE(r.exited);
        if (*c.says == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(std::filesystem::exists(dir_.File("setup.cfg")));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(Has(r.err, c.says)) << r.err;
            EXPECT_TRUE(Has(r.err, "nothing written")) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir_.File("setup.cfg")));
        }
    }
}

// Every card, FM chip and interface present and absent: what --detect says
// it found and the drivers it suggests.
TEST_F(VnsetupDetect, ReportsEachDevicePresentOrAbsentAndSuggestsTheFittingDrivers) {
    struct Card {
        const char* sb;       // VNPC_SB
        const char* found;    // the report's line
        const char* digital;  // suggested, "" for none
        const char* card;     // the card's settings suggested
    };
    const std::vector<Card> cards = {
        {"none", "no Sound Blaster at 0x220 to 0x280", "", ""},
        {"A240 I7 D3 H6 T6", "Sound Blaster 16 at 0x240 (DSP version 4.05), IRQ 7, DMA 3 and 6",
         " --digital vnsb16.drv", "--port 240 --irq 7 --dma8 3 --dma16 6\n"},
        {"A220 T4", "Sound Blaster Pro at 0x220 (DSP version 3.02)",
         " --digital vnsbpro.drv --bits 8", "--port 220\n"},
    };
    for (const Card& card : cards) {
        for (const bool opl : {false, true}) {
            for (const bool mpu : {false, true}) {
                SCOPED_TRACE(std::string(card.sb) + (opl ? ", OPL3" : ", no OPL3") +
                             (mpu ? ", MPU-401" : ", no MPU-401"));
                std::vector<std::string> env = {std::string("VNPC_SB=") + card.sb,
                                                mpu ? "VNPC_MPU=330" : "VNPC_MPU=none"};
                if (!opl) env.push_back("VNPC_OPL=none");
                const RunResult r = Run({"--detect"}, env);
                ASSERT_TRUE(r.exited);
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(Has(r.out, card.found)) << r.out;
                EXPECT_TRUE(
                    Has(r.out, opl ? "OPL3 FM synthesiser at 0x388" : "no FM synthesiser at 0x388"))
                    << r.out;
                EXPECT_TRUE(
                    Has(r.out, mpu ? "MPU-401 MIDI interface at 0x330" : "no MPU-401 at 0x330"))
                    << r.out;
                const char* midi = mpu ? "--midi vnmpu401.drv" : opl ? "--midi vnopl3.drv" : "";
                if (*card.digital != '\0') {
                    EXPECT_TRUE(Has(r.out, std::string("Suggested: vnsetup") + card.digital))
                        << r.out;
                } else {
                    EXPECT_TRUE(Has(r.out, "No DIGITAL driver file here fits")) << r.out;
                    EXPECT_FALSE(Has(r.out, "--digital")) << r.out;
                }
                EXPECT_TRUE(Has(r.out, card.card)) << r.out;
                if (*midi != '\0') {
                    EXPECT_TRUE(Has(r.out, midi)) << r.out;
                } else {
                    EXPECT_TRUE(Has(r.out, "No MIDI driver file here fits")) << r.out;
                }
                EXPECT_TRUE(Has(r.out, "vnsbpro.drv    Sound Blaster Pro digital sound")) << r.out;
                EXPECT_FALSE(std::filesystem::exists(dir_.File("setup.cfg")))
                    << "--detect writes nothing";
            }
        }
    }
}

// Asked, vnsetup lists the fitting driver files first, and a number picks
// one: on a Pro, 1 is vnsbpro.drv; with the MPU-401 gone, 1 is vnopl3.drv.
TEST_F(VnsetupDetect, QuestionsOfferTheFittingDriversFirst) {
    const std::string answers = "1\n1\n8\nmono\n\n\n\n\n\n";
    const RunResult r = Run({"--defaults"}, {"VNPC_SB=T4", "VNPC_MPU=none"}, answers);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(Has(r.out, "Sound Blaster Pro at 0x220")) << r.out;
    EXPECT_TRUE(Has(r.out, "1. vnsbpro.drv    fits:")) << r.out;
    EXPECT_TRUE(Has(r.out, "1. vnopl3.drv     fits:")) << r.out;
    const RunResult show = Run({"--show"}, {});
    EXPECT_TRUE(Has(show.out, "DIGITAL driver: \"vnsbpro.drv\"")) << show.out;
    EXPECT_TRUE(Has(show.out, "MIDI driver:    \"vnopl3.drv\"")) << show.out;
    EXPECT_TRUE(Has(show.out, "8 bit mono")) << show.out;
}

// The Ultrasound found by its memory probe at 0x210 to 0x260, with the
// port ULTRASND names tried first and its IRQ and DMA channel taken from
// it; vngus.drv listed and suggested with them, beside a Sound Blaster too.
TEST_F(VnsetupDetect, FindsTheUltrasoundAndSuggestsItsDriver) {
    struct Case {
        const char* gus;       // VNPC_GUS
        const char* ultrasnd;  // ULTRASND, "" for unset
        const char* sb;        // VNPC_SB
        const char* found;
        const char* suggested;
    };
    const std::vector<Case> cases = {
        {"A240", "", "none", "Gravis Ultrasound at 0x240 with 1024 KB of memory\n",
         "Suggested: vnsetup --digital vngus.drv --midi vnopl3.drv --port 240\n"},
        {"A260 I11 D5 M256", "260,5,5,11,11", "none",
         "Gravis Ultrasound at 0x260 with 256 KB of memory, IRQ 11, DMA 5 (from ULTRASND)\n",
         "Suggested: vnsetup --digital vngus.drv --midi vnopl3.drv --port 260 --irq 11 --dma8 5\n"},
        // ULTRASND naming another port: the probe finds the card where it is.
        {"A210 M512", "240,1,1,5,5", "A240 I7 D3 H6 T6",
         "Gravis Ultrasound at 0x210 with 512 KB of memory\n",
         "Suggested: vnsetup --digital vngus.drv --midi vnopl3.drv --port 210\n"},
        // A variable that is not five numbers of a card is left aside.
        {"A240 I7", "240,1,5", "none", "Gravis Ultrasound at 0x240 with 1024 KB of memory\n",
         "Suggested: vnsetup --digital vngus.drv --midi vnopl3.drv --port 240\n"},
        {"none", "240,1,1,5,5", "A220", "no Gravis Ultrasound at 0x210 to 0x260\n",
         "Suggested: vnsetup --digital vnsb16.drv --midi vnopl3.drv --port 220"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gus) + " / " + c.ultrasnd + " / " + c.sb);
        std::vector<std::string> env = {std::string("VNPC_GUS=") + c.gus,
                                        std::string("VNPC_SB=") + c.sb, "VNPC_MPU=none"};
        if (*c.ultrasnd != '\0') env.push_back(std::string("ULTRASND=") + c.ultrasnd);
        const RunResult r = Run({"--detect"}, env);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Has(r.out, c.found)) << r.out;
        EXPECT_TRUE(Has(r.out, c.suggested)) << r.out;
        EXPECT_TRUE(Has(r.out, "vngus.drv      Gravis Ultrasound digital sound")) << r.out;
        // Without ULTRASND naming the card, the IRQ and DMA channel are guesses.
        const bool guessed = Has(c.suggested, "vngus.drv") && !Has(c.suggested, "--irq");
        EXPECT_EQ(Has(r.out,
                      "The Ultrasound does not tell its IRQ and DMA channel: give the "
                      "card's own with --irq and --dma8 (or set ULTRASND); vngus.drv does "
                      "not start on an IRQ the card does not use.\n"),
                  guessed)
            << r.out;
    }
}

// Asked, with the Ultrasound's driver chosen, vnsetup offers the card's
// settings and the Ultrasound's choices, and refuses what the card cannot
// take; given as options, the same choices hold.
TEST_F(VnsetupDetect, QuestionsOfferTheUltrasoundsSettings) {
    const std::vector<std::string> env = {"VNPC_GUS=A260 I11 D5", "ULTRASND=260,5,5,11,11",
                                          "VNPC_SB=none", "VNPC_MPU=none"};
    const RunResult r = Run({"--defaults"}, env, "1\n\n\n\n\n\n10\n\n\n\n");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(Has(r.out, "1. vngus.drv      fits:")) << r.out;
    EXPECT_TRUE(Has(r.out, "Gravis Ultrasound base port: 210, 220, 230, 240, 250 or 260 [260]"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "IRQ 10 is not one the Gravis Ultrasound offers")) << r.out;
    EXPECT_TRUE(Has(r.out, "Gravis Ultrasound DMA channel: 1, 3, 5, 6 or 7 [5]")) << r.out;
    const RunResult show = Run({"--show"}, {});
    EXPECT_TRUE(Has(show.out, "DIGITAL driver: \"vngus.drv\"")) << show.out;
    EXPECT_TRUE(Has(show.out, "base port:      0x260\n")) << show.out;
    EXPECT_TRUE(Has(show.out, "IRQ:            11\n")) << show.out;
    EXPECT_TRUE(Has(show.out, "DMA:            5\n")) << show.out;

    ExpectWrittenOrRefused(
        {"--defaults"},
        {
            {{"--digital", "vngus.drv", "--port", "250", "--irq", "12", "--dma8", "6"}, ""},
            {{"--digital", "vngus.drv", "--port", "280"},
             "base port 280 is not one the Gravis Ultrasound offers"},
            {{"--digital", "vngus.drv", "--dma8", "0"}, "DMA channel 0 is not one the Gravis"},
            {{"--digital", "vnsb16.drv", "--port", "250"},
             "base port 250 is not one the card offers"},
        });
}

// vnsetup writes only the formats vnsbpro.drv plays.
TEST_F(VnsetupDetect, RefusesFormatsTheProDriverCannotPlay) {
    ExpectWrittenOrRefused(
        {"--defaults", "--digital", "vnsbpro.drv"},
        {
            {{"--bits", "16", "--mono", "--rate", "22050"}, "plays 8-bit sound only"},
            {{"--bits", "8", "--stereo", "--rate", "44100"}, "plays stereo at up to 22050 Hz"},
            {{"--bits", "8", "--stereo", "--rate", "22050"}, ""},
            {{"--bits", "8", "--mono", "--rate", "44100"}, ""},
        });
}

// A driver file of the other kind is refused by what its description says
// it is, with a message and nothing written; files that say nothing of
// their kind are taken as given.
TEST_F(VnsetupDetect, RefusesADriverFileOfTheOtherKind) {
    std::filesystem::copy_file(std::filesystem::path(VN_BIN_DIR) / "probenul.drv",
                               dir_.File("probenul.drv"));
    ExpectWrittenOrRefused(
        {"--defaults"},
        {
            {{"--midi", "vnsb16.drv"}, "vnsb16.drv is a DIGITAL driver"},
            {{"--midi", "vnsbpro.drv"}, "vnsbpro.drv is a DIGITAL driver"},
            {{"--digital", "vnopl3.drv"}, "vnopl3.drv is a MIDI driver"},
            {{"--digital", "vnmpu401.drv"}, "vnmpu401.drv is a MIDI driver"},
            {{"--digital", "vnopl3.drv", "--midi", "vnsb16.drv"}, "not a DIGITAL driver"},
            {{"--digital", "vnsb16.drv", "--midi", "vnmpu401.drv"}, ""},
            {{"--digital", "probenul.drv", "--midi", "probenul.drv"}, ""},
            {{"--midi", "absent.drv"}, ""},  // what a file not there is stays unknown
        });
    // Asked, a file of the other kind is refused at its question and asked again.
    const RunResult asked = Run({"--defaults"}, {}, "vnsb16.drv\nvnsb16.drv\n2\n\n\n\n\n\n\n\n\n");
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_TRUE(Has(asked.out, "vnsb16.drv is a DIGITAL driver")) << asked.out;
    const RunResult show = Run({"--show"}, {});
    EXPECT_TRUE(Has(show.out, "MIDI driver:    \"vnopl3.drv\"")) << show.out;
}

// Asked with vnsbpro.drv chosen, every answer kept: the questions after it
// offer what it plays (8 bits; 22050 Hz at most in stereo) and the file is
// written. Names longer than the setup file's field are never offered.
TEST_F(VnsetupDetect, QuestionsAfterTheProDriverOfferWhatItPlays) {
    std::filesystem::copy_file(dir_.File("vnsb16.drv"), dir_.File("a_long_name_16.drv"));
    SetupBytes current;
    current.digital = "vnsb16.drv";
    current.midi = "vnopl3.drv";
    current.formatFlags = VN_FORMAT_16BIT | VN_FORMAT_STEREO;
    current.rateHz = 44100;
    WriteBytes(dir_.File("setup.cfg"), current.Build());
    const RunResult r = Run({}, {"VNPC_SB=T4"}, "vnsbpro.drv\n\n\n\n\n\n\n\n\n");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(Has(r.out, "Sample bits, 8 (vnsbpro.drv plays 8-bit sound only) [8]")) << r.out;
    EXPECT_TRUE(Has(r.out, "5000 to 22050 in stereo [22050]")) << r.out;
    EXPECT_FALSE(Has(r.out, "a_long_name_16.drv")) << r.out;
    const RunResult show = Run({"--show"}, {});
    EXPECT_TRUE(Has(show.out, "DIGITAL driver: \"vnsbpro.drv\"")) << show.out;
    EXPECT_TRUE(Has(show.out, "8 bit stereo")) << show.out;
    EXPECT_TRUE(Has(show.out, "22050 Hz")) << show.out;
}

}  // namespace
}  // namespace vntest
