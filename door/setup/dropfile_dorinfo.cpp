// DORINFO1.DEF, keyword "RBBS". A BBS that numbers the file by node (DORINFO2.DEF on node 2)
// leaves no DORINFO1.DEF: the lowest-numbered DORINFOn.DEF of the directory is read then, n
// from 1 to 9 and then A to Z.
#include "door/setup/dropfile_frame.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "door/setup/text_reading.h"

namespace door {

namespace {

constexpr LineMapEntry kDorinfoLines[] = {
    textLine(1, [](const Text& t) { session.bbsName = t; }),
    textLine(4, [](const Text& t) { session.comPort = portFromComText(t); }),
    // "2400 BAUD,N,8,1": the number is the first word, the rest of the line is passed over.
    numberLine(5, [](int32_t n) { session.baudRate = n; }),
    textLine(7, [](const Text& t) { session.userName = t; }),
    // The blank stays even when the last name is empty.
    textLine(8,
             [](const Text& t) {
                 session.userName += ' ';
                 session.userName += t;
                 session.userAlias = session.userName;
             }),
    textLine(9, [](const Text& t) { session.userLocation = t; }),
    // 1 is ANSI; 2 is colour ANSI, as RBBS-PC itself and today's BBSes write it.
    textLine(10, [](const Text& t) { session.graphicsMode = t == "1" || t == "2"; }),
    numberLine(11, [](int32_t n) { session.securityLevel = low16(n); }),
    numberLine(12, [](int32_t n) { session.minutesLeft = low16(n); }),
};
static_assert(linesAscend(kDorinfoLines));

constexpr char kNumbers[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kNumberAt = 7;  // in "DORINFO1.DEF"

char smallLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void readDorinfoDef() {
    // A file that is not there is reported as DORINFO1.DEF, the name every BBS knows.
    char number = '1';
    for (const char* n = kNumbers; *n != '\0'; ++n) {
        char name[] = "dorinfo1.def";
        name[kNumberAt] = smallLetter(*n);
        if (fileExists(session.dropDirectory + name)) {
            number = *n;
            break;
        }
    }
    char fileName[] = "dorinfo1.def";
    char messageName[] = "DORINFO1.DEF";
    fileName[kNumberAt] = smallLetter(number);
    messageName[kNumberAt] = number;
    const DropFileFormat format = {
        fileName, fileName, messageName, "\xFE ERROR reading from file: ", messageName, kDorinfoLines,
    };
    readDropFile(format);
}

}  // namespace door
