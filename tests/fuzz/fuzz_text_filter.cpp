// The filter that keeps caller names and posted lines free of terminal control, on arbitrary
// bytes. Beyond the sanitizers it checks that
// - without colour nothing below 20h, no DEL and no ESC is left;
// - with colour every ESC left begins ESC "[" digits and semicolons (at most 32) "m";
// - filtering again changes nothing, and the text-only form is the coloured form filtered;
// - every printable byte outside a sequence is kept, in order (the output is a subsequence).
#include <cstddef>
#include <cstdint>

#include "door/io/escape_filter.h"

namespace {

using platform::Text;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool onlyColourSettings(const Text& text) {
    for (int i = 0; i < text.length(); ++i) {
        const uint8_t b = text[i];
        if (b != 27) {
            if (b < 0x20 || b == 0x7F) return false;
            continue;
        }
        if (text[i + 1] != '[') return false;
        int j = i + 2;
        while (j < text.length() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
        if (j >= text.length() || text[j] != 'm' || j - (i + 2) > 32) return false;
        i = j;
    }
    return true;
}

bool isSubsequence(const Text& part, const Text& whole) {
    int at = 0;
    for (int i = 0; i < whole.length() && at < part.length(); ++i)
        if (whole[i] == part[at]) ++at;
    return at == part.length();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    for (size_t start = 0; start < size; start += 255) {
        const size_t n = size - start < 255 ? size - start : 255;
        const Text input(std::string_view(reinterpret_cast<const char*>(bytes + start), n));
        const Text text = door::filterText(input, false);
        const Text coloured = door::filterText(input, true);
        for (int i = 0; i < text.length(); ++i) check(text[i] >= 0x20 && text[i] != 0x7F && text[i] != 27);
        check(onlyColourSettings(coloured));
        check(door::filterText(text, false) == text);
        check(door::filterText(coloured, true) == coloured);
        check(door::filterText(coloured, false) == text);
        check(isSubsequence(text, input));
        check(isSubsequence(coloured, input));
    }
    return 0;
}
