// The card's mixer over the OPL3's channel; see card_mixer.h.
#include "machine/card_mixer.h"

#include <array>

#include "machine/audio_channel.h"
#include "machine/bus.h"
#include "machine/clock.h"

namespace vnpc {
namespace {

AudioChannel* g_fmLine = nullptr;
std::array<std::int32_t, 2> g_fmVolume{kAudioChannelUnityVolume, kAudioChannelUnityVolume};

}  // namespace

void SetCardFmVolume(std::int32_t left, std::int32_t right) {
    if (g_fmVolume[0] == left && g_fmVolume[1] == right) return;
    // Kept even with no chip attached: the CardFmLine constructor applies it when one joins.
    g_fmVolume = {left, right};
    if (g_fmLine == nullptr) return;
    // Bus time rather than machine time, so that mixer writes within one instant take effect at
    // successive cycles.
    g_fmLine->BringUpTo(BusNowNs());
    g_fmLine->SetVolume(left, right);
}

CardFmLine::CardFmLine(AudioChannel& channel) {
    clock::Scope scope;
    g_fmLine = &channel;
    channel.SetVolume(g_fmVolume[0], g_fmVolume[1]);
}

CardFmLine::~CardFmLine() {
    clock::Scope scope;
    // Only the channel is forgotten; g_fmVolume stays, so a chip attached later starts at the last
    // volume set.
    g_fmLine = nullptr;
}

}  // namespace vnpc
