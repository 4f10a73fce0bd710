// Cost of our DIGITAL driver's mixer: 32 voices into 44.1 kHz 16-bit stereo
// with interpolation and volume/pan ramps, in seconds of audio per second of
// CPU, against a plain reference mixer (nearest sample, no ramps) in the
// same run, and against sox mixing the same inputs (each voice resampled and
// panned by its own sox, all mixed by one more), when sox is installed.
//
// The mixer is the driver's own mixer.c, compiled into this program.
//
//   bench_mixer [seconds]     (default 10 seconds of audio)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "driverfiles/sb16/mixer.h"
#include "tools/common/output_file.h"
#include "tools/common/wav_file.h"

extern char** environ;

namespace {

constexpr int kVoices = VN_MIX_MAX_VOICES;
constexpr std::uint32_t kOutputRate = 44100;
constexpr std::uint32_t kTickFrames = kOutputRate / 120;  // the demo's timer rate
constexpr int kRuns = 7;

struct Input {
    std::vector<std::int16_t> data;
    std::uint32_t rateHz;
    std::uint32_t volume;
    std::uint32_t pan;
};

// 32 different sources: tones with noise at rates from 8000 to 44100 Hz,
// each long enough for the whole run.
std::vector<Input> MakeInputs(double seconds) {
    std::vector<Input> inputs;
    std::uint32_t noise = 1;
    for (int v = 0; v < kVoices; v++) {
        Input input;
        input.rateHz = 8000 + static_cast<std::uint32_t>(v) * 1165;  // 8000 .. 44115
        if (input.rateHz > 44100) input.rateHz = 44100;
        input.volume = 40 + static_cast<std::uint32_t>(v % 25);
        input.pan = static_cast<std::uint32_t>(v * 8);
        const std::size_t n = static_cast<std::size_t>(seconds * input.rateHz) + 16;
        input.data.resize(n);
        const double step = 2 * M_PI * (110.0 + 37.0 * v) / input.rateHz;
        for (std::size_t i = 0; i < n; i++) {
            noise = noise * 1664525u + 1013904223u;
            input.data[i] = static_cast<std::int16_t>(
                9000 * std::sin(step * double(i)) + double(static_cast<std::int32_t>(noise) >> 20));
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::uint64_t Checksum(const std::vector<std::int16_t>& out) {
    std::uint64_t sum = 0;
    for (std::int16_t s : out) sum = sum * 31 + static_cast<std::uint16_t>(s);
    return sum;
}

// The driver's mixer, chunk by chunk as its Tick runs it. With changes on,
// every voice's volume or pan changes once per tick (a ramp each time).
double RunOurMixer(const std::vector<Input>& inputs, std::uint32_t frames, bool changes,
                   std::vector<std::int16_t>& out) {
    std::vector<VnMixVoice> voices(kVoices);
    const std::uint32_t ramp = vn_mix_ramp_frames(kOutputRate);
    for (int v = 0; v < kVoices; v++) {
        int32_t gains[2];
        vn_mix_gains(inputs[v].volume, inputs[v].pan, 2, gains);
        vn_mix_step(inputs[v].rateHz, kOutputRate, &voices[v].stepWhole, &voices[v].stepFraction);
        vn_mix_start(&voices[v], inputs[v].data.data(), 0,
                     static_cast<std::uint32_t>(inputs[v].data.size()), 0, 0, 0, gains);
    }
    std::vector<std::int32_t> accumulator(VN_MIX_CHUNK_FRAMES * 2);
    out.assign(std::size_t(frames) * 2, 0);
    const double start = CpuSeconds();
    std::uint32_t done = 0;
    std::uint32_t tick = 0;
    while (done < frames) {
        if (changes) {
            for (int v = 0; v < kVoices; v++) {
                int32_t gains[2];
                const std::uint32_t wobble = (tick + static_cast<std::uint32_t>(v)) % 16;
                vn_mix_gains(inputs[v].volume - wobble, (inputs[v].pan + wobble * 4) & 0xFF, 2,
                             gains);
                vn_mix_set_gains(&voices[v], gains, ramp);
            }
        }
        tick++;
        std::uint32_t tickLeft = std::min(kTickFrames, frames - done);
        while (tickLeft > 0) {
            const std::uint32_t n = std::min<std::uint32_t>(tickLeft, VN_MIX_CHUNK_FRAMES);
            vn_mix_clear(accumulator.data(), n * 2);
            for (VnMixVoice& voice : voices) vn_mix_voice(&voice, accumulator.data(), n, 2);
            vn_mix_store_s16(accumulator.data(), out.data() + std::size_t(done) * 2, n * 2);
            done += n;
            tickLeft -= n;
        }
    }
    return CpuSeconds() - start;
}

// The plain reference: the nearest sample, fixed gains, the same scales.
double RunPlainMixer(const std::vector<Input>& inputs, std::uint32_t frames,
                     std::vector<std::int16_t>& out) {
    struct Plain {
        const std::int16_t* data;
        std::uint64_t position;  // 32.32
        std::uint64_t step;
        std::int32_t left, right;
    };
    std::vector<Plain> voices(kVoices);
    for (int v = 0; v < kVoices; v++) {
        int32_t gains[2];
        vn_mix_gains(inputs[v].volume, inputs[v].pan, 2, gains);
        voices[v] = {inputs[v].data.data(), 0,
                     (std::uint64_t(inputs[v].rateHz) << 32) / kOutputRate, gains[0], gains[1]};
    }
    std::vector<std::int32_t> accumulator(VN_MIX_CHUNK_FRAMES * 2);
    out.assign(std::size_t(frames) * 2, 0);
    const double start = CpuSeconds();
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min<std::uint32_t>(frames - done, VN_MIX_CHUNK_FRAMES);
        std::fill_n(accumulator.begin(), n * 2, 0);
        for (Plain& voice : voices) {
            std::int32_t* acc = accumulator.data();
            for (std::uint32_t i = 0; i < n; i++) {
                const std::int32_t s = voice.data[voice.position >> 32];
                acc[0] += s * voice.left;
                acc[1] += s * voice.right;
                acc += 2;
                voice.position += voice.step;
            }
        }
        for (std::uint32_t i = 0; i < n * 2; i++) {
            out[std::size_t(done) * 2 + i] = static_cast<std::int16_t>(
                std::clamp(accumulator[i] >> VN_MIX_UNITY_SHIFT, -32768, 32767));
        }
        done += n;
    }
    return CpuSeconds() - start;
}

// A 16-bit mono WAV of one voice for sox; false with a message on failure.
bool WriteWav(const std::string& path, const Input& input) {
    const vntools::WavFormat format{input.rateHz, 1, 16};
    vntools::Bytes data;
    data.reserve(input.data.size() * 2);
    for (std::int16_t v : input.data) {
        data.push_back(static_cast<std::uint8_t>(v));
        data.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    std::string error;
    if (vntools::WriteWholeFile(path, vntools::EncodeWav(format, data), error)) return true;
    std::fprintf(stderr, "bench_mixer: %s\n", error.c_str());
    return false;
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
           double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
}

// sox on the same inputs: one sox per voice resamples to 44.1 kHz (linear-
// cost "quick" quality) and pans with remix, one more mixes them all into
// 16-bit stereo. Returns the CPU seconds of all of them, or -1.
double RunSox(const std::vector<Input>& inputs, double seconds) {
    if (access("/usr/bin/sox", X_OK) != 0) return -1;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vn-bench-mixer";
    std::filesystem::create_directories(dir);
    std::vector<std::string> args = {"sox", "-m"};
    for (int v = 0; v < kVoices; v++) {
        const std::string path = (dir / ("voice" + std::to_string(v) + ".wav")).string();
        if (!WriteWav(path, inputs[v])) {
            std::filesystem::remove_all(dir);
            return -1;
        }
        int32_t gains[2];
        vn_mix_gains(inputs[v].volume, inputs[v].pan, 2, gains);
        char remix[96];
        std::snprintf(remix, sizeof remix, "remix 1v%.4f 1v%.4f", double(gains[0]) / VN_MIX_UNITY,
                      double(gains[1]) / VN_MIX_UNITY);
        args.push_back("-v");
        args.push_back("1");
        args.push_back("|sox " + path + " -p rate -q 44100 " + remix + " trim 0 " +
                       std::to_string(seconds));
    }
    for (const char* a : {"-b", "16", "-r", "44100", "-c", "2", "-t", "wav", "/dev/null"})
        args.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const double before = ChildrenCpuSeconds();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/sox", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ChildrenCpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_mixer [seconds of audio]\n");
        return 2;
    }
    const auto frames = static_cast<std::uint32_t>(seconds * kOutputRate);
    const std::vector<Input> inputs = MakeInputs(seconds);
    std::vector<std::int16_t> ours, steady, plain;
    std::printf(
        "32 voices at 8000-44100 Hz into %u Hz 16-bit stereo, %.1f s of audio, best of %d\n",
        kOutputRate, seconds, kRuns);
    // Best of several runs: the machine may be shared.
    double plainCpu = 1e9, steadyCpu = 1e9, oursCpu = 1e9;
    for (int run = 0; run < kRuns; run++) {
        plainCpu = std::min(plainCpu, RunPlainMixer(inputs, frames, plain));
        steadyCpu = std::min(steadyCpu, RunOurMixer(inputs, frames, false, steady));
        oursCpu = std::min(oursCpu, RunOurMixer(inputs, frames, true, ours));
    }
    const auto line = [seconds](const char* what, double cpu) {
        std::printf("  %-52s %8.3f s CPU  %8.1f x real time\n", what, cpu, seconds / cpu);
    };
    line("plain reference (nearest sample, no ramps)", plainCpu);
    line("vnsb16 mixer, interpolation, no gain changes", steadyCpu);
    line("vnsb16 mixer, interpolation, ramps every tick", oursCpu);
    std::printf("  vnsb16 with ramps against the plain reference: %.2f x its cost\n",
                oursCpu / plainCpu);
    const double soxCpu = RunSox(inputs, seconds);
    if (soxCpu > 0) {
        line("sox (33 processes: rate -q, remix, -m)", soxCpu);
        std::printf("  vnsb16 with ramps against sox: %.1f x faster\n", soxCpu / oursCpu);
    } else {
        std::printf("  sox: not available\n");
    }
    std::printf("  (checksums %llx %llx %llx)\n", static_cast<unsigned long long>(Checksum(plain)),
                static_cast<unsigned long long>(Checksum(steady)),
                static_cast<unsigned long long>(Checksum(ours)));
    return 0;
}
