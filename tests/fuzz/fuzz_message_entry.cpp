// The three message lines typed from arbitrary keys, wrapping and with pipe codes or without.
// Beyond the sanitizers it checks that
// - no line holds more than 78 bytes, and each holds only text and colour settings;
// - each row shows exactly its line as the plain wall will: from column 2 the line's text, blank
//   after it, column 1 blank;
// - a line that does not wrap gives nothing on to the next.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/message_entry.h"
#include "door/door.h"
#include "platform/sim.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

platform::Text lines[3];

void typeThreeLines(bool pipeCodes) {
    platform::Text carry;
    for (int i = 0; i < 3; ++i) {
        lines[i] = app::readMessageLine(5 + i, app::LineRules{.wraps = i < 2, .pipeCodes = pipeCodes}, carry);
    }
    check(carry.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > 4096) return 0;
    platform::sim::reset();
    door::resetDoorState();
    door::takeDoorStartTime();
    door::session.minutesLeft = 60;
    platform::conWindow(1, 1, 80, 23);
    platform::conSetTextAttr(0x0F);
    // Keys from the sysop's keyboard, which has no type-ahead to drop; a 0 there would begin an
    // extended key (a hot key), which is not what this target is about.
    std::string keys;
    for (size_t i = 1; i < size; ++i)
        if (bytes[i] != 0) keys += static_cast<char>(bytes[i]);
    platform::sim::pushKeys(keys + "\r\r\r");
    const bool pipeCodes = (bytes[0] & 1) != 0;
    try {
        typeThreeLines(pipeCodes);
    } catch (const platform::ProgramEnd&) {
        __builtin_trap();
    }
    for (int i = 0; i < 3; ++i) {
        check(lines[i].length() <= 78);
        check(door::filterText(lines[i], true) == lines[i]);
        const platform::Text text = door::filterText(lines[i], false);
        const std::string row = platform::sim::screenRow(5 + i);
        check(row[0] == ' ');
        for (int column = 2; column <= 80; ++column) {
            const int at = column - 2;
            const char shown = row[static_cast<size_t>(column - 1)];
            check(shown == (at < text.length() ? static_cast<char>(text[at]) : ' '));
        }
    }
    return 0;
}
