// vnsetup: writes setup.cfg, the sound configuration that the library and
// its drivers read. Run with options it sets what they name and keeps the
// rest of the current file; run without them it asks, offering the current
// values. It refuses settings that cannot work and then writes nothing.
//
// Before asking, and with --detect, it finds the sound hardware of the
// machine it runs on (the emulated PC, booted from the VNPC_* variables) as
// the setup programs of the time did (hardware_probe.h), lists the driver
// files beside the setup file with their descriptions, and offers the ones
// that fit first.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "chips/sb16.h"
#include "machine/machine.h"
#include "platform/standard_descriptors.h"
#include "tools/common/command_line.h"
#include "tools/common/driver_catalogue.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/common/setup_file.h"
#include "tools/common/text_format.h"
#include "tools/vnsetup/hardware_probe.h"

namespace {

using vnsetup::DriverFile;
using vnsetup::DriverKind;
using vnsetup::Hardware;
using vnsetup::Settings;

using vntools::kExitFailure;
using vntools::kExitUsage;

void Usage(std::FILE* to) {
    std::fputs(
        "usage: vnsetup [options]       set the options given, keep the rest of setup.cfg\n"
        "       vnsetup                 ask for every setting, offering the current ones\n"
        "       vnsetup --show [--file FILE]\n"
        "       vnsetup --detect [--file FILE]\n"
        "options:\n"
        "  --digital FILE       DIGITAL driver file (at most 15 characters)\n"
        "  --midi FILE          MIDI driver file (at most 15 characters)\n"
        "  --bits 8|16          sample size of the digital output\n"
        "  --mono, --stereo     channels of the digital output\n"
        "  --rate HZ            digital output rate, 5000 to 44100\n"
        "  --port HEX           sound card base port: 220, 240, 260 or 280\n"
        "                       (vngus.drv: 210, 220, 230, 240, 250 or 260)\n"
        "  --irq N              sound card IRQ: 2, 5, 7 or 10 (vngus.drv: 2, 3, 5, 7, 11,\n"
        "                       12 or 15)\n"
        "  --dma8 N             8-bit DMA channel: 1 or 3 (vngus.drv: the card's DMA\n"
        "                       channel, 1, 3, 5, 6 or 7)\n"
        "  --dma16 N            16-bit DMA channel: 5, 6 or 7\n"
        "  --format-flags N     the whole format byte (bit 0 stereo, bit 1 16-bit)\n"
        "  --probe-value N      probe drivers: 32-bit value of record bytes 3-6\n"
        "  --probe-flags N      probe drivers: behaviour flags, record byte 7\n"
        "  --defaults           start from the built-in settings, not the current file\n"
        "  --file FILE          the file to read and write (default setup.cfg)\n"
        "  --show               describe the file and change nothing\n"
        "  --detect             find the sound hardware, list the driver files beside the\n"
        "                       setup file and suggest the fitting ones; change nothing\n",
        to);
}

// The first 47 bytes are the record; anything much longer is not a setup file.
constexpr std::size_t kMaxSetupFileBytes = 65536;

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    return vntools::ReadWholeFile(path, kMaxSetupFileBytes, bytes, error);
}

// Whole or not at all, so a failed write leaves the old file as it was.
bool WriteRecord(const std::string& path, const SetupRecord& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    std::string error;
    if (!vntools::WriteWholeFile(path, bytes, sizeof record, error)) {
        std::fprintf(stderr, "vnsetup: %s; nothing written\n", error.c_str());
        return false;
    }
    return true;
}

// Whole-string number in the given base (0: decimal, or hex with 0x).
bool ParseNumber(const std::string& text, int base, std::uint32_t max, std::uint32_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || parsed > max) return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

bool ParseBits(const std::string& text, std::uint8_t& flags) {
    if (text == "8") {
        flags &= static_cast<std::uint8_t>(~VN_FORMAT_16BIT);
    } else if (text == "16") {
        flags |= VN_FORMAT_16BIT;
    } else {
        return false;
    }
    return true;
}

bool ParseChannels(const std::string& text, std::uint8_t& flags) {
    if (text == "mono") {
        flags &= static_cast<std::uint8_t>(~VN_FORMAT_STEREO);
    } else if (text == "stereo") {
        flags |= VN_FORMAT_STEREO;
    } else {
        return false;
    }
    return true;
}

// One settable field: how to take a text answer for it and how to show it.
struct Field {
    const char* option;
    const char* question;
    std::function<bool(const std::string&, Settings&)> set;  // false: not a valid answer
    std::function<std::string(const Settings&)> show;
    std::function<std::string(const Settings&)> check;  // empty when fine
    bool asked;                                         // offered in the interactive questions
    // The question when vngus.drv is the DIGITAL driver; null: the same.
    const char* ultrasoundQuestion = nullptr;
};

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

std::vector<Field> Fields() {
    auto number = [](std::uint32_t max, int base, auto store) {
        return [=](const std::string& text, Settings& s) {
            std::uint32_t value = 0;
            if (!ParseNumber(text, base, max, value)) return false;
            store(s, value);
            return true;
        };
    };
    return {
        {"--digital", "DIGITAL driver file",
         [](const std::string& t, Settings& s) { return s.digitalDriver = t, true; },
         [](const Settings& s) { return s.digitalDriver; },
         [](const Settings& s) { return vnsetup::CheckDriverName(s.digitalDriver); }, true},
        {"--midi", "MIDI driver file",
         [](const std::string& t, Settings& s) { return s.midiDriver = t, true; },
         [](const Settings& s) { return s.midiDriver; },
         [](const Settings& s) { return vnsetup::CheckDriverName(s.midiDriver); }, true},
        {"--bits", "Sample bits, 8 or 16",
         [](const std::string& t, Settings& s) { return ParseBits(t, s.formatFlags); },
         [](const Settings& s) {
             return std::string((s.formatFlags & VN_FORMAT_16BIT) ? "16" : "8");
         },
         [](const Settings&) { return std::string(); }, true},
        {"--channels", "Channels, mono or stereo",
         [](const std::string& t, Settings& s) { return ParseChannels(t, s.formatFlags); },
         [](const Settings& s) {
             return std::string((s.formatFlags & VN_FORMAT_STEREO) ? "stereo" : "mono");
         },
         [](const Settings&) { return std::string(); }, true},
        {"--rate", "Output rate in Hz, 5000 to 44100",
         number(0xFFFFFFFFu, 10, [](Settings& s, std::uint32_t v) { s.rateHz = v; }),
         [](const Settings& s) { return std::to_string(s.rateHz); },
         [](const Settings& s) { return vnsetup::CheckRate(s.rateHz); }, true},
        {"--port", "Sound card base port: 220, 240, 260 or 280",
         number(0xFFFFu, 16,
                [](Settings& s, std::uint32_t v) { s.basePort = static_cast<std::uint16_t>(v); }),
         [](const Settings& s) { return Hex(s.basePort); },
         [](const Settings& s) { return vnsetup::CheckCardPort(s); }, true,
         "Gravis Ultrasound base port: 210, 220, 230, 240, 250 or 260"},
        {"--irq", "Sound card IRQ: 2, 5, 7 or 10",
         number(0xFFu, 10,
                [](Settings& s, std::uint32_t v) { s.irq = static_cast<std::uint8_t>(v); }),
         [](const Settings& s) { return std::to_string(s.irq); },
         [](const Settings& s) { return vnsetup::CheckCardIrq(s); }, true,
         "Gravis Ultrasound IRQ: 2, 3, 5, 7, 11, 12 or 15"},
        {"--dma8", "8-bit DMA channel: 1 or 3",
         number(0xFFu, 10,
                [](Settings& s, std::uint32_t v) { s.dma8 = static_cast<std::uint8_t>(v); }),
         [](const Settings& s) { return std::to_string(s.dma8); },
         [](const Settings& s) { return vnsetup::CheckCardDma8(s); }, true,
         "Gravis Ultrasound DMA channel: 1, 3, 5, 6 or 7"},
        {"--dma16", "16-bit DMA channel: 5, 6 or 7",
         number(0xFFu, 10,
                [](Settings& s, std::uint32_t v) { s.dma16 = static_cast<std::uint8_t>(v); }),
         [](const Settings& s) { return std::to_string(s.dma16); },
         [](const Settings& s) { return vnsetup::CheckCardDma16(s); }, true},
        {"--format-flags", "Format byte",
         number(0xFFu, 0,
                [](Settings& s, std::uint32_t v) { s.formatFlags = static_cast<std::uint8_t>(v); }),
         [](const Settings& s) { return std::to_string(s.formatFlags); },
         [](const Settings&) { return std::string(); }, false},
        {"--probe-value", "Probe value",
         number(0xFFFFFFFFu, 0, [](Settings& s, std::uint32_t v) { s.probeValue = v; }),
         [](const Settings& s) { return std::to_string(s.probeValue); },
         [](const Settings&) { return std::string(); }, false},
        {"--probe-flags", "Probe flags",
         number(0xFFu, 0,
                [](Settings& s, std::uint32_t v) { s.probeFlags = static_cast<std::uint8_t>(v); }),
         [](const Settings& s) { return std::to_string(s.probeFlags); },
         [](const Settings&) { return std::string(); }, false},
    };
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The formats vnsbpro.drv plays: 8-bit, stereo at up to half the DSP 3's
// high-speed rate. Empty when the settings are one of them.
bool IsProDriver(const Settings& settings) {
    std::string name = settings.digitalDriver;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "vnsbpro.drv";
}

std::string ProDriverFormatProblem(const Settings& settings) {
    if (!IsProDriver(settings)) return {};
    if (settings.formatFlags & VN_FORMAT_16BIT) {
        return "vnsbpro.drv plays 8-bit sound only: use --bits 8";
    }
    const std::uint32_t stereoMaxHz = SB16_PRO_HIGH_SPEED_RATE_MAX_HZ / 2;
    if ((settings.formatFlags & VN_FORMAT_STEREO) && settings.rateHz > stereoMaxHz) {
        return "vnsbpro.drv plays stereo at up to " + std::to_string(stereoMaxHz) + " Hz";
    }
    return {};
}

// Makes the format fit what vnsbpro.drv plays, when it is the DIGITAL
// driver: 8 bits, and in stereo its highest stereo rate at most. Returns
// what was changed, empty when nothing was.
std::string FitToProDriver(Settings& settings) {
    if (ProDriverFormatProblem(settings).empty()) return {};
    std::string changed;
    if (settings.formatFlags & VN_FORMAT_16BIT) {
        settings.formatFlags &= static_cast<std::uint8_t>(~VN_FORMAT_16BIT);
        changed = "8-bit sound";
    }
    const std::uint32_t stereoMaxHz = SB16_PRO_HIGH_SPEED_RATE_MAX_HZ / 2;
    if ((settings.formatFlags & VN_FORMAT_STEREO) && settings.rateHz > stereoMaxHz) {
        settings.rateHz = stereoMaxHz;
        changed += (changed.empty() ? "" : ", ") + std::to_string(stereoMaxHz) + " Hz in stereo";
    }
    return changed;
}

// The question for a field, naming only the answers the chosen DIGITAL
// driver can play (the Gravis Ultrasound's own settings for its driver).
std::string QuestionFor(const Field& field, const Settings& settings) {
    const std::string option = field.option;
    if (field.ultrasoundQuestion != nullptr && vnsetup::ForUltrasound(settings)) {
        return field.ultrasoundQuestion;
    }
    if (!IsProDriver(settings)) return field.question;
    if (option == "--bits") return "Sample bits, 8 (vnsbpro.drv plays 8-bit sound only)";
    if (option == "--rate" && (settings.formatFlags & VN_FORMAT_STEREO)) {
        return "Output rate in Hz, 5000 to " + std::to_string(SB16_PRO_HIGH_SPEED_RATE_MAX_HZ / 2) +
               " in stereo";
    }
    return field.question;
}

// ------------------------------------------------------------ the hardware

// Boots the machine this program runs on and probes it.
Hardware DetectHardware() {
    vnpc::MachineConfig config = vnpc::ConfigFromEnvironment(vnpc::TimeMode::Manual);
    config.audioOutput = "none";
    vnpc::Boot(config);
    const vnsetup::PortIo io{
        [](std::uint16_t port) { return vnpc::InByte(port); },
        [](std::uint16_t port, std::uint8_t value) { vnpc::OutByte(port, value); }};
    const Hardware hardware = vnsetup::ProbeHardware(io, std::getenv("ULTRASND"));
    vnpc::Shutdown();
    return hardware;
}

// The folder of the setup file, where the driver files are.
std::string FolderOf(const std::string& setupPath) {
    const std::string folder = std::filesystem::path(setupPath).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A driver the setup names may be copied beside it later, so a missing one
// is no reason to refuse; but a mistyped name would only show when the
// program fails to load it, so it is said now.
void WarnOfMissingDrivers(const std::string& setupPath, const Settings& settings) {
    for (const std::string& name : {settings.digitalDriver, settings.midiDriver}) {
        if (vnsetup::ReadDriverFile(FolderOf(setupPath), name)) continue;
        std::fprintf(stderr,
                     "vnsetup: warning: there is no driver file %s beside %s; the programs load "
                     "it from there\n",
                     vntools::Printable(name).c_str(), setupPath.c_str());
    }
}

// The driver files to offer for one question, fitting ones first.
struct Offer {
    std::vector<DriverFile> files;
    std::size_t fitting = 0;
};

Offer OfferFor(const std::vector<DriverFile>& files, DriverKind kind, const Hardware& hardware) {
    Offer offer;
    offer.files = vnsetup::OfferedDrivers(files, kind, hardware, offer.fitting);
    return offer;
}

// A file's description as printed, escaped as every text from a file is.
std::string DescriptionText(const DriverFile& file) {
    return file.description.empty() ? "(no description)" : vntools::Printable(file.description);
}

void PrintOffer(const Offer& offer, const char* indent) {
    for (std::size_t i = 0; i < offer.files.size(); i++) {
        const DriverFile& file = offer.files[i];
        std::printf("%s%zu. %-14s %s %s\n", indent, i + 1, vntools::Printable(file.name).c_str(),
                    i < offer.fitting ? "fits: " : "      ", DescriptionText(file).c_str());
    }
}

// The settings the hardware found suggests, as vnsetup options.
// The Ultrasound's settings as vngus.drv takes them: its port, and the IRQ
// and DMA channel ULTRASND names (else the driver's defaults).
std::string UltrasoundOptions(const Hardware& hardware) {
    char port[16];
    std::snprintf(port, sizeof port, "%X", hardware.gusPort);
    std::string options = std::string(" --port ") + port;
    if (hardware.gusFromUltrasnd) {
        options += " --irq " + std::to_string(hardware.gusIrq);
        options += " --dma8 " + std::to_string(hardware.gusDma);
    }
    return options;
}

bool IsUltrasoundDriver(const std::string& name) {
    Settings settings;
    settings.digitalDriver = name;
    return vnsetup::ForUltrasound(settings);
}

std::string Suggestion(const Hardware& hardware, const Offer& digital, const Offer& midi) {
    std::string options;
    if (digital.fitting > 0 && IsUltrasoundDriver(digital.files[0].name)) {
        options += " --digital " + digital.files[0].name;
        if (midi.fitting > 0) options += " --midi " + midi.files[0].name;
        return options + UltrasoundOptions(hardware);
    }
    if (digital.fitting > 0) {
        options += " --digital " + digital.files[0].name;
        if (hardware.dspMajor < static_cast<int>(SB16_DSP_MAJOR)) options += " --bits 8";
    }
    if (midi.fitting > 0) options += " --midi " + midi.files[0].name;
    if (hardware.card) {
        char port[16];
        std::snprintf(port, sizeof port, "%X", hardware.cardPort);
        options += std::string(" --port ") + port;
    }
    if (hardware.irq != 0) options += " --irq " + std::to_string(hardware.irq);
    if (hardware.dma8 > 0) options += " --dma8 " + std::to_string(hardware.dma8);
    if (hardware.dma16 > 0) options += " --dma16 " + std::to_string(hardware.dma16);
    return options;
}

int Detect(const std::string& path) {
    const Hardware hardware = DetectHardware();
    const std::string folder = FolderOf(path);
    const std::vector<DriverFile> files = vnsetup::ListDriverFiles(folder);
    std::printf("Sound hardware found:\n%s", vnsetup::DescribeHardware(hardware, "  ").c_str());
    std::printf("Driver files in %s:\n", vntools::Printable(folder).c_str());
    if (files.empty()) std::printf("  none\n");
    for (const DriverFile& file : files) {
        std::printf("  %-14s %s%s\n", vntools::Printable(file.name).c_str(),
                    DescriptionText(file).c_str(),
                    vnsetup::NameFits(file) ? ""
                                            : " (its name is longer than the 15 characters "
                                              "the setup file holds)");
    }
    const Offer digital = OfferFor(files, DriverKind::Digital, hardware);
    const Offer midi = OfferFor(files, DriverKind::Midi, hardware);
    if (digital.fitting == 0) std::printf("No DIGITAL driver file here fits the hardware.\n");
    if (midi.fitting == 0) std::printf("No MIDI driver file here fits the hardware.\n");
    const std::string options = Suggestion(hardware, digital, midi);
    if (!options.empty()) std::printf("Suggested: vnsetup%s\n", options.c_str());
    if (digital.fitting > 0 && IsUltrasoundDriver(digital.files[0].name) &&
        !hardware.gusFromUltrasnd) {
        // The card does not tell its IRQ and DMA channel; the driver's Init
        // fails on an IRQ it does not interrupt on, so the user is told now.
        std::printf(
            "  The Ultrasound does not tell its IRQ and DMA channel: give the card's own with "
            "--irq and --dma8 (or set ULTRASND); vngus.drv does not start on an IRQ the card "
            "does not use.\n");
    }
    return 0;
}

// The DIGITAL and MIDI questions' lists of driver files.
struct DriverOffers {
    Offer digital;
    Offer midi;
    const Offer* For(const Field& field) const {
        const std::string option = field.option;
        if (option == "--digital") return &digital;
        if (option == "--midi") return &midi;
        return nullptr;
    }
};

// An answer to a driver question may be the number of a file in its list.
std::string ChosenFile(const std::string& answer, const Offer* offer) {
    if (offer == nullptr) return answer;
    std::uint32_t number = 0;
    if (!ParseNumber(answer, 10, static_cast<std::uint32_t>(offer->files.size()), number) ||
        number == 0) {
        return answer;
    }
    return offer->files[number - 1].name;
}

// vngus.drv chosen: the card's port, and the IRQ and DMA channel ULTRASND
// names, become the answers offered to the questions that follow.
void OfferUltrasoundSettings(const Hardware& hardware, Settings& settings) {
    if (!hardware.gus || !vnsetup::ForUltrasound(settings)) return;
    settings.basePort = hardware.gusPort;
    if (hardware.gusFromUltrasnd) {
        settings.irq = static_cast<std::uint8_t>(hardware.gusIrq);
        settings.dma8 = static_cast<std::uint8_t>(hardware.gusDma);
    }
    std::printf("  The Gravis Ultrasound's settings are offered below.\n");
}

// The kind of driver a driver question asks for; none for other questions.
std::optional<DriverKind> KindAskedBy(const Field& field) {
    const std::string option = field.option;
    if (option == "--digital") return DriverKind::Digital;
    if (option == "--midi") return DriverKind::Midi;
    return std::nullopt;
}

// Why an answer cannot stand beside the other settings: a driver file of
// the other kind, or a format the chosen DIGITAL driver does not play.
std::string AnswerProblem(const Field& field, const Settings& trial, const std::string& folder) {
    if (const std::optional<DriverKind> kind = KindAskedBy(field)) {
        return vnsetup::KindProblem(
            folder, *kind == DriverKind::Digital ? trial.digitalDriver : trial.midiDriver, *kind);
    }
    const std::string option = field.option;
    if (option == "--bits" || option == "--channels" || option == "--rate") {
        return ProDriverFormatProblem(trial);
    }
    return {};
}

// Asks every offered field in turn; an empty answer keeps the value shown.
bool AskAll(const std::vector<Field>& fields, const DriverOffers& offers, const Hardware& hardware,
            const std::string& folder, Settings& settings) {
    for (const Field& field : fields) {
        if (!field.asked) continue;
        const Offer* offer = offers.For(field);
        if (offer != nullptr && !offer->files.empty()) {
            std::printf("Driver files (a number or a file name):\n");
            PrintOffer(*offer, "  ");
        }
        for (;;) {
            std::printf("%s [%s]: ", QuestionFor(field, settings).c_str(),
                        vntools::Printable(field.show(settings)).c_str());
            std::fflush(stdout);
            std::string answer;
            if (!std::getline(std::cin, answer)) {
                std::printf("\n");
                std::fprintf(stderr, "vnsetup: input ended; nothing written\n");
                return false;
            }
            answer = Trim(answer);
            if (answer.empty()) break;
            answer = ChosenFile(answer, offer);
            Settings trial = settings;
            if (!field.set(answer, trial)) {
                std::printf("  \"%s\" is not an answer to this question.\n",
                            vntools::Printable(answer).c_str());
                continue;
            }
            std::string problem = field.check(trial);
            if (problem.empty()) problem = AnswerProblem(field, trial, folder);
            if (!problem.empty()) {
                std::printf("  %s.\n", problem.c_str());
                continue;
            }
            settings = trial;
            break;
        }
        if (std::string(field.option) == "--digital") OfferUltrasoundSettings(hardware, settings);
        // The questions after the DIGITAL driver's offer what it plays.
        if (KindAskedBy(field) == DriverKind::Digital ||
            std::string(field.option) == "--channels") {
            const std::string changed = FitToProDriver(settings);
            if (!changed.empty()) {
                std::printf("  vnsbpro.drv plays %s: offered below.\n", changed.c_str());
            }
        }
    }
    return true;
}

int Show(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadFile(path, bytes, error)) {
        std::fprintf(stderr, "vnsetup: %s\n", error.c_str());
        return kExitFailure;
    }
    SetupRecord record;
    if (!vnsetup::RecordFromBytes(bytes, record)) {
        std::fprintf(stderr, "vnsetup: %s: %zu bytes, a setup file holds 47\n", path.c_str(),
                     bytes.size());
        return kExitFailure;
    }
    std::vector<std::string> problems;
    std::printf("%s:\n%s", path.c_str(), vnsetup::Describe(record, "  ", problems).c_str());
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "vnsetup: %s: %s\n", path.c_str(), problem.c_str());
    }
    return problems.empty() ? 0 : kExitFailure;
}

// The settings to start from: the current file, or the built-in ones when
// there is no file yet (or --defaults). A file that is there but cannot be
// read (permissions, a symlink loop, a folder, a FIFO) is refused, so that
// its settings are never silently replaced by the defaults.
bool Current(const std::string& path, bool defaults, Settings& settings) {
    settings = Settings{};
    if (defaults) return true;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadFile(path, bytes, error)) {
        std::fprintf(stderr, "vnsetup: %s; nothing written (--defaults starts afresh)\n",
                     error.c_str());
        return false;
    }
    SetupRecord record;
    if (!vnsetup::RecordFromBytes(bytes, record)) {
        std::fprintf(stderr,
                     "vnsetup: %s is not a setup file (%zu bytes); starting from the "
                     "built-in settings\n",
                     path.c_str(), bytes.size());
        return true;
    }
    settings = vnsetup::FromRecord(record);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    const std::vector<Field> fields = Fields();
    std::string path = vnsetup::kDefaultFileName;
    bool defaults = false;
    bool show = false;
    bool detect = false;
    // Field options are applied in command-line order once the start is known.
    std::vector<std::pair<const Field*, std::string>> changes;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        auto takeValue = [&]() {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        if (vntools::IsHelpOption(arg)) {
            Usage(stdout);
            return 0;
        }
        if (arg == "--defaults" || arg == "--show" || arg == "--mono" || arg == "--stereo" ||
            arg == "--detect") {
            if (hasValue) {
                std::fprintf(stderr, "vnsetup: %s takes no value; nothing written\n", arg.c_str());
                return kExitUsage;
            }
            if (arg == "--defaults") defaults = true;
            if (arg == "--show") show = true;
            if (arg == "--detect") detect = true;
            if (arg == "--mono" || arg == "--stereo") {
                changes.emplace_back(&fields[3], arg.substr(2));
            }
            continue;
        }
        if (arg == "--file") {
            if (!takeValue()) {
                std::fprintf(stderr, "vnsetup: --file needs a value; nothing written\n");
                return kExitUsage;
            }
            path = value;
            continue;
        }
        const Field* field = nullptr;
        for (const Field& f : fields) {
            if (arg == f.option) field = &f;
        }
        if (!field) {
            std::fprintf(stderr, "vnsetup: unknown option \"%s\"; nothing written (see --help)\n",
                         argv[i]);
            return kExitUsage;
        }
        if (!takeValue()) {
            std::fprintf(stderr, "vnsetup: %s needs a value; nothing written\n", arg.c_str());
            return kExitUsage;
        }
        changes.emplace_back(field, value);
    }

    if (detect) {
        if (!changes.empty() || defaults || show) {
            std::fprintf(stderr, "vnsetup: --detect takes only --file; nothing written\n");
            return kExitUsage;
        }
        return Detect(path);
    }
    if (show) {
        if (!changes.empty() || defaults) {
            std::fprintf(stderr, "vnsetup: --show takes only --file; nothing written\n");
            return kExitUsage;
        }
        return Show(path);
    }

    Settings settings;
    if (!Current(path, defaults, settings)) return kExitFailure;
    if (changes.empty()) {
        std::printf("Sound setup, written to %s. Press ENTER to keep the value in brackets.\n",
                    path.c_str());
        const Hardware hardware = DetectHardware();
        std::printf("Sound hardware found:\n%s", vnsetup::DescribeHardware(hardware, "  ").c_str());
        const std::vector<DriverFile> files = vnsetup::ListDriverFiles(FolderOf(path));
        const DriverOffers offers{OfferFor(files, DriverKind::Digital, hardware),
                                  OfferFor(files, DriverKind::Midi, hardware)};
        if (!AskAll(fields, offers, hardware, FolderOf(path), settings)) return kExitFailure;
    }
    for (const auto& [field, value] : changes) {
        if (!field->set(value, settings)) {
            std::fprintf(stderr, "vnsetup: %s \"%s\" is not a valid value; nothing written\n",
                         field->option, value.c_str());
            return kExitFailure;
        }
    }
    std::vector<std::string> reasons = vnsetup::Check(settings);
    const std::string format = ProDriverFormatProblem(settings);
    if (!format.empty()) reasons.push_back(format);
    for (const DriverKind kind : {DriverKind::Digital, DriverKind::Midi}) {
        const std::string& name =
            kind == DriverKind::Digital ? settings.digitalDriver : settings.midiDriver;
        const std::string problem = vnsetup::KindProblem(FolderOf(path), name, kind);
        if (!problem.empty()) reasons.push_back(problem);
    }
    for (const std::string& reason : reasons) std::fprintf(stderr, "vnsetup: %s\n", reason.c_str());
    if (!reasons.empty()) {
        std::fprintf(stderr, "vnsetup: nothing written\n");
        return kExitFailure;
    }
    const SetupRecord record = vnsetup::ToRecord(settings);
    if (!WriteRecord(path, record)) return kExitFailure;
    std::vector<std::string> problems;
    std::printf("Wrote %s:\n%s", path.c_str(), vnsetup::Describe(record, "  ", problems).c_str());
    WarnOfMissingDrivers(path, settings);
    return 0;
}
