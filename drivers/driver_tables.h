// The library's two driver tables and the calls that load driver files into
// them: what the library front end and its programs use of the loader. The
// loader's own record of a loaded file is in drivers/loader.h.
#ifndef VARNEK_DRIVER_TABLES_H
#define VARNEK_DRIVER_TABLES_H

#include "drivers/driver_abi.h"

// Null at start, written only by VN_LoadDrivers.
extern DigitalDriverOps* volatile VN_DigitalDriver;
extern MidiDriverOps* volatile VN_MidiDriver;

// Loads the DIGITAL and then the MIDI driver file named in the setup record
// into the two tables; 1 when both loaded, else 0. Main line only. A file
// that does not open or is not a driver image the loader takes sets
// "VARNEK DIGITAL driver file not found!" (or the MIDI one); an image
// without the export "InitDriver_" sets "Could not find initiation data from
// DIGITAL driver!" (or the MIDI one); an "InitDriver_" that returns null
// sets no text of its own. A table the library could not call through (a
// null operation slot, as a driver of the other kind gives, or a table
// outside the driver's own blocks) is not taken: its pointer stays null and
// the initiation-data text is set.
int VN_LoadDrivers(SetupRecord* setup);
// One driver file's operation table, as its "InitDriver_" returns it; null
// on failure.
DigitalDriverOps* VN_LoadDigitalDriver(const char* fileName);
MidiDriverOps* VN_LoadMidiDriver(const char* fileName);

#endif  // VARNEK_DRIVER_TABLES_H
