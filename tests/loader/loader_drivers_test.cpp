// The loader with the real probe driver DLLs: VN_LoadDrivers with every mix
// of good, missing and null drivers, the 16-byte name field, and the probes'
// own behaviour through their tables on a machine in manual time, read back
// from the debug port's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/host_services.h"
#include "drivers/loader.h"
#include "lib/varnek.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "tests/loader/loader_support.h"
#include "tests/support/debug_log.h"
#include "tests/support/machine_fixture.h"

namespace {

using loadertest::kDigitalNoInit;
using loadertest::kDigitalNotFound;
using loadertest::kMidiNoInit;
using loadertest::kMidiNotFound;
using loadertest::Resources;
using loadertest::ScratchDir;

// Marker text put into VN_LastError before a load. Comparing with EXPECT_EQ checks the address, so
// that passes only if the loader left the variable alone, whatever text it might have set.
constexpr char kUnchanged[] = "left as it was";
// What RegisterSample gives back when it takes no sample. As a 32-bit value this is +32768, not a
// negative number, so a test for a result below zero would miss a refusal.
constexpr std::int32_t kRefused = 0x8000;

const char* LastError() {
    return VN_LastError;
}

// Reproduces the "sum=" figure of the probes' log lines. The largest input here is about 70300
// bytes, at most 255 each, so the 32-bit total stays far from wrapping.
std::uint32_t ByteSum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return sum;
}

// Registered during static initialisation, so the environment is in place before the first test
// runs. GoogleTest takes ownership of it and deletes it; the constant exists only to give the call
// a place at namespace scope.
const auto* const kMachine = ::testing::AddGlobalTestEnvironment(
    new vntest::ManualMachineEnvironment(vntest::kSoundDevices));

// Each test runs in a scratch folder holding copies of the probe drivers
// (setup records name files without a folder), with the debug port's log
// in a file of its own.
class ProbeTest : public ::testing::Test {
  protected:
    // The copies are made while the old current folder still holds, then the process moves into
    // the scratch folder so that the bare file names in a setup record resolve there.
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        for (const char* name : {"probedig.drv", "probemid.drv", "probenul.drv"}) {
            std::filesystem::copy_file(std::string(VN_BIN_DIR) + "/" + name, scratch_.File(name));
        }
        // The current folder belongs to the whole process, so the old one is saved before the
        // change and put back in TearDown.
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path());
        // Both pointers are globals that outlive a test. Clearing them keeps a table loaded by an
        // earlier test from satisfying a non-null check in this one.
        VN_DigitalDriver = nullptr;
        VN_MidiDriver = nullptr;
    }
    // Runs before the fixture's members are destroyed, so the process has already left the scratch
    // folder when scratch_ goes away.
    void TearDown() override { std::filesystem::current_path(previous_); }

    // Builds a record that is zero apart from the two names, the 32-bit init value and the flag
    // byte. The probes read the last two to choose how they behave, so a test steers them from
    // here.
    static SetupRecord Setup(const char* digital, const char* midi, std::uint8_t flags = 0,
                             std::uint32_t initValue = 0) {
        SetupRecord setup;
        // The copies below leave out the terminating NUL, so the zero fill is what ends each name.
        std::memset(&setup, 0, sizeof setup);
        // Names of up to 15 characters, ended by a NUL in the field.
        std::memcpy(setup.digitalDriverFile, digital, std::strlen(digital));
        std::memcpy(setup.midiDriverFile, midi, std::strlen(midi));
        // Copied as bytes because the value need not be aligned within the record. With 0x12345678
        // the four bytes are 78 56 34 12 on this little-endian machine.
        std::memcpy(setup.driverBytes3, &initValue, sizeof initValue);  // bytes 3-6
        setup.driverBytes3[4] = flags;                                  // byte 7
        return setup;
    }

    // The log lines written since the last call.
    std::vector<std::string> TakeLog() { return log_.NewLines(); }

    // Puts the bytes in the scratch folder and returns the full path. Tests that load by bare name
    // can ignore the result, because that folder is also the current one.
    std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = scratch_.File(name);
        vntest::WriteBytes(path, bytes);
        return path;
    }

    // Must stay declared before log_, whose initialiser uses it; members are built in declaration
    // order and destroyed in reverse.
    ScratchDir scratch_;
    vntest::DebugLog log_{scratch_};
    std::filesystem::path previous_;
};

// ------------------------------------------------------------ loading

TEST_F(ProbeTest, BothProbesLoadRelocatedAndAnswerThroughTheirTables) {
    SetupRecord setup = Setup("probedig.drv", "probemid.drv");
    VN_LastError = kUnchanged;
    ASSERT_EQ(VN_LoadDrivers(&setup), 1);
    // An address comparison: a successful load must not touch the message at all.
    EXPECT_EQ(LastError(), kUnchanged);
    DigitalDriverOps* digital = VN_DigitalDriver;
    MidiDriverOps* midi = VN_MidiDriver;
    ASSERT_NE(digital, nullptr);
    ASSERT_NE(midi, nullptr);
    // The driver words are the probes' own marks, as their .data holds them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digital->driverWords), 8), "PROBDIGI");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(midi->driverWords), 8), "PROBMIDI");

    // The calls reach relocated code that reaches relocated data: the
    // operation names come from a table of addresses into another section.
    VoiceRecord voices[VN_VOICE_COUNT] = {};
    // With a zero flag byte the DIGITAL probe returns the count it was asked for, here 4.
    EXPECT_EQ(digital->Init(&setup, voices, VN_HostServices(), 4), 4);
    EXPECT_EQ(midi->Init(&setup, voices, VN_HostServices(), digital), 1);
    EXPECT_EQ(digital->StartOutput(), 1);
    EXPECT_EQ(midi->SetTickRate(120), 1);
    // This is the first read of the log, so it covers the loading too. The exact list shows that
    // only the four calls logged something, and in call order.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"DIGITAL Init 4", "MIDI Init",
                                                   "DIGITAL StartOutput", "MIDI SetTickRate 120"}));
}

// Each case has at least one driver that fails, and checks that the other is still loaded: one bad
// file does not stop the attempt on the other kind.
TEST_F(ProbeTest, LoadDriversWithFailingFiles) {
    // A fixture driver without InitDriver_ in its exports.
    petest::Image noEntry = loadertest::FixtureImage();
    // Section 4 of the fixture image is .edata. Its replacement is a valid export table that names
    // only "Other", so the file loads as an image and fails later, at the lookup of the entry.
    noEntry.sections[4].raw =
        petest::ExportData(loadertest::kEdataRva, {{"Other", loadertest::kTextRva}}).raw;
    WriteBytes("noentry.drv", petest::Build(noEntry).file);
    // 0x4D is the letter M, so the file begins "MM" instead of "MZ" and is turned down as no image
    // at all.
    WriteBytes("garbage.drv", std::vector<std::uint8_t>(300, 0x4D));

    struct Case {
        const char* digital;
        const char* midi;
        bool digitalLoads;
        bool midiLoads;
        const char* error;  // kUnchanged: no message set
    };
    // The DIGITAL driver is tried first, so when both fail the MIDI text is the one left standing,
    // as with "noentry.drv" and "garbage.drv". The probenul.drv rows fail without any text,
    // because its entry runs but returns no table. An empty name gives the ordinary not-found
    // text.
    const Case cases[] = {
        {"absent.drv", "probemid.drv", false, true, kDigitalNotFound},
        {"garbage.drv", "probemid.drv", false, true, kDigitalNotFound},
        {"noentry.drv", "probemid.drv", false, true, kDigitalNoInit},
        {"probedig.drv", "absent.drv", true, false, kMidiNotFound},
        {"absent.drv", "absent.drv", false, false, kMidiNotFound},
        {"noentry.drv", "garbage.drv", false, false, kMidiNotFound},
        {"probenul.drv", "probemid.drv", false, true, kUnchanged},
        {"probedig.drv", "probenul.drv", true, false, kUnchanged},
        {"", "probemid.drv", false, true, kDigitalNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.digital) + " + " + c.midi);
        SetupRecord setup = Setup(c.digital, c.midi);
        // Both pointers are overwritten on every call, with null on failure.
        VN_DigitalDriver = reinterpret_cast<DigitalDriverOps*>(&setup);
        // The record's own address serves as a non-null dummy. If the loader left a pointer alone
        // on failure, the null checks below would see the dummy and fail.
        VN_MidiDriver = reinterpret_cast<MidiDriverOps*>(&setup);
        VN_LastError = kUnchanged;
        // Counted just before the call, so a file left open on any failure path shows up as a
        // higher count afterwards.
        const int descriptors = loadertest::OpenDescriptors();
        EXPECT_EQ(VN_LoadDrivers(&setup), 0);
        EXPECT_EQ(loadertest::OpenDescriptors(), descriptors);
        EXPECT_EQ(VN_DigitalDriver != nullptr, c.digitalLoads);
        EXPECT_EQ(VN_MidiDriver != nullptr, c.midiLoads);
        // Compares text rather than address, since the loader's messages are matched by content;
        // the marker has a text of its own and so still stands for "not set".
        EXPECT_STREQ(LastError(), c.error);
        // Reads a slot through the pointer, which shows that it leads to a filled table and not
        // merely to something non-null.
        if (c.midiLoads) {
            EXPECT_NE(VN_MidiDriver->SetVolume, nullptr);
        }
    }
}

TEST_F(ProbeTest, ANameFillingTheWholeFieldIsUsedWithoutTheFieldAfterIt) {
    // 16 characters, no NUL in the field; the MIDI field follows directly.
    std::filesystem::copy_file("probedig.drv", "probedigital.drv");
    SetupRecord setup = Setup("", "probemid.drv");
    // Copies exactly the 16 characters of "probedigital.drv". Read as a plain C string, the name
    // would run on into the next field as "probedigital.drvprobemid.drv", a file that does not
    // exist, and the load would fail.
    std::memcpy(setup.digitalDriverFile, "probedigital.drv", VN_DRIVER_NAME_FIELD);
    VN_LastError = kUnchanged;
    EXPECT_EQ(VN_LoadDrivers(&setup), 1);
    EXPECT_EQ(LastError(), kUnchanged);
    EXPECT_NE(VN_DigitalDriver, nullptr);

    // Also 16 characters, but no such file exists, so only the MIDI half fails. The DIGITAL name
    // is still the unended one and must load a second time.
    std::memcpy(setup.midiDriverFile, "probemidinot.drv", VN_DRIVER_NAME_FIELD);
    EXPECT_EQ(VN_LoadDrivers(&setup), 0);
    EXPECT_STREQ(LastError(), kMidiNotFound);
    EXPECT_NE(VN_DigitalDriver, nullptr);
}

// A fixture driver whose InitDriver_ returns its .data block as an
// operation table of `tableBytes`: the driver's own words, then slots that
// each hold the (relocated) address of its code, except `nullSlotAt`.
petest::Bytes TableDriver(std::uint32_t tableBytes, std::uint32_t nullSlotAt) {
    loadertest::FixtureParts parts = loadertest::MakeFixtureParts();
    // Replaces the whole block, so the raw size of .data equals the table size and a shorter table
    // really ends where its block ends.
    parts.data.raw.assign(tableBytes, 0);
    std::vector<std::uint16_t> fixups;
    // The driver's own words take the first 0x10 bytes and stay zero; the slots follow, four bytes
    // each. A size of 0x30 therefore gives eight slots, at 0x10 to 0x2C.
    for (std::uint32_t at = 0x10; at < tableBytes; at += 4) {
        // The slot keeps its zero and gets no fix-up, so it is still null after relocation. A
        // value of 0 matches no slot, because the loop starts at 0x10.
        if (at == nullSlotAt) continue;
        // The stored value is an address under the preferred image base. The fix-up noted on the
        // next line makes the loader replace it with the address in the real code block.
        petest::Put32(parts.data.raw, at, loadertest::kImageBase + loadertest::kTextRva);
        fixups.push_back(petest::HighLow(static_cast<std::uint16_t>(at)));
    }
    // The fix-up at .text offset 1 is for the address inside the entry's own code, which lets it
    // return the .data block. Without it the entry would return an address that was not relocated.
    parts.reloc.raw = petest::RelocData(
        {{loadertest::kTextRva, {petest::HighLow(1)}}, {loadertest::kDataRva, fixups}});
    return petest::Build(loadertest::ImageOf(parts)).file;
}

// The library never calls through a null slot: VN_LoadDrivers refuses a
// table with one (as a driver of the other kind gives: a DIGITAL table is
// one slot shorter than a MIDI table) or one that does not lie wholly in the
// driver's own blocks, with the driver's initiation-data text, and keeps no
// pointer to it. The single-file loaders still hand back what InitDriver_
// returned.
TEST_F(ProbeTest, LoadDriversRefusesATableWithANullSlot) {
    constexpr std::uint32_t kNone = 0;
    struct Case {
        const char* what;
        std::uint32_t tableBytes;
        std::uint32_t nullSlotAt;
        bool digitalTaken;
        bool midiTaken;
    };
    // A DIGITAL table has seven slots and ends at 0x2C; a MIDI table has an eighth there. A null
    // at 0x2C thus lies outside the DIGITAL table and spoils only the MIDI use, while a null at
    // 0x28 or 0x10 spoils both. A block of 0x20 bytes ends after four slots, too short for either
    // kind.
    const Case cases[] = {
        {"a whole MIDI-sized table", sizeof(MidiDriverOps), kNone, true, true},
        {"SetTickRate null", sizeof(MidiDriverOps), 0x2C, true, false},
        {"Tick null", sizeof(MidiDriverOps), 0x28, false, false},
        {"the first slot null", sizeof(MidiDriverOps), 0x10, false, false},
        {"a DIGITAL-sized table, the block ending with it", sizeof(DigitalDriverOps), kNone, true,
         false},
        {"a table cut inside its slots", 0x20, kNone, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file name is rewritten for each case, so a case sees its own table only because
        // the loader reads the file again on every call.
        WriteBytes("table.drv", TableDriver(c.tableBytes, c.nullSlotAt));
        // The partner is a good probe in both halves of the loop, so the result depends on
        // table.drv alone.
        SetupRecord setup = Setup("table.drv", "probemid.drv");
        VN_LastError = kUnchanged;
        EXPECT_EQ(VN_LoadDrivers(&setup), c.digitalTaken ? 1 : 0);
        EXPECT_EQ(VN_DigitalDriver != nullptr, c.digitalTaken);
        EXPECT_STREQ(LastError(), c.digitalTaken ? kUnchanged : kDigitalNoInit);

        // The same file now takes the MIDI role, where the longer table is required.
        setup = Setup("probedig.drv", "table.drv");
        VN_LastError = kUnchanged;
        EXPECT_EQ(VN_LoadDrivers(&setup), c.midiTaken ? 1 : 0);
        EXPECT_EQ(VN_MidiDriver != nullptr, c.midiTaken);
        EXPECT_STREQ(LastError(), c.midiTaken ? kUnchanged : kMidiNoInit);

        // The single-file loader makes no check of the slots, so it returns a table even in the
        // cases refused above. A caller that uses it has to check the slots itself.
        EXPECT_NE(VN_LoadMidiDriver("table.drv"), nullptr);
    }
}

// Our own DIGITAL driver named as the MIDI driver: its table has no
// SetTickRate, so the library refuses it instead of calling through null.
TEST_F(ProbeTest, LoadDriversRefusesOurDigitalDriverAsTheMidiDriver) {
    // SetUp copies only the probes, so this driver is brought in here under its own name.
    std::filesystem::copy_file(std::string(VN_BIN_DIR) + "/vnsb16.drv",
                               scratch_.File("vnsb16.drv"));
    SetupRecord setup = Setup("probedig.drv", "vnsb16.drv");
    VN_LastError = kUnchanged;
    EXPECT_EQ(VN_LoadDrivers(&setup), 0);
    // The refusal affects only the MIDI side; the DIGITAL probe stays loaded and published
    // although the call returned 0.
    EXPECT_NE(VN_DigitalDriver, nullptr);
    EXPECT_EQ(VN_MidiDriver, nullptr);
    EXPECT_STREQ(LastError(), kMidiNoInit);
}

TEST_F(ProbeTest, ProbeNulReturnsNoTableAndSetsNoMessage) {
    VN_LastError = kUnchanged;
    // The entry is found and runs, so the loader has no failure of its own to report and passes
    // the null on. Callers must test the pointer, not the message, to learn whether they have a
    // driver.
    EXPECT_EQ(VN_LoadDigitalDriver("probenul.drv"), nullptr);
    EXPECT_EQ(VN_LoadMidiDriver("probenul.drv"), nullptr);
    EXPECT_EQ(LastError(), kUnchanged);
}

// ------------------------------------------------------------ the DIGITAL probe

TEST_F(ProbeTest, DigitalInitAndStartFollowTheSetupBytes) {
    struct Case {
        std::uint8_t flags;
        std::uint32_t initValue;
        std::int32_t wanted;
        std::int32_t initResult;
        std::int32_t startResult;
    };
    // Without the init-value flag Init echoes the wanted count and ignores the stored value, as
    // with 0x12345678 and 4. With the flag it returns the stored value, so 0xFFFFFFFF comes back
    // as -1 when read as signed. The start flag changes only StartOutput's result, and the two
    // flags work together.
    const Case cases[] = {
        {0, 0x12345678, 4, 4, 1},
        {0, 0, -1, -1, 1},
        {VN_PROBE_FLAG_INIT_VALUE, 65536, 4, 65536, 1},
        {VN_PROBE_FLAG_INIT_VALUE, 0, 4, 0, 1},
        {VN_PROBE_FLAG_START_FAILS, 0, 8, 8, 0},
        {VN_PROBE_FLAG_INIT_VALUE | VN_PROBE_FLAG_START_FAILS, 0xFFFFFFFF, 2, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        // Loaded afresh for each case, so nothing that Init stored in the case before can carry
        // over.
        DigitalDriverOps* digital = VN_LoadDigitalDriver("probedig.drv");
        ASSERT_NE(digital, nullptr);
        SetupRecord setup = Setup("probedig.drv", "probemid.drv", c.flags, c.initValue);
        VoiceRecord voices[VN_VOICE_COUNT] = {};
        EXPECT_EQ(digital->Init(&setup, voices, VN_HostServices(), c.wanted), c.initResult);
        EXPECT_EQ(digital->StartOutput(), c.startResult);
        // The log shows the count asked for, not the result: the case that returns 65536 still
        // logs "DIGITAL Init 4".
        EXPECT_EQ(TakeLog(), (std::vector<std::string>{"DIGITAL Init " + std::to_string(c.wanted),
                                                       "DIGITAL StartOutput"}));
    }
}

TEST_F(ProbeTest, DigitalRegisterSampleReadsTheDataThroughTheHostStream) {
    std::vector<std::uint8_t> data(1000);
    // The multiplier is odd, so any 256 bytes in a row are all different. The bytes start 11, 48,
    // 85, 122, 159, and reading one too many or too few changes both the sum and the next byte.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::string path = WriteBytes("sample.raw", data);
    struct Case {
        std::uint32_t length;
        std::uint32_t flags;
        std::uint8_t probeFlags;
        std::uint32_t bytesRead;  // what the driver takes from the stream
    };
    // The third case asks for 700 two-byte samples, 1400 bytes, but only 1000 exist, and the short
    // read is still accepted. A length of 0 reads nothing yet yields a handle, and a refusing
    // probe reads its 10 bytes before it refuses.
    const Case cases[] = {
        {5, 0, 0, 5},      {300, 5, 0, 600},  // 16-bit: two bytes a sample
        {700, 5, 0, 1000},                    // the stream ends first
        {0, 0, 0, 0},      {10, 0, VN_PROBE_FLAG_REFUSE_SAMPLES, 10},
    };
    DigitalDriverOps* digital = nullptr;
    // Differs from the first case's flags, so the first round always loads a driver.
    std::uint8_t probeFlags = 0xFF;
    std::int32_t handle = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Cases with equal flags share one loaded driver, which is what lets the test see the
        // handles count up as 1, 2, 3, 4.
        if (c.probeFlags != probeFlags) {
            digital = VN_LoadDigitalDriver("probedig.drv");
            ASSERT_NE(digital, nullptr);
            SetupRecord setup = Setup("", "", c.probeFlags);
            VoiceRecord voices[VN_VOICE_COUNT] = {};
            digital->Init(&setup, voices, VN_HostServices(), 4);
            probeFlags = c.probeFlags;
            handle = 0;
            // Drops the "DIGITAL Init" line so that the check below sees only RegisterSample.
            TakeLog();
        }
        std::FILE* stream = PlatformFopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        const std::int32_t got = digital->RegisterSample(stream, c.length, 0, c.length, c.flags);
        // The stream is left just past what the driver read.
        const int next = PlatformFgetc(stream);
        PlatformFclose(stream);
        // After the 5-byte case the next byte must be data[5], that is 5 * 37 + 11 = 196. When all
        // 1000 bytes were taken, the stream must be at its end.
        EXPECT_EQ(next, c.bytesRead < data.size() ? data[c.bytesRead] : EOF);
        const std::vector<std::uint8_t> read(data.begin(), data.begin() + c.bytesRead);
        // The handle moves on only for an accepted sample, and it is raised before use, so the
        // first one is 1.
        const std::int32_t expected =
            (c.probeFlags & VN_PROBE_FLAG_REFUSE_SAMPLES) ? kRefused : ++handle;
        EXPECT_EQ(got, expected);
        // The first case must log "DIGITAL RegisterSample 5 0 5 0 sum=425 1": the four numbers
        // passed after the stream, the sum of the bytes read, and the result.
        EXPECT_EQ(TakeLog(),
                  (std::vector<std::string>{
                      "DIGITAL RegisterSample " + std::to_string(c.length) + " 0 " +
                      std::to_string(c.length) + " " + std::to_string(c.flags) +
                      " sum=" + std::to_string(ByteSum(read)) + " " + std::to_string(expected)}));
    }
    // A negative handle is accepted as it is; the probe logs it and returns 0.
    EXPECT_EQ(digital->ReleaseSample(-1), 0);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"DIGITAL ReleaseSample -1"}));
}

TEST_F(ProbeTest, DigitalTickReportsStartedVoicesOnceAndCountsTicks) {
    for (std::uint8_t probeFlags : {std::uint8_t{0}, std::uint8_t{VN_PROBE_FLAG_REPORT_TICKS}}) {
        SCOPED_TRACE(static_cast<int>(probeFlags));
        DigitalDriverOps* digital = VN_LoadDigitalDriver("probedig.drv");
        ASSERT_NE(digital, nullptr);
        SetupRecord setup = Setup("", "", probeFlags);
        VoiceRecord voices[VN_VOICE_COUNT] = {};
        digital->Init(&setup, voices, VN_HostServices(), 4);
        TakeLog();
        // The per-tick line appears only with the flag set; the voice lines are expected in both
        // rounds.
        const std::vector<std::string> tick =
            probeFlags ? std::vector<std::string>{"DIGITAL Tick"} : std::vector<std::string>{};

        // The values are chosen for their ranges: -2 must print as signed, and 4000000000 lies
        // above the signed 32-bit limit, so it must print as unsigned.
        VoiceRecord& first = voices[3];
        first.sample = -2;
        first.start = 10;
        first.end = 4000000000u;
        first.loopStart = 20;
        first.loopEnd = 30;
        first.flags = 13;
        first.rate = 11025;
        first.volume = 64;
        first.pan = 255;
        first.startFlag = 1;
        // The low byte is zero, so a driver that looked at that byte alone would miss this mark;
        // slot 31 uses 1 to cover the other half.
        first.startMark = 0x0100;  // any non-zero value is a mark
        voices[31] = first;
        voices[31].sample = 7;
        voices[31].startMark = 1;
        // Taken before Tick, since the driver works directly on the array handed to Init.
        const VoiceRecord before3 = voices[3];
        EXPECT_EQ(digital->Tick(), 0);
        // The tick line comes before the voice lines, and the voices follow in slot order.
        // startFlag has no place in the line; only the memory comparison below covers it.
        std::vector<std::string> expected = tick;
        expected.push_back("DIGITAL Voice 3 -2 10 4000000000 20 30 13 11025 64 255");
        expected.push_back("DIGITAL Voice 31 7 10 4000000000 20 30 13 11025 64 255");
        EXPECT_EQ(TakeLog(), expected);
        // The mark is cleared, and nothing else of the slot is written.
        EXPECT_EQ(voices[3].startMark, 0);
        EXPECT_EQ(voices[31].startMark, 0);
        // Putting the old mark back into a copy leaves any other changed byte as the only possible
        // difference.
        VoiceRecord after3 = voices[3];
        after3.startMark = before3.startMark;
        EXPECT_EQ(std::memcmp(&after3, &before3, sizeof after3), 0);

        // The marks are now zero, so a voice is reported again only after its mark is set anew.
        digital->Tick();
        EXPECT_EQ(TakeLog(), tick);  // reported once only
        EXPECT_EQ(digital->StopOutput(), 0);
        EXPECT_EQ(digital->Close(), 0);
        // Both ticks are counted whether or not the flag makes them visible in the log.
        EXPECT_EQ(TakeLog(),
                  (std::vector<std::string>{"DIGITAL StopOutput", "DIGITAL Close ticks=2"}));
    }
}

// ------------------------------------------------------------ the MIDI probe

TEST_F(ProbeTest, MidiInitAndVolumeFollowTheSetupBytes) {
    struct Case {
        std::uint8_t flags;
        std::int32_t initResult;
        std::vector<std::pair<std::int32_t, std::int32_t>> volumes;  // value, result
    };
    // Without flags the accepted range is 0 to 128, both ends included; -1 and 129 are just
    // outside. The any-volume flag lifts both limits. With the init-fails flag Init returns 0, but
    // SetVolume still applies the normal range afterwards: 64 is taken and 200 is not.
    const Case cases[] = {
        {0, 1, {{0, 1}, {128, 1}, {50, 1}, {-1, 0}, {129, 0}, {-32768, 0}}},
        {VN_PROBE_FLAG_ANY_VOLUME, 1, {{-1, 1}, {129, 1}, {32767, 1}}},
        {VN_PROBE_FLAG_MIDI_INIT_FAILS, 0, {{64, 1}, {200, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        MidiDriverOps* midi = VN_LoadMidiDriver("probemid.drv");
        ASSERT_NE(midi, nullptr);
        SetupRecord setup = Setup("", "", c.flags);
        VoiceRecord voices[VN_VOICE_COUNT] = {};
        // The MIDI probe accepts a null DIGITAL table, so it can be tested alone.
        EXPECT_EQ(midi->Init(&setup, voices, VN_HostServices(), nullptr), c.initResult);
        std::vector<std::string> expected = {"MIDI Init"};
        for (const auto& [value, result] : c.volumes) {
            EXPECT_EQ(midi->SetVolume(value), result) << value;
            // A refused volume is logged in the same way as an accepted one; only the result tells
            // them apart.
            expected.push_back("MIDI SetVolume " + std::to_string(value));
        }
        EXPECT_EQ(TakeLog(), expected);
    }
}

TEST_F(ProbeTest, MidiPlaySongReportsTheSongAndTicksAreCounted) {
    for (std::uint8_t probeFlags : {std::uint8_t{0}, std::uint8_t{VN_PROBE_FLAG_REPORT_TICKS}}) {
        SCOPED_TRACE(static_cast<int>(probeFlags));
        MidiDriverOps* midi = VN_LoadMidiDriver("probemid.drv");
        ASSERT_NE(midi, nullptr);
        SetupRecord setup = Setup("", "", probeFlags);
        VoiceRecord voices[VN_VOICE_COUNT] = {};
        midi->Init(&setup, voices, VN_HostServices(), nullptr);
        const std::vector<std::string> tick =
            probeFlags ? std::vector<std::string>{"MIDI Tick"} : std::vector<std::string>{};

        // The second track is longer than 65535 bytes on purpose: a length cut to 16 bits would be
        // 4464 and give a different sum.
        std::vector<std::uint8_t> track0(300), track1(70000);
        for (std::size_t i = 0; i < track0.size(); ++i) track0[i] = static_cast<std::uint8_t>(i);
        for (std::size_t i = 0; i < track1.size(); ++i)
            track1[i] = static_cast<std::uint8_t>(i * 3);
        SongRecord song;
        std::memset(&song, 0, sizeof song);
        // Track lengths are stored high byte first: 0x01 * 256 + 0x2C = 300, and below 0x01 *
        // 65536 + 0x11 * 256 + 0x70 = 70000. They must agree with the vectors, as the probe gets
        // only a bare pointer for each track.
        const std::uint8_t header0[8] = {'M', 'T', 'r', 'k', 0, 0, 0x01, 0x2C};     // 300
        const std::uint8_t header1[8] = {'M', 'T', 'r', 'k', 0, 0x01, 0x11, 0x70};  // 70000
        std::memcpy(song.chunkHeaders[0], header0, 8);
        std::memcpy(song.chunkHeaders[1], header1, 8);
        // The song only points at the vectors, which therefore have to live until the song is
        // stopped.
        song.tracks[0] = track0.data();
        song.tracks[1] = track1.data();
        song.trackCount = 2;
        // The largest 16-bit value; the log must show 65535 and not -1.
        song.division = 0xFFFF;
        InstrumentBank bank;
        std::memset(&bank, 0, sizeof bank);
        // The three bytes set here add up to 200 + 55 + 1 = 256, so a sum kept in a single byte
        // would show 0.
        bank.byte31[0] = 200;
        bank.set2Data[128][15] = 55;  // the last byte counts too
        bank.set1Data[3][1] = 1;

        // This tick comes before the song. It counts towards the total that Close reports, 4, but
        // not towards the 3 that StopSong reports.
        EXPECT_EQ(midi->Tick(), 0);
        EXPECT_EQ(midi->PlaySong(&song, &bank), 1);
        for (int i = 0; i < 3; ++i) midi->Tick();
        EXPECT_EQ(midi->SongAux(), 3);
        EXPECT_EQ(midi->StopSong(), 1);
        EXPECT_EQ(midi->Close(), 0);
        std::vector<std::string> expected = {"MIDI Init"};
        expected.insert(expected.end(), tick.begin(), tick.end());
        // The expected sum covers both tracks in full, so it also shows that the probe took its
        // lengths from the chunk headers.
        expected.push_back("MIDI PlaySong tracks=2 division=65535 sum=" +
                           std::to_string(ByteSum(track0) + ByteSum(track1)) + " bank=256");
        for (int i = 0; i < 3; ++i) expected.insert(expected.end(), tick.begin(), tick.end());
        expected.push_back("MIDI SongAux");
        expected.push_back("MIDI StopSong ticks=3");
        expected.push_back("MIDI Close ticks=4");
        EXPECT_EQ(TakeLog(), expected);
    }
}

// ------------------------------------------------------------ before Init

TEST_F(ProbeTest, EveryOperationBeforeInitIsHarmlessAndSilent) {
    // Both probes are loaded but not initialised, so they have been given no record, voices or
    // host services.
    DigitalDriverOps* digital = VN_LoadDigitalDriver("probedig.drv");
    MidiDriverOps* midi = VN_LoadMidiDriver("probemid.drv");
    ASSERT_NE(digital, nullptr);
    ASSERT_NE(midi, nullptr);
    // The stream is null as well: the probe must refuse before it tries to read.
    EXPECT_EQ(digital->RegisterSample(nullptr, 100, 0, 100, 0), kRefused);
    EXPECT_EQ(digital->ReleaseSample(1), 0);
    EXPECT_EQ(digital->StartOutput(), 0);
    EXPECT_EQ(digital->Tick(), 0);
    EXPECT_EQ(digital->StopOutput(), 0);
    EXPECT_EQ(digital->Close(), 0);
    // Null song and bank are acceptable here only because the call returns 0 before it looks at
    // them.
    EXPECT_EQ(midi->PlaySong(nullptr, nullptr), 0);
    EXPECT_EQ(midi->Tick(), 0);
    EXPECT_EQ(midi->StopSong(), 0);
    EXPECT_EQ(midi->SongAux(), 0);
    EXPECT_EQ(midi->SetVolume(64), 0);
    EXPECT_EQ(midi->SetTickRate(120), 0);
    EXPECT_EQ(midi->Close(), 0);
    // An empty log shows that none of the calls above, nor the loading, wrote a line.
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

}  // namespace
