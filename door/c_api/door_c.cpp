// The C API: each function a thin call of the C++ one. Texts the runtime gives out are copied
// into a buffer of each function's own, so the pointer stays valid for the door.
#include "tavorin/door_c.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "door/door.h"

namespace {

using platform::Text;

// Set by keyCode on each key handed to C and read by tavorin_key_from_caller, which answers 0
// until a first key has come. A wait that times out leaves it as it was, so the answer is about
// the last key, not the last wait.
door::KeySource lastKeySource = door::KeySource::sysop;

// Folds a two-part key into one int. A key with scan code 68 becomes TAVORIN_KEY_EXTENDED + 68;
// with scan code 0 the character itself is returned, so Enter gives 13.
int keyCode(const door::DoorKey& key) {
    lastKeySource = key.source;
    return key.scanCode != 0 ? TAVORIN_KEY_EXTENDED + key.scanCode : key.key;
}

// C callers may pass null for a text. Both helpers turn it into an empty one, since building a
// string_view from a null pointer is undefined. viewOf copies nothing, so the caller's bytes must
// outlive the call.
Text textOf(const char* text) { return text != nullptr ? Text(text) : Text(); }
std::string_view viewOf(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// A text handed out to C: NUL-terminated in a buffer of the caller's function.
struct CText {
    // One byte beyond the longest Text, for the closing NUL. Each function keeps its CText static,
    // so its next call overwrites the text that an earlier pointer shows.
    char bytes[Text::kCapacity + 1] = {};
    const char* of(const Text& text) {
        std::memcpy(bytes, text.data(), static_cast<size_t>(text.length()));
        bytes[text.length()] = '\0';
        return bytes;
    }
};

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// A null set gives the default SaveNames, and a null name within a set becomes an empty string.
door::store::SaveNames saveNamesOf(const tavorin_save_names* names) {
    door::store::SaveNames set;
    if (names == nullptr) return set;
    set.lock = orEmpty(names->lock);
    set.journal = orEmpty(names->journal);
    set.journalTemp = orEmpty(names->journal_temp);
    set.badJournal = orEmpty(names->bad_journal);
    set.folder = orEmpty(names->folder);
    static_assert(TAVORIN_SAVE_MAX_FILES == door::store::kMaxSetFiles);
    // The list ends at the first null name or after kMaxSetFiles entries, so a full list needs no
    // terminator. The assertion above keeps the C array and the C++ one the same size.
    for (int i = 0; i < door::store::kMaxSetFiles && names->files[i].name != nullptr; ++i)
        set.files[i] = {names->files[i].name, orEmpty(names->files[i].temp_name)};
    return set;
}

// The text files open for the C door: a few, in place.
constexpr int kTextFiles = 4;
struct TextSlot {
    door::store::InputFile file;
    bool open = false;
};
// The handle given to C is the address of a slot here, so nothing is allocated and a handle must
// not be freed by the door.
TextSlot textSlots[kTextFiles];

// Takes the first free slot and opens the file with the given function. Null means either that the
// open failed or that all four slots are in use.
tavorin_text_file* openText(int (*open)(door::store::InputFile&, const Text&), const char* name) {
    for (TextSlot& slot : textSlots) {
        if (slot.open) continue;
        // Clears what the slot's previous file left behind before it is used again.
        slot.file = {};
        if (open(slot.file, textOf(name)) != 0) return nullptr;
        // Marked only after the open succeeded, so a failed one leaves the slot free.
        slot.open = true;
        return reinterpret_cast<tavorin_text_file*>(&slot);
    }
    return nullptr;
}

int openPlain(door::store::InputFile& file, const Text& name) { return door::store::openInput(file, name); }
int openSetFile(door::store::InputFile& file, const Text& name) { return door::store::openSaved(file, name); }

TextSlot* slotOf(tavorin_text_file* file) { return reinterpret_cast<TextSlot*>(file); }

// Unlike text files, save files have no table here: the handle is the address of the store's own
// OutputFile, and these two casts must stay each other's inverse.
door::store::OutputFile& fileOf(tavorin_save_file* file) { return *reinterpret_cast<door::store::OutputFile*>(file); }
tavorin_save_file* handleOf(door::store::OutputFile& file) { return reinterpret_cast<tavorin_save_file*>(&file); }

}  // namespace

extern "C" {

int tavorin_run(int argc, char** argv, tavorin_door_fn door) { door::run(argc, argv, door); }
void tavorin_exit(int code) { platform::endProgram(code); }
void tavorin_set_title(const char* title) { door::doorSetTitle(textOf(title)); }

const char* tavorin_arg(int index) {
    static CText text;
    // Index 0 and paramCount() are both valid: with two parameters, 0 to 2 are looked up, while -1
    // and 3 give an empty string.
    return text.of(index >= 0 && index <= platform::paramCount() ? platform::paramStr(index) : Text());
}
int tavorin_arg_count(void) { return platform::paramCount(); }

void tavorin_write(const char* text) { door::doorWrite(viewOf(text)); }
void tavorin_writeln(const char* text) { door::doorWriteLn(viewOf(text)); }

// A percent sign in the format starts a conversion, so text that comes from a user belongs in
// tavorin_write.
void tavorin_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    door::doorVPrintf(format, args);
    va_end(args);
}

void tavorin_set_color(int foreground, int background) {
    // Only the low four bits count: 17 becomes 1.
    door::doorSetColor(static_cast<int16_t>(foreground & 15), static_cast<int16_t>(background & 15));
}
void tavorin_goto_xy(int column, int row) { door::doorGotoXY(static_cast<int16_t>(column), static_cast<int16_t>(row)); }
void tavorin_clear_screen(void) { door::doorClearScreen(); }
void tavorin_clear_line(void) { door::doorClearLine(); }
void tavorin_repeat(int character, int count) { door::doorRepeat(static_cast<uint8_t>(character), count); }
void tavorin_bell(void) { door::doorBell(); }

int tavorin_show_file(const char* name, int paging) {
    const Text file = textOf(name);
    // The result tells only whether the file was there; 0 says nothing about how much of it was
    // shown.
    if (!door::fileExists(file)) return 1;
    door::doorShowFile(file, paging != 0);
    return 0;
}

int tavorin_read_key(void) { return keyCode(door::doorGetKey()); }
int tavorin_key_waiting(void) { return door::doorKeyWaiting() ? 1 : 0; }
int tavorin_read_key_for(long milliseconds) {
    // Clamped before the narrowing cast: -5 waits 0 ms, and 3000000000, where long is 64 bits,
    // becomes 2147483647 instead of turning negative.
    const long bounded = milliseconds < 0 ? 0 : milliseconds > INT32_MAX ? INT32_MAX : milliseconds;
    const auto key = door::doorReadKeyFor(static_cast<int32_t>(bounded));
    return key ? keyCode(*key) : TAVORIN_NO_KEY;
}
int tavorin_key_from_caller(void) { return lastKeySource == door::KeySource::caller ? 1 : 0; }
int tavorin_get_answer(const char* answers) { return door::doorGetAnswer(viewOf(answers)); }

int tavorin_input_line(char* buffer, int max_length, const tavorin_input_options* options) {
    door::InputLineOptions cpp;
    if (options != nullptr) {
        cpp.initial = viewOf(options->initial);
        cpp.mask = static_cast<uint8_t>(options->mask);
        cpp.colourCodes = options->colour_codes != 0;
    }
    const std::string line = door::doorInputLine(max_length, cpp);
    // With no buffer the line is still read from the user, and only its length is returned.
    if (buffer == nullptr) return static_cast<int>(line.size());
    // The buffer needs room for the whole line and its NUL: a line of 10 characters writes 11
    // bytes.
    std::memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = '\0';
    return static_cast<int>(line.size());
}

const char* tavorin_user_name(void) {
    static CText text;
    return text.of(door::session.userName);
}
const char* tavorin_first_name(void) {
    static CText text;
    return text.of(door::session.firstName);
}
const char* tavorin_user_alias(void) {
    static CText text;
    return text.of(door::session.userAlias);
}
const char* tavorin_user_location(void) {
    static CText text;
    return text.of(door::session.userLocation);
}
const char* tavorin_bbs_name(void) {
    static CText text;
    return text.of(door::session.bbsName);
}
int tavorin_security_level(void) { return door::session.securityLevel; }
int tavorin_node_number(void) { return door::session.nodeNumber; }
int tavorin_minutes_left(void) { return door::minutesRemaining(); }
int tavorin_minutes_on(void) { return door::minutesOn(); }
int tavorin_is_ansi(void) { return door::session.graphicsMode ? 1 : 0; }
int tavorin_detect_ansi(void) {
    if (!door::doorDetectAnsi()) return 0;
    // Stored in the session so that tavorin_is_ansi agrees from now on. A failed detection leaves
    // the mode alone rather than switching it off.
    door::session.graphicsMode = true;
    return 1;
}
int tavorin_screen_columns(void) { return door::session.screenColumns; }
int tavorin_screen_rows(void) { return door::session.screenRows; }
int tavorin_is_remote(void) { return door::isRemote() ? 1 : 0; }

long long tavorin_steady_ms(void) { return platform::steadyMs(); }
void tavorin_delay_ms(int milliseconds) { platform::delayMs(milliseconds); }

void tavorin_log(const char* text) { door::doorLog(viewOf(text)); }
void tavorin_set_log_file(const char* path) { door::doorSetLogFile(textOf(path)); }

void tavorin_save_begin(const tavorin_save_names* names, const char* busy_message) {
    door::store::beginSave(saveNamesOf(names), textOf(busy_message));
}
tavorin_save_file* tavorin_save_replace(const char* name, const char* temp_name) {
    return handleOf(door::store::replaceFile(textOf(name), textOf(temp_name)));
}
tavorin_save_file* tavorin_save_append(const char* name, const char* temp_name) {
    return handleOf(door::store::appendFile(textOf(name), textOf(temp_name)));
}
void tavorin_save_write(tavorin_save_file* file, const char* text) { door::store::writeText(fileOf(file), textOf(text)); }
void tavorin_save_write_line(tavorin_save_file* file, const char* text) {
    door::store::writeLine(fileOf(file), textOf(text));
}
void tavorin_save_close(tavorin_save_file* file) { door::store::closeFile(fileOf(file)); }
void tavorin_save_commit(void) { door::store::commitSave(); }
void tavorin_save_settle(const tavorin_save_names* names) { door::store::settleEarlierSave(saveNamesOf(names)); }

tavorin_text_file* tavorin_text_open(const char* name) { return openText(openPlain, name); }
tavorin_text_file* tavorin_save_open_saved(const char* name) { return openText(openSetFile, name); }

int tavorin_text_read_line(tavorin_text_file* file, char* buffer, int size) {
    if (file == nullptr || buffer == nullptr || size <= 0) return 0;
    door::LineSource& source = slotOf(file)->file.source;
    const int next = door::peekByte(source);
    // The end of the data or a Ctrl-Z (0x1A) at the start of a line ends the file. Peeking first
    // lets an empty line return 1 with an empty buffer, while the end returns 0.
    if (next < 0 || next == 0x1A) {
        buffer[0] = '\0';
        return 0;
    }
    Text line;
    if (door::store::readLine(slotOf(file)->file, line) != 0) {
        buffer[0] = '\0';
        return 0;
    }
    // One byte is kept for the NUL: with size 80, a line of 100 gives its first 79 characters. The
    // cut part is lost, not returned by the next call.
    const int length = line.length() < size - 1 ? line.length() : size - 1;
    std::memcpy(buffer, line.data(), static_cast<size_t>(length));
    buffer[length] = '\0';
    return 1;
}

void tavorin_text_close(tavorin_text_file* file) {
    // Closing null, or a slot already closed and not reused, does nothing.
    if (file == nullptr || !slotOf(file)->open) return;
    door::store::closeInput(slotOf(file)->file);
    slotOf(file)->open = false;
}

}  // extern "C"
