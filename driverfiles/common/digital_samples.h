/*
 * What the DIGITAL drivers share of the voice table's contract
 * (drivers/driver_abi.h): the handles of their samples and the region a
 * voice record hands over.
 *
 * A handle is the slot number in bits 0-6 and the slot's generation in
 * bits 7-14, so that a handle that was released and whose slot was reused
 * is refused instead of playing someone else's sound; bit 15 set is a
 * refusal. A driver keeps one tag per slot beside what it holds of the
 * sample.
 *
 * Interrupt level: vn_sample_slot and the region calls touch only what
 * they are given, so Tick may use them.
 */
#ifndef VARNEK_DRIVERFILES_COMMON_DIGITAL_SAMPLES_H
#define VARNEK_DRIVERFILES_COMMON_DIGITAL_SAMPLES_H

#include "drivers/driver_abi.h"

#define VN_SAMPLE_SLOTS 128u
#define VN_SAMPLE_HANDLE_SLOT_BITS 7u
#define VN_SAMPLE_HANDLE_SLOT_MASK 0x7Fu
#define VN_SAMPLE_HANDLE_GENERATION_MASK 0xFFu
#define VN_SAMPLE_HANDLE_REFUSED 0x8000

typedef struct VnSampleTag {
    uint8_t used;
    uint8_t generation; /* moves on each time the slot is given up */
} VnSampleTag;

/* The slot of a handle that names a sample in use, or -1. */
int vn_sample_slot(const VnSampleTag* tags, int32_t handle);

/* The first slot not in use, or -1 when every one is. */
int vn_sample_free_slot(const VnSampleTag* tags);

/* Marks `slot` used, last of all that a driver fills in for it (a Tick may
 * look the slot up as soon as it is used), and returns its handle. */
int32_t vn_sample_use(VnSampleTag* tags, uint32_t slot);

/* Gives up `slot`: its handles are refused from now on. */
void vn_sample_retire(VnSampleTag* tags, uint32_t slot);

/* Gives up every slot in use. */
void vn_sample_retire_all(VnSampleTag* tags);

/* The part of a voice record that starts a sound. */
typedef struct VnVoiceRegion {
    int32_t sample;
    uint32_t start;
    uint32_t end;
    uint32_t loopStart;
    uint32_t loopEnd;
    uint32_t flags;
} VnVoiceRegion;

/* Takes the region the host handed over and clears both start marks: every
 * region field is in memory before startMark is set, so the marks are
 * cleared only after the fields were read. */
void vn_voice_take_region(volatile VoiceRecord* record, VnVoiceRegion* region);

/* Keeps the region within a sample of `length` samples: its end within the
 * sample, the loop's end within the region. Whether anything of it plays
 * (its start before its end). */
int vn_voice_region_fit(VnVoiceRegion* region, uint32_t length);

#endif /* VARNEK_DRIVERFILES_COMMON_DIGITAL_SAMPLES_H */
