// The driver files in a folder, each with its own one-line description
// (read with vninfo's reader of driver files) and the kind of driver it is,
// and which of them fit the hardware found: the DIGITAL driver for the
// card's type, the MIDI driver for the OPL3 or the MPU-401. For the setup
// program's list of driver files and vnrender's check of the drivers it is
// given.
#ifndef VARNEK_TOOLS_COMMON_DRIVER_CATALOGUE_H
#define VARNEK_TOOLS_COMMON_DRIVER_CATALOGUE_H

#include <optional>
#include <string>
#include <vector>

#include "tools/common/sound_hardware.h"

namespace vnsetup {

enum class DriverKind { Digital, Midi };

// "DIGITAL" or "MIDI", as the setup questions name the two drivers.
const char* KindName(DriverKind kind);

struct DriverFile {
    std::string name;                // file name, as the setup file holds it
    std::string description;         // its description export; empty when it has none
    std::optional<DriverKind> kind;  // unknown for a file that does not say
};

// The kind a description names: "digital" for a DIGITAL driver, "MIDI" or
// "FM" (a synthesiser) for a MIDI driver, in any case; none when it names
// neither or both.
std::optional<DriverKind> KindFromDescription(const std::string& description);

// The driver file `name` in `folder`, its description and kind read from it
// (the kind from our own file names when its description does not say); nothing
// when there is no such regular file.
std::optional<DriverFile> ReadDriverFile(const std::string& folder, const std::string& name);

// The *.drv files of `folder`, by name.
std::vector<DriverFile> ListDriverFiles(const std::string& folder);

// True when the name fits the setup file's name field.
bool NameFits(const DriverFile& file);

// The files to offer for `kind`: those that fit `hardware`, best first,
// then the others of that kind and the files of unknown kind; files of the
// other kind and names the setup file cannot hold are left out. `fitting`
// says how many fit.
std::vector<DriverFile> OfferedDrivers(const std::vector<DriverFile>& files, DriverKind kind,
                                       const Hardware& hardware, std::size_t& fitting);

// Why the driver file `name` in `folder` cannot be the `kind` driver (it is
// a driver of the other kind); empty when it can, or when the file is not
// there or does not say what it is.
std::string KindProblem(const std::string& folder, const std::string& name, DriverKind kind);

}  // namespace vnsetup

#endif  // VARNEK_TOOLS_COMMON_DRIVER_CATALOGUE_H
