// The 8254's channel 0, computed from machine time: the counter's state is
// the clock at which it was loaded with its count, so a read at any clock
// (also a busy loop on the main line in real time) gives the exact count,
// and the next interrupt's clock is known in advance.
#include "machine/pit.h"

#include <algorithm>

#include "machine/bus.h"
#include "machine/clock.h"

namespace vnpc::pit {
namespace {

// A stretch of counting with one count. Times are signed so that the
// origin of a square wave's period may lie before clock 0.
struct Segment {
    std::int64_t start = 0;                // clock at which the counter was loaded
    std::int64_t count = I8254_COUNT_MAX;  // N, 1..65536
    bool startsLow = false;                // mode 3: begins with the low half
};

struct Channel {
    Mode mode = Mode::SquareWave;
    Access access = Access::LowThenHigh;
    bool bcd = false;
    bool running = true;
    Segment current;
    // A count written while running, waiting for the next reload.
    bool switchPending = false;
    Segment next;
    std::uint16_t stoppedCount = 0;  // what a read shows while stopped
    // Write side of the low/high byte order.
    bool writeHighNext = false;
    std::uint8_t writtenLow = 0;
    // Read side: live reads alternate in low/high access.
    bool readHighNext = false;
    // Counter latch: bytes left to read and which byte comes next.
    int latchedBytes = 0;
    bool latchHighNext = false;
    std::uint16_t latchValue = 0;
    bool statusLatched = false;
    std::uint8_t statusValue = 0;
};

Channel g_channel;

bool Periodic(Mode mode) {
    return mode == Mode::RateGenerator || mode == Mode::SquareWave;
}
bool Square() {
    return g_channel.mode == Mode::SquareWave;
}

std::int64_t HighLength(std::int64_t count) {
    return (count + 1) / 2;
}

std::int64_t Origin(const Segment& segment) {
    return Square() && segment.startsLow ? segment.start - HighLength(segment.count)
                                         : segment.start;
}

std::int64_t EdgeAfter(const Segment& segment, std::int64_t after) {
    const std::int64_t from = std::max(after, segment.start);
    const std::int64_t origin = Origin(segment);
    return origin + ((from - origin) / segment.count + 1) * segment.count;
}

// The first reload strictly after `after` (>= the segment's start).
std::int64_t ReloadAfter(const Segment& segment, std::int64_t after) {
    if (!Square()) return EdgeAfter(segment, after);
    const std::int64_t origin = Origin(segment);
    const std::int64_t offset = after - origin;
    const std::int64_t periodStart = origin + offset - offset % segment.count;
    const std::int64_t high = HighLength(segment.count);
    return offset % segment.count < high ? periodStart + high : periodStart + segment.count;
}

struct Position {
    std::uint16_t count;
    bool outputHigh;
};

Position PositionAt(const Segment& segment, std::int64_t clock) {
    const std::int64_t n = segment.count;
    if (!Square()) {
        const std::int64_t value = n - (clock - segment.start) % n;
        return {static_cast<std::uint16_t>(value & 0xFFFF), value != 1};
    }
    const std::int64_t inPeriod = (clock - Origin(segment)) % n;
    const std::int64_t high = HighLength(n);
    const std::int64_t top = n & ~std::int64_t{1};
    const bool inHigh = inPeriod < high;
    const std::int64_t value = top - 2 * (inHigh ? inPeriod : inPeriod - high);
    return {static_cast<std::uint16_t>(value & 0xFFFF), inHigh};
}

const Segment& SegmentAt(std::int64_t clock) {
    const Channel& c = g_channel;
    return c.switchPending && clock >= c.next.start ? c.next : c.current;
}

// Makes a pending count current once its reload has come.
void Settle(std::int64_t clock) {
    Channel& c = g_channel;
    if (c.switchPending && clock >= c.next.start) {
        c.current = c.next;
        c.switchPending = false;
    }
}

std::int64_t Now() {
    return static_cast<std::int64_t>(NowClocks());
}

std::uint16_t LiveCount(std::int64_t clock) {
    if (!g_channel.running) return g_channel.stoppedCount;
    return PositionAt(SegmentAt(clock), clock).count;
}

void LatchCount() {
    Channel& c = g_channel;
    if (c.latchedBytes != 0) return;  // repeat latches wait for the read
    c.latchValue = LiveCount(Now());
    c.latchedBytes = c.access == Access::LowThenHigh ? 2 : 1;
    c.latchHighNext = c.access == Access::HighByte;
}

void LatchStatus() {
    Channel& c = g_channel;
    if (c.statusLatched) return;
    const std::int64_t now = Now();
    Settle(now);
    const bool output = !c.running || PositionAt(c.current, now).outputHigh;
    const bool nullCount = !c.running || c.switchPending;
    c.statusValue = static_cast<std::uint8_t>(
        (output ? I8254_STATUS_OUTPUT : 0) | (nullCount ? I8254_STATUS_NULL_COUNT : 0) |
        (static_cast<std::uint8_t>(c.access) << I8254_CTRL_ACCESS_SHIFT) |
        (static_cast<std::uint8_t>(c.mode) << I8254_CTRL_MODE_SHIFT) |
        (c.bcd ? I8254_CTRL_BCD : 0));
    c.statusLatched = true;
}

void ReadBack(std::uint8_t command) {
    if ((command & I8254_READ_BACK_COUNTER0) == 0) return;
    if ((command & I8254_READ_BACK_NO_COUNT) == 0) LatchCount();
    if ((command & I8254_READ_BACK_NO_STATUS) == 0) LatchStatus();
}

void Program(std::uint8_t control) {
    Channel& c = g_channel;
    const std::int64_t now = Now();
    clock::BeforePitChange();
    c.stoppedCount = LiveCount(now);
    c.access = static_cast<Access>((control >> I8254_CTRL_ACCESS_SHIFT) & kAccessMask);
    std::uint8_t mode = (control >> I8254_CTRL_MODE_SHIFT) & kModeMask;
    if (mode >= 6) mode -= 4;  // 110 and 111 are modes 2 and 3
    c.mode = static_cast<Mode>(mode);
    c.bcd = (control & I8254_CTRL_BCD) != 0;
    c.running = false;
    c.switchPending = false;
    c.writeHighNext = false;
    c.readHighNext = false;
    c.latchedBytes = 0;
    c.statusLatched = false;
    clock::PitChanged();
}

void WriteControl(std::uint8_t control) {
    const std::uint8_t counter = control >> I8254_CTRL_SELECT_SHIFT;
    if (counter == kCounterReadBack) return ReadBack(control);
    if (counter != 0) return;  // channels 1 and 2 are inert
    if (((control >> I8254_CTRL_ACCESS_SHIFT) & kAccessMask) ==
        static_cast<std::uint8_t>(Access::Latch))
        return LatchCount();
    Program(control);
}

void LoadCount(std::uint16_t written) {
    Channel& c = g_channel;
    const std::int64_t now = Now();
    const std::int64_t count = written == 0 ? I8254_COUNT_MAX : written;
    clock::BeforePitChange();
    Settle(now);
    if (!Periodic(c.mode)) {
        c.running = false;
        c.stoppedCount = written;
    } else if (!c.running) {
        c.current = Segment{now, count, false};
        c.running = true;
    } else {
        // The new count waits for the next reload of the running counter.
        const std::int64_t reload = ReloadAfter(c.current, now);
        const bool endsHighHalf = Square() && (reload - Origin(c.current)) % c.current.count != 0;
        c.next = Segment{reload, count, endsHighHalf};
        c.switchPending = true;
    }
    clock::PitChanged();
}

void WriteCount(std::uint8_t value) {
    Channel& c = g_channel;
    switch (c.access) {
        case Access::LowByte:
            return LoadCount(value);
        case Access::HighByte:
            return LoadCount(static_cast<std::uint16_t>(value << 8));
        case Access::LowThenHigh:
            if (!c.writeHighNext) {
                c.writtenLow = value;
                c.writeHighNext = true;
                return;
            }
            c.writeHighNext = false;
            return LoadCount(static_cast<std::uint16_t>(c.writtenLow | (value << 8)));
        case Access::Latch:
            return;
    }
}

std::uint8_t ByteOf(std::uint16_t value, bool high) {
    return static_cast<std::uint8_t>(high ? value >> 8 : value & 0xFF);
}

std::uint8_t ReadCount() {
    Channel& c = g_channel;
    if (c.statusLatched) {
        c.statusLatched = false;
        return c.statusValue;
    }
    if (c.latchedBytes > 0) {
        const std::uint8_t value = ByteOf(c.latchValue, c.latchHighNext);
        c.latchHighNext = !c.latchHighNext;
        --c.latchedBytes;
        return value;
    }
    const std::uint16_t live = LiveCount(Now());
    switch (c.access) {
        case Access::LowByte:
            return ByteOf(live, false);
        case Access::HighByte:
            return ByteOf(live, true);
        default: {
            const bool high = c.readHighNext;
            c.readHighNext = !c.readHighNext;
            return ByteOf(live, high);
        }
    }
}

class PitDevice final : public Device {
  public:
    void Reset() override { g_channel = Channel{}; }
    std::uint8_t In(std::uint16_t port) override {
        return port == I8254_PORT_COUNTER0 ? ReadCount() : kUnclaimedByte;
    }
    void Out(std::uint16_t port, std::uint8_t value) override {
        if (port == I8254_PORT_COUNTER0) WriteCount(value);
        if (port == I8254_PORT_CONTROL) WriteControl(value);
    }

  private:
    PortClaim ports_{I8254_PORT_COUNTER0, 4, *this};
};

}  // namespace

std::uint64_t NextIrqAfter(std::uint64_t after) {
    const Channel& c = g_channel;
    if (!c.running) return kNever;
    const auto from = static_cast<std::int64_t>(after);
    std::int64_t edge = EdgeAfter(c.current, from);
    if (c.switchPending && edge > c.next.start) edge = EdgeAfter(c.next, from);
    return static_cast<std::uint64_t>(edge);
}

}  // namespace vnpc::pit

namespace vnpc {

std::unique_ptr<Device> MakePit(const MachineConfig&) {
    return std::make_unique<pit::PitDevice>();
}

}  // namespace vnpc
