// Runs the built demo in a scratch folder of its own with the probe drivers,
// our own small bank, songs and samples, and reads the probe drivers' log.
#ifndef VARNEK_TESTS_DEMO_FIXTURE_H
#define VARNEK_TESTS_DEMO_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/test_files.h"

namespace vntest {

inline const std::string kBinDir = VN_BIN_DIR;
inline const std::string kDemo = kBinDir + "/vndemo";

// The demo's first and second song, told apart in the log by their tracks,
// division and byte sums.
struct TestSong {
    std::uint16_t division;
    std::vector<Bytes> tracks;
    std::uint32_t Sum() const {
        std::uint32_t sum = 0;
        for (const Bytes& t : tracks) {
            for (std::uint8_t b : t) sum += b;
        }
        return sum;
    }
    std::string PlayLine(std::uint32_t bankSum) const {
        return "MIDI PlaySong tracks=" + std::to_string(tracks.size()) +
               " division=" + std::to_string(division) + " sum=" + std::to_string(Sum()) +
               " bank=" + std::to_string(bankSum);
    }
};

class DemoTest : public ::testing::Test {
  protected:
    ScratchDir dir_{VN_TEST_SCRATCH_DIR};
    SetupBytes setup_;
    Bytes bank_;
    TestSong first_{96, {TrackData(0), TrackData(4, 0, 60), TrackData(3, 9, 36)}};
    TestSong second_{240, {TrackData(6, 1, 48)}};
    Bytes s1Data_;  // 8-bit, 1000 samples
    Bytes s2Data_;  // 16-bit, 600 samples

    void SetUp() override;

    // Every file the demo reads, in the scratch folder.
    void WriteAll();
    void WriteSetup() { WriteBytes(dir_.File("setup.cfg"), setup_.Build()); }
    void Remove(const std::string& name);

    RunOptions Options(const std::string& input = {}) const;
    // Each run starts a fresh probe log.
    RunResult Demo(const std::string& input) { return RunDemo(Options(input)); }
    RunResult RunDemo(const RunOptions& options);
    RunResult RunDemoInTerminal(const RunOptions& options);

    std::vector<std::string> Log() const;
    // The log's lines, with the Tick counts that vary from run to run as "#".
    std::vector<std::string> StableLog() const;
    std::size_t LogCount(const std::string& prefix) const;

    // The byte sum of the InstrumentBank the library makes from bank_.
    std::uint32_t BankSum() const;
    std::uint32_t SampleSum(const Bytes& data) const;
};

// The title banner: the leading lines up to the frame line after "Press ENTER".
// Checks its shape and returns the output after it.
std::string AfterBanner(const std::string& out);
// The output with every status line's timer count as "#".
std::string WithoutTimerCounts(const std::string& out);
// The timer counts of the status lines, in order.
std::vector<long long> TimerCounts(const std::string& out);

inline constexpr char kHelp[] =
    "Press '1,2,3,4' to hear the .WAV files.\n"
    "Press '5' to change songs.\n"
    "Press - / + to change music volume.\n"
    "\n"
    "Press 'q' to EXIT to DOS.\n";

inline std::string Status(int volume) {
    return "\rMusic Volume: " + std::to_string(volume) + " , VN_Timer val = #";
}

}  // namespace vntest

#endif  // VARNEK_TESTS_DEMO_FIXTURE_H
