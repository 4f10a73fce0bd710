// The demo's key loop driven through its standard input and through a
// pseudo-terminal: the voices, song switches and volume changes that reach the
// probe drivers, and the status line.
#include <chrono>

#include "tests/demo/demo_fixture.h"

namespace vntest {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kVolumeRefused = "Invalid volume.  Must be in range og 0-128.\n";

std::string Using() {
    return "Using 8 bit mono sound at 11025 Hz\n\n";
}

// The log lines that start with `prefix`, in order.
Lines Matching(const Lines& log, const std::string& prefix) {
    Lines out;
    for (const std::string& line : log) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

TEST_F(DemoTest, EffectKeysStartTheirVoices) {
    RunOptions o = Options("x1234");
    auto voices = [this](std::size_t n) {
        return [this, n](const std::string&) { return LogCount("DIGITAL Voice") >= n; };
    };
    // Each voice line appears on the driver's next Tick; '1' again while voice 0
    // may still sound hands it the whole first sample once more.
    o.steps = {{"", 0, voices(4), "1"}, {"", 0, voices(5), "q"}};
    const RunResult r = RunDemo(o);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    const Lines expected = {
        "DIGITAL Voice 0 1 0 1000 0 0 0 11000 64 0", "DIGITAL Voice 1 1 0 1000 0 0 0 15000 64 64",
        "DIGITAL Voice 2 2 0 600 0 0 5 10000 64 128", "DIGITAL Voice 3 2 0 600 0 0 5 12000 64 200",
        "DIGITAL Voice 0 1 0 1000 0 0 0 11000 64 0"};
    EXPECT_EQ(Matching(Log(), "DIGITAL Voice"), expected);
}

TEST_F(DemoTest, SongKeyAlternatesBetweenTheSongs) {
    const RunResult r = Demo("x555q");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(WithoutTimerCounts(AfterBanner(r.out)),
              Using() + kHelp + Status(50) + Status(50) + Status(50));
    const std::uint32_t bank = BankSum();
    const Lines songs = Matching(StableLog(), "MIDI ");
    const Lines expected = {"MIDI Init",
                            "MIDI SetTickRate 120",
                            "MIDI SetTickRate 120",
                            "MIDI SetVolume 50",
                            first_.PlayLine(bank),
                            "MIDI StopSong ticks=#",
                            second_.PlayLine(bank),
                            "MIDI StopSong ticks=#",
                            first_.PlayLine(bank),
                            "MIDI StopSong ticks=#",
                            second_.PlayLine(bank),
                            "MIDI StopSong ticks=#",
                            "MIDI Close ticks=#"};
    EXPECT_EQ(songs, expected);
}

TEST_F(DemoTest, VolumeKeysKeepARefusedValue) {
    // Down to 0, two more (-1, -2: refused), two up (-1 refused, 0 taken),
    // then '+' and 'Q', which do nothing.
    const RunResult r = Demo("x" + std::string(50, '-') + "--==" + "+Q" + "q");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    std::string expected = Using() + kHelp;
    for (int v = 49; v >= 0; --v) expected += Status(v);
    // The refusal follows the previous status text on its console line.
    expected += kVolumeRefused + Status(-1) + kVolumeRefused + Status(-2) + kVolumeRefused +
                Status(-1) + Status(0) + Status(0) + Status(0);
    EXPECT_EQ(WithoutTimerCounts(AfterBanner(r.out)), expected);
    Lines volumes = {"MIDI SetVolume 50"};
    for (int v = 49; v >= 0; --v) volumes.push_back("MIDI SetVolume " + std::to_string(v));
    for (int v : {-1, -2, -1, 0}) volumes.push_back("MIDI SetVolume " + std::to_string(v));
    EXPECT_EQ(Matching(Log(), "MIDI SetVolume"), volumes);
}

TEST_F(DemoTest, TwoCodeKeysActOnTheirSecondCode) {
    const RunResult r =
        Demo(std::string("x\0"
                         "5"
                         "\0"
                         "="
                         "\0"
                         "q",
                         7));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(WithoutTimerCounts(AfterBanner(r.out)),
              Using() + kHelp + Status(50) + Status(50) + Status(50) + Status(51) + Status(51));
    const Lines log = StableLog();
    EXPECT_EQ(Matching(log, "MIDI PlaySong"),
              (Lines{first_.PlayLine(BankSum()), second_.PlayLine(BankSum())}));
    EXPECT_EQ(Matching(log, "MIDI SetVolume"), (Lines{"MIDI SetVolume 50", "MIDI SetVolume 51"}));
}

TEST_F(DemoTest, TimerCountGrowsAtTheTickRate) {
    // The count and the time when a status line first shows, and 1.5 s later.
    struct Mark {
        Clock::time_point when;
        long long count = 0;
    } first, last;
    auto lastCount = [](const std::string& out) {
        const std::vector<long long> counts = TimerCounts(out);
        return counts.empty() ? -1 : counts.back();
    };
    RunOptions o = Options("x");
    o.steps = {{"", 0,
                [&](const std::string& out) {
                    if (lastCount(out) < 0) return false;
                    first = {Clock::now(), lastCount(out)};
                    return true;
                },
                ""},
               {"", 0,
                [&](const std::string& out) {
                    if (Clock::now() - first.when < std::chrono::milliseconds(1500)) return false;
                    last = {Clock::now(), lastCount(out)};
                    return true;
                },
                "q"}};
    const RunResult r = RunDemo(o);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    const double seconds = std::chrono::duration<double>(last.when - first.when).count();
    const double perSecond = (last.count - first.count) / seconds;
    EXPECT_GT(perSecond, 90.0);
    EXPECT_LT(perSecond, 150.0);
    // With no key pressed only the count changes, and it never goes back.
    const std::string loop = AfterBanner(r.out).substr(Using().size() + std::string(kHelp).size());
    const std::string stable = WithoutTimerCounts(loop);
    ASSERT_FALSE(stable.empty());
    for (std::size_t at = 0; at < stable.size(); at += Status(50).size()) {
        ASSERT_EQ(stable.compare(at, Status(50).size(), Status(50)), 0) << stable.substr(at, 80);
    }
    const std::vector<long long> counts = TimerCounts(loop);
    for (std::size_t i = 1; i < counts.size(); ++i) ASSERT_LE(counts[i - 1], counts[i]);
}

TEST_F(DemoTest, KeysActWithoutEnterOrEchoUnderATerminal) {
    RunOptions o = Options();
    o.steps = {
        {"Press ENTER", 0, nullptr, "x"},
        {"EXIT to DOS.", 0, nullptr, "1"},
        {"", 0, [this](const std::string&) { return LogCount("DIGITAL Voice") >= 1; }, "Q+-"},
        {"", 0, [this](const std::string&) { return LogCount("MIDI SetVolume 49") >= 1; }, "q"}};
    const RunResult r = RunDemoInTerminal(o);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.terminalRestored);
    EXPECT_EQ(Matching(Log(), "DIGITAL Voice"), Lines{"DIGITAL Voice 0 1 0 1000 0 0 0 11000 64 0"});
    // Nothing typed shows on the screen.
    const std::size_t loop = r.out.find("EXIT to DOS.");
    ASSERT_NE(loop, std::string::npos);
    const std::string shown = r.out.substr(loop);
    EXPECT_EQ(shown.find_first_of("xQ+"), std::string::npos) << shown.substr(0, 200);
    EXPECT_EQ(shown.find("-"), std::string::npos);
    EXPECT_NE(shown.find("Music Volume: 49 ,"), std::string::npos);
}

// A terminal's editing, cursor and function keys reach the demo as the PC's
// two-code keys, whose second codes are none of the demo's keys: none of
// them plays an effect, switches songs or changes the volume, and neither
// does Escape. (F3 and Alt+F10 are left out: their second codes are '=' and
// 'q' on the PC as well, which the demo does act on.)
TEST_F(DemoTest, TerminalKeySequencesAreNoDemoKeys) {
    const std::string sequences =
        "\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1b[H\x1b[F\x1b[1~\x1b[4~"  // editing keys
        "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOB\x1bOC\x1bOD"        // cursor keys
        "\x1b[1;5C\x1b[1;5D\x1b[1;3A\x1b[5;5~\x1b[3;2~"           // with modifiers
        "\x1bOP\x1bOQ\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"
        "\x1b[23~\x1b[24~\x1b[1;2P\x1b[15;5~\x1b[24;3~"  // function keys
        "\x1b[99~\x1b[E";                                // no key at all
    RunOptions o = Options();
    o.steps = {{"Press ENTER", 0, nullptr, "x"},
               {"EXIT to DOS.", 0, nullptr, sequences + "\x1b"},
               {"", 0.3, nullptr, "q"}};
    const RunResult r = RunDemoInTerminal(o);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.terminalRestored);
    const Lines log = StableLog();
    EXPECT_EQ(Matching(log, "DIGITAL Voice"), Lines{});
    EXPECT_EQ(Matching(log, "MIDI PlaySong"), Lines{first_.PlayLine(BankSum())});
    EXPECT_EQ(Matching(log, "MIDI SetVolume"), Lines{"MIDI SetVolume 50"});
    EXPECT_EQ(Matching(log, "MIDI StopSong").size(), 1u);  // the shutdown's
    const std::size_t loop = r.out.find("EXIT to DOS.");
    ASSERT_NE(loop, std::string::npos);
    EXPECT_EQ(r.out.find("Music Volume: 4", loop), std::string::npos);
    EXPECT_EQ(r.out.find("Music Volume: 51", loop), std::string::npos);
}

// Alt with the demo's keys (ESC and the key from a terminal) is the PC's 0
// and the key's Alt scan code, none of the demo's keys: Alt+1 to Alt+4 play
// no effect, Alt+5 switches no song, Alt+- and Alt+= leave the volume and
// Alt+Q does not quit; the plain 1 after them still plays voice 0.
TEST_F(DemoTest, AltKeysAreNoDemoKeys) {
    const std::string altKeys = "\0331\0332\0333\0334\0335\033-\033=\033+\033q\033Q";
    RunOptions o = Options();
    o.steps = {{"Press ENTER", 0, nullptr, "x"},
               {"EXIT to DOS.", 0, nullptr, altKeys},
               {"", 0.3, nullptr, "1"},
               {"", 0, [this](const std::string&) { return LogCount("DIGITAL Voice") >= 1; }, "q"}};
    const RunResult r = RunDemoInTerminal(o);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.terminalRestored);
    const Lines log = StableLog();
    EXPECT_EQ(Matching(log, "DIGITAL Voice"), Lines{"DIGITAL Voice 0 1 0 1000 0 0 0 11000 64 0"});
    EXPECT_EQ(Matching(log, "MIDI PlaySong"), Lines{first_.PlayLine(BankSum())});
    EXPECT_EQ(Matching(log, "MIDI SetVolume"), Lines{"MIDI SetVolume 50"});
}

// F3 is the PC's 0 and 0x3D, the code of '=': the demo raises the volume on
// it, as it does on the PC.
TEST_F(DemoTest, FunctionKeyThreeActsAsItsSecondCode) {
    RunOptions o = Options();
    o.steps = {
        {"Press ENTER", 0, nullptr, "x"},
        {"EXIT to DOS.", 0, nullptr, "\x1bOR"},
        {"", 0, [this](const std::string&) { return LogCount("MIDI SetVolume 51") >= 1; }, "q"}};
    const RunResult r = RunDemoInTerminal(o);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Matching(Log(), "MIDI SetVolume"), (Lines{"MIDI SetVolume 50", "MIDI SetVolume 51"}));
}

}  // namespace
}  // namespace vntest
