// The hooks a device leaves alone.
#include "machine/device.h"

#include <algorithm>

#include "machine/bus.h"

namespace vnpc {

std::uint8_t Device::In(std::uint16_t) {
    return kUnclaimedByte;
}
void Device::Out(std::uint16_t, std::uint8_t) {}
void Device::OnTime(std::uint64_t) {}
void Device::Produce(std::int32_t* stereo, std::size_t frames) {
    std::fill_n(stereo, frames * kAudioChannels, 0);
}
}  // namespace vnpc
