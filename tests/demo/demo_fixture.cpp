/*
 * Builds the demo's input files in the scratch folder, runs the demo there and turns its log and
 * output into values a test can compare. SetUp fills the members with patterns and WriteAll turns
 * them into files, so a test that changes a member must write the files again before its run. Each
 * run first deletes the old probe log, so the log readers see the latest run alone. The expected
 * sums are computed from the members, not from the files, and hold only while the two agree.
 */
#include "tests/demo/demo_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "tests/support/debug_log.h"

namespace vntest {

void DemoTest::SetUp() {
    setup_.formatFlags = 0;
    setup_.rateHz = 11025;
    // 256 records of 52 bytes. The i / 52 term adds the record number, so the same offset differs
    // from record to record: the first byte is 0 in record 0 and (364 + 1) & 0xFF = 109 in record
    // 1.
    bank_.assign(13312, 0);
    for (std::size_t i = 0; i < bank_.size(); ++i) {
        bank_[i] = static_cast<std::uint8_t>((i * 7 + i / 52) & 0xFF);
    }
    // A ramp from 103 to 152 around the 8-bit midpoint 128, repeated every 50 samples.
    for (int i = 0; i < 1000; ++i)
        s1Data_.push_back(static_cast<std::uint8_t>(128 + (i % 50) - 25));
    for (int i = 0; i < 600; ++i) {
        // The values run from -22400 to 21700 and so fit 16 bits. They are stored low byte first:
        // -22400 is 0xA880 and becomes 0x80, 0xA8.
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>((i % 64 - 32) * 700));
        s2Data_.push_back(static_cast<std::uint8_t>(v));
        s2Data_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    WriteAll();
}

void DemoTest::WriteAll() {
    for (const char* driver : {"probedig.drv", "probemid.drv", "probenul.drv"}) {
        CopyFile(kBinDir + "/" + driver, dir_.File(driver));
    }
    WriteSetup();
    WriteBytes(dir_.File("varnek.vni"), bank_);
    // The songs go through vnsconv as the build's songs do.
    const std::pair<const TestSong*, const char*> songs[] = {{&first_, "fightm"},
                                                             {&second_, "credits"}};
    for (const auto& [song, name] : songs) {
        WriteBytes(dir_.File(std::string(name) + ".mid"),
                   MidiFile(1, song->division, song->tracks));
        // The arguments are bare file names, so the converter must run with the scratch folder as
        // its working directory.
        RunOptions o;
        o.args = {std::string(name) + ".mid", std::string(name) + ".vns"};
        o.cwd = dir_.path();
        const RunResult r = RunProgram(kBinDir + "/vnsconv", o);
        // A failure here returns from WriteAll only, not from its caller, and leaves the samples
        // unwritten.
        ASSERT_EQ(r.status, 0) << r.err;
        Remove(std::string(name) + ".mid");
    }
    WriteBytes(dir_.File("s1.wav"), WavFile(s1Data_, 8, 11025));
    WriteBytes(dir_.File("s2.wav"), WavFile(s2Data_, 16, 22050));
}

void DemoTest::Remove(const std::string& name) {
    // A file that does not exist is no error, so the first run can remove a log that was never
    // written.
    std::filesystem::remove(dir_.File(name));
}

RunResult DemoTest::RunDemo(const RunOptions& options) {
    Remove("probe.log");
    return RunProgram(kDemo, options);
}

RunResult DemoTest::RunDemoInTerminal(const RunOptions& options) {
    Remove("probe.log");
    return vntest::RunInTerminal(kDemo, options);
}

RunOptions DemoTest::Options(const std::string& input) const {
    RunOptions o;
    o.cwd = dir_.path();
    o.input = input;
    // The log path must be the one that the run functions delete and Log reads.
    o.env = {"VNPC_AUDIO=none", "VNPC_DEBUG_LOG=" + dir_.File("probe.log")};
    o.timeoutSeconds = 20;
    return o;
}

std::vector<std::string> DemoTest::Log() const {
    return LogReader(dir_.File("probe.log")).AllLines();
}

namespace {

// `text` with the digits (and a leading minus) after each `marker` as "#".
std::string HideNumbersAfter(const std::string& text, const std::string& marker) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(marker, at)) != std::string::npos;) {
        std::size_t end = found + marker.size();
        const std::size_t digits = end + (end < text.size() && text[end] == '-' ? 1 : 0);
        std::size_t stop = digits;
        while (stop < text.size() && text[stop] >= '0' && text[stop] <= '9') ++stop;
        out += text.substr(at, end - at);
        // A marker with no digit after it stays as it is, a lone minus included; "ticks=-12 x"
        // becomes "ticks=# x".
        if (stop > digits) {
            out += "#";
            end = stop;
        }
        at = end;
    }
    return out + text.substr(at);
}

}  // namespace

std::vector<std::string> DemoTest::StableLog() const {
    std::vector<std::string> lines = Log();
    for (std::string& line : lines) line = HideNumbersAfter(line, "ticks=");
    return lines;
}

std::size_t DemoTest::LogCount(const std::string& prefix) const {
    std::size_t n = 0;
    // rfind with position 0 can match only at the start of the line, and the comparison adds 1 or
    // 0.
    for (const std::string& line : Log()) n += line.rfind(prefix, 0) == 0;
    return n;
}

std::uint32_t DemoTest::BankSum() const {
    // byte31 and byte28 of the second set, the 16 data bytes of every record;
    // entry 128 of each array stays zero.
    std::uint32_t sum = 0;
    // The last byte read is 255 * 52 + 51 = 13311, so bank_ must hold all 13312 bytes.
    for (std::size_t r = 0; r < 256; ++r) {
        const std::size_t at = r * 52;
        for (std::size_t i = 36; i < 52; ++i) sum += bank_[at + i];
        if (r >= 128) sum += bank_[at + 32] + bank_[at + 35];
    }
    return sum;
}

std::uint32_t DemoTest::SampleSum(const Bytes& data) const {
    std::uint32_t sum = 0;
    for (std::uint8_t b : data) sum += b;
    return sum;
}

std::string AfterBanner(const std::string& out) {
    const std::string frame = " " + std::string(61, '=') + "\n";
    const std::string enter = " **                   Press ENTER ...                       **\n";
    const std::size_t enterAt = out.find(enter);
    EXPECT_EQ(out.rfind(frame, 0), 0u) << "the output does not open with the banner:\n" << out;
    // The npos test must come first, as it keeps compare from being given a position past the end.
    if (enterAt == std::string::npos ||
        out.compare(enterAt + enter.size(), frame.size(), frame) != 0) {
        ADD_FAILURE() << "no banner ending in \"Press ENTER ...\" and the frame line:\n" << out;
        return out;
    }
    const std::size_t end = enterAt + enter.size() + frame.size();
    // Every line of the banner is 62 characters and a newline.
    for (std::size_t at = 0; at < end;) {
        const std::size_t nl = out.find('\n', at);
        EXPECT_EQ(nl - at, 62u) << out.substr(at, nl - at);
        at = nl + 1;
    }
    return out.substr(end);
}

std::string WithoutTimerCounts(const std::string& out) {
    return HideNumbersAfter(out, "VN_Timer val = ");
}

std::vector<long long> TimerCounts(const std::string& out) {
    const std::string marker = "VN_Timer val = ";
    std::vector<long long> counts;
    for (std::size_t at = out.find(marker); at != std::string::npos;
         at = out.find(marker, at + 1)) {
        const char* digits = out.c_str() + at + marker.size();
        char* end = nullptr;
        const long long value = std::strtoll(digits, &end, 10);
        // strtoll leaves end at its start when no number follows, so such a marker adds no count
        // instead of a false 0.
        if (end != digits) counts.push_back(value);
    }
    return counts;
}

}  // namespace vntest
