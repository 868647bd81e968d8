#!/usr/bin/env python3
"""docs/formats.md covers every source the packer takes: each extension it
matches sources by, each message a text source is written in, and every
field of those messages and of the messages their fields use, each in the
table under the message's own heading ("#### package.Message").

    formats_cover_sources.py TREE [FORMATS_MD]
"""
import re
import sys

import messages as m


def message_sections(text):
    """Message name -> the text under its "#### name" heading."""
    sections = {}
    parts = re.split(r"^#### +`?([\w.]+)`?.*$", text, flags=re.M)
    for i in range(1, len(parts), 2):
        sections[parts[i]] = parts[i + 1].split("\n#")[0]
    return sections


def main():
    tree = sys.argv[1]
    path = sys.argv[2] if len(sys.argv) > 2 else tree + "/docs/formats.md"
    with open(path, encoding="utf-8") as f:
        text = f.read()
    missing = []
    for extension in m.source_extensions(tree):
        if "`" + extension not in text and extension not in text:
            missing.append("the source type " + extension)
    sources = m.typed_sources(tree)
    messages, _ = m.load_messages(tree, [p for _, p, _ in sources])
    sections = message_sections(text)
    for extension, proto, root in sources:
        if root not in messages:
            missing.append("%s (%s) is not a message of %s" % (root, extension or "", proto))
            continue
        for name in m.reachable(messages, root):
            section = sections.get(name)
            if section is None:
                missing.append("the message %s (used by %s)" % (name, root))
                continue
            for field in messages[name].field:
                if not re.search(r"^\| *`%s`" % re.escape(field.name), section, flags=re.M):
                    missing.append("the field %s of %s" % (field.name, name))
    for line in sorted(set(missing)):
        print("docs/formats.md lacks " + line)
    print("%d sources, %d messages checked" % (len(sources), len(sections)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
