// A host wire on one or two open descriptors (a serial device or pseudo-terminal, a socket, a
// pipe, standard input and output), with the line codec of wire_codec.h between the UART and it.
#pragma once

#include <termios.h>

#include <cstdint>

#include "platform/host/wire_codec.h"
#include "platform/wire.h"

namespace platform::host {

struct FdWireSetup {
    int readFd = -1;
    int writeFd = -1;
    // Handed over by the BBS (fd:N, stdio): never shut down, its flags and terminal settings
    // put back at the end, only our own copy closed.
    bool inherited = false;
    LineOptions line;
};

class FdWire final : public Wire {
public:
    explicit FdWire(const FdWireSetup& setup);
    ~FdWire() override;

    size_t receive(uint8_t* buffer, size_t capacity) override;
    bool inputWaiting() const override { return codec_.inputLength() > 0; }
    bool transmitterReady() override;
    void transmit(uint8_t byte) override;
    bool transmitIfReady(uint8_t byte) override;
    size_t reserve() override;
    void commit(const uint8_t* bytes, size_t count) override;
    void flush() override;
    bool carrier() override;
    bool clearToSend() override;
    void setModemControl(bool dtr, bool rts) override;
    void setLineFormat(uint32_t bitsPerSecond, uint8_t lineControl) override;
    int pollDescriptor() const override;
    int writeDescriptor() const override;
    void shutdown() override;
    void waitMade() override { nothingToRead_ = false; }

private:
    // Writes what the batch holds until it is empty or the descriptor would block; the number
    // of bytes written.
    size_t writeOut();
    // Sends the batch when it has waited long enough.
    void writeOutWhenOld();
    // Reads what the descriptor has for the codec; false when it had nothing.
    bool readMore();
    void loseCarrier();
    void refreshModemLines();
    void drainAtEnd();
    void restoreTtyModes();
    void closeDescriptors();

    FdWireSetup setup_;
    LineCodec codec_;
    bool readIsSocket_ = false;
    bool writeIsSocket_ = false;
    bool readIsTty_ = false;
    // A serial device whose modem lines answer TIOCMGET (a pty does not).
    bool modemLines_ = false;
    bool carrier_ = true;
    // The last write would have blocked; the rest of the batch waits for the descriptor.
    bool stalled_ = false;
    // A batch goes out once it is full, and also once its first byte is kBatchAgeUs old (checked
    // every kBytesPerAgeCheck bytes and at every ask for input), so a screen shown slowly or a
    // pause after some output does not keep the caller waiting; the call's very first bytes go
    // out at once.
    static constexpr int64_t kBatchAgeUs = 900;
    static constexpr int kBytesPerAgeCheck = 128;
    int64_t batchStartUs_ = -1;
    int bytesSinceAgeCheck_ = 0;
    bool firstOutputSent_ = false;
    bool shutDown_ = false;
    // The last read found nothing more to read (or less than it asked for): it is not made again
    // before a wait or the next step of the coarse clock, at nothingAtMs_.
    bool nothingToRead_ = false;
    int64_t nothingAtMs_ = 0;
    int savedReadFlags_ = -1;
    int savedWriteFlags_ = -1;
    bool termiosSaved_ = false;
    struct termios savedTermios_ {};

    int modemStatus_ = 0;
    int64_t modemReadAtMs_ = -1;
};

// Sets a tty's rate to exactly `bitsPerSecond` (Linux termios2), for rates without a B constant
// (14400, 28800). False when the device refuses.
bool setExactTtySpeed(int fd, uint32_t bitsPerSecond);

}  // namespace platform::host
