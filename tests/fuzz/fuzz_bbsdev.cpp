// The BBSDEV.DRP reader on arbitrary file bytes. Beyond the sanitizers it checks that the reader
// either ends the program the set-up way (exit code 0 after two bells, one "■ ERROR" line) or
// takes the file only when it has 19 lines, no byte-order mark, and leaves a session whose
// every field is within what the door can use.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/program/startup.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/sim.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

using fuzz::check;

void checkSession() {
    const door::DoorSession& s = door::session;
    check(s.screenColumns >= 1 && s.screenColumns <= 999);
    check(s.screenRows >= 1 && s.screenRows <= 999);
    check(s.comPort >= 0 && s.comPort <= 4);
    check((s.comPort == 0) == (s.baudRate == 0));
    check(s.minutesLeft >= 0 && s.minutesLeft <= 9999);
    check(s.callerCharset != door::CallerCharset::unknown);
    check(!s.userName.empty() && s.userName == s.userAlias);
    check(s.securityLevel >= 0 && s.nodeNumber >= 0);
}

}  // namespace

static char scratchDir[] = "/tmp/tavorin-fuzz-bbsdev-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enterScratchDir(scratchDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    platform::sim::reset();
    door::resetDoorState();
    fuzz::writeFile("BBSDEV.DRP", bytes, size);
    door::session.dropDirectory = "";
    try {
        door::readBbsdevDrp();
    } catch (const platform::ProgramEnd& end) {
        check(end.code == 0);
        check(platform::sim::bellCount() == 2);
        check(platform::sim::screenRow(1).rfind("\xFE ERROR", 0) == 0);
        return 0;
    }
    const std::string file(reinterpret_cast<const char*>(bytes), size);
    const auto lineEnds = std::count(file.begin(), file.end(), '\n');
    check(lineEnds == 19 || (lineEnds == 18 && !file.empty() && file.back() != '\n'));
    check(file.rfind("\xEF\xBB\xBF", 0) != 0);
    check(platform::sim::bellCount() == 0);
    checkSession();
    return 0;
}
