// The General MIDI synthesiser: FluidSynth on a SoundFont loaded once, the
// MIDI byte parser in front of it, and its timeline. See gm_synth.h.
#include "machine/gm_synth.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "machine/audio_mix.h"

namespace vnpc {
namespace {

// FluidSynth's own messages would reach standard error from inside the
// machine, in its words. Its errors are kept instead (the last one says
// why a SoundFont did not load) and the machine says what matters itself.
// Main line: FluidSynth logs while it loads and makes synthesisers.
char g_fluidError[256] = "";

// The first error of a load is the one that says what is wrong.
void KeepFluidError(int level, const char* message, void*) {
    if (level > FLUID_ERR || message == nullptr || g_fluidError[0] != '\0') return;
    std::snprintf(g_fluidError, sizeof g_fluidError, "%s", message);
}

// FluidSynth's SoundFont loader also reports a malformed file through
// GLib's log (its instrument library's assertions), which would reach
// standard error in GLib's words: while a SoundFont loads, GLib's messages
// go nowhere. GLib is FluidSynth's own dependency, so it is looked up in
// the process, not linked.
class QuietGlibLog {
  public:
    QuietGlibLog()
        : setHandler_(
              reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, "g_log_set_default_handler"))) {
        if (setHandler_ != nullptr) previous_ = setHandler_(&Discard, nullptr);
    }
    ~QuietGlibLog() {
        if (setHandler_ != nullptr) setHandler_(previous_, nullptr);
    }
    QuietGlibLog(const QuietGlibLog&) = delete;
    QuietGlibLog& operator=(const QuietGlibLog&) = delete;

  private:
    using Handler = void (*)(const char* domain, int level, const char* message, void* data);
    using SetHandler = Handler (*)(Handler handler, void* data);
    static void Discard(const char*, int, const char*, void*) {}

    SetHandler setHandler_;
    Handler previous_ = nullptr;
};

void RouteFluidLogging() {
    static bool routed = false;
    if (routed) return;
    routed = true;
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; level++)
        fluid_set_log_function(level, &KeepFluidError, nullptr);
}

// True when `path` names a regular file. Opened without blocking, as the
// platform opens a program's files: a FIFO would hold a plain open (and
// the SoundFont loader's) until a writer came.
bool IsRegularFile(const std::string& path, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) why = "not a regular file";
    return regular;
}

}  // namespace

// A loaded SoundFont: the settings every synthesiser on it is made with,
// and the synthesiser that loaded the font and keeps it (the boots'
// synthesisers play it without owning it).
class SoundFont {
  public:
    explicit SoundFont(const std::string& path) : path_(path) {
        RouteFluidLogging();
        settings_ = new_fluid_settings();
        if (settings_ == nullptr) return;
        fluid_settings_setnum(settings_, "synth.sample-rate", kGmSynthRateHz);
        fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
        fluid_settings_setint(settings_, "synth.cpu-cores", 1);
        // A preset's samples are read when a channel first selects it (the
        // piano and the drums as a synthesiser is made, the rest at program
        // changes), not the whole font at the load: the interface is ready
        // in a fraction of the time (FluidR3: 20 ms and the presets used,
        // against 160 ms), holding only what the song plays.
        fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
        loader_ = new_fluid_synth(settings_);
        if (loader_ == nullptr) return;
        QuietGlibLog quiet;
        const int id = fluid_synth_sfload(loader_, path.c_str(), 0);
        if (id != FLUID_FAILED) font_ = fluid_synth_get_sfont_by_id(loader_, id);
    }
    ~SoundFont() {
        if (loader_ != nullptr) delete_fluid_synth(loader_);
        if (settings_ != nullptr) delete_fluid_settings(settings_);
    }
    SoundFont(const SoundFont&) = delete;
    SoundFont& operator=(const SoundFont&) = delete;

    const std::string& Path() const { return path_; }
    bool Loaded() const { return font_ != nullptr; }
    fluid_settings_t* Settings() const { return settings_; }
    fluid_sfont_t* Font() const { return font_; }

  private:
    std::string path_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* loader_ = nullptr;
    fluid_sfont_t* font_ = nullptr;
};

namespace {

std::atomic<std::uint32_t> g_soundFontLoads{0};
// The process's SoundFont. At namespace scope, so that it is made before
// any program runs and goes only after the machine's shutdown (an exit
// handler registered at start-up); the synthesisers hold it too, so it
// cannot go while one still plays whatever the order of the way out.
std::shared_ptr<const SoundFont> g_soundFont;

void ReportUnloadable(const std::string& path, const std::string& why) {
    std::fprintf(stderr,
                 "vnpc: MPU-401: cannot load the SoundFont %s (%s): no General MIDI sound\n",
                 path.c_str(), why.c_str());
}

}  // namespace

std::shared_ptr<const SoundFont> SharedSoundFont(const std::string& path) {
    if (g_soundFont != nullptr && g_soundFont->Path() == path)
        return g_soundFont->Loaded() ? g_soundFont : nullptr;
    g_soundFont.reset();  // one SoundFont in memory at a time
    std::string why;
    if (!IsRegularFile(path, why)) {
        ReportUnloadable(path, why);
        return nullptr;
    }
    g_fluidError[0] = '\0';
    g_soundFont = std::make_shared<const SoundFont>(path);
    g_soundFontLoads++;
    if (g_soundFont->Loaded()) return g_soundFont;
    ReportUnloadable(path, g_fluidError[0] != '\0' ? g_fluidError : "not a SoundFont");
    return nullptr;
}

std::uint32_t SoundFontLoads() {
    return g_soundFontLoads.load();
}

std::unique_ptr<GmSynth> MakeGmSynth(const std::string& path) {
    // FluidSynth prepares samples in OpenMP tasks and renders in OpenMP
    // regions, and the worker threads spin on after the work for longer
    // than it takes (a fifth of the CPU of a minute's render): one thread
    // does it. The setting is the calling thread's, the one that renders.
    omp_set_num_threads(1);
    auto synth = std::make_unique<GmSynth>(SharedSoundFont(path));
    if (!synth->Playing()) return nullptr;
    return synth;
}

// ------------------------------------------------------------ the synthesiser

GmSynth::GmSynth(std::shared_ptr<const SoundFont> font) : font_(std::move(font)) {
    if (font_ == nullptr || !font_->Loaded()) return;
    synth_ = new_fluid_synth(font_->Settings());
    if (synth_ == nullptr) return;
    fluid_synth_add_sfont(synth_, font_->Font());
    fluid_synth_program_reset(synth_);  // every channel's preset from the font
}

// The font is given back before the synthesiser goes: the loader keeps it.
GmSynth::~GmSynth() {
    if (synth_ == nullptr) return;
    fluid_synth_remove_sfont(synth_, font_->Font());
    delete_fluid_synth(synth_);
}

void GmSynth::Take(std::uint8_t byte) {
    if (byte >= MIDI_REALTIME_FIRST) return;  // clock, start, stop, sensing, reset
    heard_ = true;
    if (byte == MIDI_SYSEX) return StartSysex();
    if (byte == MIDI_SYSEX_END) return EndSysex();
    if (byte >= MIDI_STATUS_BIT) return StartMessage(byte);
    if (inSysex_) return AddSysex(byte);
    if (status_ == 0) return;  // data without a status: dropped
    data_[dataCount_++] = byte;
    if (dataCount_ < dataNeeded_) return;
    dataCount_ = 0;
    if (status_ < MIDI_SYSEX) {
        Dispatch();
    } else {
        status_ = 0;  // system common: no running status
    }
}

void GmSynth::Render(float* left, float* right, std::size_t frames) {
    if (synth_ == nullptr || !heard_) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return;
    }
    fluid_synth_write_float(synth_, static_cast<int>(frames), left, 0, 1, right, 0, 1);
}

void GmSynth::StartSysex() {
    inSysex_ = true;
    sysexLength_ = 0;
    sysexTooLong_ = false;
    status_ = 0;
}

void GmSynth::AddSysex(std::uint8_t byte) {
    if (sysexLength_ == sysex_.size()) {
        sysexTooLong_ = true;
        return;
    }
    sysex_[sysexLength_++] = static_cast<char>(byte);
}

void GmSynth::EndSysex() {
    if (inSysex_ && !sysexTooLong_ && synth_ != nullptr)
        fluid_synth_sysex(synth_, sysex_.data(), static_cast<int>(sysexLength_), nullptr, nullptr,
                          nullptr, 0);
    inSysex_ = false;
    status_ = 0;
}

// A status byte ends an unfinished system-exclusive message (dropped).
void GmSynth::StartMessage(std::uint8_t status) {
    inSysex_ = false;
    dataCount_ = 0;
    status_ = status;
    dataNeeded_ = midi_data_bytes(status);
    if (status >= MIDI_SYSEX && dataNeeded_ == 0) status_ = 0;
}

void GmSynth::Dispatch() {
    if (synth_ == nullptr) return;
    const int channel = status_ & MIDI_CHANNEL_MASK;
    const int d1 = data_[0];
    const int d2 = data_[1];
    switch (status_ & MIDI_KIND_MASK) {
        case MIDI_NOTE_OFF:
            fluid_synth_noteoff(synth_, channel, d1);
            break;
        case MIDI_NOTE_ON:
            if (d2 == 0) {
                fluid_synth_noteoff(synth_, channel, d1);
            } else {
                fluid_synth_noteon(synth_, channel, d1, d2);
            }
            break;
        case MIDI_POLY_PRESSURE:
            fluid_synth_key_pressure(synth_, channel, d1, d2);
            break;
        case MIDI_CONTROL:
            fluid_synth_cc(synth_, channel, d1, d2);
            break;
        case MIDI_PROGRAM:
            fluid_synth_program_change(synth_, channel, d1);
            break;
        case MIDI_CHANNEL_PRESSURE:
            fluid_synth_channel_pressure(synth_, channel, d1);
            break;
        default:  // MIDI_PITCH_BEND
            fluid_synth_pitch_bend(synth_, channel, d1 | (d2 << 7));
            break;
    }
}

// ------------------------------------------------------------ the timeline

std::size_t RenderTimeline(GmSynth& synth, MidiQueue& queue, std::uint64_t& cursor,
                           StereoFrame* out, std::size_t frames) {
    std::array<float, kRenderChunkFrames> left{}, right{};
    std::size_t late = 0;
    while (frames > 0) {
        const MidiByteAt* next = nullptr;
        while ((next = queue.Front()) != nullptr && next->frame <= cursor) {
            if (next->frame < cursor) late++;
            synth.Take(next->byte);
            queue.Pop();
        }
        std::size_t run = std::min(frames, kRenderChunkFrames);
        if (next != nullptr)
            run = static_cast<std::size_t>(std::min<std::uint64_t>(run, next->frame - cursor));
        synth.Render(left.data(), right.data(), run);
        for (std::size_t i = 0; i < run; i++) out[i] = {left[i], right[i]};
        out += run;
        frames -= run;
        cursor += run;
    }
    return late;
}

void SkipTimeline(GmSynth& synth, MidiQueue& queue, std::uint64_t& cursor, std::uint64_t frame) {
    while (const MidiByteAt* next = queue.Front()) {
        if (next->frame >= frame) break;
        synth.Take(next->byte);
        queue.Pop();
    }
    cursor = std::max(cursor, frame);
}

}  // namespace vnpc
