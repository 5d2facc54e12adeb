/*
 * Turns a save's plan into the journal's bytes and back. buildJournal writes a title line, one
 * entry for each plan entry and a closing checksum line. readJournal tests that checksum first,
 * then walks the entries with a Reader whose position the entry readers move on. The two sides
 * share one layout, so a change to the order or form of a field in one must be made in the other.
 * A refusal is returned as a text saying what is wrong, and nullptr means that the whole journal
 * was accepted.
 */
#include "door/store/journal.h"

namespace door::store {

using platform::Text;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr char kJournalTitle[] = "TAVORIN JOURNAL 2";
constexpr int kSumLine = 12;  // "E ", 8 digits, CR LF
// The largest int32_t: number() refuses anything above it, so the casts from int64_t to int32_t in
// the entry readers lose nothing.
constexpr int64_t kMaxOffset = 0x7FFFFFFF;

// ---------------------------------------------------------------- writing

struct Writer {
    Journal& journal;
    void add(const uint8_t* bytes, int count) {
        // A full journal drops further bytes without an error. Its length is then
        // kJournalCapacity, which readJournal refuses, so a cut journal is not taken for a whole
        // one.
        for (int i = 0; i < count && journal.length < kJournalCapacity; ++i) journal.bytes[journal.length++] = bytes[i];
    }
    void add(const Text& text) { add(text.bytes(), text.length()); }
    void addLine(const Text& text) {
        add(text);
        add(reinterpret_cast<const uint8_t*>("\r\n"), 2);
    }
};

Text hex(uint32_t value) {
    Text text;
    for (int i = 0; i < 8; ++i) text += static_cast<uint8_t>("0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF]);
    return text;
}

// ---------------------------------------------------------------- reading

struct Reader {
    const Journal& journal;
    int end;  // where the checksum line begins
    int at = 0;

    // Takes the bytes up to the next CR LF and moves past it. Both bytes must lie before `end`, so
    // a line cannot run into the checksum; a lone CR or LF stays part of the text. On failure `at`
    // does not move.
    bool line(Text& text) {
        text.clear();
        int stop = at;
        while (stop + 1 < end && !(journal.bytes[stop] == kCr && journal.bytes[stop + 1] == kLf)) ++stop;
        if (stop + 1 >= end || stop - at > 255) return false;
        for (int i = at; i < stop; ++i) text += journal.bytes[i];
        at = stop + 2;
        return true;
    }
};

// Decimal numbers as the journal writes them: at most 2^31 - 1, no leading zero, one blank
// before each.
bool number(const Text& text, int& from, int64_t& value) {
    if (from >= text.length() || text[from] != ' ') return false;
    ++from;
    // One spelling for each number: " 0" and " 70" pass, " 07" does not.
    if (from + 1 < text.length() && text[from] == '0' && text[from + 1] >= '0' && text[from + 1] <= '9') return false;
    value = 0;
    int digits = 0;
    while (from < text.length() && text[from] >= '0' && text[from] <= '9') {
        // Ten digits are enough for 2147483647 and keep the sum far inside int64_t, so the range
        // can be tested once at the end.
        if (++digits > 10) return false;
        value = value * 10 + (text[from++] - '0');
    }
    return digits > 0 && value <= kMaxOffset;
}

// Takes one blank and exactly eight lower-case digits, as hex() writes them. A ninth digit is left
// unread at `from`, and the callers refuse it by comparing `from` with the line's length.
bool hexNumber(const Text& text, int& from, uint32_t& value) {
    if (from >= text.length() || text[from] != ' ') return false;
    ++from;
    value = 0;
    for (int i = 0; i < 8; ++i, ++from) {
        if (from >= text.length()) return false;
        const uint8_t c = text[from];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// True when the journal's last line is its checksum and matches everything before it.
bool intact(const Journal& journal) {
    if (journal.length < kSumLine) return false;
    // In a journal of 100 bytes the checksum line starts at 88: the text is bytes 88 to 97, CR LF
    // are 98 and 99, and the sum covers bytes 0 to 87.
    const int end = journal.length - kSumLine;
    Text line;
    for (int i = end; i < journal.length - 2; ++i) line += journal.bytes[i];
    int from = 1;
    uint32_t written = 0;
    return line[0] == 'E' && hexNumber(line, from, written) && from == line.length() &&
           journal.bytes[journal.length - 2] == kCr && journal.bytes[journal.length - 1] == kLf &&
           written == checksum(journal.bytes, end);
}

// The set's file named `name`, or nullptr.
const SetFile* setFile(const SaveNames& names, const Text& name) {
    for (const SetFile& file : names.files) {
        if (file.name != nullptr && name == file.name) return &file;
    }
    return nullptr;
}

// A temporary may bear the file's own temporary name or one of its bypass names; another file's
// temporary is refused even when it belongs to the same set.
bool ownTemporary(const SetFile& file, const Text& tempName) {
    if (file.tempName == nullptr) return false;
    if (tempName == file.tempName) return true;
    for (int n = 1; n <= kBypassNames; ++n) {
        if (tempName == bypassName(file.tempName, n)) return true;
    }
    return false;
}

bool listed(const JournalPlan& plan, const Text& name) {
    for (int i = 0; i < plan.count; ++i) {
        if (plan.entries[i].name == name) return true;
    }
    return false;
}

const char* readReplaced(Reader& reader, const Text& line, const SaveNames& names, JournalEntry& entry) {
    int from = 1;
    int64_t size = 0;
    if (!number(line, from, size) || !hexNumber(line, from, entry.sum) || from != line.length())
        return "an entry it cannot read";
    entry.size = static_cast<int32_t>(size);
    if (!reader.line(entry.tempName) || !reader.line(entry.name)) return "an entry it cannot read";
    const SetFile* file = setFile(names, entry.name);
    if (file == nullptr) return "a name that is not one of its files";
    if (!ownTemporary(*file, entry.tempName)) return "a temporary that is not the file's own";
    return nullptr;
}

const char* readAppended(Reader& reader, const Text& line, const SaveNames& names, JournalEntry& entry) {
    int from = 1;
    int64_t at = 0;
    int64_t oldSize = 0;
    int64_t length = 0;
    if (!number(line, from, at) || !number(line, from, oldSize) || !number(line, from, length) ||
        from != line.length() || !reader.line(entry.name)) {
        return "an entry it cannot read";
    }
    if (setFile(names, entry.name) == nullptr) return "a name that is not one of its files";
    // The new text may begin before the old end, as when it overwrites a closing Ctrl-Z (at 99,
    // old size 100), but not after it, which would leave a gap. The sums are made in int64_t, so
    // they cannot wrap before they are compared.
    if (at > oldSize || length > kAppendCapacity || at + length > kMaxOffset) return "a number out of range";
    // The text is taken by its length and not by lines, since it may hold CR LF itself. With the
    // reader at 40 and a length of 5, the text is bytes 40 to 44, CR LF must be 45 and 46, and
    // `end` must be at least 47. The bound is tested first so that neither index passes it.
    if (reader.at + length + 2 > reader.end || reader.journal.bytes[reader.at + length] != kCr ||
        reader.journal.bytes[reader.at + length + 1] != kLf) {
        return "an appended text of the wrong length";
    }
    entry.appended = true;
    entry.at = static_cast<int32_t>(at);
    entry.oldSize = static_cast<int32_t>(oldSize);
    entry.length = static_cast<uint16_t>(length);
    // Here textAt is an offset into the journal's own bytes; in a plan given to buildJournal it is
    // an offset into `staged`.
    entry.textAt = static_cast<uint16_t>(reader.at);
    reader.at += static_cast<int>(length) + 2;
    return nullptr;
}

const char* readRemoved(Reader& reader, const SaveNames& names, JournalEntry& entry) {
    if (!reader.line(entry.name)) return "an entry it cannot read";
    if (setFile(names, entry.name) == nullptr) return "a name that is not one of its files";
    entry.removed = true;
    return nullptr;
}

}  // namespace

// FNV-1a when `from` is 2166136261; the product wraps at 32 bits by design. Passing an earlier
// result as `from` carries the sum on, so data summed in pieces gives the same value as in one go.
uint32_t checksum(const uint8_t* bytes, int count, uint32_t from) {
    uint32_t hash = from;
    for (int i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// Replaces the extension: "WALL.Tmp" with 1 gives "WALL.T01". The search stops at a path
// separator, so "a.b/WALL" with 3 becomes "a.b/WALL.T03" and the folder's dot is left alone. Two
// digits hold `n` from 0 to 99.
Text bypassName(const Text& tempName, int n) {
    int dot = tempName.length();
    for (int i = tempName.length() - 1; i >= 0 && tempName[i] != '\\' && tempName[i] != '/'; --i) {
        if (tempName[i] == '.') {
            dot = i;
            break;
        }
    }
    return tempName.sub(0, dot) + ".T" + Text::of(static_cast<uint8_t>('0' + n / 10)) +
           Text::of(static_cast<uint8_t>('0' + n % 10));
}

void buildJournal(Journal& journal, const JournalPlan& plan, const uint8_t* staged) {
    journal.length = 0;
    Writer out{journal};
    out.addLine(kJournalTitle);
    for (int i = 0; i < plan.count; ++i) {
        const JournalEntry& entry = plan.entries[i];
        if (entry.removed) {
            out.addLine("D");
            out.addLine(entry.name);
        } else if (entry.appended) {
            out.addLine("A " + Text::number(entry.at) + " " + Text::number(entry.oldSize) + " " +
                        Text::number(static_cast<int32_t>(entry.length)));
            out.addLine(entry.name);
            out.add(staged + entry.textAt, entry.length);
            out.add(Text("\r\n"));
        } else {
            out.addLine("R " + Text::number(entry.size) + " " + hex(entry.sum));
            out.addLine(entry.tempName);
            out.addLine(entry.name);
        }
    }
    // The argument is worked out before addLine adds anything, so the sum covers exactly the bytes
    // in front of this line, as intact() expects.
    out.addLine("E " + hex(checksum(journal.bytes, journal.length)));
}

// `plan` is filled as the entries are read, so after a refusal it may hold the entries before the
// bad one; use it only when the result is nullptr.
const char* readJournal(const Journal& journal, const SaveNames& names, JournalPlan& plan) {
    plan.count = 0;
    if (journal.length >= kJournalCapacity) return "it is longer than any journal";
    if (!intact(journal)) return "its checksum does not match";
    Reader reader{journal, journal.length - kSumLine};
    Text line;
    if (!reader.line(line) || line != kJournalTitle) return "it is not a journal of this door";
    while (reader.at < reader.end) {
        if (!reader.line(line) || line.empty()) return "an entry it cannot read";
        // Tested before the slot is taken, since plan.entries[plan.count] would otherwise lie past
        // the array.
        if (plan.count == kMaxSetFiles) return "more entries than its set has files";
        JournalEntry& entry = plan.entries[plan.count];
        entry = JournalEntry{};
        const char* wrong = line[0] == 'R'   ? readReplaced(reader, line, names, entry)
                            : line[0] == 'A' ? readAppended(reader, line, names, entry)
                            : line == "D"    ? readRemoved(reader, names, entry)
                                             : "an entry it cannot read";
        if (wrong != nullptr) return wrong;
        // The new entry is not counted yet, so it is compared only with earlier ones and cannot
        // match itself. One entry for each file means that no step of the plan can undo another's
        // work on the same file.
        if (listed(plan, entry.name)) return "two entries for one file";
        ++plan.count;
    }
    return nullptr;
}

}  // namespace door::store
