// The machine's configuration from the environment.
//
//   VNPC_AUDIO    capture | live | live+capture | none (else the default output)
//   VNPC_CAPTURE  path of the capture file
//   VNPC_SB       none, or fields separated by spaces: A<base port, hex>
//                 I<irq> D<8-bit dma> H<16-bit dma> T<type: 6 Sound Blaster
//                 16, 4 Sound Blaster Pro 2>, or the type as a word (sb16,
//                 sbpro2); only what the card can be set to: base 220-280
//                 in steps of 20, IRQ 2, 5, 7 or 10, DMA 0, 1 or 3 and 5, 6
//                 or 7; a Sound Blaster Pro 2 only at 220 or 240 and with
//                 no H field (it has no 16-bit DMA), each field it cannot
//                 have named with the reason. A P<MPU-401 port> field, as in
//                 a BLASTER value, is taken quietly and left aside (VNPC_MPU
//                 sets that port)
//   VNPC_GUS      none (the default), or fields separated by spaces that put
//                 a Gravis Ultrasound in the machine: A<base port, hex,
//                 210-260> I<irq> D<dma channel> M<card memory in KB, 256,
//                 512, 768 or 1024>; missing fields keep 240, 5, 1 and 1024
//   VNPC_OPL      none, or the emulator of the OPL3: nuked (the default,
//                 exact) or fast (opl_emulator.h)
//   VNPC_MPU      none, or the MPU-401's base port in hex (330, 300, ...)
//   VNPC_SOUNDFONT  the SoundFont file of the MPU-401's synthesiser
//   VNPC_LIVE     the way live sound goes: pulse (our own stream on a
//                 PulseAudio server) or sdl (SDL2, its back end as it
//                 chooses, or SDL_AUDIODRIVER's); unset, the first the host has
// A value that cannot be used is reported on standard error and the
// default kept.
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "chips/sb16.h"
#include "machine/machine.h"
#include "machine/opl_emulator.h"

namespace vnpc {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool ParseNumber(const std::string& digits, int base, unsigned long max, unsigned long* out) {
    if (digits.empty()) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, base);
    if (*end != '\0' || value > max) return false;
    *out = value;
    return true;
}

void Warn(const char* variable, const std::string& field) {
    std::fprintf(stderr, "vnpc: %s: ignoring \"%s\"\n", variable, field.c_str());
}

void WarnBecause(const char* variable, const std::string& field, const char* reason) {
    std::fprintf(stderr, "vnpc: %s: ignoring \"%s\" (%s)\n", variable, field.c_str(), reason);
}

// The card's type as the BLASTER variable's T field numbers it, or as a word.
bool ParseSoundBlasterType(const std::string& text, SoundBlasterType* type) {
    const std::string word = Lower(text);
    if (word == "t6" || word == "sb16") {
        *type = SoundBlasterType::Sb16;
    } else if (word == "t4" || word == "sbpro2") {
        *type = SoundBlasterType::SbPro2;
    } else {
        return false;
    }
    return true;
}

// How one field of a card's variable is written: its letter, the base of
// the number after it, the largest number and which numbers the card can be
// set to.
struct CardField {
    char key;
    int base;
    unsigned long max;
    bool (*settable)(unsigned long value);
};

// The field's letter if it is one of the card's and the number after it one
// the card can be set to (then in *value), else '\0'.
template <std::size_t Count>
char ParseCardField(const std::string& field, const CardField (&rules)[Count],
                    unsigned long* value) {
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(field[0])));
    for (const CardField& rule : rules) {
        if (rule.key != key) continue;
        const bool ok =
            ParseNumber(field.substr(1), rule.base, rule.max, value) && rule.settable(*value);
        return ok ? key : '\0';
    }
    return '\0';
}

// A card's variable: "none" takes the card out of the machine; anything else
// puts it in and hands each field (separated by spaces) to applyField, which
// says whether the card took it. A field it did not take is named.
template <typename ApplyField>
void ApplyCardFields(const char* variable, const std::string& text, bool* cardPresent,
                     ApplyField applyField) {
    if (Lower(text) == "none") {
        *cardPresent = false;
        return;
    }
    *cardPresent = true;
    std::istringstream words(text);
    std::string field;
    while (words >> field)
        if (!applyField(field)) Warn(variable, field);
}

bool AnyNumber(unsigned long) {
    return true;
}

bool SoundBlasterBasePort(unsigned long port) {
    return port >= SB16_BASE_FIRST && port <= SB16_BASE_LAST && port % SB16_BASE_STEP == 0;
}

bool SoundBlasterIrq(unsigned long irq) {
    return sb16_irq_select_bit(int(irq)) != 0;
}

// A DMA channel the card's DMA select register has a bit for, of the given
// width's channels.
bool SoundBlaster8BitDma(unsigned long channel) {
    return (SB16_DMA_SELECT_BIT(channel) & SB16_DMA_SELECT_8BIT_CHANNELS) != 0;
}

bool SoundBlaster16BitDma(unsigned long channel) {
    return (SB16_DMA_SELECT_BIT(channel) & SB16_DMA_SELECT_16BIT_CHANNELS) != 0;
}

constexpr CardField kSoundBlasterFields[] = {
    {'A', 16, 0xFFFF, SoundBlasterBasePort},
    {'I', 10, 15, SoundBlasterIrq},
    {'D', 10, 7, SoundBlaster8BitDma},
    {'H', 10, 7, SoundBlaster16BitDma},
    {'P', 16, 0xFFFE, AnyNumber},  // the MPU-401's port, which VNPC_MPU sets
};

// The fields that set the base port and the 16-bit DMA channel, as given:
// whether the card can have them depends on its type, which may come after
// them.
struct SoundBlasterFields {
    std::string base;
    std::string dma16;
};

bool ProTwoBasePort(unsigned long port) {
    return port == SB16_PRO_BASE_FIRST || port == SB16_PRO_BASE_LAST;
}

bool ApplySoundBlasterField(const std::string& field, MachineConfig* config,
                            SoundBlasterFields* fields) {
    if (ParseSoundBlasterType(field, &config->sbType)) return true;
    unsigned long value = 0;
    switch (ParseCardField(field, kSoundBlasterFields, &value)) {
        case 'A':
            config->sbBasePort = static_cast<std::uint16_t>(value);
            fields->base = field;
            return true;
        case 'I':
            config->sbIrq = static_cast<std::uint8_t>(value);
            return true;
        case 'D':
            config->sbDma8 = static_cast<std::uint8_t>(value);
            return true;
        case 'H':
            config->sbDma16 = static_cast<std::uint8_t>(value);
            fields->dma16 = field;
            return true;
        case 'P':  // taken and left aside
            return true;
        default:  // a card this machine does not have (T), or a number it cannot be set to
            return false;
    }
}

// A Sound Blaster Pro 2 sits at 0x220 or 0x240 and has no 16-bit DMA
// channel: a field that sets either otherwise is named with the reason and
// its setting goes back to the default.
void LeaveAsideWhatAProTwoLacks(const SoundBlasterFields& fields, MachineConfig* config) {
    if (config->sbType != SoundBlasterType::SbPro2) return;
    const MachineConfig defaults;
    if (!fields.base.empty() && !ProTwoBasePort(config->sbBasePort)) {
        WarnBecause("VNPC_SB", fields.base, "a Sound Blaster Pro 2 sits at 220 or 240");
        config->sbBasePort = defaults.sbBasePort;
    }
    if (!fields.dma16.empty()) {
        WarnBecause("VNPC_SB", fields.dma16, "a Sound Blaster Pro 2 has no 16-bit DMA channel");
        config->sbDma16 = defaults.sbDma16;
    }
}

void ApplySoundBlaster(const std::string& text, MachineConfig* config) {
    SoundBlasterFields fields;
    ApplyCardFields("VNPC_SB", text, &config->soundBlaster, [&](const std::string& field) {
        return ApplySoundBlasterField(field, config, &fields);
    });
    LeaveAsideWhatAProTwoLacks(fields, config);
}

bool UltrasoundBasePort(unsigned long port) {
    return port >= GF1_BASE_FIRST && port <= GF1_BASE_LAST && port % GF1_BASE_STEP == 0;
}

// DMA channel 4 cascades the two DMA controllers: no card can use it.
bool UltrasoundDma(unsigned long channel) {
    return channel != 4;
}

bool UltrasoundMemory(unsigned long kb) {
    return kb >= GF1_MEMORY_MIN_KB && kb <= GF1_MEMORY_MAX_KB && kb % GF1_MEMORY_STEP_KB == 0;
}

constexpr CardField kUltrasoundFields[] = {
    {'A', 16, 0xFFFF, UltrasoundBasePort},
    {'I', 10, 15, AnyNumber},
    {'D', 10, 7, UltrasoundDma},
    {'M', 10, GF1_MEMORY_MAX_KB, UltrasoundMemory},
};

bool ApplyUltrasoundField(const std::string& field, MachineConfig* config) {
    unsigned long value = 0;
    switch (ParseCardField(field, kUltrasoundFields, &value)) {
        case 'A':
            config->gusBasePort = static_cast<std::uint16_t>(value);
            return true;
        case 'I':
            config->gusIrq = static_cast<std::uint8_t>(value);
            return true;
        case 'D':
            config->gusDma = static_cast<std::uint8_t>(value);
            return true;
        case 'M':
            config->gusMemoryKb = static_cast<std::uint32_t>(value);
            return true;
        default:
            return false;
    }
}

void ApplyUltrasound(const std::string& text, MachineConfig* config) {
    ApplyCardFields("VNPC_GUS", text, &config->gus, [config](const std::string& field) {
        return ApplyUltrasoundField(field, config);
    });
}

void ApplyMpu(const std::string& text, MachineConfig* config) {
    if (Lower(text) == "none") {
        config->mpu401 = false;
        return;
    }
    unsigned long port = 0;
    if (ParseNumber(text, 16, 0xFFFE, &port)) {
        config->mpuPort = static_cast<std::uint16_t>(port);
    } else {
        Warn("VNPC_MPU", text);
    }
}

}  // namespace

MachineConfig ConfigFromEnvironment(TimeMode time) {
    MachineConfig config;
    config.time = time;
    if (const char* audio = Environment("VNPC_AUDIO")) {
        const std::string mode = Lower(audio);
        if (mode == "capture" || mode == "live" || mode == "live+capture" || mode == "none")
            config.audioOutput = mode;
        else
            Warn("VNPC_AUDIO", audio);
    }
    if (const char* capture = Environment("VNPC_CAPTURE")) config.capturePath = capture;
    if (const char* sb = Environment("VNPC_SB")) ApplySoundBlaster(sb, &config);
    if (const char* gus = Environment("VNPC_GUS")) ApplyUltrasound(gus, &config);
    if (const char* opl = Environment("VNPC_OPL")) {
        const std::string name = Lower(opl);
        if (name == "none")
            config.opl3 = false;
        else if (!OplEmulatorFromName(name.c_str(), config.oplEmulator))
            Warn("VNPC_OPL", opl);
    }
    if (const char* mpu = Environment("VNPC_MPU")) ApplyMpu(mpu, &config);
    if (const char* soundFont = Environment("VNPC_SOUNDFONT")) config.soundFont = soundFont;
    if (const char* live = Environment("VNPC_LIVE")) {
        const std::string way = Lower(live);
        if (way == "pulse" || way == "sdl")
            config.liveOutput = way;
        else
            Warn("VNPC_LIVE", live);
    }
    return config;
}

}  // namespace vnpc
