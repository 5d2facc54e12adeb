// What the message door's tests share: the door fixture with the door's own records reset too,
// a post typed on the local keyboard, and the message blocks as the files must hold them.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/date_time.h"
#include "app/main_flow.h"
#include "app/message_entry.h"
#include "door/setup/session.h"
#include "door_test.h"

namespace app_test {

inline std::string rule(char glyph, int count) { return std::string(static_cast<size_t>(count), glyph); }
inline std::string doubleRule(int count) { return rule('\xCD', count); }

inline std::string fill(const std::string& name) {
    int count = 59 - static_cast<int>(name.size());
    return count > 0 ? doubleRule(count) : std::string();
}

// A message block of the ANSI message file, CR LF after every line.
inline std::string ansiBlock(const std::string& name, const std::string& l1, const std::string& l2,
                             const std::string& l3) {
    return "\x1b[0;1m " + doubleRule(9) + "[ \x1b[0;1;32mFrom: \x1b[0;1;31m" + name +
           " \x1b[0;1m]" + fill(name) + "\x1b[0;1;36m\r\n" +  //
           " " + l1 + "\r\n" +            //
           " " + l2 + "\r\n" +                                 //
           " " + l3 + "\r\n" +                                 //
           "\x1b[0;1m " + doubleRule(78) + "\r\n";
}

inline std::string plainBlock(const std::string& name, const std::string& l1, const std::string& l2,
                              const std::string& l3) {
    return " " + doubleRule(9) + "[ From: " + name + " ]" + fill(name) + "\r\n" +  //
           " " + l1 + "\r\n" + " " + l2 + "\r\n" + " " + l3 + "\r\n" +              //
           " " + doubleRule(78) + "\r\n";
}

inline std::string fileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Screen row r with its trailing blanks cut off.
inline std::string trimmedRow(int r) {
    std::string text = platform::sim::screenRow(r);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

class AppTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        app::resetAppState();
    }

    // A fresh machine, as a new process would be, started with "LOG"; the files stay.
    static void nextRun() {
        resetMachine();
        app::resetAppState();
        platform::sim::setCommandLine({"door.cfg", "LOG"});
        startDoorClock();
        door::session.minutesLeft = 60;
        app::takeDateAndTime('-');
    }

    // The caller `name` types three lines (each ended by Enter, but for a third line of 78
    // characters, which ends by itself) and then `answer` at the save-or-abort question. Gives
    // the exit code, -1 when entry returned.
    static int post(const std::string& name, const std::string& l1, const std::string& l2,
                    const std::string& l3, char answer = 'S') {
        typePost(name, l1, l2, l3, answer);
        return runToEnd([] { app::enterMessage(); });
    }
    // The keys of such a post, queued.
    static void typePost(const std::string& name, const std::string& l1, const std::string& l2,
                         const std::string& l3, char answer = 'S') {
        door::session.userName = platform::Text(std::string_view(name));
        for (const std::string* line : {&l1, &l2, &l3}) {
            platform::sim::pushKeys(*line);
            if (line->size() < 78 || line != &l3) platform::sim::pushKey('\r');
        }
        platform::sim::pushKey(static_cast<uint8_t>(answer));
    }
};

}  // namespace app_test
