// The wall shown outside the door: a listing for the sysop's terminal, a JSON document and a
// self-contained HTML page, each with the post log's history when asked.
//
// The JSON document, version 1:
//   {"version":1,"closed":false,"closedLine":null,
//    "posts":[POST, ...],                      newest first, as app/wall_json.h describes one
//    "log":[{"date":"07-04-95","time":"14:03:27","name":"Bob","lines":["one","two","three"]}, ...]}
// "log" only with --log (oldest first, as the log holds them; [] without a log file).
#pragma once

#include <cstdio>

#include "app/wall_posts.h"
#include "platform/text.h"

namespace wall {

void writeList(const app::Wall& wall, const platform::Text* closedLine, bool withLog, bool utf8, std::FILE* out);
void writeJson(const app::Wall& wall, bool withLog, std::FILE* out);
void writeHtml(const app::Wall& wall, bool withLog, std::FILE* out);

}  // namespace wall
