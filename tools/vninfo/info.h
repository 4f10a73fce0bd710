// vninfo's own readers, besides those other tools share
// (tools/common/file_info.h): setup files, songs and WAV files.
#ifndef VARNEK_TOOLS_VNINFO_INFO_H
#define VARNEK_TOOLS_VNINFO_INFO_H

#include "tools/common/file_info.h"

namespace vninfo {

Report DescribeSetup(const ByteView& bytes);
Report DescribeSong(const ByteView& bytes, bool midiFile);
Report DescribeWav(const ByteView& bytes);

}  // namespace vninfo

#endif  // VARNEK_TOOLS_VNINFO_INFO_H
