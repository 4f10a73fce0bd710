// The debug console. One write(2) per byte: unbuffered, in order, and safe
// inside the timer signal.
#include "machine/debug_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "machine/bus.h"
#include "machine/clock.h"

namespace vnpc {
namespace {

inline constexpr int kLogMode = 0644;

int g_logFd = STDERR_FILENO;
std::string g_overridePath;  // set by SetDebugLogPath; survives reboots

void CloseLog() {
    if (g_logFd != STDERR_FILENO) close(g_logFd);
    g_logFd = STDERR_FILENO;
}

void OpenLog() {
    CloseLog();
    std::string path = g_overridePath;
    if (path.empty()) {
        const char* env = std::getenv(debug_port::kLogEnvironment);
        if (env != nullptr) path = env;
    }
    if (path.empty()) return;
    // Opened without waiting: a FIFO with no reader is refused (the log
    // stays on stderr) instead of holding the machine in open(). A FIFO or
    // device keeps non-blocking writes, so a reader that falls behind costs
    // bytes of the log, never a stalled timer signal (a regular file
    // ignores the flag).
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, kLogMode);
    if (fd >= 0) g_logFd = fd;
}

void WriteByte(std::uint8_t value) {
    ssize_t written;
    do {
        written = write(g_logFd, &value, 1);
    } while (written < 0 && errno == EINTR);
}

class DebugPort final : public Device {
  public:
    void Reset() override { OpenLog(); }
    std::uint8_t In(std::uint16_t) override { return static_cast<std::uint8_t>(kDebugPort); }
    void Out(std::uint16_t, std::uint8_t value) override { WriteByte(value); }

  private:
    PortClaim port_{kDebugPort, 1, *this};
};

}  // namespace

std::unique_ptr<Device> MakeDebugPort(const MachineConfig&) {
    return std::make_unique<DebugPort>();
}

void SetDebugLogPath(const std::string& path) {
    clock::Scope scope;
    g_overridePath = path;
    OpenLog();
}

}  // namespace vnpc
