#include "platform/host/wire_fd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/clock.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

constexpr size_t kReadChunk = 1024;
// TIOCMGET is a system call; the UART samples the modem lines on every pump.
constexpr int64_t kModemRefreshMs = 10;
// At the end the last screen still goes out to a caller who reads slowly, but a caller who has
// stopped reading does not hold the node: each wait for room is bounded.
constexpr int kEndDrainWaitMs = 2000;
constexpr int kEndLingerMs = 500;

bool isSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The door batches its own output; Nagle would hold a second echo back until the caller's
// delayed ACK. Set on every socket, the BBS's own included: it is not put back at the end (the
// BBS's next writes only go out sooner). A Unix socket has no Nagle and refuses the option.
void setNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Errors after which the caller is gone; anything else (EAGAIN, EINTR) is passing.
bool lineGone(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

struct Speed {
    uint32_t bitsPerSecond;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

}  // namespace

FdWire::FdWire(const FdWireSetup& setup) : setup_(setup), codec_(setup.line) {
    if (setup_.readFd < 0 || setup_.writeFd < 0) {
        carrier_ = false;
        return;
    }
    readIsSocket_ = isSocket(setup_.readFd);
    writeIsSocket_ = setup_.writeFd == setup_.readFd ? readIsSocket_ : isSocket(setup_.writeFd);
    readIsTty_ = isatty(setup_.readFd) != 0;
    if (writeIsSocket_) setNoDelay(setup_.writeFd);

    if (readIsTty_ && tcgetattr(setup_.readFd, &savedTermios_) == 0) {
        termiosSaved_ = true;
        struct termios raw = savedTermios_;
        cfmakeraw(&raw);
        // CLOCAL: carrier is read from the modem lines, not enforced by the kernel with hang-ups.
        // No HUPCL: DTR must stay up when the door closes the device, or the modem would drop
        // the caller that the BBS takes back. CTS is handshaken by the door's driver itself.
        raw.c_cflag |= CLOCAL | CREAD;
        raw.c_cflag &= ~(HUPCL | CRTSCTS);
        // VMIN 1: with O_NONBLOCK an empty line reads EAGAIN, so a read of 0 means a hang-up.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(setup_.readFd, TCSANOW, &raw);
        int lines = 0;
        modemLines_ = ioctl(setup_.readFd, TIOCMGET, &lines) == 0;
        modemStatus_ = lines;
        modemReadAtMs_ = monotonicMs();
    }
    // Sockets take MSG_DONTWAIT per call; pipes and terminals need the descriptor itself
    // non-blocking, which is put back at the end for a descriptor the BBS shares.
    // Both are read before either is changed: standard input and output are often one open
    // terminal, and its flags must come back without O_NONBLOCK.
    if (!readIsSocket_) savedReadFlags_ = fcntl(setup_.readFd, F_GETFL);
    if (!writeIsSocket_ && setup_.writeFd != setup_.readFd) savedWriteFlags_ = fcntl(setup_.writeFd, F_GETFL);
    if (savedReadFlags_ >= 0) fcntl(setup_.readFd, F_SETFL, savedReadFlags_ | O_NONBLOCK);
    if (savedWriteFlags_ >= 0) fcntl(setup_.writeFd, F_SETFL, savedWriteFlags_ | O_NONBLOCK);

    codec_.start();
    writeOut();
}

FdWire::~FdWire() { shutdown(); }

// ---------------------------------------------------------------- carrier

void FdWire::loseCarrier() {
    carrier_ = false;
    stalled_ = false;
    codec_.discardBatch();  // what is sent to a vanished caller goes nowhere
}

void FdWire::refreshModemLines() {
    int64_t now = monotonicMs();
    if (modemReadAtMs_ >= 0 && now - modemReadAtMs_ < kModemRefreshMs) return;
    modemReadAtMs_ = now;
    int lines = 0;
    if (ioctl(setup_.readFd, TIOCMGET, &lines) == 0) {
        modemStatus_ = lines;
    } else if (lineGone(errno)) {
        loseCarrier();  // the device went away (a USB adapter pulled out)
    }
}

bool FdWire::carrier() {
    if (!carrier_) return false;
    if (hangupSeen()) {  // the BBS hung up
        loseCarrier();
        return false;
    }
    if (modemLines_) {
        refreshModemLines();
        return carrier_ && (modemStatus_ & TIOCM_CAR) != 0;
    }
    return true;
}

bool FdWire::clearToSend() {
    if (!carrier_) return true;
    if (modemLines_) {
        refreshModemLines();
        return !carrier_ || (modemStatus_ & TIOCM_CTS) != 0;
    }
    return true;
}

void FdWire::setModemControl(bool dtr, bool rts) {
    if (!modemLines_ || shutDown_) return;
    int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int lower = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (raise != 0) ioctl(setup_.readFd, TIOCMBIS, &raise);
    if (lower != 0) ioctl(setup_.readFd, TIOCMBIC, &lower);
}

void FdWire::setLineFormat(uint32_t bitsPerSecond, uint8_t lineControl) {
    if (!readIsTty_ || shutDown_) return;
    struct termios t {};
    if (tcgetattr(setup_.readFd, &t) != 0) return;

    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= kSizes[lineControl & 0x03];
    if (lineControl & 0x04) t.c_cflag |= CSTOPB;
    if (lineControl & 0x08) {
        t.c_cflag |= PARENB;
        if ((lineControl & 0x10) == 0) t.c_cflag |= PARODD;  // LCR bit 4 selects even parity
    }
    bool exact = false;
    for (const Speed& s : kSpeeds) {
        if (s.bitsPerSecond == bitsPerSecond) {
            cfsetispeed(&t, s.code);
            cfsetospeed(&t, s.code);
            exact = true;
        }
    }
    tcsetattr(setup_.readFd, TCSANOW, &t);
    if (!exact && bitsPerSecond != 0) setExactTtySpeed(setup_.readFd, bitsPerSecond);
}

// ---------------------------------------------------------------- from the caller

bool FdWire::readMore() {
    size_t room = codec_.inputRoom();
    if (room <= LineCodec::kInputSlack) return true;
    if (nothingToRead_ && monotonicCoarseMs() == nothingAtMs_) return false;
    nothingToRead_ = false;
    room -= LineCodec::kInputSlack;
    uint8_t chunk[kReadChunk];
    size_t want = room < sizeof chunk ? room : sizeof chunk;
    ssize_t got = readIsSocket_ ? recv(setup_.readFd, chunk, want, MSG_DONTWAIT)
                                : read(setup_.readFd, chunk, want);
    const int error = got < 0 ? errno : 0;
    const bool wouldBlock = error == EAGAIN || error == EWOULDBLOCK;
    if (wouldBlock || (got > 0 && static_cast<size_t>(got) < want)) {
        // All the line had: until the next wait shows more, reading again finds nothing.
        nothingToRead_ = true;
        nothingAtMs_ = monotonicCoarseMs();
    }
    if (got > 0) {
        codec_.fromWire(chunk, static_cast<size_t>(got));
        return true;
    }
    if (got == 0 || lineGone(error)) {
        // The end of the stream, a reset, or a pty whose other side closed (EIO).
        loseCarrier();
    }
    return false;
}

size_t FdWire::receive(uint8_t* buffer, size_t capacity) {
    // The machine asks only when the line may have news (after a wait, or every few
    // milliseconds of busy work), so every ask reads.
    if (carrier_ && codec_.inputLength() <= capacity) readMore();
    writeOutWhenOld();
    return capacity > 0 ? codec_.takeInput(buffer, capacity) : 0;
}

int FdWire::pollDescriptor() const {
    // Nothing to wait for once the caller is gone (an ended stream reads ready for ever), nor
    // while bytes already read wait for room in the UART: the socket would wake every wait at
    // once while nothing can take them.
    if (!carrier_ || inputWaiting()) return -1;
    return setup_.readFd;
}

// ---------------------------------------------------------------- to the caller

size_t FdWire::writeOut() {
    size_t total = 0;
    while (carrier_ && codec_.batchLength() > 0) {
        ssize_t put = writeIsSocket_
                          ? send(setup_.writeFd, codec_.batch(), codec_.batchLength(), MSG_DONTWAIT | MSG_NOSIGNAL)
                          : write(setup_.writeFd, codec_.batch(), codec_.batchLength());
        if (put > 0) {
            codec_.written(static_cast<size_t>(put));
            total += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            stalled_ = true;
            return total;
        }
        loseCarrier();  // EPIPE, ECONNRESET, EIO: the caller is gone
        return total;
    }
    stalled_ = false;
    batchStartUs_ = -1;
    return total;
}

void FdWire::writeOutWhenOld() {
    if (batchStartUs_ < 0 || stalled_ || !carrier_) return;
    bytesSinceAgeCheck_ = 0;
    if (monotonicUs() - batchStartUs_ >= kBatchAgeUs) writeOut();
}

bool FdWire::transmitterReady() {
    if (!carrier_) return true;
    // Writable again once a retry gets bytes out; the batch must also have room for the byte.
    if (stalled_ && writeOut() == 0 && stalled_) return false;
    return !carrier_ || codec_.batchRoom() >= LineCodec::kMaxEncoded;
}

int FdWire::writeDescriptor() const { return carrier_ && stalled_ ? setup_.writeFd : -1; }

void FdWire::transmit(uint8_t byte) {
    if (!carrier_ || shutDown_) return;
    if (!codec_.toWire(byte)) {
        writeOut();
        if (!carrier_) return;
        // Lost; never under the UART, which waits for transmitterReady().
        if (!codec_.toWire(byte)) return;
    }
    if (codec_.batchRoom() < LineCodec::kMaxEncoded) {
        writeOut();  // a full batch goes out
    } else if (!firstOutputSent_) {
        firstOutputSent_ = true;
        writeOut();
    } else if (batchStartUs_ < 0) {
        batchStartUs_ = monotonicUs();
        bytesSinceAgeCheck_ = 0;
    } else if (++bytesSinceAgeCheck_ >= kBytesPerAgeCheck) {
        writeOutWhenOld();
    }
}

bool FdWire::transmitIfReady(uint8_t byte) {
    if (!transmitterReady()) return false;
    transmit(byte);
    return true;
}

// The bytes after one that went the whole way that transmitterReady() and transmit() would
// only append to the batch and count: a batch under way, with the descriptor writable, room
// for each of them and the next, and no age check due.
size_t FdWire::reserve() {
    if (!carrier_ || shutDown_ || stalled_ || !firstOutputSent_ || batchStartUs_ < 0) return 0;
    const int byAge = kBytesPerAgeCheck - 1 - bytesSinceAgeCheck_;
    const int byRoom = static_cast<int>(codec_.batchRoom() / LineCodec::kMaxEncoded) - 1;
    const int allowed = byAge < byRoom ? byAge : byRoom;
    return allowed > 0 ? static_cast<size_t>(allowed) : 0;
}

void FdWire::commit(const uint8_t* bytes, size_t count) {
    if (!carrier_ || shutDown_) return;
    // What reserve() allowed has room and needs no age check; anything beyond takes the whole way.
    const size_t allowed = reserve();
    const size_t now = count < allowed ? count : allowed;
    codec_.toWire(bytes, now);
    bytesSinceAgeCheck_ += static_cast<int>(now);
    for (size_t i = now; i < count; ++i) transmit(bytes[i]);
}

void FdWire::flush() {
    if (!carrier_ || shutDown_) return;
    writeOut();
}

// ---------------------------------------------------------------- the end

void FdWire::drainAtEnd() {
    writeOut();
    while (carrier_ && codec_.batchLength() > 0) {
        struct pollfd p = {setup_.writeFd, POLLOUT, 0};
        int ready = poll(&p, 1, withinEndOutput(kEndDrainWaitMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // a caller who stopped reading: the rest is dropped
        if (writeOut() == 0 && stalled_) break;
    }
}

void FdWire::closeDescriptors() {
    if (setup_.inherited) {
        // The BBS's connection: its settings back as they were, and only our copy closed. The
        // standard descriptors are pointed at /dev/null rather than left free for reuse.
        if (termiosSaved_) tcsetattr(setup_.readFd, TCSANOW, &savedTermios_);
        if (savedReadFlags_ >= 0) fcntl(setup_.readFd, F_SETFL, savedReadFlags_);
        if (savedWriteFlags_ >= 0) fcntl(setup_.writeFd, F_SETFL, savedWriteFlags_);
        for (int fd : {setup_.readFd, setup_.writeFd}) {
            if (fd < 0) continue;
            if (fd <= STDERR_FILENO) {
                int null = open("/dev/null", O_RDWR | O_CLOEXEC);
                if (null >= 0) {
                    dup2(null, fd);
                    close(null);
                }
            } else {
                close(fd);
            }
            if (setup_.writeFd == setup_.readFd) break;
        }
        return;
    }
    if (readIsSocket_ && carrier_) {
        // Our own caller: FIN after the last byte, then a moment to read what the caller still
        // sends, because closing with unread input resets the connection and can destroy the
        // caller's last screen in flight.
        ::shutdown(setup_.readFd, SHUT_WR);
        int64_t until = monotonicMs() + withinEndOutput(kEndLingerMs);
        uint8_t sink[512];
        for (;;) {
            int64_t left = until - monotonicMs();
            if (left <= 0) break;
            struct pollfd p = {setup_.readFd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
            ssize_t got = recv(setup_.readFd, sink, sizeof sink, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && lineGone(errno))) break;
        }
    }
    if (termiosSaved_) restoreTtyModes();
    close(setup_.readFd);
    if (setup_.writeFd != setup_.readFd) close(setup_.writeFd);
}

// A device the door opened itself (tty:) gets back the modes and rate it had, once the last
// screen has left it, so the BBS that still holds the port finds its flow control and its
// settings. Only HUPCL stays off: with it the close would drop DTR and hang up the caller the
// BBS takes back.
void FdWire::restoreTtyModes() {
    const int64_t until = monotonicMs() + withinEndOutput(kEndDrainWaitMs);
    int queued = 0;
    while (carrier_ && ioctl(setup_.readFd, TIOCOUTQ, &queued) == 0 && queued > 0 && monotonicMs() < until) {
        struct pollfd none = {-1, 0, 0};
        poll(&none, 0, 5);
    }
    struct termios modes = savedTermios_;
    modes.c_cflag &= ~HUPCL;
    tcsetattr(setup_.readFd, TCSANOW, &modes);
}

void FdWire::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    if (setup_.readFd < 0) return;
    drainAtEnd();
    closeDescriptors();
    carrier_ = false;
}

}  // namespace platform::host
