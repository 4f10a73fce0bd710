// The voice table and the effect calls on single voices.
//
// The table is the one block through which the library and both drivers
// share the digital voices: the drivers hold its address from their Init on
// and read it from the timer interrupt (and from interrupt handlers of their
// own) at any moment. So every access here is a volatile access of exactly
// one field, with one store of that field's width, in the order written:
// interrupt-level code may look at a record between any two stores, and the
// order is the hand-over protocol (region first, then startFlag, then
// startMark).
//
// Voice numbers of 32 or more are ignored: the setters store nothing and
// VN_VoiceStatus reports 0 (not playing). No call ever reaches memory past
// the table.
#include <cstdint>

#include "lib/varnek.h"

volatile VoiceRecord VoiceTable[VN_VOICE_COUNT];

static_assert(sizeof(VoiceTable) == VN_VOICE_COUNT * VN_VOICE_RECORD_SIZE);
static_assert(sizeof(VoiceTable) == 1472);

namespace {

// Deliberately 31 slots: the reset covers slots 0 to 30 and leaves slot 31
// as it is, which is how this table has always been reset.
constexpr int kResetSlotCount = VN_VOICE_COUNT - 1;
constexpr std::uint32_t kResetRate = 10000;
constexpr std::uint8_t kResetPanEven = VN_PAN_RIGHT;
constexpr std::uint8_t kResetPanOdd = VN_PAN_LEFT;

bool IsVoice(std::uint8_t voice) {
    return voice < VN_VOICE_COUNT;
}

}  // namespace

void VN_SetVoiceVolume(std::uint8_t voice, std::uint8_t volume) {
    if (!IsVoice(voice)) return;
    VoiceTable[voice].volume = volume;
}

void VN_SetVoiceRate(std::uint8_t voice, std::uint32_t rate) {
    if (!IsVoice(voice)) return;
    VoiceTable[voice].rate = rate;
}

void VN_SetVoicePan(std::uint8_t voice, std::uint8_t pan) {
    if (!IsVoice(voice)) return;
    VoiceTable[voice].pan = pan;
}

void VN_PlayVoice(std::uint8_t voice, std::int16_t sample, std::uint32_t start, std::uint32_t end,
                  std::uint32_t loopStart, std::uint32_t loopEnd, std::uint16_t flags) {
    if (!IsVoice(voice)) return;
    if (start >= end) return;  // an empty or inverted region changes nothing
    // The one adjustment: a loop may not run past the end of the region.
    // Only the loop end is lowered; with the loop bit clear it goes as passed.
    if ((flags & VN_SAMPLE_FLAG_LOOP) != 0 && end < loopEnd) loopEnd = end;

    volatile VoiceRecord& record = VoiceTable[voice];
    record.sample = sample;
    record.start = start;
    record.end = end;
    record.flags = flags;
    record.loopStart = loopStart;
    record.loopEnd = loopEnd;
    // The region is complete in memory; only now is the voice handed over.
    record.startFlag = 1;
    record.startMark = 1;
}

void VN_StopVoice(std::uint8_t voice) {
    if (!IsVoice(voice)) return;
    VoiceTable[voice].playing = 0;
}

std::uint8_t VN_VoiceStatus(std::uint8_t voice) {
    if (!IsVoice(voice)) return 0;
    return VoiceTable[voice].playing;  // read afresh: the driver changes it
}

void VN_ResetVoices() {
    for (int slot = 0; slot < kResetSlotCount; ++slot) {
        volatile VoiceRecord& record = VoiceTable[slot];
        record.startFlag = 0;
        record.playing = 0;
        record.flags = 0;
        record.sample = 0;
        record.rate = kResetRate;
        record.volume = 0;
        // Neighbouring voices start at opposite ends of the pan range.
        record.pan = (slot % 2 == 0) ? kResetPanEven : kResetPanOdd;
        record.startMark = 0;
        record.driverState = 0;
        // start, end, loopStart, loopEnd and driverPrivate keep their values.
    }
}
