// Chat between the sysop and the caller. The split-screen chat gives each side a half of the
// screen that scrolls and wraps words by itself; the line chat, for terminals without ANSI,
// runs both sides into one text wrapped at column 80.
//
// Two choices of our own:
//  - A hot key typed in the split-screen chat makes the key wait go on waiting, and the next
//    key it returns may be the caller's. The chat tells whose key it got by whether the key
//    wait took a byte from the receive ring, so a caller's byte always lands in the caller's
//    half, never in the sysop's.
//  - The split-screen chat is chosen also when graphicsMode is off but the terminal answers
//    the ANSI request (and always in a local call, where the console renders ANSI anyway).
//    Without colour and cursor control its layout would be a jumble, so the chat turns
//    graphicsMode on for its own duration, the restore of the old screen included, and puts
//    it back afterwards: the terminal has just shown that it takes the sequences.
//
// Neither loop pauses; each pass tests the local keyboard, which the platform watches for
// repeated empty tests and then waits for input, so a silent chat costs no processor time.
#include "door/console/chat.h"

#include "door/console/status_bar.h"
#include "door/console/sysop_keys.h"
#include "door/io/door_clock.h"
#include "door/io/file_display.h"
#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/keys/key_wait.h"
#include "door/keys/screen_probe.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

bool inChat = false;
uint8_t chatScreenBuffer[4000] = {};
uint8_t chatLineBuffer[640] = {};

namespace {

using platform::Text;

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kCr = 13;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kSpace = 32;

constexpr int kLastColumn = 80;
constexpr int kTypedColumns = 79;  // a row holds 79 characters; column 80 triggers the wrap
constexpr int kKeptRows = 4;       // rows a half keeps at its top when it scrolls
constexpr int kRowsPerHalf = 10;
constexpr int32_t kStatusRefreshSeconds = 60;

struct Half {
    int16_t firstRow;
    int16_t bottomRow;
    int16_t colour;
};
constexpr Half kSysopHalf = {1, 10, 15};    // white
constexpr Half kCallerHalf = {12, 21, 11};  // light cyan

const Half& halfOf(ChatSide side) { return side == ChatSide::Caller ? kCallerHalf : kSysopHalf; }

struct HalfCursor {
    int16_t column;
    int16_t row;
};

struct SplitChat {
    HalfCursor sysop = {1, 1};
    HalfCursor caller = {1, 12};
    ChatSide lastSide = ChatSide::Neither;
};

// Columns 1 to 79 of a row of cells, characters only.
Text charactersOf(const uint8_t* cells) {
    Text line;
    for (int i = 0; i < kTypedColumns; ++i) line += cells[i * 2];
    return line;
}

// ---------------------------------------------------------------- split-screen chat

void drawSplitLayout() {
    doorWrite("\f");
    doorGotoXY(1, 11);
    doorSetColor(14, 0);
    for (int i = 0; i < kLastColumn; ++i) doorWrite("\xCD");
    doorGotoXY(33, 11);
    doorWrite("[");
    doorSetColor(10, 0);
    doorWrite(" Chat Mode ");
    doorSetColor(14, 0);
    doorWrite("]");
    doorGotoXY(1, 1);
    doorSetColor(15, 0);
}

// Down one row in the half, scrolling it when the row passes the half's bottom.
void nextRow(ChatSide side, HalfCursor& at) {
    const Half& half = halfOf(side);
    ++at.row;
    at.column = 1;
    if (at.row > half.bottomRow) {
        chatScrollHalf(side);
        at.row = static_cast<int16_t>(half.firstRow + kKeptRows);
    }
}

void wrapWord(ChatSide side, HalfCursor& at, uint8_t key) {
    saveScreenRect(1, at.row, kLastColumn, at.row, chatLineBuffer);
    Text line = charactersOf(chatLineBuffer);
    Text carry;
    chatWrapWord(line, carry, key);
    nextRow(side, at);
    doorGotoXY(at.column, at.row);
    doorWrite(carry);
    at.column = static_cast<int16_t>(carry.length() + 1);
}

// One key for one side; false when it ends the chat.
bool handleSplitKey(SplitChat& chat, ChatSide side, uint8_t key) {
    HalfCursor& at = side == ChatSide::Caller ? chat.caller : chat.sysop;
    ChatStep step = splitChatStep(side, chat.lastSide, key, at.column);
    if (step.switchSide) {
        chat.lastSide = side;
        doorSetColor(halfOf(side).colour, 0);
        doorGotoXY(at.column, at.row);
    }
    switch (step.action) {
        case ChatKeyAction::Ignore:
            break;
        case ChatKeyAction::EndChat:
            return false;
        case ChatKeyAction::NewLine:
            nextRow(side, at);
            doorGotoXY(at.column, at.row);
            break;
        case ChatKeyAction::Backspace:
            doorWrite("\b \b");
            --at.column;
            break;
        case ChatKeyAction::Put:
            doorWrite(Text::of(key));
            ++at.column;
            break;
        case ChatKeyAction::WrapWord:
            wrapWord(side, at, key);
            break;
    }
    return true;
}

void runSplitChat() {
    drawSplitLayout();
    SplitChat chat;
    for (;;) {
        bool keyWaiting = platform::keyPressed();
        if (!keyWaiting && !(isRemote() && callerByteReady())) {
            // A caller who hangs up during the chat frees the node at once: the key wait's
            // carrier test, which a new wait begins with, ends the call with its message.
            if (isRemote() && !comCarrier()) doorReadKey();
            continue;
        }
        const DoorKey key = doorReadKeyWithSource();
        const ChatSide side = key.source == KeySource::caller ? ChatSide::Caller : ChatSide::Sysop;
        if (!handleSplitKey(chat, side, key.key)) return;
    }
}

// ---------------------------------------------------------------- line chat

void blankLine() {
    doorWriteLn("");
    doorWriteLn("");
}

// One key for one side of the line chat; false when it ends the chat.
bool handleLineKey(ChatSide side, uint8_t key) {
    if (side == ChatSide::Sysop && key == 0) return true;  // a hot key, already handled
    if (side == ChatSide::Sysop && key == kEsc) return false;
    if (key == kCr) {
        blankLine();
    } else if (key == kSpace || key == kBackspace) {
        doorWrite(Text::of(key));
    } else {
        chatPutWrapped(key);
    }
    return true;
}

void runLineChat(int64_t minuteStart) {
    doorWriteLn("");
    doorWriteLn("Chat mode entered..........");
    doorWriteLn("");
    for (;;) {
        if (isRemote() && !comCarrier()) platform::endProgram(0);
        const int64_t now = steadySeconds();
        if (now - minuteStart > kStatusRefreshSeconds) {
            drawStatusBar(false);
            minuteStart = now;
        }
        if (platform::keyPressed() && !handleLineKey(ChatSide::Sysop, readSysopKey())) return;
        if (isRemote() && callerByteReady()) {
            handleLineKey(ChatSide::Caller, takeCallerByte());
        }
    }
}

}  // namespace

ChatStep splitChatStep(ChatSide side, ChatSide lastSide, uint8_t key, int column) {
    if (key == kFormFeed || (side == ChatSide::Sysop && key == 0)) return {false, ChatKeyAction::Ignore};
    bool switchSide = lastSide != side;
    if (side == ChatSide::Sysop && key == kEsc) return {switchSide, ChatKeyAction::EndChat};
    if (key == kCr || (key == kSpace && column == kTypedColumns)) {
        return {switchSide, ChatKeyAction::NewLine};
    }
    if (key == kBackspace) {
        return {switchSide, column != 1 ? ChatKeyAction::Backspace : ChatKeyAction::Ignore};
    }
    return {switchSide, column != kLastColumn ? ChatKeyAction::Put : ChatKeyAction::WrapWord};
}

void chatWrapWord(Text& line, Text& carry, uint8_t key) {
    carry.clear();
    if (key == kSpace) return;  // the space is dropped: the new row starts clean
    int lastSpace = 0;          // 1-based column, 0 for none
    for (int i = line.length(); i >= 1; --i) {
        if (line[i - 1] == kSpace) {
            lastSpace = i;
            break;
        }
    }
    if (lastSpace == 0) {
        doorWriteLn("");
        carry = Text::of(key);
        return;
    }
    // From the cursor in column 80 back to the space: the partial word and the space go.
    for (int i = 0; i < line.length() - lastSpace + 1; ++i) doorWrite("\b \b");
    carry = line.sub(lastSpace);
    carry += key;
    line.setLength(lastSpace - 1);
}

void chatScrollHalf(ChatSide side) {
    const Half& half = halfOf(side);
    int keptFrom = half.bottomRow - kKeptRows + 1;
    saveScreenRect(1, keptFrom, kLastColumn, half.bottomRow, chatLineBuffer);
    doorGotoXY(1, half.firstRow);
    for (int i = 0; i < kRowsPerHalf; ++i) doorWriteLn("\x1b[K");
    doorGotoXY(1, half.firstRow);
    doorSetColor(half.colour, 0);
    // No line ends: the wrap after column 80 lays the kept rows out on the half's top rows.
    for (int i = 0; i < kKeptRows * kLastColumn; ++i) doorWrite(Text::of(chatLineBuffer[i * 2]));
}

void chatPutWrapped(uint8_t key) {
    if (platform::conWhereX() != kLastColumn) {
        doorWrite(Text::of(key));
        return;
    }
    // The row's screen row: the door window starts at the top of the screen.
    saveScreenRect(1, platform::conWhereY(), kTypedColumns, platform::conWhereY(), chatLineBuffer);
    Text line = charactersOf(chatLineBuffer);
    int lastSpace = 0;  // column 1 is not looked at: a word there has nowhere to go
    for (int column = kTypedColumns; column >= 2; --column) {
        if (line[column - 1] == kSpace) {
            lastSpace = column;
            break;
        }
    }
    if (lastSpace == 0) {
        doorWrite(Text::of(key));  // column 80; the console wraps after it
        return;
    }
    for (int i = 0; i < kTypedColumns - lastSpace; ++i) doorWrite("\b \b");
    doorWriteLn(" ");
    for (int column = lastSpace + 1; column <= kTypedColumns; ++column) {
        doorWrite(Text::of(line[column - 1]));
    }
    doorWrite(Text::of(key));
}

void runChat() {
    inChat = true;
    const int64_t minuteStart = steadySeconds();
    int column = platform::conWhereX();
    int row = platform::conWhereY();
    int16_t foreground = static_cast<int16_t>(currentForeground());
    int16_t background = static_cast<int16_t>(currentBackground());
    saveScreenRect(1, 1, 80, 25, chatScreenBuffer);

    bool graphicsBefore = session.graphicsMode;
    bool split = graphicsBefore || doorDetectAnsi();
    if (split) {
        session.graphicsMode = true;
        runSplitChat();
    } else {
        runLineChat(minuteStart);
    }

    inChat = false;
    if (!split) {
        doorWriteLn("");
        doorWriteLn("Chat mode ended..........");
        platform::delayMs(1000);
    }
    doorSetColor(foreground, background);
    doorClearScreen();
    replayScreen(chatScreenBuffer);
    doorSetColor(foreground, background);
    doorWrite(" \b");
    doorGotoXY(static_cast<int16_t>(column), static_cast<int16_t>(row));
    session.graphicsMode = graphicsBefore;
}

}  // namespace door
