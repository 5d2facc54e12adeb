// What a UART's line side is wired to: the simulated machine's scripted caller, or on the host
// a serial device, a socket, a pipe or standard input and output (TAVORIN_COM1 ... TAVORIN_COM4).
// The machine moves bytes and modem lines between a wire and its UART's line side; the UART
// does not know what is behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class Wire {
public:
    virtual ~Wire() = default;

    // Bytes the caller has sent, without waiting; 0 when none are there. A capacity of 0 lets
    // the wire read ahead into its own buffer while the UART has no room.
    virtual size_t receive(uint8_t* buffer, size_t capacity) = 0;
    // True while the wire holds bytes it has read and not yet handed over.
    virtual bool inputWaiting() const { return false; }
    // True while the wire can take another byte without waiting (false under back-pressure,
    // for instance a caller that stops reading).
    virtual bool transmitterReady() = 0;
    // Puts one byte on the line. Bytes are batched and go out at flush(), when a batch is full,
    // and at exit.
    virtual void transmit(uint8_t byte) = 0;
    // transmitterReady() and, when it is, transmit(byte), in one call: false when the byte was
    // not taken.
    virtual bool transmitIfReady(uint8_t byte) {
        if (!transmitterReady()) return false;
        transmit(byte);
        return true;
    }
    virtual void flush() = 0;

    // A span for the bytes after one that transmitIfReady() took: how many the wire takes with
    // commit(), as transmitIfReady() would have taken them one by one (0: none). The span holds
    // until the commit of what was put in it, which comes before the machine's next call to the
    // wire.
    virtual size_t reserve() { return 0; }
    virtual void commit(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) transmit(bytes[i]);
    }

    // Modem status lines seen from the UART: carrier detect and clear to send.
    virtual bool carrier() = 0;
    virtual bool clearToSend() = 0;
    // Modem control lines from the UART.
    virtual void setModemControl(bool dtr, bool rts) = 0;
    // The programmed rate (115200 / divisor) and the line-control value (word length, stop bits,
    // parity), for wires that have a real line format.
    virtual void setLineFormat(uint32_t bitsPerSecond, uint8_t lineControl) = 0;

    // A descriptor that becomes readable when input may be waiting (for idle waits), or -1.
    virtual int pollDescriptor() const = 0;
    // A descriptor to wait on for writability while transmitterReady() is false, or -1.
    virtual int writeDescriptor() const { return -1; }
    // The machine waited for input: a wire that found nothing to read looks again now.
    virtual void waitMade() {}
    // Called once at the end of the program: flush, and close what the door itself opened.
    virtual void shutdown() = 0;
};

}  // namespace platform
