#include "door/setup/configuration.h"

#include "door/program/diagnostics.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "door/setup/text_reading.h"
#include "platform/pc.h"

namespace door {

namespace {

// Every message of set-up goes to the local screen only, in the console's current colour:
// the serial port is not open yet.
void writeBells() {
    platform::conWriteByte(7);
    platform::conWriteByte(7);
}

void writeLineEnd() { platform::conWrite("\r\n"); }

// The message is written in its pieces, so that a long argument or directory is not cut at the
// 255 bytes of one text.
[[noreturn]] void showAndEnd(const Text& first, const Text& second, const Text& third) {
    writeBells();
    platform::conWrite(first);
    platform::conWrite(second);
    platform::conWrite(third);
    writeLineEnd();
    platform::endProgram(0);
}

[[noreturn]] void failWith(const Text& first, const Text& second = {}, const Text& third = {}) {
    tellSysop({first.view(), second.view(), third.view()});
    showAndEnd(first, second, third);
}

struct BbsKeyword {
    const char* keyword;
    void (*reader)();
};

// Compared in this order; the first whole match selects the reader.
constexpr BbsKeyword kBbsTypes[] = {
    {"GAP", readDoorSys},     {"PCB", readPcboardSys},       {"SF", readSfdoorsDat},
    {"RBBS", readDorinfoDef}, {"WC", readCallinfoBbs},       {"TRIBBS", readTribbsSys},
    {"WWIV", readChainTxt},   {"DOOR32", readDoor32Sys},     {"BBSDEV", readBbsdevDrp},
};

void localLogon() {
    // Typed at the sysop's terminal: with standard input or output elsewhere (a pipe, a file),
    // nobody would see the prompt or the call.
    if (!platform::keyboardIsSysops()) {
        platform::diagnostic("/L: a local log-on is typed at the sysop's terminal, and standard input or output "
                             "is not one (TAVORIN_CONSOLE=none takes it from standard input without a screen)");
        platform::endProgram(1);
    }
    platform::conWrite("\xFE Local Logon");
    writeLineEnd();
    do {
        platform::conWrite("\xFE Please enter your name: ");
        session.userName.clear();
        // With the keyboard gone (standard input closed, no terminal) no name can ever come;
        // end normally rather than prompt for ever.
        if (!platform::readLine(session.userName, 126)) platform::endProgram(0);
    } while (session.userName.empty());
}

// TAVORIN_CHARSET: the caller's character set for a BBS that says it only in its door set-up.
// A drop file that names it wins: that is what the BBS knows of this call.
void takeCharsetSetting() {
    const Text setting = platform::getEnv("TAVORIN_CHARSET");
    if (setting.empty() || session.callerCharset != CallerCharset::unknown) return;
    session.callerCharset = callerCharsetNamed(setting.view());
    if (session.callerCharset == CallerCharset::unknown)
        failWith("\xFE TAVORIN_CHARSET=\"", setting,
                 "\": not a character set this door speaks (UTF-8, IBM437, US-ASCII)");
}

}  // namespace

[[noreturn]] void setupFail(const Text& message) { failWith(message); }

[[noreturn]] void dropFileFail(const Text& prefix, const Text& suffix, const Text& dosPath) {
    // The sysop is told the file's host path and the reason, not the DOS spelling of the
    // directory the local screen shows.
    tellSysop({prefix.view(), suffix.view(), fileNote(dosPath).view()});
    showAndEnd(prefix, upperCaseText(session.dropDirectory), suffix);
}

void readConfiguration() {
    if (platform::paramCount() < 1)
        setupFail("\xFE ERROR: Config file name not specified on command line!");
    const Text configPath = platform::paramStr(1);

    TextFile file;
    if (openTextFile(file, configPath) != 0) {
        tellSysop({"ERROR: Unable to open file '", configPath.view(), "'!", fileNote(configPath).view()});
        showAndEnd("\xFE ERROR: Unable to open file '", configPath, "'!");
    }

    const Text bbsType = readTextLine(file);
    skipLine(file);
    session.dropDirectory = readTextLine(file);
    skipLine(file);
    session.configLine3 = readTextLine(file);
    skipLine(file);
    session.configLine4 = readTextLine(file);
    skipLine(file);
    session.lockedBaud = readNumber(file);
    skipLine(file);
    // Closed before the check so that a failing run leaves no handle open; the close itself is
    // not part of the check.
    const int readError = file.error;
    closeTextFile(file);
    if (readError != 0) failWith("\xFE Error in configuration file '", configPath, "'!");

    if (platform::paramCount() >= 2 && upperCaseText(platform::paramStr(2)) == "/L") {
        session.bbsType = "LOCAL";
        localLogon();
        return;
    }

    // A host path may end in "/" already: a second separator would show in every message.
    const char last = static_cast<char>(session.dropDirectory.last());
    if (last != '\\' && last != '/') session.dropDirectory += '\\';

    const Text keyword = upperCaseText(bbsType);
    void (*reader)() = nullptr;
    for (const BbsKeyword& type : kBbsTypes) {
        if (keyword == type.keyword) {
            reader = type.reader;
            break;
        }
    }
    if (reader == nullptr) failWith("\xFE Error in configuration--invalid BBS type '", keyword, "'!");
    session.bbsType = keyword;
    reader();
    takeCharsetSetting();

    if (session.lockedBaud != 0) {
        platform::conWrite("\xFE Serial port locked at: ");
        platform::conWrite(Text::number(session.lockedBaud));
        writeLineEnd();
    }
}

}  // namespace door
