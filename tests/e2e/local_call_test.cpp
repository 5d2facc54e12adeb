// A whole local call of the real binary, as the sysop sees it on the console: the log-on, the
// wall, the question, message entry and the save, then the files on disk byte for byte and the
// ANSI screen file as an independent terminal renders it. The time limit and the inactivity
// limit run under faketime with a fast clock.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "line_helpers.h"
#include "wall_format.h"

namespace e2e {
namespace {


// The DOOR.SYS of a local call (COM0:) for `name` with `minutes` left, 38 lines.
std::string localDoorSys(const std::string& name, int minutes) {
  std::map<int, std::string> set{{1, "COM0:"}, {10, name}, {15, "10"}, {19, std::to_string(minutes)}, {20, "GR"}};
  std::string out;
  for (int line = 1; line <= 38; ++line) out += (set.count(line) ? set[line] : "0") + kCrLf;
  return out;
}

struct Post {
  std::string name;
  Lines text;  // the three lines as typed
};

class LocalCall : public ::testing::Test {
 protected:
  TempDir wall;  // the door's current directory: the wall's files
  TempDir drop;  // configuration files and drop files

  std::string localConfig() {
    drop.write("local.cfg", "GAP\r\nC:\\BBS\\NODE1\r\n\r\n\r\n0\r\n");
    return drop.file("local.cfg");
  }

  // A GAP configuration whose DOOR.SYS describes a local call for `name`.
  std::string dropConfig(const std::string& name, int minutes = 60) {
    drop.write("node/DOOR.SYS", localDoorSys(name, minutes));
    drop.write("gap.cfg", "GAP\r\n" + drop.file("node") + "\r\n\r\n\r\n0\r\n");
    return drop.file("gap.cfg");
  }

  PtyProcess start(const std::vector<std::string>& args, const std::string& fastClock = "",
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv;
    if (!fastClock.empty()) argv = {"faketime", "-f", fastClock};
    argv.push_back(tavorinBinary());
    argv.insert(argv.end(), args.begin(), args.end());
    // faketime preloads its library ahead of the sanitizer runtime of a sanitized build.
    if (!fastClock.empty()) env.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    return PtyProcess({.argv = argv, .env = env, .cwd = wall.path()});
  }

  static ::testing::AssertionResult logOn(PtyProcess& door, const std::string& name) {
    auto ok = door.waitFor("\u25A0 Please enter your name: ");
    if (!ok) return ok;
    door.send(name + "\r");
    return door.waitFor(name + " do you want to post a message to all callers? [Y/N]");
  }

  // From the question on: "y", the three lines, then `answer` ("S" or "A"); the door ends.
  static void enter(PtyProcess& door, const Lines& text, const std::string& answer) {
    door.send("y");
    ASSERT_TRUE(door.waitFor("Start your 3 line TAVORIN message now."));
    for (const std::string& line : text) door.send(line + "\r");
    ASSERT_TRUE(door.waitFor("[S]ave or [A]bort?"));
    door.send(answer);
    if (answer == "S") {
      ASSERT_TRUE(line::endConfirmation(door)) << door.dump();
    }
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
  }

  void postLocally(const Post& post) {
    PtyProcess door = start({localConfig(), "/L"});
    ASSERT_TRUE(logOn(door, post.name));
    enter(door, post.text, "S");
  }

  Lines file(const std::string& name) { return wall.exists(name) ? splitCrLf(wall.read(name)) : Lines{}; }

  // Both message files and both screen files hold what the posts so far (oldest first) give.
  void expectWall(const std::vector<Post>& posts) {
    Lines dat, asc;
    for (const Post& p : posts) {
      dat = afterPost(ansiBlock(p.name, p.text), dat);
      asc = afterPost(plainBlock(p.name, p.text), asc);
    }
    EXPECT_EQ(wall.read("TAVORIN.Dat"), joinCrLf(dat));
    EXPECT_EQ(wall.read("TAVORIN.ASC"), joinCrLf(asc));
    dat.resize(11);
    asc.resize(11);
    Lines clr = file("TAVORI.CLR"), bbs = file("TAVORI.BBS");
    ASSERT_EQ(clr.size(), 22u);
    ASSERT_EQ(bbs.size(), 21u);
    EXPECT_EQ(Lines(clr.begin() + 11, clr.end()), dat);
    EXPECT_EQ(Lines(bbs.begin() + 10, bbs.end()), asc);
  }
};

std::string onScreen(const std::string& cp437) {
  std::string out;
  for (unsigned char b : cp437) out += b < 0x80 ? std::string(1, char(b)) : utf8(cp437ToUnicode(b));
  return out;
}

TEST_F(LocalCall, FirstPostIsSavedAndRendered) {
  const Post post{"John Smith", {"Hello world", "", "Third line, 3 > 2"}};
  PtyProcess door = start({localConfig(), "/L"});
  ASSERT_TRUE(logOn(door, post.name));
  {
    const Screen& s = door.screen();
    auto hold = s.hold();
    // No message saved yet: the empty wall says so, and the question stands on row 23.
    EXPECT_EQ(s.text(1), " The wall is empty. Be the first to write on it!") << door.dump();
    EXPECT_EQ(s.cell(2, 1).pcForeground(), 11);
    for (int row = 2; row <= 22; ++row) EXPECT_EQ(s.text(row), "") << door.dump();
    EXPECT_EQ(s.text(23), " John Smith do you want to post a message to all callers? [Y/N]");
    struct Piece {
      int from, to, colour;
    };
    for (const Piece& p : {Piece{2, 11, 13}, Piece{12, 57, 14}, Piece{58, 61, 10}, Piece{62, 62, 15}, Piece{63, 63, 10}})
      for (int col = p.from; col <= p.to; ++col) EXPECT_EQ(s.cell(col, 23).pcForeground(), p.colour) << "column " << col;
  }
  // The status bar, once the first key wait has redrawn it with the title. Its two rows may
  // reach the terminal in more than one write: wait for the last of them, the whole bar.
  auto barDrawn = [](const Screen& s) {
    if (s.find("TAVORIN v1.2") != Pos{34, 24} || s.find("Time Left : 60") != Pos{66, 25}) return false;
    for (int col = 1; col <= 80; ++col)
      if (s.cell(col, 24).pcAttribute() != 0x70 || s.cell(col, 25).pcAttribute() != 0x70) return false;
    return true;
  };
  ASSERT_TRUE(door.waitFor(barDrawn, kTimeout, "the title centred on column 40 of row 24, the bar drawn whole"));
  {
    const Screen& s = door.screen();
    auto hold = s.hold();
    EXPECT_EQ(s.text(24).rfind(" John Smith ", 0), 0u) << door.dump();
    EXPECT_EQ(s.find("Time On  :   0"), (Pos{66, 24}));
    EXPECT_EQ(s.find("Security Level: 0"), (Pos{2, 25}));
    EXPECT_EQ(s.find("[HOME] For Help"), (Pos{33, 25}));
    EXPECT_EQ(s.find("(LOCAL)"), (Pos{52, 25}));
    EXPECT_EQ(s.find("Time Left : 60"), (Pos{66, 25}));
    for (int col = 1; col <= 80; ++col) {
      EXPECT_EQ(s.cell(col, 24).pcAttribute(), 0x70) << "column " << col;
      EXPECT_EQ(s.cell(col, 25).pcAttribute(), 0x70) << "column " << col;
    }
  }
  enter(door, post.text, "S");
  EXPECT_EQ(door.screen().text(24), "");
  EXPECT_EQ(door.screen().text(25), "");
  EXPECT_FALSE(wall.exists("TAVORIN.LOG"));  // "/L" is the second argument: no post log
  expectWall({post});

  // The ANSI screen file as a caller's terminal shows it.
  Screen clr(80, 25, Encoding::Cp437);
  std::string bytes = wall.read("TAVORI.CLR");
  clr.feed(bytes);
  const std::string rule = " " + repeat("\u2500", 78);
  for (int row : {1, 8}) {
    EXPECT_EQ(clr.text(row), rule) << screenDump(clr);
    for (int col = 2; col <= 79; ++col) EXPECT_EQ(clr.cell(col, row).pcForeground(), 9) << col << "," << row;
  }
  const std::u32string art = U"\u2588\u2557\u2554\u2550\u255D\u255A\u2551";
  int artCells = 0;
  for (int row = 2; row <= 7; ++row) {
    EXPECT_EQ(clr.cell(1, row).ch, U' ');
    for (int col = 1; col <= 80; ++col) {
      const Cell c = clr.cell(col, row);
      if (art.find(c.ch) == std::u32string::npos) continue;
      ++artCells;
      EXPECT_LE(col, 63) << "art at " << col << "," << row;
      EXPECT_EQ(c.pcForeground(), 12) << col << "," << row;
    }
  }
  EXPECT_GT(artCells, 6 * 20);
  // The tagline ends in column 79 of row 3, in grey.
  EXPECT_NE(clr.cell(79, 3).ch, U' ');
  EXPECT_EQ(clr.cell(79, 3).pcForeground(), 7);
  EXPECT_EQ(clr.cell(80, 3).ch, U' ');
  EXPECT_EQ(clr.find("Auto Message"), (Pos{68, 5}));
  EXPECT_EQ(clr.cell(80, 5).ch, U' ');
  for (int col = 68; col <= 79; ++col) EXPECT_EQ(clr.cell(col, 5).pcForeground(), 7);
  EXPECT_EQ(clr.find(" v1.2"), (Pos{75, 7}));
  EXPECT_EQ(clr.cell(80, 7).ch, U' ');
  for (int col = 76; col <= 79; ++col) EXPECT_EQ(clr.cell(col, 7).pcForeground(), 14);
  // The credit from column 59 of row 9 in dark grey; row 10 empty.
  EXPECT_EQ(clr.text(9).find_first_not_of(' '), 58u);
  EXPECT_EQ(clr.cell(59, 9).pcForeground(), 8);
  EXPECT_EQ(clr.text(10), "");
  // The message from row 11: header, the three lines (an empty one as a blank), footer.
  EXPECT_EQ(clr.text(11), onScreen(plainBlock(post.name, post.text)[0]));
  EXPECT_EQ(clr.text(12), " Hello world");
  EXPECT_EQ(clr.text(13), "");
  EXPECT_EQ(clr.text(14), " Third line, 3 > 2");
  EXPECT_EQ(clr.text(15), " " + repeat("\u2550", 78));
  for (int row = 16; row <= 25; ++row) EXPECT_EQ(clr.text(row), "") << screenDump(clr);
  EXPECT_EQ(clr.cell(13, 11).pcForeground(), 10);  // "From: "
  EXPECT_EQ(clr.cell(19, 11).pcForeground(), 12);  // the name
  EXPECT_EQ(clr.cell(30, 11).pcForeground(), 15);  // " ]" and the fill
  EXPECT_EQ(clr.cell(2, 12).pcForeground(), 11);   // the text
  EXPECT_EQ(clr.cell(2, 15).pcForeground(), 15);   // the footer
  EXPECT_EQ(clr.cursor(), (Pos{1, 22}));

  // The plain screen file: the same columns without escape sequences.
  Lines bbs = file("TAVORI.BBS");
  ASSERT_EQ(bbs.size(), 21u);
  EXPECT_EQ(bbs[0], " " + repeat("\xC4", 78));
  EXPECT_EQ(bbs[7], " " + repeat("\xC4", 78));
  EXPECT_EQ(bbs[2].size(), 79u);
  EXPECT_EQ(bbs[4].size(), 79u);
  EXPECT_EQ(bbs[4].substr(67), "Auto Message");
  EXPECT_EQ(bbs[6].size(), 79u);
  EXPECT_EQ(bbs[6].substr(75), "v1.2");
  EXPECT_EQ(bbs[8].find_first_not_of(' '), 58u);
  EXPECT_EQ(bbs[9], "");
  for (int row = 1; row <= 6; ++row)
    for (size_t col = 0; col < std::min<size_t>(bbs[row].size(), 63); ++col)
      EXPECT_EQ(onScreen(bbs[row].substr(col, 1)), clr.cell(int(col) + 1, row + 1).text.empty()
                                                       ? std::string(" ")
                                                       : clr.cell(int(col) + 1, row + 1).text)
          << "logo at " << col + 1 << "," << row + 1;
}

TEST_F(LocalCall, LaterRunsShowTheNewestPostOnTop) {
  const std::vector<Post> posts{{"Ann", {"first post", "", ""}},
                                {"Bob", {"second post", "more", "end"}},
                                {"Cy", {"third", "", "x"}}};
  postLocally(posts[0]);
  postLocally(posts[1]);
  expectWall({posts[0], posts[1]});

  PtyProcess door = start({localConfig(), "/l"});
  ASSERT_TRUE(logOn(door, posts[2].name));
  {
    const Screen& s = door.screen();
    auto hold = s.hold();
    EXPECT_EQ(s.text(11), onScreen(plainBlock("Bob", posts[1].text)[0])) << door.dump();
    EXPECT_EQ(s.text(12), " second post");
    EXPECT_EQ(s.text(16), "");
    EXPECT_EQ(s.text(17), onScreen(plainBlock("Ann", posts[0].text)[0]));
    EXPECT_EQ(s.text(18), " first post");
    EXPECT_EQ(s.text(21), onScreen(" " + dbl(78)));
    EXPECT_EQ(s.text(22), "");
  }
  enter(door, posts[2].text, "S");
  expectWall(posts);  // 17 lines: three blocks, the screen files show the newest two
}

TEST_F(LocalCall, AbortTouchesNothing) {
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(wall.path()))
      files[entry.path().filename()] = readFile(entry.path());
    return files;
  };
  PtyProcess first = start({localConfig(), "/L"});
  ASSERT_TRUE(logOn(first, "Ann"));
  enter(first, {"never", "saved", "text"}, "A");
  EXPECT_TRUE(snapshot().empty());

  postLocally({"Ann", {"kept", "", ""}});
  const auto before = snapshot();
  PtyProcess door = start({localConfig(), "/L"});
  ASSERT_TRUE(logOn(door, "Bob"));
  door.send("q");  // ignored at the question
  enter(door, {"never", "saved", "text"}, "a");
  EXPECT_EQ(snapshot(), before);
}

// The log record carries the moment the door started; "LOG" must be written in capitals.
TEST_F(LocalCall, LogArgumentAppendsTheRecord) {
  auto stamps = [](std::time_t from, std::time_t to) {
    std::set<std::string> out;
    for (std::time_t t = from; t <= to; ++t) {
      std::tm tm{};
      localtime_r(&t, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, " On %m-%d-%y At %H:%M:%S ", &tm);
      out.insert(buf);
    }
    return out;
  };
  // The door reads the fine real-time clock; std::time reads the coarse one, which can still
  // show the previous second when the door's stamp already shows the next.
  auto nowSeconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  std::string expectedLog;
  const Post posts[] = {{"JANE DOE", {"logged", "", ""}}, {"JANE DOE", {"", "two", "three"}}};
  for (const Post& post : posts) {
    const std::string cfg = dropConfig(post.name);
    const std::time_t before = nowSeconds();
    PtyProcess door = start({cfg, "LOG"});
    ASSERT_TRUE(door.waitFor(post.name + " do you want to post a message to all callers?"));
    const std::time_t after = nowSeconds();
    enter(door, post.text, "S");

    Lines log = file("TAVORIN.LOG");
    Lines previous = splitCrLf(expectedLog);
    ASSERT_GT(log.size(), previous.size() + 1);
    const std::string& stamped = log[previous.size() + 1];
    std::string stamp;
    for (const std::string& s : stamps(before, after))
      if (stamped.rfind(s, 0) == 0) stamp = s;
    ASSERT_FALSE(stamp.empty()) << stamped;
    expectedLog += dbl(79) + kCrLf + stamp + post.name + " Wrote this:" + kCrLf + post.text[0] + kCrLf;
    for (int i = 1; i < 3; ++i)
      if (!post.text[i].empty()) expectedLog += post.text[i] + kCrLf;
    expectedLog += dbl(79) + kCrLf;
    EXPECT_EQ(wall.read("TAVORIN.LOG"), expectedLog);
  }
  expectWall({posts[0], posts[1]});

  PtyProcess door = start({dropConfig("JANE DOE"), "log"});
  ASSERT_TRUE(door.waitFor("do you want to post"));
  enter(door, {"not", "logged", ""}, "S");
  EXPECT_EQ(wall.read("TAVORIN.LOG"), expectedLog);
}

// Under a clock a hundred times too fast: an hour-long call ends at its time limit, a silent
// keyboard after three idle minutes. Either message ends on row 22 in yellow once its own line
// end has scrolled the door window; row 23 is left blank.
TEST_F(LocalCall, LimitsEndTheCallUnderAFastClock) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  struct Case {
    const char* what;
    bool local;
    int minutes;
    std::string message;
  };
  const Case cases[] = {
      {"time limit", false, 1, "Sorry, your time has expired!"},
      {"inactivity", true, 60, "Keyboard input time has expired!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto began = std::chrono::steady_clock::now();
    PtyProcess door = c.local ? start({localConfig(), "/L"}, "+0 x100") : start({dropConfig("Tim", c.minutes)}, "+0 x100");
    if (c.local) {
      ASSERT_TRUE(logOn(door, "Tim"));
    }
    ASSERT_TRUE(door.waitFor(c.message, 10s));
    EXPECT_EQ(door.waitExit(), 0);
    // 60 or 183 seconds of the door's clock in a few seconds: faketime reached the clock it reads.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
    const Screen& s = door.screen();
    EXPECT_EQ(s.text(22), c.message) << door.dump();
    EXPECT_EQ(s.text(21), " Tim do you want to post a message to all callers? [Y/N]");
    EXPECT_EQ(s.text(23), "");
    EXPECT_EQ(s.text(24), "");
    for (int col = 1; col <= int(c.message.size()); ++col) EXPECT_EQ(s.cell(col, 22).pcForeground(), 14);
  }
}

// A call across the DST fall-back in Berlin: from 02:59:55 CEST on 2024-10-27 the time of day
// goes back from 02:59:59 to 02:00:00 CET. The call goes on with its time left; nothing ends it
// as a call of 23 hours would be.
TEST_F(LocalCall, ACallAcrossTheFallBackHourKeepsItsTimeLeft) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  const std::time_t fallBack = 1729990800;  // 2024-10-27 01:00:00 UTC, 03:00 CEST = 02:00 CET
  const long offset = long(fallBack - 5) - long(std::time(nullptr));
  PtyProcess door = start({dropConfig("Tim", 60)}, std::to_string(offset) + " x10", {{"TZ", "Europe/Berlin"}});
  ASSERT_TRUE(door.waitFor("Tim do you want to post a message to all callers?")) << door.dump();
  // 30 seconds of the door's clock, 25 of them after the fall-back.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(door.running()) << door.dump();
  EXPECT_FALSE(door.screen().contains("Sorry, your time has expired!")) << door.dump();
  // Home shows the status bar's other page and draws it again: an hour's call, less a minute.
  door.press(Key::Home);
  door.send("n");
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
  EXPECT_FALSE(door.screen().contains("Sorry, your time has expired!")) << door.dump();
}

}  // namespace
}  // namespace e2e
