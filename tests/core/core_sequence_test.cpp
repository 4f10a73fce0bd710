// The library core against driver tables of the test's own, which note at
// every call what the timer interrupt would see at that moment (the state
// flags, the voice table) and what the call received. That is what keeps a
// Tick away from a driver that is not ready, so the order of the stores
// around each call is checked here call by call.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "drivers/host_services.h"
#include "tests/support/library_session.h"
#include "tests/support/machine_fixture.h"

namespace {

using vntest::Text;

// One driver call, with the library's state copied by value at that moment, so that stores made
// after the call cannot alter what the test compares.
struct Seen {
    std::string call;
    int songPlaying, midiOk, initialised, digitalOk;
    std::int32_t running;
    std::uint32_t slot0Rate;  // the voice table at the call
};

// In the two-element arrays index 0 holds what DIGITAL Init received and index 1 what MIDI Init
// received. The result fields work the other way: the driver functions below return them, and
// their defaults describe a start that succeeds with 4 voices.
struct Recorded {
    std::vector<Seen> calls;
    SetupRecord* setup[2] = {nullptr, nullptr};
    VoiceRecord* voices[2] = {nullptr, nullptr};
    const HostServices* host[2] = {nullptr, nullptr};
    std::int32_t voicesWanted = 0;
    const DigitalDriverOps* digitalTable = nullptr;
    long outputAtFirstCall = -1;
    int keysAtFirstCall = -1;
    std::int32_t digitalInitResult = 4, startOutputResult = 1, midiInitResult = 1;
};
// Global because the driver functions are plain functions in a table and get no pointer to the
// test.
Recorded recorded;
vntest::Console* console = nullptr;

// The console is measured only while the list of calls is still empty, so this must happen before
// the push_back below. With no console set the two fields stay -1.
void Note(const char* call) {
    if (recorded.calls.empty() && console != nullptr) {
        recorded.outputAtFirstCall = console->OutputBytes();
        recorded.keysAtFirstCall = console->KeysWaiting();
    }
    recorded.calls.push_back(Seen{call, VN_SongPlaying, VN_MidiOk, VN_Initialised, VN_DigitalOk,
                                  VN_DigitalRunning, VoiceTable[0].rate});
}

std::int32_t VN_CALL DigitalInit(SetupRecord* setup, VoiceRecord* voices, const HostServices* host,
                                 std::int32_t voicesWanted) {
    Note("DIGITAL Init");
    recorded.setup[0] = setup;
    recorded.voices[0] = voices;
    recorded.host[0] = host;
    recorded.voicesWanted = voicesWanted;
    return recorded.digitalInitResult;
}
std::int32_t VN_CALL StartOutput() {
    Note("DIGITAL StartOutput");
    return recorded.startOutputResult;
}
std::int32_t VN_CALL StopOutput() {
    Note("DIGITAL StopOutput");
    return 0;
}
std::int32_t VN_CALL DigitalClose() {
    Note("DIGITAL Close");
    return 0;
}
std::int32_t VN_CALL MidiInit(SetupRecord* setup, VoiceRecord* voices, const HostServices* host,
                              const DigitalDriverOps* digital) {
    Note("MIDI Init");
    recorded.setup[1] = setup;
    recorded.voices[1] = voices;
    recorded.host[1] = host;
    recorded.digitalTable = digital;
    return recorded.midiInitResult;
}
std::int32_t VN_CALL MidiClose() {
    Note("MIDI Close");
    return 0;
}
// Fills the table slots that the core must leave alone. The failure is not fatal: the call returns
// 0 and the test goes on, so the later checks still report.
std::int32_t VN_CALL NotForTheCore() {
    ADD_FAILURE() << "the library core called a driver operation it has no business with";
    return 0;
}
std::int32_t VN_CALL NotForTheCoreOneArg(std::int32_t) {
    return NotForTheCore();
}

DigitalDriverOps digitalTable = {{0, 0, 0, 0}, nullptr,     nullptr,    DigitalInit,
                                 DigitalClose, StartOutput, StopOutput, NotForTheCore};
MidiDriverOps midiTable = {{0, 0, 0, 0},       MidiInit,      MidiClose,           nullptr,
                           NotForTheCore,      NotForTheCore, NotForTheCoreOneArg, NotForTheCore,
                           NotForTheCoreOneArg};

// Puts the recording tables in place of the library's driver pointers for one test and puts the
// old pointers back afterwards.
class CoreOrder : public ::testing::Test {
  protected:
    // The recorder is renewed after the library reset, so whatever a reset might cause is not
    // counted as a call of the test. The console pointer is set last, when console_ is ready to be
    // measured.
    void SetUp() override {
        vntest::EnsureManualMachine(vntest::kNoSoundDevices);
        savedDigital_ = VN_DigitalDriver;
        savedMidi_ = VN_MidiDriver;
        VN_DigitalDriver = &digitalTable;
        VN_MidiDriver = &midiTable;
        vntest::ResetLibraryState();
        recorded = Recorded{};
        console = &console_;
    }
    // Shutdown runs while the recording tables are still installed, so a test that leaves output
    // running has its closing calls go to them. The saved pointers return only after that.
    void TearDown() override {
        VN_Shutdown();
        console = nullptr;
        vntest::ResetLibraryState();
        VN_DigitalDriver = savedDigital_;
        VN_MidiDriver = savedMidi_;
    }

    std::vector<std::string> CallNames() const {
        std::vector<std::string> names;
        for (const Seen& seen : recorded.calls) names.push_back(seen.call);
        return names;
    }
    // Finds the first call of that name. The reference points into recorded.calls, so it must not
    // be used after another call is noted or the list is cleared. For a missing call the static
    // entry keeps the reference valid, and its -1 flags match neither 0 nor 1.
    const Seen& Call(const std::string& name) const {
        for (const Seen& seen : recorded.calls) {
            if (seen.call == name) return seen;
        }
        static const Seen none{"(not called)", -1, -1, -1, -1, -1, 0};
        ADD_FAILURE() << name << " was not called";
        return none;
    }

    vntest::Console console_;

  private:
    DigitalDriverOps* savedDigital_ = nullptr;
    MidiDriverOps* savedMidi_ = nullptr;
};

TEST_F(CoreOrder, InitHandsBothDriversTheSharedObjects) {
    SetupRecord setup{};
    // A negative count tells sign extension from zero extension, which would hand the driver a
    // positive number.
    ASSERT_EQ(console_.Init(&setup, -7), 1);
    EXPECT_EQ(CallNames(),
              (std::vector<std::string>{"DIGITAL Init", "DIGITAL StartOutput", "MIDI Init"}));
    for (int driver = 0; driver < 2; ++driver) {
        SCOPED_TRACE(driver == 0 ? "DIGITAL" : "MIDI");
        EXPECT_EQ(recorded.setup[driver], &setup);
        EXPECT_EQ(recorded.voices[driver], const_cast<VoiceRecord*>(VoiceTable));
        EXPECT_EQ(recorded.host[driver], VN_HostServices());
    }
    EXPECT_EQ(recorded.voicesWanted, -7);  // widened with its sign
    EXPECT_EQ(recorded.digitalTable, &digitalTable);
}

TEST_F(CoreOrder, InitKeepsTheTicksAwayUntilOutputHasStarted) {
    // Left over from an earlier run: both flags come down first.
    VN_SongPlaying = 1;
    VN_Initialised = 1;
    // A marker unlike the reset rate of 10000, so the rate noted at a call tells whether the voice
    // reset has run by then.
    VoiceTable[0].rate = 1;
    SetupRecord setup{};
    ASSERT_EQ(console_.Init(&setup, 4), 1);

    const Seen& init = Call("DIGITAL Init");
    EXPECT_EQ(init.initialised, 0);
    EXPECT_EQ(init.songPlaying, 0);
    // Both ok flags are already up before either driver has answered; a failing Init takes its own
    // flag down afterwards.
    EXPECT_EQ(init.digitalOk, 1);
    EXPECT_EQ(init.midiOk, 1);
    EXPECT_EQ(init.slot0Rate, 1u);  // the voices are reset only when output starts

    const Seen& start = Call("DIGITAL StartOutput");
    EXPECT_EQ(start.initialised, 0);
    // The running flag follows the result of StartOutput, so it is still 0 during the call.
    EXPECT_EQ(start.running, 0);
    EXPECT_EQ(start.slot0Rate, 10000u);  // reset before the driver starts output

    const Seen& midi = Call("MIDI Init");
    // From here on the library counts as initialised, although MIDI Init has not yet answered.
    EXPECT_EQ(midi.initialised, 1);
    EXPECT_EQ(midi.running, 1);
    EXPECT_EQ(midi.midiOk, 1);
}

TEST_F(CoreOrder, BannerAndKeyComeBeforeTheFirstDriverCall) {
    SetupRecord setup{};
    const long before = console_.OutputBytes();
    console_.Init(&setup, 4);
    // More output than before means the banner was printed before the driver call; the equality
    // below means that nothing was printed after it.
    EXPECT_GT(recorded.outputAtFirstCall, before);
    EXPECT_EQ(recorded.outputAtFirstCall, console_.OutputBytes());
    EXPECT_EQ(recorded.keysAtFirstCall, 0);
}

// With no key yet, VN_Init shows the whole banner and then waits: no
// driver is called until a key comes.
TEST_F(CoreOrder, TheKeyWaitHoldsInitWithTheBannerShown) {
    SetupRecord setup{};
    // Earlier output is cut off at this length, so that a banner already shown cannot satisfy the
    // search below.
    const std::size_t before = console_.Output().size();
    const std::string closing =
        "Press ENTER ...                       **\n " + std::string(61, '=') + "\n";
    // VN_Init is called directly here and not through console_.Init, so Enter and Leave are placed
    // around it by hand.
    console_.Enter();
    std::int8_t result = -1;
    // The thread writes to locals by reference, so result is read only after the join. No ASSERT
    // may stand before the join: its early return would destroy a joinable thread and end the
    // whole test program.
    std::thread init([&] { result = VN_Init(&setup, 4); });
    bool bannerShown = false;
    // At most 500 waits of 10 ms, about 5 seconds, before the banner counts as missing.
    for (int i = 0; i < 500 && !bannerShown; ++i) {
        const std::string output = console_.Output().substr(before);
        // The length is compared first, because the subtraction would wrap around on output
        // shorter than the closing lines.
        bannerShown = output.size() >= closing.size() &&
                      output.compare(output.size() - closing.size(), closing.size(), closing) == 0;
        if (!bannerShown) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Leaves time for a driver call that wrongly does not wait. The count is taken before the key
    // goes in, since the calls after the key are expected.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t callsWhileWaiting = recorded.calls.size();
    // The key is sent even if the banner never appeared; otherwise the join could wait forever.
    console_.PushKeys("k");
    init.join();
    console_.Leave();
    EXPECT_TRUE(bannerShown);
    EXPECT_EQ(callsWhileWaiting, 0u);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(CallNames(),
              (std::vector<std::string>{"DIGITAL Init", "DIGITAL StartOutput", "MIDI Init"}));
}

TEST_F(CoreOrder, ResultsAreTakenAsTheContractsSay) {
    struct Case {
        std::int32_t digitalInit, startOutput, midiInit;
        std::int8_t result;
        std::int16_t voiceCount;
        std::uint8_t digitalOk, midiOk;
        std::int32_t running;
        const char* lastError;
    };
    // A zero from StartOutput costs only the running flag and sets the error text; Init still
    // returns 1. A zero from either Init makes the result 0, but MIDI Init is tried even after
    // DIGITAL has failed. So in the last row, where both fail, the MIDI text is the one that
    // remains. For the low 16 bits: 0xFFFF0000 gives 0 and fails, 0x7FFF0003 gives 3 voices, and
    // -1 gives -1, which is not zero and so succeeds.
    const Case cases[] = {
        {4, 1, 1, 1, 4, 1, 1, 1, nullptr},
        // DIGITAL Init: only the low 16 bits count.
        {static_cast<std::int32_t>(0xFFFF0000u), 1, 1, 0, 0, 0, 1, 0, vntest::kDigitalText},
        {0x7FFF0003, 1, 1, 1, 3, 1, 1, 1, nullptr},
        {-1, 1, 1, 1, -1, 1, 1, 1, nullptr},
        // StartOutput and MIDI Init: every bit counts.
        {4, 0x10000, 1, 1, 4, 1, 1, 1, nullptr},
        {4, INT_MIN, 1, 1, 4, 1, 1, 1, nullptr},
        {4, 1, 0x10000, 1, 4, 1, 1, 1, nullptr},
        {4, 1, INT_MIN, 1, 4, 1, 1, 1, nullptr},
        {4, 0, 1, 1, 4, 1, 1, 0, vntest::kStartText},
        {4, 1, 0, 0, 4, 1, 0, 1, vntest::kMidiText},
        {0, 1, 0, 0, 0, 0, 0, 0, vntest::kMidiText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.digitalInit << " " << c.startOutput << " " << c.midiInit);
        vntest::ResetLibraryState();
        // A fresh recorder brings back the successful defaults, so the results of the case must be
        // set after it.
        recorded = Recorded{};
        recorded.digitalInitResult = c.digitalInit;
        recorded.startOutputResult = c.startOutput;
        recorded.midiInitResult = c.midiInit;
        SetupRecord setup{};
        EXPECT_EQ(console_.Init(&setup, 4), c.result);
        EXPECT_EQ(VN_VoiceCount, c.voiceCount);
        EXPECT_EQ(VN_DigitalOk, c.digitalOk);
        EXPECT_EQ(VN_MidiOk, c.midiOk);
        EXPECT_EQ(VN_DigitalRunning, c.running);
        EXPECT_EQ(Text(VN_LastError), Text(c.lastError));
        // Ends the case while its tables are installed, so that the next one does not start with
        // output running.
        VN_Shutdown();
    }
}

TEST_F(CoreOrder, ASuccessLeavesAnEarlierErrorText) {
    // Only a failure stores a text, so a caller must look at the result and not at VN_LastError to
    // learn whether Init worked.
    VN_LastError = "an earlier failure";
    SetupRecord setup{};
    ASSERT_EQ(console_.Init(&setup, 4), 1);
    EXPECT_EQ(Text(VN_LastError), "an earlier failure");
}

TEST_F(CoreOrder, ShutdownDropsTheFlagsBeforeStoppingAndClosing) {
    SetupRecord setup{};
    ASSERT_EQ(console_.Init(&setup, 4), 1);
    VN_SongPlaying = 1;
    // Drops the three startup calls, so that the list below holds those of the shutdown alone.
    recorded.calls.clear();
    VN_Shutdown();
    EXPECT_EQ(CallNames(),
              (std::vector<std::string>{"DIGITAL StopOutput", "MIDI Close", "DIGITAL Close"}));
    for (const Seen& seen : recorded.calls) {
        SCOPED_TRACE(seen.call);
        EXPECT_EQ(seen.songPlaying, 0);
        EXPECT_EQ(seen.initialised, 0);
        EXPECT_EQ(seen.running, 0);  // cleared before StopOutput
    }
}

TEST_F(CoreOrder, StopDigitalWithoutRunningOutputDoesNothing) {
    VN_StopDigital();
    EXPECT_TRUE(recorded.calls.empty());
    // Set by hand without any Init: the flag alone decides whether StopOutput is called. The call
    // clears it, so the third VN_StopDigital adds nothing and the count stays at 1.
    VN_DigitalRunning = 1;
    VN_StopDigital();
    EXPECT_EQ(CallNames(), std::vector<std::string>{"DIGITAL StopOutput"});
    EXPECT_EQ(VN_DigitalRunning, 0);
    VN_StopDigital();
    EXPECT_EQ(recorded.calls.size(), 1u);
}

}  // namespace
