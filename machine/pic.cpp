// The two 8259s. Delivery itself (the interrupt flag, calling the vector)
// belongs to the clock; this file keeps the controllers' registers.
#include "machine/pic.h"

#include <csignal>

#include "machine/bus.h"

namespace vnpc::pic {
namespace {

// Models two cascaded interrupt controllers as one pair of global objects, which the port device
// and the free functions below share. Raise latches a request in one of them, RequestWaiting asks
// whether any request passes the mask and priority tests, and Acknowledge moves the winner into
// service and yields its vector. That line then holds back itself and all lower priorities on its
// controller until an EOI arrives through the command port. The slave reaches the master through a
// cascade bit computed afresh on each query.
inline constexpr std::uint8_t kOcw3ReadIrrBits = I8259_OCW3_READ_IRR & I8259_OCW3_READ_MASK;
inline constexpr std::uint8_t kOcw3ReadIsrBits = I8259_OCW3_READ_ISR & I8259_OCW3_READ_MASK;
// One past the last line, so it compares as lower priority than every real line: an empty ISR
// blocks nothing and an empty request set never wins.
inline constexpr int kNoLine = 8;

enum class InitStep : std::uint8_t { None, Icw2, Icw3, Icw4 };

int LowestLine(std::uint8_t bits) {
    for (int line = 0; line < 8; ++line)
        if (bits & (1u << line)) return line;
    return kNoLine;
}

class Controller {
  public:
    Controller(std::uint8_t vectorBase, std::uint8_t mask) : vectorBase_(vectorBase), imr_(mask) {}

    void Raise(int line) { irr_ |= static_cast<std::uint8_t>(1u << line); }

    // The line that would be taken next, given extra request bits (the
    // slave's cascade output), or kNoLine.
    int PendingLine(std::uint8_t extraRequests) const {
        const std::uint8_t requests = (irr_ | extraRequests) & ~imr_;
        const int line = LowestLine(requests);
        return line < LowestLine(isr_) ? line : kNoLine;
    }

    void Acknowledge(int line) {
        const auto bit = static_cast<std::uint8_t>(1u << line);
        // Clearing the request lets the same line latch one more while its handler runs; that one
        // waits for the EOI.
        irr_ &= ~bit;
        isr_ |= bit;
    }

    std::uint8_t Vector(int line) const { return static_cast<std::uint8_t>(vectorBase_ + line); }

    std::uint8_t ReadCommand() const { return readIsr_ ? isr_ : irr_; }
    std::uint8_t ReadData() const { return imr_; }

    void WriteCommand(std::uint8_t value) {
        // This test must come first: in an ICW1 the remaining bits have other meanings and must
        // not be read as an OCW.
        if (value & I8259_ICW1) return StartInit(value);
        if (value & I8259_OCW3) {
            const std::uint8_t read = value & I8259_OCW3_READ_MASK;
            if (read == kOcw3ReadIrrBits) readIsr_ = false;
            if (read == kOcw3ReadIsrBits) readIsr_ = true;
            return;
        }
        const std::uint8_t command = value & I8259_OCW2_COMMAND_MASK;
        if (command == I8259_EOI) {
            // The lowest set bit is the highest priority in service: ISR 0x05 becomes 0x04.
            const int line = LowestLine(isr_);
            if (line != kNoLine) isr_ &= static_cast<std::uint8_t>(~(1u << line));
        } else if (command == I8259_SPECIFIC_EOI) {
            isr_ &= static_cast<std::uint8_t>(~(1u << (value & I8259_OCW2_LINE_MASK)));
        }
    }

    void WriteData(std::uint8_t value) {
        switch (initStep_) {
            case InitStep::None:
                imr_ = value;
                return;
            case InitStep::Icw2:
                vectorBase_ = value & 0xF8;
                initStep_ =
                    single_ ? (needsIcw4_ ? InitStep::Icw4 : InitStep::None) : InitStep::Icw3;
                return;
            case InitStep::Icw3:
                initStep_ = needsIcw4_ ? InitStep::Icw4 : InitStep::None;
                return;
            case InitStep::Icw4:
                initStep_ = InitStep::None;
                return;
        }
    }

  private:
    // Leaves every line unmasked and routes the following data writes to the ICW steps, so a new
    // mask can be written only after the last expected ICW. Another ICW1 midway starts the
    // sequence over.
    void StartInit(std::uint8_t icw1) {
        needsIcw4_ = (icw1 & I8259_ICW1_NEEDS_ICW4) != 0;
        single_ = (icw1 & I8259_ICW1_SINGLE) != 0;
        initStep_ = InitStep::Icw2;
        imr_ = 0;
        isr_ = 0;
        irr_ = 0;
        readIsr_ = false;
    }

    std::uint8_t vectorBase_;
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t imr_;
    bool readIsr_ = false;
    InitStep initStep_ = InitStep::None;
    bool needsIcw4_ = false;
    bool single_ = false;
};

Controller g_master{I8259_MASTER_VECTOR_BASE, kMasterPowerOnMask};
Controller g_slave{I8259_SLAVE_VECTOR_BASE, kSlavePowerOnMask};

std::uint8_t CascadeRequest() {
    return g_slave.PendingLine(0) != kNoLine ? static_cast<std::uint8_t>(1u << I8259_CASCADE_IRQ)
                                             : 0;
}

// The controller a port belongs to, and whether it is its command port.
Controller& ControllerAt(std::uint16_t port) {
    return port < I8259_PORT_SLAVE_CMD ? g_master : g_slave;
}
bool IsCommandPort(std::uint16_t port) {
    return port == I8259_PORT_MASTER_CMD || port == I8259_PORT_SLAVE_CMD;
}

class PicDevice final : public Device {
  public:
    void Reset() override {
        // Replacing the whole object also drops latched requests, in-service bits and a
        // half-finished initialisation.
        g_master = Controller{I8259_MASTER_VECTOR_BASE, kMasterPowerOnMask};
        g_slave = Controller{I8259_SLAVE_VECTOR_BASE, kSlavePowerOnMask};
    }
    std::uint8_t In(std::uint16_t port) override {
        const Controller& controller = ControllerAt(port);
        return IsCommandPort(port) ? controller.ReadCommand() : controller.ReadData();
    }
    void Out(std::uint16_t port, std::uint8_t value) override {
        Controller& controller = ControllerAt(port);
        if (IsCommandPort(port))
            controller.WriteCommand(value);
        else
            controller.WriteData(value);
    }

  private:
    PortClaim master_{I8259_PORT_MASTER_CMD, 2, *this};
    PortClaim slave_{I8259_PORT_SLAVE_CMD, 2, *this};
};

}  // namespace

void Raise(int irq) {
    if (irq == I8259_CASCADE_IRQ) irq = I8259_REDIRECTED_IRQ2;
    if (irq < 0 || irq >= kLineCount) return;
    if (irq < 8)
        g_master.Raise(irq);
    else
        g_slave.Raise(irq - 8);
}

bool RequestWaiting() {
    return g_master.PendingLine(CascadeRequest()) != kNoLine;
}

bool Acknowledge(std::uint32_t* vector) {
    const int slaveLine = g_slave.PendingLine(0);
    const std::uint8_t cascade =
        slaveLine != kNoLine ? static_cast<std::uint8_t>(1u << I8259_CASCADE_IRQ) : 0;
    const int line = g_master.PendingLine(cascade);
    if (line == kNoLine) return false;
    g_master.Acknowledge(line);
    if (line == I8259_CASCADE_IRQ && slaveLine != kNoLine) {
        g_slave.Acknowledge(slaveLine);
        *vector = g_slave.Vector(slaveLine);
    } else {
        *vector = g_master.Vector(line);
    }
    return true;
}

}  // namespace vnpc::pic

namespace vnpc {

std::unique_ptr<Device> MakePic(const MachineConfig&) {
    return std::make_unique<pic::PicDevice>();
}

}  // namespace vnpc
