// The program's memory as a DOS extender lays it out: the driver images
// load into the platform heap's one arena, which is the only memory of the
// process that is both writable and executable. Read from /proc/self/maps
// after the probe drivers are loaded and have run, and after the heap has
// handed out and taken back blocks of every size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/host_services.h"
#include "lib/varnek.h"
#include "platform/heap_faults.h"
#include "platform/platform.h"
#include "tests/loader/loader_support.h"

namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string permissions;
    std::string line;
};

std::vector<Mapping> WritableAndExecutableMappings() {
    std::vector<Mapping> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        Mapping m;
        std::istringstream fields(line);
        std::string range;
        fields >> range >> m.permissions;
        const std::size_t dash = range.find('-');
        m.start = std::stoul(range.substr(0, dash), nullptr, 16);
        m.end = std::stoul(range.substr(dash + 1), nullptr, 16);
        m.line = line;
        if (m.permissions.size() >= 3 && m.permissions[1] == 'w' && m.permissions[2] == 'x') {
            found.push_back(m);
        }
    }
    return found;
}

bool InArena(std::uintptr_t address, const PlatformHeapRange& arena) {
    return address >= arena.start && address < arena.end;
}

class ProgramMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        for (const char* name : {"probedig.drv", "probemid.drv"}) {
            std::filesystem::copy_file(std::string(VN_BIN_DIR) + "/" + name, scratch_.File(name));
        }
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    loadertest::ScratchDir scratch_;
    std::filesystem::path previous_;
};

TEST_F(ProgramMemory, OnlyTheHeapArenaIsWritableAndExecutable) {
    SetupRecord setup;
    std::memset(&setup, 0, sizeof setup);
    std::memcpy(setup.digitalDriverFile, "probedig.drv", 12);
    std::memcpy(setup.midiDriverFile, "probemid.drv", 12);
    ASSERT_EQ(VN_LoadDrivers(&setup), 1);
    // The drivers' code runs, from their tables in the arena.
    VoiceRecord voices[VN_VOICE_COUNT] = {};
    ASSERT_EQ(VN_DigitalDriver->Init(&setup, voices, VN_HostServices(), 4), 4);
    ASSERT_EQ(VN_MidiDriver->Init(&setup, voices, VN_HostServices(), VN_DigitalDriver), 1);

    // Blocks of every size come and go; none of that may change what can run.
    for (std::uint32_t bytes : {16u, 5000u, 70000u, 3u << 20, 40u << 20}) {
        void* block = PlatformMalloc(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        std::memset(block, 0x5A, bytes);
        PlatformFree(block);
    }

    const PlatformHeapRange arena = PlatformHeapArena();
    ASSERT_LT(arena.start, arena.end);
    const auto tableAt = [](const void* table) { return reinterpret_cast<std::uintptr_t>(table); };
    EXPECT_TRUE(InArena(tableAt(VN_DigitalDriver), arena));
    EXPECT_TRUE(InArena(tableAt(VN_MidiDriver), arena));
    EXPECT_TRUE(InArena(tableAt(reinterpret_cast<const void*>(VN_DigitalDriver->Init)), arena));

    const std::vector<Mapping> writableCode = WritableAndExecutableMappings();
    ASSERT_FALSE(writableCode.empty()) << "the arena itself is missing from the map";
    std::uintptr_t covered = 0;
    for (const Mapping& m : writableCode) {
        EXPECT_TRUE(m.start >= arena.start && m.end <= arena.end)
            << "outside the arena: " << m.line;
        covered += m.end - m.start;
    }
    // The arena is one mapping whose rights nothing has taken away.
    EXPECT_EQ(covered, arena.end - arena.start);

    // Blocks of the host's own heap stay as they were: not executable.
    std::vector<std::uint8_t> hostBlock(100000);
    const std::uintptr_t host = reinterpret_cast<std::uintptr_t>(hostBlock.data());
    for (const Mapping& m : writableCode) {
        EXPECT_FALSE(host >= m.start && host < m.end) << m.line;
    }
    VN_DigitalDriver->Close();
    VN_MidiDriver->Close();
}

// The arena is bounded: a request beyond it is refused with null (the
// library then reports its out-of-memory text), never served from elsewhere.
TEST_F(ProgramMemory, ARequestBeyondTheArenaIsRefused) {
    const PlatformHeapRange arena = PlatformHeapArena();
    const auto arenaBytes = static_cast<std::uint32_t>(arena.end - arena.start);
    EXPECT_EQ(PlatformMalloc(arenaBytes + 1), nullptr);
    EXPECT_EQ(PlatformCalloc(1, 0xFFFFFFFFu), nullptr);
    void* block = PlatformMalloc(arenaBytes / 2);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(InArena(reinterpret_cast<std::uintptr_t>(block), arena));
    PlatformFree(block);
}

}  // namespace
