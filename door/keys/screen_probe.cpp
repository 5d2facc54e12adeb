// The screen-size probe and the filter that takes its answer out of the caller's bytes.
#include "door/keys/screen_probe.h"

#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

namespace {

constexpr uint8_t kEsc = 27;
constexpr int kAnswerWaitMs = 500;
// A start of an answer (ESC, ESC [ and digits) that goes no further for this long was typed:
// an ESC key, or the start of a key sequence the caller's terminal sent.
constexpr int kHeldGiveUpMs = 250;
constexpr int kMaxDigits = 4;
constexpr int kQueueBytes = 64;

// What is held back while it may be the start of the answer: ESC, "[", up to four digits, ";",
// up to four digits.
struct Matcher {
    uint8_t held[2 + kMaxDigits + 1 + kMaxDigits] = {};
    int heldCount = 0;
    bool semicolon = false;
    int digits = 0;  // in the current number
    int32_t numbers[2] = {};
    int64_t heldSinceMs = 0;
};

struct ProbeState {
    bool armed = false;  // the probe was sent and its answer has not come yet
    Matcher matcher;
    // Caller bytes already taken from the ring, in order, for the key wait.
    uint8_t queue[kQueueBytes] = {};
    int queueHead = 0;
    int queueCount = 0;
};

ProbeState probe;

void enqueue(uint8_t byte) {
    probe.queue[(probe.queueHead + probe.queueCount) % kQueueBytes] = byte;
    ++probe.queueCount;
}

void releaseHeld() {
    for (int i = 0; i < probe.matcher.heldCount; ++i) enqueue(probe.matcher.held[i]);
    probe.matcher = Matcher{};
}

void hold(uint8_t byte) {
    Matcher& m = probe.matcher;
    if (m.heldCount == 0) m.heldSinceMs = platform::steadyMs();
    m.held[m.heldCount++] = byte;
}

void answered() {
    const Matcher& m = probe.matcher;
    session.screenRows = static_cast<int16_t>(m.numbers[0] < 1 ? 1 : m.numbers[0] > 999 ? 999 : m.numbers[0]);
    session.screenColumns = static_cast<int16_t>(m.numbers[1] < 1 ? 1 : m.numbers[1] > 999 ? 999 : m.numbers[1]);
    probe.matcher = Matcher{};
    probe.armed = false;
}

// One step of the answer's grammar: true when the byte was taken (held, or the answer ended).
bool stepAnswer(uint8_t byte) {
    Matcher& m = probe.matcher;
    if (m.heldCount == 0) {
        if (byte != kEsc) return false;
        hold(byte);
        return true;
    }
    if (m.heldCount == 1) {
        if (byte != '[') return false;
        hold(byte);
        return true;
    }
    if (byte >= '0' && byte <= '9' && m.digits < kMaxDigits) {
        m.numbers[m.semicolon ? 1 : 0] = m.numbers[m.semicolon ? 1 : 0] * 10 + (byte - '0');
        ++m.digits;
        hold(byte);
        return true;
    }
    if (byte == ';' && !m.semicolon && m.digits > 0) {
        m.semicolon = true;
        m.digits = 0;
        hold(byte);
        return true;
    }
    if (byte == 'R' && m.semicolon && m.digits > 0) {
        answered();
        return true;
    }
    return false;
}

void feed(uint8_t byte) {
    if (!probe.armed) {
        enqueue(byte);
        return;
    }
    if (stepAnswer(byte)) return;
    // Not the answer: what was held is the caller's, and the byte may start an answer itself.
    const bool wasHolding = probe.matcher.heldCount > 0;
    releaseHeld();
    if (!wasHolding || !stepAnswer(byte)) enqueue(byte);
}

// Moves the caller's bytes from the ring through the filter while the queue has room for a
// byte and everything held.
void pull() {
    while (probe.queueCount + static_cast<int>(sizeof probe.matcher.held) < kQueueBytes && comCharReady())
        feed(static_cast<uint8_t>(comReadByte()));
    if (probe.matcher.heldCount > 0 && platform::steadyMs() - probe.matcher.heldSinceMs >= kHeldGiveUpMs)
        releaseHeld();
}

void askTheTerminal() {
    // Caller only: the sysop's console is 80 x 25 and its cursor stays where it is.
    comSendText("\x1b[s\x1b[999;999H\x1b[6n\x1b[u");
    probe.armed = true;
    const int64_t start = platform::steadyMs();
    for (int64_t leftMs = kAnswerWaitMs; probe.armed && comCarrier() && leftMs > 0;
         leftMs = kAnswerWaitMs - (platform::steadyMs() - start)) {
        pull();
        // The polls idle to the next timer tick (55 ms); the last stretch is slept in steps.
        if (leftMs < 60) {
            platform::delayMs(leftMs < 5 ? static_cast<int>(leftMs) : 5);
        } else {
            platform::biosTicks();
        }
    }
}

}  // namespace

void takeScreenSize() {
    if (session.screenRows > 0) {
        if (session.screenColumns <= 0) session.screenColumns = 80;
        return;
    }
    if (isRemote() && session.graphicsMode) {
        askTheTerminal();
        if (!probe.armed) return;
    }
    // A late answer still corrects it.
    session.screenColumns = 80;
    session.screenRows = probe.armed ? 24 : 25;
}

// Until the probe is sent, and once its answer is in and the bytes taken with it are read, the
// caller's bytes come straight from the ring.
bool callerByteReady() {
    if (probe.queueCount > 0) return true;
    if (!probe.armed) return comCharReady();
    pull();
    return probe.queueCount > 0;
}

uint8_t takeCallerByte() {
    if (!callerByteReady() || (probe.queueCount == 0 && !probe.armed)) return static_cast<uint8_t>(comReadByte());
    const uint8_t byte = probe.queue[probe.queueHead];
    probe.queueHead = (probe.queueHead + 1) % kQueueBytes;
    --probe.queueCount;
    return byte;
}

bool callerBytesHeld() { return probe.matcher.heldCount > 0; }

void discardCallerBytes() {
    probe.queueCount = 0;
    probe.queueHead = 0;
    probe.matcher = Matcher{};
}

void resetScreenProbe() { probe = ProbeState{}; }

}  // namespace door
