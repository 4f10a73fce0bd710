// A driver file that does not fit the machine's hardware: the demo started
// with it ends at once with the library's text and a failure status, never
// hangs, and the driver says why on the debug port where it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/varnek.h"
#include "tests/sound/sound_support.h"
#include "tests/support/debug_log.h"
#include "tests/support/library_session.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Each case builds a fresh folder holding the two drivers, the demo's data and a setup file that
// names those drivers, runs the demo there on a machine described by environment settings, then
// checks its ending, its printed text and, where a line is given, the debug log.
TEST(UnfitDriver, TheDemoEndsWithTheLibrarysTextAndNeverHangs) {
    struct Case {
        const char* what;
        const char* digital;
        const char* midi;
        std::vector<std::string> env;
        const char* text;
        const char* log;  // the driver's line on the debug port, "" for none expected
    };
    // Each case pairs the driver that does not fit with a probe driver for the other half, so the
    // expected text, digital or MIDI, shows which half was refused.
    const std::vector<Case> cases = {
        {"vnsb16.drv on a Sound Blaster Pro",
         "vnsb16.drv",
         "probemid.drv",
         {"VNPC_SB=T4"},
         vntest::kDigitalText,
         "vnsb16: needs a DSP of version 4 or later; the card's is version 3"},
        {"vnmpu401.drv without an MPU-401",
         "probedig.drv",
         "vnmpu401.drv",
         {"VNPC_MPU=none"},
         vntest::kMidiText,
         ""},
        {"vnopl3.drv without an OPL3",
         "probedig.drv",
         "vnopl3.drv",
         {"VNPC_OPL=none"},
         vntest::kMidiText,
         ""},
        {"vngus.drv without an Ultrasound",
         "vngus.drv",
         "probemid.drv",
         {"VNPC_GUS=none"},
         vntest::kDigitalText,
         "vngus: no card answers the memory probe at port 0x240"},
        {"vnsb16.drv with only an Ultrasound",
         "vnsb16.drv",
         "probemid.drv",
         {"VNPC_SB=none", "VNPC_GUS=A240 I5 D1"},
         vntest::kDigitalText,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case matters: copy_file throws when the target exists, and the log read
        // below must hold this run's lines only.
        vntest::ScratchDir dir;
        for (const char* name : {c.digital, c.midi}) {
            fs::copy_file(fs::path(VN_BIN_DIR) / name, dir.File(name));
        }
        for (const char* name : {"s1.wav", "s2.wav", "varnek.vni", "fightm.vns", "credits.vns"}) {
            fs::copy_file(fs::path(VN_DEMO_DATA_DIR) / name, dir.File(name));
        }
        SetupRecord setup{};
        setup.sampleRate = 22050;
        // The names must fit their fields with the closing zero, as strcpy checks no length.
        std::strcpy(setup.digitalDriverFile, c.digital);
        std::strcpy(setup.midiDriverFile, c.midi);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&setup);
        // The setup file is the record's raw bytes, so it follows the layout of SetupRecord
        // exactly.
        vntest::WriteBytes(dir.File("setup.cfg"), vnsound::Bytes(bytes, bytes + sizeof setup));
        vntest::RunOptions options;
        options.cwd = dir.path();
        options.input = "\n";
        options.env = c.env;
        options.env.push_back("VNPC_AUDIO=none");
        options.env.push_back("VNPC_DEBUG_LOG=" + dir.File("e9.log"));
        options.timeoutSeconds = 20;
        const vntest::RunResult r =
            vntest::RunProgram(std::string(VN_BIN_DIR) + "/vndemo", options);
        // Checked before the assertion, which leaves the whole test on failure, so that a hang is
        // still reported as one.
        EXPECT_FALSE(r.timedOut);
        ASSERT_TRUE(r.exited);
        // A nonzero status alone proves little, since a child that never reached its program ends
        // with 126 or 127; the text shows that the demo itself ran.
        EXPECT_NE(r.status, 0);
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
        if (*c.log != '\0') {
            const std::vector<std::string> lines = vntest::LogReader(dir.File("e9.log")).AllLines();
            // The whole line must match, not a part of it.
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end());
        }
    }
}

}  // namespace
