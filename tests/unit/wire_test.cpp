// The host wires on real descriptors: socket pairs, pipes and pseudo-terminals stand in for the
// caller. What the caller's side reads and writes is checked, not the wire's insides.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>

#include "platform/host/wire_fd.h"
#include "platform/host/wires.h"
#include "platform/pc.h"
#include "platform/sim.h"
#include "platform/wire.h"

using namespace std::string_literals;

namespace {

using platform::Wire;

// A wiring every test here expects to open.
std::unique_ptr<Wire> openWiring(const std::string& text) {
    platform::host::Problem problem;
    auto wire = platform::host::openWiring(text, problem);
    if (!wire) ADD_FAILURE() << text << ": " << problem.text;
    return wire;
}

// Why a wiring does not open; empty when it does.
std::string whyNot(const std::string& text) {
    platform::host::Problem problem;
    auto wire = platform::host::openWiring(text, problem);
    if (wire) wire->shutdown();
    return wire ? "" : problem.text;
}

std::unique_ptr<Wire> wireOn(int fd, const std::string& options = "") {
    return openWiring("fd:" + std::to_string(fd) + options);
}

// Everything the caller's side can read within a short while.
std::string drain(int fd, int waitMs = 50) {
    std::string got;
    char buffer[65536];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return got;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
    }
}

void send(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the door receives through the wire of what the caller has sent. Bounded by calls, not
// by time: the wire may let a run of asks go by without a read after one that found nothing, so
// only a longer run of empty calls, with nothing more coming to the descriptor, means all is in.
// A socket holds what was sent by the time send() returns; a pty hands bytes on from a kernel
// worker, so its caller waits a while for them to arrive.
std::string received(Wire& wire, int arrivalWaitMs = 0) {
    constexpr int kEmptyCallsToSettle = 256;  // well past any run of asks the wire lets go by
    std::string got;
    uint8_t buffer[16];  // the UART takes at most a FIFO's worth at a time
    int emptyCalls = 0;
    for (int calls = 0; calls < 1000000; ++calls) {
        size_t n = wire.receive(buffer, sizeof buffer);
        got.append(reinterpret_cast<const char*>(buffer), n);
        emptyCalls = n == 0 ? emptyCalls + 1 : 0;
        if (emptyCalls < kEmptyCallsToSettle) continue;
        struct pollfd p = {wire.pollDescriptor(), POLLIN, 0};
        if (p.fd < 0 || poll(&p, 1, arrivalWaitMs) <= 0) break;
        wire.waitMade();  // as the host tells its wires after a wait
        emptyCalls = 0;
    }
    return got;
}

// Long enough for a pty's kernel worker on a busy machine; waited in full only once all is in.
constexpr int kPtyArrivalMs = 500;

// How the machine hands the wire bytes: transmit() after transmitterReady(), the two in one,
// or after each byte that took transmitIfReady() the bytes of the span it reserved, committed
// together.
enum class Handing { Transmit, TransmitIfReady, Span };

void transmit(Wire& wire, const std::string& bytes, Handing handing = Handing::Transmit) {
    size_t at = 0;
    while (at < bytes.size()) {
        const auto c = static_cast<uint8_t>(bytes[at++]);
        if (handing == Handing::Transmit) {
            wire.transmit(c);
            continue;
        }
        EXPECT_TRUE(wire.transmitIfReady(c));
        if (handing != Handing::Span) continue;
        const size_t room = wire.reserve();
        const size_t count = std::min(room, bytes.size() - at);
        wire.commit(reinterpret_cast<const uint8_t*>(bytes.data()) + at, count);
        at += count;
    }
}

std::string handingName(Handing handing) {
    switch (handing) {
        case Handing::Transmit: return "Transmit";
        case Handing::TransmitIfReady: return "TransmitIfReady";
        case Handing::Span: return "Span";
    }
    return "";
}

class WireBatching : public ::testing::TestWithParam<Handing> {};

class WireTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // as the host back end has it: a vanished caller is EPIPE
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    }
    void TearDown() override {
        for (int fd : pair_) {
            if (fd >= 0) close(fd);
        }
    }
    // pair_[0] is the door's end, pair_[1] the caller's.
    int pair_[2] = {-1, -1};
};

TEST_F(WireTest, PlainBytesPassBothWaysUnchanged) {
    auto wire = wireOn(pair_[0]);
    ASSERT_TRUE(wire->carrier());
    send(pair_[1], "ab\xFF\r\n\x80"s);
    EXPECT_EQ(received(*wire), "ab\xFF\r\n\x80"s);
    transmit(*wire, "\xFF\xC9\x1b[2J\r"s);
    wire->flush();
    EXPECT_EQ(drain(pair_[1]), "\xFF\xC9\x1b[2J\r"s);
}

// A read that got all the line had is not made again at every ask: the next one comes after a
// wait, or once the coarse clock has moved on; no byte is held back past either.
TEST_F(WireTest, AReadThatGotAllIsMadeAgainAfterAWaitOrAClockStep) {
    auto wire = wireOn(pair_[0]);
    uint8_t buffer[16];
    send(pair_[1], "a");
    ASSERT_EQ(wire->receive(buffer, sizeof buffer), 1u);
    EXPECT_EQ(buffer[0], 'a');
    send(pair_[1], "b");
    wire->waitMade();
    ASSERT_EQ(wire->receive(buffer, sizeof buffer), 1u) << "the first ask after a wait reads";
    EXPECT_EQ(buffer[0], 'b');
    send(pair_[1], "c");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // several steps of the coarse clock
    ASSERT_EQ(wire->receive(buffer, sizeof buffer), 1u) << "a busy loop reads again once the clock moved";
    EXPECT_EQ(buffer[0], 'c');
}

TEST_F(WireTest, TelnetIsUnescapedAndAnsweredThroughTheWire) {
    auto wire = wireOn(pair_[0], ",telnet");
    // Inherited from a BBS: the door does not open the negotiation.
    wire->flush();
    EXPECT_EQ(drain(pair_[1]), "");

    // IAC IAC is one 0xFF; CR LF and CR NUL are one CR; a DO TERMINAL-TYPE is refused.
    send(pair_[1], "a\xFF\xFF" "b\r\nc\r\0d\xFF\xFD\x18"s);
    EXPECT_EQ(received(*wire), "a\xFF" "b\rc\rd"s);
    transmit(*wire, "x\xFFy"s);
    wire->flush();
    EXPECT_EQ(drain(pair_[1]), "\xFF\xFC\x18" "x\xFF\xFFy"s);
}

TEST_F(WireTest, Utf8CallerSeesUnicodeAndHomedClears) {
    auto wire = wireOn(pair_[0], ",utf8");
    // Box corners and a line, a block, ASCII and escapes unchanged (the door homes the cursor
    // after its clears itself). A form feed, which a BBS terminal takes as a clear, becomes the
    // clear and the home.
    transmit(*wire, "\xC9\xCD\xBB \xDB A\x1b[0;1m\x1b[2J.\x1b[2K\x1b\x1b[2J\x0c");
    wire->flush();
    EXPECT_EQ(drain(pair_[1]),
              "\u2554\u2550\u2557 \u2588 A\x1b[0;1m\x1b[2J.\x1b[2K\x1b\x1b[2J\x1b[2J\x1b[H");

    // The caller's UTF-8 arrives as CP437; characters CP437 lacks, and malformed bytes, as "?".
    send(pair_[1], "\u00E9\u2591x\u20AC\xC3(\xBFz\xF0\x9F\x98\x80!\xE2\x95");
    EXPECT_EQ(received(*wire), "\x82\xB0x?" "?(?z?!");
    send(pair_[1], "\x97");  // the rest of U+2557, in a later read
    EXPECT_EQ(received(*wire), "\xBB");
}

TEST_F(WireTest, Utf8OverTelnetNeedsNoIacDoubling) {
    auto wire = wireOn(pair_[0], ",telnet,utf8");
    transmit(*wire, "\xFF\xC4");  // 0xFF is U+00A0: no byte FF goes on the line
    wire->flush();
    EXPECT_EQ(drain(pair_[1]), "\u00A0\u2500");
    send(pair_[1], "\xC3\xA9\xFF\xFF"s);  // a lone FF byte is no UTF-8
    EXPECT_EQ(received(*wire), "\x82?");
}

TEST_F(WireTest, EndOfStreamDropsCarrierAndOutputFinishesAtOnce) {
    auto wire = wireOn(pair_[0]);
    send(pair_[1], "bye");
    close(pair_[1]);
    pair_[1] = -1;
    EXPECT_EQ(received(*wire), "bye");  // what came before the hang-up is still delivered
    EXPECT_FALSE(wire->carrier());
    EXPECT_TRUE(wire->transmitterReady());
    EXPECT_TRUE(wire->clearToSend());
    EXPECT_EQ(wire->pollDescriptor(), -1);  // an ended stream must not wake a wait for ever
    transmit(*wire, std::string(20000, 'x'));
    wire->flush();
    EXPECT_TRUE(wire->transmitterReady());
}

TEST_F(WireTest, WriteToVanishedReaderDropsCarrier) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    close(pipeFds[0]);
    auto wire = wireOn(pipeFds[1]);
    ASSERT_TRUE(wire->carrier());
    transmit(*wire, "hello");
    wire->flush();  // EPIPE
    EXPECT_FALSE(wire->carrier());
    wire->shutdown();
}

TEST_F(WireTest, NoneHasNoCarrier) {
    auto wire = openWiring("none");
    ASSERT_NE(wire, nullptr);
    EXPECT_FALSE(wire->carrier());
    EXPECT_TRUE(wire->transmitterReady());
    EXPECT_TRUE(wire->clearToSend());
    wire->transmit('x');
    wire->shutdown();
}

// A wiring that cannot be read or opened is a mistake to tell, not a line without carrier.
TEST_F(WireTest, UnusableWiringsSayWhy) {
    int held = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<struct sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t size = sizeof at;
    getsockname(held, reinterpret_cast<struct sockaddr*>(&at), &size);
    const std::string heldPort = std::to_string(ntohs(at.sin_port));

    const struct {
        std::string wiring, reason;
    } cases[] = {
        {"lisen:2323", "unknown wire \"lisen\" (tty, fd, stdio, tcp, listen, none)"},
        {"", "unknown wire \"\" (tty, fd, stdio, tcp, listen, none)"},
        {"listen:2323,telent", "unknown option \"telent\" (telnet, utf8)"},
        {"fd:0,telnet,bogus", "unknown option \"bogus\" (telnet, utf8)"},
        {"listen:99999", "port \"99999\" is not a number from 1 to 65535"},
        {"tcp:127.0.0.1:0", "port \"0\" is not a number from 1 to 65535"},
        {"listen:telnet", "port \"telnet\" is not a number from 1 to 65535"},
        {"listen:", "listen: needs PORT or HOST:PORT"},
        {"tcp:2323", "tcp: needs HOST:PORT"},
        {"stdio:extra", "stdio takes no argument"},
        {"tty:", "tty: needs the path of a serial device or pseudo-terminal"},
        {"tty:/nonexistent/device", "/nonexistent/device: No such file or directory"},
        {"fd:x", "fd: needs a descriptor number"},
        {"fd:987", "descriptor 987 is not open"},
        {"tcp:127.0.0.1:1", "connect to 127.0.0.1 port 1: Connection refused"},
        {"listen:" + heldPort, "listen on 127.0.0.1 port " + heldPort + ": Address already in use"},
    };
    for (const auto& c : cases) EXPECT_EQ(whyNot(c.wiring), c.reason) << c.wiring;
    // The resolver's own words follow the host's name.
    EXPECT_EQ(whyNot("tcp:nohost.invalid:23").rfind("host \"nohost.invalid\": ", 0), 0u);
    close(held);
}

// Each write is one record on a SOCK_SEQPACKET socket, so the caller's side counts them.
TEST_P(WireBatching, ManyTransmitsBecomeOneWrite) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    auto wire = wireOn(pair[0]);
    char record[16384];
    // The call's first byte goes out at once, on its own; what follows waits in a batch, which
    // goes out at the flush or once it is 0.9 ms old, so a slow machine may send
    // a few batches, never a write a byte.
    transmit(*wire, "F", GetParam());
    EXPECT_EQ(recv(pair[1], record, sizeof record, MSG_DONTWAIT), 1);
    transmit(*wire, std::string(3000, 'a'), GetParam());
    wire->flush();
    ssize_t total = 0;
    int writes = 0;
    for (ssize_t n; (n = recv(pair[1], record, sizeof record, MSG_DONTWAIT)) > 0; ++writes) total += n;
    EXPECT_EQ(total, 3000);
    EXPECT_LE(writes, 8);

    // A batch that fills up goes out by itself, whole (no write is more than a batch, and
    // what is left before the flush fits in one).
    transmit(*wire, std::string(10000, 'b'), GetParam());
    ssize_t before = 0;
    for (ssize_t n; (n = recv(pair[1], record, sizeof record, MSG_DONTWAIT)) > 0;) {
        EXPECT_LE(n, 8192);
        before += n;
    }
    EXPECT_GE(before, 10000 - 8192);
    wire->flush();
    EXPECT_EQ(before + recv(pair[1], record, sizeof record, MSG_DONTWAIT), 10000);
    close(pair[0]);
    close(pair[1]);
}

// A batch that has waited 0.9 ms goes out without a flush: at the next byte
// sent after that (checked every 128) or the next ask for input, so a screen's start or a few
// bytes before a pause reach the caller at once.
TEST_P(WireBatching, ABatchThatHasWaitedGoesOutByItself) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    auto wire = wireOn(pair[0]);
    char record[16384];
    transmit(*wire, "\x1b[2J", GetParam());
    EXPECT_EQ(recv(pair[1], record, sizeof record, MSG_DONTWAIT), 1) << "the first byte at once";
    EXPECT_LT(recv(pair[1], record, sizeof record, MSG_DONTWAIT), 0) << "the rest in a batch";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    uint8_t none[16];
    EXPECT_EQ(wire->receive(none, sizeof none), 0u);
    EXPECT_EQ(recv(pair[1], record, sizeof record, MSG_DONTWAIT), 3) << "out at the ask for input";

    transmit(*wire, "a", GetParam());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    transmit(*wire, std::string(127, 'b'), GetParam());
    EXPECT_LT(recv(pair[1], record, sizeof record, MSG_DONTWAIT), 0) << "not checked before 128 bytes";
    transmit(*wire, "c", GetParam());
    EXPECT_EQ(recv(pair[1], record, sizeof record, MSG_DONTWAIT), 129) << "out at the 128th byte after it";
    close(pair[0]);
    close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(Handed, WireBatching,
                         ::testing::Values(Handing::Transmit, Handing::TransmitIfReady, Handing::Span),
                         [](const ::testing::TestParamInfo<Handing>& info) { return handingName(info.param); });

TEST_F(WireTest, CallerWhoStopsReadingHoldsTheTransmitterBack) {
    auto wire = wireOn(pair_[0]);
    size_t sent = 0;
    while (wire->transmitterReady() && sent < 8u << 20) {
        wire->transmit('z');
        ++sent;
    }
    ASSERT_LT(sent, 8u << 20) << "the transmitter never reported back-pressure";
    EXPECT_TRUE(wire->carrier());
    EXPECT_EQ(wire->writeDescriptor(), pair_[0]);
    // Once the caller reads again, the rest goes out and the transmitter is ready.
    std::string got = drain(pair_[1]);
    EXPECT_TRUE(wire->transmitterReady());
    wire->flush();
    got += drain(pair_[1]);
    EXPECT_EQ(got, std::string(sent, 'z'));
}

TEST_F(WireTest, InheritedConnectionIsNotShutDownAndKeepsItsFlags) {
    int bbsCopy = dup(pair_[0]);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int bbsPipeCopy = dup(pipeFds[0]);
    const int pipeFlags = fcntl(pipeFds[0], F_GETFL);

    auto wire = wireOn(pair_[0]);
    transmit(*wire, "last screen");
    wire->shutdown();  // flushes, and closes the door's copy only
    pair_[0] = -1;
    auto pipeWire = wireOn(pipeFds[0]);
    EXPECT_NE(fcntl(bbsPipeCopy, F_GETFL) & O_NONBLOCK, 0) << "the door reads without waiting";
    pipeWire->shutdown();

    EXPECT_EQ(drain(pair_[1]), "last screen");
    EXPECT_LT(fcntl(pipeFds[0], F_GETFD), 0) << "the door's copy of the pipe is closed";
    EXPECT_EQ(fcntl(bbsPipeCopy, F_GETFL), pipeFlags) << "the BBS gets its descriptor back as it was";
    // The BBS's copy still reaches the caller: the connection was never shut down.
    send(bbsCopy, "back at the BBS");
    EXPECT_EQ(drain(pair_[1]), "back at the BBS");
    close(bbsCopy);
    close(bbsPipeCopy);
    close(pipeFds[1]);
}

TEST(WireTty, PtyTakesTheLineFormatAndHasCarrierWhileItsOtherSideIsOpen) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    auto wire = openWiring(std::string("tty:") + name);
    ASSERT_TRUE(wire->carrier());
    EXPECT_TRUE(wire->clearToSend());

    wire->setLineFormat(2400, 0x03);  // 8N1
    struct termios t {};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8));
    // A pty keeps the rate and the stop bits, but always reads as 8 bits without parity.
    wire->setLineFormat(38400, 0x02 | 0x04 | 0x08);  // 7 data bits, odd parity, 2 stop bits
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);

    // Raw mode: CR and 8-bit bytes pass untouched in both directions.
    send(master, "\r\xE9\x03");
    EXPECT_EQ(received(*wire, kPtyArrivalMs), "\r\xE9\x03");
    transmit(*wire, "\n\xCD");
    wire->flush();
    EXPECT_EQ(drain(master, kPtyArrivalMs), "\n\xCD");

    close(master);
    received(*wire, kPtyArrivalMs);
    EXPECT_FALSE(wire->carrier());
    wire->shutdown();
    close(slave);
}

// Standard input and output are often one open terminal under two descriptors: the BBS must
// get it back blocking and in its own mode.
TEST(WireTty, SharedTerminalGetsItsFlagsAndModeBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before {};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    const int flags = fcntl(slave, F_GETFL);
    int bbsCopy = dup(slave);
    platform::host::FdWireSetup setup;
    setup.readFd = slave;
    setup.writeFd = dup(slave);
    setup.inherited = true;
    {
        platform::host::FdWire wire(setup);
        EXPECT_NE(fcntl(bbsCopy, F_GETFL) & O_NONBLOCK, 0);
        wire.shutdown();
    }
    EXPECT_EQ(fcntl(bbsCopy, F_GETFL), flags);
    struct termios after {};
    ASSERT_EQ(tcgetattr(bbsCopy, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(bbsCopy);
    close(master);
}

TEST(WireListen, WaitsForOneCallerOpensTheNegotiationAndClosesAtTheEnd) {
    const int port = 20000 + static_cast<int>(getpid() % 20000);
    int caller = -1;
    std::thread dial([&] {
        for (int tries = 0; tries < 200 && caller < 0; ++tries) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) == 0) {
                caller = fd;
            } else {
                close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
    auto wire = openWiring("listen:" + std::to_string(port) + ",telnet");
    dial.join();
    ASSERT_GE(caller, 0);
    ASSERT_TRUE(wire->carrier());
    // The door answers the call as a telnet BBS does: WILL ECHO comes first.
    std::string opening = drain(caller);
    EXPECT_EQ(opening.substr(0, 3), "\xFF\xFB\x01");
    transmit(*wire, "bye\r\n");
    wire->shutdown();
    EXPECT_EQ(drain(caller, 1000), "bye\r\n");
    char byte;
    EXPECT_EQ(read(caller, &byte, 1), 0) << "the caller sees the connection close";
    close(caller);
}

// A loopback TCP listener on a port of the kernel's choosing.
int listenOnLoopback(int& port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(listener, reinterpret_cast<struct sockaddr*>(&at), sizeof at) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<struct sockaddr*>(&at), &size) != 0) {
        close(listener);
        return -1;
    }
    port = ntohs(at.sin_port);
    return listener;
}

bool noDelay(int fd) {
    int on = 0;
    socklen_t size = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
}

// The descriptor of this process at the other end of the loopback connection `caller`.
int peerOf(int caller) {
    struct sockaddr_in want {}, got {};
    socklen_t size = sizeof want;
    if (getsockname(caller, reinterpret_cast<struct sockaddr*>(&want), &size) != 0) return -1;
    for (int fd = 0; fd < 1024; ++fd) {
        size = sizeof got;
        if (fd != caller && getpeername(fd, reinterpret_cast<struct sockaddr*>(&got), &size) == 0 &&
            got.sin_port == want.sin_port && got.sin_addr.s_addr == want.sin_addr.s_addr) {
            return fd;
        }
    }
    return -1;
}

// Nagle would hold a second echo back for the caller's delayed ACK: every TCP wire sends at
// once, the connections the BBS hands over included (fd:N, a DOOR32.SYS handle, and standard
// input and output on two descriptors of one socket).
TEST(WireTcp, EverySocketWireSendsWithoutNagle) {
    int port = 0;
    int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    auto bbsConnection = [&](int& caller) {
        caller = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(caller, reinterpret_cast<struct sockaddr*>(&to), sizeof to), 0);
        return accept(listener, nullptr, nullptr);
    };
    const std::string dialBack = "tcp:127.0.0.1:" + std::to_string(port);
    for (const char* how : {"fd", "two descriptors", "tcp"}) {
        SCOPED_TRACE(how);
        int caller = -1;
        std::unique_ptr<Wire> wire;
        int bbsCopy = -1;
        if (std::string(how) == "tcp") {
            wire = openWiring(dialBack);
            caller = accept(listener, nullptr, nullptr);
        } else {
            int door = bbsConnection(caller);
            ASSERT_GE(door, 0);
            ASSERT_FALSE(noDelay(door)) << "a fresh socket has Nagle on";
            bbsCopy = dup(door);
            if (std::string(how) == "fd") {
                wire = wireOn(door);
            } else {
                platform::host::FdWireSetup setup;
                setup.readFd = door;
                setup.writeFd = dup(door);
                setup.inherited = true;
                wire = std::make_unique<platform::host::FdWire>(setup);
            }
        }
        ASSERT_TRUE(wire->carrier());
        EXPECT_TRUE(noDelay(peerOf(caller)));
        transmit(*wire, "now");
        wire->flush();
        EXPECT_EQ(drain(caller), "now");
        close(caller);
        wire->shutdown();
        if (bbsCopy >= 0) close(bbsCopy);
    }
    close(listener);
}

TEST(WireHost, EnvironmentWinsOverTheDoorsDefault) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    platform::setDefaultWiring(3, ("fd:" + std::to_string(pair[0])).c_str());
    unsetenv("TAVORIN_COM3");
    platform::host::Problem problem;
    auto wire = platform::host::openComWire(3, problem);
    ASSERT_NE(wire, nullptr) << problem.text;
    EXPECT_TRUE(wire->carrier());
    setenv("TAVORIN_COM3", "none", 1);
    EXPECT_FALSE(platform::host::openComWire(3, problem)->carrier());
    // What the sysop is told names where the wiring came from.
    setenv("TAVORIN_COM3", "tty:/nonexistent", 1);
    EXPECT_EQ(platform::host::openComWire(3, problem), nullptr);
    EXPECT_STREQ(problem.text, "TAVORIN_COM3=\"tty:/nonexistent\": /nonexistent: No such file or directory");
    unsetenv("TAVORIN_COM3");
    platform::setDefaultWiring(3, "fd:987");
    EXPECT_EQ(platform::host::openComWire(3, problem), nullptr);
    EXPECT_STREQ(problem.text, "COM3 wiring \"fd:987\" from the drop file (TAVORIN_COM3 not set): descriptor 987 is not open");
    unsetenv("TAVORIN_COM3");
    platform::setDefaultWiring(3, "");
    wire->shutdown();
    close(pair[1]);
}

}  // namespace

// The caller's character set, said by a drop file or a setting, rides on whatever COM1 is wired
// to; a TAVORIN_COM1 setting still wins over the drop file's wire, and one that says utf8 itself
// is not given a second.
TEST(WireChoice, TheCallersCharacterSetRidesOnEveryWiring) {
    struct Case {
        const char* setting;  // TAVORIN_COM1; nullptr: not set
        const char* fromDropFile;
        bool utf8;
        const char* wired;
    };
    const Case cases[] = {
        {nullptr, "stdio", true, "stdio,utf8"},
        {nullptr, "fd:7,telnet", false, "fd:7,telnet"},
        {"fd:5,telnet", "stdio", true, "fd:5,telnet,utf8"},
        {"stdio,UTF8", "", true, "stdio,UTF8"},
        {nullptr, "", true, "tty:/dev/ttyS0,utf8"},
        {nullptr, "", false, "tty:/dev/ttyS0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wired);
        platform::sim::reset();
        if (c.setting != nullptr) {
            setenv("TAVORIN_COM1", c.setting, 1);
        } else {
            unsetenv("TAVORIN_COM1");
        }
        platform::setDefaultWiring(1, c.fromDropFile);
        platform::setLineUtf8(1, c.utf8);
        EXPECT_STREQ(platform::host::comWiring(1).text, c.wired);
    }
    unsetenv("TAVORIN_COM1");
}
