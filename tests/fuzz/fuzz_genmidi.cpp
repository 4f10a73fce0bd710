// Fuzz target for vnibank's reading of outside data: the input as a WAD file
// or a bare GENMIDI lump, the lump found and turned into a bank. Either the
// bank has its fixed size, with no percussion flag byte holding more than
// its two sound bits (ours only on a key that has a sound), or a refusal
// says why.
//
// The fuzz build has no tools folder, so the bank code joins this target
// directly from its source.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/vnibank/genmidi_bank.cpp"
#include "tools/vnibank/our_carriers.cpp"
#include "tools/vnibank/our_envelopes.cpp"
#include "tools/vnibank/our_percussion.cpp"
#include "tools/vnibank/our_tuning.cpp"
#include "tools/vnibank/program_levels.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vnibank::Bytes input(data, data + size);
    vnibank::Bytes lump, bank;
    std::string error;
    if (!vnibank::ExtractGenmidi(input, lump, error) || !vnibank::BuildBank(lump, bank, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (bank.size() != VNI_FILE_SIZE) std::abort();
    for (int key = 0; key < VNI_SET_SIZE; key++) {
        const std::uint8_t flags =
            bank[std::size_t(VNI_SET_SIZE + key) * VNI_RECORD_SIZE + VNI_BYTE31_OFFSET];
        if ((flags & ~(VN_PERC_HAS_SOUND | VN_PERC_OUR_SOUND)) != 0) std::abort();
        if ((flags & VN_PERC_OUR_SOUND) != 0 && (flags & VN_PERC_HAS_SOUND) == 0) std::abort();
    }
    return 0;
}
