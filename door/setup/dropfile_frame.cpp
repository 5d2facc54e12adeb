#include "door/setup/dropfile_frame.h"

#include "door/setup/configuration.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "door/setup/text_reading.h"

namespace door {

void readDropFile(const DropFileFormat& format) {
    const Text& directory = session.dropDirectory;
    if (!fileExists(directory + format.existsName))
        dropFileFail("\xFE ERROR: ", Text(format.messageName) + " not found!", directory + format.existsName);

    TextFile file;
    const Text path = directory + format.openName;
    if (openTextFile(file, path) != 0) dropFileFail("\xFE ERROR opening file:  ", Text(format.messageName) + "!", path);

    int16_t line = 1;
    for (const LineMapEntry& entry : format.lines) {
        for (; line < entry.line; ++line) skipLine(file);
        if (entry.readWhen != nullptr && !entry.readWhen()) {
            skipLine(file);
            entry.onNumber(0);
        } else if (entry.read == LineRead::Text) {
            const Text text = readTextLine(file);
            skipLine(file);
            if (file.error != 0) break;
            entry.onText(text);
        } else {
            const int32_t number = format.decimalsReadWhole ? readWholeNumber(file) : readNumber(file);
            skipLine(file);
            // After an error every later read does nothing, so nothing more is stored.
            if (file.error != 0) break;
            entry.onNumber(number);
        }
        ++line;
    }

    if (closeTextFile(file) != 0) dropFileFail(format.readErrorPrefix, format.readErrorSuffix, path);
}

int16_t portFromComText(const Text& text) {
    // "COM" and one digit: a shorter text has no fourth character, and gives no serial port.
    if (text.length() < 4) return 0;
    return low16(textToNumber(Text::of(text[3])));
}

void trimSpaces(Text& text) {
    int start = 0;
    while (start < text.length() && text[start] == ' ') ++start;
    text.erase(0, start);
    int end = text.length();
    while (end > 0 && text[end - 1] == ' ') --end;
    text.setLength(end);
}

}  // namespace door
