#include "app/wall_json.h"

#include "door/door.h"

namespace app {

using platform::Text;

namespace {

void addRun(JsonText& json, const Text& text, uint8_t attribute) {
    json.add("{\"text\":");
    json.addString(text);
    json.add(",\"fg\":");
    json.addNumber(attribute & 0x0F);
    json.add(",\"bg\":");
    json.addNumber((attribute >> 4) & 0x07);
    if (attribute & 0x80) json.add(",\"blink\":true");
    json.add("}");
}

}  // namespace

int cp437ToUtf8(const Text& text, char* out, int capacity) {
    int length = 0;
    for (int i = 0; i < text.length(); ++i) {
        char bytes[3];
        const int n = platform::utf8Bytes(text[i] == 0 ? U' ' : platform::cp437ToUnicode(text[i]), bytes);
        if (length + n > capacity) break;
        for (int b = 0; b < n; ++b) out[length++] = bytes[b];
    }
    return length;
}

void JsonText::add(std::string_view raw) {
    if (full || length + static_cast<int>(raw.size()) > kCapacity) {
        full = true;
        return;
    }
    for (char c : raw) bytes[length++] = c;
}

void JsonText::addNumber(long long value) { add(Text::number(value).view()); }

void JsonText::addString(const Text& cp437) {
    static constexpr char kHex[] = "0123456789abcdef";
    add("\"");
    for (int i = 0; i < cp437.length(); ++i) {
        const uint8_t byte = cp437[i];
        // The text the door keeps has no control bytes; a name may, and shows them as glyphs.
        const char32_t c = byte >= 0x20 && byte < 0x7F ? char32_t(byte) : platform::cp437ToUnicode(byte);
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            add(std::string_view(escaped, 2));
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            add(std::string_view(escaped, 6));
        } else {
            char utf8[3];
            add(std::string_view(utf8, static_cast<size_t>(platform::utf8Bytes(c, utf8))));
        }
    }
    add("\"");
}

void addPostMembers(JsonText& json, const WallPost& post) {
    json.add("\"name\":");
    json.addString(post.name);
    json.add(",\"lines\":[");
    for (int i = 0; i < 3; ++i) {
        if (i > 0) json.add(",");
        json.addString(post.lines[i].text);
    }
    json.add("],\"colors\":{\"name\":[");
    addRun(json, post.name, post.nameAttribute);
    json.add("],\"lines\":[");
    for (int i = 0; i < 3; ++i) {
        const PostLine& line = post.lines[i];
        json.add(i > 0 ? ",[" : "[");
        for (int r = 0; r < line.runCount; ++r) {
            if (r > 0) json.add(",");
            addRun(json, line.text.sub(line.runs[r].start, line.runs[r].length), line.runs[r].attribute);
        }
        json.add("]");
    }
    json.add("]},\"shown\":");
    json.add(post.shown ? "true" : "false");
}

}  // namespace app
