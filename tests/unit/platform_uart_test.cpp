// The 16550 model alone: a fake wire on its line side and a flag for its IRQ output.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/uart16550.h"

namespace {

using namespace platform;

class FakeWire : public Wire {
public:
    size_t receive(uint8_t* buffer, size_t capacity) override {
        size_t n = 0;
        while (n < capacity && !incoming.empty()) {
            buffer[n++] = incoming.front();
            incoming.pop_front();
        }
        return n;
    }
    bool transmitterReady() override { return ready; }
    void transmit(uint8_t byte) override { sent += static_cast<char>(byte); }
    void flush() override {}
    bool carrier() override { return dcd; }
    bool clearToSend() override { return cts; }
    void setModemControl(bool dtr, bool rts) override {
        modemControl.push_back(std::string(dtr ? "D" : "-") + (rts ? "R" : "-"));
    }
    void setLineFormat(uint32_t bitsPerSecond, uint8_t lineControl) override {
        formats.push_back(std::to_string(bitsPerSecond) + "/" + std::to_string(lineControl));
    }
    int pollDescriptor() const override { return -1; }
    void shutdown() override {}

    void send(const std::string& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

    std::deque<uint8_t> incoming;
    std::string sent;
    bool ready = true;
    bool dcd = false;
    bool cts = false;
    std::vector<std::string> modemControl;
    std::vector<std::string> formats;
};

class UartTest : public ::testing::Test {
protected:
    void SetUp() override {
        wire = FakeWire{};
        uart = Uart16550([](void* context, bool asserted) { *static_cast<bool*>(context) = asserted; },
                         &irq);
        uart.reset();
        uart.connect(&wire);
    }
    std::string drain() {
        std::string bytes;
        while (uart.read(uart::kLsr) & uart::lsr::kDataReady) bytes += static_cast<char>(uart.read(uart::kRbrThr));
        return bytes;
    }

    bool irq = false;
    FakeWire wire;
    Uart16550 uart;
};

TEST_F(UartTest, ResetStateIsWhatTheBiosLeaves) {
    EXPECT_EQ(uart.read(uart::kIer), 0x00);
    EXPECT_EQ(uart.read(uart::kIirFcr), 0x01);
    EXPECT_EQ(uart.read(uart::kLcr), 0x03);
    EXPECT_EQ(uart.read(uart::kMcr), 0x00);
    EXPECT_EQ(uart.read(uart::kLsr), 0x60);
    EXPECT_EQ(uart.divisor(), 12);
    EXPECT_TRUE(wire.formats.empty() && wire.modemControl.empty()) << "opening tells the wire nothing";
}

TEST_F(UartTest, DivisorLatchBehindDlab) {
    uart.write(uart::kLcr, 0x1B);
    EXPECT_TRUE(wire.formats.empty()) << "the BBS's rate stands until the divisor is programmed";
    uart.write(uart::kLcr, 0x03);
    uart.write(uart::kIer, 0x01);
    uart.write(uart::kLcr, 0x83);
    EXPECT_EQ(uart.read(uart::kRbrThr), 12);
    EXPECT_EQ(uart.read(uart::kIer), 0) << "divisor high byte while DLAB is set";
    uart.write(uart::kRbrThr, 12);
    uart.write(uart::kIer, 0);
    EXPECT_EQ(wire.formats, (std::vector<std::string>{"9600/3"})) << "9600 is told although unchanged";
    uart.write(uart::kRbrThr, 48);
    uart.write(uart::kLcr, 0x03);
    EXPECT_EQ(uart.divisor(), 48);
    EXPECT_EQ(uart.read(uart::kIer), 0x01) << "IER kept its value under the latch";
    EXPECT_EQ(wire.formats, (std::vector<std::string>{"9600/3", "2400/3"}));
    uart.write(uart::kLcr, 0x1A);  // 7 data bits, even parity
    EXPECT_EQ(wire.formats.back(), "2400/26");
}

struct TriggerCase {
    uint8_t fcr;
    int bytes;
    uint8_t iir;
    int taken;  // bytes the receiver takes from the wire
};

TEST_F(UartTest, FifoTriggerLevelsAndCharacterTimeout) {
    const std::vector<TriggerCase> cases = {
        {0xC1, 14, 0xC4, 14}, {0xC1, 13, 0xCC, 13}, {0x81, 8, 0xC4, 8},   {0x81, 7, 0xCC, 7},
        {0x41, 4, 0xC4, 4},   {0x41, 3, 0xCC, 3},   {0x01, 1, 0xC4, 1},   {0xC1, 20, 0xC4, 16},
        // FIFO off: an 8250's single holding register; the wire keeps the rest.
        {0x00, 5, 0x04, 1},
    };
    for (const TriggerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "FCR " << int(c.fcr) << ", " << c.bytes << " bytes");
        SetUp();
        uart.write(uart::kIer, 0x01);
        uart.write(uart::kIirFcr, c.fcr);
        wire.send(std::string(static_cast<size_t>(c.bytes), 'b'));
        uart.pump();
        EXPECT_EQ(uart.read(uart::kIirFcr), c.iir);
        EXPECT_EQ(static_cast<int>(wire.incoming.size()), c.bytes - c.taken);
        uart.read(uart::kRbrThr);
        std::string rest = drain();
        EXPECT_EQ(static_cast<int>(rest.size()), c.taken - 1);
        EXPECT_EQ(uart.read(uart::kIirFcr) & 0x0F, 0x01);
    }
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    uart.write(uart::kIer, 0x01);
    wire.send("x");
    uart.pump();
    EXPECT_FALSE(irq);
    EXPECT_EQ(uart.read(uart::kIirFcr), 0x04) << "the interrupt is pending inside the chip";
    uart.write(uart::kMcr, 0x0B);
    EXPECT_TRUE(irq);
    EXPECT_EQ(uart.read(uart::kRbrThr), 'x');
    EXPECT_FALSE(irq);
    EXPECT_EQ(wire.modemControl, (std::vector<std::string>{"DR"}));
    uart.write(uart::kMcr, 0x0B);  // again: the wire hears only of changes
    uart.write(uart::kMcr, 0x01);
    EXPECT_EQ(wire.modemControl, (std::vector<std::string>{"DR", "D-"}));
}

TEST_F(UartTest, TransmitHoldingRegisterAndLineStatus) {
    uart.write(uart::kRbrThr, 'A');
    EXPECT_EQ(uart.read(uart::kLsr), 0x00);
    wire.ready = false;  // a caller who stops reading
    uart.pump();
    EXPECT_EQ(uart.read(uart::kLsr), 0x00);
    EXPECT_EQ(wire.sent, "");
    wire.ready = true;
    uart.pump();
    EXPECT_EQ(uart.read(uart::kLsr), 0x60);
    EXPECT_EQ(wire.sent, "A");
    wire.send("z");
    uart.pump();
    EXPECT_EQ(uart.read(uart::kLsr), 0x61);
}

TEST_F(UartTest, TransmitterEmptyInterrupt) {
    uart.write(uart::kMcr, 0x08);
    uart.write(uart::kIer, 0x02);
    EXPECT_TRUE(irq) << "raised at once while the holding register is empty";
    EXPECT_EQ(uart.read(uart::kIirFcr), 0x02);
    EXPECT_FALSE(irq) << "reading the identification clears it";
    uart.write(uart::kRbrThr, 'q');
    uart.pump();
    EXPECT_TRUE(irq);
    uart.write(uart::kRbrThr, 'r');
    EXPECT_FALSE(irq) << "writing the holding register clears it";
}

TEST_F(UartTest, ModemStatusLinesAndDeltas) {
    EXPECT_EQ(uart.read(uart::kMsr), 0x00);
    wire.dcd = true;
    wire.cts = true;
    uart.pump();
    EXPECT_EQ(uart.read(uart::kMsr), 0x99);  // DCD, CTS and both deltas
    EXPECT_EQ(uart.read(uart::kMsr), 0x90) << "a read clears the deltas";
    wire.dcd = false;
    uart.pump();
    EXPECT_EQ(uart.read(uart::kMsr), 0x18);

    uart.write(uart::kIer, 0x08);
    uart.write(uart::kMcr, 0x08);
    wire.cts = false;
    uart.pump();
    EXPECT_TRUE(irq);
    EXPECT_EQ(uart.read(uart::kIirFcr), 0x00);
    uart.read(uart::kMsr);
    EXPECT_FALSE(irq);
}

TEST_F(UartTest, LoopbackTurnsOutputsIntoInputs) {
    uart.write(uart::kMcr, 0x1B);  // loop, OUT2, RTS, DTR
    EXPECT_EQ(uart.read(uart::kMsr) & 0xF0, 0xB0);
    uart.write(uart::kRbrThr, 'L');
    uart.pump();
    EXPECT_EQ(drain(), "L");
    EXPECT_EQ(wire.sent, "") << "nothing reaches the line in loopback";
    EXPECT_TRUE(wire.modemControl.empty()) << "the output pins stay inactive";
}

}  // namespace
