// Chat between the sysop and the caller: split-screen for ANSI terminals, line chat otherwise.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace door {

extern bool inChat;
extern uint8_t chatScreenBuffer[4000];
extern uint8_t chatLineBuffer[640];

enum class ChatSide : uint8_t { Neither, Sysop, Caller };

void runChat();
void chatScrollHalf(ChatSide side);
void chatWrapWord(platform::Text& line, platform::Text& carry, uint8_t key);
void chatPutWrapped(uint8_t key);

// What one key does in a half of the split-screen chat, decided apart from its effects.
enum class ChatKeyAction : uint8_t { Ignore, EndChat, NewLine, Backspace, Put, WrapWord };
struct ChatStep {
    bool switchSide = false;  // colour and cursor go over to this side's half first
    ChatKeyAction action = ChatKeyAction::Ignore;
};
// `side` typed `key` with its cursor in `column`; `lastSide` typed before.
ChatStep splitChatStep(ChatSide side, ChatSide lastSide, uint8_t key, int column);

}  // namespace door
