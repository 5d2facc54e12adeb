#include "app/wall_posts.h"

#include "app/screen_files.h"
#include "door/door.h"

namespace app {

using platform::Text;

namespace {

constexpr int kFileLines = 17;      // three blocks and the empty lines between them
constexpr int kCarriedLines = 11;   // what a save carries of the file below its new block
constexpr uint8_t kTextAttribute = 0x0B;  // bright cyan: the header's last colour setting

struct FormFiles {
    const char* name;
    const char* tempName;
    const char* screen;
};
constexpr FormFiles kAnsiFiles = {"TAVORIN.Dat", "TAVORIN.Tmp", "TAVORI.CLR"};
constexpr FormFiles kPlainFiles = {"TAVORIN.ASC", "ASCII.Tmp", "TAVORI.BBS"};

// Reads up to 17 lines; gives how many blocks they hold (a block begins with a header line).
int readBlocks(const char* name, Text (&lines)[kFileLines], int& blocks) {
    blocks = 0;
    door::store::InputFile input;
    const int missing = door::store::openSaved(input, name);
    if (missing == platform::dosError::kFileNotFound || missing == platform::dosError::kPathNotFound) return 0;
    if (missing != 0) return missing;
    for (Text& line : lines) {
        const int error = door::store::readLine(input, line);
        if (error != 0) {
            door::store::closeInput(input);
            return error;
        }
    }
    for (int block = 0; block < kWallPosts && !lines[block * (kBlockLines + 1)].empty(); ++block) blocks = block + 1;
    return door::store::closeInput(input);
}

bool startsWith(const Text& text, const Text& prefix) { return text.sub(0, prefix.length()) == prefix; }

// The name in a header line: after "From: " and its colour, up to " ESC[0;1m]" (ANSI), or up to
// " ]" before the fill (plain).
Text nameInHeader(const Text& header, bool ansi) {
    const Text rule = Text::repeat(0xCD, 9);
    if (ansi) {
        const Text prefix = "\x1b[0;1m " + rule + "[ \x1b[0;1;32mFrom: \x1b[0;1;31m";
        const Text close = " \x1b[0;1m]";
        if (!startsWith(header, prefix)) return door::filterText(header, false);
        for (int at = header.length() - close.length(); at >= prefix.length(); --at) {
            if (header.sub(at, close.length()) == close) return header.sub(prefix.length(), at - prefix.length());
        }
        return header.sub(prefix.length());
    }
    const Text prefix = " " + rule + "[ From: ";
    if (!startsWith(header, prefix)) return door::filterText(header, false);
    int end = header.length();
    while (end > prefix.length() && header[end - 1] == 0xCD) --end;
    if (end - 2 >= prefix.length() && header.sub(end - 2, 2) == " ]") end -= 2;
    return header.sub(prefix.length(), end - prefix.length());
}

// A stored line (its leading blank taken off) as text and colour runs; `attribute` is the colour
// in force when it begins and is left as the line leaves it.
void colourLine(const Text& stored, uint8_t& attribute, PostLine& line) {
    line = PostLine{};
    door::EscapeReader reader;
    for (int i = stored[0] == ' ' ? 1 : 0; i < stored.length(); ++i) {
        switch (reader.take(stored[i])) {
            case door::EscapeReader::Step::Text: {
                ColourRun* last = line.runCount > 0 ? &line.runs[line.runCount - 1] : nullptr;
                if (last == nullptr || last->attribute != attribute) {
                    if (line.runCount == 78) break;
                    last = &line.runs[line.runCount++];
                    *last = ColourRun{attribute, static_cast<uint8_t>(line.text.length()), 0};
                }
                ++last->length;
                line.text += stored[i];
                break;
            }
            case door::EscapeReader::Step::Sequence: {
                const Text& sequence = reader.sequence();
                if (reader.colourSetting())
                    door::applyColourParameters(sequence.sub(2, sequence.length() - 3), attribute);
                break;
            }
            default: break;
        }
    }
}

void describeLines(WallPost& post, const Text* stored, bool ansi) {
    uint8_t attribute = ansi ? kTextAttribute : 0x07;
    for (int i = 0; i < 3; ++i) colourLine(stored[i], attribute, post.lines[i]);
}

// The lines a message file holds after saves of `blocks` (newest first), oldest first: the
// first alone, then each newer one on top, an empty line and the first 11 lines below it.
int composeFile(const Text (*blocks)[kBlockLines], int count, bool plain, Text (&out)[kFileLines]) {
    int lines = 0;
    for (int b = count - 1; b >= 0; --b) {
        Text below[kCarriedLines];
        for (int i = 0; i < kCarriedLines && i < lines; ++i) below[i] = out[i];
        const bool first = b == count - 1;
        lines = 0;
        for (int i = 0; i < kBlockLines; ++i) out[lines++] = blocks[b][i];
        if (first) continue;
        out[lines++] = Text();
        for (const Text& line : below) out[lines++] = plain ? door::filterText(line, false) : line;
    }
    return lines;
}

void writeForm(const Wall& wall, int index, const FormFiles& files, bool ansi) {
    Text blocks[kWallPosts][kBlockLines];
    int count = 0;
    for (int p = 0; p < wall.count; ++p) {
        const WallPost& post = wall.posts[p];
        if (p == index || !(ansi ? post.inAnsi : post.inPlain)) continue;
        for (int i = 0; i < kBlockLines; ++i) blocks[count][i] = ansi ? post.ansiBlock[i] : post.plainBlock[i];
        ++count;
    }
    door::store::OutputFile& output = door::store::replaceFile(files.name, files.tempName);
    Text lines[kFileLines];
    const int used = composeFile(blocks, count, !ansi, lines);
    for (int i = 0; i < used; ++i) door::store::writeLine(output, lines[i]);
    door::store::closeFile(output);
}

}  // namespace

int readWall(Wall& wall) {
    wall = Wall{};
    Text ansi[kFileLines];
    Text plain[kFileLines];
    int ansiBlocks = 0;
    int plainBlocks = 0;
    int error = readBlocks(kAnsiFiles.name, ansi, ansiBlocks);
    if (error == 0) error = readBlocks(kPlainFiles.name, plain, plainBlocks);
    if (error != 0) return error;
    wall.count = ansiBlocks > plainBlocks ? ansiBlocks : plainBlocks;
    for (int p = 0; p < wall.count; ++p) {
        WallPost& post = wall.posts[p];
        const int first = p * (kBlockLines + 1);
        post.inAnsi = p < ansiBlocks;
        post.inPlain = p < plainBlocks;
        for (int i = 0; i < kBlockLines; ++i) {
            if (post.inAnsi) post.ansiBlock[i] = ansi[first + i];
            if (post.inPlain) post.plainBlock[i] = plain[first + i];
        }
        post.shown = p < kShownPosts;
        post.name = post.inAnsi ? nameInHeader(post.ansiBlock[0], true) : nameInHeader(post.plainBlock[0], false);
        describeLines(post, post.inAnsi ? post.ansiBlock + 1 : post.plainBlock + 1, post.inAnsi);
    }
    return 0;
}

void describePost(WallPost& post, const Text& name, const Text (&lines)[3]) {
    post = WallPost{};
    post.name = name;
    post.shown = true;
    Text stored[3];
    for (int i = 0; i < 3; ++i) stored[i] = " " + lines[i];
    describeLines(post, stored, true);
}

void saveWallWithout(const Wall& wall, int index) {
    int ansiLeft = 0;
    int plainLeft = 0;
    for (int p = 0; p < wall.count; ++p) {
        if (p == index) continue;
        ansiLeft += wall.posts[p].inAnsi ? 1 : 0;
        plainLeft += wall.posts[p].inPlain ? 1 : 0;
    }
    if (ansiLeft == 0 && plainLeft == 0) {
        for (const FormFiles* files : {&kAnsiFiles, &kPlainFiles}) {
            door::store::removeFile(files->name);
            door::store::removeFile(files->screen);
        }
        return;
    }
    writeForm(wall, index, kAnsiFiles, true);
    writeForm(wall, index, kPlainFiles, false);
    rebuildScreens();
}

}  // namespace app
