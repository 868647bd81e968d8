#!/usr/bin/env python3
"""The script reference (docs/lua/) and the program agree: every function
and constant the program registers for scripts is in the reference, under
its kind, and every one the reference names is registered; each module's
page says in which scripts it is there as the program has it; what the
reference leaves out (its "Left out" table) matches something registered.

The registered names come from the sweep's game run in listing mode: each
of its scripts (game object, GUI, render) prints what it sees.

    reference_matches_program.py PROGRAM PROJECT REFERENCE...
    reference_matches_program.py --listing FILE REFERENCE...

REFERENCE: the pages, as files or folders of them.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

CONTEXTS = {"script": "game object scripts", "gui_script": "GUI scripts", "render_script": "render scripts"}
FUNCTION = re.compile(r"^### `([A-Za-z_][\w.]*)\(")
CONSTANT_ROW = re.compile(r"^\| *`([A-Za-z_][\w.]*)` *\|")
AVAILABLE = re.compile(r"^Available in: (.+?)\.?$")


def run_listing(program, project):
    """The program's "REGISTERED CONTEXT NAME KIND" lines."""
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME="", VK_UIKIT_BACKEND="headless", ASAN_OPTIONS="detect_leaks=0")
        env.pop("DISPLAY", None)
        run = subprocess.run([program, "--config=sweep.list=1", project], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=300, text=True, errors="replace")
    if run.returncode != 0:
        sys.stdout.write(run.stdout[-4000:])
        raise SystemExit("the listing run ended with %d" % run.returncode)
    return run.stdout


def registered(text):
    """Name -> (kind, set of contexts), and constant name -> value as
    listed."""
    names, values = {}, {}
    for line in text.splitlines():
        m = re.search(r"REGISTERED (\w+) (\S+) (function|constant)(?: (.*))?$", line)
        if m:
            kind, contexts = names.setdefault(m.group(2), (m.group(3), set()))
            contexts.add(m.group(1))
            if m.group(4) is not None:
                values[m.group(2)] = m.group(4)
    return names, values


def module_of(name):
    return name.split(".")[0] if "." in name else "globals"


def read_reference(paths):
    """(functions, constants, left_out, availability): name -> page;
    left-out entry -> (page, reason); module -> (page, set of contexts)."""
    functions, constants, left_out, available = {}, {}, {}, {}
    problems = []
    pages = []
    for path in paths:
        pages += sorted(glob.glob(os.path.join(path, "*.md"))) if os.path.isdir(path) else [path]
    for path in pages:
        page = os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))
        section = ""
        module = None
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("## "):
                    section = line[3:].strip()
                    continue
                if line.startswith("# ") and module is None:
                    m = re.match(r"^# `?([\w.]+)`?", line)
                    module = m.group(1) if m else None
                m = AVAILABLE.match(line)
                if m and module:
                    where = set()
                    for context, words in CONTEXTS.items():
                        if words in m.group(1):
                            where.add(context)
                    available[module] = (page, where)
                m = FUNCTION.match(line)
                if m:
                    if m.group(1) in functions:
                        problems.append("%s names %s twice (also in %s)" % (page, m.group(1), functions[m.group(1)]))
                    functions[m.group(1)] = page
                    continue
                m = CONSTANT_ROW.match(line)
                if m and section == "Constants":
                    cells = line.split("|")
                    constants[m.group(1)] = (page, cells[2].strip().strip("`") if len(cells) > 3 else "")
                elif section == "Left out" and line.startswith("| `"):
                    reason = line.split("|")[2].strip()
                    for entry in re.findall(r"`([\w.*]+)`", line.split("|")[1]):
                        left_out[entry] = (page, reason)
    return functions, constants, left_out, available, problems


def is_left_out(name, left_out):
    for entry in left_out:
        if name == entry or (entry.endswith(".*") and name.startswith(entry[:-1])):
            return entry
    return None


def same_value(listed, documented):
    """Whether a constant's value in the reference is the listed one: numbers
    by value, strings and booleans as written; other values (hashes, user
    data) are not shown by value."""
    if listed.startswith('"') or listed in ("true", "false"):
        return documented == listed
    try:
        return float(listed) == float(documented)
    except ValueError:
        return True


def compare(names, values, functions, constants, left_out, available):
    problems = []
    used_entries = set()
    for name, (kind, contexts) in sorted(names.items()):
        entry = is_left_out(name, left_out)
        if entry:
            used_entries.add(entry)
            continue
        documented = functions if kind == "function" else constants
        other = constants if kind == "function" else functions
        if name in documented:
            if kind == "constant" and name in values and not same_value(values[name], documented[name][1]):
                problems.append("%s gives %s as %s; the program has %s" % (documented[name][0], name, documented[name][1] or "nothing", values[name]))
            continue
        if name in other:
            page = other[name][0] if kind == "function" else other[name]
            problems.append("%s is a %s but %s lists it as a %s" % (name, kind, page, "constant" if kind == "function" else "function"))
        else:
            problems.append("the %s %s is registered but not in the reference" % (kind, name))
    for listed, kind in ((functions, "function"), (constants, "constant")):
        for name, page in sorted(listed.items()):
            page = page[0] if kind == "constant" else page
            if name not in names:
                problems.append("%s names the %s %s, which the program does not register" % (page, kind, name))
    for entry, (page, reason) in sorted(left_out.items()):
        if not reason:
            problems.append("%s leaves %s out without saying why" % (page, entry))
        if entry not in used_entries:
            problems.append("%s leaves out %s, which the program does not register" % (page, entry))
    modules = {}
    for name, (kind, contexts) in names.items():
        if not is_left_out(name, left_out):
            modules.setdefault(module_of(name), set()).update(contexts)
    for module, contexts in sorted(modules.items()):
        if module not in available:
            problems.append("no page of the reference says where the module %s is (\"Available in: ...\")" % module)
            continue
        page, said = available[module]
        if said != contexts:
            problems.append("%s says %s is in %s; the program has it in %s" % (
                page, module, ", ".join(CONTEXTS[c] for c in sorted(said)) or "nothing",
                ", ".join(CONTEXTS[c] for c in sorted(contexts))))
    return problems


def main():
    if sys.argv[1] == "--listing":
        with open(sys.argv[2], encoding="utf-8", errors="replace") as f:
            text = f.read()
    else:
        text = run_listing(sys.argv[1], sys.argv[2])
    folder = sys.argv[3:]
    names, values = registered(text)
    if not names:
        print("FAILED: the listing run printed no registered names")
        return 1
    functions, constants, left_out, available, problems = read_reference(folder)
    problems += compare(names, values, functions, constants, left_out, available)
    for p in problems:
        print("FAILED: " + p)
    modules = {module_of(n) for n in names if not is_left_out(n, left_out)}
    count = lambda kind: sum(1 for n, (k, _) in names.items() if k == kind and not is_left_out(n, left_out))
    print("%d modules, %d functions, %d constants registered and documented; %d entries left out" % (
        len(modules), count("function"), count("constant"), len(left_out)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
