// What one Tick of our FM MIDI driver costs while the demo's songs play:
// the driver file through the real loader, host services and machine in
// manual time, each Tick timed on its own, against the Tick of the probe
// MIDI driver (an empty Tick through the same path) as the baseline.
//
//   bench_fm_tick [--passes N]   (each song played N times through, default 5)
#include <algorithm>
#include <chrono>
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

struct Figures {
    double meanNs, medianNs, p99Ns, maxNs;
    std::size_t ticks;
};

Figures Summarise(std::vector<double>& ns) {
    std::sort(ns.begin(), ns.end());
    double sum = 0;
    for (double v : ns) sum += v;
    return {sum / double(ns.size()), ns[ns.size() / 2], ns[ns.size() * 99 / 100], ns.back(),
            ns.size()};
}

// Times every Tick of `ops` while `song` plays for `ticks` ticks.
std::vector<double> TimeTicks(MidiDriverOps* ops, SongRecord* song, InstrumentBank* bank,
                              long ticks, std::size_t* portWrites) {
    std::size_t writes = 0;
    vnpc::SetPortObserver([&writes](const vnpc::PortAccess& a) { writes += a.write ? 1 : 0; });
    ops->PlaySong(song, bank);
    writes = 0;
    std::vector<double> ns;
    ns.reserve(std::size_t(ticks));
    for (long i = 0; i < ticks; i++) {
        const auto start = Clock::now();
        ops->Tick();
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    ops->StopSong();
    vnpc::SetPortObserver({});
    if (portWrites) *portWrites = writes;
    return ns;
}

void Print(const char* what, const Figures& f) {
    std::printf("%-34s %8zu ticks  mean %7.0f ns  median %7.0f ns  p99 %7.0f ns  max %8.0f ns\n",
                what, f.ticks, f.meanNs, f.medianNs, f.p99Ns, f.maxNs);
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--passes")) passes = std::max(1, std::atoi(argv[i + 1]));
    }
    vnpc::MachineConfig config;
    config.time = vnpc::TimeMode::Manual;
    config.audioOutput = "none";
    vnpc::Boot(config);
    vnpc::SetDebugLogPath("/dev/null");  // the probe reports its calls there
    const std::string bin = VN_BIN_DIR, data = VN_DEMO_DATA_DIR;
    MidiDriverOps* fm = VN_LoadMidiDriver((bin + "/vnopl3.drv").c_str());
    MidiDriverOps* probe = VN_LoadMidiDriver((bin + "/probemid.drv").c_str());
    static InstrumentBank bank{};
    static SetupRecord setup{};
    static VoiceRecord voices[VN_VOICE_COUNT]{};
    if (!fm || !probe || !VN_LoadBank((data + "/varnek.vni").c_str(), &bank)) {
        std::fprintf(stderr, "bench_fm_tick: %s\n", VN_LastError ? VN_LastError : "cannot load");
        return 1;
    }
    if (!fm->Init(&setup, voices, VN_HostServices(), nullptr) ||
        !probe->Init(&setup, voices, VN_HostServices(), nullptr)) {
        std::fprintf(stderr, "bench_fm_tick: a driver's Init failed\n");
        return 1;
    }
    fm->SetTickRate(kRateHz);
    fm->SetVolume(50);
    probe->SetTickRate(kRateHz);
    std::printf(
        "Tick cost at %d Hz, the demo's songs each played %d times through "
        "(a tick's budget is %.0f ns)\n",
        kRateHz, passes, 1e9 / kRateHz);
    for (const char* name : {"fightm.vns", "credits.vns"}) {
        static SongRecord song{};
        if (!VN_LoadSong((data + "/" + name).c_str(), &song)) {
            std::fprintf(stderr, "bench_fm_tick: %s: %s\n", name, VN_LastError);
            return 1;
        }
        // Find the song's length in ticks: until it starts again.
        fm->PlaySong(&song, &bank);
        long songTicks = 0;
        while (fm->SongAux() == 1 && songTicks < 3600L * kRateHz) {
            fm->Tick();
            songTicks++;
        }
        fm->StopSong();
        const long ticks = songTicks * passes;
        std::size_t writes = 0;
        std::vector<double> fmNs = TimeTicks(fm, &song, &bank, ticks, &writes);
        std::vector<double> probeNs = TimeTicks(probe, &song, &bank, ticks, nullptr);
        const Figures f = Summarise(fmNs), p = Summarise(probeNs);
        std::printf("%s: %ld ticks a pass, %.1f OPL register writes a tick on average\n", name,
                    songTicks, double(writes) / 2.0 / double(ticks));
        Print("  vnopl3.drv Tick", f);
        Print("  probemid.drv Tick (baseline)", p);
        std::printf("  mean cost %.1f x the baseline, %.4f %% of a tick's time\n",
                    f.meanNs / p.meanNs, 100.0 * f.meanNs * kRateHz / 1e9);
        VN_FreeSong(&song);
    }
    fm->Close();
    vnpc::Shutdown();
    return 0;
}
