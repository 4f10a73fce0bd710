// What one Tick of a DIGITAL driver costs with all 32 voices playing:
// vngus.drv, whose card mixes the voices, against vnsb16.drv, which mixes
// them itself, each through the real loader, host services and machine in
// manual time, the same samples, rates, volumes and pans on both. Machine
// time moves between Ticks (the cards play it then), so each timed Tick is
// the driver's own work: vnsb16.drv's mix of one timer period, and
// vngus.drv's port I/O to the card.
//
//   bench_gus_tick [--ticks N]   (default 2400: 20 s of 120 Hz Ticks)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/host_services.h"
#include "lib/varnek.h"
#include "machine/machine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRateHz = 120;
constexpr int kVoices = VN_VOICE_COUNT;
constexpr std::uint32_t kSampleLength = 8000;  // 32 of them fill half of the card
// Every so many Ticks one voice changes its volume and pan (a ramp on both).
constexpr int kChangeEveryTicks = 4;

struct Figures {
    double meanNs, medianNs, p99Ns, maxNs;
};

Figures Summarise(std::vector<double> ns) {
    std::sort(ns.begin(), ns.end());
    double sum = 0;
    for (double v : ns) sum += v;
    return {sum / double(ns.size()), ns[ns.size() / 2], ns[ns.size() * 99 / 100], ns.back()};
}

// 32 different 16-bit looping tones in one file, one after the other.
std::FILE* MakeSamples() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return nullptr;
    for (int v = 0; v < kVoices; v++) {
        std::vector<std::int16_t> data(kSampleLength);
        for (std::uint32_t i = 0; i < kSampleLength; i++) {
            data[i] = static_cast<std::int16_t>(
                9000 * std::sin(2 * M_PI * (110.0 + 37.0 * v) * double(i) / kSampleLength));
        }
        std::fwrite(data.data(), 2, data.size(), file);
    }
    return file;
}

SetupRecord Setup(std::uint16_t port, std::uint8_t irq, std::uint8_t dma8, std::uint8_t dma16) {
    SetupRecord setup{};
    setup.driverBytes0[0] = static_cast<std::uint8_t>(port & 0xFF);
    setup.driverBytes0[1] = static_cast<std::uint8_t>(port >> 8);
    setup.formatFlags = VN_FORMAT_STEREO | VN_FORMAT_16BIT;
    setup.sampleRate = 22050;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&setup);
    bytes[VN_SETUP_IRQ_OFFSET] = irq;
    bytes[VN_SETUP_DMA8_OFFSET] = dma8;
    bytes[VN_SETUP_DMA16_OFFSET] = dma16;
    return setup;
}

// Runs `ticks` Ticks of the driver with every voice playing; the time of
// each Tick alone, or empty when the driver cannot start.
std::vector<double> TimeTicks(const char* name, DigitalDriverOps* ops, SetupRecord setup,
                              std::FILE* samples, int ticks) {
    static VoiceRecord voices[kVoices];
    std::memset(voices, 0, sizeof voices);
    if (ops->Init(&setup, voices, VN_HostServices(), kVoices) != kVoices || !ops->StartOutput()) {
        std::fprintf(stderr, "bench_gus_tick: %s would not start\n", name);
        return {};
    }
    std::vector<std::int16_t> handles;
    for (int v = 0; v < kVoices; v++) {
        std::fseek(samples, long(v) * kSampleLength * 2, SEEK_SET);
        const std::int32_t handle = ops->RegisterSample(
            samples, kSampleLength, 0, kSampleLength, VN_SAMPLE_FLAG_16BIT | VN_SAMPLE_FLAG_SIGNED);
        if (handle & 0x8000) {
            std::fprintf(stderr, "bench_gus_tick: %s refused sample %d\n", name, v);
            return {};
        }
        handles.push_back(static_cast<std::int16_t>(handle));
    }
    for (int v = 0; v < kVoices; v++) {
        VoiceRecord& r = voices[v];
        r.sample = handles[std::size_t(v)];
        r.flags = VN_SAMPLE_FLAG_16BIT | VN_SAMPLE_FLAG_SIGNED | VN_SAMPLE_FLAG_LOOP;
        r.start = 0;
        r.end = kSampleLength;
        r.loopStart = 0;
        r.loopEnd = kSampleLength;
        r.rate = 8000 + std::uint32_t(v) * 1165;
        r.volume = static_cast<std::uint8_t>(40 + v % 25);
        r.pan = static_cast<std::uint8_t>(v * 8);
        r.startFlag = 1;
        r.startMark = 1;
    }
    std::vector<double> ns;
    ns.reserve(std::size_t(ticks));
    std::size_t accesses = 0;
    vnpc::SetPortObserver([&accesses](const vnpc::PortAccess&) { accesses++; });
    for (int t = 0; t < ticks; t++) {
        vnpc::AdvanceSeconds(1.0 / kRateHz);
        if (t % kChangeEveryTicks == 0) {
            VoiceRecord& r = voices[(t / kChangeEveryTicks) % kVoices];
            r.volume = static_cast<std::uint8_t>(r.volume == 64 ? 30 : 64);
            r.pan = static_cast<std::uint8_t>(255 - r.pan);
        }
        const auto start = Clock::now();
        ops->Tick();
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    vnpc::SetPortObserver({});
    std::printf("  %s: %.1f port accesses a Tick\n", name, double(accesses) / ticks);
    int playing = 0;
    for (const VoiceRecord& r : voices) playing += r.playing;
    if (playing != kVoices)
        std::fprintf(stderr, "bench_gus_tick: %s: %d voices playing\n", name, playing);
    ops->StopOutput();
    for (std::int16_t handle : handles) ops->ReleaseSample(handle);
    ops->Close();
    return ns;
}

void Print(const char* what, const Figures& f) {
    std::printf("  %-30s mean %9.0f ns  median %9.0f ns  p99 %9.0f ns  max %9.0f ns\n", what,
                f.meanNs, f.medianNs, f.p99Ns, f.maxNs);
}

}  // namespace

int main(int argc, char** argv) {
    int ticks = 20 * kRateHz;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--ticks")) ticks = std::max(10, std::atoi(argv[i + 1]));
    }
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.audioOutput = "none";
    config.opl3 = false;
    config.mpu401 = false;
    config.gus = true;
    config.gusIrq = 7;
    config.gusDma = 3;
    vnpc::Boot(config);
    vnpc::SetDebugLogPath("/dev/null");
    const std::string bin = VN_BIN_DIR;
    DigitalDriverOps* gus = VN_LoadDigitalDriver((bin + "/vngus.drv").c_str());
    DigitalDriverOps* sb = VN_LoadDigitalDriver((bin + "/vnsb16.drv").c_str());
    std::FILE* samples = MakeSamples();
    if (gus == nullptr || sb == nullptr || samples == nullptr) {
        std::fprintf(stderr, "bench_gus_tick: %s\n", VN_LastError ? VN_LastError : "cannot load");
        return 1;
    }
    const std::vector<double> sbNs =
        TimeTicks("vnsb16.drv", sb, Setup(0x220, 5, 1, 5), samples, ticks);
    const std::vector<double> gusNs =
        TimeTicks("vngus.drv", gus, Setup(0x240, 7, 3, 0), samples, ticks);
    std::fclose(samples);
    vnpc::Shutdown();
    if (sbNs.empty() || gusNs.empty()) return 1;
    const Figures s = Summarise(sbNs), g = Summarise(gusNs);
    std::printf(
        "DIGITAL Tick with %d voices playing, %d Ticks at %d Hz "
        "(vnsb16.drv mixing 16-bit stereo at 22050 Hz):\n",
        kVoices, ticks, kRateHz);
    Print("vnsb16.drv Tick (driver mixes)", s);
    Print("vngus.drv Tick (card mixes)", g);
    std::printf(
        "  vngus.drv's mean Tick is %.3f of vnsb16.drv's (%.1f x cheaper), %.4f %% of a "
        "tick's time\n",
        g.meanNs / s.meanNs, s.meanNs / g.meanNs, 100.0 * g.meanNs * kRateHz / 1e9);
    return 0;
}
