// The 16550 model alone: its line side driven by the test (bytes in and out, modem lines pushed
// in), its output pins recorded.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/uart16550.h"

namespace {

using namespace platform;

// The far end of the line and what the output pins told.
struct FakeLine {
    void send(const std::string& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

    std::deque<uint8_t> incoming;
    std::string sent;
    bool ready = true;
    bool dcd = false;
    bool cts = false;
    bool irq = false;
    std::vector<std::string> modemControl;
    std::vector<std::string> formats;
};

UartOutputs pinsTo(FakeLine& line) {
    UartOutputs out;
    out.context = &line;
    out.interrupt = [](void* context, bool asserted) { static_cast<FakeLine*>(context)->irq = asserted; };
    out.modemControl = [](void* context, bool dtr, bool rts) {
        static_cast<FakeLine*>(context)->modemControl.push_back(std::string(dtr ? "D" : "-") +
                                                                (rts ? "R" : "-"));
    };
    out.lineFormat = [](void* context, uint32_t bitsPerSecond, uint8_t lineControl) {
        static_cast<FakeLine*>(context)->formats.push_back(std::to_string(bitsPerSecond) + "/" +
                                                           std::to_string(lineControl));
    };
    return out;
}

class UartTest : public ::testing::Test {
protected:
    void SetUp() override {
        line = FakeLine{};
        uart = Uart16550(pinsTo(line));
        uart.reset();
        uart.attachLine(line.dcd, line.cts);
    }
    // A character time on the line: the transmit byte goes out when the line takes one, the
    // receiver takes what it has room for, the modem lines are pushed in.
    void pump() {
        uint8_t byte = 0;
        if (uart.transmitWaiting() && (!uart.hearsLine() || line.ready) && uart.shiftOut(byte))
            line.sent += static_cast<char>(byte);
        if (!uart.hearsLine()) return;
        std::vector<uint8_t> bytes;
        while (bytes.size() < uart.receiveRoom() && !line.incoming.empty()) {
            bytes.push_back(line.incoming.front());
            line.incoming.pop_front();
        }
        const bool quiet = bytes.size() < uart.receiveRoom();
        uart.receive(bytes.data(), bytes.size());
        if (quiet) uart.lineQuiet();
        uart.setModemLines(line.dcd, line.cts);
    }
    std::string drain() {
        std::string bytes;
        while (uart.read(uart::kLsr) & uart::lsr::kDataReady) bytes += static_cast<char>(uart.read(uart::kRbrThr));
        return bytes;
    }

    FakeLine line;
    Uart16550 uart;
};

TEST_F(UartTest, ResetStateIsWhatTheBiosLeaves) {
    EXPECT_EQ(uart.read(uart::kIer), 0x00);
    EXPECT_EQ(uart.read(uart::kIirFcr), 0x01);
    EXPECT_EQ(uart.read(uart::kLcr), 0x03);
    EXPECT_EQ(uart.read(uart::kMcr), 0x00);
    EXPECT_EQ(uart.read(uart::kLsr), 0x60);
    EXPECT_EQ(uart.divisor(), 12);
    EXPECT_TRUE(line.formats.empty() && line.modemControl.empty()) << "attaching the line tells it nothing";
}

TEST_F(UartTest, DivisorLatchBehindDlab) {
    uart.write(uart::kLcr, 0x1B);
    EXPECT_TRUE(line.formats.empty()) << "the BBS's rate stands until the divisor is programmed";
    uart.write(uart::kLcr, 0x03);
    uart.write(uart::kIer, 0x01);
    uart.write(uart::kLcr, 0x83);
    EXPECT_EQ(uart.read(uart::kRbrThr), 12);
    EXPECT_EQ(uart.read(uart::kIer), 0) << "divisor high byte while DLAB is set";
    uart.write(uart::kRbrThr, 12);
    uart.write(uart::kIer, 0);
    EXPECT_EQ(line.formats, (std::vector<std::string>{"9600/3"})) << "9600 is told although unchanged";
    uart.write(uart::kRbrThr, 48);
    uart.write(uart::kLcr, 0x03);
    EXPECT_EQ(uart.divisor(), 48);
    EXPECT_EQ(uart.read(uart::kIer), 0x01) << "IER kept its value under the latch";
    EXPECT_EQ(line.formats, (std::vector<std::string>{"9600/3", "2400/3"}));
    uart.write(uart::kLcr, 0x1A);  // 7 data bits, even parity
    EXPECT_EQ(line.formats.back(), "2400/26");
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
        line.send(std::string(static_cast<size_t>(c.bytes), 'b'));
        pump();
        EXPECT_EQ(uart.read(uart::kIirFcr), c.iir);
        EXPECT_EQ(static_cast<int>(line.incoming.size()), c.bytes - c.taken);
        uart.read(uart::kRbrThr);
        std::string rest = drain();
        EXPECT_EQ(static_cast<int>(rest.size()), c.taken - 1);
        EXPECT_EQ(uart.read(uart::kIirFcr) & 0x0F, 0x01);
    }
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    uart.write(uart::kIer, 0x01);
    line.send("x");
    pump();
    EXPECT_FALSE(line.irq);
    EXPECT_EQ(uart.read(uart::kIirFcr), 0x04) << "the interrupt is pending inside the chip";
    uart.write(uart::kMcr, 0x0B);
    EXPECT_TRUE(line.irq);
    EXPECT_EQ(uart.read(uart::kRbrThr), 'x');
    EXPECT_FALSE(line.irq);
    EXPECT_EQ(line.modemControl, (std::vector<std::string>{"DR"}));
    uart.write(uart::kMcr, 0x0B);  // again: the line hears only of changes
    uart.write(uart::kMcr, 0x01);
    EXPECT_EQ(line.modemControl, (std::vector<std::string>{"DR", "D-"}));
}

TEST_F(UartTest, TransmitHoldingRegisterAndLineStatus) {
    uart.write(uart::kRbrThr, 'A');
    EXPECT_EQ(uart.read(uart::kLsr), 0x00);
    line.ready = false;  // a caller who stops reading
    pump();
    EXPECT_EQ(uart.read(uart::kLsr), 0x00);
    EXPECT_EQ(line.sent, "");
    line.ready = true;
    pump();
    EXPECT_EQ(uart.read(uart::kLsr), 0x60);
    EXPECT_EQ(line.sent, "A");
    line.send("z");
    pump();
    EXPECT_EQ(uart.read(uart::kLsr), 0x61);
}

TEST_F(UartTest, TransmitterEmptyInterrupt) {
    uart.write(uart::kMcr, 0x08);
    uart.write(uart::kIer, 0x02);
    EXPECT_TRUE(line.irq) << "raised at once while the holding register is empty";
    EXPECT_EQ(uart.read(uart::kIirFcr), 0x02);
    EXPECT_FALSE(line.irq) << "reading the identification clears it";
    uart.write(uart::kRbrThr, 'q');
    pump();
    EXPECT_TRUE(line.irq);
    uart.write(uart::kRbrThr, 'r');
    EXPECT_FALSE(line.irq) << "writing the holding register clears it";
}

TEST_F(UartTest, ModemStatusLinesAndDeltas) {
    EXPECT_EQ(uart.read(uart::kMsr), 0x00);
    line.dcd = true;
    line.cts = true;
    pump();
    EXPECT_EQ(uart.read(uart::kMsr), 0x99);  // DCD, CTS and both deltas
    EXPECT_EQ(uart.read(uart::kMsr), 0x90) << "a read clears the deltas";
    line.dcd = false;
    pump();
    EXPECT_EQ(uart.read(uart::kMsr), 0x18);

    uart.write(uart::kIer, 0x08);
    uart.write(uart::kMcr, 0x08);
    line.cts = false;
    pump();
    EXPECT_TRUE(line.irq);
    EXPECT_EQ(uart.read(uart::kIirFcr), 0x00);
    uart.read(uart::kMsr);
    EXPECT_FALSE(line.irq);
}

TEST_F(UartTest, LoopbackTurnsOutputsIntoInputs) {
    uart.write(uart::kMcr, 0x1B);  // loop, OUT2, RTS, DTR
    EXPECT_EQ(uart.read(uart::kMsr) & 0xF0, 0xB0);
    uart.write(uart::kRbrThr, 'L');
    pump();
    EXPECT_EQ(drain(), "L");
    EXPECT_EQ(line.sent, "") << "nothing reaches the line in loopback";
    EXPECT_TRUE(line.modemControl.empty()) << "the output pins stay inactive";
}

TEST_F(UartTest, ModemLinesPushedInLoopbackShowWhenItEnds) {
    uart.write(uart::kMcr, 0x1B);
    uart.setModemLines(true, true);  // the caller's modem comes up while the chip loops
    EXPECT_EQ(uart.read(uart::kMsr) & 0xF0, 0xB0) << "the loop, not the pins";
    uart.write(uart::kMcr, 0x0B);
    EXPECT_EQ(uart.read(uart::kMsr), 0x92) << "DCD and CTS from the pins, held; DSR fell";
    uart.setModemLines(false, true);  // hung up: seen at once, no character time needed
    EXPECT_EQ(uart.read(uart::kMsr), 0x18);
}

}  // namespace
