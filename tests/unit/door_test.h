// The fixture every door unit test shares: a fresh simulated machine, every door record at its
// initial values, and a scratch directory of its own as the current directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "door/console/status_bar.h"
#include "door/io/door_clock.h"
#include "door/io/serial_port.h"
#include "door/program/startup.h"
#include "door/setup/session.h"
#include "platform/pc.h"
#include "platform/sim.h"

class DoorTest : public ::testing::Test {
public:
    void SetUp() override {
        resetMachine();
        oldDir_ = std::filesystem::current_path();
        char dirTemplate[] = "/tmp/tavorin-test-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        scratchDir_ = dirTemplate;
        std::filesystem::current_path(scratchDir_);
    }

    void TearDown() override {
        std::filesystem::current_path(oldDir_);
        std::error_code ignored;
        std::filesystem::remove_all(scratchDir_, ignored);
    }

    // The helpers below are static and public, so that a fake child program or hook in a test
    // can use them too.

    // A fresh machine and fresh door records, in the same scratch directory: for table tests
    // whose cases each start from nothing.
    static void resetMachine() {
        platform::sim::reset();
        door::resetDoorState();
    }

    // Starts the time limit's clock now, as start-up does. After resetDoorState the start
    // time is midnight, so a key wait at the simulated noon would find the time used up.
    static void startDoorClock() { door::takeDoorStartTime(); }

    // The console as the door's start-up leaves it: door window on rows 1 to 23, the status
    // bar below, snow check off, the time limit counting from now.
    static void consoleAsAtStartUp() {
        startDoorClock();
        platform::conSetSnowCheck(false);
        platform::conSetTextAttr(7);
        platform::conWindow(1, 1, 80, 23);
        door::drawStatusBar(true);
    }

    // A caller on COM 1 at `baud` bps, the port opened as the start-up opens it, and nothing
    // on the line yet.
    static void callerOnLine(int32_t baud = 2400) {
        door::session.baudRate = baud;
        door::session.comPort = 1;
        platform::sim::attachCaller(1);
        door::comOpen(1);
        door::comSetParams(baud, 8, 0, 1);
        platform::sim::takeLineOutput(1);
    }

    // Runs `body` and gives the exit code it ended the program with, or -1 when it returned.
    // A simulated machine that would wait for ever fails the test and gives -2.
    static int runToEnd(const std::function<void()>& body) {
        try {
            body();
        } catch (const platform::ProgramEnd& end) {
            return end.code;
        } catch (const platform::sim::Stalled& stalled) {
            ADD_FAILURE() << "stalled: " << stalled.reason;
            return -2;
        }
        return -1;
    }

    // Screen row r (1 to 25) with its trailing blanks cut off.
    static std::string row(int r) {
        std::string text = platform::sim::screenRow(r);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    static void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }

    static std::string readFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

protected:
    std::filesystem::path scratchDir_;

private:
    std::filesystem::path oldDir_;
};
