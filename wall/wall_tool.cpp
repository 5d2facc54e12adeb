/*
 * Parses the tool's arguments into a Command and carries out that one command on the wall in the
 * current directory. A command that changes the wall calls beginChange to take the lock, then
 * works through the file store, calls commitSave and ends in done. Commands end the program
 * instead of returning: done for success, fail for a refusal, and the store for its own failures.
 * The exit handler reportEnd then turns the ending code and failureText into one line on errorOut,
 * so runCommand must set these up first.
 */
#include "wall/wall_tool.h"

#include <cerrno>
#include <cstring>

#include "app/message_entry.h"
#include "app/wall_care.h"
#include "app/wall_json.h"
#include "app/wall_posts.h"
#include "door/door.h"
#include "door/io/door_clock.h"
#include "wall/wall_export.h"

namespace wall {

using platform::Text;

const char kUsage[] = R"(Usage: tavorin-wall [--dir DIR] COMMAND
       tavorin-wall --help | --version

Looks after the TAVORIN wall in DIR (default: TAVORIN_WALL_DIR when set, else
the current directory).

Commands:
  list [--log]            the posts, newest first, and which ones callers see;
                          --log adds the post log's history
  remove N                takes post N (1 to 3) off the wall
  undo                    brings back the wall as it was before the last change
  backups                 the backups undo can bring back, newest first
  close [TEXT]            callers read TEXT instead of the post question
                          (default: "The wall is closed for new posts.")
  open                    callers may post again
  export --json [--log]   the wall as JSON on standard output
  export --html [--log]   the wall as one HTML page on standard output

Exit status: 0 done; 1 not done as asked (usage, no such post, nothing to
undo, output that cannot be written); 33 the wall is busy (another node held
its lock for 30 seconds); else the DOS error number of a failed file
operation (2, 3, 5, 101, ...). The wall is never left half changed.

The manual: man tavorin-wall (tavorin-wall(1)).
)";

namespace {

constexpr char kBusyNotice[] = "The wall is busy.";

// The exit handler takes no arguments, so the stream and the reason reach it through these two
// variables.
std::FILE* errorOut = stderr;
std::string failureText;  // why the program ends, when it is not a file operation's failure

[[noreturn]] void fail(int code, const std::string& why) {
    failureText = why;
    // An open save is given up before the program ends, so a refusal in the middle of a change
    // leaves no half-made save behind.
    if (door::store::saveSet.open) door::store::abandonSave(code);
    platform::endProgram(code);
}

// The exit handler: why the command was not done, in one line.
void reportEnd() {
    const int code = platform::endingCode();
    if (code == 0) return;
    // The reason given to fail comes first, because its code may also be a DOS error number, which
    // would otherwise be reported as a plain file failure.
    if (!failureText.empty()) {
        std::fprintf(errorOut, "tavorin-wall: %s\n", failureText.c_str());
    } else if (code == kBusy) {
        std::fprintf(errorOut,
                     "tavorin-wall: the wall is busy: another node has held its lock for 30 seconds; nothing "
                     "was changed, try again\n");
    } else {
        const platform::FileFailure failure = platform::fileFailure(code);
        if (failure.error != 0) {
            std::fprintf(errorOut, "tavorin-wall: cannot %s %s%s%s: %s; the wall is as it was (DOS error %d)\n",
                         failure.operation, failure.path, *failure.otherPath ? " to " : "", failure.otherPath,
                         failure.reason, code);
        } else {
            std::fprintf(errorOut, "tavorin-wall: a file operation failed with DOS error %d; the wall is as it was\n",
                         code);
        }
    }
    std::fflush(errorOut);
}

// An empty line means that the command has already written its output. Those writes were not
// checked one by one, so ferror looks for an earlier failure and fflush for one in what was still
// buffered.
[[noreturn]] void done(std::FILE* out, const std::string& line) {
    if (!line.empty()) std::fprintf(out, "%s\n", line.c_str());
    // A page cut short by a full disk must not look like a whole one to the cron job.
    if (std::fflush(out) != 0 || std::ferror(out)) fail(kCannot, std::string("cannot write the output: ") + std::strerror(errno));
    platform::endProgram(0);
}

std::string shown(const Text& text, bool utf8) {
    if (!utf8) return std::string(text.view());
    char bytes[Text::kCapacity * 3];
    return std::string(bytes, static_cast<size_t>(app::cp437ToUtf8(text, bytes, sizeof bytes)));
}

// TEXT as typed on a UTF-8 terminal, in code page 437 ("?" for what it has not).
Text cp437Of(const std::string& typed, bool utf8) {
    Text text;
    for (size_t i = 0; i < typed.size();) {
        const uint8_t lead = static_cast<uint8_t>(typed[i]);
        // ASCII is the same in both encodings, and on a terminal that is not UTF-8 each byte is
        // taken as it stands.
        if (!utf8 || lead < 0x80) {
            text += lead;
            ++i;
            continue;
        }
        // The number of bytes that should follow the lead byte. A stray continuation byte, 0x80 to
        // 0xBF, gets 0 and is turned into "?" below.
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // The mask keeps the lead byte's payload: five bits with one byte to follow, four with
        // two, three with three. For "é", C3 A9, that is 3, and the loop makes it 3 * 64 + 0x29 =
        // 0xE9.
        char32_t c = lead & (0x3F >> extra);
        size_t n = 1;
        // Stops at the first byte that does not continue the character. A sequence cut short thus
        // costs one "?", and the character after it is still read.
        for (; n <= size_t(extra) && i + n < typed.size() && (uint8_t(typed[i + n]) & 0xC0) == 0x80; ++n)
            c = c << 6 | (uint8_t(typed[i + n]) & 0x3F);
        const int byte = n == size_t(extra) + 1 && extra > 0 ? platform::unicodeToCp437(c) : -1;
        text += byte < 0 ? uint8_t('?') : uint8_t(byte);
        i += n;
    }
    return text;
}

// The lock taken as a save takes it (30 seconds at most), what an earlier run left settled.
void beginChange() {
    door::session.minutesLeft = 32767;  // no caller's time limit to watch while waiting
    door::takeDoorStartTime();
    door::store::beginSave(app::kWallFiles, kBusyNotice);
}

app::Wall& readWallOrEnd() {
    // Static, so the reference handed out stays good until the program ends, also for messages
    // written after the commit.
    static app::Wall wall;
    const int error = app::readWall(wall);
    if (error != 0) fail(error, "cannot read the message files (DOS error " + std::to_string(error) + ")");
    return wall;
}

// The lock is taken before the wall is read, so the number is checked against the same wall that
// is then changed. The backup comes before the save: if it cannot be made, nothing is removed.
// Posts count from 1 for the user and from 0 in the array, so "remove 2" takes out posts[1].
[[noreturn]] void removePost(int number, std::FILE* out, bool utf8) {
    beginChange();
    const app::Wall& wall = readWallOrEnd();
    if (number < 1 || number > wall.count) {
        fail(kCannot, wall.count == 0 ? "the wall is empty: there is no post " + std::to_string(number)
                                      : "there is no post " + std::to_string(number) + " on the wall (it holds " +
                                            std::to_string(wall.count) + ")");
    }
    const app::WallPost& post = wall.posts[number - 1];
    const int error = door::store::keepBackup(app::kWallBackups, "remove " + Text::number(number) + " (" + post.name + ")");
    if (error != 0) {
        const door::FailureLine why = door::fileFailureLine(error);
        // When there is no text for the error, its number is given instead.
        fail(error, "cannot back up the wall before the change" +
                        (why.text[0] != '\0' ? ": " + std::string(why.view()) : " (DOS error " + std::to_string(error) + ")") +
                        "; nothing was removed");
    }
    app::saveWallWithout(wall, number - 1);
    door::store::commitSave();
    done(out, "Removed post " + std::to_string(number) + " by " + shown(post.name, utf8) + "; undo brings it back.");
}

[[noreturn]] void undo(std::FILE* out, bool utf8) {
    beginChange();
    door::store::Backup backups[door::store::kMaxBackups];
    // The list is newest first, so backups[0] is the state before the last change.
    if (door::store::listBackups(app::kWallBackups, backups) == 0) fail(kCannot, "there is no backup to bring back");
    door::store::restoreBackup(app::kWallBackups, backups[0]);
    door::store::commitSave();
    // Brought back: the next undo goes one further back.
    door::store::dropBackup(app::kWallBackups, backups[0]);
    done(out, "Brought back the wall as it was before " + shown(backups[0].what, utf8) + " (" +
                  std::string(backups[0].taken.view()) + ").");
}

[[noreturn]] void listBackups(std::FILE* out, bool utf8) {
    door::store::Backup backups[door::store::kMaxBackups];
    const int count = door::store::listBackups(app::kWallBackups, backups);
    // done does not return, so the loop below runs only when there is something to list.
    if (count == 0) done(out, "No backups yet: one is taken before every post and every remove.");
    for (int i = 0; i < count; ++i) {
        std::fprintf(out, "%2d  %s  before %s\n", i + 1, std::string(backups[i].taken.view()).c_str(),
                     shown(backups[i].what, utf8).c_str());
    }
    done(out, "");
}

[[noreturn]] void closeWall(const std::string& typed, std::FILE* out, bool utf8) {
    // The cut to 78 characters comes after the conversion, so it counts characters and not UTF-8
    // bytes, and cannot split one.
    Text line = door::filterText(cp437Of(typed, utf8), false).sub(0, 78);
    // Also covers a text of which the filter left nothing.
    if (line.empty()) line = app::kClosedDefault;
    beginChange();
    door::store::OutputFile& file = door::store::replaceFile(app::kClosedName, app::kClosedTemp);
    door::store::writeLine(file, line);
    door::store::commitSave();
    done(out, "The wall is closed: callers read \"" + shown(line, utf8) + "\" instead of the question.");
}

[[noreturn]] void openWall(std::FILE* out) {
    beginChange();
    Text line;
    // Asked before the file goes, since afterwards both cases look alike. It only picks the
    // message; the removal is requested either way.
    const bool wasClosed = app::wallClosed(line);
    door::store::removeFile(app::kClosedName);
    door::store::commitSave();
    done(out, wasClosed ? "The wall is open: callers may post again." : "The wall was open already.");
}

[[noreturn]] void show(const Command& command, std::FILE* out, bool utf8) {
    // A save an earlier run committed and did not finish is completed first, when no node is
    // saving: what is shown is a whole wall.
    door::store::settleEarlierSave(app::kWallFiles);
    const app::Wall& wall = readWallOrEnd();
    Text closedLine;
    const bool closed = app::wallClosed(closedLine);
    // Exactly one of the three formats applies. Only the listing is told the terminal's encoding.
    if (command.format == Format::Json) writeJson(wall, command.withLog, out);
    if (command.format == Format::Html) writeHtml(wall, command.withLog, out);
    if (command.format == Format::Text) writeList(wall, closed ? &closedLine : nullptr, command.withLog, utf8, out);
    done(out, "");
}

bool parseNumber(const std::string& text, int& value) {
    // Three digits at most keep the value within 999, so it cannot overflow. Signs and spaces are
    // refused; 0 or 7 passes here and is turned down by removePost, which knows how many posts
    // there are.
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

// Collects options and words in one pass, then checks that they fit together, so options may stand
// before or after the command. Each error return uses the comma operator: it sets problem and
// yields false. On false, command may be partly filled in and should not be used.
bool parseCommandLine(const std::vector<std::string>& arguments, Command& command, std::string& problem) {
    std::vector<std::string> words;
    bool json = false;
    bool html = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--dir") {
            if (i + 1 == arguments.size()) return problem = "--dir needs a directory", false;
            // Takes the next argument whatever it looks like and steps over it. A later --dir
            // replaces an earlier one.
            command.directory = arguments[++i];
        } else if (a.rfind("--dir=", 0) == 0) {
            command.directory = a.substr(6);
        } else if (a == "--log") {
            command.withLog = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--html") {
            html = true;
        } else if (a == "--help" || a == "-h") {
            command.help = true;
        } else if (a == "--version" || a == "-V") {
            command.version = true;
        } else if (a == "--") {
            // Everything after "--" is a word, so a closing text may hold even the tool's own
            // options: close -- --log is typed literally.
            words.insert(words.end(), arguments.begin() + long(i) + 1, arguments.end());
            // An unknown dash argument is an error only before the first word. After it, it counts
            // as text: close back -soon gives "back -soon". A lone "-" is always a word.
            break;
        } else if (a.size() > 1 && a[0] == '-' && words.empty()) {
            return problem = "unknown option " + a, false;
        } else {
            words.push_back(a);
        }
    }
    // Asking for help or the version needs no command, but an unknown option met in the pass above
    // has already been refused.
    if (command.help || command.version) return true;
    if (words.empty()) return problem = "no command given (list, remove N, undo, backups, close, open, export)", false;
    command.name = words[0];
    const size_t extra = words.size() - 1;
    const std::string& name = command.name;
    if (name == "close") {
        // Joins the words with single spaces, so the text needs no quotes: close Back on Monday
        // gives "Back on Monday".
        for (size_t i = 1; i < words.size(); ++i) command.closedText += (i > 1 ? " " : "") + words[i];
    } else if (name == "remove") {
        if (extra != 1 || !parseNumber(words[1], command.post))
            return problem = "remove takes the number of a post: remove N (1 to 3, as list shows them)", false;
    } else if (name == "export") {
        // Equal flags mean neither or both were given; exactly one is wanted.
        if (json == html || extra != 0) return problem = "export takes --json or --html", false;
        command.format = json ? Format::Json : Format::Html;
    } else if (name == "list" || name == "undo" || name == "backups" || name == "open") {
        if (extra != 0) return problem = name + " takes no argument", false;
    } else {
        return problem = "unknown command " + name, false;
    }
    if ((json || html) && name != "export") return problem = "--json and --html go with export", false;
    if (command.withLog && name != "list" && name != "export") return problem = "--log goes with list or export", false;
    return true;
}

void runCommand(const Command& command, std::FILE* out, std::FILE* err, bool utf8) {
    errorOut = err;
    failureText.clear();
    // Set before any command runs, so that every ending from here on is reported.
    platform::setExitProc(&reportEnd);
    const std::string& name = command.name;
    // None of the functions called here returns, so the tests need no else. The last line is
    // reached only with a name that parseCommandLine would have refused.
    if (name == "list" || name == "export") show(command, out, utf8);
    if (name == "remove") removePost(command.post, out, utf8);
    if (name == "undo") undo(out, utf8);
    if (name == "backups") listBackups(out, utf8);
    if (name == "close") closeWall(command.closedText, out, utf8);
    if (name == "open") openWall(out);
    fail(kCannot, "unknown command " + name);
}

}  // namespace wall
