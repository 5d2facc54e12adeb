// The wall's posts as JSON, for the export and for the hook a post starts. A post is
//   {"name":"Bob","lines":["one","two","three"],
//    "colors":{"name":[{"text":"Bob","fg":12,"bg":0}],
//              "lines":[[{"text":"one","fg":11,"bg":0}],[...],[...]]},
//    "shown":true}
// with text in UTF-8 (code page 437 translated, its line drawing included), the colours as PC
// colour numbers (fg 0-15, bg 0-7, "blink":true only when set), and <, >, & and every control
// character written as \u escapes, so the text is safe inside HTML too.
#pragma once

#include <string_view>

#include "app/wall_posts.h"
#include "platform/text.h"

namespace app {

// A JSON text built in a fixed buffer; what does not fit is left out and `full` set.
struct JsonText {
    static constexpr int kCapacity = 24576;
    char bytes[kCapacity];
    int length = 0;
    bool full = false;

    void add(std::string_view raw);
    void addNumber(long long value);
    // A JSON string of code page 437 bytes.
    void addString(const platform::Text& cp437);
    std::string_view view() const { return std::string_view(bytes, static_cast<size_t>(length)); }
};

// The post's members, "name" to "shown", without the braces around them (a caller may add its
// own members).
void addPostMembers(JsonText& json, const WallPost& post);

// Code page 437 bytes in UTF-8, appended to `out` (at most `capacity` bytes); gives the length.
int cp437ToUtf8(const platform::Text& text, char* out, int capacity);

}  // namespace app
