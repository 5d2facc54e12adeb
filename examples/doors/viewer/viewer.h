// An ANSI art viewer built on the door runtime's public API alone:
//
//     tavorin-viewer CONFIG - ART.ANS
//
// CONFIG and the second argument are the runtime's (the BBS type and drop directory; "/L" for
// a local log-on, an IRQ number, or "-" for neither). ART.ANS is shown page by page to a
// caller whose terminal takes ANSI; the others get its plain twin, ART.ASC, or, without one,
// the picture's text with its escape sequences left out. A SAUCE record is never shown; its
// title and author go on the status bar, and its width and iCE colours are honoured.
#pragma once

#include <cstdint>

#include "door/door.h"
#include "platform/text.h"

namespace viewer {

// The door: runs once the runtime is up, ends by returning.
void viewerDoor();

// A picture's SAUCE record: the 128 bytes at the end of the file, "SAUCE00" and the fields
// (title, author, group, date, size, types, width, lines, flags), after an optional comment
// block ("COMNT" and 64 bytes a comment line) and, before both, a Ctrl-Z. None of it is the
// picture: `textBytes` is where the picture's own bytes end.
struct Sauce {
    bool present = false;
    platform::Text title;   // trailing blanks and NULs cut, control bytes left out
    platform::Text author;
    int16_t width = 0;      // the picture's columns (character art), 0 when not told
    bool iceColours = false;  // blink means a bright background
    int32_t textBytes = -1;   // -1: no record, the whole file is the picture
};
Sauce readSauce(const platform::Text& fileName);

// The name of a file's plain twin: its extension replaced by ".ASC" ("ART.ANS" gives
// "ART.ASC", "C:\ART\LOGO" gives "C:\ART\LOGO.ASC").
platform::Text plainTwinOf(const platform::Text& fileName);

// What a plain caller sees of a picture, byte by byte: its text, without control bytes and
// escape sequences (read by the runtime's door::EscapeReader), except that a cursor move right
// (ESC [ n C) becomes n blanks, which art files use for runs of blanks. A sequence may go on
// from one line to the next.
class PlainText {
public:
    // Appends to `line` what `byte` gives.
    void take(uint8_t byte, platform::Text& line);

private:
    door::EscapeReader reader_;
};

}  // namespace viewer
