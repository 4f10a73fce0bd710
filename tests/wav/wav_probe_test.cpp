// Samples and the real probe DIGITAL driver: its log shows the length, the
// flag word and the byte sum of the data it read from the stream, so the
// stream reached it at the first data byte; its refusal leaves nothing
// registered or allocated; releases reach it with the handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/host_services.h"
#include "platform/heap_faults.h"
#include "tests/support/bytes.h"
#include "tests/support/debug_log.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/probe_drivers.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wav_files.h"

namespace {

using vntest::Bytes;

// Loads WAV files built in memory through the library into a loaded driver, then compares the
// driver's log lines and the live heap block count with what each test expects. SetUp makes the
// probe the current DIGITAL driver and records the heap baseline; a test must then call InitProbe
// before loading, which also empties the log. From there each NewLines call yields the lines since
// the previous one, so the order of the reads matters. TearDown closes the driver only if Init
// succeeded.
class ProbeDigital : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vntest::EnsureManualMachine(vntest::kSoundDevices);
        probe_ = VN_LoadDigitalDriver(vntest::BuiltFile("probedig.drv").c_str());
        ASSERT_NE(probe_, nullptr) << (VN_LastError ? VN_LastError : "");
    }
    void SetUp() override {
        // gtest skips the test body after a fatal failure here but still runs TearDown, where
        // initialised_ is still false, so a null probe_ is never called through.
        ASSERT_NE(probe_, nullptr);
        VN_DigitalDriver = probe_;
        PlatformHeapFailNever();
        VN_LastError = nullptr;
        // Taken before Init, so a block that Init kept would count in BlocksAdded too.
        baselineBlocks_ = static_cast<long>(PlatformHeapLiveBlocks());
    }
    void TearDown() override {
        if (initialised_) probe_->Close();
    }
    void InitProbe(std::uint8_t probeFlags) {
        setup_ = vntest::ProbeSetup(probeFlags);
        ASSERT_EQ(probe_->Init(&setup_, voices_, VN_HostServices(), 4), 4);
        initialised_ = true;
        log_.NewLines();
    }
    long BlocksAdded() const {
        return static_cast<long>(PlatformHeapLiveBlocks()) - baselineBlocks_;
    }
    SampleRecord* Load(const Bytes& file) { return VN_LoadWav(dir_.Write("p.wav", file).c_str()); }

    // Shared by both suites: ProbeDigitalSamples inherits SetUpTestSuite, so it runs once for each
    // and sets this again.
    static DigitalDriverOps* probe_;
    vntest::DriverPointers keep_;
    vntest::ScratchDir dir_;
    // Built from dir_, so it must stay declared after it.
    vntest::DebugLog log_{dir_};
    SetupRecord setup_{};
    VoiceRecord voices_[VN_VOICE_COUNT]{};
    bool initialised_ = false;
    long baselineBlocks_ = 0;
};
DigitalDriverOps* ProbeDigital::probe_ = nullptr;

// The length appears twice with a 0 between: 64 bytes with no flags begin "DIGITAL RegisterSample
// 64 0 64 0 sum=".
std::string RegisterLine(std::uint32_t length, std::uint16_t flags, std::uint32_t sum, int handle) {
    const std::string n = std::to_string(length);
    return "DIGITAL RegisterSample " + n + " 0 " + n + " " + std::to_string(flags) +
           " sum=" + std::to_string(sum) + " " + std::to_string(handle);
}

struct ProbeCase {
    std::uint16_t blockAlign;
    std::uint32_t length;
    std::uint16_t flags;
    std::size_t bytesTheDriverReads;
};

class ProbeDigitalSamples : public ProbeDigital, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeDigitalSamples, DriverReadsExactlyTheSampleData) {
    const ProbeCase& c = GetParam();
    // A failed ASSERT inside InitProbe only returns from InitProbe; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(InitProbe(0));
    vntest::WavLayout layout = vntest::MonoWav(10001, c.blockAlign);
    // Two extra format bytes move the data from offset 44 to 46, so a loader that assumed a
    // 44-byte header would give a different sum.
    layout.formatExtension = {0, 0};
    const Bytes file = vntest::WavBytes(layout);
    const std::uint32_t sum = vntest::ByteSum(layout.data.data(), c.bytesTheDriverReads);

    SampleRecord* sample = Load(file);
    ASSERT_NE(sample, nullptr) << (VN_LastError ? VN_LastError : "");
    EXPECT_EQ(sample->length, c.length);
    EXPECT_EQ(sample->flags, c.flags);
    EXPECT_GE(sample->handle, 0);
    EXPECT_EQ(log_.NewLines(),
              std::vector<std::string>{RegisterLine(c.length, c.flags, sum, sample->handle)});

    // Copied first, because the record must not be read once VN_FreeWav has released it.
    const int handle = sample->handle;
    VN_FreeWav(sample);
    EXPECT_EQ(log_.NewLines(),
              std::vector<std::string>{"DIGITAL ReleaseSample " + std::to_string(handle)});
    EXPECT_EQ(BlocksAdded(), 0);
}

// All three files hold 10001 data bytes. With block align 2 the length counts 16-bit samples:
// 10001 / 2 gives 5000, so the driver reads 10000 bytes and the odd last one is left out. Block
// aligns 1 and 4 both keep the byte count and flags 0.
INSTANTIATE_TEST_SUITE_P(Widths, ProbeDigitalSamples,
                         ::testing::Values(ProbeCase{2, 5000, 5, 10000},
                                           ProbeCase{1, 10001, 0, 10001},
                                           ProbeCase{4, 10001, 0, 10001}));

TEST_F(ProbeDigital, RefusedSampleLeavesNothingRegisteredOrAllocated) {
    ASSERT_NO_FATAL_FAILURE(InitProbe(VN_PROBE_FLAG_REFUSE_SAMPLES));
    // Planted so that the check below proves the failed load replaced the text.
    VN_LastError = "an earlier text";
    const vntest::WavLayout layout = vntest::MonoWav(64);
    EXPECT_EQ(Load(vntest::WavBytes(layout)), nullptr);
    EXPECT_STREQ(VN_LastError, "The DIGITAL driver refused the sample");
    // One line and no ReleaseSample: nothing was registered.
    EXPECT_EQ(log_.NewLines(), std::vector<std::string>{RegisterLine(
                                   64, 0, vntest::ByteSum(layout.data.data(), 64), 0x8000)});
    EXPECT_EQ(BlocksAdded(), 0);
}

TEST_F(ProbeDigital, FreeWavOfNullCallsNoDriver) {
    ASSERT_NO_FATAL_FAILURE(InitProbe(0));
    VN_FreeWav(nullptr);
    EXPECT_TRUE(log_.NewLines().empty());
}

TEST_F(ProbeDigital, TwoSamplesGetTheirOwnHandles) {
    ASSERT_NO_FATAL_FAILURE(InitProbe(0));
    SampleRecord* first = Load(vntest::WavBytes(vntest::MonoWav(10)));
    SampleRecord* second = Load(vntest::WavBytes(vntest::MonoWav(20, 2)));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->handle, second->handle);
    // Drops the two RegisterSample lines, leaving only the releases to compare.
    log_.NewLines();
    const int h1 = first->handle, h2 = second->handle;
    // Freed in reverse order of loading, so handles swapped between the records would show in the
    // log.
    VN_FreeWav(second);
    VN_FreeWav(first);
    EXPECT_EQ(log_.NewLines(),
              (std::vector<std::string>{"DIGITAL ReleaseSample " + std::to_string(h2),
                                        "DIGITAL ReleaseSample " + std::to_string(h1)}));
    EXPECT_EQ(BlocksAdded(), 0);
}

}  // namespace
