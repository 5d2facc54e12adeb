// BBSDEV.DRP as golden pairs: a file as ENiGMA writes it, beside the call it must give (the
// caller, the wire COM1 is left, the screen and the character set), then the file with one line
// changed at a time: what each communications type, log-off time and character set gives, and
// every field's bad forms, each refused with its line named.
#include <optional>
#include <string>
#include <vector>

#include "door/setup/dropfiles.h"
#include "platform/machine.h"
#include "tests/unit/setup_test.h"

namespace {

using setup_test::describeCaller;
using setup_test::dosLines;
using setup_test::SetupTest;
using setup_test::withFields;
using Lines = std::vector<std::string>;

// The simulated clock stands at 1995-07-04 12:00:00, its local time taken as UTC.
const Lines kEnigma = {
    "1.0", "stdio", "", "J\xC3\xB6rg", "u-1f3a", "100", "30", "Y", "N", "",
    "1995-07-04T12:20:00Z", "UTF-8", "en-US", "ENiGMA\xC2\xBD v0.0.14", "Tavorin Test BBS",
    "Sysop", "100", "3", "N",
};

// What the reader leaves beside the caller: the wire's default, IRQ and character set.
std::string describeCall() {
    const door::DoorSession& s = door::session;
    // The array is indexed by the enumerator's number, so its order must match
    // door::CallerCharset, and a new enumerator needs a name here before any case can produce it.
    const char* charsets[] = {"unknown", "cp437", "utf8"};
    // Adds name=value lines to describeCaller's text in the same form, so that withFields can
    // replace them by name. The wiring shown is COM1's even when the call is on COM2.
    return describeCaller(s) + "screen=" + std::to_string(s.screenColumns) + "x" + std::to_string(s.screenRows)
           + "\ncharset=" + charsets[static_cast<int>(s.callerCharset)] + "\nwiring="
           + platform::defaultWiring(1).str() + "\nirq=" + std::to_string(s.irqOverride) + "\nbbsName=" + s.bbsName.str()
           + "\n";
}

// What kEnigma must give. The alias arrives as UTF-8 (C3 B6 for the o-umlaut) and is kept as CP437
// (94), and it fills both name fields. The log-off at 12:20 against a clock at 12:00 gives 20
// minutes.
const std::string kEnigmaCall =
    "userName=J\x94rg\nuserAlias=J\x94rg\nuserLocation=\nuserPhone=\ngraphicsMode=1\n"
    "securityLevel=100\nbaudRate=38400\nminutesLeft=20\nerrorCorrecting=0\nnodeNumber=3\ncomPort=1\n"
    "screen=100x30\ncharset=utf8\nwiring=stdio\nirq=0\nbbsName=Tavorin Test BBS\n";

class SetupBbsdev : public SetupTest {
protected:
    // Gives nullopt when the reader returns and the exit code when it ends the program. The drop
    // directory is node1 whatever the file argument says, so a file written elsewhere can be found
    // only through BBSDEV_DRP.
    std::optional<int> read(const std::string& bytes, const std::string& file = "node1/BBSDEV.DRP") {
        writeFile(file, bytes);
        door::session.dropDirectory = "node1\\";
        return exitCodeOf(door::readBbsdevDrp);
    }
    // Line numbers count from 1, as in the reader's messages. A number outside 1 to 19 makes at()
    // throw rather than quietly test the unchanged file.
    static Lines with(std::vector<std::pair<int, std::string>> set) {
        Lines lines = kEnigma;
        for (const auto& [line, text] : set) lines.at(line - 1) = text;
        return lines;
    }
    // The local screen's message as one line (it wraps at column 80).
    static std::string message() {
        std::string shown;
        for (int r = 1; r <= platform::kScreenRows; ++r) shown += platform::sim::screenRow(r);
        // On a blank screen find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
        // an empty string.
        return shown.substr(0, shown.find_last_not_of(' ') + 1);
    }
};

TEST_F(SetupBbsdev, AFileThatHoldsGivesTheCall) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> set;
        // Holds the name=value lines that differ from kEnigmaCall; an empty string means that the
        // changed file must give the very same call.
        std::string changes;
    };
    // Log-off times are brought to UTC and cut to whole minutes: 15:00:00.25+02:00 is 13:00 UTC,
    // 60 minutes away, and 08:00:59-04:30 is 12:30:59 UTC, which gives 30. A time already past
    // gives 0, not a negative count. The year to July 1996 is 366 days, or 527040 minutes, and is
    // held at 9999, the value that no log-off time gives too.
    const Case cases[] = {
        {"as ENiGMA writes it", {}, ""},
        {"a later 1.x", {{1, "1.12"}}, ""},
        {"socket", {{2, "socket"}, {3, "7"}}, "wiring=fd:7,telnet"},
        {"local", {{2, "local"}}, "baudRate=0\ncomPort=0\nwiring="},
        {"uart on COM1", {{2, "uart"}, {3, "03F8,4"}}, "wiring=\nirq=4"},
        {"uart on COM2, IRQ 5", {{2, "uart"}, {3, "2f8,5"}}, "comPort=2\nwiring=\nirq=5"},
        {"log-off past", {{11, "1995-07-04T11:59:00Z"}}, "minutesLeft=0"},
        {"log-off in 59 s", {{11, "1995-07-04T12:00:59Z"}}, "minutesLeft=0"},
        {"log-off in an hour, offset", {{11, "1995-07-04T15:00:00.25+02:00"}}, "minutesLeft=60"},
        {"log-off west, rounded down", {{11, "1995-07-04T08:00:59-04:30"}}, "minutesLeft=30"},
        {"log-off in a year", {{11, "1996-07-04T12:00:00z"}}, "minutesLeft=9999"},
        {"no log-off", {{11, ""}}, "minutesLeft=9999"},
        {"IBM437", {{12, "IBM437"}}, "charset=cp437"},
        {"cp437", {{12, "cp437"}}, "charset=cp437"},
        {"US-ASCII", {{12, "US-ASCII"}}, "charset=cp437"},
        {"utf-8 small", {{12, "utf-8"}}, ""},
        {"sysop", {{17, "sysop"}}, "securityLevel=255"},
        {"cosysop", {{17, "cosysop"}}, "securityLevel=250"},
        {"no ANSI", {{8, "N"}}, "graphicsMode=0"},
        {"CTerm, no language", {{10, "1.319"}, {13, ""}}, ""},
        {"a character CP437 lacks", {{4, "\xE2\x82\xAC" "uro"}}, "userName=?uro\nuserAlias=?uro"},
        {"a board named in UTF-8", {{15, "Caf\xC3\xA9 \xE2\x95\x90"}}, "bbsName=Caf\x82 \xCD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader leaves its result in the global session and in the platform's port defaults,
        // so each case has to start from a clean machine or it could pass on what the case before
        // it left.
        fresh();
        EXPECT_EQ(read(dosLines(with(c.set))), std::nullopt) << screen();
        EXPECT_EQ(describeCall(), withFields(kEnigmaCall, c.changes));
        // A local call has port 0 and must show IRQ 0. For stdio and socket calls irqOverride is
        // itself 0, so the comparison says something more only for the uart cases, with IRQ 4 on
        // COM1 and 5 on COM2.
        EXPECT_EQ(platform::defaultIrq(door::session.comPort), door::session.comPort == 0 ? 0 : door::session.irqOverride)
            << "the UART's card is on the IRQ the file names";
    }
    // LF ends and a last line without one.
    for (const std::string& bytes : {dosLines(kEnigma, "\n"), dosLines(kEnigma).substr(0, dosLines(kEnigma).size() - 2)}) {
        fresh();
        EXPECT_EQ(read(bytes), std::nullopt) << screen();
        EXPECT_EQ(describeCall(), kEnigmaCall);
    }
}

TEST_F(SetupBbsdev, ALineThatFailsItsGrammarIsRefusedByNumber) {
    struct Case {
        int line;
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {1, "2.0", "line 1: format version: not 1.x"},
        {1, "1", "line 1: format version: not 1.x"},
        {1, "1.0a", "line 1: format version: not 1.x"},
        {1, "\xEF\xBB\xBF" "1.0", "line 1: a byte-order mark"},
        {2, "serial", "line 2: communications type \"serial\": not a line this door drives (local, stdio, socket, uart)"},
        {2, "winserial", "line 2: communications type \"winserial\": not a line this door drives (local, stdio, socket, uart)"},
        {2, "fossil", "line 2: communications type \"fossil\": not a line this door drives (local, stdio, socket, uart)"},
        {2, "STDIO", "line 2: communications type: not local, stdio, socket, serial, winserial, uart or fossil"},
        {3, "0", "line 3: communications parameter: not empty for local or stdio"},
        {4, "", "line 4: user alias: empty, or not UTF-8 text"},
        {4, "J\xC3", "line 4: user alias: empty, or not UTF-8 text"},
        {4, "J\xC0\xAF", "line 4: user alias: empty, or not UTF-8 text"},
        {4, "J\xED\xA0\x80", "line 4: user alias: empty, or not UTF-8 text"},
        {4, "J\tS", "line 4: user alias: empty, or not UTF-8 text"},
        {4, "J\x1B[2J", "line 4: user alias: empty, or not UTF-8 text"},
        {5, "", "line 5: user key: empty, or not UTF-8 text"},
        {6, "0", "line 6: screen width: not a number from 1 to 999"},
        {6, "1000", "line 6: screen width: not a number from 1 to 999"},
        {6, " 80", "line 6: screen width: not a number from 1 to 999"},
        {6, "+80", "line 6: screen width: not a number from 1 to 999"},
        {7, "", "line 7: screen height: not a number from 1 to 999"},
        {7, "25 ", "line 7: screen height: not a number from 1 to 999"},
        {8, "y", "line 8: ANSI: not Y or N"},
        {9, "", "line 9: RIP: not Y or N"},
        {10, "v1", "line 10: CTerm version: not empty or a version number"},
        {10, "1.", "line 10: CTerm version: not empty or a version number"},
        {11, "in 20 minutes", "line 11: log-off time: not empty or an RFC 3339 timestamp"},
        {11, "1995-07-04T12:20:00", "line 11: log-off time: not empty or an RFC 3339 timestamp"},
        {11, "1995-02-29T12:20:00Z", "line 11: log-off time: not empty or an RFC 3339 timestamp"},
        {11, "1995-07-04T24:00:00Z", "line 11: log-off time: not empty or an RFC 3339 timestamp"},
        {11, "1995-07-04T12:20:00+0200", "line 11: log-off time: not empty or an RFC 3339 timestamp"},
        {12, "KOI8-R", "line 12: character set: not one this door speaks (UTF-8, IBM437, US-ASCII)"},
        {12, "", "line 12: character set: not an IANA name"},
        {12, "UTF 8", "line 12: character set: not an IANA name"},
        {13, "e", "line 13: language: not a BCP 47 tag"},
        {13, "en_US", "line 13: language: not a BCP 47 tag"},
        {14, "BBS\x7F", "line 14: BBS software: not UTF-8 text"},
        {15, "\xFF", "line 15: board name: not UTF-8 text"},
        {16, "Sys\rop", "line 16: sysop: not UTF-8 text"},
        {17, "SYSOP", "line 17: access level: not a number from 0 to 32767, sysop or cosysop"},
        {17, "-1", "line 17: access level: not a number from 0 to 32767, sysop or cosysop"},
        {17, "40000", "line 17: access level: not a number from 0 to 32767, sysop or cosysop"},
        {18, "", "line 18: node number: not a number from 0 to 32767"},
        {19, "n", "line 19: operator display: not Y or N"},
        {15, std::string(256, 'B'), "line 15: longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fresh();
        // A refused file ends the program with exit code 0, so the code alone does not tell an
        // error from a normal end; the message and the bells do.
        EXPECT_EQ(read(dosLines(with({{c.line, c.text}}))), 0);
        EXPECT_EQ(message(), std::string("\xFE ERROR reading from file: NODE1\\BBSDEV.DRP: ") + c.why);
        EXPECT_EQ(platform::sim::bellCount(), 2);
        EXPECT_EQ(platform::sim::diagnostics().size(), 1U);
        EXPECT_EQ(platform::defaultWiring(1).str(), "") << "nothing is taken from a refused file";
        EXPECT_EQ(door::session.userName.str(), "");
    }
    // A line of exactly 255 bytes is one.
    fresh();
    // This is the upper edge of the length rule: 255 bytes are taken, while the 256 in the cases
    // above are refused.
    EXPECT_EQ(read(dosLines(with({{15, std::string(255, 'B')}}))), std::nullopt) << screen();
}

TEST_F(SetupBbsdev, TheCommunicationsParameterFollowsItsType) {
    struct Case {
        const char* type;
        const char* parameter;
        const char* why;  // nullptr: taken
    };
    const Case cases[] = {
        {"stdio", "", nullptr},
        {"local", "", nullptr},
        {"local", "COM1", "communications parameter: not empty for local or stdio"},
        {"socket", "0", nullptr},
        {"socket", "", "socket: not a descriptor number"},
        {"socket", "-1", "socket: not a descriptor number"},
        {"socket", "5x", "socket: not a descriptor number"},
        {"uart", "03E8,15", nullptr},
        {"uart", "2E8,3", nullptr},
        {"uart", "03F8", "UART: not a base and IRQ such as 03F8,4"},
        {"uart", "03G8,4", "UART: not a base and IRQ such as 03F8,4"},
        {"uart", "003F8,4", "UART: not a base and IRQ such as 03F8,4"},
        {"uart", "03F8,16", "UART: the IRQ is not one from 0 to 15"},
        {"uart", "03F8,2", nullptr},  // IRQ 9 on an AT
        {"uart", "0300,4", "UART: no COM port at that base (03F8, 02F8, 03E8, 02E8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.parameter);
        fresh();
        const auto code = read(dosLines(with({{2, c.type}, {3, c.parameter}})));
        if (c.why == nullptr) {
            EXPECT_EQ(code, std::nullopt) << screen();
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(message(), std::string("\xFE ERROR reading from file: NODE1\\BBSDEV.DRP: line 3: ") + c.why);
        }
    }
}

TEST_F(SetupBbsdev, AFileOfAnotherShapeIsRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    Lines eighteen = kEnigma;
    eighteen.pop_back();
    Lines twenty = kEnigma;
    twenty.push_back("");
    // Lines are counted by LF, so a file with bare CR ends is one long line. A twentieth line is
    // refused even when it is empty, and Ctrl-Z is no end-of-file mark here: it counts as the
    // start of another line.
    const Case cases[] = {
        {"18 lines", dosLines(eighteen), ": 18 lines, not 19"},
        {"20 lines", dosLines(twenty), ": more than 19 lines"},
        {"a Ctrl-Z after the last line", dosLines(kEnigma) + "\x1A", ": more than 19 lines"},
        {"empty", "", ": 0 lines, not 19"},
        {"CR line ends", dosLines(kEnigma, "\r"), ": 1 line, not 19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        EXPECT_EQ(read(c.bytes), 0);
        // No single line is at fault, so no line number follows the file name, and the text in why
        // brings its own colon.
        EXPECT_EQ(message(), std::string("\xFE ERROR reading from file: NODE1\\BBSDEV.DRP") + c.why);
    }
}

TEST_F(SetupBbsdev, BbsdevDrpNamesTheFile) {
    // The BBS's own name for it, anywhere; the drop directory is not looked in.
    platform::sim::setEnv("BBSDEV_DRP", "elsewhere/node7.drp");
    // Nothing is written to node1, although read() sets it as the drop directory, so success
    // proves that the path came from the variable.
    EXPECT_EQ(read(dosLines(kEnigma), "elsewhere/node7.drp"), std::nullopt) << screen();
    EXPECT_EQ(describeCall(), kEnigmaCall);

    fresh();
    platform::sim::setEnv("BBSDEV_DRP", "elsewhere/gone.drp");
    // read() puts a good file into node1 here, and the call still fails: a variable that names a
    // missing file does not fall back to the drop directory. The path in the message keeps its
    // case, while one built from the drop directory is upper-cased.
    EXPECT_EQ(read(dosLines(kEnigma)), 0);
    EXPECT_EQ(message(), "\xFE ERROR: elsewhere/gone.drp not found!");

    fresh();
    door::session.dropDirectory = "node1\\";
    // The reader is called directly because read() would first write the very file that has to be
    // missing.
    EXPECT_EQ(exitCodeOf(door::readBbsdevDrp), 0);
    EXPECT_EQ(message(), "\xFE ERROR: NODE1\\BBSDEV.DRP not found!");

    fresh();
    // The path has 10 + 70 + 4 = 84 characters, over the limit of 79. The file does exist under
    // it, so the refusal can come only from the length.
    const std::string longPath = "elsewhere/" + std::string(70, 'd') + ".drp";
    platform::sim::setEnv("BBSDEV_DRP", longPath);
    EXPECT_EQ(read(dosLines(kEnigma), longPath), 0);
    EXPECT_EQ(message(), "\xFE ERROR: " + longPath + " is longer than 79 characters: BBSDEV_DRP must name a shorter path");
}

}  // namespace
