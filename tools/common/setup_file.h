// The setup record as the setup program writes it and the tools show it.
//
// setup.cfg is the 47-byte SetupRecord (drivers/driver_abi.h) and nothing
// else. The settings below are what our drivers read from it; the field
// checks are those of our drivers and sound card, so a file that passes them
// can work.
#ifndef VARNEK_TOOLS_COMMON_SETUP_FILE_H
#define VARNEK_TOOLS_COMMON_SETUP_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/driver_abi.h"

namespace vnsetup {

inline constexpr char kDefaultFileName[] = "setup.cfg";
inline constexpr std::uint32_t kMinRateHz = 5000;   // the DSP's lowest output rate
inline constexpr std::uint32_t kMaxRateHz = 44100;  // and its highest
inline constexpr std::size_t kMaxDriverNameLength = VN_DRIVER_NAME_FIELD - 1;  // NUL fits

// Every field the setup program knows, in the units users speak.
struct Settings {
    std::string digitalDriver = "vnsb16.drv";
    std::string midiDriver = "vnopl3.drv";
    std::uint8_t formatFlags = VN_FORMAT_16BIT | VN_FORMAT_STEREO;
    std::uint32_t rateHz = 22050;
    std::uint16_t basePort = VN_DEFAULT_BASE_PORT;
    std::uint8_t irq = VN_DEFAULT_IRQ;
    std::uint8_t dma8 = VN_DEFAULT_DMA8;
    std::uint8_t dma16 = VN_DEFAULT_DMA16;
    std::uint32_t probeValue = 0;  // read only by the probe drivers
    std::uint8_t probeFlags = 0;   // read only by the probe drivers
};

// The choices our sound card offers.
inline constexpr std::uint16_t kBasePorts[] = {0x220, 0x240, 0x260, 0x280};
inline constexpr std::uint8_t kIrqs[] = {2, 5, 7, 10};
inline constexpr std::uint8_t kDma8Channels[] = {1, 3};  // 0 in the record means "the default"
inline constexpr std::uint8_t kDma16Channels[] = {5, 6, 7};

// The Gravis Ultrasound's choices, for vngus.drv, which reads the card's
// one DMA channel from the 8-bit DMA byte and has no use for the 16-bit one.
inline constexpr char kUltrasoundDriver[] = "vngus.drv";
inline constexpr std::uint16_t kUltrasoundBasePorts[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260};
inline constexpr std::uint8_t kUltrasoundIrqs[] = {2, 3, 5, 7, 11, 12, 15};
inline constexpr std::uint8_t kUltrasoundDmaChannels[] = {1, 3, 5, 6, 7};
// True when the settings' DIGITAL driver is vngus.drv (in any case).
bool ForUltrasound(const Settings& settings);

// Each returns an empty string when the value can work, else the reason.
std::string CheckDriverName(const std::string& name);
std::string CheckRate(std::uint32_t rateHz);
std::string CheckBasePort(std::uint32_t port);
std::string CheckIrq(std::uint32_t irq);
std::string CheckDma8(std::uint32_t channel);
std::string CheckDma16(std::uint32_t channel);
// The card fields as the settings' DIGITAL driver takes them: the
// Ultrasound's choices for vngus.drv, the Sound Blaster's for the others.
std::string CheckCardPort(const Settings& settings);
std::string CheckCardIrq(const Settings& settings);
std::string CheckCardDma8(const Settings& settings);
std::string CheckCardDma16(const Settings& settings);
// All reasons, one per refused field.
std::vector<std::string> Check(const Settings& settings);

SetupRecord ToRecord(const Settings& settings);
// Reads the record's fields back; a driver name without a NUL in its field
// is taken as its 16 bytes.
Settings FromRecord(const SetupRecord& record);
// The record from the first 47 bytes of a file's contents; false when shorter.
bool RecordFromBytes(const std::vector<std::uint8_t>& bytes, SetupRecord& record);

// True when the name field holds a NUL.
bool NameTerminated(const char (&field)[VN_DRIVER_NAME_FIELD]);

// A readable description of a record, one field per line, each line
// starting with `indent`. Problems that would stop our drivers are listed in
// `problems` (empty when none).
std::string Describe(const SetupRecord& record, const std::string& indent,
                     std::vector<std::string>& problems);

}  // namespace vnsetup

#endif  // VARNEK_TOOLS_COMMON_SETUP_FILE_H
