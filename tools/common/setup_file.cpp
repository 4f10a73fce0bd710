/*
 * Turns a Settings value into the fixed-layout SetupRecord and back, checks its values and
 * describes a record as text. Each check gives an empty string for an accepted value and a
 * readable reason otherwise, so Check can gather the reasons and Describe can print the same ones
 * as notes. The digital driver's name decides which card's ports, IRQs and DMA channels count as
 * valid. The conversions refuse nothing, so a caller that needs a valid record runs Check before
 * ToRecord.
 */
#include "tools/common/setup_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tools/common/text_format.h"

namespace vnsetup {
namespace {

using vntools::Printable;

// The value stays 32 bits wide while compared, so a number too large for the list's type matches
// nothing: 261 is not taken for 5 in a list of bytes.
template <typename T, std::size_t N>
bool OneOf(std::uint32_t value, const T (&choices)[N]) {
    return std::find(std::begin(choices), std::end(choices), value) != std::end(choices);
}

// Each separator is chosen before its item: 5, 7, 10 gives "5, 7 or 10". The first item is tested
// for first, so a list of one gets no " or ".
template <typename T, std::size_t N>
std::string ChoiceList(const T (&choices)[N], bool hex) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        char item[16];
        // The cast gives both formats the unsigned argument they need whatever T is.
        std::snprintf(item, sizeof item, hex ? "%X" : "%u", static_cast<unsigned>(choices[i]));
        text += (i == 0 ? "" : i + 1 == N ? " or " : ", ");
        text += item;
    }
    return text;
}

// Reads no further than the field: without a NUL the name is the whole field, and bytes after the
// first NUL are ignored.
std::string NameFromField(const char (&field)[VN_DRIVER_NAME_FIELD]) {
    const void* nul = std::memchr(field, '\0', VN_DRIVER_NAME_FIELD);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field)
                                   : VN_DRIVER_NAME_FIELD;
    return std::string(field, length);
}

// Clearing first supplies the closing NUL and leaves no stale bytes after a short name. A name
// that is too long is cut silently here; CheckDriverName is what reports it.
void NameToField(const std::string& name, char (&field)[VN_DRIVER_NAME_FIELD]) {
    std::memset(field, 0, VN_DRIVER_NAME_FIELD);
    std::memcpy(field, name.data(), std::min(name.size(), kMaxDriverNameLength));
}

}  // namespace

std::string CheckDriverName(const std::string& name) {
    if (name.empty()) return "a driver file name cannot be empty";
    if (name.size() > kMaxDriverNameLength) {
        return "driver file name \"" + Printable(name) + "\" is " + std::to_string(name.size()) +
               " characters; at most 15 fit in its 16-byte field with the closing NUL";
    }
    // A NUL inside would end the name early when the record is read back: "AB", NUL, "C" would
    // return as "AB".
    if (name.find('\0') != std::string::npos) return "a driver file name cannot hold a NUL";
    return {};
}

std::string CheckRate(std::uint32_t rateHz) {
    // Both bounds are accepted. The message spells the range out, so it has to change along with
    // the constants.
    if (rateHz < kMinRateHz || rateHz > kMaxRateHz) {
        return "output rate " + std::to_string(rateHz) +
               " Hz is outside what our drivers can play (5000 to 44100 Hz)";
    }
    return {};
}

std::string CheckBasePort(std::uint32_t port) {
    if (OneOf(port, kBasePorts)) return {};
    char text[96];
    // snprintf cuts a text that outgrows the buffer, so a longer list of ports needs a larger one.
    std::snprintf(text, sizeof text, "base port %X is not one the card offers (%s)", port,
                  ChoiceList(kBasePorts, true).c_str());
    return text;
}

std::string CheckIrq(std::uint32_t irq) {
    if (OneOf(irq, kIrqs)) return {};
    return "IRQ " + std::to_string(irq) + " is not one the card offers (" +
           ChoiceList(kIrqs, false) + ")";
}

std::string CheckDma8(std::uint32_t channel) {
    if (OneOf(channel, kDma8Channels)) return {};
    return "8-bit DMA channel " + std::to_string(channel) + " is not one the card offers (" +
           ChoiceList(kDma8Channels, false) + ")";
}

std::string CheckDma16(std::uint32_t channel) {
    if (OneOf(channel, kDma16Channels)) return {};
    return "16-bit DMA channel " + std::to_string(channel) + " is not one the card offers (" +
           ChoiceList(kDma16Channels, false) + ")";
}

// The name is lowered before comparing, so any mix of case selects the card, but the whole name
// must match, with no folder before it.
bool ForUltrasound(const Settings& settings) {
    std::string name = settings.digitalDriver;
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == kUltrasoundDriver;
}

std::string CheckCardPort(const Settings& s) {
    if (!ForUltrasound(s)) return CheckBasePort(s.basePort);
    if (OneOf(s.basePort, kUltrasoundBasePorts)) return {};
    char text[128];
    std::snprintf(text, sizeof text, "base port %X is not one the Gravis Ultrasound offers (%s)",
                  s.basePort, ChoiceList(kUltrasoundBasePorts, true).c_str());
    return text;
}

std::string CheckCardIrq(const Settings& s) {
    if (!ForUltrasound(s)) return CheckIrq(s.irq);
    if (OneOf(s.irq, kUltrasoundIrqs)) return {};
    return "IRQ " + std::to_string(s.irq) + " is not one the Gravis Ultrasound offers (" +
           ChoiceList(kUltrasoundIrqs, false) + ")";
}

std::string CheckCardDma8(const Settings& s) {
    if (!ForUltrasound(s)) return CheckDma8(s.dma8);
    if (OneOf(s.dma8, kUltrasoundDmaChannels)) return {};
    return "DMA channel " + std::to_string(s.dma8) + " is not one the Gravis Ultrasound offers (" +
           ChoiceList(kUltrasoundDmaChannels, false) + ")";
}

// With the Ultrasound driver the 16-bit channel is not judged, so any value passes.
std::string CheckCardDma16(const Settings& s) {
    return ForUltrasound(s) ? std::string() : CheckDma16(s.dma16);
}

// Every check runs even after one fails, so the caller gets all the reasons at once, in this fixed
// order; an empty list means that none failed.
std::vector<std::string> Check(const Settings& s) {
    std::vector<std::string> reasons;
    for (const std::string& reason :
         {CheckDriverName(s.digitalDriver), CheckDriverName(s.midiDriver), CheckRate(s.rateHz),
          CheckCardPort(s), CheckCardIrq(s), CheckCardDma8(s), CheckCardDma16(s)}) {
        if (!reason.empty()) reasons.push_back(reason);
    }
    return reasons;
}

SetupRecord ToRecord(const Settings& s) {
    SetupRecord record;
    // Bytes that no setting fills stay zero, so equal settings give equal records.
    std::memset(&record, 0, sizeof record);
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    // Written byte by byte, lowest first, whatever the host's byte order: port 0x220 becomes 0x20,
    // 0x02.
    bytes[VN_SETUP_BASE_PORT_OFFSET] = static_cast<std::uint8_t>(s.basePort & 0xFF);
    bytes[VN_SETUP_BASE_PORT_OFFSET + 1] = static_cast<std::uint8_t>(s.basePort >> 8);
    record.formatFlags = s.formatFlags;
    for (int i = 0; i < 4; ++i) {
        bytes[VN_SETUP_PROBE_VALUE_OFFSET + i] = static_cast<std::uint8_t>(s.probeValue >> (8 * i));
    }
    bytes[VN_SETUP_PROBE_FLAGS_OFFSET] = s.probeFlags;
    bytes[VN_SETUP_IRQ_OFFSET] = s.irq;
    bytes[VN_SETUP_DMA8_OFFSET] = s.dma8;
    bytes[VN_SETUP_DMA16_OFFSET] = s.dma16;
    record.sampleRate = s.rateHz;
    NameToField(s.digitalDriver, record.digitalDriverFile);
    NameToField(s.midiDriver, record.midiDriverFile);
    return record;
}

// Mirrors ToRecord without judging anything. A name that fills its field comes back at full
// length, which CheckDriverName then rejects.
Settings FromRecord(const SetupRecord& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    Settings s;
    s.basePort = static_cast<std::uint16_t>(bytes[VN_SETUP_BASE_PORT_OFFSET] |
                                            (bytes[VN_SETUP_BASE_PORT_OFFSET + 1] << 8));
    s.formatFlags = record.formatFlags;
    s.probeValue = 0;
    for (int i = 0; i < 4; ++i) {
        // Widened to unsigned before the shift, as the top byte moved up 24 bits could overflow an
        // int.
        s.probeValue |= std::uint32_t{bytes[VN_SETUP_PROBE_VALUE_OFFSET + i]} << (8 * i);
    }
    s.probeFlags = bytes[VN_SETUP_PROBE_FLAGS_OFFSET];
    s.irq = bytes[VN_SETUP_IRQ_OFFSET];
    s.dma8 = bytes[VN_SETUP_DMA8_OFFSET];
    s.dma16 = bytes[VN_SETUP_DMA16_OFFSET];
    s.rateHz = record.sampleRate;
    s.digitalDriver = NameFromField(record.digitalDriverFile);
    s.midiDriver = NameFromField(record.midiDriverFile);
    return s;
}

// Too few bytes leave the record untouched; bytes beyond its size are ignored.
bool RecordFromBytes(const std::vector<std::uint8_t>& bytes, SetupRecord& record) {
    if (bytes.size() < sizeof record) return false;
    std::memcpy(&record, bytes.data(), sizeof record);
    return true;
}

bool NameTerminated(const char (&field)[VN_DRIVER_NAME_FIELD]) {
    return std::memchr(field, '\0', VN_DRIVER_NAME_FIELD) != nullptr;
}

// Only faults in the two names are appended to `problems`, which is not cleared first; other
// rejected values show just as notes on their lines.
std::string Describe(const SetupRecord& record, const std::string& indent,
                     std::vector<std::string>& problems) {
    const Settings s = FromRecord(record);
    std::string out;
    auto line = [&](const char* label, const std::string& value, const std::string& note) {
        out += indent + label + value + (note.empty() ? "" : "  (" + note + ")") + "\n";
    };
    auto nameLine = [&](const char* label, const char(&field)[VN_DRIVER_NAME_FIELD],
                        const std::string& name, const char* which) {
        std::string note;
        // Tested before emptiness, though one name never has both faults: without a NUL it has the
        // field's full length.
        if (!NameTerminated(field)) {
            note = "no NUL within its 16 bytes";
            problems.push_back(std::string(which) + " driver name has no NUL within its 16 bytes");
        } else if (name.empty()) {
            note = "empty";
            problems.push_back(std::string(which) + " driver name is empty");
        }
        line(label, "\"" + Printable(name) + "\"", note);
    };
    // Shared by several lines: each call to `line` copies the text into `out` before the next
    // snprintf overwrites it.
    char text[64];
    nameLine("DIGITAL driver: ", record.digitalDriverFile, s.digitalDriver, "DIGITAL");
    nameLine("MIDI driver:    ", record.midiDriverFile, s.midiDriver, "MIDI");
    std::snprintf(text, sizeof text, "%d bit %s (formatFlags 0x%02X)",
                  (s.formatFlags & VN_FORMAT_16BIT) ? 16 : 8,
                  (s.formatFlags & VN_FORMAT_STEREO) ? "stereo" : "mono", s.formatFlags);
    line("format:         ", text, "");
    line("rate:           ", std::to_string(s.rateHz) + " Hz", CheckRate(s.rateHz));
    std::snprintf(text, sizeof text, "0x%X", s.basePort);
    line("base port:      ", text, CheckCardPort(s));
    line("IRQ:            ", std::to_string(s.irq), CheckCardIrq(s));
    line(ForUltrasound(s) ? "DMA:            " : "8-bit DMA:      ", std::to_string(s.dma8),
         CheckCardDma8(s));
    line("16-bit DMA:     ", std::to_string(s.dma16), CheckCardDma16(s));
    std::snprintf(text, sizeof text, "%u (0x%08X)", s.probeValue, s.probeValue);
    line("probe value:    ", text, "");
    std::snprintf(text, sizeof text, "0x%02X", s.probeFlags);
    line("probe flags:    ", text, "");
    return out;
}

}  // namespace vnsetup
