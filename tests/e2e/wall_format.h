// The wall's file formats as the tests expect them: message blocks, message files after a post,
// and CR LF lines.
#pragma once

#include <string>
#include <vector>

namespace e2e {

using Lines = std::vector<std::string>;

inline const std::string kCrLf = "\r\n";

inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// CP437 "═" in the files, U+2550 on a screen.
inline std::string dbl(int n) { return repeat("\xCD", n); }
// The header's fill: names of up to 59 bytes make it 79 columns.
inline std::string fill(const std::string& name) { return dbl(name.size() < 59 ? 59 - int(name.size()) : 0); }

inline Lines ansiBlock(const std::string& name, const Lines& text) {
  return {"\x1b[0;1m " + dbl(9) + "[ \x1b[0;1;32mFrom: \x1b[0;1;31m" + name + " \x1b[0;1m]" + fill(name) + "\x1b[0;1;36m",
          " " + text[0], " " + text[1], " " + text[2], "\x1b[0;1m " + dbl(78)};
}

inline Lines plainBlock(const std::string& name, const Lines& text) {
  return {" " + dbl(9) + "[ From: " + name + " ]" + fill(name), " " + text[0], " " + text[1], " " + text[2],
          " " + dbl(78)};
}

inline std::string joinCrLf(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + kCrLf;
  return out;
}

// A file's CR LF lines; a last line without its CR LF is marked.
inline Lines splitCrLf(const std::string& text) {
  Lines lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(kCrLf, at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A message file's lines after a post on top of `old` (empty: the first post).
inline Lines afterPost(const Lines& block, const Lines& old) {
  Lines out = block;
  if (old.empty()) return out;
  out.push_back("");
  for (size_t i = 0; i < 11; ++i) out.push_back(i < old.size() ? old[i] : "");
  return out;
}

// The same for whole files: the message file after a post on top of the file `old`.
inline std::string afterPost(const Lines& block, const std::string& old) {
  return joinCrLf(afterPost(block, splitCrLf(old)));
}

}  // namespace e2e
