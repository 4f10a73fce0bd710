// Whether a file is a bank, by vninfo's own reading of it; see tools/common/file_info.h.
#include "tools/common/file_info.h"

namespace vninfo {
namespace {

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Setup:
            return "a setup file";
        case Kind::Song:
            return "a VNS song";
        case Kind::MidiFile:
            return "a Standard MIDI File";
        case Kind::Wav:
            return "a WAV file";
        case Kind::Driver:
            return "a driver file";
        case Kind::Bank:
        case Kind::Unknown:
            break;
    }
    return "";
}

}  // namespace

std::string BankProblem(const std::string& path, const ByteView& bytes) {
    const Kind kind = Identify(path, bytes);
    // A file of no known kind is read as a bank: its size says whether it is one.
    if (kind != Kind::Bank && kind != Kind::Unknown) {
        return Format("%s, not a VNI bank", KindName(kind));
    }
    const Report report = DescribeBank(bytes);
    if (report.problems.empty()) return "";
    return "not a VNI bank: " + report.problems.front();
}

}  // namespace vninfo
