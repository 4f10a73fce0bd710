// The library core with the real probe driver files, loaded by the library's
// own loader and set up through their setup-record knobs: the outcomes of
// VN_Init and VN_Shutdown for each way the drivers can answer, as the
// drivers' debug-port log and the library's state show them, the banner and
// its key wait, and the DIGITAL Tick under a failed start of output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/build_folders.h"
#include "tests/support/debug_log.h"
#include "tests/support/library_session.h"
#include "tests/support/machine_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using vntest::Text;

constexpr std::uint8_t kInitValue = VN_PROBE_FLAG_INIT_VALUE;
constexpr std::uint8_t kStartFails = VN_PROBE_FLAG_START_FAILS;
constexpr std::uint8_t kMidiFails = VN_PROBE_FLAG_MIDI_INIT_FAILS;
constexpr std::uint8_t kReportTicks = VN_PROBE_FLAG_REPORT_TICKS;

SetupRecord ProbeSetup(std::uint8_t flags, std::uint32_t initValue = 0) {
    SetupRecord setup{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&setup);
    for (int i = 0; i < 4; ++i) {
        bytes[VN_SETUP_PROBE_VALUE_OFFSET + i] = static_cast<std::uint8_t>(initValue >> (8 * i));
    }
    bytes[VN_SETUP_PROBE_FLAGS_OFFSET] = flags;
    return setup;
}

class CoreWithProbes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vntest::EnsureManualMachine(vntest::kNoSoundDevices);
        digital_ = VN_LoadDigitalDriver(vntest::BuiltFile("probedig.drv").c_str());
        midi_ = VN_LoadMidiDriver(vntest::BuiltFile("probemid.drv").c_str());
    }
    void SetUp() override {
        ASSERT_NE(digital_, nullptr);
        ASSERT_NE(midi_, nullptr);
        savedDigital_ = VN_DigitalDriver;
        savedMidi_ = VN_MidiDriver;
        VN_DigitalDriver = digital_;
        VN_MidiDriver = midi_;
        vntest::ResetLibraryState();
        log_.NewLines();
    }
    void TearDown() override {
        vntest::EndSession();
        VN_DigitalDriver = savedDigital_;
        VN_MidiDriver = savedMidi_;
    }

    static DigitalDriverOps* digital_;
    static MidiDriverOps* midi_;
    DigitalDriverOps* savedDigital_ = nullptr;
    MidiDriverOps* savedMidi_ = nullptr;
    vntest::Console console_;
    vntest::DebugLog log_;
};
DigitalDriverOps* CoreWithProbes::digital_ = nullptr;
MidiDriverOps* CoreWithProbes::midi_ = nullptr;

TEST_F(CoreWithProbes, InitAndShutdownForEveryDriverAnswer) {
    const Lines bothInit = {"DIGITAL Init 4", "DIGITAL StartOutput", "MIDI Init"};
    const Lines digitalFailedInit = {"DIGITAL Init 4", "MIDI Init"};
    struct Case {
        const char* what;
        std::uint8_t flags;
        std::uint32_t initValue;
        std::int8_t result;
        std::int16_t voiceCount;
        std::uint8_t digitalOk, midiOk;
        std::int32_t running;
        const char* lastError;
        Lines initLog, shutdownLog;
    };
    const Case cases[] = {
        {"both drivers come up",
         0,
         0,
         1,
         4,
         1,
         1,
         1,
         nullptr,
         bothInit,
         {"DIGITAL StopOutput", "MIDI Close ticks=0", "DIGITAL Close ticks=0"}},
        {"65535 voices is 0xFFFF, a success",
         kInitValue,
         65535,
         1,
         -1,
         1,
         1,
         1,
         nullptr,
         bothInit,
         {"DIGITAL StopOutput", "MIDI Close ticks=0", "DIGITAL Close ticks=0"}},
        {"only the low 16 bits count",
         kInitValue,
         0x12340002u,
         1,
         2,
         1,
         1,
         1,
         nullptr,
         bothInit,
         {"DIGITAL StopOutput", "MIDI Close ticks=0", "DIGITAL Close ticks=0"}},
        {"65536 voices is 0 in the low 16 bits",
         kInitValue,
         65536,
         0,
         0,
         0,
         1,
         0,
         vntest::kDigitalText,
         digitalFailedInit,
         {"MIDI Close ticks=0"}},
        {"no voices",
         kInitValue,
         0,
         0,
         0,
         0,
         1,
         0,
         vntest::kDigitalText,
         digitalFailedInit,
         {"MIDI Close ticks=0"}},
        {"MIDI fails",
         kMidiFails,
         0,
         0,
         4,
         1,
         0,
         1,
         vntest::kMidiText,
         bothInit,
         {"DIGITAL StopOutput", "DIGITAL Close ticks=0"}},
        {"both fail: the MIDI text is set last",
         kInitValue | kMidiFails,
         65536,
         0,
         0,
         0,
         0,
         0,
         vntest::kMidiText,
         digitalFailedInit,
         {}},
        {"output does not start",
         kStartFails,
         0,
         1,
         4,
         1,
         1,
         0,
         vntest::kStartText,
         bothInit,
         {"MIDI Close ticks=0", "DIGITAL Close ticks=0"}},
        {"output does not start and MIDI fails",
         kStartFails | kMidiFails,
         0,
         0,
         4,
         1,
         0,
         0,
         vntest::kMidiText,
         bothInit,
         {"DIGITAL Close ticks=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vntest::ResetLibraryState();
        SetupRecord setup = ProbeSetup(c.flags, c.initValue);
        EXPECT_EQ(console_.Init(&setup, 4), c.result);
        EXPECT_EQ(log_.NewLines(), c.initLog);
        EXPECT_EQ(VN_VoiceCount, c.voiceCount);
        EXPECT_EQ(VN_DigitalOk, c.digitalOk);
        EXPECT_EQ(VN_MidiOk, c.midiOk);
        EXPECT_EQ(VN_Initialised, 1);
        EXPECT_EQ(VN_SongPlaying, 0);
        EXPECT_EQ(VN_DigitalRunning, c.running);
        EXPECT_EQ(Text(VN_LastError), Text(c.lastError));

        VN_Shutdown();
        EXPECT_EQ(log_.NewLines(), c.shutdownLog);
        EXPECT_EQ(VN_Initialised, 0);
        EXPECT_EQ(VN_SongPlaying, 0);
        EXPECT_EQ(VN_DigitalRunning, 0);
        // The driver flags and the voice count outlive the shutdown.
        EXPECT_EQ(VN_DigitalOk, c.digitalOk);
        EXPECT_EQ(VN_MidiOk, c.midiOk);
        EXPECT_EQ(VN_VoiceCount, c.voiceCount);
    }
}

TEST_F(CoreWithProbes, TheWantedVoiceCountTravelsWithItsSign) {
    struct Case {
        std::int8_t wanted;
        std::int8_t result;
        std::int16_t voiceCount;
    };
    for (const Case& c : {Case{1, 1, 1}, Case{32, 1, 32}, Case{127, 1, 127}, Case{-1, 1, -1},
                          Case{-128, 1, -128}, Case{0, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.wanted));
        vntest::ResetLibraryState();
        SetupRecord setup = ProbeSetup(0);  // the probe grants what is asked for
        EXPECT_EQ(console_.Init(&setup, c.wanted), c.result);
        const Lines log = log_.NewLines();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "DIGITAL Init " + std::to_string(c.wanted));
        EXPECT_EQ(VN_VoiceCount, c.voiceCount);
        VN_Shutdown();
        log_.NewLines();
    }
}

// The banner and the key wait come before the first driver call, whatever
// the drivers then answer: at the drivers' first line on the debug port the
// whole banner is out and the key has been read.
TEST_F(CoreWithProbes, BannerAndKeyWaitComeBeforeAnyDriverCall) {
    for (std::uint8_t flags :
         {std::uint8_t{0}, std::uint8_t(kInitValue | kMidiFails), kMidiFails, kStartFails}) {
        SCOPED_TRACE(static_cast<int>(flags));
        vntest::ResetLibraryState();
        SetupRecord setup = ProbeSetup(flags, 0);
        long outputAtFirstCall = -1;
        int keysAtFirstCall = -1;
        const long outputBefore = console_.OutputBytes();
        vnpc::SetPortObserver([&](const vnpc::PortAccess& access) {
            if (access.write && access.port == vnpc::kDebugPort && outputAtFirstCall < 0) {
                outputAtFirstCall = console_.OutputBytes();
                keysAtFirstCall = console_.KeysWaiting();
            }
        });
        console_.PushKeys("xy");  // two keys: exactly one is taken
        console_.Enter();
        VN_Init(&setup, 4);
        console_.Leave();
        vnpc::SetPortObserver({});

        const long banner = console_.OutputBytes() - outputBefore;
        EXPECT_GT(banner, 0);
        EXPECT_EQ(outputAtFirstCall - outputBefore, banner);  // nothing printed after it
        EXPECT_EQ(keysAtFirstCall, 1);
        EXPECT_EQ(console_.KeysWaiting(), 1);
        console_.Enter();
        PlatformReadKey();  // the key left over
        console_.Leave();
        VN_Shutdown();
        log_.NewLines();
    }
}

TEST_F(CoreWithProbes, BannerIsAFramedBlockOf62CharacterLines) {
    SetupRecord setup = ProbeSetup(0);
    const std::string before = console_.Output();
    console_.Init(&setup, 4);
    const Lines lines = vntest::Lines(console_.Output().substr(before.size()));
    const std::string frame = " " + std::string(61, '=');
    const std::string divider = " **" + std::string(57, '-') + "**";
    const std::string pressEnter = " **                   Press ENTER ...                       **";
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), frame);
    EXPECT_EQ(lines.back(), frame);
    EXPECT_EQ(lines[lines.size() - 2], pressEnter);
    bool divided = false, named = false, versioned = false, described = false;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        ASSERT_EQ(line.size(), 62u);
        EXPECT_EQ(line.substr(0, 3), " **");
        EXPECT_EQ(line.substr(60), "**");
        if (line == divider) divided = true;
        if (line.find("VARNEK") != std::string::npos) named = true;
        if (line.find("1.0") != std::string::npos) versioned = true;
        if (line.find("sound library") != std::string::npos) described = true;
    }
    EXPECT_TRUE(divided);
    EXPECT_TRUE(named);
    EXPECT_TRUE(versioned);
    EXPECT_TRUE(described);
    EXPECT_EQ(lines[lines.size() - 3], divider);  // the key prompt is a group of its own
}

// A failed start of output leaves the DIGITAL driver initialised: the timer
// keeps ticking it, and it is closed at shutdown (without a StopOutput).
TEST_F(CoreWithProbes, FailedStartOfOutputStillTicksAndClosesTheDriver) {
    SetupRecord setup = ProbeSetup(kStartFails);
    ASSERT_EQ(console_.Init(&setup, 4), 1);
    EXPECT_EQ(Text(VN_LastError), vntest::kStartText);
    VN_SetTimerRate(120);
    vnpc::AdvanceClocks(9943u * 25u);  // 25 interrupts
    VN_RemoveTimer();
    log_.NewLines();
    VN_Shutdown();
    EXPECT_EQ(log_.NewLines(), (Lines{"MIDI Close ticks=0", "DIGITAL Close ticks=25"}));
}

// Shutdown takes the drivers down in the reverse order, and from its first
// step the timer, still installed, calls neither driver's Tick.
TEST_F(CoreWithProbes, ShutdownStopsTheTicksFirstThenClosesMidiThenDigital) {
    SetupRecord setup = ProbeSetup(kReportTicks);
    ASSERT_EQ(console_.Init(&setup, 4), 1);
    log_.NewLines();
    VN_SetTimerRate(120);
    VN_SongPlaying = 1;  // as VN_PlaySong leaves it
    vnpc::AdvanceClocks(9943u * 2u);
    EXPECT_EQ(log_.NewLines(), (Lines{"MIDI SetTickRate 120", "MIDI Tick", "DIGITAL Tick",
                                      "MIDI Tick", "DIGITAL Tick"}));
    VN_Shutdown();
    EXPECT_EQ(log_.NewLines(),
              (Lines{"DIGITAL StopOutput", "MIDI Close ticks=2", "DIGITAL Close ticks=2"}));
    vnpc::AdvanceClocks(9943u * 3u);
    EXPECT_TRUE(log_.NewLines().empty());
    VN_RemoveTimer();
}

TEST_F(CoreWithProbes, ASecondStartDigitalWhileRunningDoesNothing) {
    SetupRecord setup = ProbeSetup(0);
    ASSERT_EQ(console_.Init(&setup, 4), 1);
    ASSERT_EQ(VN_DigitalRunning, 1);
    log_.NewLines();
    VN_SetVoiceRate(0, 22050);
    VN_SetVoicePan(1, 128);
    VN_StartDigital();
    EXPECT_TRUE(log_.NewLines().empty());                  // no StartOutput
    EXPECT_EQ(std::uint32_t{VoiceTable[0].rate}, 22050u);  // no voice reset
    EXPECT_EQ(int{VoiceTable[1].pan}, 128);
    EXPECT_EQ(VN_DigitalRunning, 1);
}

// Left open by the design and decided here: a second VN_Shutdown closes
// nothing (each VN_Init's drivers are closed once), and a VN_Init after a
// VN_Shutdown brings both drivers up again from the start.
TEST_F(CoreWithProbes, ShutdownClosesOnceAndInitAfterShutdownStartsAfresh) {
    SetupRecord setup = ProbeSetup(0);
    ASSERT_EQ(console_.Init(&setup, 4), 1);
    VN_Shutdown();
    log_.NewLines();
    VN_Shutdown();
    EXPECT_TRUE(log_.NewLines().empty());

    VN_SetVoiceRate(3, 1);
    ASSERT_EQ(console_.Init(&setup, 8), 1);
    EXPECT_EQ(log_.NewLines(), (Lines{"DIGITAL Init 8", "DIGITAL StartOutput", "MIDI Init"}));
    EXPECT_EQ(std::uint32_t{VoiceTable[3].rate},
              10000u);  // output restarted, so the voices were reset
    EXPECT_EQ(VN_VoiceCount, 8);
    VN_Shutdown();
    EXPECT_EQ(log_.NewLines(),
              (Lines{"DIGITAL StopOutput", "MIDI Close ticks=0", "DIGITAL Close ticks=0"}));
}

// ---------------------------------------------------------------- real time

// The same drivers with the machine in real time: the timer signal really
// interrupts the main line. Every interrupt the library took reaches the
// DIGITAL driver's Tick, and the BIOS handler gets its share of them.
class CoreInRealTime : public ::testing::Test {
  protected:
    void SetUp() override {
        vnpc::Boot(vntest::TestMachineConfig(vntest::kNoSoundDevices, vnpc::TimeMode::RealTime));
        savedDigital_ = VN_DigitalDriver;
        savedMidi_ = VN_MidiDriver;
        VN_DigitalDriver = VN_LoadDigitalDriver(vntest::BuiltFile("probedig.drv").c_str());
        VN_MidiDriver = VN_LoadMidiDriver(vntest::BuiltFile("probemid.drv").c_str());
        vntest::ResetLibraryState();
    }
    void TearDown() override {
        vntest::EndSession();
        VN_DigitalDriver = savedDigital_;
        VN_MidiDriver = savedMidi_;
        vnpc::Shutdown();  // the other suites boot their own manual machine
    }

    DigitalDriverOps* savedDigital_ = nullptr;
    MidiDriverOps* savedMidi_ = nullptr;
    vntest::Console console_;
    vntest::DebugLog log_;
};

TEST_F(CoreInRealTime, EveryInterruptTicksTheDigitalDriverAndTheBiosKeepsItsShare) {
    ASSERT_NE(VN_DigitalDriver, nullptr);
    ASSERT_NE(VN_MidiDriver, nullptr);
    SetupRecord setup = ProbeSetup(0);
    ASSERT_EQ(console_.Init(&setup, 4), 1);
    log_.NewLines();

    const std::uint32_t timerBefore = VN_Timer, biosBefore = vnpc::BiosTickCount();
    VN_SetTimerRate(120);
    // About a quarter of a second at 120 Hz; the limit only keeps a broken
    // timer from hanging the test.
    for (int waited_ms = 0; VN_Timer - timerBefore < 30 && waited_ms < 10000; waited_ms += 5) {
        usleep(5000);
    }
    VN_RemoveTimer();
    const std::uint32_t taken = VN_Timer - timerBefore;
    const std::uint32_t chained = vnpc::BiosTickCount() - biosBefore;
    ASSERT_GE(taken, 30u);
    EXPECT_NEAR(chained, taken * 100.0 / 659, 1.5);  // the first always, then 1 in 6.59

    VN_Shutdown();
    EXPECT_EQ(log_.NewLines(),
              (Lines{"MIDI SetTickRate 120", "DIGITAL StopOutput", "MIDI Close ticks=0",
                     "DIGITAL Close ticks=" + std::to_string(taken)}));
}

}  // namespace
