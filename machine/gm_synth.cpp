// The General MIDI synthesiser: FluidSynth on a SoundFont loaded once, the
// MIDI byte parser in front of it, and its timeline. See gm_synth.h.
#include "machine/gm_synth.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "machine/audio_mix.h"

namespace vnpc {
namespace {

// FluidSynth's own messages would reach standard error from inside the
// machine, in its words. Its errors are kept instead (the last one says
// why a SoundFont did not load) and the machine says what matters itself.
// Each thread's own: FluidSynth logs on the thread that loads a SoundFont,
// and the whole font's samples load on a thread of their own.
thread_local char g_fluidError[256] = "";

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

// The settings of a synthesiser on a SoundFont, and of the synthesiser
// that loads it: `readAsSelected` reads a preset's samples when a channel
// first selects it, else the whole font's at its load.
fluid_settings_t* MakeSettings(bool readAsSelected) {
    fluid_settings_t* settings = new_fluid_settings();
    if (settings == nullptr) return nullptr;
    fluid_settings_setnum(settings, "synth.sample-rate", kGmSynthRateHz);
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", readAsSelected ? 1 : 0);
    // The whole font is not pinned to memory (FluidR3: 148 MB).
    if (!readAsSelected) fluid_settings_setint(settings, "synth.lock-memory", 0);
    return settings;
}

// The SoundFont's file as FluidSynth reads it for the presets' samples,
// each opening counted (SoundFontSampleReads).
std::atomic<std::uint32_t> g_sampleReads{0};

void* OpenCounted(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file != nullptr) g_sampleReads++;
    return file;
}

int ReadFile(void* buffer, fluid_long_long_t count, void* file) {
    return std::fread(buffer, static_cast<std::size_t>(count), 1, static_cast<FILE*>(file)) == 1
               ? FLUID_OK
               : FLUID_FAILED;
}

int SeekFile(void* file, fluid_long_long_t offset, int origin) {
    return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), origin) == 0 ? FLUID_OK
                                                                                     : FLUID_FAILED;
}

fluid_long_long_t TellFile(void* file) {
    return ftello(static_cast<FILE*>(file));
}

int CloseFile(void* file) {
    return std::fclose(static_cast<FILE*>(file)) == 0 ? FLUID_OK : FLUID_FAILED;
}

// The loader tried first by `synth`: FluidSynth's own, reading through the
// counted file.
void ReadCounted(fluid_synth_t* synth, fluid_settings_t* settings) {
    fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
    if (loader == nullptr) return;
    fluid_sfloader_set_callbacks(loader, &OpenCounted, &ReadFile, &SeekFile, &TellFile, &CloseFile);
    fluid_synth_add_sfloader(synth, loader);  // the synthesiser owns it
}

// The whole font's load runs beside the rendering, which must come first
// (a lower priority, which a thread may always take).
constexpr int kPreloadNice = 10;

// The whole font's file as the preloader reads it: it stops reading once
// the font is let go (the process quits while it loads), so that nothing
// waits for the rest of it. FluidSynth is given a name only these
// callbacks open, the stop flag's address and the path, so that its own
// loaders, which it tries next when one fails, fail at once too.
struct PreloadFile {
    FILE* file;
    const std::atomic<bool>* stop;
};
constexpr std::size_t kPreloadPieceBytes = 1 << 20;

std::string PreloadName(const std::atomic<bool>* stop, const std::string& path) {
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "preload:%p:", static_cast<const void*>(stop));
    return prefix + path;
}

void* OpenPreload(const char* name) {
    void* stop = nullptr;
    int pathAt = 0;
    if (std::sscanf(name, "preload:%p:%n", &stop, &pathAt) != 1 || pathAt == 0) return nullptr;
    FILE* file = std::fopen(name + pathAt, "rb");
    if (file == nullptr) return nullptr;
    return new PreloadFile{file, static_cast<const std::atomic<bool>*>(stop)};
}

int ReadPreload(void* buffer, fluid_long_long_t count, void* handle) {
    auto* preload = static_cast<PreloadFile*>(handle);
    auto* out = static_cast<char*>(buffer);
    while (count > 0) {
        if (preload->stop->load(std::memory_order_relaxed)) return FLUID_FAILED;
        const auto piece =
            static_cast<std::size_t>(std::min<fluid_long_long_t>(count, kPreloadPieceBytes));
        if (std::fread(out, piece, 1, preload->file) != 1) return FLUID_FAILED;
        out += piece;
        count -= static_cast<fluid_long_long_t>(piece);
    }
    return FLUID_OK;
}

int SeekPreload(void* handle, fluid_long_long_t offset, int origin) {
    return SeekFile(static_cast<PreloadFile*>(handle)->file, offset, origin);
}

fluid_long_long_t TellPreload(void* handle) {
    return TellFile(static_cast<PreloadFile*>(handle)->file);
}

int ClosePreload(void* handle) {
    auto* preload = static_cast<PreloadFile*>(handle);
    const int closed = CloseFile(preload->file);
    delete preload;
    return closed;
}

}  // namespace

// A loaded SoundFont: the settings every synthesiser on it is made with,
// and the synthesiser that loaded the font and keeps it (the boots'
// synthesisers play it without owning it). In real time, also a second
// copy of it with every sample in memory (see the top of gm_synth.h).
class SoundFont {
  public:
    explicit SoundFont(const std::string& path) : path_(path) {
        RouteFluidLogging();
        // A preset's samples are read when a channel first selects it (the
        // piano and the drums as a synthesiser is made, the rest at program
        // changes), not the whole font at the load: the interface is ready
        // in a fraction of the time (FluidR3: 20 ms and the presets used,
        // against 180 ms).
        settings_ = MakeSettings(true);
        if (settings_ == nullptr) return;
        loader_ = new_fluid_synth(settings_);
        if (loader_ == nullptr) return;
        ReadCounted(loader_, settings_);
        QuietGlibLog quiet;
        fontId_ = fluid_synth_sfload(loader_, path.c_str(), 0);
        if (fontId_ != FLUID_FAILED) font_ = fluid_synth_get_sfont_by_id(loader_, fontId_);
    }
    ~SoundFont() {
        stopPreload_.store(true);
        if (preloader_.joinable()) preloader_.join();
        if (wholeLoader_ != nullptr) delete_fluid_synth(wholeLoader_);
        if (wholeSettings_ != nullptr) delete_fluid_settings(wholeSettings_);
        if (loader_ != nullptr) delete_fluid_synth(loader_);
        if (settings_ != nullptr) delete_fluid_settings(settings_);
    }
    SoundFont(const SoundFont&) = delete;
    SoundFont& operator=(const SoundFont&) = delete;

    const std::string& Path() const { return path_; }
    bool Loaded() const { return font_ != nullptr; }
    fluid_settings_t* Settings() const { return settings_; }
    fluid_sfont_t* Font() const { return font_; }

    // Starts loading the copy with every sample, once. The preloaded copy
    // adds to what the font holds, not to what it plays, so a const font
    // may load it.
    void PreloadSoon() const {
        std::call_once(preloadStarted_,
                       [this] { preloader_ = std::thread([this] { Preload(); }); });
    }
    // The copy with every sample in memory, or null until it is loaded.
    fluid_sfont_t* Preloaded() const { return preloaded_.load(std::memory_order_acquire); }

    // The presets `synth`'s channels play from the font are selected on the
    // loader's channels too, so that their samples stay in memory when
    // `synth` leaves them (none is read: they are in memory already).
    void KeepPresetsOf(fluid_synth_t* synth) const {
        const std::lock_guard<std::mutex> hold(keeping_);
        const int channels = std::min(fluid_synth_count_midi_channels(synth),
                                      fluid_synth_count_midi_channels(loader_));
        for (int channel = 0; channel < channels; channel++) {
            fluid_preset_t* preset = fluid_synth_get_channel_preset(synth, channel);
            if (preset == nullptr || fluid_preset_get_sfont(preset) != font_) continue;
            fluid_synth_program_select(loader_, channel, fontId_, fluid_preset_get_banknum(preset),
                                       fluid_preset_get_num(preset));
        }
    }

  private:
    // The preloader's thread: the font loaded again, with every sample.
    void Preload() const {
        omp_set_num_threads(1);  // as the rendering thread (MakeGmSynth)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kPreloadNice);
        wholeSettings_ = MakeSettings(false);
        if (wholeSettings_ == nullptr) return;
        wholeLoader_ = new_fluid_synth(wholeSettings_);
        if (wholeLoader_ == nullptr) return;
        fluid_sfloader_t* loader = new_fluid_defsfloader(wholeSettings_);
        if (loader == nullptr) return;
        fluid_sfloader_set_callbacks(loader, &OpenPreload, &ReadPreload, &SeekPreload, &TellPreload,
                                     &ClosePreload);
        fluid_synth_add_sfloader(wholeLoader_, loader);  // the synthesiser owns it
        const int id =
            fluid_synth_sfload(wholeLoader_, PreloadName(&stopPreload_, path_).c_str(), 0);
        if (id != FLUID_FAILED)
            preloaded_.store(fluid_synth_get_sfont_by_id(wholeLoader_, id),
                             std::memory_order_release);
    }

    std::string path_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* loader_ = nullptr;
    int fontId_ = FLUID_FAILED;
    fluid_sfont_t* font_ = nullptr;
    mutable std::mutex keeping_;  // the loader's channels
    // The preloaded copy: made by the preloader's thread, published by
    // preloaded_, and let go once the thread is joined.
    mutable std::once_flag preloadStarted_;
    mutable std::atomic<bool> stopPreload_{false};
    mutable std::thread preloader_;
    mutable fluid_settings_t* wholeSettings_ = nullptr;
    mutable fluid_synth_t* wholeLoader_ = nullptr;
    mutable std::atomic<fluid_sfont_t*> preloaded_{nullptr};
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

std::uint32_t SoundFontSampleReads() {
    return g_sampleReads.load();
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

// The fonts are given back before the synthesiser goes: their loaders keep
// them. The font that reads presets as they are selected goes first, so
// that the channels fall back on the preloaded copy and read nothing.
GmSynth::~GmSynth() {
    if (synth_ == nullptr) return;
    fluid_synth_remove_sfont(synth_, font_->Font());
    if (preloaded_) fluid_synth_remove_sfont(synth_, font_->Preloaded());
    delete_fluid_synth(synth_);
}

void GmSynth::PreloadEverySample() {
    if (synth_ != nullptr) font_->PreloadSoon();
}

bool GmSynth::MoveToPreloaded() {
    if (preloaded_ || synth_ == nullptr) return preloaded_;
    fluid_sfont_t* whole = font_->Preloaded();
    if (whole == nullptr) return false;
    font_->KeepPresetsOf(synth_);
    // On top of the font stack, where a program change looks first; each
    // channel's bank and program are selected again, from there.
    fluid_synth_add_sfont(synth_, whole);
    fluid_synth_program_reset(synth_);
    preloaded_ = true;
    return true;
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
