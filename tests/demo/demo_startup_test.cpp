// The demo's start-up and shutdown as a user sees them: what it prints, its
// exit status, and the calls that reached the probe drivers, in order.
#include <functional>

#include "tests/demo/demo_fixture.h"

namespace vntest {
namespace {

// An exit status keeps only its low 8 bits, so -1 (0xFFFFFFFF) arrives as 0xFF, 255.
constexpr int kFatal = 255;  // exit(-1)

using Lines = std::vector<std::string>;

// A copy of a driver file whose export is named other than "InitDriver_".
Bytes WithoutEntry(const std::string& driver) {
    // The last character of the first match is overwritten in place ("InitDriver_" becomes
    // "InitDriver@"), so the file keeps its size and every other byte its offset. EXPECT does not
    // leave the function, which is why the write below has its own check against the end.
    Bytes b = ReadBytes(driver);
    const std::string name = "InitDriver_";
    const auto at = std::search(b.begin(), b.end(), name.begin(), name.end());
    EXPECT_NE(at, b.end());
    if (at != b.end()) *(at + name.size() - 1) = '@';
    return b;
}

// The normal start-up seen by the probes, up to the first song.
Lines StartupLog(const TestSong& song, std::uint32_t bankSum) {
    // Only the last line depends on the arguments: a wrong song, or a bank other than the expected
    // one, shows up in the PlaySong sums.
    return {"DIGITAL Init 4",       "DIGITAL StartOutput",  "MIDI Init",
            "MIDI SetTickRate 120", "MIDI SetTickRate 120", "MIDI SetVolume 50",
            song.PlayLine(bankSum)};
}

// The '#' stands where a tick count would vary from run to run, so these lines compare equal only
// with StableLog(), not with Log(). StopSong is expected even when no song was ever started.
const Lines kShutdownLog = {"MIDI StopSong ticks=#", "DIGITAL StopOutput", "MIDI Close ticks=#",
                            "DIGITAL Close ticks=#"};

// `a` is taken by value, so the caller's list, kShutdownLog included, is never changed and calls
// can be nested.
Lines Join(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 'x' answers the prompt after the banner and 'q' leaves the key loop.
TEST_F(DemoTest, RunsFromStartToShutdownInOrder) {
    const RunResult r = Demo("xq");
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
    // 'q' on the first pass of the key loop: no status line at all.
    EXPECT_EQ(AfterBanner(r.out), std::string("Using 8 bit mono sound at 11025 Hz\n\n") + kHelp);
    // The number that ends a RegisterSample line is the one its ReleaseSample line names. Both
    // samples are registered before either is released.
    const Lines samples = {
        "DIGITAL RegisterSample 1000 0 1000 0 sum=" + std::to_string(SampleSum(s1Data_)) + " 1",
        "DIGITAL RegisterSample 600 0 600 5 sum=" + std::to_string(SampleSum(s2Data_)) + " 2",
        "DIGITAL ReleaseSample 1", "DIGITAL ReleaseSample 2"};
    // The song is already playing when the samples are registered, and they are released before
    // the shutdown calls begin.
    EXPECT_EQ(StableLog(), Join(Join(StartupLog(first_, BankSum()), samples), kShutdownLog));

    // Command-line arguments change nothing.
    const Lines firstLog = StableLog();
    // The first log has to be read before this run. The final comparison also relies on the log
    // holding one run only: an appended log would be twice as long.
    RunOptions withArgs = Options("xq");
    withArgs.args = {"--help", "-q", "setup.cfg"};
    const RunResult again = RunDemo(withArgs);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, r.out);
    EXPECT_EQ(StableLog(), firstLog);
}

// Declared ahead because the two types refer to each other: the fixture takes a StartupFailure,
// whose `arrange` takes the fixture.
struct StartupFailure;

// The helpers are public because the table's lambdas get the fixture as a plain
// DemoStartupFailures& and work on its folder through that reference alone.
class DemoStartupFailures : public DemoTest {
  public:
    void Arrange(const StartupFailure& f);
    void WriteFile(const std::string& name, const Bytes& b) { WriteBytes(dir_.File(name), b); }
    void RemoveFile(const std::string& name) { Remove(name); }
};

// One way for the start-up to fail. `arrange` may edit the setup record, the files in the folder,
// or both; it runs after both have been reset.
struct StartupFailure {
    const char* name;
    std::function<void(DemoStartupFailures&, SetupBytes&)> arrange;
    // False when the demo ends before its banner; the whole output is then compared with `prints`.
    bool banner;
    std::string prints;  // after the banner, when there is one
    // Empty when the demo ends before it calls Init on either probe.
    Lines log;
};

void DemoStartupFailures::Arrange(const StartupFailure& f) {
    // This edits setup_ in memory only; the demo sees the change once WriteSetup() below has put
    // it on disk.
    f.arrange(*this, setup_);
    // A changed record is written back; a removed or cut file stays as it is.
    if (FileExists(dir_.File("setup.cfg")) && ReadBytes(dir_.File("setup.cfg")).size() == 47) {
        WriteSetup();
    }
}

TEST_F(DemoStartupFailures, EndWithTheirMessageAndStatus255) {
    // Builds an `arrange` step that makes the probe's DIGITAL Init return `value`, held by copy
    // because the step runs long after this call has returned.
    const auto initValue = [](std::uint32_t value) {
        return [value](DemoStartupFailures&, SetupBytes& s) {
            s.probeFlags = VN_PROBE_FLAG_INIT_VALUE;
            s.probeValue = value;
        };
    };
    // With too few voices, or a failed Init, the drivers that initialised are closed.
    const Lines closedAfterVoices = {"DIGITAL Init 4",     "DIGITAL StartOutput",
                                     "MIDI Init",          "DIGITAL StopOutput",
                                     "MIDI Close ticks=#", "DIGITAL Close ticks=#"};
    // The refused driver gets neither StartOutput nor Close. MIDI Init still runs after the
    // refusal, so the MIDI driver has to be closed.
    const Lines digitalRefused = {"DIGITAL Init 4", "MIDI Init", "MIDI Close ticks=#"};
    // The rows follow the start-up: setup file, driver files, then Init. No row that fails on a
    // driver file logs anything, so both drivers must load before either Init is called. The voice
    // count is the low 16 bits read as signed: 65536 (0x10000) gives 0 and counts as a failed
    // Init, while 65535 (0xFFFF) gives -1 and gets the "at least 4" message.
    const StartupFailure failures[] = {
        {"no setup file",
         [](DemoStartupFailures& t, SetupBytes&) { t.RemoveFile("setup.cfg"); },
         false,
         "Could not load SETUP file!\nPlease run SETUP.EXE first.\n",
         {}},
        {"a 46-byte setup file",
         [](DemoStartupFailures& t, SetupBytes& s) {
             // One byte short of a whole record, so Arrange() leaves the file as written here.
             Bytes b = s.Build();
             b.resize(46);
             t.WriteFile("setup.cfg", b);
         },
         false,
         "Bad SETUP file!\nPlease run SETUP.EXE first.\n",
         {}},
        {"an empty setup file",
         [](DemoStartupFailures& t, SetupBytes&) { t.WriteFile("setup.cfg", {}); },
         false,
         "Bad SETUP file!\nPlease run SETUP.EXE first.\n",
         {}},
        {"a missing DIGITAL driver",
         [](DemoStartupFailures&, SetupBytes& s) { s.digital = "absent.drv"; },
         false,
         "VARNEK DIGITAL driver file not found!\n",
         {}},
        {"a malformed DIGITAL driver",
         [](DemoStartupFailures& t, SetupBytes& s) {
             // The file opens with the "MZ" signature, so it is what follows that makes it
             // unloadable; the message is the same as for an absent file.
             Bytes junk(300, 0x11);
             junk[0] = 'M', junk[1] = 'Z';
             t.WriteFile("junk.drv", junk);
             s.digital = "junk.drv";
         },
         false,
         "VARNEK DIGITAL driver file not found!\n",
         {}},
        {"a MIDI driver without InitDriver_",
         [](DemoStartupFailures& t, SetupBytes& s) {
             // Only the export's name differs from the working probe, so the file loads and the
             // lookup is what fails, with a message of its own.
             t.WriteFile("noentry.drv", WithoutEntry(kBinDir + "/probemid.drv"));
             s.midi = "noentry.drv";
         },
         false,
         "Could not find initiation data from MIDI driver!\n",
         {}},
        {"a DIGITAL driver whose InitDriver_ returns null, no error text",
         [](DemoStartupFailures&, SetupBytes& s) { s.digital = "probenul.drv"; },
         false,
         "(no error text)\n",
         {}},
        {"MIDI Init fails",
         [](DemoStartupFailures&, SetupBytes& s) { s.probeFlags = VN_PROBE_FLAG_MIDI_INIT_FAILS; },
         true,
         "Driver Error: Error initializing the MIDI card.",
         {"DIGITAL Init 4", "DIGITAL StartOutput", "MIDI Init", "DIGITAL StopOutput",
          "DIGITAL Close ticks=#"}},
        {"DIGITAL Init grants 0 voices", initValue(0), true,
         "Driver Error: Error initializing the DIGITAL card.", digitalRefused},
        {"DIGITAL Init returns 65536: 0 in its low 16 bits", initValue(65536), true,
         "Driver Error: Error initializing the DIGITAL card.", digitalRefused},
        {"3 voices", initValue(3), true,
         "We need at least 4 voices for this demo.\nDriver returned 3 voices to be used.",
         closedAfterVoices},
        {"65535 voices count as -1", initValue(65535), true,
         "We need at least 4 voices for this demo.\nDriver returned -1 voices to be used.",
         closedAfterVoices},
    };
    for (const StartupFailure& f : failures) {
        SCOPED_TRACE(f.name);
        // The rows share one fixture. Without this reset and the WriteAll() after it, a row would
        // inherit the previous row's probe flags, driver names or missing setup file.
        setup_ = SetupBytes{};
        WriteAll();
        Arrange(f);
        const RunResult r = Demo("xq");
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.status, kFatal);
        if (f.banner) {
            EXPECT_EQ(AfterBanner(r.out), f.prints);
        } else {
            EXPECT_EQ(r.out, f.prints);
        }
        EXPECT_EQ(StableLog(), f.log);
    }
}

TEST_F(DemoTest, VoiceCountsOfFourOrMorePass) {
    // 4 is the lowest count that passes, next to the refused 3 above, and 32 is more than the 4
    // that Init is asked for. 65540 is 0x10004, which leaves 4.
    for (std::uint32_t granted : {4u, 32u, 65540u /* 4 in the low 16 bits */}) {
        SCOPED_TRACE(granted);
        setup_.probeFlags = VN_PROBE_FLAG_INIT_VALUE;
        setup_.probeValue = granted;
        WriteSetup();
        const RunResult r = Demo("xq");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(AfterBanner(r.out),
                  std::string("Using 8 bit mono sound at 11025 Hz\n\n") + kHelp);
    }
}

TEST_F(DemoTest, StartupLineShowsTheSetupFormatAndRate) {
    struct Case {
        std::uint8_t flags;
        std::uint32_t rateHz;
        const char* line;
    };
    // Bit 0 selects stereo and bit 1 selects 16 bit: 0x01 is 8 bit stereo, 0x02 is 16 bit mono,
    // and 0xFC has both clear. The last rate would print as -1 if it were treated as signed.
    const Case cases[] = {
        {0x00, 11025, "Using 8 bit mono sound at 11025 Hz\n\n"},
        {0x03, 22050, "Using 16 bit stereo sound at 22050 Hz\n\n"},
        {0x01, 8000, "Using 8 bit stereo sound at 8000 Hz\n\n"},
        {0x02, 44100, "Using 16 bit mono sound at 44100 Hz\n\n"},
        {0xFC, 11025, "Using 8 bit mono sound at 11025 Hz\n\n"},  // bits 2-7 change nothing
        {0xFF, 4294967295u, "Using 16 bit stereo sound at 4294967295 Hz\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        setup_.formatFlags = c.flags;
        setup_.rateHz = c.rateHz;
        WriteSetup();
        const RunResult r = Demo("xq");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(AfterBanner(r.out), std::string(c.line) + kHelp);
    }
}

TEST_F(DemoTest, MissingBankSkipsTheMusicAndStillShutsDown) {
    Remove("varnek.vni");
    const RunResult r = Demo("xq");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // The message is all that follows the banner: neither the sound format line nor the help is
    // printed, yet the status is 0, unlike the failures that end with 255.
    EXPECT_EQ(AfterBanner(r.out), "VNI file not found.");
    // Start-up stops short of SetVolume and PlaySong, but the shutdown is the full one, StopSong
    // included.
    EXPECT_EQ(StableLog(), Join({"DIGITAL Init 4", "DIGITAL StartOutput", "MIDI Init",
                                 "MIDI SetTickRate 120", "MIDI SetTickRate 120"},
                                kShutdownLog));
}

// The songs' release is not seen by the probes; in the sanitizer build the
// leak check at the demo's exit fails the run when a loaded song is not freed.
TEST_F(DemoTest, SongLoadFailuresSkipTheMusicAndStillShutDown) {
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;  // empty: the file is removed
        const char* prints;
    };
    // A well-formed one-track song with only its fourth byte changed, so the refusal can come from
    // nothing else.
    Bytes notASong = VnsFile(1, 96, {TrackData(1)});
    notASong[3] = 'X';
    const Case cases[] = {
        {"first song missing", "fightm.vns", {}, "Could not open requested .VNS file."},
        {"second song missing", "credits.vns", {}, "Could not open requested .VNS file."},
        {"second song not a song", "credits.vns", notASong, "Not a VAR-NEK file!"},
        {"second song of format 2", "credits.vns", VnsFile(2, 96, {TrackData(1)}),
         "VNS FORMAT 2, not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the file that the previous row removed or replaced.
        WriteAll();
        if (c.bytes.empty()) {
            Remove(c.file);
        } else {
            WriteBytes(dir_.File(c.file), c.bytes);
        }
        const RunResult r = Demo("xq");
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(AfterBanner(r.out), c.prints);
        // The log is the same whichever song fails: a good first song is not played when the
        // second cannot be loaded, so both are loaded before any music starts.
        EXPECT_EQ(StableLog(), Join({"DIGITAL Init 4", "DIGITAL StartOutput", "MIDI Init",
                                     "MIDI SetTickRate 120", "MIDI SetTickRate 120"},
                                    kShutdownLog));
    }
}

// A first song whose file ends 5 bytes inside its last track loads and
// plays: the track keeps its whole length, the missing bytes zero, so the
// driver's byte sum lacks exactly those 5 bytes; the key loop runs.
TEST_F(DemoTest, ASongFileEndingInsideATrackPlaysWithAZeroTail) {
    Bytes song = ReadBytes(dir_.File("fightm.vns"));
    constexpr std::size_t kCut = 5;
    // The cut must fall within the last track's data; a shorter track would lose part of its chunk
    // header too.
    ASSERT_GT(first_.tracks.back().size(), kCut);
    // Adds up the last 5 bytes while they are still there. Zeros add nothing to the driver's sum,
    // so the expected value is the full sum less this one.
    std::uint32_t cutSum = 0;
    for (std::size_t i = song.size() - kCut; i < song.size(); ++i) cutSum += song[i];
    song.resize(song.size() - kCut);
    WriteBytes(dir_.File("fightm.vns"), song);
    const RunResult r = Demo("xq");
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(AfterBanner(r.out), std::string("Using 8 bit mono sound at 11025 Hz\n\n") + kHelp);
    const std::string playLine =
        "MIDI PlaySong tracks=3 division=96 sum=" + std::to_string(first_.Sum() - cutSum) +
        " bank=" + std::to_string(BankSum());
    EXPECT_EQ(LogCount(playLine), 1u) << playLine;
}

TEST_F(DemoTest, SampleLoadFailuresPrintTheirLineAndShutDown) {
    // A sample failure comes after the music has started, so each log below begins with the
    // complete start-up, PlaySong included.
    const Lines startup = StartupLog(first_, BankSum());
    const std::string s1Registered =
        "DIGITAL RegisterSample 1000 0 1000 0 sum=" + std::to_string(SampleSum(s1Data_)) + " 1";
    // s2.wav missing: the first sample is registered and released again.
    Remove("s2.wav");
    RunResult r = Demo("xq");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(AfterBanner(r.out),
              "Using 8 bit mono sound at 11025 Hz\n\nWavload error: Couldn't open wav file.\n");
    // Sample 2 never reached the driver, so only sample 1 is released.
    EXPECT_EQ(StableLog(),
              Join(Join(startup, {s1Registered, "DIGITAL ReleaseSample 1"}), kShutdownLog));
    // s1.wav missing: nothing registered.
    WriteAll();
    Remove("s1.wav");
    r = Demo("xq");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(AfterBanner(r.out),
              "Using 8 bit mono sound at 11025 Hz\n\nWavload error: Couldn't open wav file.\n");
    EXPECT_EQ(StableLog(), Join(startup, kShutdownLog));
    // A stereo s2.wav.
    WriteAll();
    // The same sample data with 2 channels: the file opens, and it is refused for its channel
    // count.
    WriteBytes(dir_.File("s2.wav"), WavFile(s2Data_, 16, 22050, 2));
    r = Demo("xq");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        AfterBanner(r.out),
        "Using 8 bit mono sound at 11025 Hz\n\nWavload error: Only mono WAV's are supported.\n");
    EXPECT_EQ(StableLog(),
              Join(Join(startup, {s1Registered, "DIGITAL ReleaseSample 1"}), kShutdownLog));
}

// The demo as the build leaves it: build/demo-data with whichever drivers the
// build's setup.cfg names, started in that folder as the README says.
TEST(ShippedDemo, StartsAndQuitsInItsDataFolder) {
    // There is no fixture here, hence no probe log: only the output and the exit status can be
    // checked. The expected format line comes from the setup.cfg in that folder.
    RunOptions o;
    o.cwd = VN_DEMO_DATA_DIR;
    o.input = "xq";
    o.env = {"VNPC_AUDIO=none"};
    const RunResult r = RunProgram(kDemo, o);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(AfterBanner(r.out), std::string("Using 16 bit stereo sound at 22050 Hz\n\n") + kHelp);
}

}  // namespace
}  // namespace vntest
