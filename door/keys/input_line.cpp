// A line typed at a prompt, and one of a set of answers.
#include <string>
#include <vector>

#include "door/io/escape_filter.h"
#include "door/io/output.h"
#include "door/keys/key_wait.h"
#include "door/setup/text_reading.h"

namespace door {

namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 127;  // what most terminals send for the backspace key
constexpr uint8_t kCtrlX = 24;
constexpr uint8_t kCtrlY = 25;

// The line as typed: its bytes in pieces that backspace takes back one at a time. A piece is a
// printable byte, which takes a column, or a colour setting, which takes bytes but no column.
class TypedLine {
public:
    TypedLine(int maxLength, const InputLineOptions& options)
        : maxLength_(maxLength < 0 ? 0 : static_cast<size_t>(maxLength)), options_(options),
          foreground_(static_cast<int16_t>(currentForeground())),
          background_(static_cast<int16_t>(currentBackground())) {}

    const std::string& text() const { return bytes_; }

    // One raw key; true when it ended the line.
    bool take(uint8_t key) {
        using Step = EscapeReader::Step;
        switch (reader_.take(key)) {
            case Step::Pending: return false;
            case Step::Control:
                if (key == kEnter) return true;
                if (key == kBackspace || key == kDelete) eraseLast();
                if (key == kCtrlX || key == kCtrlY) while (!pieces_.empty()) eraseLast();
                return false;
            case Step::Text:
                if (fits(1)) add(std::string(1, static_cast<char>(key)), false);
                return false;
            case Step::Sequence:
                if (options_.colourCodes && reader_.colourSetting() && fits(reader_.sequence().length()))
                    add(std::string(reader_.sequence().view()), true);
                return false;
        }
        return false;
    }

private:
    struct Piece {
        size_t start;
        bool colour;
    };

    bool fits(int length) const { return bytes_.size() + static_cast<size_t>(length) <= maxLength_; }

    void add(const std::string& piece, bool colour) {
        pieces_.push_back({bytes_.size(), colour});
        bytes_ += piece;
        if (!colour && options_.mask != 0) {
            doorWrite(Text::of(options_.mask));
        } else if (!colour || options_.mask == 0) {
            doorWrite(std::string_view(piece));
        }
    }

    bool holdsColour() const {
        for (const Piece& piece : pieces_)
            if (piece.colour) return true;
        return false;
    }

    // Each colour setting of the line again, in order: on top of the colour the line began in
    // they give the colour in force (a setting may change only a part of the colour).
    void replayColour() const {
        if (options_.mask != 0) return;
        for (size_t i = 0; i < pieces_.size(); ++i) {
            if (!pieces_[i].colour) continue;
            const size_t end = i + 1 < pieces_.size() ? pieces_[i + 1].start : bytes_.size();
            doorWrite(std::string_view(bytes_).substr(pieces_[i].start, end - pieces_[i].start));
        }
    }

    void eraseLast() {
        if (pieces_.empty()) return;
        const Piece last = pieces_.back();
        pieces_.pop_back();
        bytes_.resize(last.start);
        if (last.colour) {
            doorSetColor(foreground_, background_);
            replayColour();
        } else if (!holdsColour() || options_.mask != 0) {
            doorWrite("\b \b");
        } else {
            // The blank in the colour the line began in.
            doorWrite("\b");
            doorSetColor(foreground_, background_);
            doorWrite(" \b");
            replayColour();
        }
    }

    size_t maxLength_;
    const InputLineOptions& options_;
    int16_t foreground_;
    int16_t background_;
    EscapeReader reader_;
    std::string bytes_;
    std::vector<Piece> pieces_;
};

}  // namespace

std::string doorInputLine(int maxLength, const InputLineOptions& options) {
    TypedLine line(maxLength, options);
    for (char byte : options.initial)
        if (byte != static_cast<char>(kEnter)) line.take(static_cast<uint8_t>(byte));
    while (!line.take(doorReadKey())) {
    }
    return line.text();
}

uint8_t doorGetAnswer(std::string_view answers) {
    for (;;) {
        const DoorKey key = doorGetKey();
        if (key.scanCode != 0) continue;
        for (char answer : answers)
            if (upperCase(static_cast<uint8_t>(answer)) == upperCase(key.key)) return static_cast<uint8_t>(answer);
    }
}

}  // namespace door
