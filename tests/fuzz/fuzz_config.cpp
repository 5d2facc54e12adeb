// The configuration reader and each text drop-file reader on arbitrary file bytes. The first
// byte picks what is read; the rest is the file, written to a scratch directory. Beyond the
// sanitizers it checks that a reader either returns quietly or ends the program the set-up way
// (exit code 0 after at least two bells; 1 for a DOOR32.SYS without a handle), and that a port
// taken from a COMn text is a single digit.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "door/program/startup.h"
#include "door/setup/configuration.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "platform/pc.h"
#include "platform/sim.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void writeFile(const char* name, const uint8_t* bytes, size_t size) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0);
    check(::write(fd, bytes, size) == static_cast<ssize_t>(size));
    ::close(fd);
}

struct Target {
    const char* fileName;  // what the file is written as
    void (*reader)();
    bool portFromComText;
};

void runConfiguration() { door::readConfiguration(); }

const Target kTargets[] = {
    {"door.cfg", runConfiguration, false},    {"door.cfg", runConfiguration, false},
    {"door.sys", door::readDoorSys, true},    {"dorinfo1.def", door::readDorinfoDef, true},
    {"callinfo.bbs", door::readCallinfoBbs, true}, {"sfdoors.dat", door::readSfdoorsDat, false},
    {"CHAIN.TXT", door::readChainTxt, false}, {"TRIBBS.SYS", door::readTribbsSys, false},
    {"door32.sys", door::readDoor32Sys, false},
};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

}  // namespace

static char scratchDir[] = "/tmp/tavorin-fuzz-config-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enterScratchDir(scratchDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const size_t which = bytes[0] % kTargetCount;
    const Target& target = kTargets[which];
    platform::sim::reset();
    door::resetDoorState();
    writeFile(target.fileName, bytes + 1, size - 1);

    // Target 1 is the configuration with a local log-on: a name, then the keyboard's end.
    if (target.reader == runConfiguration)
        platform::sim::setCommandLine(which == 1 ? std::vector<std::string>{"door.cfg", "/l"}
                                                 : std::vector<std::string>{"door.cfg"});
    if (which == 1) {
        platform::sim::pushKeys("\rFUZZ\r");
        platform::sim::endKeyboard();
    }
    // The drop directory is the scratch directory itself.
    door::session.dropDirectory = "";

    bool ended = false;
    try {
        target.reader();
    } catch (const platform::ProgramEnd& end) {
        ended = true;
        // A DOOR32.SYS without a socket handle ends as a line that does not open: code 1.
        check(end.code == 0 || (target.reader == door::readDoor32Sys && end.code == 1));
        // The message may carry more: a BEL byte in the configuration text rings too.
        check(platform::sim::bellCount() >= 2);
    }
    if (!ended) {
        check(platform::sim::bellCount() == 0);
        if (target.portFromComText) check(door::session.comPort >= 0 && door::session.comPort <= 9);
        if (which == 1) check(door::session.userName == "FUZZ");
    }
    return 0;
}
