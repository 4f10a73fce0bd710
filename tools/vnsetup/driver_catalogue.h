// The driver files in a folder, each with its own one-line description
// (read with vninfo's reader of driver files), and which of them fit the
// hardware found: the DIGITAL driver for the card's type, the MIDI driver
// for the OPL3 or the MPU-401.
#ifndef VARNEK_TOOLS_VNSETUP_DRIVER_CATALOGUE_H
#define VARNEK_TOOLS_VNSETUP_DRIVER_CATALOGUE_H

#include <string>
#include <vector>

#include "hardware_probe.h"

namespace vnsetup {

enum class DriverKind { Digital, Midi };

struct DriverFile {
    std::string name;         // file name, as the setup file holds it
    std::string description;  // its description export; empty when it has none
};

// The *.drv files of `folder`, by name.
std::vector<DriverFile> ListDriverFiles(const std::string& folder);

// The files to offer for `kind`: those that fit `hardware`, best first,
// then the others of that kind and the files this program does not know
// (our drivers of the other kind left out). `fitting` says how many fit.
std::vector<DriverFile> OfferedDrivers(const std::vector<DriverFile>& files, DriverKind kind,
                                       const Hardware& hardware, std::size_t& fitting);

}  // namespace vnsetup

#endif  // VARNEK_TOOLS_VNSETUP_DRIVER_CATALOGUE_H
