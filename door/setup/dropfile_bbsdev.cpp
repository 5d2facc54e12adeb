// BBSDEV.DRP, keyword "BBSDEV": the drop file of today's BBSes, version 1.x. Exactly 19 lines of
// UTF-8 without a byte-order mark, CR LF or LF ends, in the file BBSDEV_DRP names (the BBS sets
// it for the launch), else BBSDEV.DRP in the drop directory. The format's own rule is that a
// door refuses a field it cannot use rather than guess: every line is held to its grammar, and
// a file that fails ends the door as an unreadable drop file does, the line and the reason told.
#include "door/program/diagnostics.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "door/setup/text_reading.h"
#include "platform/cp437.h"
#include "platform/pc.h"

namespace door {

namespace {

using std::string_view;

constexpr int kLineCount = 19;
constexpr int kMaxPathLength = 79;  // the most of a path the file services use
constexpr char kFileName[] = "BBSDEV.DRP";

// Where the file is, as the messages name it, and the path it is opened by.
struct Where {
    Text shown;
    Text path;
};

// The host path and reason beside the name the line shows: only the reason (": reason") where
// that name is the host path already (BBSDEV_DRP named it).
string_view hostNote(const FileNote& note, const Text& shown) {
    const string_view text = note.view();
    const size_t end = 2 + static_cast<size_t>(shown.length());
    if (text.size() <= end || text.substr(2, end - 2) != shown.view() || (text[end] != ')' && text[end] != ':'))
        return text;
    return text.substr(end, text.size() - end - 1);
}

[[noreturn]] void refuse(const Where& where, const char* prefix, string_view why) {
    const FileNote note = fileNote(where.path);
    tellSysop({string_view(prefix + 2), where.shown.view(), why, hostNote(note, where.shown)});
    platform::conWriteByte(7);
    platform::conWriteByte(7);
    platform::conWrite(prefix);
    platform::conWrite(where.shown);
    for (char c : why) platform::conWriteByte(static_cast<uint8_t>(c));
    platform::conWrite("\r\n");
    platform::endProgram(0);
}

[[noreturn]] void refuseLine(const Where& where, int line, string_view why) {
    char text[160];
    int n = 0;
    auto put = [&](string_view piece) {
        for (char c : piece)
            if (n < static_cast<int>(sizeof text)) text[n++] = c;
    };
    put(": line ");
    put(Text::number(line).view());
    put(": ");
    put(why);
    refuse(where, "\xFE ERROR reading from file: ", string_view(text, static_cast<size_t>(n)));
}

Where whereIsTheFile() {
    Where where;
    where.path = platform::getEnv("BBSDEV_DRP");
    if (where.path.empty()) {
        where.shown = upperCaseText(session.dropDirectory) + kFileName;
        where.path = session.dropDirectory + kFileName;
        return where;
    }
    where.shown = where.path;
    // A longer path would be cut and could name another file.
    if (where.path.length() > kMaxPathLength)
        refuse(where, "\xFE ERROR: ", " is longer than 79 characters: BBSDEV_DRP must name a shorter path");
    return where;
}

// ------------------------------------------------------------------ the lines' grammar

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, no sign or blank, within [low, high].
bool decimal(string_view text, int32_t low, int32_t high, int32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

int hexDigit(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// UTF-8 text without control characters, as code page 437 ("?" where it has no form). False for
// anything that is not well-formed UTF-8 (overlong forms and surrogates included).
bool utf8Text(string_view text, Text* cp437) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : (lead & 0xF0) == 0xE0 ? 2
                          : lead >= 0xF0 && lead <= 0xF4                  ? 3
                                                                          : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) return false;
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        if (cp437 != nullptr) {
            const int byte = platform::unicodeToCp437(c);
            *cp437 += static_cast<uint8_t>(byte < 0 ? '?' : byte);
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// ------------------------------------------------------------------ what the file says

enum class Comm : uint8_t { local, stdio, socket, uart };

struct Said {
    Comm comm = Comm::local;
    int32_t descriptor = 0;
    int16_t uartCom = 0;
    int16_t uartIrq = 0;
    Text alias;
    Text boardName;
    int32_t columns = 0;
    int32_t rows = 0;
    bool ansi = false;
    bool logoffGiven = false;
    int64_t logoffUnix = 0;
    CallerCharset charset = CallerCharset::unknown;
    int32_t access = 0;
    int32_t node = 0;
};

// Each check gives nullptr, or why the line cannot be used.
using Check = const char* (*)(string_view, Said&);

const char* version(string_view t, Said&) {
    if (t.size() < 3 || t.substr(0, 2) != "1.") return "format version: not 1.x";
    for (char c : t.substr(2))
        if (!isDigit(c)) return "format version: not 1.x";
    return nullptr;
}

const char* commType(string_view t, Said& said) {
    struct Known {
        string_view name;
        Comm comm;
        const char* refusal;  // nullptr for a line this door drives
    };
    static constexpr Known kKnown[] = {
        {"local", Comm::local, nullptr},
        {"stdio", Comm::stdio, nullptr},
        {"socket", Comm::socket, nullptr},
        {"uart", Comm::uart, nullptr},
        {"serial", Comm::local,
         "communications type \"serial\": not a line this door drives (local, stdio, socket, uart)"},
        {"winserial", Comm::local,
         "communications type \"winserial\": not a line this door drives (local, stdio, socket, uart)"},
        {"fossil", Comm::local,
         "communications type \"fossil\": not a line this door drives (local, stdio, socket, uart)"},
    };
    for (const Known& known : kKnown) {
        if (t != known.name) continue;
        said.comm = known.comm;
        return known.refusal;
    }
    return "communications type: not local, stdio, socket, serial, winserial, uart or fossil";
}

// "03F8,4": the UART's base in hexadecimal and its IRQ; the base is one of the PC's four ports.
const char* uartParameter(string_view t, Said& said) {
    static constexpr int kBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    const size_t comma = t.find(',');
    if (comma == string_view::npos || comma == 0 || comma > 4) return "UART: not a base and IRQ such as 03F8,4";
    int base = 0;
    for (char c : t.substr(0, comma)) {
        if (hexDigit(c) < 0) return "UART: not a base and IRQ such as 03F8,4";
        base = base * 16 + hexDigit(c);
    }
    int32_t irq = 0;
    if (!decimal(t.substr(comma + 1), 0, 15, irq)) return "UART: the IRQ is not one from 0 to 15";
    for (int com = 1; com <= 4; ++com) {
        if (kBases[com - 1] != base) continue;
        said.uartCom = static_cast<int16_t>(com);
        said.uartIrq = static_cast<int16_t>(irq);
        return nullptr;
    }
    return "UART: no COM port at that base (03F8, 02F8, 03E8, 02E8)";
}

const char* commParameter(string_view t, Said& said) {
    switch (said.comm) {
        case Comm::local:
        case Comm::stdio: return t.empty() ? nullptr : "communications parameter: not empty for local or stdio";
        case Comm::socket:
            return decimal(t, 0, 99999999, said.descriptor) ? nullptr : "socket: not a descriptor number";
        case Comm::uart: return uartParameter(t, said);
    }
    return nullptr;
}

const char* alias(string_view t, Said& said) {
    said.alias.clear();
    return !t.empty() && utf8Text(t, &said.alias) ? nullptr : "user alias: empty, or not UTF-8 text";
}

const char* userKey(string_view t, Said&) {
    return !t.empty() && utf8Text(t, nullptr) ? nullptr : "user key: empty, or not UTF-8 text";
}

const char* width(string_view t, Said& said) {
    return decimal(t, 1, 999, said.columns) ? nullptr : "screen width: not a number from 1 to 999";
}

const char* height(string_view t, Said& said) {
    return decimal(t, 1, 999, said.rows) ? nullptr : "screen height: not a number from 1 to 999";
}

const char* ansi(string_view t, Said& said) {
    said.ansi = t == "Y";
    return t == "Y" || t == "N" ? nullptr : "ANSI: not Y or N";
}

const char* rip(string_view t, Said&) { return t == "Y" || t == "N" ? nullptr : "RIP: not Y or N"; }

// Empty, or digits with at most one dot among them ("1.319").
const char* ctermVersion(string_view t, Said&) {
    int dots = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (isDigit(t[i])) continue;
        if (t[i] != '.' || i == 0 || i + 1 == t.size() || ++dots > 1) return "CTerm version: not empty or a version number";
    }
    return nullptr;
}

// Two digits at `at`, within [low, high].
bool twoDigits(string_view t, size_t at, int low, int high, int& value) {
    if (at + 2 > t.size() || !isDigit(t[at]) || !isDigit(t[at + 1])) return false;
    value = (t[at] - '0') * 10 + (t[at + 1] - '0');
    return value >= low && value <= high;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// An RFC 3339 date-time, "2027-01-03T14:20:00Z" or with an offset and a fraction of a second,
// as seconds since 1970 UTC; false for anything else.
bool rfc3339(string_view t, int64_t& unixSeconds) {
    int32_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (t.size() < 20 || !decimal(t.substr(0, 4), 0, 9999, year) || t[4] != '-' || !twoDigits(t, 5, 1, 12, month)
        || t[7] != '-' || !twoDigits(t, 8, 1, 31, day) || day > daysInMonth(year, month))
        return false;
    if ((t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !twoDigits(t, 11, 0, 23, hour) || t[13] != ':'
        || !twoDigits(t, 14, 0, 59, minute) || t[16] != ':' || !twoDigits(t, 17, 0, 60, second))
        return false;
    size_t at = 19;
    if (t[at] == '.') {
        const size_t digits = ++at;
        while (at < t.size() && isDigit(t[at])) ++at;
        if (at == digits) return false;
    }
    int offsetMinutes = 0;
    if (at + 1 == t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        offsetMinutes = 0;
    } else {
        int offsetHour = 0, offsetMinute = 0;
        if (at + 6 != t.size() || (t[at] != '+' && t[at] != '-') || !twoDigits(t, at + 1, 0, 23, offsetHour)
            || t[at + 3] != ':' || !twoDigits(t, at + 4, 0, 59, offsetMinute))
            return false;
        offsetMinutes = (t[at] == '-' ? -1 : 1) * (offsetHour * 60 + offsetMinute);
    }
    // A leap second counts as the last second of its minute.
    const int64_t local = platform::daysSince1970(year, month, day) * 86400 + (hour * 60 + minute) * 60
                          + (second > 59 ? 59 : second);
    unixSeconds = local - int64_t{offsetMinutes} * 60;
    return true;
}

const char* logoff(string_view t, Said& said) {
    said.logoffGiven = !t.empty();
    if (t.empty()) return nullptr;
    return rfc3339(t, said.logoffUnix) ? nullptr : "log-off time: not empty or an RFC 3339 timestamp";
}

bool sameName(string_view a, string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperCase(static_cast<uint8_t>(a[i])) != upperCase(static_cast<uint8_t>(b[i]))) return false;
    return true;
}

const char* charset(string_view t, Said& said) {
    said.charset = callerCharsetNamed(t);
    if (said.charset != CallerCharset::unknown) return nullptr;
    if (t.empty() || t.size() > 40) return "character set: not an IANA name";
    for (char c : t)
        if (c <= ' ' || c > '~') return "character set: not an IANA name";
    return "character set: not one this door speaks (UTF-8, IBM437, US-ASCII)";
}

// A BCP 47 tag in its plain shape: a language of 2 to 8 letters, then subtags of 1 to 8 letters
// or digits after hyphens. Empty when the BBS does not know.
const char* language(string_view t, Said&) {
    size_t start = 0;
    for (size_t part = 0; start <= t.size() && !t.empty(); ++part) {
        size_t end = t.find('-', start);
        if (end == string_view::npos) end = t.size();
        const size_t length = end - start;
        if (length < (part == 0 ? 2U : 1U) || length > 8) return "language: not a BCP 47 tag";
        for (size_t i = start; i < end; ++i) {
            const char c = static_cast<char>(upperCase(static_cast<uint8_t>(t[i])));
            if (!(c >= 'A' && c <= 'Z') && (part == 0 || !isDigit(c))) return "language: not a BCP 47 tag";
        }
        start = end + 1;
    }
    return nullptr;
}

const char* bbsSoftware(string_view t, Said&) { return utf8Text(t, nullptr) ? nullptr : "BBS software: not UTF-8 text"; }
const char* boardName(string_view t, Said& said) {
    said.boardName.clear();
    return utf8Text(t, &said.boardName) ? nullptr : "board name: not UTF-8 text";
}
const char* sysopName(string_view t, Said&) { return utf8Text(t, nullptr) ? nullptr : "sysop: not UTF-8 text"; }

const char* access(string_view t, Said& said) {
    if (t == "sysop") {
        said.access = 255;
    } else if (t == "cosysop") {
        said.access = 250;
    } else if (!decimal(t, 0, 32767, said.access)) {
        return "access level: not a number from 0 to 32767, sysop or cosysop";
    }
    return nullptr;
}

const char* node(string_view t, Said& said) {
    return decimal(t, 0, 32767, said.node) ? nullptr : "node number: not a number from 0 to 32767";
}

const char* operatorDisplay(string_view t, Said&) {
    return t == "Y" || t == "N" ? nullptr : "operator display: not Y or N";
}

// Line n of the file is held to kChecks[n - 1].
constexpr Check kChecks[kLineCount] = {
    version, commType,  commParameter, alias,       userKey,   width,     height,
    ansi,    rip,       ctermVersion,  logoff,      charset,   language,  bbsSoftware,
    boardName, sysopName, access,      node,        operatorDisplay,
};

// ------------------------------------------------------------------ reading and mapping

// The file's lines, each without its CR LF (or LF); refuses a file of another shape.
void readLines(const Where& where, Text (&lines)[kLineCount]) {
    LineSource file;
    const int opened = openLineSource(file, where.path, 4096, 64 * 1024);
    if (opened == platform::dosError::kFileNotFound || opened == platform::dosError::kPathNotFound)
        refuse(where, "\xFE ERROR: ", " not found!");
    if (opened != 0) refuse(where, "\xFE ERROR opening file:  ", "!");
    int count = 0;
    bool tooLong = false;
    for (int byte = peekByte(file); byte >= 0 && count <= kLineCount && !tooLong; byte = peekByte(file)) {
        Text line;
        while (byte >= 0 && byte != '\n') {
            takeByte(file);
            // The CR of a CR LF ends the line; a CR anywhere else is a byte of it.
            if (byte == '\r' && (peekByte(file) == '\n' || peekByte(file) < 0)) {
                byte = peekByte(file);
                break;
            }
            if (line.length() == Text::kCapacity) {
                tooLong = true;
                break;
            }
            line += static_cast<uint8_t>(byte);
            byte = peekByte(file);
        }
        if (byte == '\n') takeByte(file);
        if (count < kLineCount) lines[count] = line;
        ++count;
    }
    const int error = closeLineSource(file);
    if (error != 0) refuse(where, "\xFE ERROR reading from file: ", "");
    if (tooLong) refuseLine(where, count, "longer than 255 bytes");
    if (count > 0 && lines[0].view().substr(0, 3) == "\xEF\xBB\xBF") refuseLine(where, 1, "a byte-order mark");
    if (count > kLineCount) refuse(where, "\xFE ERROR reading from file: ", ": more than 19 lines");
    if (count < kLineCount) {
        const Text why = ": " + Text::number(count) + (count == 1 ? " line, not 19" : " lines, not 19");
        refuse(where, "\xFE ERROR reading from file: ", why.view());
    }
}

constexpr int32_t kLineRate = 38400;   // a socket or pipe has no rate; 0 would mean local
constexpr int16_t kMostMinutes = 9999;  // an empty or far log-off time: as good as no limit

void takeLine(const Said& said) {
    session.comPort = said.comm == Comm::local ? 0 : said.comm == Comm::uart ? said.uartCom : 1;
    session.baudRate = said.comm == Comm::local ? 0 : kLineRate;
    if (said.comm == Comm::stdio) platform::setDefaultWiring(1, "stdio");
    if (said.comm == Comm::socket) platform::setDefaultWiring(1, "fd:" + Text::number(said.descriptor) + ",telnet");
    if (said.comm == Comm::uart) {
        platform::setDefaultIrq(said.uartCom, said.uartIrq);
        session.irqOverride = said.uartIrq;
    }
}

int16_t minutesUntil(const Said& said) {
    if (!said.logoffGiven) return kMostMinutes;
    const int64_t seconds = said.logoffUnix - platform::unixTime();
    // Rounded down; a time already past ends the call at the first key wait, as used-up time does.
    if (seconds < 60) return 0;
    return static_cast<int16_t>(seconds / 60 > kMostMinutes ? kMostMinutes : seconds / 60);
}

}  // namespace

CallerCharset callerCharsetNamed(string_view name) {
    // IANA names are compared without regard to case; the aliases the registry gives count too.
    static constexpr string_view kUtf8[] = {"UTF-8", "csUTF8"};
    static constexpr string_view kAsIs[] = {"IBM437", "cp437", "437", "csPC8CodePage437", "US-ASCII", "ASCII",
                                            "ANSI_X3.4-1968", "us", "IBM367", "cp367", "csASCII", "ISO646-US"};
    for (string_view known : kUtf8)
        if (sameName(name, known)) return CallerCharset::utf8;
    for (string_view known : kAsIs)
        if (sameName(name, known)) return CallerCharset::cp437;
    return CallerCharset::unknown;
}

void readBbsdevDrp() {
    const Where where = whereIsTheFile();
    Text lines[kLineCount];
    readLines(where, lines);
    Said said;
    for (int i = 0; i < kLineCount; ++i) {
        if (const char* why = kChecks[i](lines[i].view(), said)) refuseLine(where, i + 1, why);
    }
    session.userName = said.alias;
    session.userAlias = said.alias;
    session.bbsName = said.boardName;
    session.graphicsMode = said.ansi;
    session.minutesLeft = minutesUntil(said);
    session.securityLevel = static_cast<int16_t>(said.access);
    session.nodeNumber = static_cast<int16_t>(said.node);
    session.screenColumns = static_cast<int16_t>(said.columns);
    session.screenRows = static_cast<int16_t>(said.rows);
    session.callerCharset = said.charset;
    takeLine(said);
}

}  // namespace door
