/*
 * Writes a wall that has already been read to an open stream, as a terminal listing, a JSON
 * document or an HTML page. The three writers share forEachLogRecord, which parses the post log
 * and hands over one record at a time, so the log is not held in memory. Text stays in code page
 * 437 until it is written and is converted on the way out. Write errors are not checked here; they
 * stay in the stream's error flag for the caller to test at the end.
 */
#include "wall/wall_export.h"

#include <string>

#include "app/wall_care.h"
#include "app/wall_json.h"
#include "door/door.h"

namespace wall {

using platform::Text;

namespace {

constexpr char kLogName[] = "TAVORIN.LOG";

// One record of the post log: a rule of 79 "═", " On DATE At TIME NAME Wrote this:", one to
// three lines, a rule.
struct LogRecord {
    Text date;
    Text time;
    Text name;
    Text lines[3];
    int lineCount = 0;
};

// Cuts the header from both ends, so a name may itself hold spaces or " At ". In " On 07-04-95 At
// 14:03:27 Bob Wrote this:" the first " At " is at 12, which gives the date at 4 to 11, the time
// at 16 to 23 and the name at 25 to 27. The record is filled in only once the whole line has
// matched.
bool parseLogHeader(const Text& line, LogRecord& record) {
    const Text tail = " Wrote this:";
    const size_t found = line.view().find(" At ", 4);
    if (line.sub(0, 4) != " On " || found == std::string_view::npos) return false;
    const int at = static_cast<int>(found);
    int timeEnd = at + 4;
    while (timeEnd < line.length() && line[timeEnd] != ' ') ++timeEnd;
    const int nameStart = timeEnd + 1;
    const int nameEnd = line.length() - tail.length();
    // Without the first test a line too short for both time and tail would give a negative name
    // length. Equal positions pass and mean an empty name.
    if (nameEnd < nameStart || line.sub(nameEnd) != tail) return false;
    record.date = line.sub(4, at - 4);
    record.time = line.sub(at + 4, timeEnd - at - 4);
    record.name = line.sub(nameStart, nameEnd - nameStart);
    return true;
}

// Calls `each` for every whole record of the log, oldest first; false when there is no log.
template <typename Each>
bool forEachLogRecord(Each each) {
    door::store::InputFile input;
    if (door::store::openSaved(input, kLogName) != 0) return false;  // never through a link
    const Text rule = Text::repeat(0xCD, 79);
    LogRecord record;
    // After a rule inRecord is set and a header is awaited; headed is set once that header has
    // been parsed. Text outside these states is skipped.
    bool inRecord = false;
    bool headed = false;
    Text line;
    while (door::peekByte(input.source) >= 0) {
        if (door::store::readLine(input, line) != 0) break;
        if (line == rule) {
            // A record is handed over only at its closing rule, so one cut off at the end of the
            // log is left out. The same rule also starts a new record: when the next one brings
            // its own opening rule, headed is still false and nothing is delivered twice.
            if (inRecord && headed) each(record);
            inRecord = true;
            headed = false;
            record = LogRecord{};
            continue;
        }
        if (!inRecord) continue;
        if (!headed) {
            headed = parseLogHeader(line, record);
            // A line after a rule that is no header ends the attempt, and lines are passed over
            // until the next rule.
            inRecord = headed;
            continue;
        }
        // lines has room for three; a fourth line before the rule is dropped.
        if (record.lineCount < 3) record.lines[record.lineCount++] = door::filterText(line, false);
    }
    door::store::closeInput(input);
    // True says that the log could be opened, not that it held a record.
    return true;
}

std::string utf8(const Text& text) {
    // No code page 437 character needs more than three bytes in UTF-8, so even a full Text fits.
    char bytes[Text::kCapacity * 3];
    return std::string(bytes, static_cast<size_t>(app::cp437ToUtf8(text, bytes, sizeof bytes)));
}

std::string forTerminal(const Text& text, bool asUtf8) { return asUtf8 ? utf8(text) : std::string(text.view()); }

void put(std::FILE* out, const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); }

// The buffer is static and reused, so length and full must be reset before each string.
void putJsonString(std::FILE* out, const Text& text) {
    static app::JsonText json;
    json.length = 0;
    json.full = false;
    json.addString(text);
    put(out, std::string(json.view()));
}

std::string htmlEscaped(const Text& text) {
    std::string out;
    // Escaping after the conversion is sound because every byte of a multi-byte UTF-8 character is
    // 0x80 or above and cannot match one of these five.
    for (char c : utf8(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Splits a DOS text attribute into CSS classes: the low four bits are the foreground, the next
// three the background, the top bit blinking. 0x9E gives "f14 b1 bl". Background 0 gets no class,
// so the page's black shows through. The text must already be escaped.
std::string span(uint8_t attribute, const std::string& escaped) {
    std::string classes = "f" + std::to_string(attribute & 0x0F);
    if ((attribute & 0x70) != 0) classes += " b" + std::to_string((attribute >> 4) & 7);
    if (attribute & 0x80) classes += " bl";
    return "<span class=\"" + classes + "\">" + escaped + "</span>";
}

// A post as the ANSI screen shows it: the header, the three lines in their colours, the footer.
std::string htmlPost(const app::WallPost& post) {
    const Text rule9 = Text::repeat(0xCD, 9);
    // Pads the header to the footer's 78 columns: 11 for the rule and bracket, 6 for "From: ", the
    // name, 2 for " ]", then the fill. "Bob" leaves 56. A name longer than 59 gets no fill.
    const int fill = 59 - post.name.length();
    std::string html = "<pre class=\"post\"> " + span(0x0F, htmlEscaped(rule9 + "[ ")) + span(0x0A, "From: ") +
                       span(post.nameAttribute, htmlEscaped(post.name)) +
                       span(0x0F, htmlEscaped(" ]" + Text::repeat(0xCD, fill > 0 ? fill : 0))) + "\n";
    for (const app::PostLine& line : post.lines) {
        html += " ";
        for (int r = 0; r < line.runCount; ++r)
            html += span(line.runs[r].attribute, htmlEscaped(line.text.sub(line.runs[r].start, line.runs[r].length)));
        html += "\n";
    }
    return html + " " + span(0x0F, htmlEscaped(Text::repeat(0xCD, 78))) + "</pre>\n";
}

// Indexed by the attribute's colour number, so the order must stay. The first eight entries also
// serve as backgrounds.
constexpr const char* kPalette[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                      "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                      "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

std::string htmlStyle() {
    std::string css =
        "body{background:#000;color:#aaa;margin:2em;font-family:\"DejaVu Sans Mono\",\"Cascadia Mono\","
        "Consolas,monospace}\nh1,h2{font-size:1.1em;color:#55ffff;font-weight:normal}\n"
        "pre{font-family:inherit;line-height:1.2;margin:0 0 1em 0;white-space:pre}\n"
        ".note{color:#555}\n.bl{animation:blink 1s steps(1) infinite}\n@keyframes blink{50%{color:transparent}}\n";
    for (int i = 0; i < 16; ++i) css += ".f" + std::to_string(i) + "{color:" + kPalette[i] + "}\n";
    for (int i = 0; i < 8; ++i) css += ".b" + std::to_string(i) + "{background:" + kPalette[i] + "}\n";
    return css;
}

}  // namespace

// A null closedLine means that the wall is open. The other two writers ask wallClosed themselves.
void writeList(const app::Wall& wall, const Text* closedLine, bool withLog, bool asUtf8, std::FILE* out) {
    if (wall.count == 0) put(out, "The wall is empty: no post has been saved yet.\n");
    for (int p = 0; p < wall.count; ++p) {
        const app::WallPost& post = wall.posts[p];
        // The number printed counts from 1 and is the one the remove command takes.
        put(out, std::to_string(p + 1) + ". " + forTerminal(post.name, asUtf8) +
                     (post.shown ? "  (shown to callers)\n" : "  (kept, not shown: callers see posts 1 and 2)\n"));
        for (const app::PostLine& line : post.lines) put(out, "   " + forTerminal(line.text, asUtf8) + "\n");
    }
    if (closedLine != nullptr) put(out, "The wall is closed for posts; callers read: " + forTerminal(*closedLine, asUtf8) + "\n");
    if (!withLog) return;
    put(out, "\nPost log (TAVORIN.LOG), oldest first:\n");
    const bool there = forEachLogRecord([&](const LogRecord& record) {
        put(out, std::string(record.date.view()) + " " + std::string(record.time.view()) + "  " +
                     forTerminal(record.name, asUtf8) + "\n");
        for (int i = 0; i < record.lineCount; ++i) put(out, "   " + forTerminal(record.lines[i], asUtf8) + "\n");
    });
    if (!there) put(out, "   (no post log: the door keeps one when started with LOG)\n");
}

void writeJson(const app::Wall& wall, bool withLog, std::FILE* out) {
    static app::JsonText json;
    Text closedLine;
    const bool closed = app::wallClosed(closedLine);
    put(out, std::string("{\"version\":1,\"closed\":") + (closed ? "true" : "false") + ",\"closedLine\":");
    if (closed) {
        putJsonString(out, closedLine);
    } else {
        put(out, "null");
    }
    put(out, ",\"posts\":[");
    for (int p = 0; p < wall.count; ++p) {
        // The buffer is emptied for each post and written out at once, so it has to hold one post
        // rather than the whole wall.
        json.length = 0;
        json.full = false;
        json.add(p > 0 ? ",\n{" : "\n{");
        app::addPostMembers(json, wall.posts[p]);
        json.add("}");
        put(out, std::string(json.view()));
    }
    put(out, "]");
    if (withLog) {
        put(out, ",\"log\":[");
        // Captured by reference, so it keeps its value from one record to the next and only later
        // records get a comma in front.
        bool first = true;
        forEachLogRecord([&](const LogRecord& record) {
            put(out, first ? "\n{\"date\":" : ",\n{\"date\":");
            first = false;
            putJsonString(out, record.date);
            put(out, ",\"time\":");
            putJsonString(out, record.time);
            put(out, ",\"name\":");
            putJsonString(out, record.name);
            put(out, ",\"lines\":[");
            for (int i = 0; i < record.lineCount; ++i) {
                if (i > 0) put(out, ",");
                putJsonString(out, record.lines[i]);
            }
            put(out, "]}");
        });
        put(out, "]");
    }
    put(out, "}\n");
}

void writeHtml(const app::Wall& wall, bool withLog, std::FILE* out) {
    put(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>TAVORIN wall</title>\n<style>\n" + htmlStyle() + "</style>\n</head>\n<body>\n<h1>TAVORIN wall</h1>\n");
    int shown = 0;
    for (int p = 0; p < wall.count; ++p) {
        // Posts kept but not shown to callers are left out, and shown counts only those written. A
        // wall with nothing but hidden posts therefore reads "No post yet."
        if (!wall.posts[p].shown) continue;
        put(out, htmlPost(wall.posts[p]));
        ++shown;
    }
    if (shown == 0) put(out, "<p class=\"note\">No post yet.</p>\n");
    Text closedLine;
    if (app::wallClosed(closedLine)) put(out, "<p class=\"f14\">" + htmlEscaped(closedLine) + "</p>\n");
    if (withLog) {
        put(out, "<h2>Every post</h2>\n");
        forEachLogRecord([&](const LogRecord& record) {
            std::string html = "<pre class=\"log\">" +
                               span(0x08, htmlEscaped(record.date + " " + record.time)) + " " +
                               span(0x0C, htmlEscaped(record.name)) + "\n";
            for (int i = 0; i < record.lineCount; ++i) html += " " + span(0x0B, htmlEscaped(record.lines[i])) + "\n";
            put(out, html + "</pre>\n");
        });
    }
    put(out, "</body>\n</html>\n");
}

}  // namespace wall
