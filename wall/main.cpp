// tavorin-wall: the sysop's care of a TAVORIN wall (see wall_tool.h).
#include <langinfo.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host.h"
#include "wall/wall_tool.h"

// Turns the command line into one Command and prints help or the version at once, before any
// directory is entered. Otherwise it enters the wall's directory, checks who owns it, starts the
// host runtime and hands over to runCommand. The order matters: the ownership check and the
// command both work on the current directory, so chdir must come first. runCommand does not
// return, so the exit code of a command is set there.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    wall::Command command;
    std::string problem;
    if (!wall::parseCommandLine(arguments, command, problem)) {
        std::fprintf(stderr, "tavorin-wall: %s\nTry tavorin-wall --help.\n", problem.c_str());
        return wall::kCannot;
    }
    if (command.help) {
        std::fputs(wall::kUsage, stdout);
        return 0;
    }
    if (command.version) {
        std::fputs("tavorin-wall 1.2\n", stdout);
        return 0;
    }
    std::string directory = command.directory;
    const char* fromEnvironment = std::getenv("TAVORIN_WALL_DIR");
    // --dir wins over the environment. An empty variable counts as unset, and the current
    // directory is used.
    if (directory.empty() && fromEnvironment != nullptr) directory = fromEnvironment;
    if (!directory.empty() && chdir(directory.c_str()) != 0) {
        std::fprintf(stderr, "tavorin-wall: cannot enter the wall directory %s: %s\n", directory.c_str(),
                     std::strerror(errno));
        return wall::kCannot;
    }
    // Files root makes in another user's wall are root's: the nodes could no longer read them.
    struct stat wall {};
    if (geteuid() == 0 && stat(".", &wall) == 0 && wall.st_uid != 0 && command.name != "list" &&
        command.name != "export" && command.name != "backups") {
        const passwd* owner = getpwuid(wall.st_uid);
        std::fprintf(stderr,
                     "tavorin-wall: the wall belongs to %s: run this as that user (sudo -u %s tavorin-wall ...), "
                     "so the nodes can still read the files it writes\n",
                     owner != nullptr ? owner->pw_name : "another user", owner != nullptr ? owner->pw_name : "USER");
        return wall::kCannot;
    }
    std::setlocale(LC_ALL, "");
    // A program starts in the "C" locale, so the codeset is the user's only after setlocale has
    // run.
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // The machine beneath the store, with no screen of its own: this is no call.
    setenv("TAVORIN_CONSOLE", "none", 1);
    // Only the program's name is passed on, with the closing null that argv has; the tool's own
    // options stay out of the host's sight.
    char* machineArguments[] = {argv[0], nullptr};
    platform::host::start(1, machineArguments);
    wall::runCommand(command, stdout, stderr, utf8);
}
