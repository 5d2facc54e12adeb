#!/usr/bin/env python3
"""Lists the functions of platform/, door/ and app/ longer than 80 lines (opening brace to
closing brace); exit status 1 if there are any. A function that is better read whole says so in
the comment right above it, in a line with "Kept whole:" and the reason:

    // Kept whole: one pass over the table, each row's cases side by side.

Comments, string literals and character literals are blanked before the braces are counted."""
import pathlib
import re
import sys

LIMIT = 80
MARK = "Kept whole:"
CONTROL = re.compile(r"^\s*(if|for|while|switch|catch|do|else)\b")
SCOPE = re.compile(r"(^|[\s;}])(namespace|class|struct|union|enum)\b[^()]*$")


def strip(text):
    """Comments and literals blanked, line breaks kept, so offsets keep their line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path):
    raw = path.read_text(encoding="utf-8", errors="replace")
    text = strip(raw)
    lines = raw.split("\n")
    stack = []  # per open brace: "scope", "function" or "block"
    head_start = 0
    starts = []
    for i, c in enumerate(text):
        if c == "{":
            head = text[head_start:i]
            in_function = "function" in stack
            if in_function:
                kind = "block"
            elif SCOPE.search(head.replace("\n", " ")):
                kind = "scope"
            elif ")" in head and not CONTROL.match(head) and not head.rstrip().endswith("="):
                kind = "function"
            else:
                kind = "block"
            stack.append(kind)
            if kind == "function":
                starts.append((i, head))
            head_start = i + 1
        elif c == "}":
            kind = stack.pop() if stack else "block"
            if kind == "function":
                begin, head = starts.pop()
                first = text.count("\n", 0, begin)
                last = text.count("\n", 0, i)
                yield first, last, head
            head_start = i + 1
        elif c == ";":
            head_start = i + 1


def marked(lines, first_line_of_head):
    """A comment block right above the function's first line holds the mark."""
    j = first_line_of_head - 1
    while j >= 0 and lines[j].strip().startswith("//"):
        if MARK in lines[j]:
            return True
        j -= 1
    return False


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    found = 0
    for top in ("platform", "door", "app"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            lines = path.read_text(encoding="utf-8", errors="replace").split("\n")
            for first, last, head in functions(path):
                length = last - first + 1
                if length <= LIMIT:
                    continue
                # The head's first line of code (comments above it are blank in the head).
                head_first = first - head.count("\n")
                for segment in head.split("\n")[:-1]:
                    if segment.strip():
                        break
                    head_first += 1
                if marked(lines, head_first):
                    continue
                name = " ".join(head.split())[-90:]
                print(f"{path.relative_to(root)}:{head_first + 1}: {length} lines: {name}")
                found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
