#!/usr/bin/env python3
"""Turns a Markdown document into the shell script a reader follows: in
document order, each fenced block whose first line names a file
("# DIR/FILE" or "-- DIR/FILE", DIR one of the game folders) writes that
file (a later block of the same file replaces it), and each `sh` block
runs as it stands. The lines "tree=..." and "build=..." that name where
the reader's tree is are given this tree and build instead.

    doc_script.py DOC.md TREE BUILD > script.sh
"""
import re
import sys

FILE_LINE = re.compile(r"^(?:#|--) ((?:example|mygame)/[\w./\-]+)$")


def blocks(text):
    """(info string, lines) of every fenced block."""
    found, current, info = [], None, ""
    for line in text.split("\n"):
        if current is None:
            m = re.match(r"^```(\S*)\s*$", line)
            if m:
                current, info = [], m.group(1)
        elif line.startswith("```"):
            found.append((info, current))
            current = None
        else:
            current.append(line)
    return found


def script(text, tree, build):
    out = ["set -e"]
    files = 0
    for info, lines in blocks(text):
        m = FILE_LINE.match(lines[0]) if lines else None
        if m:
            path = m.group(1)
            out.append("mkdir -p \"$(dirname '%s')\"" % path)
            out.append("cat > '%s' <<'__DOC_BLOCK__'" % path)
            out.extend(lines[1:])
            out.append("__DOC_BLOCK__")
            files += 1
        elif info == "sh":
            for line in lines:
                line = re.sub(r"^tree=\S+", "tree=" + tree, line)
                line = re.sub(r"^build=\S+", "build=" + build, line)
                out.append(line)
    return "\n".join(out) + "\n", files


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text, files = script(f.read(), sys.argv[2], sys.argv[3])
    sys.stdout.write(text)
    sys.stderr.write("%s: %d files\n" % (sys.argv[1], files))


if __name__ == "__main__":
    main()
