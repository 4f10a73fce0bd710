// How fast vnrender plays the demo's songs: seconds of music per second of
// CPU (target: at least 20), against the OPL3 emulator alone rendering the
// same number of frames in this process (the ceiling: vnrender cannot be
// faster than the chip it renders with).
//
//   bench_vnrender [--data DIR]
#include <adplug/nemuopl.h>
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

namespace {

constexpr double kTargetTimesRealTime = 20.0;
constexpr int kRuns = 3;
constexpr int kRateHz = 44100;
constexpr int kFrameBytes = 4;
constexpr int kWavHeaderBytes = 44;

double Cpu(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs vnrender once through a song; gives the CPU it used and the seconds
// of music it wrote.
bool RenderSong(const std::string& song, const std::string& bank, const std::string& wav,
                double& cpu, double& seconds) {
    const std::string program = std::string(VN_BENCH_BIN_DIR) + "/vnrender";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    std::fflush(stdout);  // the child must not write our buffered lines again
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execl(program.c_str(), program.c_str(), song.c_str(), bank.c_str(), "-o", wav.c_str(),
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
    seconds =
        double(std::filesystem::file_size(wav, ignored) - kWavHeaderBytes) / kFrameBytes / kRateHz;
    return true;
}

// The emulator alone: frames of sound per CPU second.
double EmulatorFramesPerCpuSecond(double seconds) {
    CNemuopl chip(kRateHz);
    chip.init();
    std::vector<short> buffer(2 * 1024);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const long frames = long(seconds * kRateHz);
    for (long done = 0; done < frames; done += 1024) chip.update(buffer.data(), 1024);
    getrusage(RUSAGE_SELF, &after);
    return double(frames) / (Cpu(after) - Cpu(before));
}

}  // namespace

int main(int argc, char** argv) {
    std::string data = VN_BENCH_DEMO_DATA_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--data")) data = argv[i + 1];
    }
    char folder[] = "/tmp/vn-bench-render-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    std::printf(
        "vnrender, each song once through (fm bank %s/varnek.vni); target %.0f x real time\n",
        data.c_str(), kTargetTimesRealTime);
    bool ok = true;
    for (const char* name : {"fightm", "credits"}) {
        // The best of a few runs of each, taken in turn: the machine is shared.
        double bestRender = 0, bestEmulator = 0, seconds = 0;
        for (int run = 0; run < kRuns; run++) {
            double cpu = 0;
            const std::string wav = std::string(folder) + "/" + name + ".wav";
            if (!RenderSong(data + "/" + name + ".vns", data + "/varnek.vni", wav, cpu, seconds)) {
                std::fprintf(stderr, "bench_vnrender: vnrender failed on %s\n", name);
                ok = false;
                break;
            }
            std::remove(wav.c_str());
            bestRender = std::max(bestRender, seconds / cpu);
            bestEmulator = std::max(bestEmulator, EmulatorFramesPerCpuSecond(seconds) / kRateHz);
        }
        if (!ok) continue;
        std::printf(
            "%-8s %6.2f s of music: %5.1f x real time (%s); the emulator alone %5.1f x, so "
            "vnrender runs at %3.0f %% of its ceiling (best of %d)\n",
            name, seconds, bestRender,
            bestRender >= kTargetTimesRealTime ? "target met" : "below target", bestEmulator,
            100.0 * bestRender / bestEmulator, kRuns);
    }
    std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
