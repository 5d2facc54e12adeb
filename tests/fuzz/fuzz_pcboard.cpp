// PCBOARD.SYS with USERS on arbitrary bytes. The first byte shapes the files: below 16 it cuts
// PCBOARD.SYS to that many times 8 bytes (short files fail), 255 leaves USERS out; the next
// 128 bytes are PCBOARD.SYS and the rest is USERS. Beyond the sanitizers it checks the byte
// fields' ranges and that a failure is the set-up kind.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "door/program/startup.h"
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

}  // namespace

static char scratchDir[] = "/tmp/tavorin-fuzz-pcboard-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enterScratchDir(scratchDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const uint8_t shape = bytes[0];
    ++bytes;
    --size;
    size_t boardSize = size < 128 ? size : 128;
    if (shape < 16 && shape * 8u < boardSize) boardSize = shape * 8u;
    platform::sim::reset();
    door::resetDoorState();
    writeFile("PCBOARD.SYS", bytes, boardSize);
    if (shape == 255)
        ::unlink("USERS");
    else
        writeFile("USERS", bytes + boardSize, size - boardSize);
    door::session.dropDirectory = "";

    try {
        door::readPcboardSys();
    } catch (const platform::ProgramEnd& end) {
        check(end.code == 0);
        check(platform::sim::bellCount() == 2);
        return 0;
    }
    check(boardSize == 128 && size - boardSize >= 400);
    check(door::session.securityLevel >= 0 && door::session.securityLevel <= 255);
    check(door::session.nodeNumber >= 0 && door::session.nodeNumber <= 255);
    check(door::session.comPort >= -48 && door::session.comPort <= 255 - 48);
    check(door::session.userName == door::session.userAlias);
    check(door::session.userName.length() <= 25);
    return 0;
}
