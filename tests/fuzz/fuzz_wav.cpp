// Fuzz target for the WAV loader: VN_ReadWav on an open stream of the
// input's bytes, again and again from wherever the driver left the stream
// (images back to back, or a stream that goes on after a refused one), with
// a DIGITAL driver table of this target's own whose RegisterSample reads
// the sample data from the stream as a driver does. Every record is freed.
// Checks: a record as the loader must fill it, every registered sample
// released exactly once, a text for every refusal, and no block of the
// platform heap left behind.
//
// Bytes 4 to 7 of a WAV file (the RIFF size) are never examined by the
// loader, so byte 4 steers the heap and the driver here: bit 7 makes the
// heap refuse every request after the first (byte 4 & 3); bit 6 makes the
// driver refuse samples whose length is odd.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "lib/varnek.h"
#include "platform/heap_faults.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr int kMaxImages = 4;
constexpr std::size_t kKnobByte = 4;
constexpr std::uint8_t kHeapFaultOn = 0x80;
constexpr std::uint8_t kHeapFaultCount = 0x03;
constexpr std::uint8_t kRefuseOddLengths = 0x40;
constexpr std::int32_t kRefused = 0x8000;

struct Driver {
    bool refuseOdd = false;
    std::int32_t nextHandle = 0;
    std::set<std::int32_t> live;
    std::uint32_t lastLength = 0;
    std::uint32_t lastFlags = 0;
    bool failed = false;
};
Driver driver;

std::int32_t VN_CALL FuzzRegisterSample(void* stream, std::uint32_t length, std::uint32_t zero,
                                        std::uint32_t length2, std::uint32_t flags) {
    if (zero != 0 || length2 != length || (flags != 0 && flags != 5)) driver.failed = true;
    driver.lastLength = length;
    driver.lastFlags = flags;
    // Takes the data before returning, up to the end of the stream.
    std::uint64_t left = (flags & VN_SAMPLE_FLAG_16BIT) ? 2ull * length : length;
    std::uint8_t piece[4096];
    while (left > 0) {
        const std::size_t want =
            left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
        const std::size_t got = PlatformFread(piece, 1, want, static_cast<std::FILE*>(stream));
        if (got < want) break;
        left -= got;
    }
    if (driver.refuseOdd && (length & 1) != 0) return kRefused;
    const std::int32_t handle = driver.nextHandle++ & 0x7FFF;
    driver.live.insert(handle);
    return handle;
}

std::int32_t VN_CALL FuzzReleaseSample(std::int32_t handle) {
    if (driver.live.erase(handle) != 1) driver.failed = true;
    return 0;
}

std::int32_t VN_CALL NotUsed() {
    std::abort();
    return 0;
}
std::int32_t VN_CALL NotUsedInit(SetupRecord*, VoiceRecord*, const HostServices*, std::int32_t) {
    std::abort();
    return 0;
}

DigitalDriverOps fuzzDigital = {
    {0, 0, 0, 0}, FuzzRegisterSample, FuzzReleaseSample, NotUsedInit, NotUsed, NotUsed, NotUsed,
    NotUsed};

bool IsWavText(const char* text) {
    static const char* const kTexts[] = {"Not a WAV file", "Only mono WAV's are supported",
                                         "Out of memory", "The DIGITAL driver refused the sample"};
    for (const char* known : kTexts) {
        if (text != nullptr && std::strcmp(text, known) == 0) return true;
    }
    return false;
}

void CheckRecord(const SampleRecord* sample) {
    if (sample->presetWord != 8192 || sample->presetByte != 64) std::abort();
    if (sample->handle < 0 || driver.live.count(sample->handle) != 1) std::abort();
    if (sample->length != driver.lastLength || sample->flags != driver.lastFlags) std::abort();
    if (sample->flags == 5 && sample->length > 0x7FFFFFFFu) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EnsureMachine();
    const std::string& path = fuzz::WriteInput(data, size);
    driver = Driver{};
    const std::uint8_t knob = size > kKnobByte ? data[kKnobByte] : 0;
    driver.refuseOdd = (knob & kRefuseOddLengths) != 0;

    DigitalDriverOps* const saved = VN_DigitalDriver;
    VN_DigitalDriver = &fuzzDigital;
    const long blocksBefore = static_cast<long>(PlatformHeapLiveBlocks());
    if ((knob & kHeapFaultOn) != 0) PlatformHeapFailAfter(knob & kHeapFaultCount);

    std::FILE* stream = PlatformFopen(path.c_str(), "rb");
    if (stream == nullptr) std::abort();
    SampleRecord* samples[kMaxImages] = {};
    for (int i = 0; i < kMaxImages; ++i) {
        VN_LastError = nullptr;
        samples[i] = VN_ReadWav(stream);
        if (samples[i] == nullptr) {
            if (!IsWavText(VN_LastError)) std::abort();
            continue;
        }
        CheckRecord(samples[i]);
    }
    PlatformFclose(stream);
    PlatformHeapFailNever();

    for (SampleRecord* sample : samples) VN_FreeWav(sample);
    if (!driver.live.empty() || driver.failed) std::abort();
    if (static_cast<long>(PlatformHeapLiveBlocks()) != blocksBefore) std::abort();
    VN_DigitalDriver = saved;
    return 0;
}
