// The posts on the wall, read back from the two message files: who wrote each, its three lines
// as text and the colours the ANSI form shows them in; and the message files written again
// from the posts that stay, as the saves would have left them.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

constexpr int kWallPosts = 3;    // the message files keep three blocks, newest first
constexpr int kShownPosts = 2;   // the screen files show the first two
constexpr int kBlockLines = 5;   // header, three lines, footer

// A stretch of a line's text in one PC text attribute (the colour the ANSI form gives it).
struct ColourRun {
    uint8_t attribute = 0;
    uint8_t start = 0;
    uint8_t length = 0;
};

struct PostLine {
    platform::Text text;  // code page 437, without colour settings or control bytes
    ColourRun runs[78];
    int runCount = 0;
};

struct WallPost {
    platform::Text name;
    uint8_t nameAttribute = 0x0C;  // bright red
    PostLine lines[3];
    bool shown = false;
    // The block as each message file stores it; `in...` false when that file lacks it.
    platform::Text ansiBlock[kBlockLines];
    platform::Text plainBlock[kBlockLines];
    bool inAnsi = false;
    bool inPlain = false;
};

struct Wall {
    int count = 0;
    WallPost posts[kWallPosts];
};

// The wall as the message files hold it now. Returns 0 or the DOS error of a failed read (a
// file that is not there holds no posts).
int readWall(Wall& wall);

// A post as a save of `name` and the three lines (colour settings kept) stores it.
void describePost(WallPost& post, const platform::Text& name, const platform::Text (&lines)[3]);

// Inside a save: both message files written again without post `index` (0 to count - 1), and
// the screen files rebuilt from them; with no post left, the four files are deleted, as before
// the first post.
void saveWallWithout(const Wall& wall, int index);

}  // namespace app
