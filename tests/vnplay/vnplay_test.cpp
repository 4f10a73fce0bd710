// vnplay as a user runs it, with the machine's sound captured to a file:
// under a pseudo-terminal its full screen (song, progress, channels, voices,
// level meter), its keys, and the terminal as it was after q, Ctrl-C and a
// termination; without a terminal one line per song; bad input refused
// with a message and status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_files.h"
#include "tools/common/wav_file.h"

namespace vntest {
namespace {

const std::string kPlayer = std::string(VN_BIN_DIR) + "/vnplay";
const std::string kBank = std::string(VN_DEMO_DATA_DIR) + "/varnek.vni";
constexpr char kLeaveFullScreen[] = "\x1b[?25h\x1b[?1049l";

// A track of `notes` half-second notes (division 96, 120 beats a minute) on
// `channel`, playing `program` (0-127), one at a time.
Bytes Melody(int notes, int channel, std::uint8_t program) {
    Bytes t = {0x00, static_cast<std::uint8_t>(0xC0 | channel), program};
    const Bytes rest = TrackData(notes, channel, 40);
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
}

// Two songs beside the bank: a Standard MIDI File on channels 1 and 10
// and a VNS song on channel 2, each `notes` half seconds long.
struct Songs {
    explicit Songs(int notes) {
        CopyFile(kBank, dir.File("varnek.vni"));
        dir.Write("alpha.mid", MidiFile(1, 96, {Melody(notes, 0, 33), Melody(notes, 9, 0)}));
        dir.Write("beta.vns", VnsFile(1, 96, {Melody(notes, 1, 73)}));
    }
    std::vector<std::string> Args() const { return {dir.File("alpha.mid"), dir.File("beta.vns")}; }
    ChildOptions InTerminal() const {
        ChildOptions o;
        o.args = Args();
        o.input = Input::Terminal;
        o.cwd = dir.path();
        o.env = Env();
        return o;
    }
    std::vector<std::string> Env() const {
        return {"VNPC_AUDIO=capture", "VNPC_CAPTURE=" + dir.File("capture.wav")};
    }
    ScratchDir dir{VN_TEST_SCRATCH_DIR};
};

// The last whole frame the player drew (from its cursor-home to its
// clear-below), as plain text lines.
std::vector<std::string> LastScreen(const std::string& out) {
    const std::size_t end = out.rfind("\x1b[J");
    if (end == std::string::npos) return {};
    const std::size_t start = out.rfind("\x1b[H", end);
    if (start == std::string::npos) return {};
    std::string frame = out.substr(start + 3, end - start - 3);
    for (std::size_t at; (at = frame.find("\x1b[K")) != std::string::npos;) frame.erase(at, 3);
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = frame.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string line = frame.substr(from, nl - from);
        line.erase(line.find_last_not_of('\r') + 1);
        lines.push_back(line);
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The screen's line that starts with `prefix`; empty when none does.
std::string Row(const std::vector<std::string>& screen, const std::string& prefix) {
    for (const std::string& line : screen) {
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
}

bool ScreenHas(const std::string& out, const std::string& text) {
    return Joined(LastScreen(out)).find(text) != std::string::npos;
}

// Reads the child's screen until its last frame holds `text`.
bool WaitForScreen(Child& child, const std::string& text, int limitMs = kDefaultLimitMs) {
    const long long giveUp = MonotonicMs() + limitMs;
    while (MonotonicMs() < giveUp) {
        if (ScreenHas(child.Output(), text)) return true;
        child.ReadSome(20);
    }
    return ScreenHas(child.Output(), text);
}

// The terminal's settings as the player found them: line mode, echo, the
// signal keys, output processing and the read rules.
void ExpectTerminalAsBefore(const Child& child) {
    const termios before = child.InitialTerminalSettings();
    const termios after = child.TerminalSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

class VnplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!FileExists(kBank)) GTEST_SKIP() << "no instrument bank " << kBank << " was built";
    }
};

TEST_F(VnplayTest, ScreenShowsSongProgressChannelsVoicesAndLevel) {
    Songs songs(60);  // 30 s each
    Child child(kPlayer, songs.InTerminal());
    ASSERT_TRUE(WaitForScreen(child, "0:01 / 0:30")) << Joined(LastScreen(child.Output()));
    const std::vector<std::string> screen = LastScreen(child.Output());
    const std::string text = Joined(screen);
    ASSERT_GE(screen.size(), 20u) << text;
    EXPECT_NE(text.find("song 1 of 2: alpha.mid"), std::string::npos) << text;
    EXPECT_NE(text.find("bank varnek.vni   driver vnopl3.drv"), std::string::npos) << text;
    EXPECT_NE(text.find("\n sound to capture file /"), std::string::npos) << text;
    // The progress bar has begun to fill.
    EXPECT_NE(text.find(" [#"), std::string::npos) << text;
    // Channel 1 plays one note of program 34 at a time, channel 10 its
    // percussion; channel 2 (beside 10) has nothing in this song, and so
    // no program either.
    EXPECT_EQ(Row(screen, "  1 ").substr(0, 19), "  1  1 #       34 E") << text;
    const std::string row2 = Row(screen, "  2 ");
    EXPECT_EQ(row2, "  2  0" + std::string(31, ' ') + "    10  1 #      percussion") << text;
    // The FM voices: two notes, two channels of the OPL3 keyed on (one may
    // be between its notes when the frame was drawn).
    EXPECT_TRUE(text.find("FM voices   2 / 18") != std::string::npos ||
                text.find("FM voices   1 / 18") != std::string::npos)
        << text;
    EXPECT_NE(text.find("music volume 100 / 128"), std::string::npos) << text;
    // The meter shows the mix's level in dB on both sides, and nothing clipped.
    int levels = 0;
    for (const std::string& line : screen) {
        if ((line.rfind("   L [#", 0) == 0 || line.rfind("   R [#", 0) == 0) &&
            line.find(" dB") != std::string::npos) {
            levels++;
        }
    }
    EXPECT_EQ(levels, 2) << text;
    EXPECT_NE(text.find("clipped samples 0 "), std::string::npos) << text;
    child.Type("q");
    const Ending end = child.Wait();
    EXPECT_TRUE(end.exited && end.status == 0);
}

TEST_F(VnplayTest, KeysSwitchSongsChangeTheVolumeAndQuit) {
    Songs songs(60);
    Child child(kPlayer, songs.InTerminal());
    ASSERT_TRUE(WaitForScreen(child, "song 1 of 2: alpha.mid"));
    struct Step {
        std::string keys, shows;
    };
    const Step steps[] = {
        {"n", "song 2 of 2: beta.vns"},       {"p", "song 1 of 2: alpha.mid"},
        {"\x1b[C", "song 2 of 2: beta.vns"},   // right arrow
        {"\x1b[D", "song 1 of 2: alpha.mid"},  // left arrow
        {"=", "music volume 108 / 128"},      {"+", "music volume 116 / 128"},
        {"-", "music volume 108 / 128"},      {"===", "music volume 128 / 128"},  // the top holds
        {"n", "song 2 of 2: beta.vns"},
    };
    for (const Step& s : steps) {
        child.Type(s.keys);
        EXPECT_TRUE(WaitForScreen(child, s.shows)) << "after " << s.keys << ":\n"
                                                   << Joined(LastScreen(child.Output()));
    }
    // The song restarted: its time is back near 0.
    EXPECT_TRUE(ScreenHas(child.Output(), " 0:00 / 0:30") ||
                ScreenHas(child.Output(), " 0:01 / 0:30"));
    child.Type("q");
    const Ending end = child.Wait();
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, 0);
    ExpectTerminalAsBefore(child);
    const std::string& out = child.Output();
    EXPECT_NE(out.rfind(kLeaveFullScreen), std::string::npos);
    EXPECT_GT(out.rfind(kLeaveFullScreen), out.rfind("\x1b[J"));
}

// Every way out gives the terminal back as it was: its settings and its
// first screen with the cursor.
TEST_F(VnplayTest, TerminalRestoredOnEveryWayOut) {
    struct Case {
        const char* name;
        int expectedSignal;  // 0: exits with status 0
        void (*act)(Child&);
    };
    const Case cases[] = {
        {"q", 0, [](Child& c) { c.Type("q"); }},
        {"Ctrl-C", SIGINT, [](Child& c) { c.Type("\x03"); }},
        {"SIGTERM", SIGTERM, [](Child& c) { c.Signal(SIGTERM); }},
        {"kill of the process group", SIGTERM, [](Child& c) { ::kill(-c.Pid(), SIGTERM); }},
        {"hang-up", SIGHUP, [](Child& c) { c.Signal(SIGHUP); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Songs songs(60);
        Child child(kPlayer, songs.InTerminal());
        ASSERT_TRUE(WaitForScreen(child, "song 1 of 2"));
        k.act(child);
        const Ending end = child.Wait();
        if (k.expectedSignal == 0) {
            EXPECT_TRUE(end.exited && end.status == 0);
        } else {
            EXPECT_TRUE(end.signaled) << "status " << end.status;
            EXPECT_EQ(end.signal, k.expectedSignal);
        }
        ExpectTerminalAsBefore(child);
        const std::string& out = child.Output();
        ASSERT_NE(out.rfind(kLeaveFullScreen), std::string::npos);
        EXPECT_GT(out.rfind(kLeaveFullScreen), out.rfind("\x1b[J"));
        // The capture file is whole, as after any way out.
        vntools::WavSound sound;
        std::string error;
        const Bytes wav = ReadBytes(songs.dir.File("capture.wav"));
        ASSERT_TRUE(vntools::DecodeWav(wav, sound, error)) << error;
        EXPECT_TRUE(sound.IsWhole(wav.size()));
    }
}

// Stopped by the user (Ctrl-Z), the player gives the shell its first screen
// and the terminal's settings back; continued, it takes its full screen
// again and plays on from where it stopped: the pause is not played, and
// its progress leaves it out.
TEST_F(VnplayTest, AStopShowsTheShellAndTheContinuePlaysOnFromWhereItWas) {
    constexpr int kPauseMs = 3000;
    Songs songs(60);  // 30 s each
    ChildOptions options = songs.InTerminal();
    options.input = Input::PlainTerminal;  // a job the stop can stop
    Child child(kPlayer, options);
    ASSERT_TRUE(WaitForScreen(child, "0:01 / 0:30")) << Joined(LastScreen(child.Output()));
    child.Signal(SIGTSTP);
    ASSERT_TRUE(child.Wait(kDefaultLimitMs, true).stopped);
    child.ReadSome(100);
    const std::string stopped = child.Output();
    ASSERT_NE(stopped.rfind(kLeaveFullScreen), std::string::npos);
    EXPECT_GT(stopped.rfind(kLeaveFullScreen), stopped.rfind("\x1b[J"));
    ExpectTerminalAsBefore(child);
    child.ForgetOutput();
    usleep(kPauseMs * 1000);
    child.Signal(SIGCONT);
    ASSERT_TRUE(child.WaitForOutput("\x1b[?1049h", 5000)) << "the full screen is not back";
    ASSERT_TRUE(WaitForScreen(child, " / 0:30")) << Joined(LastScreen(child.Output()));
    EXPECT_TRUE(ScreenHas(child.Output(), " 0:01 / 0:30") ||
                ScreenHas(child.Output(), " 0:02 / 0:30"))
        << "the pause counted:\n"
        << Joined(LastScreen(child.Output()));
    child.Type("q");
    const Ending end = child.Wait();
    EXPECT_TRUE(end.exited && end.status == 0);
    ExpectTerminalAsBefore(child);
}

// The screen follows the window's size: resized smaller, each frame fits
// it (no line wraps, the frame's top is not scrolled away); resized back,
// the whole frame returns.
TEST_F(VnplayTest, TheScreenFitsAResizedWindow) {
    struct Size {
        unsigned short rows, columns;
        const char* lastRowShown;
    };
    const Size sizes[] = {{10, 40, " ch notes     program"}, {25, 80, " n / right: next song"}};
    Songs songs(60);
    Child child(kPlayer, songs.InTerminal());
    ASSERT_TRUE(WaitForScreen(child, "song 1 of 2"));
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.rows) + " x " + std::to_string(size.columns));
        ASSERT_TRUE(child.Resize(size.rows, size.columns));
        child.ReadSome(300);  // a frame drawn for the old size may be on its way
        child.ForgetOutput();
        ASSERT_TRUE(WaitForScreen(child, "song 1 of 2"));
        const std::vector<std::string> screen = LastScreen(child.Output());
        EXPECT_LT(screen.size(), size.rows) << Joined(screen);
        for (const std::string& line : screen) EXPECT_LE(line.size(), size.columns) << line;
        EXPECT_NE(Row(screen, size.lastRowShown), "") << Joined(screen);
    }
    child.Type("q");
    const Ending end = child.Wait();
    EXPECT_TRUE(end.exited && end.status == 0);
}

// A key typed before the player has even started (a user quick on the
// keyboard, a script that starts it and types at once) is the player's:
// the library's banner, which the player answers itself, takes none of it.
TEST_F(VnplayTest, AKeyTypedAtTheStartIsTaken) {
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        Songs songs(60);
        Child child(kPlayer, songs.InTerminal());
        ASSERT_TRUE(child.Type("q"));
        const Ending end = child.Wait(15000);
        EXPECT_TRUE(end.exited && end.status == 0) << "the q was lost: the song played on";
        ExpectTerminalAsBefore(child);
    }
}

// Without a terminal: both songs once through, one line each, then status 0,
// with the music in the capture file.
TEST_F(VnplayTest, WithoutATerminalPrintsOneLinePerSong) {
    Songs songs(3);  // 1.5 s each
    RunOptions o;
    o.args = songs.Args();
    o.cwd = songs.dir.path();
    o.env = songs.Env();
    const RunResult r = RunProgram(kPlayer, o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "song 1 of 2: alpha.mid, 0:01, played through\n"
              "song 2 of 2: beta.vns, 0:01, played through\n");
    EXPECT_NE(r.err.find("sound to capture file"), std::string::npos) << r.err;
    const Capture capture = ReadCapture(songs.dir.File("capture.wav"));
    ASSERT_EQ(capture.problem, "");
    const double seconds = double(capture.left.size()) / vnpc::kAudioRateHz;
    // Both songs, each song's ring-out (a few seconds at most) and the
    // moment the sound device is given after the last.
    EXPECT_GT(seconds, 3.0 + 0.2);
    EXPECT_LT(seconds, 3.0 + 2 * 4.0 + 1.0);
    // Sound in each song's span (second 0.2-1.3 and 1.7-2.8).
    auto rms = [&](double from, double to) {
        const auto a = std::size_t(from * vnpc::kAudioRateHz);
        const auto b = std::min(std::size_t(to * vnpc::kAudioRateHz), capture.left.size());
        double sum = 0;
        for (std::size_t i = a; i < b; i++)
            sum += double(capture.left[i]) * capture.left[i] +
                   double(capture.right[i]) * capture.right[i];
        return b > a ? std::sqrt(sum / double(2 * (b - a))) : 0.0;
    };
    EXPECT_GT(rms(0.2, 1.3), 300.0);
    EXPECT_GT(rms(1.7, 2.8), 300.0);
    // Nothing is cut: the last note of each song rings out before the
    // next song or the end. No 10 ms falls by 30 dB from where it is heard
    // (-60 dBFS, 33 of 32768).
    double before = 0;
    for (double at = 0; at + 0.01 <= seconds; at += 0.01) {
        const double now = rms(at, at + 0.01);
        if (before > 33.0) {
            EXPECT_GT(now, before / std::pow(10.0, 30.0 / 20)) << "a cut at " << at << " s";
        }
        before = now;
    }
}

// A song that floods the MIDI line: every half second, 64 system-exclusive
// messages of 512 bytes at one instant (ten seconds of a MIDI line each
// time), one of a megabyte at its start, and a note on channel 1 between
// the floods; 8 s long.
Bytes SysexFloodSong() {
    Bytes t = SysexEvent(1u << 20, 0);
    for (int flood = 0; flood < 16; flood++) {
        for (int i = 0; i < 64; i++) {
            const Bytes e = SysexEvent(510, std::uint8_t(i));
            t.insert(t.end(), e.begin(), e.end());
        }
        t.insert(t.end(), {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0});  // 96 ticks: half a second
    }
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    return MidiFile(1, 96, {t});
}

// The longest a key took to show on the screen, of `presses` presses of =
// and - in turn, 0.3 s apart; -1 when one never showed.
long long SlowestKeyMs(Child& child, int presses) {
    long long slowest = 0;
    for (int i = 0; i < presses; i++) {
        const bool louder = i % 2 == 0;
        const long long typed = MonotonicMs();
        child.Type(louder ? "=" : "-");
        if (!WaitForScreen(child, louder ? "music volume 108 / 128" : "music volume 100 / 128",
                           5000))
            return -1;
        slowest = std::max(slowest, MonotonicMs() - typed);
        const long long until = MonotonicMs() + 300;
        while (MonotonicMs() < until) child.ReadSome(20);
    }
    return slowest;
}

// Whatever a song holds, a Tick's work is bounded: while the line is
// flooded the player's keys act at once (the screen, redrawn 15 times a
// second, shows a key's effect within 100 ms), through both MIDI drivers.
TEST_F(VnplayTest, KeysActAtOnceWhileASongFloodsTheMidiLine) {
    constexpr long long kKeyMs = 100;
    constexpr int kAttempts = 3;  // a loaded host may stall one run
    Songs songs(1);
    songs.dir.Write("flood.mid", SysexFloodSong());
    for (const char* driver : {"vnmpu401.drv", "vnopl3.drv"}) {
        SCOPED_TRACE(driver);
        long long best = -1;
        for (int attempt = 0; attempt < kAttempts && (best < 0 || best >= kKeyMs); attempt++) {
            ChildOptions o = songs.InTerminal();
            o.args = {songs.dir.File("flood.mid"), "--midi", driver};
            Child child(kPlayer, o);
            ASSERT_TRUE(WaitForScreen(child, "song 1 of 1: flood.mid"))
                << Joined(LastScreen(child.Output()));
            const long long slowest = SlowestKeyMs(child, 12);
            std::printf("%s: slowest key %lld ms\n", driver, slowest);
            if (slowest >= 0 && (best < 0 || slowest < best)) best = slowest;
            const long long typed = MonotonicMs();
            child.Type("q");
            const Ending end = child.Wait();
            std::printf("%s: q to exit %lld ms\n", driver, MonotonicMs() - typed);
            EXPECT_TRUE(end.exited && end.status == 0);
        }
        EXPECT_GE(best, 0) << "every key showed";
        EXPECT_LT(best, kKeyMs);
    }
}

// Playing through our General MIDI driver and quitting after a second,
// many times in a row: the synthesiser's thread ends before anything it
// renders with, so every run ends with status 0 and a whole capture, and
// the first second is on time (a start that counted the synthesiser's
// making against machine time lost more than its renderer's 2048-frame
// lead at every start). A loaded host may make a few frames late by
// itself: such a run is measured once more.
TEST_F(VnplayTest, QuitsCleanlyWithGeneralMidiEveryTime) {
    constexpr int kRuns = 5;
    constexpr long kMostLateFrames = 1024;
    Songs songs(6);  // 3 s
    for (int run = 0; run < kRuns; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        long late = 0;
        for (int attempt = 0; attempt < 2; attempt++) {
            std::filesystem::remove(songs.dir.File("capture.wav"));
            ChildOptions o = songs.InTerminal();
            o.args = {songs.dir.File("alpha.mid"), "--midi", "vnmpu401.drv"};
            Child child(kPlayer, o);
            ASSERT_TRUE(WaitForScreen(child, "song 1 of 1: alpha.mid"))
                << Joined(LastScreen(child.Output()));
            child.ReadFor(1000);
            child.Type("q");
            const Ending end = child.Wait();
            ASSERT_TRUE(end.exited) << "signal " << end.signal;
            EXPECT_EQ(end.status, 0);
            const Capture capture = ReadCapture(songs.dir.File("capture.wav"));
            ASSERT_EQ(capture.problem, "");
            const double seconds = double(capture.left.size()) / vnpc::kAudioRateHz;
            EXPECT_GT(seconds, 1.0) << "the whole run is in the capture";
            late = vntest::LateGeneralMidiFrames(child.Output());
            if (late < kMostLateFrames) break;
        }
        EXPECT_LT(late, kMostLateFrames) << "frames of General MIDI sound late";
    }
}

// A song file named with terminal control sequences (set the window's
// title, clear the screen) is named escaped, in the song's line and in a
// message alike.
TEST_F(VnplayTest, ASongsNameReachesTheTerminalEscaped) {
    Songs songs(1);
    const std::string hostile = "\x1b]0;X\x07\x1b[2J";
    CopyFile(songs.dir.File("alpha.mid"), songs.dir.File(hostile + ".mid"));
    const std::string shown = "\\x1B]0;X\\x07\\x1B[2J";
    struct Case {
        const char* what;
        std::string song;
        std::string says;
    };
    const Case cases[] = {
        {"played", hostile + ".mid", "song 1 of 1: " + shown + ".mid, 0:00, played through\n"},
        {"missing", hostile + "missing.mid", shown + "missing.mid: No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.args = {songs.dir.File(c.song)};
        o.cwd = songs.dir.path();
        o.env = {"VNPC_AUDIO=none"};
        const RunResult r = RunProgram(kPlayer, o);
        ASSERT_TRUE(r.exited);
        const std::string all = r.out + r.err;
        EXPECT_NE(all.find(c.says), std::string::npos) << all;
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
    }
}

// A run that never reaches the machine (help, a usage error, a song that
// does not read) leaves an earlier capture as it was, and makes none where
// there was none; a run that plays replaces it.
TEST_F(VnplayTest, ARunThatPlaysNothingLeavesTheCaptureAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // in the scratch folder
        int status;
        bool plays;
    };
    Songs songs(3);
    songs.dir.Write("text.vns", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const Case cases[] = {
        {"--help", {"--help"}, 0, false},
        {"no arguments", {}, 2, false},
        {"an unknown option", {"--loud"}, 2, false},
        {"missing song", {songs.dir.File("missing.vns")}, 1, false},
        {"a song that is not one", {songs.dir.File("text.vns")}, 1, false},
        {"a song that plays", {songs.dir.File("alpha.mid")}, 0, true},
    };
    const std::string capture = songs.dir.File("capture.wav");
    const Bytes earlier = WavFile(Bytes(400, 7), 16, 22050);
    for (const Case& k : cases) {
        for (const bool existed : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (existed ? ", an earlier capture" : ", none"));
            std::filesystem::remove(capture);
            if (existed) songs.dir.Write("capture.wav", earlier);
            RunOptions o;
            o.args = k.args;
            o.cwd = songs.dir.path();
            o.env = songs.Env();
            const RunResult r = RunProgram(kPlayer, o);
            ASSERT_TRUE(r.exited);
            EXPECT_EQ(r.status, k.status) << r.err;
            if (k.plays) {
                vntools::WavSound sound;
                std::string error;
                ASSERT_TRUE(vntools::DecodeWav(ReadBytes(capture), sound, error)) << error;
                EXPECT_GT(sound.data.size(), 44100u * 4) << "the run's sound, not the earlier";
            } else if (existed) {
                EXPECT_TRUE(ReadBytes(capture) == earlier) << "the earlier capture is untouched";
            } else {
                EXPECT_FALSE(std::filesystem::exists(capture)) << "no capture was made";
            }
        }
    }
}

// The help asked for goes to standard output with status 0, as every
// tool's does; after a usage error it goes to standard error with status 2.
TEST_F(VnplayTest, HelpOnStandardOutputUsageErrorsOnStandardError) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool asked;
    };
    const Case cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{}, 2, false},
        {{"--midi"}, 2, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.empty() ? "no arguments" : k.args[0]);
        RunOptions o;
        o.args = k.args;
        o.env = {"VNPC_AUDIO=none"};
        const RunResult r = RunProgram(kPlayer, o);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, k.status);
        if (k.asked) {
            EXPECT_EQ(r.out.find("usage: vnplay FILE..."), std::size_t{0}) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.find("vnplay: "), std::size_t{0}) << r.err;
            EXPECT_NE(r.err.find("\nusage: vnplay FILE..."), std::string::npos) << r.err;
        }
    }
}

TEST_F(VnplayTest, BadInputGivesAMessageAndStatus1) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // in the scratch folder
        std::string message;
    };
    Songs songs(3);
    songs.dir.Write("text.vns", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const Bytes whole = ReadBytes(songs.dir.File("alpha.mid"));
    songs.dir.Write("cut.mid", Bytes(whole.begin(), whole.begin() + 30));
    songs.dir.Write("notadriver.drv", Bytes(4096, 0x90));
    const std::string alpha = songs.dir.File("alpha.mid");
    const Case cases[] = {
        {"missing song", {songs.dir.File("missing.vns")}, "missing.vns: No such file"},
        {"a song that is not one", {songs.dir.File("text.vns")}, "text.vns: neither"},
        {"a cut MIDI file", {songs.dir.File("cut.mid")}, "cut.mid: track chunk 0 announces"},
        {"missing bank", {alpha, "--bank", songs.dir.File("no.vni")}, "no bank"},
        {"a folder as the bank",
         {alpha, "--bank", songs.dir.path()},
         songs.dir.path() + " is a folder, not a bank file"},
        {"a device as the bank",
         {alpha, "--bank", "/dev/zero"},
         "/dev/zero is not a regular file, not a bank file"},
        {"a bank that is not one", {alpha, "--bank", alpha}, "not an instrument bank"},
        {"missing driver", {alpha, "--midi", "nothere.drv"}, "no MIDI driver file nothere.drv"},
        {"a driver that is not one",
         {alpha, "--midi", songs.dir.File("notadriver.drv")},
         "notadriver.drv: not a MIDI driver file the library can load"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RunOptions o;
        o.args = k.args;
        o.cwd = songs.dir.path();
        o.env = {"VNPC_AUDIO=none"};
        const RunResult r = RunProgram(kPlayer, o);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("vnplay: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace vntest
