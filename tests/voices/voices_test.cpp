// The voice table and the voice calls: which bytes of the shared table each
// call changes, in which order, and with how many stores. Every call runs
// single-stepped over the whole table (StoreTrace), so a stray store, a
// field written in pieces, two fields merged into one store or a hand-over
// out of order all show as a wrong list of stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/varnek.h"
#include "tests/voices/store_trace.h"

namespace {

using vntest::StoreTrace;

struct Field {
    const char* name;
    std::size_t offset;
    std::size_t width;
};
// The record's layout, as the drivers see it.
constexpr Field kFields[] = {
    {"startFlag", 0, 1},    {"playing", 1, 1},
    {"flags", 2, 2},        {"sample", 4, 2},
    {"start", 6, 4},        {"end", 10, 4},
    {"loopStart", 14, 4},   {"loopEnd", 18, 4},
    {"rate", 22, 4},        {"volume", 26, 1},
    {"pan", 27, 1},         {"startMark", 28, 2},
    {"driverState", 30, 4}, {"driverPrivate", 34, 12},
};

constexpr std::size_t kTableBytes = sizeof(VoiceTable);
constexpr std::uint8_t kFill = 0xA5;  // no value a call stores has this byte

// "slot.field" when the step changed exactly one whole field, otherwise a
// description of the bytes it changed.
std::string DescribeStep(const StoreTrace::Step& step) {
    const std::size_t slot = step.front() / VN_VOICE_RECORD_SIZE;
    const std::size_t inRecord = step.front() % VN_VOICE_RECORD_SIZE;
    for (const Field& field : kFields) {
        if (inRecord < field.offset || inRecord >= field.offset + field.width) continue;
        const std::size_t first = slot * VN_VOICE_RECORD_SIZE + field.offset;
        bool whole = step.size() == field.width;
        for (std::size_t i = 0; whole && i < step.size(); ++i) whole = step[i] == first + i;
        std::string text = std::to_string(slot) + "." + field.name;
        if (!whole) {
            text += " (bytes";
            for (std::size_t offset : step) text += " " + std::to_string(offset);
            text += ")";
        }
        return text;
    }
    return "?";
}

template <class Body>
std::vector<std::string> StoresOf(Body&& body) {
    std::vector<std::string> stores;
    for (const auto& step : StoreTrace::Run(VoiceTable, kTableBytes, body)) {
        stores.push_back(DescribeStep(step));
    }
    return stores;
}

std::vector<std::uint8_t> TableBytes() {
    std::vector<std::uint8_t> bytes(kTableBytes);
    for (std::size_t i = 0; i < kTableBytes; ++i) {
        bytes[i] = reinterpret_cast<const volatile std::uint8_t*>(VoiceTable)[i];
    }
    return bytes;
}

void FillTable(std::uint8_t value) {
    for (std::size_t i = 0; i < kTableBytes; ++i) {
        reinterpret_cast<volatile std::uint8_t*>(VoiceTable)[i] = value;
    }
}

// Every byte different from its neighbours and from the fill value.
void FillTablePattern() {
    for (std::size_t i = 0; i < kTableBytes; ++i) {
        reinterpret_cast<volatile std::uint8_t*>(VoiceTable)[i] =
            static_cast<std::uint8_t>((i * 7 + 3) % 251);
    }
}

VoiceRecord Record(int slot) {
    VoiceRecord record;
    std::memcpy(&record, const_cast<const VoiceRecord*>(&VoiceTable[slot]), sizeof record);
    return record;
}

class VoiceTableTest : public ::testing::Test {
  protected:
    void TearDown() override { FillTable(0); }
};

TEST_F(VoiceTableTest, ResetWritesSlots0To30FieldByFieldAndLeavesTheRest) {
    FillTablePattern();
    const std::vector<std::uint8_t> before = TableBytes();
    FillTable(kFill);
    const std::vector<std::string> stores = StoresOf([] { VN_ResetVoices(); });

    std::vector<std::string> expected;
    for (int slot = 0; slot < 31; ++slot) {
        for (const char* name : {"startFlag", "playing", "flags", "sample", "rate", "volume", "pan",
                                 "startMark", "driverState"}) {
            expected.push_back(std::to_string(slot) + "." + name);
        }
    }
    EXPECT_EQ(stores, expected);

    // The values, on a table whose untouched fields hold a pattern.
    for (std::size_t i = 0; i < kTableBytes; ++i) {
        reinterpret_cast<volatile std::uint8_t*>(VoiceTable)[i] = before[i];
    }
    VN_ResetVoices();
    const std::vector<std::uint8_t> after = TableBytes();
    for (int slot = 0; slot < 31; ++slot) {
        SCOPED_TRACE(slot);
        const VoiceRecord r = Record(slot);
        VoiceRecord old;
        std::memcpy(&old, &before[slot * VN_VOICE_RECORD_SIZE], sizeof old);
        EXPECT_EQ(r.startFlag, 0);
        EXPECT_EQ(r.playing, 0);
        EXPECT_EQ(r.flags, 0);
        EXPECT_EQ(r.sample, 0);
        EXPECT_EQ(r.rate, 10000u);
        EXPECT_EQ(r.volume, 0);
        EXPECT_EQ(r.pan, slot % 2 == 0 ? 255 : 0);
        EXPECT_EQ(r.startMark, 0);
        EXPECT_EQ(r.driverState, 0);
        EXPECT_EQ(r.start, old.start);
        EXPECT_EQ(r.end, old.end);
        EXPECT_EQ(r.loopStart, old.loopStart);
        EXPECT_EQ(r.loopEnd, old.loopEnd);
        EXPECT_EQ(0, std::memcmp(r.driverPrivate, old.driverPrivate, sizeof old.driverPrivate));
    }
    // Slot 31 is not part of the reset: its rate stays whatever it was.
    EXPECT_TRUE(std::equal(after.begin() + 31 * VN_VOICE_RECORD_SIZE, after.end(),
                           before.begin() + 31 * VN_VOICE_RECORD_SIZE));
}

TEST_F(VoiceTableTest, SlotThirtyOneOfAFreshTableKeepsRateZero) {
    FillTable(0);  // as at program start
    VN_ResetVoices();
    EXPECT_EQ(Record(30).rate, 10000u);
    EXPECT_EQ(Record(31).rate, 0u);
    EXPECT_EQ(Record(31).pan, 0);
}

TEST_F(VoiceTableTest, EachSetterIsOneStoreOfItsFieldOnly) {
    struct Case {
        const char* field;
        void (*call)(std::uint8_t voice);
        std::uint32_t (*read)(const VoiceRecord&);
        std::uint32_t value;
    };
    const Case cases[] = {
        {"volume", [](std::uint8_t v) { VN_SetVoiceVolume(v, 64); },
         [](const VoiceRecord& r) -> std::uint32_t { return r.volume; }, 64},
        {"pan", [](std::uint8_t v) { VN_SetVoicePan(v, 200); },
         [](const VoiceRecord& r) -> std::uint32_t { return r.pan; }, 200},
        {"rate", [](std::uint8_t v) { VN_SetVoiceRate(v, 0x01023344u); },
         [](const VoiceRecord& r) -> std::uint32_t { return r.rate; }, 0x01023344u},
        {"playing", [](std::uint8_t v) { VN_StopVoice(v); },
         [](const VoiceRecord& r) -> std::uint32_t { return r.playing; }, 0},
    };
    for (const Case& c : cases) {
        for (std::uint8_t voice : {0, 1, 17, 31}) {
            SCOPED_TRACE(std::string(c.field) + " on voice " + std::to_string(voice));
            FillTable(kFill);
            const std::vector<std::string> stores = StoresOf([&] { c.call(voice); });
            EXPECT_EQ(stores, std::vector<std::string>{std::to_string(voice) + "." + c.field});
            EXPECT_EQ(c.read(Record(voice)), c.value);
        }
    }
}

TEST_F(VoiceTableTest, PlayVoiceStoresTheRegionThenBothStartMarks) {
    for (std::uint8_t voice : {0, 5, 31}) {
        SCOPED_TRACE(static_cast<int>(voice));
        FillTable(kFill);
        const std::vector<std::string> stores = StoresOf([&] {
            VN_PlayVoice(voice, 0x1234, 0x01020304u, 0x11121314u, 0x21222324u, 0x31323334u, 0x0102);
        });
        const std::string v = std::to_string(voice) + ".";
        EXPECT_EQ(stores, (std::vector<std::string>{v + "sample", v + "start", v + "end",
                                                    v + "flags", v + "loopStart", v + "loopEnd",
                                                    v + "startFlag", v + "startMark"}));
        const VoiceRecord r = Record(voice);
        EXPECT_EQ(r.sample, 0x1234);
        EXPECT_EQ(r.start, 0x01020304u);
        EXPECT_EQ(r.end, 0x11121314u);
        EXPECT_EQ(r.loopStart, 0x21222324u);
        EXPECT_EQ(r.loopEnd, 0x31323334u);  // loop bit clear: stored past the end as passed
        EXPECT_EQ(r.flags, 0x0102);
        EXPECT_EQ(r.startFlag, 1);
        EXPECT_EQ(r.startMark, 1);
        EXPECT_EQ(r.playing, kFill);  // the driver's to set, never the host's
    }
}

TEST_F(VoiceTableTest, PlayVoiceLowersOnlyALoopEndPastTheEnd) {
    struct Case {
        std::uint16_t flags;
        std::uint32_t end, loopStart, loopEnd, storedLoopEnd;
    };
    const Case cases[] = {
        {0x0008, 1000, 0, 5000, 1000},     // loop bit set: clamped to the end
        {0x0000, 1000, 0, 5000, 5000},     // loop bit clear: kept as passed
        {0x0008, 1000, 0, 0, 0},           // the clamp only lowers
        {0x0008, 1000, 0, 1000, 1000},     // equal to the end: nothing to do
        {0x0008, 1000, 0, 999, 999},       // inside the region: kept
        {0x000D, 1000, 4000, 1001, 1000},  // other bits ride along; loop start is not checked
        {0xFFF7, 1000, 0, 5000, 5000},     // every bit but the loop bit
        {0xFFFF, 0xFFFFFFFFu, 7, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " loop end " << c.loopEnd);
        FillTable(kFill);
        VN_PlayVoice(3, -2, 0, c.end, c.loopStart, c.loopEnd, c.flags);
        const VoiceRecord r = Record(3);
        EXPECT_EQ(r.loopEnd, c.storedLoopEnd);
        EXPECT_EQ(r.loopStart, c.loopStart);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.sample, -2);
    }
}

TEST_F(VoiceTableTest, PlayVoiceWithAnEmptyOrInvertedRegionStoresNothing) {
    struct Region {
        std::uint32_t start, end;
    };
    for (const Region& region : {Region{0, 0}, Region{500, 500}, Region{501, 500},
                                 Region{0xFFFFFFFFu, 0}, Region{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(testing::Message() << region.start << ".." << region.end);
        FillTablePattern();
        VN_PlayVoice(2, 1, 10, 20, 0, 0, 0);  // a voice that was started before
        const std::vector<std::uint8_t> before = TableBytes();
        const std::vector<std::string> stores =
            StoresOf([&] { VN_PlayVoice(2, 7, region.start, region.end, 0, 0, 8); });
        EXPECT_TRUE(stores.empty());
        EXPECT_EQ(TableBytes(), before);
    }
}

TEST_F(VoiceTableTest, StatusReadsThePlayingByteAsTheDriverLeftIt) {
    FillTable(0);
    VN_PlayVoice(4, 1, 0, 100, 0, 0, 0);
    EXPECT_EQ(VN_VoiceStatus(4), 0);  // starting a voice does not make it play
    for (std::uint8_t driverValue : {1, 0x80, 0xFF}) {
        VoiceTable[4].playing = driverValue;  // as the driver would
        EXPECT_EQ(VN_VoiceStatus(4), driverValue);
        EXPECT_EQ(VN_VoiceStatus(5), 0);
    }
    VN_PlayVoice(4, 1, 0, 100, 0, 0, 0);
    EXPECT_EQ(VN_VoiceStatus(4), 0xFF);  // a restart leaves it alone
}

TEST_F(VoiceTableTest, StopVoiceClearsPlayingOnly) {
    FillTable(0);
    VN_PlayVoice(6, 9, 10, 200, 20, 150, 8);
    VoiceTable[6].playing = 1;
    const std::vector<std::uint8_t> before = TableBytes();
    VN_StopVoice(6);
    std::vector<std::uint8_t> expected = before;
    expected[6 * VN_VOICE_RECORD_SIZE + 1] = 0;
    EXPECT_EQ(TableBytes(), expected);
    EXPECT_EQ(VN_VoiceStatus(6), 0);
    EXPECT_EQ(Record(6).startFlag, 1);
    EXPECT_EQ(Record(6).startMark, 1);
}

// Voice numbers past the table are ignored: nothing is stored (a store past
// the table would also stop the sanitizer build here) and the status is 0.
TEST_F(VoiceTableTest, VoiceNumbersFrom32UpTouchNothing) {
    for (int voice : {32, 33, 100, 255}) {
        SCOPED_TRACE(voice);
        FillTablePattern();
        const std::vector<std::uint8_t> before = TableBytes();
        const auto v = static_cast<std::uint8_t>(voice);
        VN_SetVoiceVolume(v, 1);
        VN_SetVoiceRate(v, 2);
        VN_SetVoicePan(v, 3);
        VN_PlayVoice(v, 4, 0, 100, 0, 0, 0);
        VN_StopVoice(v);
        EXPECT_EQ(TableBytes(), before);
        EXPECT_EQ(VN_VoiceStatus(v), 0);
    }
}

}  // namespace
