// How fast vnrender plays the demo's songs with each OPL3 emulator, each
// against its own ceiling: the same emulator alone, in this process,
// rendering the song's own register writes at their own moments (recorded
// by vnrender --opl-writes during the render) as fast as it can. vnrender
// cannot be faster than the chip it renders with; what it adds is the
// library, the driver and the machine around it.
//
//   bench_vnrender [--data DIR]
//
// Figures are ratios: seconds of music per second of CPU ("x real time"),
// vnrender against its ceiling, and the fast emulator against Nuked OPL3.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/audio_mix.h"
#include "machine/opl_emulator.h"
#include "machine/time_units.h"
#include "tools/vnrender/register_log.h"

namespace {

constexpr double kTargetTimesRealTime = 20.0;  // vnrender with the default emulator
constexpr int kRuns = 3;
constexpr int kFrameBytes = 4;
constexpr int kWavHeaderBytes = 44;
constexpr std::uint32_t kChunkFrames = 1024;
constexpr vnpc::OplEmulatorKind kEmulators[] = {vnpc::OplEmulatorKind::Nuked,
                                                vnpc::OplEmulatorKind::Fast};

double Cpu(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return Cpu(r);
}

// Runs vnrender once through a song with an emulator, keeping its register
// writes; gives the CPU it used and the frames of music it wrote.
bool RenderSong(const std::string& song, const std::string& bank, const std::string& wav,
                const std::string& writes, vnpc::OplEmulatorKind emulator, double& cpu,
                std::uint64_t& frames) {
    const std::string program = std::string(VN_BIN_DIR) + "/vnrender";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    std::fflush(stdout);  // the child must not write our buffered lines again
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execl(program.c_str(), program.c_str(), song.c_str(), bank.c_str(), "-o", wav.c_str(),
              "--opl", vnpc::OplEmulatorName(emulator), "--opl-writes", writes.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    getrusage(RUSAGE_CHILDREN, &after);
    cpu = Cpu(after) - Cpu(before);
    std::error_code ignored;
    frames = (std::filesystem::file_size(wav, ignored) - kWavHeaderBytes) / kFrameBytes;
    return true;
}

// The emulator's frame at machine time `clocks`, at its own rate.
std::uint64_t ChipFrameAt(std::uint64_t clocks, std::uint32_t rateHz) {
    return vnpc::time_units::ConvertDown(clocks, vnpc::kPitClockHz, rateHz);
}

// The ceiling: a bare emulator renders the chip's frames of `frames` output
// frames with the writes applied at their machine times, as the OPL3 device
// applies them (all the sound before a write's moment first). Gives the
// CPU seconds it took.
double ReplayCpu(vnpc::OplEmulatorKind kind, const std::vector<vnrender::RegisterWriteRecord>& log,
                 std::uint64_t outputFrames) {
    std::unique_ptr<vnpc::OplEmulator> chip = vnpc::MakeOplEmulator(kind);
    const std::uint64_t frames =
        vnpc::time_units::ConvertDown(outputFrames, vnpc::kAudioRateHz, chip->RateHz());
    std::vector<std::int16_t> buffer(2 * kChunkFrames);
    const double before = SelfCpu();
    std::uint64_t done = 0;
    auto renderTo = [&](std::uint64_t target) {
        while (done < target) {
            const auto chunk = std::uint32_t(std::min<std::uint64_t>(kChunkFrames, target - done));
            chip->Generate(buffer.data(), chunk);
            done += chunk;
        }
    };
    for (const vnrender::RegisterWriteRecord& w : log) {
        renderTo(std::min(frames, ChipFrameAt(w.nowClocks, chip->RateHz())));
        chip->Write(w.reg, w.value);
    }
    renderTo(frames);
    return SelfCpu() - before;
}

struct Figures {
    double render = 0;   // vnrender, x real time (best of the runs)
    double ceiling = 0;  // the emulator alone on the same writes
    std::size_t writes = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string data = VN_DEMO_DATA_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--data")) data = argv[i + 1];
    }
    char folder[] = "/tmp/vn-bench-render-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    std::printf(
        "vnrender, each song once through (fm bank %s/varnek.vni), with each OPL3 emulator;\n"
        "its ceiling: the emulator alone on the song's own register writes; target %.0f x "
        "real time with nuked\n",
        data.c_str(), kTargetTimesRealTime);
    bool ok = true;
    for (const char* name : {"fightm", "credits"}) {
        Figures figures[2];
        double seconds = 0;
        // The best of a few runs of each, taken in turn: the machine is shared.
        for (int run = 0; run < kRuns && ok; run++) {
            for (int e = 0; e < 2; e++) {
                const vnpc::OplEmulatorKind kind = kEmulators[e];
                const std::string base = std::string(folder) + "/" + name;
                double cpu = 0;
                std::uint64_t frames = 0;
                std::vector<vnrender::RegisterWriteRecord> log;
                std::string error;
                if (!RenderSong(data + "/" + name + ".vns", data + "/varnek.vni", base + ".wav",
                                base + ".opl", kind, cpu, frames) ||
                    !vnrender::ReadRegisterLog(base + ".opl", log, error)) {
                    std::fprintf(stderr, "bench_vnrender: vnrender --opl %s failed on %s %s\n",
                                 vnpc::OplEmulatorName(kind), name, error.c_str());
                    ok = false;
                    break;
                }
                seconds = double(frames) / vnpc::kAudioRateHz;
                Figures& f = figures[e];
                f.writes = log.size();
                f.render = std::max(f.render, seconds / cpu);
                f.ceiling = std::max(f.ceiling, seconds / ReplayCpu(kind, log, frames));
            }
        }
        if (!ok) continue;
        std::printf("%s, %.2f s of music, %zu register writes (best of %d):\n", name, seconds,
                    figures[0].writes, kRuns);
        for (int e = 0; e < 2; e++) {
            const Figures& f = figures[e];
            std::printf(
                "  %-5s vnrender %5.1f x real time, its ceiling %6.1f x: %3.0f %% of the "
                "ceiling%s\n",
                vnpc::OplEmulatorName(kEmulators[e]), f.render, f.ceiling,
                100.0 * f.render / f.ceiling,
                e == 0 ? (f.render >= kTargetTimesRealTime ? " (target met)" : " (below target)")
                       : "");
        }
        std::printf("  fast / nuked: vnrender %.2f x as fast, the emulator alone %.2f x\n",
                    figures[1].render / figures[0].render, figures[1].ceiling / figures[0].ceiling);
    }
    std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
