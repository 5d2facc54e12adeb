// The two ready-made screen files of the wall: a fixed header (rule lines, the logo, the
// taglines, the credit) followed by the first 11 lines of the matching message file. Both are
// rebuilt in the save that changes the message files, from the message files as that save
// leaves them, and put in place with them.
#include "app/screen_files.h"

#include "door/door.h"

namespace app {

using platform::Text;

namespace {

constexpr int kCopiedLines = 11;
constexpr int kAnsiHeaderLines = 11;
constexpr int kPlainHeaderLines = 10;

// The logo, screen rows 2 to 7, from column 8 to column 60. Drawn with stand-ins so that it can
// be read here: "#" is the full block, and the outline "[" ╔, "]" ╗, "{" ╚, "}" ╝, "=" ═, "|" ║.
constexpr const char* kLogo[6] = {
    "########] #####] ##]  ##] #####] ######] ##]###]  ##]",
    "{==##[==}##[==##]##|  ##|##[==##]##[==##]##|####] ##|",
    "   ##|   #######|##|  ##|##|  ##|######[}##|##[##]##|",
    "   ##|   ##[==##|{##]##[}##|  ##|##[==##]##|##|{####|",
    "   ##|   ##|  ##| {###[} {#####[}##|  ##|##|##| {###|",
    "   {=}   {=}  {=}  {==}   {====} {=}  {=}{=}{=}  {==}",
};
// Blanks between column 1 and the logo's first column.
constexpr int kLogoIndent = 6;

constexpr char kTagline[] = "Sign the wall";   // row 3, ends in column 79
constexpr char kCredit[] = "TAVORIN door runtime";  // row 9, from column 59

uint8_t logoGlyph(char standIn) {
    switch (standIn) {
        case '#': return 0xDB;
        case '[': return 0xC9;
        case ']': return 0xBB;
        case '{': return 0xC8;
        case '}': return 0xBC;
        case '=': return 0xCD;
        case '|': return 0xBA;
        default: return static_cast<uint8_t>(standIn);
    }
}

// Logo row 1 to 6 in code page 437, from its first column; blanks before it not included.
Text logoRow(int row, int from = 0) {
    Text text;
    for (const char* p = kLogo[row - 1] + from; *p != '\0'; ++p) text += logoGlyph(*p);
    return text;
}

Text rule(int count) { return Text::repeat(0xC4, count); }

Text blanks(int count) { return Text::repeat(' ', count); }

// Logo row `row` as the ANSI file writes it from column 2: the run of blanks before the art (the
// indent, and for the stem rows of the T its own three) as one cursor move.
Text ansiLogoRow(int row) {
    if (row <= 2) return "\x1b[" + Text::number(kLogoIndent) + "C" + logoRow(row);
    return "\x1b[" + Text::number(kLogoIndent + 3) + "C" + logoRow(row, 3);
}

// The header of TAVORI.CLR. Every line stays within 80 bytes: a screen row that does not fit
// ends with a cursor save and goes on after the line break with a restore, and rows are placed
// absolutely, so the line breaks between them do not show.
Text ansiHeaderLine(int line) {
    constexpr int kRow1Split = 9;   // bytes of logo row 1 on the first file line
    constexpr int kRow2Split = 13;  // bytes of logo row 2 on the first file line
    switch (line) {
        case 1: return "\x1b[40m\x1b[2J\x1b[0;1m \x1b[1;1H \x1b[0;1;34m" + rule(31) + "\x1b[s";
        case 2:
            return "\x1b[u" + rule(47) + "\x1b[2;1H \x1b[0;1;31m" + ansiLogoRow(1).sub(0, kRow1Split) +
                   "\x1b[s";
        case 3:
            return "\x1b[u" + ansiLogoRow(1).sub(kRow1Split) + "\x1b[3;1H " +
                   ansiLogoRow(2).sub(0, kRow2Split) + "\x1b[s";
        case 4:
            return "\x1b[u" + ansiLogoRow(2).sub(kRow2Split) + "\x1b[6C\x1b[0m" + kTagline +
                   "\x1b[4;1H \x1b[s";
        case 5: return "\x1b[u\x1b[0;1;31m" + ansiLogoRow(3) + "\x1b[5;1H\x1b[s";
        case 6: return "\x1b[u " + ansiLogoRow(4) + "\x1b[7C\x1b[0mAuto M\x1b[s";
        case 7: return "\x1b[uessage\x1b[6;1H \x1b[0;1;31m" + ansiLogoRow(5);
        case 8: return "\x1b[7;1H " + ansiLogoRow(6) + "\x1b[14C\x1b[0;1;33m v1.2";
        case 9: return "\x1b[8;1H \x1b[0;1;34m" + rule(61) + "\x1b[s";
        case 10: return "\x1b[u" + rule(17) + "\x1b[9;1H\x1b[58C\x1b[0;1;30m" + kCredit;
        default: return "\x1b[0m";
    }
}

// The header of TAVORI.BBS: the same screen without escape sequences.
Text plainHeaderLine(int line) {
    Text logoStart = blanks(1 + kLogoIndent);
    switch (line) {
        case 1: return " " + rule(78);
        case 2: return logoStart + logoRow(1);
        case 3: return logoStart + logoRow(2) + blanks(6) + kTagline;
        case 4: return logoStart + logoRow(3);
        case 5: return logoStart + logoRow(4) + blanks(7) + "Auto Message";
        case 6: return logoStart + logoRow(5);
        case 7: return logoStart + logoRow(6) + blanks(15) + "v1.2";
        case 8: return " " + rule(78);
        case 9: return blanks(58) + kCredit;
        default: return Text();
    }
}

// The header, then the first 11 lines of `source` (the missing ones empty), written under
// `tempName` and put in place of `screenName` when the save is committed. The plain screen's
// callers take no escape sequence: a line an older wall still holds with colour is shown
// without it.
void buildScreen(const Text& source, const Text& screenName, const Text& tempName,
                 Text (*headerLine)(int), int headerLines, bool plain) {
    using namespace door::store;
    InputFile input;
    int error = openPending(input, source);
    if (error != 0) abandonSave(error);

    OutputFile& output = replaceFile(screenName, tempName);
    for (int line = 1; line <= headerLines; ++line) writeLine(output, headerLine(line));
    Text line;
    for (int i = 0; i < kCopiedLines; ++i) {
        error = readLine(input, line);
        if (error != 0) {
            closeInput(input);
            abandonSave(error);
        }
        writeLine(output, plain ? door::filterText(line, false) : line);
    }
    error = closeInput(input);
    if (error != 0) abandonSave(error);
    closeFile(output);
}

}  // namespace

void rebuildScreens() {
    buildScreen("TAVORIN.Dat", "TAVORI.CLR", "TAVORCLR.Tmp", ansiHeaderLine, kAnsiHeaderLines, false);
    buildScreen("TAVORIN.ASC", "TAVORI.BBS", "TAVORBBS.Tmp", plainHeaderLine, kPlainHeaderLines, true);
}

}  // namespace app
