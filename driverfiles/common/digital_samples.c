/* The DIGITAL drivers' sample handles and voice regions; see
 * digital_samples.h. */
#include "driverfiles/common/digital_samples.h"

/* Turns sample handles into table slots and back, and copies voice regions out for playback. A
   driver finds a free slot, fills in its own data, then marks the slot used to get a handle;
   lookup accepts that handle only while the slot is used and its generation matches. Retiring a
   slot changes the generation, so the old handle stops matching. */
int vn_sample_slot(const VnSampleTag* tags, int32_t handle) {
    if (handle < 0 || (handle & VN_SAMPLE_HANDLE_REFUSED)) return -1;
    const uint32_t slot = (uint32_t)handle & VN_SAMPLE_HANDLE_SLOT_MASK;
    const uint32_t generation =
        ((uint32_t)handle >> VN_SAMPLE_HANDLE_SLOT_BITS) & VN_SAMPLE_HANDLE_GENERATION_MASK;
    if (!tags[slot].used || tags[slot].generation != generation) return -1;
    return (int)slot;
}

int vn_sample_free_slot(const VnSampleTag* tags) {
    for (uint32_t i = 0; i < VN_SAMPLE_SLOTS; i++) {
        if (!tags[i].used) return (int)i;
    }
    return -1;
}

/* Slot 5 at generation 3 gives (3 << 7) | 5 = 389. */
int32_t vn_sample_use(VnSampleTag* tags, uint32_t slot) {
    tags[slot].used = 1;
    return (int32_t)(((uint32_t)tags[slot].generation << VN_SAMPLE_HANDLE_SLOT_BITS) | slot);
}

void vn_sample_retire(VnSampleTag* tags, uint32_t slot) {
    tags[slot].used = 0;
    tags[slot].generation = (uint8_t)(tags[slot].generation + 1u);
}

void vn_sample_retire_all(VnSampleTag* tags) {
    for (uint32_t i = 0; i < VN_SAMPLE_SLOTS; i++) {
        if (tags[i].used) vn_sample_retire(tags, i);
    }
}

void vn_voice_take_region(volatile VoiceRecord* record, VnVoiceRegion* region) {
    region->sample = record->sample;
    region->start = record->start;
    region->end = record->end;
    region->loopStart = record->loopStart;
    region->loopEnd = record->loopEnd;
    region->flags = record->flags;
    record->startFlag = 0;
    record->startMark = 0;
}

int vn_voice_region_fit(VnVoiceRegion* region, uint32_t length) {
    /* The end is limited first because the loop's end is then held to the new value: with length
       1000, an end of 1200 and a loop end of 1100 both become 1000. */
    if (region->end > length) region->end = length;
    if (region->loopEnd > region->end) region->loopEnd = region->end;
    return region->start < region->end;
}
