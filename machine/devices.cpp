// The device table; see devices.h.
#include "machine/devices.h"

#include <iterator>

#include "machine/debug_port.h"
#include "machine/dma.h"
#include "machine/gus.h"
#include "machine/mpu401.h"
#include "machine/opl3.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/sb16.h"

namespace vnpc {
namespace {

// The audio output as a device: attached with its sink, detached after
// rendering the last of the sound into it.
class AudioOutputDevice final : public Device {
  public:
    explicit AudioOutputDevice(const MachineConfig& config) { AttachAudioOutput(config); }
    ~AudioOutputDevice() override { DetachAudioOutput(); }
};

std::unique_ptr<Device> MakeAudioOutput(const MachineConfig& config) {
    return std::make_unique<AudioOutputDevice>(config);
}

}  // namespace

const DeviceRow kDeviceTable[] = {
    {"8254 timer", &MakePit},
    {"8259 interrupt controllers", &MakePic},
    {"debug console", &MakeDebugPort},
    {"8237 DMA controllers", &MakeDma},
    // Before the output: at every step of machine time the card takes its
    // DMA frames, waking for the sound it finds there, before the output
    // mixes that time.
    {"Sound Blaster 16", &MakeSoundBlaster},
    {"audio output", &MakeAudioOutput},
    {"Gravis Ultrasound", &MakeUltrasound},
    {"OPL3", &MakeOpl3},
    {"MPU-401 and General MIDI synthesiser", &MakeMpu401},
};
const std::size_t kDeviceCount = std::size(kDeviceTable);

}  // namespace vnpc
