// DOS file services over host files: path translation, case-insensitive names, drives, error
// numbers, the simulated full disk, and the save primitives (replace, lock).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/sim.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

class DosFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        oldDir_ = fs::current_path();
        char dirTemplate[] = "/tmp/tavorin-files-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir_ = dirTemplate;
        fs::current_path(dir_);
    }
    void TearDown() override {
        sim::reset();  // closes what a failed test left open
        fs::current_path(oldDir_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    static std::string readFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Opens `path` read-only and gives its whole content, or the DOS error as "error N".
    static std::string dosContent(const std::string& path) {
        FileHandle h = kNoFile;
        const int rc = dosOpen(Text(path), OpenMode::ReadOnly, h);
        if (rc != 0) return "error " + std::to_string(rc);
        char buf[256];
        uint16_t got = 0;
        dosRead(h, buf, sizeof buf, got);
        dosClose(h);
        return std::string(buf, got);
    }
    // The scratch directory as a DOS path on drive C: (mapped to "/").
    std::string dosDir() const {
        std::string p = "C:" + dir_.string();
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }

    fs::path dir_;

private:
    fs::path oldDir_;
};

TEST_F(DosFilesTest, PathsFollowDosRules) {
    fs::create_directories("Sub/Deeper");
    writeFile("DOOR.SYS", "door");
    writeFile("Sub/Deeper/File.Txt", "deep");
    sim::setEnv("TAVORIN_DRIVE_D", dir_.string());
    struct Case {
        std::string path;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"DOOR.SYS", "door"},
        {"door.sys", "door"},
        {"SUB\\DEEPER\\FILE.TXT", "deep"},
        {"sub\\deeper\\file.txt", "deep"},
        {".\\Sub\\..\\sub\\Deeper\\file.TXT", "deep"},
        {dosDir() + "\\SUB\\DEEPER\\FILE.TXT", "deep"},
        {"D:\\SUB\\Deeper\\file.txt", "deep"},
        {"d:door.sys", "door"},
        {"missing.txt", "error 2"},
        {"NoSuchDir\\file.txt", "error 3"},
        {"DOOR.SYS\\file.txt", "error 3"},
        {"Sub", "error 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dosContent(c.path), c.content);
    }
}

TEST_F(DosFilesTest, PathIsCutAt79Characters) {
    const std::string name(79, 'n');
    writeFile(name, "long");
    EXPECT_EQ(dosContent(name + ".EXTRA"), "long");
    EXPECT_EQ(dosContent(name.substr(0, 78)), "error 2");
}

TEST_F(DosFilesTest, CreateKeepsAnExistingSpellingAndUsesTheGivenOneOtherwise) {
    writeFile("TAVORIN.Dat", "old contents");
    FileHandle h = kNoFile;
    ASSERT_EQ(dosCreate("tavorin.dat", h), 0);
    uint16_t written = 0;
    ASSERT_EQ(dosWrite(h, "new", 3, written), 0);
    EXPECT_EQ(written, 3);
    ASSERT_EQ(dosClose(h), 0);
    EXPECT_EQ(readFile("TAVORIN.Dat"), "new");

    ASSERT_EQ(dosCreate("NewFile.TXT", h), 0);
    dosClose(h);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NewFile.TXT", "TAVORIN.Dat"}));

    EXPECT_EQ(dosCreate("NoSuchDir\\x.txt", h), 3);
    EXPECT_EQ(h, kNoFile);
}

TEST_F(DosFilesTest, ReadWriteSeekAndHandles) {
    FileHandle h = kNoFile;
    ASSERT_EQ(dosCreate("data.bin", h), 0);
    uint16_t n = 0;
    ASSERT_EQ(dosWrite(h, "0123456789", 10, n), 0);
    int32_t pos = -1;
    ASSERT_EQ(dosSeek(h, 4, SeekFrom::Start, pos), 0);
    EXPECT_EQ(pos, 4);
    char buf[16] = {};
    ASSERT_EQ(dosRead(h, buf, 16, n), 0);
    EXPECT_EQ(std::string(buf, n), "456789");
    ASSERT_EQ(dosSeek(h, -3, SeekFrom::End, pos), 0);
    EXPECT_EQ(pos, 7);
    ASSERT_EQ(dosRead(h, buf, 16, n), 0);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(dosRead(h, buf, 16, n), 0);
    EXPECT_EQ(n, 0) << "end of file is no error";
    ASSERT_EQ(dosClose(h), 0);

    EXPECT_EQ(dosClose(h), 6);
    EXPECT_EQ(dosRead(h, buf, 1, n), 6);
    EXPECT_EQ(dosWrite(1, "x", 1, n), 6) << "the host's own descriptors are not DOS handles";

    ASSERT_EQ(dosOpen("data.bin", OpenMode::ReadOnly, h), 0);
    EXPECT_EQ(dosWrite(h, "x", 1, n), 5) << "written through a read-only handle";
    dosClose(h);
}

TEST_F(DosFilesTest, FullDiskWritesWhatFitsAndReports101) {
    FileHandle h = kNoFile;
    ASSERT_EQ(dosCreate("out.txt", h), 0);
    sim::failWritesAfter(5);
    uint16_t written = 0;
    EXPECT_EQ(dosWrite(h, "abcdefgh", 8, written), 101);
    EXPECT_EQ(written, 5);
    EXPECT_EQ(dosWrite(h, "ij", 2, written), 101);
    EXPECT_EQ(written, 0);
    sim::failWritesAfter(-1);
    EXPECT_EQ(dosWrite(h, "ij", 2, written), 0);
    dosClose(h);
    EXPECT_EQ(readFile("out.txt"), "abcdeij");
}

TEST_F(DosFilesTest, RenameDeleteAndReplace) {
    writeFile("A.TMP", "a");
    writeFile("B.DAT", "b");
    EXPECT_EQ(dosRename("a.tmp", "b.dat"), 5) << "DOS refuses to rename onto a file";
    EXPECT_EQ(readFile("B.DAT"), "b");
    EXPECT_EQ(dosRename("missing", "c.dat"), 2);
    EXPECT_EQ(dosRename("a.tmp", "NoDir\\c.dat"), 3);
    EXPECT_EQ(dosRename("a.tmp", "C.DAT"), 0);
    EXPECT_EQ(readFile("C.DAT"), "a");
    EXPECT_FALSE(fs::exists("A.TMP"));

    EXPECT_EQ(dosReplace("c.dat", "b.dat"), 0);
    EXPECT_EQ(readFile("B.DAT"), "a");
    EXPECT_FALSE(fs::exists("C.DAT"));
    EXPECT_EQ(dosReplace("c.dat", "b.dat"), 2);

    EXPECT_EQ(dosDelete("b.dat"), 0);
    EXPECT_EQ(dosDelete("b.dat"), 2);
    EXPECT_EQ(dosDelete("NoDir\\b.dat"), 3);
    fs::create_directory("Dir");
    EXPECT_EQ(dosDelete("dir"), 5);
}

TEST_F(DosFilesTest, LockIsExclusiveAcrossOpenFiles) {
    writeFile("TAVORIN.LCK", "");
    FileHandle h = kNoFile;
    ASSERT_EQ(dosOpen("tavorin.lck", OpenMode::ReadWrite, h), 0);
    ASSERT_EQ(dosLockFile(h), 0);
    // Another open of the file (another node's) cannot take the lock meanwhile.
    const int other = open("TAVORIN.LCK", O_RDWR);
    ASSERT_GE(other, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(other, F_OFD_SETLK, &lock), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(dosClose(h), 0);
    EXPECT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0) << "the lock goes with the close";

    // Held elsewhere, even only as a read lock: 33 at once, never a wait.
    ASSERT_EQ(dosOpenLockFile("tavorin.lck", h), 0);
    EXPECT_EQ(dosLockFile(h), 33);
    lock.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);
    lock.l_type = F_RDLCK;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(dosLockFile(h), 33);
    close(other);
    EXPECT_EQ(dosLockFile(h), 0);
    dosClose(h);
}

TEST_F(DosFilesTest, LockFileIsCreatedForOwnerAndGroupOnly) {
    const mode_t umaskBefore = umask(077);  // a sysop's strict umask must not shut the group out
    FileHandle h = kNoFile;
    ASSERT_EQ(dosOpenLockFile("NODES.LCK", h), 0);
    umask(umaskBefore);
    ASSERT_EQ(dosClose(h), 0);
    struct stat st {};
    ASSERT_EQ(stat("NODES.LCK", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // An existing one is opened as it is.
    ASSERT_EQ(chmod("NODES.LCK", 0600), 0);
    ASSERT_EQ(dosOpenLockFile("nodes.lck", h), 0);
    dosClose(h);
    ASSERT_EQ(stat("NODES.LCK", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DosFilesTest, DrivesAndDirectories) {
    fs::create_directory("Doors");
    // Without settings every drive is "/": C: is current until another is selected.
    EXPECT_EQ(dosCurrentDrive(), 2);
    dosSelectDrive(4);
    EXPECT_EQ(dosCurrentDrive(), 4);
    EXPECT_EQ(fs::current_path(), dir_);
    dosSelectDrive(2);
    Text path;
    ASSERT_EQ(dosGetCurrentDir(2, path), 0);
    EXPECT_EQ(path.str(), dosDir());

    sim::setEnv("TAVORIN_DRIVE_D", dir_.string() + "/");
    EXPECT_EQ(dosCurrentDrive(), 3) << "D:'s root is the longer prefix";
    ASSERT_EQ(dosGetCurrentDir(3, path), 0);
    EXPECT_EQ(path.str(), "D:\\");

    ASSERT_EQ(dosChangeDir("DOORS"), 0);
    EXPECT_EQ(fs::current_path(), dir_ / "Doors");
    ASSERT_EQ(dosGetCurrentDir(3, path), 0);
    EXPECT_EQ(path.str(), "D:\\Doors");
    EXPECT_EQ(dosChangeDir("nowhere"), 3);

    // The shell's round trip: select C:, wander off, come back.
    dosSelectDrive(2);
    ASSERT_EQ(dosChangeDir("C:\\"), 0);
    EXPECT_EQ(fs::current_path(), "/");
    EXPECT_EQ(dosCurrentDrive(), 2);
    dosSelectDrive(3);
    EXPECT_EQ(fs::current_path(), dir_) << "selecting a drive goes to its directory";
    EXPECT_EQ(dosCurrentDrive(), 3);
    ASSERT_EQ(dosChangeDir("D:\\doors"), 0);
    EXPECT_EQ(fs::current_path(), dir_ / "Doors");
}

TEST_F(DosFilesTest, ExecRunsTheHookOrReportsProgramNotFound) {
    EXPECT_EQ(dosExec("C:\\COMMAND.COM", ""), 2);
    sim::setExecHook([](const Text& program, const Text&) { return program == "SH" ? 0 : 2; });
    EXPECT_EQ(dosExec("SH", ""), 0);
}

}  // namespace
