/*
 * Runs a private PulseAudio daemon, records the monitor of its null sink through parec, and fits a
 * line to the arrival times that gives each recorded frame its time at the sink.
 * SoundServer::Start comes first, because the recorder needs the environment that points clients
 * at this server's socket. MonitorRecorder then stamps reads on a thread of its own until Stop
 * joins it, splits the bytes into channels and hands the stamps to FitSinkClock. All deadlines and
 * stamps come from the one monotonic clock.
 */
#include "tests/support/sound_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/time_units.h"
#include "tests/support/files.h"

namespace vntest {

namespace fs = std::filesystem;

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string FindProgram(const std::string& name) {
    // The default list serves only an unset PATH; one that is set but empty yields no folders, and
    // so no program.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

SoundServer::SoundServer(const ScratchDir& dir, int idleExitSeconds)
    : socket_(dir.File("native")), log_(dir.File("server.log")), idleExitSeconds_(idleExitSeconds) {
    const std::string home = dir.File("home");
    const std::string runtime = dir.File("runtime");
    fs::create_directories(home);
    fs::create_directories(runtime);
    // create_directories leaves the mode to the umask, while a runtime folder has to be closed to
    // group and others.
    chmod(runtime.c_str(), 0700);
    const std::string clientConfig = dir.File("client.conf");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // client reads it.
    std::ofstream(clientConfig) << "autospawn = no\n";
    // The same folders for the daemon and its clients; no client may
    // start a server of its own, nor reach the host's.
    environment_ = {"HOME=" + home,
                    "XDG_RUNTIME_DIR=" + runtime,
                    "PULSE_RUNTIME_PATH=" + runtime,
                    "PULSE_STATE_PATH=" + dir.File("state"),
                    "PULSE_CLIENTCONFIG=" + clientConfig,
                    "PULSE_SERVER=unix:" + socket_};
}

bool SoundServer::Start(std::string& why) {
    const std::string daemon = FindProgram("pulseaudio");
    pactl_ = FindProgram("pactl");
    if (daemon.empty() || pactl_.empty()) {
        why =
            "pulseaudio or pactl is not installed (Debian packages pulseaudio, "
            "pulseaudio-utils)";
        return false;
    }
    ChildOptions options;
    options.input = Input::Nothing;
    options.env = environment_;
    // As root the daemon warns and runs; -n: no default script, so no
    // module suspends the idle sink or adds another.
    options.args = {"--daemonize=no",
                    "-n",
                    "--exit-idle-time=" + std::to_string(idleExitSeconds_),
                    "--use-pid-file=no",
                    "--realtime=no",
                    "--high-priority=no",
                    "--log-target=file:" + log_,
                    std::string("--load=module-null-sink sink_name=") + kServerSinkName +
                        " rate=" + std::to_string(vnpc::kAudioRateHz) + " channels=2",
                    "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    daemon_ = std::make_unique<Child>(daemon, options);
    // The limit is tested between probes, so a probe begun just before it can run past it.
    const double giveUp = MonotonicSeconds() + 10.0;
    while (MonotonicSeconds() < giveUp) {
        Ending ending;
        // Looked at before each probe, so a daemon that dies early is reported at once with its
        // status and log, not as a silent one at the limit.
        if (daemon_->Ended(ending)) {
            why = "pulseaudio ended at its start (status " + std::to_string(ending.status) +
                  "):\n" + ReadText(log_);
            daemon_.reset();
            return false;
        }
        if (Answers()) return true;
        usleep(50000);
    }
    why = "pulseaudio did not answer within 10 s:\n" + ReadText(log_);
    Stop();
    return false;
}

void SoundServer::Stop() {
    if (!daemon_) return;
    daemon_->Signal(SIGTERM);
    const Ending ending = daemon_->Wait(5000);
    if (ending.timedOut) daemon_->Kill();
    daemon_.reset();
}

bool SoundServer::Answers() {
    // Spares launching pactl before the socket exists. The file alone does not prove that the
    // daemon answers, hence the real request below.
    if (!fs::exists(socket_)) return false;
    ChildOptions options;
    options.input = Input::Nothing;
    options.env = environment_;
    options.args = {"info"};
    Child pactl(pactl_, options);
    const Ending ending = pactl.Wait(3000);
    return ending.exited && ending.status == 0;
}

double SinkClock::SecondsAt(double frame) const {
    // With x = 2 s, an offset of 100 and a drift of -0.0006, the frame's time is 2 + 100 - 0.0012
    // = 101.9988.
    const double x = frame / vnpc::kAudioRateHz;
    return x + offsetSeconds + drift * x;
}

namespace {

struct Point {
    double x;  // the read's first frame in seconds of the recording
    double y;  // its bound on the sink's offset from the host's clock
};

// The lower convex hull of points in order of x (the lowest of equal x).
std::vector<Point> LowerHull(const std::vector<Point>& points) {
    std::vector<Point> hull;
    for (const Point& p : points) {
        // Keeps x strictly increasing along the hull, so FitSinkClock never divides by a zero
        // width.
        if (!hull.empty() && hull.back().x == p.x) {
            if (p.y >= hull.back().y) continue;
            hull.pop_back();
        }
        // With a = (0, 5), b = (1, 4) and p = (2, 1) the product is -4 + 2 = -2, so b goes: the
        // chord passes below it at 3.
        while (hull.size() >= 2) {
            const Point& a = hull[hull.size() - 2];
            const Point& b = hull.back();
            // b is above the chord from a to p, or on it: not on the hull.
            if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) > 0) break;
            hull.pop_back();
        }
        hull.push_back(p);
    }
    return hull;
}

}  // namespace

SinkClock FitSinkClock(const std::vector<SinkRead>& reads) {
    SinkClock clock;
    if (reads.empty()) return clock;
    std::vector<Point> points;
    for (const SinkRead& read : reads) {
        const double x = static_cast<double>(read.firstFrame) / vnpc::kAudioRateHz;
        // A read that starts at 1 s of the recording and arrives at 101.25 bounds the offset by
        // 100.25.
        points.push_back({x, read.seconds - x});
    }
    const std::vector<Point> hull = LowerHull(points);
    // Stands, with no drift, when the hull is a single point.
    clock.offsetSeconds = hull.front().y;
    const double middle = (points.front().x + points.back().x) / 2;
    for (std::size_t i = 0; i + 1 < hull.size(); i++) {
        // The hull's last point is at the last read's x, never before the middle, so a hull of two
        // or more points always has an edge that passes this test.
        if (hull[i + 1].x < middle) continue;
        clock.drift = (hull[i + 1].y - hull[i].y) / (hull[i + 1].x - hull[i].x);
        // Carries the edge back to x = 0: from (2, 100.25) to (6, 100.125) the drift is -0.03125
        // and the offset 100.3125.
        clock.offsetSeconds = hull[i].y - clock.drift * hull[i].x;
        break;
    }
    return clock;
}

bool MonitorRecorder::Start(const std::vector<std::string>& environment, std::string& why) {
    const std::string parec = FindProgram("parec");
    if (parec.empty()) {
        why = "parec is not installed (Debian package pulseaudio-utils)";
        return false;
    }
    ChildOptions options;
    options.input = Input::Nothing;
    options.env = environment;
    // Raw output has no header, so frame n starts at byte 4 * n. The low latency asks for small
    // blocks, which keeps the stamps close to the sound.
    options.args = {std::string("--device=") + kServerSinkName + ".monitor",
                    "--format=s16le",
                    "--rate=" + std::to_string(vnpc::kAudioRateHz),
                    "--channels=2",
                    "--latency-msec=5",
                    "--raw"};
    parec_ = std::make_unique<Child>(parec, options);
    // Started after parec_ is set, since the thread uses it at once.
    reader_ = std::thread([this] { ReadUntilStopped(); });
    const double giveUp = MonotonicSeconds() + 5.0;
    while (bytesSeen_.load() == 0 && MonotonicSeconds() < giveUp) usleep(10000);
    if (bytesSeen_.load() == 0) {
        // The error text is taken before Stop, which releases the child.
        why = "parec recorded nothing from the monitor in 5 s: " + parec_->Errors();
        Stop();
        return false;
    }
    return true;
}

Recording MonitorRecorder::Stop() {
    // The thread must be joined before the output and reads_ are used here. stop_ stays set, so
    // each recording takes a new object.
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    Recording recording;
    if (!parec_) return recording;
    parec_->Signal(SIGTERM);
    if (parec_->Wait(3000).timedOut) parec_->Kill();
    const std::string& bytes = parec_->Output();
    // Whole frames only: 10 bytes give 2 frames and the last 2 bytes are dropped.
    const std::size_t frames = bytes.size() / 4;
    for (std::size_t i = 0; i < frames; i++) {
        std::int16_t left, right;
        std::memcpy(&left, bytes.data() + 4 * i, 2);
        std::memcpy(&right, bytes.data() + 4 * i + 2, 2);
        recording.frames.left.push_back(left);
        recording.frames.right.push_back(right);
    }
    recording.clock = FitSinkClock(reads_);
    parec_.reset();
    return recording;
}

void MonitorRecorder::ReadUntilStopped() {
    while (!stop_.load()) {
        // The size before the read is the position of its first new byte. Division by 4 rounds
        // down, so a read starting at byte 882 counts from frame 220, whose second half it brings.
        const std::size_t before = parec_->Output().size();
        if (!parec_->ReadSome(20)) continue;
        reads_.push_back({before / 4, MonotonicSeconds()});
        // Tells the waiting Start that sound has arrived, without it touching the output this
        // thread is filling.
        bytesSeen_.store(parec_->Output().size());
    }
}

}  // namespace vntest
