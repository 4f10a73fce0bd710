// Mono WAV samples: the RIFF header is checked, the sample's length and flag
// word worked out, and the sample registered with the DIGITAL driver, which
// reads the data itself from the open stream before RegisterSample returns.
// The library keeps none of the sample data; the SampleRecord it hands out
// names the driver's sample by its handle.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/varnek.h"

namespace {

const char kWavNotOpened[] = "Couldn't open wav file";
const char kNotAWav[] = "Not a WAV file";
const char kNotMono[] = "Only mono WAV's are supported";
const char kNoRecordMemory[] = "Out of memory";
const char kSampleRefused[] = "The DIGITAL driver refused the sample";

// The first 36 bytes of the file, read in one piece (little-endian).
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kRiffIdOffset = 0;
constexpr std::size_t kWaveIdOffset = 8;
constexpr std::size_t kFormatIdOffset = 12;
constexpr std::size_t kFormatBodySizeOffset = 16;
constexpr std::size_t kChannelCountOffset = 22;
constexpr std::size_t kBlockAlignOffset = 32;
constexpr std::size_t kIdSize = 4;
// Bytes of the format chunk's body that the header read already took.
constexpr std::int32_t kFormatBodyRead = 16;
constexpr std::uint16_t kMaxChannels = 1;
constexpr std::uint16_t kBlockAlign16Bit = 2;

constexpr std::uint16_t kFlags8Bit = 0;
constexpr std::uint16_t kFlags16Bit = VN_SAMPLE_FLAG_16BIT | VN_SAMPLE_FLAG_SIGNED;  // 5
constexpr std::uint16_t kPresetWord = 8192;
constexpr std::uint8_t kPresetByte = 64;
constexpr std::uint16_t kHandleRefused = 0x8000;  // bit 15 of RegisterSample's result

// Working areas shared by every call: VN_ReadWav is not reentrant (it runs on
// the main line only).
std::uint8_t wavHeader[kHeaderSize];
std::uint8_t dataId[kIdSize];

std::uint16_t Le16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::int32_t Le32(const std::uint8_t* bytes) {
    const std::uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                (static_cast<std::uint32_t>(bytes[3]) << 24);
    return static_cast<std::int32_t>(value);
}

// The seek from the end of the 36 header bytes to the end of the format
// chunk: the body size less the 16 body bytes already read, in 32-bit
// arithmetic that wraps (a size near -2^31 must not overflow).
std::int32_t SeekPastFormatBody(std::int32_t bodySize) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bodySize) -
                                     static_cast<std::uint32_t>(kFormatBodyRead));
}

bool IdIs(const std::uint8_t* bytes, const char* id) {
    return std::memcmp(bytes, id, kIdSize) == 0;
}

bool HasRiffHeader() {
    return IdIs(wavHeader + kRiffIdOffset, "RIFF") && IdIs(wavHeader + kWaveIdOffset, "WAVE") &&
           IdIs(wavHeader + kFormatIdOffset, "fmt ");
}

SampleRecord* Fail(const char* message) {
    VN_LastError = message;
    return nullptr;
}

}  // namespace

SampleRecord* VN_LoadWav(const char* name) {
    std::FILE* const stream = PlatformFopen(name, "rb");
    if (stream == nullptr) return Fail(kWavNotOpened);
    SampleRecord* const sample = VN_ReadWav(stream);
    PlatformFclose(stream);
    return sample;
}

SampleRecord* VN_ReadWav(std::FILE* stream) {
    // A stream that ends early leaves zeros in the working areas, never the
    // bytes of an earlier file, so a cut-off header is refused.
    std::memset(wavHeader, 0, sizeof wavHeader);
    PlatformFread(wavHeader, 1, kHeaderSize, stream);
    if (!HasRiffHeader()) return Fail(kNotAWav);

    // Skip the rest of the format chunk (or move back, for a body shorter
    // than the 16 bytes already read). Only relative seeks: the image may
    // start anywhere in the stream.
    PlatformFseekCurrent(stream, SeekPastFormatBody(Le32(wavHeader + kFormatBodySizeOffset)));

    // The data chunk must follow at once; no other chunk is skipped.
    std::memset(dataId, 0, sizeof dataId);
    PlatformFread(dataId, 1, kIdSize, stream);
    if (!IdIs(dataId, "data")) return Fail(kNotAWav);
    if (Le16(wavHeader + kChannelCountOffset) > kMaxChannels) return Fail(kNotMono);

    auto* const sample = static_cast<SampleRecord*>(PlatformCalloc(1, sizeof(SampleRecord)));
    if (sample == nullptr) return Fail(kNoRecordMemory);
    sample->presetWord = kPresetWord;
    sample->presetByte = kPresetByte;
    // The data chunk's byte length goes straight into the record; a stream
    // that ends here leaves it 0.
    PlatformFread(reinterpret_cast<std::uint8_t*>(sample) + offsetof(SampleRecord, length), 1,
                  sizeof(std::uint32_t), stream);
    // A length beyond the end of the file keeps the bytes that are there:
    // the driver sizes its copy of the sample by it.
    const long long bytesLeft = PlatformStreamBytesLeft(stream);
    if (bytesLeft >= 0 && sample->length > static_cast<unsigned long long>(bytesLeft)) {
        sample->length = static_cast<std::uint32_t>(bytesLeft);
    }
    if (Le16(wavHeader + kBlockAlignOffset) == kBlockAlign16Bit) {
        sample->flags = kFlags16Bit;
        sample->length = sample->length >> 1;  // bytes to 16-bit samples
    } else {
        sample->flags = kFlags8Bit;
    }

    // The stream stands at the first data byte: the driver reads from here.
    const std::int32_t result =
        VN_RegisterSample(stream, sample->length, 0, sample->length, sample->flags);
    sample->handle = static_cast<std::int16_t>(static_cast<std::uint32_t>(result) & 0xFFFFu);
    if ((static_cast<std::uint16_t>(sample->handle) & kHandleRefused) != 0) {
        PlatformFree(sample);
        return Fail(kSampleRefused);
    }
    return sample;
}

void VN_FreeWav(SampleRecord* sample) {
    if (sample == nullptr) return;
    VN_ReleaseSample(sample->handle);
    PlatformFree(sample);
}

std::int32_t VN_RegisterSample(std::FILE* stream, std::uint32_t length, std::uint32_t zero,
                               std::uint32_t length2, std::uint16_t flags) {
    return VN_DigitalDriver->RegisterSample(stream, length, zero, length2, flags);
}

std::int32_t VN_ReleaseSample(std::int16_t handle) {
    return VN_DigitalDriver->ReleaseSample(handle);
}
