#include "app/usage.h"

#include <cstdio>
#include <cstring>

namespace app {

namespace {

constexpr char kVersion[] = "tavorin 1.2\n";

constexpr char kUsage[] = R"(Usage: tavorin CONFIG [/L | LOG | IRQ]
       tavorin --help | --version

The TAVORIN auto-message wall, a BBS door. The BBS starts it once per caller
with the path of its five-line configuration file (BBS type, drop-file
directory, two free lines, locked port rate).

  /L     log on locally: the sysop types a name, no drop file is read
  LOG    keep the post log TAVORIN.LOG
  IRQ    a nonstandard IRQ for the serial port, 0 to 15

Settings (environment):
  TAVORIN_COMn=WIRE          what COM n (1 to 4) is wired to: tty:PATH, fd:N,
                             stdio, tcp:HOST:PORT, listen:[HOST:]PORT or none,
                             then ,telnet and/or ,utf8 (unset: tty:/dev/ttyS<n-1>)
  TAVORIN_COMn_IRQ=N         the IRQ line COM n raises, 0 to 15
  TAVORIN_CONSOLE=tty|none   draw the sysop's screen on the terminal, or not
  TAVORIN_VIDEO=color|mono   the video mode the door finds
  TAVORIN_DRIVE_X=DIR        the host directory of DOS drive X: (unset: /)
  TAVORIN_CHARSET=NAME       the caller's character set where the drop file
                             does not say it: UTF-8, IBM437 or US-ASCII
  BBSDEV_DRP=FILE            the BBSDEV.DRP of this call (BBS type BBSDEV)
  TAVORIN_PIPE_CODES=off     pipe colour codes (|00 to |23) typed as text
  TAVORIN_ASK_NAME=1         a remote caller types the name to post under
                             (a telnet guest; no name ends the call)
  TAVORIN_ON_POST=PROGRAM    run after each saved post, the post as JSON on
                             its standard input (see tavorin-wall(1))

Exit status: 0; the DOS error number when a file operation failed (2, 3, 5,
101, ...); 1 when a setting above cannot be used. What went wrong is also
written to standard error and to syslog (ident tavorin).

  -h, --help     show this text
  -V, --version  show the version

The manual: man tavorin (tavorin(1)).
)";

}  // namespace

bool answerInfoOption(int argc, char** argv) {
    if (argc != 2) return false;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) text = kUsage;
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) text = kVersion;
    if (text == nullptr) return false;
    std::fputs(text, stdout);
    std::fflush(stdout);
    return true;
}

}  // namespace app
