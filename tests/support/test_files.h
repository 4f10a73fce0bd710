// Small builders for the files the demo and the tools read, so each test
// states its own bytes (the WAV files' in wav_files.h).
#ifndef VARNEK_TESTS_SUPPORT_TEST_FILES_H
#define VARNEK_TESTS_SUPPORT_TEST_FILES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/driver_abi.h"
#include "tests/support/bytes.h"
#include "tests/support/wav_files.h"

namespace vntest {

// A track chunk: id, big-endian length, the data.
inline Bytes Chunk(const Bytes& data, const std::string& id = "MTrk") {
    Bytes b;
    AppendText(b, id);
    AppendBE32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A small well-formed track: a tempo, `notes` notes on `channel`, end of track.
inline Bytes TrackData(int notes, int channel = 0, std::uint8_t firstNote = 60) {
    Bytes t = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 500000 us a quarter
    for (int i = 0; i < notes; ++i) {
        const auto note = static_cast<std::uint8_t>(firstNote + i);
        const auto status = static_cast<std::uint8_t>(channel & 0x0F);
        t.insert(t.end(), {0x00, static_cast<std::uint8_t>(0x90 | status), note, 100});
        t.insert(t.end(), {0x60, static_cast<std::uint8_t>(0x80 | status), note, 0});
    }
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    return t;
}

// The data bytes of the system-exclusive message SysexEvent writes: the
// manufacturer id for non-commercial use (0x7D), then `index` and a count,
// so that a message cut, merged or out of order shows.
inline Bytes SysexData(std::uint32_t dataBytes, std::uint8_t index) {
    Bytes data;
    for (std::uint32_t i = 0; i < dataBytes; ++i)
        data.push_back(i == 0   ? 0x7D
                       : i == 1 ? static_cast<std::uint8_t>(index & 0x7F)
                                : static_cast<std::uint8_t>(i & 0x7F));
    return data;
}

// A system-exclusive event of a track, `delta` ticks after the one before:
// F0, its length, SysexData, F7.
inline Bytes SysexEvent(std::uint32_t dataBytes, std::uint8_t index = 0, std::uint32_t delta = 0) {
    Bytes e;
    AppendVarLen(e, delta);
    e.push_back(0xF0);
    AppendVarLen(e, dataBytes + 1);
    const Bytes data = SysexData(dataBytes, index);
    e.insert(e.end(), data.begin(), data.end());
    e.push_back(0xF7);
    return e;
}

// A Standard MIDI File with the given tracks.
inline Bytes MidiFile(std::uint16_t format, std::uint16_t division,
                      const std::vector<Bytes>& tracks) {
    Bytes b;
    AppendText(b, "MThd");
    AppendBE32(b, 6);
    AppendBE16(b, format);
    AppendBE16(b, static_cast<std::uint32_t>(tracks.size()));
    AppendBE16(b, division);
    for (const Bytes& t : tracks) {
        const Bytes c = Chunk(t);
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

// The same song as a VNS file: only the first eight bytes differ.
inline Bytes VnsFile(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& tracks,
                     std::uint8_t byte7 = 0) {
    Bytes b = MidiFile(format, division, tracks);
    std::memcpy(b.data(), "VAR-NEK", 7);
    b[7] = byte7;
    return b;
}

// A setup record laid out by hand from the offsets of the drivers' contract.
struct SetupBytes {
    std::string digital = "probedig.drv";
    std::string midi = "probemid.drv";
    std::uint8_t formatFlags = 0;
    std::uint32_t rateHz = 11025;
    std::uint16_t basePort = VN_DEFAULT_BASE_PORT;
    std::uint8_t irq = VN_DEFAULT_IRQ, dma8 = VN_DEFAULT_DMA8, dma16 = VN_DEFAULT_DMA16;
    std::uint32_t probeValue = 0;
    std::uint8_t probeFlags = 0;

    Bytes Build() const {
        Bytes b(VN_SETUP_RECORD_SIZE, 0);
        b[VN_SETUP_BASE_PORT_OFFSET] = static_cast<std::uint8_t>(basePort);
        b[VN_SETUP_BASE_PORT_OFFSET + 1] = static_cast<std::uint8_t>(basePort >> 8);
        b[2] = formatFlags;
        for (int i = 0; i < 4; ++i) {
            b[VN_SETUP_PROBE_VALUE_OFFSET + i] = static_cast<std::uint8_t>(probeValue >> (8 * i));
            b[11 + i] = static_cast<std::uint8_t>(rateHz >> (8 * i));
        }
        b[VN_SETUP_PROBE_FLAGS_OFFSET] = probeFlags;
        b[VN_SETUP_IRQ_OFFSET] = irq;
        b[VN_SETUP_DMA8_OFFSET] = dma8;
        b[VN_SETUP_DMA16_OFFSET] = dma16;
        std::memcpy(&b[15], digital.data(), std::min<std::size_t>(digital.size(), 16));
        std::memcpy(&b[31], midi.data(), std::min<std::size_t>(midi.size(), 16));
        return b;
    }
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_TEST_FILES_H
