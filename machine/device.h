// One chip or card of the emulated PC, as the machine's boot attaches it.
//
// Every device answers the same five hooks; a device overrides the ones it
// uses. Who calls each, and when:
//
//   Reset   Boot, once, right after the device is made: the chip's power-on
//           state. Main line, inside the machine.
//   In/Out  the bus, for a port of a range the device claims with a
//           PortClaim (bus.h): `port` is the full port number. May run at
//           interrupt level (a handler's port I/O).
//   OnTime  the clock, whenever machine time has moved, for a device that
//           holds a TimeListener (clock.h): bring the chip's state up to
//           `nowClocks`. Interrupt level in real time: no allocation, no lock.
//   Produce its channel of the mix, for a device that holds an AudioChannel
//           (audio_channel.h): make the next `frames` stereo frames at the
//           channel's rate into `stereo` (L/R interleaved, overwritten), at
//           the device's state of that moment. Interrupt level in real
//           time: no allocation, no lock.
//   detach  destruction. The handles a device holds (port claims, time
//           listener, audio channel) release themselves when it goes, so no
//           handler is ever called on a device that is gone. Declare the
//           handles as the last members, so that they go first and nothing
//           reaches the device while its state is being destroyed.
//
// Boot makes the devices of the table in devices.h, in order; Shutdown
// destroys them in reverse order.
#ifndef VARNEK_MACHINE_DEVICE_H
#define VARNEK_MACHINE_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "machine/audio_mix.h"

namespace vnpc {

struct MachineConfig;

class Device {
  public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device() = default;

    virtual void Reset() {}
    virtual std::uint8_t In(std::uint16_t port);
    virtual void Out(std::uint16_t port, std::uint8_t value);
    virtual void OnTime(std::uint64_t nowClocks);
    virtual void Produce(std::int32_t* stereo, std::size_t frames);
};

// What a row of the device table makes: the device for this configuration,
// or null when the configuration leaves it out.
using DeviceFactory = std::unique_ptr<Device> (*)(const MachineConfig& config);

}  // namespace vnpc

#endif  // VARNEK_MACHINE_DEVICE_H
