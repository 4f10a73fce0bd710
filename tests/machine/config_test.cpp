// The machine's configuration from the environment.
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/machine/machine_fixture.h"

namespace vntest {
namespace {

// Checks how text in the VNPC_ variables becomes a MachineConfig, without booting a machine. Each
// test puts a value in the environment, calls ConfigFromEnvironment and compares the resulting
// fields, and in some tests the warnings on standard error too. Most tests walk a table whose rows
// replace the same variable, so a row must set or unset everything it depends on. The environment
// belongs to the whole process, which is why the fixture clears it both before and after each
// test.
class ConfigFromEnvironment : public ::testing::Test {
  protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        // The list also holds variables that no test here sets, so values exported in the
        // developer's shell cannot change a result. Unsetting a name that is not there does no
        // harm.
        for (const char* name : {"VNPC_AUDIO", "VNPC_CAPTURE", "VNPC_SB", "VNPC_OPL", "VNPC_GUS",
                                 "VNPC_MPU", "VNPC_SOUNDFONT", "VNPC_LIVE"})
            unsetenv(name);
    }
};

TEST_F(ConfigFromEnvironment, NothingSetGivesTheDefaults) {
    const vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::RealTime);
    // The time mode comes from the argument, not from a variable.
    EXPECT_EQ(config.time, vnpc::TimeMode::RealTime);
    EXPECT_TRUE(config.soundBlaster);
    EXPECT_EQ(config.sbBasePort, 0x220);
    EXPECT_EQ(config.sbIrq, 5);
    EXPECT_EQ(config.sbDma8, 1);
    EXPECT_EQ(config.sbDma16, 5);
    EXPECT_TRUE(config.opl3);
    EXPECT_FALSE(config.gus) << "a Sound Blaster machine unless VNPC_GUS asks";
    EXPECT_EQ(config.audioOutput, "");
    EXPECT_EQ(config.capturePath, "");
    EXPECT_EQ(config.liveOutput, "") << "the first way to live sound the host has";
}

// Only the settings the card's jumpers and mixer offer are taken; every
// field left aside is named on standard error, the good ones still count.
TEST_F(ConfigFromEnvironment, SoundBlasterSettings) {
    struct Case {
        const char* value;
        bool present;
        std::uint16_t base;
        std::uint8_t irq, dma8, dma16;
        const char* said;  // on standard error; "" for nothing
    };
    // Letters count in either case, and P330 and T6 pass without a warning. In "Azz I99 D4 H3 I7"
    // four fields are refused and named in their order, yet I7 still sets the interrupt to 7. A2A0
    // is a well-formed hexadecimal number but not a base the card offers, so 0x220 stays. "none"
    // removes the card and leaves the other fields at their defaults.
    const Case cases[] = {
        {"A240 I7 D3 H6", true, 0x240, 7, 3, 6, ""},
        {"a220 i10 d0 h7 P330 T6", true, 0x220, 10, 0, 7, ""},
        {"A280 I2", true, 0x280, 2, 1, 5, ""},
        {"  I2   ", true, 0x220, 2, 1, 5, ""},
        {"none", false, 0x220, 5, 1, 5, ""},
        {"NONE", false, 0x220, 5, 1, 5, ""},
        {"Azz I99 D4 H3 I7", true, 0x220, 7, 1, 5,
         "vnpc: VNPC_SB: ignoring \"Azz\"\nvnpc: VNPC_SB: ignoring \"I99\"\n"
         "vnpc: VNPC_SB: ignoring \"D4\"\nvnpc: VNPC_SB: ignoring \"H3\"\n"},
        {"A I D H", true, 0x220, 5, 1, 5, "ignoring \"A\""},
        {"junk A240", true, 0x240, 5, 1, 5, "vnpc: VNPC_SB: ignoring \"junk\"\n"},
        {"A999", true, 0x220, 5, 1, 5, "ignoring \"A999\""},
        {"A230", true, 0x220, 5, 1, 5, "ignoring \"A230\""},
        {"A200", true, 0x220, 5, 1, 5, "ignoring \"A200\""},
        {"A2A0", true, 0x220, 5, 1, 5, "ignoring \"A2A0\""},
        {"I3 I9 I11", true, 0x220, 5, 1, 5, "ignoring \"I11\""},
        {"D2", true, 0x220, 5, 1, 5, "ignoring \"D2\""},
        {"H4 H1", true, 0x220, 5, 1, 5, "ignoring \"H1\""},
        {"Pzz", true, 0x220, 5, 1, 5, "ignoring \"Pzz\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("VNPC_SB", c.value, 1);
        ::testing::internal::CaptureStderr();
        const vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
        // This call also ends the capture. It has to run in every pass, because the test library
        // allows only one capture of standard error at a time.
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.soundBlaster, c.present);
        EXPECT_EQ(config.sbBasePort, c.base);
        EXPECT_EQ(config.sbIrq, c.irq);
        EXPECT_EQ(config.sbDma8, c.dma8);
        EXPECT_EQ(config.sbDma16, c.dma16);
        // An empty text is found in any string, so a search could not prove silence; rows that
        // expect no warning need the exact comparison.
        if (*c.said == '\0')
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// The Ultrasound: present once VNPC_GUS gives settings, its base port only
// where the card can sit (0x210 to 0x260), its memory in 256 KB banks.
TEST_F(ConfigFromEnvironment, UltrasoundSettings) {
    struct Case {
        const char* value;
        bool present;
        std::uint16_t base;
        std::uint8_t irq, dma;
        std::uint32_t memoryKb;
    };
    // One usable field is enough to add the card: "I7" alone keeps base 0x240, DMA 1 and 1024 KB.
    // In the last row A270 lies above the range and A208 below it, and M300 is not a whole number
    // of 256 KB banks. M2048 is eight whole banks but is refused as well, so the size has an upper
    // limit too. A230 is valid here, though the Sound Blaster refuses it.
    const Case cases[] = {
        {"A240 I5 D1 M1024", true, 0x240, 5, 1, 1024},
        {"a220 i11 d5 m256", true, 0x220, 11, 5, 256},
        {"I7", true, 0x240, 7, 1, 1024},
        {"none", false, 0x240, 5, 1, 1024},
        // Unusable fields keep their defaults; the good ones still count.
        {"A230 I5", true, 0x230, 5, 1, 1024},
        {"A270 A208 D4 M300 M2048 I16", true, 0x240, 5, 1, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("VNPC_GUS", c.value, 1);
        const vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
        EXPECT_EQ(config.gus, c.present);
        EXPECT_EQ(config.gusBasePort, c.base);
        EXPECT_EQ(config.gusIrq, c.irq);
        EXPECT_EQ(config.gusDma, c.dma);
        EXPECT_EQ(config.gusMemoryKb, c.memoryKb);
    }
}

// The card's type: the T field as the BLASTER variable numbers it, or a word;
// a type the machine does not have keeps the 16.
TEST_F(ConfigFromEnvironment, SoundBlasterType) {
    using vnpc::SoundBlasterType;
    struct Case {
        const char* value;
        SoundBlasterType type;
        std::uint16_t base;
    };
    // The type word may stand before or after the address. An unknown type costs only its own
    // field: "A260 sbpro" stays a 16 but still moves to 0x260.
    const Case cases[] = {
        {"A220 I5 D1 T4", SoundBlasterType::SbPro2, 0x220},
        {"sbpro2 A240", SoundBlasterType::SbPro2, 0x240},
        {"SBPRO2", SoundBlasterType::SbPro2, 0x220},
        {"A220 T6", SoundBlasterType::Sb16, 0x220},
        {"sb16", SoundBlasterType::Sb16, 0x220},
        {"A220 T3", SoundBlasterType::Sb16, 0x220},
        {"A260 sbpro", SoundBlasterType::Sb16, 0x260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("VNPC_SB", c.value, 1);
        const vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
        EXPECT_TRUE(config.soundBlaster);
        EXPECT_EQ(config.sbType, c.type);
        EXPECT_EQ(config.sbBasePort, c.base);
    }
}

// A Sound Blaster Pro 2 sits at 220 or 240 and has no 16-bit DMA channel:
// a field setting either otherwise is named with the reason, wherever the
// type comes among the fields, and the setting keeps its default.
TEST_F(ConfigFromEnvironment, AProTwoTakesOnlyTheSettingsItHas) {
    struct Case {
        const char* value;
        vnpc::SoundBlasterType type;
        std::uint16_t base;
        std::uint8_t dma16;
        std::vector<std::string> said;  // the lines on standard error
    };
    using vnpc::SoundBlasterType;
    const std::string farPort =
        "vnpc: VNPC_SB: ignoring \"A260\" (a Sound Blaster Pro 2 sits at 220 or 240)";
    // Whether a field is usable depends on the final type, so it cannot be judged as it is read.
    // In "A260 I5 D1 H6 T4" the T4 comes last and still turns A260 back to 0x220 and H6 back to 5.
    // In "A280 A240 T4" only A240 is weighed, so A280 draws no warning. In "A260 H6 T4 T6" the
    // last type wins, and both settings stand.
    const Case cases[] = {
        {"A220 I5 D1 T4", SoundBlasterType::SbPro2, 0x220, 5, {}},
        {"T4 A240 I7 D3", SoundBlasterType::SbPro2, 0x240, 5, {}},
        {"A260 I5 D1 H6 T4",
         SoundBlasterType::SbPro2,
         0x220,
         5,
         {farPort,
          "vnpc: VNPC_SB: ignoring \"H6\" (a Sound Blaster Pro 2 has no 16-bit DMA channel)"}},
        {"sbpro2 A260", SoundBlasterType::SbPro2, 0x220, 5, {farPort}},
        {"sbpro2 H7",
         SoundBlasterType::SbPro2,
         0x220,
         5,
         {"vnpc: VNPC_SB: ignoring \"H7\" (a Sound Blaster Pro 2 has no 16-bit DMA channel)"}},
        // The last field of a kind counts, as for the 16.
        {"A280 A240 T4", SoundBlasterType::SbPro2, 0x240, 5, {}},
        // The 16 keeps what the Pro cannot have.
        {"A260 H6 T4 T6", SoundBlasterType::Sb16, 0x260, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("VNPC_SB", c.value, 1);
        ::testing::internal::CaptureStderr();
        const vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(config.soundBlaster);
        EXPECT_EQ(config.sbType, c.type);
        EXPECT_EQ(config.sbBasePort, c.base);
        EXPECT_EQ(config.sbDma16, c.dma16);
        std::string expected;
        // Whole lines are joined in order, so an extra, missing or swapped warning fails the row;
        // an empty list demands silence.
        for (const std::string& line : c.said) expected += line + "\n";
        EXPECT_EQ(said, expected);
    }
}

TEST_F(ConfigFromEnvironment, AudioCaptureAndOpl) {
    struct Case {
        const char* audio;
        const char* opl;
        const char* expectedAudio;
        bool opl3;
    };
    // "LIVE" is stored in lower case, and the unknown "speakers" leaves the output empty, the
    // default. For the OPL only "none" removes the chip in these rows: an empty value, "yes" and
    // an unset variable all keep it.
    const Case cases[] = {
        {"capture", "none", "capture", false},
        {"LIVE", "", "live", true},
        {"none", "yes", "none", true},
        {"speakers", nullptr, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio);
        setenv("VNPC_AUDIO", c.audio, 1);
        // A null pointer may not be passed to setenv. Unsetting also removes the previous row's
        // value, here the "yes" of the third row.
        if (c.opl != nullptr)
            setenv("VNPC_OPL", c.opl, 1);
        else
            unsetenv("VNPC_OPL");
        // The path is expected back unchanged in every row, including the one whose audio is
        // "none".
        setenv("VNPC_CAPTURE", "/tmp/somewhere.wav", 1);
        const vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
        EXPECT_EQ(config.audioOutput, c.expectedAudio);
        EXPECT_EQ(config.opl3, c.opl3);
        EXPECT_EQ(config.capturePath, "/tmp/somewhere.wav");
    }
}

// VNPC_LIVE names the way to live sound; any other value is named on
// standard error and the default kept.
TEST_F(ConfigFromEnvironment, LiveOutputByName) {
    const struct {
        const char* live;
        const char* expected;
        const char* said;
    } cases[] = {
        {"pulse", "pulse", ""},
        {"SDL", "sdl", ""},
        {"alsa", "", "vnpc: VNPC_LIVE: ignoring \"alsa\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.live);
        setenv("VNPC_LIVE", c.live, 1);
        ::testing::internal::CaptureStderr();
        const vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(config.liveOutput, c.expected);
    }
}

TEST_F(ConfigFromEnvironment, OplEmulatorByName) {
    using vnpc::OplEmulatorKind;
    // The chip's presence and its emulator are separate fields: "none" clears the first and leaves
    // the second at Nuked. An unknown name such as "woody" keeps both defaults, so a misspelling
    // does not silence the chip.
    const struct {
        const char* opl;  // null: unset
        bool opl3;
        OplEmulatorKind emulator;
    } cases[] = {
        {nullptr, true, OplEmulatorKind::Nuked}, {"nuked", true, OplEmulatorKind::Nuked},
        {"fast", true, OplEmulatorKind::Fast},   {"FAST", true, OplEmulatorKind::Fast},
        {"woody", true, OplEmulatorKind::Nuked},  // not a name: warned, the default kept
        {"none", false, OplEmulatorKind::Nuked},
    };
    for (const auto& c : cases) {
        // The null row needs a printable label, since the pointer itself cannot be shown as text.
        SCOPED_TRACE(c.opl ? c.opl : "(unset)");
        if (c.opl != nullptr)
            setenv("VNPC_OPL", c.opl, 1);
        else
            unsetenv("VNPC_OPL");
        const vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
        EXPECT_EQ(config.opl3, c.opl3);
        EXPECT_EQ(config.oplEmulator, c.emulator);
    }
}

}  // namespace
}  // namespace vntest
