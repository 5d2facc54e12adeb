// The text drop files as golden pairs: a small file as a BBS writes it, beside the caller record
// it must give. Each format's file lies in the directory under a name of other case than the
// one the reader asks for, since DOS names ignore case and BBSes write them either way.
#include <functional>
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

struct Format {
    const char* name;
    void (*reader)();
    const char* fileOnDisk;
    Lines lines;
    std::string record;
};

const Format kDoorSys = {
    "DOOR.SYS", door::readDoorSys, "DOOR.SYS",
    {"COM2:", "14400", "8", "3", "19200", "Y", "Y", "Y", "Y", "JOHN SMITH", "SPRINGFIELD, IL",
     "217-555-0101", "217-555-0102", "SECRET", "100", "12", "01/01/95", "3600", "45", "GR", "23",
     "Y", "1,2,3", "7", "01/01/96", "1", "Y", "0", "0", "0", "32767", "1", "5", "6", "IBM",
     "JOHNNY", "00:05", "Y"},
    "userName=JOHN SMITH\nuserAlias=JOHNNY\nuserLocation=SPRINGFIELD, IL\n"
    "userPhone=217-555-0101\ngraphicsMode=1\nsecurityLevel=100\nbaudRate=14400\n"
    "minutesLeft=45\nerrorCorrecting=1\nnodeNumber=3\ncomPort=2\n",
};

const Format kDorinfo = {
    "DORINFO1.DEF", door::readDorinfoDef, "DORINFO1.DEF",
    {"MY BBS", "SYSOP", "NAME", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "SMITH", "SPRINGFIELD, IL",
     "1", "50", "30", "-1"},
    "userName=JOHN SMITH\nuserAlias=JOHN SMITH\nuserLocation=SPRINGFIELD, IL\nuserPhone=\n"
    "graphicsMode=1\nsecurityLevel=50\nbaudRate=2400\nminutesLeft=30\nerrorCorrecting=0\n"
    "nodeNumber=1\ncomPort=1\n",
};

const Format kCallinfo = {
    "CALLINFO.BBS", door::readCallinfoBbs, "CALLINFO.BBS",
    {"JOHN SMITH", "3", "SPRINGFIELD, IL", "20", "40", "COLOR", "PASSWORD", "1234", "1", "2", "3",
     "4", "5", "6", "7", "8", "217-555-0101", "18", "19", "20", "21", "22", "23", "24", "25",
     "26", "27", "28", "COM2", "30", "31", "32", "MNP/ARQ", "34", "4", "36"},
    "userName=JOHN SMITH\nuserAlias=JOHN SMITH\nuserLocation=SPRINGFIELD, IL\n"
    "userPhone=217-555-0101\ngraphicsMode=1\nsecurityLevel=20\nbaudRate=9600\nminutesLeft=40\n"
    "errorCorrecting=1\nnodeNumber=4\ncomPort=2\n",
};

const Format kSfdoors = {
    "SFDOORS.DAT", door::readSfdoorsDat, "SFDOORS.DAT",
    {"1", "JOHN SMITH", "PASSWORD", "JOHN", "2400", "2", "50", "720", "C:\\SF\\", "TRUE", "30",
     "12", "13", "14", "15", "16", "17", "18", "19", "20", "TRUE", "22", "23", "2"},
    "userName=JOHN SMITH\nuserAlias=JOHN SMITH\nuserLocation=\nuserPhone=\ngraphicsMode=1\n"
    "securityLevel=30\nbaudRate=2400\nminutesLeft=50\nerrorCorrecting=1\nnodeNumber=2\n"
    "comPort=2\n",
};

const Format kChain = {
    "CHAIN.TXT", door::readChainTxt, "chain.txt",
    {"1", "JOHNNY", "JOHN SMITH", "", "25", "M", "0.00", "01/01/95", "80", "25", "60", "0", "0",
     "1", "0", "2700", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "WWIV.LOG", "2400", "1",
     "MY BBS"},
    "userName=JOHN SMITH\nuserAlias=JOHNNY\nuserLocation=\nuserPhone=\ngraphicsMode=1\n"
    "securityLevel=60\nbaudRate=2400\nminutesLeft=45\nerrorCorrecting=0\nnodeNumber=1\n"
    "comPort=1\n",
};

const Format kTribbs = {
    "TRIBBS.SYS", door::readTribbsSys, "TriBBS.Sys",
    {"1", "JOHN SMITH", "PASSWORD", "10", "Y", "Y", "25", "217-555-0101", "SPRINGFIELD, IL",
     "01/01/60", "2", "1", "19200", "38400", "Y", "Y", "MY BBS", "SYSOP", "JOHNNY"},
    "userName=JOHN SMITH\nuserAlias=JOHNNY\nuserLocation=\nuserPhone=\ngraphicsMode=1\n"
    "securityLevel=10\nbaudRate=19200\nminutesLeft=25\nerrorCorrecting=1\nnodeNumber=2\n"
    "comPort=1\n",
};

const Format kDoor32 = {
    "DOOR32.SYS", door::readDoor32Sys, "DOOR32.SYS",
    {"2", "5", "0", "Mystic BBS 1.12", "17", "John Smith", "Johnny", "255", "45", "1", "3"},
    "userName=John Smith\nuserAlias=Johnny\nuserLocation=\nuserPhone=\ngraphicsMode=1\n"
    "securityLevel=255\nbaudRate=38400\nminutesLeft=45\nerrorCorrecting=0\nnodeNumber=3\n"
    "comPort=1\n",
};

const Format* const kFormats[] = {&kDoorSys, &kDorinfo, &kCallinfo, &kSfdoors,
                                  &kChain,   &kTribbs,  &kDoor32};

class SetupDropFile : public SetupTest {
protected:
    // Writes the file into node1 and runs the reader on the drop directory "node1\".
    std::optional<int> read(const Format& format, const std::string& bytes) {
        writeFile(std::string("node1/") + format.fileOnDisk, bytes);
        door::session.dropDirectory = "node1\\";
        return exitCodeOf(format.reader);
    }
};

TEST_F(SetupDropFile, EachFormatGivesItsRecord) {
    // The same file with CR LF, with bare LF ends, and with a Ctrl-Z and trash behind it.
    const std::function<std::string(const Lines&)> spellings[] = {
        [](const Lines& l) { return dosLines(l); },
        [](const Lines& l) { return dosLines(l, "\n"); },
        [](const Lines& l) { return dosLines(l) + "\x1A" "99\r\nTRASH\r\n"; },
    };
    for (const Format* format : kFormats) {
        for (const auto& spell : spellings) {
            SCOPED_TRACE(format->name);
            fresh();
            EXPECT_EQ(read(*format, spell(format->lines)), std::nullopt) << screen();
            EXPECT_EQ(describeCaller(door::session), format->record);
            EXPECT_EQ(screen(), "");
        }
    }
}

struct Variant {
    const Format* format;
    const char* name;
    std::vector<std::pair<int, std::string>> set;  // line number (from 1), new text
    std::string changes;                           // the fields that differ from the record
    int keepLines = 0;                             // when not 0, the file ends after so many lines
    int emptyLineBefore = 0;                       // when not 0, an empty line goes in there
};

TEST_F(SetupDropFile, LineVariants) {
    const Variant cases[] = {
        {&kDoorSys, "COM0: leaves the rate line unread", {{1, "COM0:"}, {2, "NOT A RATE"}},
         "comPort=0\nbaudRate=0"},
        {&kDoorSys, "COMn text too short", {{1, "COM"}}, "comPort=0\nbaudRate=0"},
        {&kDoorSys, "NG", {{20, "NG"}}, "graphicsMode=0"},
        {&kDoorSys, "gr", {{20, "gr"}}, "graphicsMode=0"},
        {&kDoorSys, "GR and a blank", {{20, "GR "}}, "graphicsMode=0"},
        {&kDoorSys, "small y", {{38, "y"}}, "errorCorrecting=0"},
        {&kDoorSys, "only 20 lines", {}, "userAlias=\nerrorCorrecting=0", 20},
        {&kDoorSys, "node above 16 bits", {{4, "70000"}}, "nodeNumber=4464"},
        // readNumber passes over an empty line: every later field comes one line down.
        {&kDoorSys, "empty line before the node", {}, "", 0, 4},
        // An empty line 4 takes the node from line 5; lines 20 and 21 are set so that the
        // shifted minutes and graphics lines still read.
        {&kDoorSys, "empty line 4 shifts the fields", {{4, ""}, {20, "30"}, {21, "GR"}},
         "nodeNumber=19200\nuserName=SPRINGFIELD, IL\nuserLocation=217-555-0101\n"
         "userPhone=217-555-0102\nsecurityLevel=12\nminutesLeft=30\n"
         "userAlias=00:05\nerrorCorrecting=0"},

        {&kDorinfo, "empty last name", {{8, ""}}, "userName=JOHN \nuserAlias=JOHN "},
        {&kDorinfo, "graphics 0", {{10, "0"}}, "graphicsMode=0"},
        {&kDorinfo, "graphics 2 is colour ANSI", {{10, "2"}}, ""},
        {&kDorinfo, "graphics 3", {{10, "3"}}, "graphicsMode=0"},
        {&kDorinfo, "COM0 keeps the rate", {{4, "COM0"}}, "comPort=0"},
        {&kDorinfo, "rate 0 keeps the port", {{5, "0 BAUD"}}, "baudRate=0"},

        {&kCallinfo, "code 0", {{2, "0"}}, "baudRate=2400"},
        {&kCallinfo, "code 1", {{2, "1"}}, "baudRate=300"},
        {&kCallinfo, "code 2", {{2, "2"}}, "baudRate=1200"},
        {&kCallinfo, "code 4", {{2, "4"}}, "baudRate=19200"},
        {&kCallinfo, "code 5, local, port still read", {{2, "5"}}, "baudRate=0"},
        {&kCallinfo, "code 7", {{2, "7"}}, "baudRate=0"},
        {&kCallinfo, "empty code", {{2, ""}}, "baudRate=2400"},
        {&kCallinfo, "normal connection", {{33, "Normal Connection"}}, "errorCorrecting=0"},
        {&kCallinfo, "empty connection line", {{33, ""}}, ""},
        {&kCallinfo, "MONO", {{6, "MONO"}}, "graphicsMode=0"},
        {&kCallinfo, "color", {{6, "color"}}, "graphicsMode=0"},

        {&kSfdoors, "True", {{10, "True"}}, "graphicsMode=0"},
        {&kSfdoors, "FALSE", {{10, "FALSE"}}, "graphicsMode=0"},
        {&kSfdoors, "empty graphics", {{10, ""}}, "graphicsMode=0"},
        {&kSfdoors, "port 0", {{6, "0"}}, "comPort=0"},
        {&kSfdoors, "only 11 lines", {}, "errorCorrecting=0\nnodeNumber=0", 11},

        {&kChain, "3600 seconds", {{16, "3600"}}, "minutesLeft=60"},
        {&kChain, "90 seconds", {{16, "90"}}, "minutesLeft=1"},
        {&kChain, "59 seconds", {{16, "59"}}, "minutesLeft=0"},
        {&kChain, "-90 seconds", {{16, "-90"}}, "minutesLeft=-1"},
        {&kChain, "40000 seconds wrap at 16 bits", {{16, "40000"}}, "minutesLeft=-425"},
        {&kChain, "rate 0 keeps the port", {{20, "0"}}, "baudRate=0"},
        {&kChain, "no ANSI", {{14, "0"}}, "graphicsMode=0"},
        // WWIV 5 writes its number lines with decimals; each is read as its whole part.
        {&kChain, "decimal seconds", {{16, "   15280.00"}}, "minutesLeft=254"},
        {&kChain, "decimal seconds cut, not rounded", {{16, "3659.99"}}, "minutesLeft=60"},
        {&kChain, "decimal security level", {{11, "    100.00"}}, "securityLevel=100"},
        {&kChain, "decimal rate and port", {{20, "38400.0"}, {21, "2.00"}}, "baudRate=38400\ncomPort=2"},

        {&kTribbs, "small y graphics", {{6, "y"}}, "graphicsMode=0"},
        {&kTribbs, "YES", {{6, "YES"}}, "graphicsMode=0"},
        {&kTribbs, "small y error-correcting", {{16, "y"}}, "errorCorrecting=0"},

        {&kDoor32, "local", {{1, "0"}, {3, "38400"}}, "baudRate=0\ncomPort=0"},
        {&kDoor32, "serial keeps its rate", {{1, "1"}, {3, "57600"}}, "baudRate=57600"},
        {&kDoor32, "serial rate 0", {{1, "1"}}, "baudRate=0"},
        {&kDoor32, "telnet with a rate", {{3, "115200"}}, "baudRate=115200"},
        {&kDoor32, "unknown comm type is local", {{1, "7"}}, "baudRate=0\ncomPort=0"},
        {&kDoor32, "ASCII", {{10, "0"}}, "graphicsMode=0"},
        {&kDoor32, "MaxGfx", {{10, "4"}}, ""},
        {&kDoor32, "unknown emulation", {{10, "5"}}, "graphicsMode=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format->name) + ": " + c.name);
        fresh();
        Lines lines = c.format->lines;
        for (const auto& [line, text] : c.set) lines.at(line - 1) = text;
        if (c.keepLines != 0) lines.resize(c.keepLines);
        if (c.emptyLineBefore != 0) lines.insert(lines.begin() + c.emptyLineBefore - 1, "");
        EXPECT_EQ(read(*c.format, dosLines(lines)), std::nullopt) << screen();
        EXPECT_EQ(describeCaller(door::session), withFields(c.format->record, c.changes));
    }
}

TEST_F(SetupDropFile, Door32WiresCom1ToTheHandle) {
    // What COM1 is wired to when no TAVORIN_COM1 setting says otherwise.
    const std::pair<std::string, std::string> cases[] = {
        {"2", "fd:5,telnet"},
        {"1", "fd:5"},
        {"0", ""},
    };
    for (const auto& [commType, wiring] : cases) {
        SCOPED_TRACE(commType);
        fresh();
        Lines lines = kDoor32.lines;
        lines.at(0) = commType;
        EXPECT_EQ(read(kDoor32, dosLines(lines)), std::nullopt);
        EXPECT_EQ(platform::defaultWiring(1).str(), wiring);
    }
}

TEST_F(SetupDropFile, DorinfoNumberedByNodeIsTakenWhenDorinfo1IsMissing) {
    struct Case {
        std::vector<std::string> files;  // each holds its own name as the caller's first name
        const char* read;
    };
    const Case cases[] = {
        {{"DORINFO2.DEF"}, "DORINFO2.DEF"},
        {{"dorinfo3.def", "DORINFO2.DEF"}, "DORINFO2.DEF"},
        {{"DORINFOB.DEF", "DORINFO9.DEF"}, "DORINFO9.DEF"},
        {{"DORINFOB.DEF", "dorinfoa.def"}, "dorinfoa.def"},
        {{"DORINFO2.DEF", "DORINFO1.DEF"}, "DORINFO1.DEF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        fresh();
        for (const auto& file : c.files) {
            Lines lines = kDorinfo.lines;
            lines.at(6) = file;
            writeFile("node1/" + file, dosLines(lines));
        }
        door::session.dropDirectory = "node1\\";
        EXPECT_EQ(exitCodeOf(door::readDorinfoDef), std::nullopt) << screen();
        EXPECT_EQ(door::session.userName.str(), std::string(c.read) + " SMITH");
    }

    // A read error names the file that was read.
    fresh();
    Lines lines = kDorinfo.lines;
    lines.at(10) = "HIGH";
    writeFile("node1/DORINFO7.DEF", dosLines(lines));
    door::session.dropDirectory = "node1\\";
    EXPECT_EQ(exitCodeOf(door::readDorinfoDef), 0);
    EXPECT_EQ(screen(), "\xFE ERROR reading from file: NODE1\\DORINFO7.DEF\n");
}

TEST_F(SetupDropFile, Door32WithoutAHandleEndsUnlessTheLineIsWiredOtherwise) {
    const std::string said =
        "DOOR32.SYS line 2: no socket handle (-1); this BBS shares no sockets: use a stdio or tcp: wire";
    struct Case {
        const char* commType;
        const char* com1;  // TAVORIN_COM1, empty when not set
        std::optional<int> exitCode;
    };
    const Case cases[] = {
        {"2", "", 1},
        {"1", "", 1},
        {"2", "stdio", std::nullopt},
        {"2", "tcp:127.0.0.1:4711", std::nullopt},
        {"0", "", std::nullopt},  // a local call needs no handle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.commType) + " " + c.com1);
        fresh();
        if (*c.com1 != '\0') platform::sim::setEnv("TAVORIN_COM1", c.com1);
        Lines lines = kDoor32.lines;
        lines.at(0) = c.commType;
        lines.at(1) = "-1";
        EXPECT_EQ(read(kDoor32, dosLines(lines)), c.exitCode);
        EXPECT_EQ(platform::defaultWiring(1).str(), "") << "no wiring to a handle that is not there";
        if (c.exitCode) {
            std::string shown = screen();  // the line wraps at column 80
            std::erase(shown, '\n');
            EXPECT_EQ(shown, "\xFE " + said);
            EXPECT_EQ(platform::sim::bellCount(), 2);
            EXPECT_EQ(platform::sim::diagnostics(), std::vector<std::string>{"tavorin: " + said});
        } else {
            EXPECT_EQ(screen(), "");
            if (std::string(c.commType) != "0") {
                EXPECT_TRUE(platform::sim::diagnostics().empty());
            }
        }
    }
}

TEST_F(SetupDropFile, Door32CommTypeZeroFindsTheCallerWhereTheBbsPutIt) {
    using platform::StandardIo;
    struct Case {
        const char* name;
        const char* handle;         // line 2
        std::vector<int32_t> sockets;
        StandardIo standardIo;
        const char* com1;           // TAVORIN_COM1, empty when not set
        const char* rate;           // line 3
        const char* changes;        // against the telnet record
        const char* wiring;         // the drop file's wiring of COM1
        const char* said;
    };
    const Case cases[] = {
        {"socket handle", "6", {6}, StandardIo::ControllingTerminal, "", "0", "", "fd:6,telnet",
         "DOOR32.SYS comm type 0 with socket 6 on line 2: a remote call on COM1, wired to fd:6,telnet"},
        {"socket handle keeps its rate", "6", {6}, StandardIo::Neither, "", "19200", "baudRate=19200", "fd:6,telnet",
         "DOOR32.SYS comm type 0 with socket 6 on line 2: a remote call on COM1, wired to fd:6,telnet"},
        {"stdio a socket", "-1", {0, 1}, StandardIo::Socket, "", "0", "", "stdio",
         "DOOR32.SYS comm type 0 with standard input and output a socket: a remote call on COM1, wired to stdio"},
        {"handle not a socket, stdio a pipe", "6", {}, StandardIo::Pipe, "", "0", "", "stdio",
         "DOOR32.SYS comm type 0 with standard input and output a pipe: a remote call on COM1, wired to stdio"},
        {"stdio a BBS's pty", "-1", {}, StandardIo::OtherTerminal, "", "0", "", "stdio",
         "DOOR32.SYS comm type 0 with standard input and output a terminal that is not the controlling one: "
         "a remote call on COM1, wired to stdio"},
        {"controlling terminal", "0", {}, StandardIo::ControllingTerminal, "", "38400", "baudRate=0\ncomPort=0", "",
         "DOOR32.SYS comm type 0 with standard input and output the controlling terminal: a local call"},
        {"nothing there", "-1", {}, StandardIo::Neither, "", "38400", "baudRate=0\ncomPort=0", "",
         "DOOR32.SYS comm type 0 with standard input and output no caller's line: a local call"},
        {"setting wins", "-1", {}, StandardIo::ControllingTerminal, "stdio", "0", "", "",
         "DOOR32.SYS comm type 0: a remote call on COM1 as TAVORIN_COM1 wires it"},
        {"setting wins over the socket", "6", {6}, StandardIo::Socket, "tcp:127.0.0.1:4711", "0", "", "",
         "DOOR32.SYS comm type 0: a remote call on COM1 as TAVORIN_COM1 wires it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (*c.com1 != '\0') platform::sim::setEnv("TAVORIN_COM1", c.com1);
        platform::sim::setSockets(c.sockets);
        platform::sim::setStandardIo(c.standardIo);
        Lines lines = kDoor32.lines;
        lines.at(0) = "0";
        lines.at(1) = c.handle;
        lines.at(2) = c.rate;
        EXPECT_EQ(read(kDoor32, dosLines(lines)), std::nullopt) << screen();
        EXPECT_EQ(describeCaller(door::session), withFields(kDoor32.record, c.changes));
        EXPECT_EQ(platform::defaultWiring(1).str(), c.wiring);
        EXPECT_EQ(platform::sim::diagnostics(), std::vector<std::string>{std::string("tavorin: ") + c.said});
    }
}

TEST_F(SetupDropFile, Door32SettingMakesEveryCommTypeRemote) {
    // Serial, telnet and a comm type this door does not know, each at rate 0.
    for (const char* commType : {"1", "2", "7"}) {
        SCOPED_TRACE(commType);
        fresh();
        platform::sim::setEnv("TAVORIN_COM1", "stdio");
        Lines lines = kDoor32.lines;
        lines.at(0) = commType;
        lines.at(1) = "-1";
        EXPECT_EQ(read(kDoor32, dosLines(lines)), std::nullopt) << screen();
        EXPECT_EQ(describeCaller(door::session), kDoor32.record);
    }
}

TEST_F(SetupDropFile, AbsentFilesAreReportedWithTheDirectoryUpperCased) {
    const std::pair<void (*)(), const char*> cases[] = {
        {door::readDoorSys, "DOOR.SYS"},         {door::readDorinfoDef, "DORINFO1.DEF"},
        {door::readCallinfoBbs, "CALLINFO.BBS"}, {door::readSfdoorsDat, "SFDOORS.DAT"},
        {door::readChainTxt, "CHAIN.TXT"},       {door::readTribbsSys, "TRIBBS.SYS"},
        {door::readDoor32Sys, "DOOR32.SYS"},     {door::readPcboardSys, "PCBOARD.SYS"},
    };
    for (const auto& [reader, file] : cases) {
        SCOPED_TRACE(file);
        fresh();
        std::filesystem::create_directory("node1");
        door::session.dropDirectory = "node1\\";
        EXPECT_EQ(exitCodeOf(reader), 0);
        EXPECT_EQ(platform::sim::bellCount(), 2);
        EXPECT_EQ(screen(), std::string("\xFE ERROR: NODE1\\") + file + " not found!\n");
    }
}

TEST_F(SetupDropFile, ReadErrorMessages) {
    struct Case {
        const Format* format;
        int line;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {&kDoorSys, 15, "ONE", "\xFE ERROR: Could not read from file: NODE1\\DOOR.SYS"},
        {&kDorinfo, 11, "HIGH", "\xFE ERROR reading from file: NODE1\\DORINFO1.DEF"},
        {&kCallinfo, 4, "X", "\xFE ERROR reading from file: NODE1\\CALLINFO.BBS!"},
        {&kSfdoors, 5, "FAST", "\xFE ERROR reading from file: NODE1\\SFDOORS.DAT!"},
        {&kChain, 16, "3600.", "\xFE ERROR reading from file: NODE1\\CHAIN.TXT!"},
        {&kChain, 16, ".50", "\xFE ERROR reading from file: NODE1\\CHAIN.TXT!"},
        {&kChain, 16, "-90.00", "\xFE ERROR reading from file: NODE1\\CHAIN.TXT!"},
        {&kChain, 16, "3600.0.0", "\xFE ERROR reading from file: NODE1\\CHAIN.TXT!"},
        {&kChain, 16, "3600,00", "\xFE ERROR reading from file: NODE1\\CHAIN.TXT!"},
        {&kChain, 11, "$64.00", "\xFE ERROR reading from file: NODE1\\CHAIN.TXT!"},
        {&kChain, 11, "9999999999.00", "\xFE ERROR reading from file: NODE1\\CHAIN.TXT!"},
        {&kSfdoors, 5, "2400.00", "\xFE ERROR reading from file: NODE1\\SFDOORS.DAT!"},
        {&kTribbs, 13, "N/A", "\xFE ERROR reading from file: NODE1\\TRIBBS.SYS!"},
        {&kDoor32, 1, "telnet", "\xFE ERROR reading from file: NODE1\\DOOR32.SYS!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format->name) + " " + c.text);
        fresh();
        Lines lines = c.format->lines;
        lines.at(c.line - 1) = c.text;
        EXPECT_EQ(read(*c.format, dosLines(lines)), 0);
        EXPECT_EQ(platform::sim::bellCount(), 2);
        EXPECT_EQ(screen(), std::string(c.message) + "\n");
    }
}

TEST_F(SetupDropFile, FieldsReadBeforeAnErrorAreKept) {
    Lines lines = kDoorSys.lines;
    lines.at(14) = "ONE";  // security level
    EXPECT_EQ(read(kDoorSys, dosLines(lines)), 0);
    EXPECT_EQ(describeCaller(door::session),
              withFields(describeCaller(door::DoorSession{}),
                         "userName=JOHN SMITH\nuserLocation=SPRINGFIELD, IL\n"
                         "userPhone=217-555-0101\nbaudRate=14400\nnodeNumber=3\ncomPort=2"));
}

}  // namespace
