// PCBOARD.SYS with USERS: two binary records built byte by byte at their offsets, the record
// they give, and the errors of short files and bad record numbers.
#include <cstring>
#include <string>

#include "door/setup/dropfiles.h"
#include "tests/unit/setup_test.h"

using namespace std::string_literals;

namespace {

using setup_test::describeCaller;
using setup_test::SetupTest;
using setup_test::withFields;

void put(std::string& record, size_t offset, const std::string& bytes) {
    record.replace(offset, bytes.size(), bytes);
}
void putWord(std::string& record, size_t offset, uint16_t value) {
    record[offset] = static_cast<char>(value & 0xFF);
    record[offset + 1] = static_cast<char>(value >> 8);
}

std::string pcboardSys(uint16_t usersRecord = 2) {
    std::string r(128, ' ');
    put(r, 10, "1");
    put(r, 11, "Y");
    put(r, 18, "14400");
    putWord(r, 23, usersRecord);
    put(r, 84, "JOHN SMITH");  // blank-padded to 25
    putWord(r, 109, 45);
    r[111] = 3;
    put(r, 125, "2");
    return r;
}

std::string usersRecord(const std::string& city, const std::string& phone, uint8_t security) {
    std::string r(400, ' ');
    put(r, 25, city);
    put(r, 61, phone);
    r[107] = static_cast<char>(security);
    return r;
}

const std::string kUsers = usersRecord("SYSOP TOWN", "000-000-0000", 110) +
                           usersRecord("SPRINGFIELD, IL", "217-555-0101", 20);

const std::string kRecord =
    "userName=JOHN SMITH\nuserAlias=JOHN SMITH\nuserLocation=SPRINGFIELD, IL\n"
    "userPhone=217-555-0101\ngraphicsMode=1\nsecurityLevel=20\nbaudRate=14400\nminutesLeft=45\n"
    "errorCorrecting=1\nnodeNumber=3\ncomPort=2\n";

class SetupPcboard : public SetupTest {
protected:
    // Upper-case names on disk while the reader asks for "pcboard.sys" and "users".
    std::optional<int> read(const std::string& board, const std::string& users = kUsers) {
        writeFile("node1/PCBOARD.SYS", board);
        writeFile("node1/USERS", users);
        door::session.dropDirectory = "node1\\";
        return exitCodeOf(door::readPcboardSys);
    }
};

TEST_F(SetupPcboard, RecordsGiveTheCaller) {
    EXPECT_EQ(read(pcboardSys() + "bytes after the record are ignored"), std::nullopt) << screen();
    EXPECT_EQ(describeCaller(door::session), kRecord);
    EXPECT_EQ(screen(), "");
}

TEST_F(SetupPcboard, FieldVariants) {
    struct Case {
        const char* name;
        size_t offset;
        std::string bytes;
        std::string changes;
    };
    const Case cases[] = {
        {"blank port byte", 125, " ", "comPort=-16"},
        {"port digit 0", 125, "0", "comPort=0"},
        {"binary node 1", 111, std::string(1, '\x01'), "nodeNumber=1"},
        {"character node 1", 111, "1", "nodeNumber=49"},
        {"node 255", 111, "\xFF", "nodeNumber=255"},
        {"rate with a blank after", 18, "2400 ", "baudRate=2400"},
        {"rate with a blank before", 18, " 2400", "baudRate=2400"},
        {"local call", 18, "Local", "baudRate=0"},
        {"no graphics", 11, "N", "graphicsMode=0"},
        {"not error-correcting", 10, "0", "errorCorrecting=0"},
        {"negative minutes", 109, "\xFF\xFF", "minutesLeft=-1"},
        {"a NUL in the name stays", 84, "JOHN\0"s, "userName=" + "JOHN\0SMITH"s +
                                                                       "\nuserAlias=" + "JOHN\0SMITH"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::string board = pcboardSys();
        put(board, c.offset, c.bytes);
        EXPECT_EQ(read(board), std::nullopt) << screen();
        EXPECT_EQ(describeCaller(door::session), withFields(kRecord, c.changes));
    }
}

TEST_F(SetupPcboard, TheFirstUsersRecordAndTheHighSecurityByte) {
    EXPECT_EQ(read(pcboardSys(1), usersRecord("SYSOP TOWN", "", 255)), std::nullopt) << screen();
    EXPECT_EQ(describeCaller(door::session),
              withFields(kRecord, "userLocation=SYSOP TOWN\nuserPhone=\nsecurityLevel=255"));
}

TEST_F(SetupPcboard, Failures) {
    struct Case {
        const char* name;
        std::string board;
        std::string users;
        std::string message;
    };
    const Case cases[] = {
        {"PCBOARD.SYS of 100 bytes", pcboardSys().substr(0, 100), kUsers,
         "\xFE ERROR reading from file: NODE1\\PCBOARD.SYS!"},
        {"record number 0", pcboardSys(0), kUsers, "\xFE ERROR reading from file: NODE1\\USERS!"},
        {"record past the end", pcboardSys(3), kUsers, "\xFE ERROR reading from file: NODE1\\USERS!"},
        {"record cut short", pcboardSys(2), kUsers.substr(0, 799),
         "\xFE ERROR reading from file: NODE1\\USERS!"},
        {"record above 32768", pcboardSys(40000), kUsers,
         "\xFE ERROR reading from file: NODE1\\USERS!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        EXPECT_EQ(read(c.board, c.users), 0);
        EXPECT_EQ(platform::sim::bellCount(), 2);
        EXPECT_EQ(screen(), c.message + "\n");
    }
}

TEST_F(SetupPcboard, MissingUsers) {
    writeFile("node1/PCBOARD.SYS", pcboardSys());
    door::session.dropDirectory = "node1\\";
    EXPECT_EQ(exitCodeOf(door::readPcboardSys), 0);
    EXPECT_EQ(screen(), "\xFE ERROR: NODE1\\USERS not found!\n");
}

}  // namespace
