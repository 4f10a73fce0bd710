// The programs' session with the library (tools/common/library_session.h,
// driver_files.h) on its own: where a driver file is found, the standard
// streams put back as they were, and a quiet VN_Init that neither writes
// the banner nor waits for a key, with the probe driver files.
#include "tests/support/library_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "tests/support/build_folders.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/common/driver_files.h"
#include "tools/common/library_session.h"

namespace {

namespace fs = std::filesystem;

// Which file a descriptor is open on.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return {};
    return {info.st_dev, info.st_ino};
}

TEST(DriverFiles, AreFoundByTheirFolderOrInTheFirstFolderThatHoldsThem) {
    const vntest::ScratchDir dir;
    const std::string first = dir.File("first"), second = dir.File("second");
    fs::create_directories(first);
    fs::create_directories(second);
    vntest::WriteText(second + "/only.drv", "x");
    vntest::WriteText(first + "/both.drv", "x");
    vntest::WriteText(second + "/both.drv", "x");
    fs::create_directories(first + "/folder.drv");  // a folder is no driver file
    vntest::WriteText(second + "/folder.drv", "x");
    struct Case {
        const char* what;
        std::string name;
        std::string found;
    };
    const Case cases[] = {
        {"in the second folder only", "only.drv", second + "/only.drv"},
        {"in both: the first", "both.drv", first + "/both.drv"},
        {"a folder of the name passed over", "folder.drv", second + "/folder.drv"},
        {"in neither", "none.drv", ""},
        {"a name with its folder", first + "/both.drv", first + "/both.drv"},
        {"a name with its folder, missing", first + "/only.drv", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vntools::FindDriverFile(c.name, {first, second}), c.found);
    }
    EXPECT_EQ(vntools::ProgramFolder(), fs::path(VN_BIN_DIR).string())
        << "the tests are built into the programs' folder";
}

TEST(StandardStreams, RedirectOnlyWhatTheyAreGivenAndPutItBack) {
    const vntest::ScratchDir dir;
    const std::string path = dir.File("out.txt");
    const int descriptors = vntest::OpenDescriptors();
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    const FileIdentity in = IdentityOf(STDIN_FILENO), out = IdentityOf(STDOUT_FILENO);
    {
        vntools::StandardStreams streams;
        streams.Redirect(-1, fileno(file));
        EXPECT_TRUE(streams.Redirected());
        std::printf("redirected");
        streams.Redirect(-1, -1);  // already redirected: nothing changes
        EXPECT_EQ(IdentityOf(STDIN_FILENO), in) << "no input given: standard input stays";
        EXPECT_EQ(IdentityOf(STDOUT_FILENO), IdentityOf(fileno(file)));
        streams.Restore();
        EXPECT_FALSE(streams.Redirected());
        EXPECT_EQ(IdentityOf(STDOUT_FILENO), out);
        streams.Redirect(-1, fileno(file));
    }  // the end of the object restores too
    EXPECT_EQ(IdentityOf(STDOUT_FILENO), out);
    std::fclose(file);
    EXPECT_EQ(vntest::OpenDescriptors(), descriptors);
    EXPECT_EQ(vntest::ReadText(path), "redirected");
}

// VN_Init with the probe driver files through the tools' quiet start, with
// the test's own standard input a pipe that holds no key (a VN_Init that
// read it would wait) and its standard output a file.
TEST(QuietInit, WritesNoBannerAndWaitsForNoKey) {
    vntest::EnsureManualMachine(vntest::kNoSoundDevices);
    vnpc::SetDebugLogPath("/dev/null");  // the probes report their calls there
    DigitalDriverOps* const savedDigital = VN_DigitalDriver;
    MidiDriverOps* const savedMidi = VN_MidiDriver;
    VN_DigitalDriver = VN_LoadDigitalDriver(vntest::BuiltFile("probedig.drv").c_str());
    VN_MidiDriver = VN_LoadMidiDriver(vntest::BuiltFile("probemid.drv").c_str());
    ASSERT_NE(VN_DigitalDriver, nullptr);
    ASSERT_NE(VN_MidiDriver, nullptr);
    vntest::ResetLibraryState();

    const vntest::ScratchDir dir;
    const std::string path = dir.File("out.txt");
    std::FILE* file = std::fopen(path.c_str(), "w");
    int noKey[2];
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(pipe(noKey), 0);
    const FileIdentity in = IdentityOf(STDIN_FILENO), out = IdentityOf(STDOUT_FILENO);
    vntools::StandardStreams test;
    test.Redirect(noKey[0], fileno(file));
    const int descriptors = vntest::OpenDescriptors();
    SetupRecord setup{};
    std::future<std::int8_t> init =
        std::async(std::launch::async, [&] { return vntools::InitQuietly(setup, 4, false); });
    const bool returned = init.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned && write(noKey[1], "\n", 1) != 1) ADD_FAILURE() << "cannot end the wait";
    const std::int8_t result = init.get();
    const int descriptorsAfter = vntest::OpenDescriptors();
    test.Restore();
    std::fclose(file);
    close(noKey[0]);
    close(noKey[1]);

    EXPECT_TRUE(returned) << "VN_Init waited for a key";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(VN_Initialised, 1);
    EXPECT_EQ(descriptorsAfter, descriptors) << "the pipe and /dev/null are closed again";
    EXPECT_EQ(vntest::ReadText(path), "") << "the banner went to the program's output";
    EXPECT_EQ(IdentityOf(STDIN_FILENO), in);
    EXPECT_EQ(IdentityOf(STDOUT_FILENO), out);

    vntest::EndSession();
    VN_DigitalDriver = savedDigital;
    VN_MidiDriver = savedMidi;
    vnpc::SetDebugLogPath("");
}

}  // namespace
