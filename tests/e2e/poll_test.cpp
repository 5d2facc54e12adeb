// The third door, tavorin-poll (C, on the C API), called as a BBS calls it on two nodes at once:
// one folder for the poll, a drop directory and a socket for each node's caller.
#include <string>

#include "line_helpers.h"

namespace e2e {
namespace {

using namespace line;

TEST(PollCall, TwoCallersVotingAtOnceAreBothCounted) {
  Node first;
  Node second;
  second.drop.write("node/DOOR.SYS", remoteDoorSys("Ben Caller"));
  first.wall.write("POLL.TXT", "Which is the best door?\r\nThe wall\r\nThe viewer\r\n");
  const int ports[] = {freePort(), freePort()};
  const Node* nodes[] = {&first, &second};
  std::vector<std::unique_ptr<PtyProcess>> doors;
  std::vector<std::unique_ptr<TcpCaller>> callers;
  for (int i = 0; i < 2; ++i) {
    doors.push_back(std::make_unique<PtyProcess>(
        PtyOptions{.argv = {TAVORIN_POLL_BINARY, nodes[i]->config, "-"},
                   .env = {{"TAVORIN_COM1", "listen:" + std::to_string(ports[i])},
                           {"TAVORIN_DOOR_LOG", first.wall.file("POLL.LOG")}},
                   .cwd = first.wall.path()}));
    ASSERT_TRUE(waitListening(ports[i])) << doors[i]->dump();
    callers.push_back(std::make_unique<TcpCaller>());
    ASSERT_TRUE(callers[i]->connect(ports[i]));
  }
  for (auto& caller : callers) ASSERT_TRUE(caller->waitFor("Your vote: ")) << caller->dump();

  // Both at once: one votes with a hot key, the other adds an answer of its own.
  ASSERT_TRUE(callers[0]->send("2"));
  ASSERT_TRUE(callers[1]->send("a"));
  ASSERT_TRUE(callers[1]->waitFor("Your answer: ")) << callers[1]->dump();
  ASSERT_TRUE(callers[1]->send("The poll\r"));
  for (auto& caller : callers) ASSERT_TRUE(caller->waitFor("Press any key")) << caller->dump();

  // Each saw the votes counted so far; the file holds both, whichever came first.
  const std::string votes = first.wall.read("POLL.DAT");
  EXPECT_NE(votes.find("V 2 Jane Caller\r\n"), std::string::npos) << votes;
  EXPECT_NE(votes.find("A The poll\r\nV 3 Ben Caller\r\n"), std::string::npos) << votes;
  EXPECT_TRUE(callers[1]->screen().contains("The poll")) << callers[1]->dump();
  // The sysop's screen mirrors each call, with the door's title on the status bar.
  EXPECT_TRUE(doors[0]->waitFor("TAVORIN Poll")) << doors[0]->dump();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(callers[i]->send("x"));
    EXPECT_EQ(doors[i]->waitExit(), 0) << doors[i]->dump();
  }
  const std::string log = first.wall.read("POLL.LOG");
  EXPECT_NE(log.find("node 1 Jane Caller: voted\n"), std::string::npos) << log;
  EXPECT_NE(log.find("node 1 Ben Caller: voted for an answer of their own\n"), std::string::npos) << log;

  // The same caller again: voted already.
  Node again;
  const int port = freePort();
  PtyProcess door({.argv = {TAVORIN_POLL_BINARY, again.config, "-"},
                   .env = {{"TAVORIN_COM1", "listen:" + std::to_string(port)}},
                   .cwd = first.wall.path()});
  ASSERT_TRUE(waitListening(port)) << door.dump();
  TcpCaller caller;
  ASSERT_TRUE(caller.connect(port));
  ASSERT_TRUE(caller.waitFor("You have voted already")) << caller.dump();
  EXPECT_TRUE(caller.waitFor("2 votes in all.")) << caller.dump();
  ASSERT_TRUE(caller.send("x"));
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
}

}  // namespace
}  // namespace e2e
