// The tools' files under the conditions that break careless writers: a
// device or a FIFO as the output, symlinks planted beside it, a missing
// folder, a full disk, the output named as one of the inputs; a FIFO as
// any input; an unreadable setup file; standard output closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/driver_abi.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_files.h"
#include "tools/common/wav_file.h"

namespace {

using vntest::Bytes;
using vntest::RunOptions;
using vntest::RunResult;

const std::string kBin = VN_BIN_DIR;
const std::string kDemoData = VN_DEMO_DATA_DIR;
const Bytes kOldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't', '\n'};
constexpr mode_t kOldMode = 0640;
constexpr double kRenderSeconds = 0.2;

enum class Tool { Wavgen, Vnsconv, Vnibank, Vnsetup, Vnrender };

const char* Name(Tool t) {
    switch (t) {
        case Tool::Wavgen:
            return "wavgen";
        case Tool::Vnsconv:
            return "vnsconv";
        case Tool::Vnibank:
            return "vnibank";
        case Tool::Vnsetup:
            return "vnsetup";
        case Tool::Vnrender:
            return "vnrender";
    }
    return "";
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

bool IsWholeWav(const Bytes& b, std::uint16_t channels, std::uint32_t rateHz) {
    vntools::WavSound sound;
    std::string error;
    return vntools::DecodeWav(b, sound, error) && sound.IsWhole(b.size()) &&
           sound.format.channels == channels && sound.format.rateHz == rateHz &&
           sound.format.bits == 16 && sound.Frames() > 0;
}

// What each tool's output must be when it succeeded.
bool IsGoodOutput(Tool t, const Bytes& b) {
    switch (t) {
        case Tool::Wavgen:
            return IsWholeWav(b, 1, 22050);
        case Tool::Vnsconv:
            return b.size() > 8 && std::memcmp(b.data(), "VAR-NEK", 7) == 0;
        case Tool::Vnibank:
            return b.size() == VNI_FILE_SIZE;
        case Tool::Vnsetup:
            return b.size() == VN_SETUP_RECORD_SIZE;
        case Tool::Vnrender: {
            vntools::WavSound sound;
            std::string error;
            return IsWholeWav(b, 2, 44100) && vntools::DecodeWav(b, sound, error) &&
                   sound.Frames() >= std::size_t(kRenderSeconds * 44100);
        }
    }
    return false;
}

// The inputs every tool run reads, in a scratch folder of the test's own.
class ToolFiles : public ::testing::Test {
  protected:
    vntest::ScratchDir dir_{VN_TEST_SCRATCH_DIR};

    void SetUp() override {
        dir_.Write("in.mid", vntest::MidiFile(1, 96, {vntest::TrackData(0), vntest::TrackData(3)}));
        Bytes lump(vntest::Bytes{'#', 'O', 'P', 'L', '_', 'I', 'I', '#'});
        lump.resize(8 + 175 * 36);  // every instrument silent: still a GENMIDI lump
        dir_.Write("genmidi.lmp", lump);
        vntest::CopyFile(kDemoData + "/fightm.vns", dir_.File("song.vns"));
        vntest::CopyFile(kDemoData + "/varnek.vni", dir_.File("bank.vni"));
    }

    std::vector<std::string> Args(Tool t, const std::string& out) const {
        switch (t) {
            case Tool::Wavgen:
                return {"laser", out};
            case Tool::Vnsconv:
                return {dir_.File("in.mid"), out};
            case Tool::Vnibank:
                return {dir_.File("genmidi.lmp"), out};
            case Tool::Vnsetup:
                return {"--defaults", "--rate", "22050", "--file", out};
            case Tool::Vnrender:
                return {dir_.File("song.vns"), dir_.File("bank.vni"),         "-o", out,
                        "--seconds",           std::to_string(kRenderSeconds)};
        }
        return {};
    }

    RunResult Run(Tool t, const std::vector<std::string>& args) const {
        RunOptions o;
        o.args = args;
        o.cwd = dir_.path();
        o.timeoutSeconds = 20;
        return vntest::RunProgram(kBin + "/" + Name(t), o);
    }

    // A character device like `like` (/dev/null, /dev/full) made in the
    // scratch folder, so that no fault can replace the system's own.
    bool MakeDevice(const std::string& path, const char* like) const {
        struct stat st {};
        return stat(like, &st) == 0 && mknod(path.c_str(), S_IFCHR | 0666, st.st_rdev) == 0;
    }
};

// A small tmpfs mounted over a folder and filled to the last byte; unmounted
// when the object goes (before the scratch folder is removed).
class FullDisk {
  public:
    explicit FullDisk(const std::string& path) : path_(path) {
        mkdir(path.c_str(), 0755);
        mounted_ = mount("none", path.c_str(), "tmpfs", 0, "size=64k") == 0;
        why_ = mounted_ ? "" : std::strerror(errno);
    }
    ~FullDisk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Fills what is left, so that any further write fails.
    void Fill() const {
        const int fd = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<char> block(4096, 'x');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) close(fd);
    }

  private:
    std::string path_, why_;
    bool mounted_ = false;
};

// ---------------------------------------------------------------- outputs

// Where the output goes, and what lies there before the run.
enum class Where {
    DevNull,         // a device node like /dev/null: written, stays a device
    DevFull,         // a device node like /dev/full: the write error reported
    FifoNoReader,    // a FIFO nobody reads: refused at once
    PlantedLinks,    // symlinks at every fixed temporary name, to a victim
    MissingFolder,   // in a folder that does not exist
    FullDisk,        // an existing output on a full tmpfs
    Existing,        // an existing output (mode 0640), replaced
    SongAsOutput,    // vnrender -o the song
    BankAsOutput,    // vnrender -o the bank
    InputAsOutput,   // the input under another name (a hard link)
    BadInputExists,  // an input the tool refuses, the output already there
};

// What the output (or the device) is afterwards.
enum class After { Device, Fifo, Written, OldKept, Absent, InputKept };

struct OutputCase {
    Tool tool;
    Where where;
    int status;
    After after;
};

std::ostream& operator<<(std::ostream& out, const OutputCase& c) {
    return out << Name(c.tool) << " case " << int(c.where);
}

class ToolOutputs : public ToolFiles, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ToolOutputs, EndWholeUntouchedOrClearlyFailed) {
    const OutputCase& c = GetParam();
    std::string out = dir_.File("out.bin");
    std::vector<std::string> args;
    FullDisk disk(dir_.File("disk"));
    const std::string victim = dir_.Write("victim.txt", {'v', 'i', 'c', 't', 'i', 'm'});
    switch (c.where) {
        case Where::DevNull:
        case Where::DevFull:
            if (!MakeDevice(out, c.where == Where::DevNull ? "/dev/null" : "/dev/full"))
                GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
            break;
        case Where::FifoNoReader:
            ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
            break;
        case Where::PlantedLinks:
            // The fixed names the tools once used for their temporary file.
            for (const char* suffix : {".tmp", ".wavgen-tmp", ".vnsconv-tmp", ".vnsetup-tmp"})
                ASSERT_EQ(symlink(victim.c_str(), (out + suffix).c_str()), 0);
            break;
        case Where::MissingFolder:
            out = dir_.File("no/such/folder/out.bin");
            break;
        case Where::FullDisk:
            if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
            out = dir_.File("disk/out.bin");
            vntest::WriteBytes(out, kOldOutput);
            chmod(out.c_str(), kOldMode);
            disk.Fill();
            break;
        case Where::Existing:
        case Where::BadInputExists:
            vntest::WriteBytes(out, kOldOutput);
            chmod(out.c_str(), kOldMode);
            break;
        case Where::SongAsOutput:
            out = dir_.File("song.vns");
            break;
        case Where::BankAsOutput:
            out = dir_.File("bank.vni");
            break;
        case Where::InputAsOutput:
            out = dir_.File("same-input");
            ASSERT_EQ(link(Args(c.tool, "")[0].c_str(), out.c_str()), 0);
            break;
    }
    args = Args(c.tool, out);
    // Devices and FIFOs are never read: /dev/full never ends, a FIFO blocks.
    auto readRegular = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? vntest::ReadBytes(path)
                                                                   : Bytes{};
    };
    const Bytes inputBefore = readRegular(out);
    if (c.where == Where::BadInputExists) {
        dir_.Write("bad.input", {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});
        args[0] = dir_.File("bad.input");
    }

    const auto started = std::chrono::steady_clock::now();
    const RunResult r = Run(c.tool, args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    ASSERT_TRUE(r.exited) << "timed out or killed";
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        EXPECT_NE(r.err.find(Name(c.tool)), std::string::npos) << r.err;
    }
    struct stat st {};
    const bool exists = lstat(out.c_str(), &st) == 0;
    const Bytes after = readRegular(out);
    switch (c.after) {
        case After::Device:
            EXPECT_TRUE(exists && S_ISCHR(st.st_mode)) << "the device node was replaced";
            if (c.where == Where::DevFull) {
                EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
            }
            break;
        case After::Fifo:
            EXPECT_TRUE(exists && S_ISFIFO(st.st_mode));
            EXPECT_LT(seconds, 1.0) << "waited for a reader";
            EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
            break;
        case After::Written:
            EXPECT_TRUE(IsGoodOutput(c.tool, after)) << after.size() << " bytes";
            if (c.where == Where::Existing) {
                EXPECT_EQ(st.st_mode & 07777, kOldMode);
            }
            break;
        case After::OldKept:
            EXPECT_EQ(after, kOldOutput);
            EXPECT_EQ(st.st_mode & 07777, kOldMode);
            break;
        case After::Absent:
            EXPECT_FALSE(exists);
            EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
            break;
        case After::InputKept:
            EXPECT_EQ(after, inputBefore) << "the input was overwritten";
            EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
            break;
    }
    EXPECT_EQ(vntest::ReadText(victim), "victim") << "a planted link was followed";
    // No temporary file is left beside the output, whatever happened.
    for (const std::string& folder : {dir_.path(), dir_.File("disk")}) {
        for (const std::string& name : Names(folder))
            EXPECT_NE(name.rfind(".out.bin.", 0), 0u) << "left behind: " << name;
    }
}

constexpr Tool kAllTools[] = {Tool::Wavgen, Tool::Vnsconv, Tool::Vnibank, Tool::Vnsetup,
                              Tool::Vnrender};

std::vector<OutputCase> OutputCases() {
    std::vector<OutputCase> cases;
    for (Tool t : kAllTools) {
        cases.push_back({t, Where::DevNull, 0, After::Device});
        cases.push_back({t, Where::DevFull, 1, After::Device});
        cases.push_back({t, Where::FifoNoReader, 1, After::Fifo});
        cases.push_back({t, Where::PlantedLinks, 0, After::Written});
        cases.push_back({t, Where::MissingFolder, 1, After::Absent});
        cases.push_back({t, Where::FullDisk, 1, After::OldKept});
        cases.push_back({t, Where::Existing, 0, After::Written});
    }
    cases.push_back({Tool::Vnrender, Where::SongAsOutput, 1, After::InputKept});
    cases.push_back({Tool::Vnrender, Where::BankAsOutput, 1, After::InputKept});
    // vnsconv reads IN whole before it writes: converting in place is allowed.
    cases.push_back({Tool::Vnsconv, Where::InputAsOutput, 0, After::Written});
    cases.push_back({Tool::Vnibank, Where::InputAsOutput, 1, After::InputKept});
    cases.push_back({Tool::Vnsconv, Where::BadInputExists, 1, After::OldKept});
    cases.push_back({Tool::Vnibank, Where::BadInputExists, 1, After::OldKept});
    cases.push_back({Tool::Vnrender, Where::BadInputExists, 1, After::OldKept});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolOutputs, ::testing::ValuesIn(OutputCases()));

// ---------------------------------------------------------------- inputs

// A FIFO in place of each input a tool reads: the tool does not wait for a
// writer but refuses it as it refuses any unreadable file, at once.
TEST_F(ToolFiles, AFifoAsAnyInputIsRefusedWithinASecond) {
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string drivers = dir_.File("drivers");
    ASSERT_EQ(mkdir(drivers.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((drivers + "/vnopl3.drv").c_str(), 0644), 0);
    vntest::CopyFile(kBin + "/vnsb16.drv", drivers + "/vnsb16.drv");
    const std::string wavFifo = dir_.File("sound.wav");
    ASSERT_EQ(mkfifo(wavFifo.c_str(), 0644), 0);
    const std::string song = dir_.File("song.vns"), bank = dir_.File("bank.vni");
    const std::string out = dir_.File("out.bin");
    struct Case {
        Tool tool;
        const char* input;
        std::vector<std::string> args;
        std::string named;  // the path the message names
    } cases[] = {
        {Tool::Vnsconv, "IN", {fifo, out}, fifo},
        {Tool::Vnibank, "INPUT", {fifo, out}, fifo},
        {Tool::Vnsetup, "setup file", {"--rate", "22050", "--file", fifo}, fifo},
        {Tool::Vnsetup, "setup file (--show)", {"--show", "--file", fifo}, fifo},
        {Tool::Vnrender, "song", {fifo, bank, "-o", out}, fifo},
        {Tool::Vnrender, "bank", {song, fifo, "-o", out}, fifo},
        {Tool::Vnrender,
         "driver",
         {song, bank, "-o", out, "--drivers", drivers},
         drivers + "/vnopl3.drv"},
    };
    auto check = [&](const std::string& program, const std::string& input,
                     const std::vector<std::string>& args, const std::string& named) {
        RunOptions o;
        o.args = args;
        o.cwd = dir_.path();
        o.timeoutSeconds = 5;
        const auto started = std::chrono::steady_clock::now();
        const RunResult r = vntest::RunProgram(program, o);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_TRUE(r.exited && r.status == 1) << program << " " << input << ": " << r.err;
        EXPECT_LT(seconds, 1.0) << program << " " << input;
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        EXPECT_FALSE(vntest::FileExists(out)) << program << " " << input;
    };
    for (const Case& c : cases) check(kBin + "/" + Name(c.tool), c.input, c.args, c.named);
    for (const std::string& named : {fifo, wavFifo})
        check(kBin + "/vninfo", "FILE", {named}, named);
}

// Only a missing setup file starts from the built-in settings; one that is
// there but cannot be read is refused and left as it is.
TEST_F(ToolFiles, VnsetupRefusesASetupFileItCannotRead) {
    const std::string loop = dir_.File("loop.cfg");
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    const std::string folder = dir_.File("folder.cfg");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string locked = dir_.Write("locked.cfg", vntest::SetupBytes{}.Build());
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    for (const std::string& path : {loop, folder, locked}) {
        if (path == locked && geteuid() == 0) continue;  // root reads it regardless
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const RunResult r = Run(Tool::Vnsetup, {"--rate", "22050", "--file", path});
        EXPECT_EQ(r.status, 1) << path << ": " << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << path << " was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode) << path;
    }
    EXPECT_EQ(vntest::ReadBytes(locked).size() == 0 || geteuid() == 0, true);
    const RunResult fresh = Run(Tool::Vnsetup, {"--rate", "22050", "--file", dir_.File("new.cfg")});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(vntest::ReadBytes(dir_.File("new.cfg")).size(), std::size_t(VN_SETUP_RECORD_SIZE));
}

// ---------------------------------------------------------------- standard output closed

// Runs `program` with its standard output closed (as `>&-` does).
RunResult RunWithStdoutClosed(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd, const std::vector<std::string>& env = {},
                              const std::string& input = {}) {
    RunOptions o;
    o.args = {"-c", "exec \"$0\" \"$@\" >&-", program};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = cwd;
    o.env = env;
    o.input = input;
    o.timeoutSeconds = 20;
    return vntest::RunProgram("/bin/sh", o);
}

TEST_F(ToolFiles, ToolsWithStandardOutputClosedWriteTheirOutputWhole) {
    for (Tool t : {Tool::Vnrender, Tool::Vnsconv, Tool::Vnsetup}) {
        const std::string out = dir_.File(std::string("closed-") + Name(t));
        const RunResult r = RunWithStdoutClosed(kBin + "/" + Name(t), Args(t, out), dir_.path());
        EXPECT_EQ(r.status, 0) << Name(t) << ": " << r.err;
        EXPECT_TRUE(IsGoodOutput(t, vntest::ReadBytes(out))) << Name(t);
    }
}

// The demo's status text goes to standard output; with it closed, the
// capture file must not take its place. The demo runs on its shipped data
// with our DIGITAL driver (the sound captured) and the probe MIDI driver.
TEST_F(ToolFiles, DemoWithStandardOutputClosedCapturesOnlyAudio) {
    const std::string demo = dir_.File("demo");
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    for (const char* name : {"fightm.vns", "credits.vns", "varnek.vni", "s1.wav", "s2.wav"})
        vntest::CopyFile(kDemoData + "/" + name, demo + "/" + name);
    for (const char* name : {"vnsb16.drv", "probemid.drv"})
        vntest::CopyFile(kBin + "/" + name, demo + "/" + name);
    ASSERT_EQ(Run(Tool::Vnsetup, {"--defaults", "--digital", "vnsb16.drv", "--midi", "probemid.drv",
                                  "--file", demo + "/setup.cfg"})
                  .status,
              0);
    const std::string capture = dir_.File("capture.wav");
    RunOptions o;
    o.args = {"-c", "exec \"$0\" >&-", kBin + "/vndemo"};
    o.cwd = demo;
    o.env = {"VNPC_AUDIO=capture", "VNPC_CAPTURE=" + capture};
    o.input = "x";
    o.steps = {{"", 0.5, nullptr, "q"}};
    o.timeoutSeconds = 20;
    const RunResult r = vntest::RunProgram("/bin/sh", o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes b = vntest::ReadBytes(capture);
    vntools::WavSound sound;
    std::string error;
    ASSERT_TRUE(vntools::DecodeWav(b, sound, error)) << error << " (" << b.size() << " bytes)";
    EXPECT_TRUE(sound.IsWhole(b.size()))
        << "data " << sound.declaredDataBytes << " at " << sound.dataOffset << ", RIFF "
        << sound.declaredRiffBytes << ", file " << b.size();
    EXPECT_EQ(sound.dataOffset, vntools::kWavHeaderBytes);
    EXPECT_GT(sound.Frames(), 0u);
    const std::string text(b.begin(), b.end());
    // The status line the demo keeps rewriting while it runs.
    EXPECT_EQ(text.find("VN_Timer val"), std::string::npos) << "status text in the capture";
}

}  // namespace
