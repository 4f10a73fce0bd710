// vninfo: what it says about each kind of file, how it flags malformed ones,
// and that damaged files never crash it.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/program_runner.h"
#include "tests/support/test_files.h"

namespace vntest {
namespace {

const std::string kVninfo = std::string(VN_BIN_DIR) + "/vninfo";
const std::string kProbeDriver = std::string(VN_BIN_DIR) + "/probedig.drv";

// Builds a bank of 256 records of 52 bytes (13312 in all), melodic ones first, so percussion 35 is
// record 163 and starts at byte 8476. The byte numbers in the remarks count from the name field, 4
// bytes into the record: byte28 is at kick + 32. Melodic 0 has a single non-zero byte and no name,
// and must still be counted as "1 of 128".
Bytes Bank() {
    Bytes b(13312, 0);
    b[36] = 0x21;  // melodic 0
    const std::size_t kick = (128 + 35) * 52;
    std::memcpy(&b[kick + 4], "Kick", 4);
    b[kick + 32] = 60;  // byte28: played at note 60
    b[kick + 35] = 1;   // byte31: the key sounds
    b[kick + 36] = 0x11;
    return b;
}

// Repeatable filler: 37 is odd, so the low byte of i * 37 takes all 256 values before it repeats.
Bytes Noise8(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37);
    return b;
}

// googletest builds a new fixture for each test, so dir_ is constructed anew each time. Info runs
// vninfo with that folder as its working directory, which lets the tests pass bare file names.
class VninfoTest : public ::testing::Test {
  protected:
    ScratchDir dir_{VN_TEST_SCRATCH_DIR};
    RunResult Info(const std::vector<std::string>& files) {
        RunOptions o;
        o.args = files;
        o.cwd = dir_.path();
        return RunProgram(kVninfo, o);
    }
};

struct Good {
    const char* file;
    Bytes bytes;
    std::vector<const char*> says;
};

// Each file is described in a run of its own, so a missing fragment points to one file. Expected
// values follow from the inputs: channel index 9 is shown as channel 10, and 10001 data bytes make
// 5000 whole 16-bit samples, the odd byte left out.
TEST_F(VninfoTest, DescribesEachKindOfFile) {
    SetupBytes setup;
    setup.formatFlags = 3;
    setup.rateHz = 22050;
    const Good files[] = {
        {"setup.cfg",
         setup.Build(),
         {"setup file, 47 bytes", "\"probedig.drv\"", "16 bit stereo", "22050 Hz"}},
        {"song.vns",
         VnsFile(1, 120, {TrackData(0), TrackData(3, 9)}),
         {"VNS song", "tracks:    2", "120 ticks a quarter", "3 notes, channels 10",
          "length:    1.2 seconds"}},
        {"song.mid", MidiFile(0, 96, {TrackData(2)}), {"Standard MIDI File", "2 notes"}},
        {"eight.wav",
         WavFile(Noise8(10001), 8),
         {"WAV file", "1 channel, 11025 Hz", "8-bit sample, length 10001, flags 0"}},
        {"sixteen.wav", WavFile(Noise8(10001), 16), {"16-bit sample, length 5000, flags 5"}},
        {"bank.vni",
         Bank(),
         {"VNI bank", "melodic:   1 of 128", "percussion: 1 of 128", "percussion  35",
          "byte28  60 byte31 0x01  Kick"}},
        {"probedig.drv",
         ReadBytes(kProbeDriver),
         {"driver file", ".text", ".reloc", "InitDriver_", "HIGHLOW fix-ups"}},
        {"vngus.drv",
         ReadBytes(std::string(VN_BIN_DIR) + "/vngus.drv"),
         {"driver file", "InitDriver_", "DriverDescription_",
          "description: Gravis Ultrasound digital sound (32 voices mixed on the card)"}},
    };
    std::vector<std::string> all;
    for (const Good& g : files) {
        SCOPED_TRACE(g.file);
        WriteBytes(dir_.File(g.file), g.bytes);
        const RunResult r = Info({g.file});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("MALFORMED"), std::string::npos) << r.out;
        for (const char* fragment : g.says) {
            EXPECT_NE(r.out.find(fragment), std::string::npos) << fragment << "\n" << r.out;
        }
        all.push_back(g.file);
    }
    // One run over all the files together must also end with status 0.
    EXPECT_EQ(Info(all).status, 0);
}

struct Bad {
    const char* file;
    Bytes bytes;
    const char* says;
};

// A copy of the probe driver with a 32-bit value put at `offset`.
Bytes PatchedDriver(std::size_t offset, std::uint32_t value) {
    Bytes b = ReadBytes(kProbeDriver);
    // Stored low byte first: 0x4551 becomes 51 45 00 00, which reads "QE" where the signature "PE"
    // stood. at() throws if the offset lies outside the driver, so a wrong offset fails the test
    // and does not write past the buffer.
    for (int i = 0; i < 4; ++i) b.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more would
    // otherwise reach the sign bit of int.
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
           (std::uint32_t{b.at(at + 3)} << 24);
}

// The file offset of the section header with the given name in the probe driver.
std::size_t SectionHeader(const Bytes& b, const char* name) {
    // Walks the PE headers: the DOS header holds the offset of the PE signature at 0x3C, and the
    // section count and optional header size follow at 6 and 20 bytes past that signature.
    const std::uint32_t lfanew = Le32(b, 0x3C);
    const std::uint16_t count =
        static_cast<std::uint16_t>(b.at(lfanew + 6) | (b.at(lfanew + 7) << 8));
    const std::uint16_t optional =
        static_cast<std::uint16_t>(b.at(lfanew + 20) | (b.at(lfanew + 21) << 8));
    for (std::size_t i = 0; i < count; ++i) {
        // The section table comes after the 4-byte signature, the 20-byte file header and the
        // optional header; each entry takes 40 bytes.
        const std::size_t at = lfanew + 24 + optional + 40 * i;
        // Section names fill 8 bytes padded with NULs, and a name of exactly 8 characters has no
        // terminator, hence the bounded compare.
        if (std::strncmp(reinterpret_cast<const char*>(&b.at(at)), name, 8) == 0) return at;
    }
    // ADD_FAILURE can be used in a function that returns a value, where FAIL cannot. The test goes
    // on with offset 0, so later failures may only follow from this one.
    ADD_FAILURE() << "no section " << name;
    return 0;
}

// Most inputs start from a well-formed file with one thing spoiled, so that the message looked for
// belongs to that fault.
TEST_F(VninfoTest, NamesWhatIsWrongWithMalformedFiles) {
    const Bytes driver = ReadBytes(kProbeDriver);
    const std::size_t lfanew = Le32(driver, 0x3C);
    // Bytes 20 to 23 of a section header hold the file offset of the section's raw data. The first
    // relocation block starts there with its size at + 4; the case below sets that size to 4, less
    // than the 8 bytes of the block's own header.
    const std::size_t reloc = Le32(driver, SectionHeader(driver, ".reloc") + 20);
    const std::size_t edataHeader = SectionHeader(driver, ".edata");
    Bytes noEntry = driver;
    // Six characters are replaced and the NUL padding stays, so only the lookup of .edata by name
    // fails.
    std::memcpy(&noEntry[edataHeader], ".edatx", 6);
    SetupBytes unterminated;
    // Sixteen characters fill the name field and leave no room for a NUL.
    unterminated.digital = "sixteen_chars.xx";
    Bytes wavCut = WavFile(Noise8(1000), 8);
    // The data chunk still announces 1000 bytes, more than the whole file now holds.
    wavCut.resize(500);
    Bytes wavList = WavFile(Noise8(10), 8);
    const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    // Offset 36 is the end of the 12-byte RIFF header and the 24-byte format chunk, so the LIST
    // chunk lands between format and data.
    wavList.insert(wavList.begin() + 36, list.begin(), list.end());
    Bytes songCut = VnsFile(1, 96, {TrackData(3)});
    songCut.resize(songCut.size() - 4);
    // After a zero delta time comes 0x40, a data byte, with no status yet to run on. The track
    // ends properly, which leaves this as its one fault.
    Bytes songRunning = VnsFile(0, 96, {Bytes{0x00, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00}});
    const Bad cases[] = {
        {"setup.cfg", Bytes(46, 'x'), "46 bytes; a setup file holds 47"},
        {"setup.cfg", unterminated.Build(), "DIGITAL driver name has no NUL"},
        {"cut.wav", wavCut, "chunk \"data\" announces 1000 bytes"},
        {"stereo.wav", WavFile(Noise8(100), 16, 22050, 2), "Only mono WAV's are supported"},
        {"list.wav", wavList, "data chunk does not follow the format chunk"},
        {"fake.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF WAVE"},
        {"cut.vns", songCut, "track 0 announces"},
        {"huge.mid", Bytes{'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 96},
         "the MThd header announces 4294967295 bytes but only 6 remain"},
        {"tiny.mid", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1, 0, 96},
         "the MThd header is 4 bytes, shorter than 6"},
        {"f2.vns", VnsFile(2, 96, {TrackData(1)}), "format 2: the library refuses it"},
        {"running.vns", songRunning, "running status with no status before it"},
        {"noend.vns", VnsFile(0, 96, {Bytes{0x00, 0x90, 60, 100}}), "no end-of-track event"},
        {"empty.vns", VnsFile(1, 96, {TrackData(1), Bytes{}}), "track 1 is empty"},
        {"short.vni", Bytes(13311, 0), "a bank holds 256 records"},
        {"short.drv", Bytes(driver.begin(), driver.begin() + 40), "no 64-byte DOS header"},
        {"far.drv", PatchedDriver(0x3C, 0x7FFFFFF0), "lie past the end of the file"},
        {"sig.drv", PatchedDriver(lfanew, 0x4551), "no \"PE\" signature"},
        {"reloc.drv", PatchedDriver(reloc + 4, 4), "has size 4"},
        {"rawptr.drv", PatchedDriver(SectionHeader(driver, ".text") + 20, 0x00F00000),
         "raw data lies past the end"},
        {"noentry.drv", noEntry, "no .edata section"},
        {"names.drv", PatchedDriver(Le32(driver, edataHeader + 20) + 32, 0x7FFF0000),
         "export arrays do not lie inside .edata"},
        {"mystery.bin", Bytes{1, 2, 3}, "not a setup file, song, bank"},
    };
    // Status 1 together with a normal exit tells a reported fault from a crash. The report goes to
    // standard output and a notice to standard error, and both are checked.
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.file);
        WriteBytes(dir_.File(c.file), c.bytes);
        const RunResult r = Info({c.file});
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("MALFORMED"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.says << "\n" << r.out;
        EXPECT_NE(r.err.find("malformed"), std::string::npos) << r.err;
    }
    // One bad file among good ones still gives status 1; a missing file too.
    WriteBytes(dir_.File("good.wav"), WavFile(Noise8(10), 8));
    EXPECT_EQ(Info({"good.wav", "mystery.bin"}).status, 1);
    EXPECT_EQ(Info({"good.wav", "absent.wav"}).status, 1);
}

// An argument starting with '-' is an option: a mistyped one is a usage error
// (status 2, nothing described), while a file named so is reached through its
// folder.
TEST_F(VninfoTest, TakesAMistypedOptionForAUsageErrorNotAFile) {
    WriteBytes(dir_.File("good.wav"), WavFile(Noise8(10), 8));
    WriteBytes(dir_.File("-dash.wav"), WavFile(Noise8(10), 8));
    const RunResult mistyped = Info({"good.wav", "--frob"});
    EXPECT_EQ(mistyped.status, 2);
    // good.wav comes first on the command line, so empty output shows that the options are checked
    // before any file is described.
    EXPECT_EQ(mistyped.out, "");
    EXPECT_NE(mistyped.err.find("vninfo: unknown option: --frob"), std::string::npos)
        << mistyped.err;
    const RunResult dashed = Info({"./-dash.wav"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_NE(dashed.out.find("WAV file"), std::string::npos) << dashed.out;
}

// Cut and scrambled copies of real files: every run ends normally with
// status 0 or 1 (under the sanitizer build, also with no bad read).
TEST_F(VninfoTest, SurvivesDamagedFiles) {
    SetupBytes setup;
    const Bytes originals[] = {ReadBytes(kProbeDriver), WavFile(Noise8(300), 16),
                               VnsFile(1, 96, {TrackData(3), TrackData(2, 9)}), Bank(),
                               setup.Build()};
    // In the same order as originals, since kind indexes both; each entry is also the snprintf
    // format for the file name, so i = 7 gives "d007.drv".
    const char* names[] = {"d%03d.drv", "w%03d.wav", "s%03d.vns", "b%03d.vni", "c%03d.cfg"};
    // The seed is fixed and mt19937 yields the same sequence everywhere, so a failing file can be
    // made again.
    std::mt19937 random(1234);
    for (std::size_t kind = 0; kind < std::size(originals); ++kind) {
        const Bytes& original = originals[kind];
        std::vector<std::string> files;
        for (int i = 0; i < 120; ++i) {
            Bytes b = original;
            if (i % 3 == 0) {
                // The new length is between 0 and one less than the old, so the copy is always
                // shorter and may be empty. This takes 40 of the 120 copies.
                b.resize(random() % b.size());
            } else {
                // Scramble a few bytes, mostly in the headers where the sizes live.
                const int hits = 1 + static_cast<int>(random() % 6);
                for (int h = 0; h < hits; ++h) {
                    // About a quarter of the hits fall anywhere in the file, the others in its
                    // first 1024 bytes. The minimum keeps the index inside files shorter than
                    // that, such as the 47-byte setup file.
                    const std::size_t span =
                        (random() % 4 == 0) ? b.size() : std::min<std::size_t>(b.size(), 1024);
                    b[random() % span] = static_cast<std::uint8_t>(random());
                }
            }
            char name[32];
            std::snprintf(name, sizeof name, names[kind], i);
            WriteBytes(dir_.File(name), b);
            files.push_back(name);
        }
        SCOPED_TRACE(names[kind]);
        // All 120 copies go to one process; a crash shows as r.exited being false, with the signal
        // in the message.
        const RunResult r = Info(files);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err.substr(0, 2000);
        // Status 0 has to be allowed: a hit may change only sample data, or write the value
        // already there, and leave the file well formed.
        EXPECT_LE(r.status, 1);
    }
}

}  // namespace
}  // namespace vntest
