// Loading WAV samples with a DIGITAL driver table of the test's own, whose
// RegisterSample reads the stream as a driver does: what the header checks
// accept and refuse, the length and flag word, where the stream stands when
// the driver gets it, the driver's refusal, and what stays allocated or open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
using vntest::WavLayout;

// What the test's driver was asked to do and what it answers. The operations are plain functions
// with no context argument, so they report through the one global instance below, which SetUp
// replaces before each test.
struct DigitalCalls {
    int registers = 0;
    // No data offset is negative, so -1 cannot pass for a recorded position.
    long positionAtRegister = -1;
    std::uint32_t length = 0, third = 0, fourth = 0, flags = 0;
    Bytes dataRead;
    // A test that wants another answer sets this after SetUp and before the load.
    std::int32_t registerResult = 3;
    std::vector<std::int32_t> released;
};
DigitalCalls calls;

// Reads the sample's data from the stream before returning, as a driver
// must: length bytes, or two per sample for 16-bit data.
std::int32_t VN_CALL ReadingRegisterSample(void* stream, std::uint32_t length, std::uint32_t third,
                                           std::uint32_t fourth, std::uint32_t flags) {
    auto* file = static_cast<std::FILE*>(stream);
    ++calls.registers;
    // The position has to be taken before the loop below reads, or it would show the end of the
    // data instead of its start.
    calls.positionAtRegister = std::ftell(file);
    calls.length = length;
    calls.third = third;
    calls.fourth = fourth;
    calls.flags = flags;
    // In pieces, up to the end of the stream: a stated length may be far
    // larger than the file.
    std::uint64_t left = (flags & VN_SAMPLE_FLAG_16BIT) ? 2ull * length : length;
    calls.dataRead.clear();
    std::uint8_t piece[4096];
    // The count is 64 bits wide because 0xFFFFFFFF samples of 16 bits are almost 8 GB. 10001
    // bytes, for instance, arrive as pieces of 4096, 4096 and 1809.
    while (left > 0) {
        const std::size_t want =
            left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
        const std::size_t got = PlatformFread(piece, 1, want, file);
        calls.dataRead.insert(calls.dataRead.end(), piece, piece + got);
        // A short read means that the stream has ended or failed. Without this exit, left would
        // stop shrinking and the loop would not end.
        if (got < want) break;
        left -= got;
    }
    return calls.registerResult;
}
std::int32_t VN_CALL RecordReleaseSample(std::int32_t handle) {
    calls.released.push_back(handle);
    return 0;
}
// ADD_FAILURE marks the test as failed but lets it run on, so a result is still needed.
std::int32_t VN_CALL Unexpected() {
    ADD_FAILURE() << "the sample calls used a DIGITAL operation they have no business with";
    return 0;
}
// The init slot takes arguments, so Unexpected cannot fill it directly.
std::int32_t VN_CALL UnexpectedInit(SetupRecord*, VoiceRecord*, const HostServices*, std::int32_t) {
    return Unexpected();
}

// The initializers are matched by position and have to follow the field order of DigitalDriverOps.
// Only registering and releasing are expected; a call to another operation fails the test.
DigitalDriverOps readingDigital = {{0, 0, 0, 0},        ReadingRegisterSample,
                                   RecordReleaseSample, UnexpectedInit,
                                   Unexpected,          Unexpected,
                                   Unexpected,          Unexpected};

// Fixture that puts the recording driver in place and notes how many heap blocks and descriptors
// are in use before each test. Tests then look at the differences, so whatever the process already
// holds does not matter.
class WavLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        calls = DigitalCalls{};
        VN_DigitalDriver = &readingDigital;
        PlatformHeapFailNever();
        VN_LastError = nullptr;
        // Both baselines are read after the members are constructed and the fault setting is
        // reset, so what the fixture itself holds belongs to them.
        baselineBlocks_ = static_cast<long>(PlatformHeapLiveBlocks());
        baselineFds_ = vntest::OpenDescriptors();
    }
    void TearDown() override {
        // A failed ASSERT can leave a test early, so an armed heap fault is switched off here as
        // well.
        PlatformHeapFailNever();
        EXPECT_EQ(vntest::OpenDescriptors(), baselineFds_) << "a load left its file open";
    }
    // Both counts are signed, so freeing more than was allocated shows as a negative number
    // instead of a huge one.
    long BlocksAdded() const {
        return static_cast<long>(PlatformHeapLiveBlocks()) - baselineBlocks_;
    }
    // Each call writes to the same name. The temporary path string lives until the full expression
    // ends, which keeps the pointer valid throughout the load.
    SampleRecord* Load(const Bytes& file) { return VN_LoadWav(dir_.Write("s.wav", file).c_str()); }

    // A loaded record as the loader must fill it, and the driver's view of
    // the registration.
    void ExpectSample(const SampleRecord* sample, const Bytes& file, std::size_t dataOffset,
                      std::uint32_t length, std::uint16_t flags) {
        // ASSERT leaves only this helper, so the calling test goes on with a null sample; its
        // later VN_FreeWav accepts null.
        ASSERT_NE(sample, nullptr) << (VN_LastError ? VN_LastError : "");
        EXPECT_EQ(sample->presetWord, 8192);
        EXPECT_EQ(sample->presetByte, 64);
        EXPECT_EQ(sample->length, length);
        EXPECT_EQ(sample->flags, flags);
        EXPECT_EQ(sample->handle, static_cast<std::int16_t>(calls.registerResult & 0xFFFF));
        EXPECT_EQ(sample->reserved2, 0);
        EXPECT_EQ(sample->reserved4, 0);
        for (std::uint8_t b : sample->reserved9) EXPECT_EQ(b, 0);
        for (std::uint8_t b : sample->reserved19) EXPECT_EQ(b, 0);

        // The count runs from SetUp, so the helper suits a test's first load only, unless the test
        // resets the counter.
        EXPECT_EQ(calls.registers, 1);
        EXPECT_EQ(calls.length, length);
        EXPECT_EQ(calls.third, 0u);
        EXPECT_EQ(calls.fourth, length);
        EXPECT_EQ(calls.flags, flags);
        EXPECT_EQ(calls.positionAtRegister, static_cast<long>(dataOffset));
        // Limiting the offset to the file size keeps the unsigned subtraction from wrapping; an
        // offset past the end gives 0 available bytes.
        const std::size_t available = file.size() - std::min(file.size(), dataOffset);
        // The record's length counts samples, while this counts bytes. For 10001 bytes of 16-bit
        // data the length is 5000, so 10000 bytes are expected and the odd last one stays unread.
        const std::size_t expectedRead =
            std::min<std::size_t>(available, (flags & 1) ? 2 * length : length);
        // The sizes have to agree before std::equal runs, since it takes no end for the file and
        // could otherwise run past it.
        ASSERT_EQ(calls.dataRead.size(), expectedRead);
        EXPECT_TRUE(std::equal(calls.dataRead.begin(), calls.dataRead.end(),
                               file.begin() + static_cast<long>(dataOffset)));
    }

    vntest::DriverPointers keep_;
    vntest::ScratchDir dir_;
    long baselineBlocks_ = 0;
    int baselineFds_ = 0;
};

// One file that must load. The length is in samples, and what becomes part of the test's name, so
// it has to be unique and made of letters, digits or underscores.
struct AcceptCase {
    const char* what;
    WavLayout layout;
    std::uint32_t length;
    std::uint16_t flags;
};

class WavAccepts : public WavLoad, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(WavAccepts, RegistersTheSampleAtItsFirstDataByte) {
    const AcceptCase& c = GetParam();
    const Bytes file = vntest::WavBytes(c.layout);
    SampleRecord* sample = Load(file);
    ExpectSample(sample, file, vntest::DataOffset(c.layout), c.length, c.flags);
    // One block stays allocated while the sample is loaded, and VN_FreeWav has to give it back.
    EXPECT_EQ(BlocksAdded(), 1);
    VN_FreeWav(sample);
    // 3 is the default registerResult, so this shows that the handle from registration is the one
    // released.
    EXPECT_EQ(calls.released, std::vector<std::int32_t>{3});
    EXPECT_EQ(BlocksAdded(), 0);
    EXPECT_EQ(VN_LastError, nullptr);
}

// The layout is taken by value, so the caller's copy is untouched. The plain function pointer
// accepts only lambdas without captures.
WavLayout With(WavLayout layout, void (*change)(WavLayout&)) {
    change(layout);
    return layout;
}

// Only a block alignment of 2 gives flags 5 and a halved length; 1, 4 and 0 all load as 8-bit with
// flags 0. Where the stated length exceeds the file, the bytes present are counted before halving:
// 11 bytes give 5 samples.
INSTANTIATE_TEST_SUITE_P(
    Files, WavAccepts,
    ::testing::Values(
        AcceptCase{"mono8", vntest::MonoWav(100), 100, 0},
        AcceptCase{"mono8Odd10001", vntest::MonoWav(10001), 10001, 0},
        AcceptCase{"mono16Odd10001", vntest::MonoWav(10001, 2), 5000, 5},
        AcceptCase{"mono16", vntest::MonoWav(64, 2), 32, 5},
        AcceptCase{"align4LoadsAs8Bit", vntest::MonoWav(400, 4), 400, 0},
        AcceptCase{"align0LoadsAs8Bit", vntest::MonoWav(33, 0), 33, 0},
        AcceptCase{"formatBody18",
                   With(vntest::MonoWav(50),
                        [](WavLayout& s) {
                            // Two more bytes after the usual 16 move the sample data from offset
                            // 44 to 46, so a loader with a fixed offset would fail here.
                            s.formatExtension = {0, 0};
                        }),
                   50, 0},
        AcceptCase{"formatBody20With16Bit",
                   With(vntest::MonoWav(50, 2),
                        [](WavLayout& s) {
                            s.formatExtension = {2, 0, 0xAB, 0xCD};
                        }),
                   25, 5},
        AcceptCase{"channelCount0", With(vntest::MonoWav(20), [](WavLayout& s) { s.channels = 0; }),
                   20, 0},
        // Tag, rates and bits per sample make no difference.
        AcceptCase{"otherFieldsIgnored",
                   With(vntest::MonoWav(77, 2),
                        [](WavLayout& s) {
                            // The 16-bit result has to come from the alignment alone: 77 bytes
                            // give 38 whole samples although bitsPerSample says 3.
                            s.formatTag = 0xFFFE;
                            s.rate_hz = 0;
                            s.byteRate = 0xFFFFFFFF;
                            s.bitsPerSample = 3;
                        }),
                   38, 5},
        AcceptCase{"emptyData", vntest::MonoWav(0), 0, 0},
        // A length beyond the end of the file keeps the bytes that are there,
        // so the driver never sizes its copy by a length the file cannot fill.
        AcceptCase{"dataCutShort",
                   With(vntest::MonoWav(10), [](WavLayout& s) { s.dataLength = 900; }), 10, 0},
        AcceptCase{"oneGigabyteClaimedInA4KFile",
                   With(vntest::MonoWav(4096 - 44), [](WavLayout& s) { s.dataLength = 1u << 30; }),
                   4096 - 44, 0},
        AcceptCase{"largestLength16BitKeepsWholeSamples",
                   With(vntest::MonoWav(11, 2), [](WavLayout& s) { s.dataLength = 0xFFFFFFFF; }), 5,
                   5},
        AcceptCase{"oddLengthHalvedDown",
                   With(vntest::MonoWav(10, 2), [](WavLayout& s) { s.dataLength = 9; }), 4, 5}),
    [](const auto& info) { return std::string(info.param.what); });

// One file that must be refused, held as finished bytes because some cases are cut or patched
// after the layout has been written out.
struct RefuseCase {
    const char* what;
    Bytes file;
    const char* message;
};

class WavRefuses : public WavLoad, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(WavRefuses, RefusesWithItsTextAndNothingRegisteredOrAllocated) {
    const RefuseCase& c = GetParam();
    EXPECT_EQ(Load(c.file), nullptr);
    // SetUp cleared VN_LastError, so the text can only come from this load.
    EXPECT_STREQ(VN_LastError, c.message);
    EXPECT_EQ(calls.registers, 0);
    EXPECT_EQ(BlocksAdded(), 0);
}

// The base is a mono 8-bit file of an accepted form, so the change alone accounts for the refusal.
Bytes WavWith(void (*change)(WavLayout&)) {
    return vntest::WavBytes(With(vntest::MonoWav(40), change));
}

INSTANTIATE_TEST_SUITE_P(
    Files, WavRefuses,
    ::testing::Values(
        RefuseCase{"riffId", WavWith([](WavLayout& s) { s.riffId = "RIFX"; }), "Not a WAV file"},
        RefuseCase{"waveId", WavWith([](WavLayout& s) { s.waveId = "AVI "; }), "Not a WAV file"},
        RefuseCase{"formatIdWithoutSpace", WavWith([](WavLayout& s) { s.formatId = "fmt_"; }),
                   "Not a WAV file"},
        RefuseCase{"lowerCaseData", WavWith([](WavLayout& s) { s.dataId = "DATA"; }),
                   "Not a WAV file"},
        RefuseCase{"factBeforeData", WavWith([](WavLayout& s) {
                       // The data id has to follow the format body directly; even a well-formed
                       // chunk in between is not skipped.
                       s.between = vntest::Chunk("fact", {40, 0, 0, 0});
                   }),
                   "Not a WAV file"},
        RefuseCase{"listBeforeData", WavWith([](WavLayout& s) {
                       s.between = vntest::Chunk("LIST", vntest::Pattern(12, 1));
                   }),
                   "Not a WAV file"},
        RefuseCase{"stereo", WavWith([](WavLayout& s) { s.channels = 2; }),
                   "Only mono WAV's are supported"},
        RefuseCase{"manyChannels", WavWith([](WavLayout& s) { s.channels = 0xFFFF; }),
                   "Only mono WAV's are supported"},
        // The data id is checked before the channel count.
        RefuseCase{"stereoThenList", WavWith([](WavLayout& s) {
                       // Both faults are present, so the expected text shows which check ran
                       // first.
                       s.channels = 2;
                       s.between = vntest::Chunk("LIST", {1, 2, 3, 4});
                   }),
                   "Not a WAV file"},
        // A body size near -2^31: the seek wraps in 32 bits to about +2 GB,
        // past the end of the file, where no "data" id is found.
        RefuseCase{"formatBodySizeNearMinimum",
                   [] {
                       Bytes b = vntest::WavBytes(vntest::MonoWav(40));
                       // Bytes 16 to 19 hold the format body size, low byte first. The loader
                       // moves by that size less the 16 bytes already read: 0x80000008 - 16 is
                       // 0x7FFFFFF8, a large forward seek.
                       b[16] = 0x08;
                       b[17] = b[18] = 0;
                       b[19] = 0x80;  // 0x80000008
                       return b;
                   }(),
                   "Not a WAV file"},
        RefuseCase{"empty", {}, "Not a WAV file"},
        RefuseCase{"riffOnly", {'R', 'I', 'F', 'F'}, "Not a WAV file"},
        RefuseCase{"endsBeforeDataId",
                   [] {
                       Bytes b = vntest::WavBytes(vntest::MonoWav(0));
                       // 12 bytes of RIFF header, 8 of chunk header and 16 of format body make 36,
                       // so the file stops just where the data id would begin.
                       b.resize(36);
                       return b;
                   }(),
                   "Not a WAV file"}),
    [](const auto& info) { return std::string(info.param.what); });

// A cut-off file is judged by its own bytes, never by the header of the
// file loaded before it.
TEST_F(WavLoad, CutOffFileAfterAGoodOneIsRefused) {
    const Bytes good = vntest::WavBytes(vntest::MonoWav(30));
    // The cuts fall after "RIFF", after "WAVE", after the format size, after the format body, and
    // one byte short of a whole data id.
    for (std::size_t keep : {4u, 12u, 20u, 36u, 39u}) {
        SCOPED_TRACE(keep);
        SampleRecord* first = Load(good);
        ASSERT_NE(first, nullptr);
        VN_FreeWav(first);
        // The good file has just registered once, so the counter starts again for the cut one.
        calls.registers = 0;
        EXPECT_EQ(Load(Bytes(good.begin(), good.begin() + static_cast<long>(keep))), nullptr);
        EXPECT_STREQ(VN_LastError, "Not a WAV file");
        EXPECT_EQ(calls.registers, 0);
    }
    EXPECT_EQ(BlocksAdded(), 0);
}

// The header's size field of an earlier file must not steer a later, short
// one: after a file whose format body is 12 bytes, "RIFFdata" would
// otherwise pass every check (its own "RIFF", the earlier "WAVE" and "fmt ",
// a seek back by 4 onto its own "data") and register an empty sample.
TEST_F(WavLoad, EarlierHeaderNeverCompletesAShortFile) {
    Bytes earlier;
    vntest::AppendText(earlier, "RIFF");
    vntest::AppendLE32(earlier, 0);
    vntest::AppendText(earlier, "WAVEfmt ");
    vntest::AppendLE32(earlier, 12);
    // Sixteen bytes follow although the size says 12, so the whole 36-byte header is present. The
    // seek back by 4 then lands on zeros at offset 32, and the file is refused.
    vntest::Append(earlier, Bytes(16, 0));  // mono, alignment 0
    vntest::AppendText(earlier, "LIST");
    EXPECT_EQ(Load(earlier), nullptr);
    EXPECT_STREQ(VN_LastError, "Not a WAV file");

    Bytes shortFile;
    vntest::AppendText(shortFile, "RIFFdata");
    // The first refusal left the same text, so it is cleared to make the next check speak for the
    // second load.
    VN_LastError = nullptr;
    EXPECT_EQ(Load(shortFile), nullptr);
    EXPECT_STREQ(VN_LastError, "Not a WAV file");
    EXPECT_EQ(calls.registers, 0);
    EXPECT_EQ(BlocksAdded(), 0);
}

// A missing length counts as zero and gives an empty sample, unlike a missing data id, which is
// refused.
TEST_F(WavLoad, FileEndingBeforeTheDataLengthRegistersLengthZero) {
    Bytes file = vntest::WavBytes(vntest::MonoWav(100));
    file.resize(40);  // ends right after the "data" id
    SampleRecord* sample = Load(file);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->length, 0u);
    EXPECT_EQ(calls.length, 0u);
    VN_FreeWav(sample);
}

// A format body below 16 bytes moves the stream back before the data id.
TEST_F(WavLoad, FormatBodyBelow16MovesBackBeforeTheDataId) {
    Bytes file;
    vntest::AppendText(file, "RIFF");
    vntest::AppendLE32(file, 0);
    vntest::AppendText(file, "WAVEfmt ");
    // The body starts at offset 20, so 14 bytes end it at 34. The loader has read up to 36 and has
    // to go back 2 to find the id.
    vntest::AppendLE32(file, 14);  // tag, channels, rates, alignment: no bits per sample
    vntest::AppendLE16(file, 1);
    vntest::AppendLE16(file, 1);
    vntest::AppendLE32(file, 8000);
    vntest::AppendLE32(file, 16000);
    // Block alignment 2 (16-bit); the data id follows at offset 34, inside
    // the 36 bytes that were read in one piece.
    vntest::AppendLE16(file, 2);
    vntest::AppendText(file, "data");
    vntest::AppendLE32(file, 12);
    vntest::Append(file, vntest::Pattern(12, 5));
    // Guards the hand-built bytes: the alignment is 12 bytes into the body that starts at 20.
    ASSERT_EQ(file[32], 2);
    SampleRecord* sample = Load(file);
    // The id at 34 and the length at 38 put the data at 42, and 12 bytes of 16-bit data make 6
    // samples.
    ExpectSample(sample, file, 42, 6, 5);
    VN_FreeWav(sample);
}

// The WAV sits inside a larger stream, so a seek measured from the start of the file instead of
// the current position would miss it.
TEST_F(WavLoad, ReadWavStartsAtTheStreamsPositionAndLeavesItOpen) {
    WavLayout layout = vntest::MonoWav(300, 2);
    layout.formatExtension = {0, 0};
    const Bytes wav = vntest::WavBytes(layout);
    Bytes stream = vntest::Pattern(1234, 9);
    const std::size_t start = stream.size();
    vntest::Append(stream, wav);
    vntest::AppendText(stream, "after");

    std::FILE* file = PlatformFopen(dir_.Write("bundle.bin", stream).c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, static_cast<long>(start), SEEK_SET), 0);
    SampleRecord* sample = VN_ReadWav(file);
    // The format body of 18 puts the data 46 bytes into the WAV, at 1234 + 46 = 1280 in the
    // stream, and 300 bytes make 150 samples.
    ExpectSample(sample, stream, start + vntest::DataOffset(layout), 150, 5);
    // The stream stands where the driver left it, still open.
    char tail[6] = {};
    // The driver read exactly the 300 data bytes, so the next five are the text behind them. The
    // sixth byte of tail stays zero and ends the string.
    EXPECT_EQ(PlatformFread(tail, 1, 5, file), 5u);
    EXPECT_STREQ(tail, "after");
    PlatformFclose(file);
    VN_FreeWav(sample);
    EXPECT_EQ(BlocksAdded(), 0);
}

struct HandleCase {
    std::int32_t driverResult;
    bool refused;
};

class WavDriverResult : public WavLoad, public ::testing::WithParamInterface<HandleCase> {};

// The low 16 bits of the driver's result are the handle; bit 15 refuses.
TEST_P(WavDriverResult, LowWordIsTheHandleAndBit15Refuses) {
    const HandleCase& c = GetParam();
    // This has to precede the load, because the driver's answer is read during registration.
    calls.registerResult = c.driverResult;
    SampleRecord* sample = Load(vntest::WavBytes(vntest::MonoWav(16)));
    EXPECT_EQ(calls.registers, 1);
    if (c.refused) {
        EXPECT_EQ(sample, nullptr);
        EXPECT_STREQ(VN_LastError, "The DIGITAL driver refused the sample");
        EXPECT_EQ(BlocksAdded(), 0);
        // A refused sample has no handle, so nothing may be released for it.
        EXPECT_TRUE(calls.released.empty());
    } else {
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->handle, static_cast<std::int16_t>(c.driverResult & 0xFFFF));
        EXPECT_GE(sample->handle, 0);
        VN_FreeWav(sample);
        // The release gets the low word and not the full result: 0x10005 was kept as 5 and is
        // released as 5.
        EXPECT_EQ(calls.released, std::vector<std::int32_t>{c.driverResult & 0xFFFF});
    }
}

// The sign of the full result does not decide: -32769 has bit 15 clear and gives handle 0x7FFF,
// while the positive 0x18000 has it set and is refused.
INSTANTIATE_TEST_SUITE_P(Results, WavDriverResult,
                         ::testing::Values(HandleCase{0, false}, HandleCase{1, false},
                                           HandleCase{0x7FFF, false}, HandleCase{0x10005, false},
                                           HandleCase{-32769, false},  // 0xFFFF7FFF
                                           HandleCase{0x8000, true}, HandleCase{0xFFFF, true},
                                           HandleCase{0x18000, true}, HandleCase{-1, true}));

// The text of the earlier failure must be replaced, not kept as the first error.
TEST_F(WavLoad, RefusalAfterAnotherFailureStillSaysTheDriverRefused) {
    EXPECT_EQ(VN_LoadWav(dir_.Path("absent.wav").c_str()), nullptr);
    EXPECT_STREQ(VN_LastError, "Couldn't open wav file");
    calls.registerResult = 0x8000;
    EXPECT_EQ(Load(vntest::WavBytes(vntest::MonoWav(16))), nullptr);
    EXPECT_STREQ(VN_LastError, "The DIGITAL driver refused the sample");
}

// The record has to be allocated before the driver is called; otherwise a failed allocation would
// leave a registered sample that no record owns.
TEST_F(WavLoad, NoMemoryForTheRecordRegistersNothing) {
    PlatformHeapFailAfter(0);
    EXPECT_EQ(Load(vntest::WavBytes(vntest::MonoWav(16))), nullptr);
    PlatformHeapFailNever();
    EXPECT_STREQ(VN_LastError, "Out of memory");
    EXPECT_EQ(calls.registers, 0);
    EXPECT_EQ(BlocksAdded(), 0);
}

TEST_F(WavLoad, FreeWavOfNullCallsNoDriver) {
    VN_DigitalDriver = nullptr;  // a call through the table would crash
    VN_FreeWav(nullptr);
    VN_DigitalDriver = &readingDigital;
    EXPECT_TRUE(calls.released.empty());
}

TEST_F(WavLoad, ForwardersWidenAsTheDriverExpects) {
    // The marker is no real stream, so it may be passed along and compared but never read; that
    // rules out ReadingRegisterSample here.
    std::FILE* const marker = reinterpret_cast<std::FILE*>(0x1234);
    calls.registerResult = -7;
    // RegisterSample: arguments in order, the flag word without its sign.
    struct RecordingOnly {
        // C++ has no local functions, but a static member of a local struct converts to the plain
        // function pointer the table needs.
        static std::int32_t VN_CALL Register(void* stream, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t c, std::uint32_t flags) {
            // The position field is borrowed to hold the pointer's value.
            calls.positionAtRegister = reinterpret_cast<long>(stream);
            calls.length = a;
            calls.third = b;
            calls.fourth = c;
            calls.flags = flags;
            return calls.registerResult;
        }
    };
    // Changing a copy leaves the shared table as the other tests expect it.
    DigitalDriverOps table = readingDigital;
    table.RegisterSample = RecordingOnly::Register;
    VN_DigitalDriver = &table;
    // 0xFFFF has to arrive as 0x0000FFFF; widening it as a signed word would give 0xFFFFFFFF. The
    // result -7 comes back unchanged, since the bit 15 rule is not applied at this level.
    EXPECT_EQ(VN_RegisterSample(marker, 11, 22, 33, 0xFFFF), -7);
    EXPECT_EQ(calls.positionAtRegister, 0x1234);
    EXPECT_EQ(calls.length, 11u);
    EXPECT_EQ(calls.third, 22u);
    EXPECT_EQ(calls.fourth, 33u);
    EXPECT_EQ(calls.flags, 0xFFFFu);
    // ReleaseSample: the handle with its sign.
    VN_ReleaseSample(-2);
    VN_ReleaseSample(0x7FFF);
    // Here the sign is kept: widening without it would turn -2 into 65534. The extra parentheses
    // keep the macro from splitting the list at its comma.
    EXPECT_EQ(calls.released, (std::vector<std::int32_t>{-2, 0x7FFF}));
}

TEST_F(WavLoad, LoadWavClosesTheFileOnEveryPath) {
    // A load that succeeds, one that ends within the header and one refused for its channels; the
    // driver's refusal follows after the loop.
    const Bytes files[] = {vntest::WavBytes(vntest::MonoWav(8)),
                           {'R', 'I', 'F', 'F'},
                           WavWith([](WavLayout& s) { s.channels = 2; })};
    for (const Bytes& file : files) {
        SampleRecord* sample = Load(file);
        // Checked before VN_FreeWav, so the load itself has to have closed the file.
        EXPECT_EQ(vntest::OpenDescriptors(), baselineFds_);
        VN_FreeWav(sample);
    }
    calls.registerResult = 0x8000;
    EXPECT_EQ(Load(files[0]), nullptr);
    EXPECT_EQ(vntest::OpenDescriptors(), baselineFds_);
}

}  // namespace
