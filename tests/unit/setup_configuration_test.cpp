// The command line, the configuration file and the local log-on, judged by what the sysop's
// screen shows, the bells, the exit code and the session they leave.
#include <string>
#include <tuple>
#include <vector>

#include "door/setup/configuration.h"
#include "tests/unit/setup_test.h"

namespace {

using setup_test::dosLines;
using setup_test::SetupTest;

class SetupConfiguration : public SetupTest {
protected:
    std::optional<int> run(const std::vector<std::string>& arguments) {
        platform::sim::setCommandLine(arguments);
        return exitCodeOf([] { door::readConfiguration(); });
    }
};

struct FailCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> config;  // door.cfg, when there is one
    std::string message;
};

TEST_F(SetupConfiguration, EachFailureShowsItsMessageAfterTwoBells) {
    const std::string valid = dosLines({"GAP", "node1", "", "", "0"});
    const FailCase cases[] = {
        {"no argument", {}, valid, "\xFE ERROR: Config file name not specified on command line!"},
        {"missing file, named as typed", {"No\\Such.Cfg"}, std::nullopt,
         "\xFE ERROR: Unable to open file 'No\\Such.Cfg'!"},
        {"/L alone is the file name", {"/L"}, valid, "\xFE ERROR: Unable to open file '/L'!"},
        {"line 5 not a number", {"door.cfg"}, dosLines({"GAP", "node1", "", "", "fast"}),
         "\xFE Error in configuration file 'door.cfg'!"},
        {"line 5 fails before the local log-on", {"door.cfg", "/L"},
         dosLines({"GAP", "node1", "", "", "fast"}), "\xFE Error in configuration file 'door.cfg'!"},
        {"empty file", {"door.cfg"}, "", "\xFE Error in configuration--invalid BBS type ''!"},
        {"blank before the keyword", {"door.cfg"}, dosLines({" GAP", "node1"}),
         "\xFE Error in configuration--invalid BBS type ' GAP'!"},
        {"blank after, upper-cased", {"door.cfg"}, dosLines({"gap ", "node1"}),
         "\xFE Error in configuration--invalid BBS type 'GAP '!"},
        {"unknown keyword", {"door.cfg"}, dosLines({"Maximus", "node1"}),
         "\xFE Error in configuration--invalid BBS type 'MAXIMUS'!"},
        {"missing drop file", {"door.cfg"}, valid, "\xFE ERROR: NODE1\\DOOR.SYS not found!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.config) writeFile("door.cfg", *c.config);
        EXPECT_EQ(run(c.arguments), 0);
        EXPECT_EQ(platform::sim::bellCount(), 2);
        EXPECT_EQ(screen(), c.message + "\n");
    }
}

TEST_F(SetupConfiguration, KeywordSelectsTheReader) {
    // The reader shows itself by the drop file it looks for.
    const std::pair<const char*, const char*> cases[] = {
        {"GAP", "DOOR.SYS"},       {"gap", "DOOR.SYS"},     {"Gap", "DOOR.SYS"},
        {"PCB", "PCBOARD.SYS"},    {"SF", "SFDOORS.DAT"},   {"RBBS", "DORINFO1.DEF"},
        {"WC", "CALLINFO.BBS"},    {"TRIBBS", "TRIBBS.SYS"}, {"WWIV", "CHAIN.TXT"},
        {"door32", "DOOR32.SYS"},    {"BBSDEV", "BBSDEV.DRP"},
    };
    for (const auto& [keyword, file] : cases) {
        SCOPED_TRACE(keyword);
        fresh();
        writeFile("door.cfg", dosLines({keyword, "c:\\bbs\\node1"}));
        EXPECT_EQ(run({"door.cfg"}), 0);
        EXPECT_EQ(screen(), std::string("\xFE ERROR: C:\\BBS\\NODE1\\") + file + " not found!\n");
    }
}

TEST_F(SetupConfiguration, DropDirectoryGetsItsBackslash) {
    // A directory that ends in either separator keeps it, so paths and messages never show
    // it doubled ("/BBS/NODE1/\\DOOR.SYS").
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"node1", "node1\\", "NODE1\\"},
        {"node1\\", "node1\\", "NODE1\\"},
        {"", "\\", "\\"},
        {"C:\\BBS", "C:\\BBS\\", "C:\\BBS\\"},
        {"node1/", "node1/", "NODE1/"},
        {"/srv/bbs/node1/", "/srv/bbs/node1/", "/SRV/BBS/NODE1/"},
    };
    for (const auto& [line2, directory, shown] : cases) {
        SCOPED_TRACE(line2);
        fresh();
        writeFile("door.cfg", dosLines({"GAP", line2}));
        run({"door.cfg"});
        EXPECT_EQ(door::session.dropDirectory.str(), directory);
        EXPECT_EQ(screen(), std::string("\xFE ERROR: ") + shown + "DOOR.SYS not found!\n");
    }
}

TEST_F(SetupConfiguration, LockedRateIsShownAfterTheDropFile) {
    const std::string doorSys = dosLines({"COM1:", "2400", "", "1", "", "", "", "", "", "JOHN SMITH"});
    struct Case {
        std::vector<std::string> lines;
        int32_t locked;
    };
    const Case cases[] = {
        {{"GAP", "node1", "three", "four", "19200"}, 19200},
        {{"GAP", "node1", "three", "four", "19200 locked"}, 19200},
        {{"GAP", "node1", "three", "four", "", "9600"}, 9600},  // the next line with something on it
        {{"GAP", "node1", "three", "four"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked);
        fresh();
        writeFile("door.cfg", dosLines(c.lines));
        writeFile("node1/DOOR.SYS", doorSys);
        EXPECT_EQ(run({"door.cfg"}), std::nullopt);
        EXPECT_EQ(door::session.lockedBaud, c.locked);
        EXPECT_EQ(door::session.configLine3.str(), "three");
        EXPECT_EQ(door::session.configLine4.str(), "four");
        EXPECT_EQ(door::session.userName.str(), "JOHN SMITH");
        EXPECT_EQ(platform::sim::bellCount(), 0);
        EXPECT_EQ(screen(), c.locked == 0 ? ""
                                          : "\xFE Serial port locked at: " + std::to_string(c.locked) + "\n");
    }
}

TEST_F(SetupConfiguration, LocalLogonInAnyCase) {
    struct Case {
        const char* name;
        const char* argument;
        std::string config;
    };
    const Case cases[] = {
        {"/L", "/L", dosLines({"GAP", "no\\such\\dir", "three", "four", "19200"})},
        {"/l", "/l", dosLines({"GAP", "no\\such\\dir", "three", "four", "19200"})},
        {"invalid keyword", "/L", dosLines({"NONE", "no\\such\\dir", "three", "four", "19200"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        writeFile("door.cfg", c.config);
        platform::sim::pushKeys("John Smith\r");
        EXPECT_EQ(run({"door.cfg", c.argument}), std::nullopt);
        EXPECT_EQ(screen(), "\xFE Local Logon\n\xFE Please enter your name: John Smith\n");
        EXPECT_EQ(platform::sim::bellCount(), 0);
        const auto& s = door::session;
        EXPECT_EQ(s.userName.str(), "John Smith");
        // The directory is kept as read, the rate is locked but not announced, the rest is the
        // session's initial state: a local call.
        EXPECT_EQ(s.dropDirectory.str(), "no\\such\\dir");
        EXPECT_EQ(s.lockedBaud, 19200);
        EXPECT_EQ(s.configLine3.str(), "three");
        EXPECT_EQ(setup_test::describeCaller(s),
                  setup_test::withFields(setup_test::describeCaller(door::DoorSession{}),
                                         "userName=John Smith"));
    }
}

TEST_F(SetupConfiguration, LocalLogonAsksAgainForAnEmptyName) {
    writeFile("door.cfg", "");
    platform::sim::pushKeys("\r  \r");
    EXPECT_EQ(run({"door.cfg", "/L"}), std::nullopt);
    EXPECT_EQ(door::session.userName.str(), "  ");  // blanks are a name
    EXPECT_EQ(screen(),
              "\xFE Local Logon\n\xFE Please enter your name:\n\xFE Please enter your name:\n");
}

TEST_F(SetupConfiguration, LocalLogonWithTheKeyboardGoneEndsNormally) {
    writeFile("door.cfg", "");
    platform::sim::pushKeys("\r");
    platform::sim::endKeyboard();
    EXPECT_EQ(run({"door.cfg", "/L"}), 0);
    EXPECT_EQ(platform::sim::bellCount(), 0);
    EXPECT_EQ(door::session.userName.str(), "");
    EXPECT_EQ(screen(),
              "\xFE Local Logon\n\xFE Please enter your name:\n\xFE Please enter your name:\n");
}

TEST_F(SetupConfiguration, LfOnlyConfigurationReadsLikeItsCrLfTwin) {
    writeFile("door.cfg", dosLines({"GAP", "node1", "three", "four", "2400"}, "\n"));
    writeFile("node1/door.sys", "COM0:\n");
    EXPECT_EQ(run({"door.cfg"}), std::nullopt);
    EXPECT_EQ(door::session.dropDirectory.str(), "node1\\");
    EXPECT_EQ(door::session.configLine4.str(), "four");
    EXPECT_EQ(door::session.lockedBaud, 2400);
}

}  // namespace

// TAVORIN_CHARSET says the caller's character set where the drop file does not; a BBSDEV.DRP
// that names one wins, and a set the door does not speak is a set-up error.
TEST(SetupCharset, TheSettingFillsWhatTheDropFileLeaves) {
    struct Case {
        const char* setting;
        const char* bbsdevCharset;  // nullptr: a DOOR.SYS call
        door::CallerCharset charset;
        bool refused;
    };
    using door::CallerCharset;
    const Case cases[] = {
        {"UTF-8", nullptr, CallerCharset::utf8, false},
        {"ibm437", nullptr, CallerCharset::cp437, false},
        {"", nullptr, CallerCharset::unknown, false},
        {"UTF-8", "IBM437", CallerCharset::cp437, false},
        {"KOI8-R", nullptr, CallerCharset::unknown, true},
        {"KOI8-R", "UTF-8", CallerCharset::utf8, false},  // not looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + (c.bbsdevCharset ? c.bbsdevCharset : "DOOR.SYS"));
        DoorTest::resetMachine();
        const std::string dir = "/tmp/tavorin-charset-" + std::to_string(::getpid());
        std::filesystem::create_directories(dir);
        if (c.bbsdevCharset != nullptr) {
            std::ofstream(dir + "/door.cfg") << "BBSDEV\r\n" << dir << "\r\n\r\n\r\n0\r\n";
            std::ofstream(dir + "/BBSDEV.DRP") << dosLines({"1.0", "stdio", "", "Jo", "k", "80", "25", "Y", "N", "", "",
                                                            c.bbsdevCharset, "en", "", "", "", "10", "1", "N"});
        } else {
            std::ofstream(dir + "/door.cfg") << "GAP\r\n" << dir << "\r\n\r\n\r\n0\r\n";
            std::ofstream(dir + "/DOOR.SYS") << "COM1:\r\n38400\r\n";
        }
        if (*c.setting != '\0') platform::sim::setEnv("TAVORIN_CHARSET", c.setting);
        platform::sim::setCommandLine({dir + "/door.cfg"});
        const int code = DoorTest::runToEnd([] { door::readConfiguration(); });
        std::filesystem::remove_all(dir);
        EXPECT_EQ(code, c.refused ? 0 : -1);
        EXPECT_EQ(door::session.callerCharset, c.charset);
        if (c.refused)
            EXPECT_EQ(DoorTest::row(1) + DoorTest::row(2),
                      "\xFE TAVORIN_CHARSET=\"KOI8-R\": not a character set this door speaks (UTF-8, IBM437, US-ASCII)");
    }
}
