#!/usr/bin/env python3
"""Fails when two sources of one folder call each other.

The include rule of ui-rooms-check.sh sees two files that include each other's headers. It can't see two files
whose functions one shared header declares: macrocmds.cpp and macroman.cpp both include macrocmds.h, and each
calls what the other defines. This check finds such circles by what each file includes and what each defines:

  - a source defines the functions it gives a body at namespace level, outside an anonymous namespace and not
    static (the only ones another file can call);
  - a source A reaches a source B of its folder when A uses a name that B defines, A doesn't define it itself, and
    a header of the folder that A includes declares it, or A declares it itself;
  - A and B reaching each other is a circle: what both need goes below both, into a header of its own (a state
    header), or into the file that owns it.

Tests and the helpers only tests include (*_test.*, *testing*) are exempt. The circles still waiting for their
seam are listed in the allow file, one "A.cpp <-> B.cpp" a line (paths from SRC_DIR, the pair in byte order): a
new one fails the check, and so does a listed one that is gone, so that the list only shrinks.

  folder-calls-check.py SRC_DIR FOLDER... [--allow FILE]
  folder-calls-check.py --self-test     the check run on a made-up tree, to show that it catches what it should
"""

import os
import re
import sys
import tempfile

IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "catch", "static_assert", "noexcept",
    "requires", "operator", "template", "typename", "new", "delete", "throw", "co_return", "co_await", "defined",
}


def strip(text):
    """The text without comments, string and character literals (each replaced by a space), lines kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            seg = text[i:n if j < 0 else j + 2]
            out.append("\n" * seg.count("\n"))
            i = n if j < 0 else j + 2
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            seg = text[i:n if j < 0 else j + len(delim) + 2]
            out.append(" " + "\n" * seg.count("\n"))
            i = n if j < 0 else j + len(delim) + 2
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" ")
            i = j + 1
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            # Preprocessor lines, continued lines included, take no part in definitions.
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def includes(text):
    return re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M)


def definitions(code):
    """The free functions the stripped source defines where another file can call them, all that it defines, and
    those it declares itself at namespace level (a call past the folder's headers)."""
    names, local, declares = set(), set(), set()
    stack = []  # "ns", "anon" or "other" per open brace
    stmt_start = 0
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == "{":
            stmt = code[stmt_start:i]
            kind = "other"
            m = re.search(r"\bnamespace\b\s*([\w:]*)\s*$", stmt)
            if m:
                kind = "ns" if m.group(1) else "anon"
            elif all(k in ("ns", "anon") for k in stack):
                name = functionName(stmt)
                if name:
                    local.add(name)
                    if all(k == "ns" for k in stack) and not re.match(r"^\s*(static|inline static)\b", stmt):
                        names.add(name)
            stack.append(kind)
            stmt_start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            stmt_start = i + 1
        elif c == ";":
            if all(k in ("ns", "anon") for k in stack):
                name = functionName(code[stmt_start:i])
                if name:
                    declares.add(name)
            stmt_start = i + 1
        i += 1
    return names, local, declares


def functionName(stmt):
    """The name a function definition's head gives (the last part of a qualified name), or None."""
    s = " ".join(stmt.split())
    s = re.sub(r"^(template\s*<[^{;]*?>\s*)+", "", s)
    if not s or re.match(r"^(struct|class|union|enum|extern \"C\")\b", s):
        return None
    # A variable's initializer ("auto x = f({...})", "T t{...}") is no function.
    p = s.find("(")
    if p < 0 or "=" in s[:p].replace("operator=", ""):
        return None
    head = s[:p].rstrip()
    m = re.search(r"(::\s*)?([A-Za-z_]\w*)\s*$", head)
    # A member of a class (Sheet::Set) is the class's own business, whichever file holds its body.
    if not m or m.group(1) or m.group(2) in KEYWORDS:
        return None
    return m.group(2)


def uses(code):
    """Every identifier the stripped source names other than as a member (after "." or "->")."""
    found = set()
    for m in IDENT.finditer(code):
        j = m.start() - 1
        while j >= 0 and code[j] in " \t\n":
            j -= 1
        if j >= 0 and (code[j] == "." or (code[j] == ">" and j > 0 and code[j - 1] == "-")):
            continue
        found.add(m.group(0))
    return found


def declared(code):
    """The names a stripped header declares as functions (a name before "(")."""
    return set(re.findall(r"([A-Za-z_]\w*)\s*\(", code)) - KEYWORDS


def exempt(name):
    return "_test." in name or "testing" in name


def folderCircles(src, folder):
    """The circles among the sources of one folder, as sorted "A.cpp <-> B.cpp: why" lines."""
    path = os.path.join(src, folder)
    files = sorted(f for f in os.listdir(path) if os.path.isfile(os.path.join(path, f)) and not exempt(f))
    sources = [f for f in files if f.endswith(".cpp")]
    headers = {f for f in files if f.endswith(".h")}
    text = {f: open(os.path.join(path, f), encoding="utf-8", errors="replace").read() for f in files}
    code = {f: strip(t) for f, t in text.items()}
    decl = {h: declared(code[h]) for h in headers}
    both = {s: definitions(code[s]) for s in sources}
    defs = {s: both[s][0] for s in sources}
    local = {s: both[s][1] for s in sources}
    reach = {}
    for a in sources:
        mine = {os.path.basename(h) for h in includes(text[a]) if os.path.dirname(h) == folder}
        offered = set().union(both[a][2], *(decl[h] for h in mine if h in decl))
        named = uses(code[a]) & offered
        for b in sources:
            if b == a:
                continue
            via = sorted((named & defs[b]) - local[a])
            if via:
                reach[(a, b)] = via
    out = []
    for (a, b), via in reach.items():
        if a < b and (b, a) in reach:
            out.append(f"{folder}/{a} <-> {folder}/{b}: {a} calls {', '.join(via)} of {b}, and {b} calls "
                       f"{', '.join(reach[(b, a)])} of {a}; what both need goes below both")
    return sorted(out)


def check(src, folders, allow):
    found = []
    for top in folders:
        for dirpath, dirnames, _ in os.walk(os.path.join(src, top)):
            dirnames[:] = sorted(d for d in dirnames if d != "testdata")
            found += folderCircles(src, os.path.relpath(dirpath, src))
    listed = set()
    if allow and os.path.exists(allow):
        listed = {l.strip() for l in open(allow) if l.strip() and not l.lstrip().startswith("#")}
    pairs = {l.split(": ", 1)[0] for l in found}
    status = 0
    for line in found:
        if line.split(": ", 1)[0] not in listed:
            print(line)
            status = 1
    for pair in sorted(listed - pairs):
        print(f"{pair}: listed in the allow file but no longer found; remove the line")
        status = 1
    if status == 0:
        print(f"folder calls: {len(listed)} circles still listed, no new one")
    return status


def selfTest():
    fail = False
    with tempfile.TemporaryDirectory() as t:
        d = os.path.join(t, "ui", "alpha")
        os.makedirs(d)

        def put(name, body):
            with open(os.path.join(d, name), "w") as f:
                f.write(body)

        # One header declares the functions of two files, which call one way only: no circle.
        put("alpha.h", "#pragma once\nnamespace q {\nvoid open();\nvoid run(int n);\n}\n")
        put("open.cpp", '#include "ui/alpha/alpha.h"\nnamespace q {\nvoid open() { run(1); }\n}\n')
        put("run.cpp", '#include "ui/alpha/alpha.h"\nnamespace q {\nnamespace {\nvoid open() {}\n}\n'
            'void run(int n) { // open() in a comment\n  const char* s = "open()";\n  x.open();\n}\n}\n')
        put("run_test.cpp", '#include "ui/alpha/alpha.h"\nvoid t() { q::open(); q::run(2); }\n')
        out = captured(lambda: check(t, ["ui"], None))
        if out[0] != 0:
            print("self-test: the one-way folder fails:\n" + out[1])
            fail = True
        # run now calls back the file that calls it: a circle, through the one shared header.
        put("run.cpp", '#include "ui/alpha/alpha.h"\nnamespace q {\nvoid run(int n) { if (n) open(); }\n}\n')
        out = captured(lambda: check(t, ["ui"], None))
        want = "ui/alpha/open.cpp <-> ui/alpha/run.cpp: open.cpp calls run of run.cpp, and run.cpp calls open"
        if out[0] == 0 or want not in out[1]:
            print("self-test: the circle should be reported: " + want + "\ngot:\n" + out[1])
            fail = True
        # Listed, it passes; a listed circle that is gone fails.
        allow = os.path.join(t, "allow")
        with open(allow, "w") as f:
            f.write("# waiting\nui/alpha/open.cpp <-> ui/alpha/run.cpp\n")
        out = captured(lambda: check(t, ["ui"], allow))
        if out[0] != 0:
            print("self-test: a listed circle fails:\n" + out[1])
            fail = True
        put("run.cpp", '#include "ui/alpha/alpha.h"\nnamespace q {\nvoid run(int n) {}\n}\n')
        out = captured(lambda: check(t, ["ui"], allow))
        if out[0] == 0 or "listed in the allow file but no longer found" not in out[1]:
            print("self-test: a stale allowed line should be reported\ngot:\n" + out[1])
            fail = True
    if not fail:
        print("self-test: the check passes a folder that calls one way, catches two files calling each other "
              "through one header, and a stale allowed line")
    return 1 if fail else 0


def captured(fn):
    import io
    import contextlib
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        status = fn()
    return status, buf.getvalue()


def main(argv):
    if argv[1:] == ["--self-test"]:
        return selfTest()
    args, allow = argv[1:], None
    if "--allow" in args:
        k = args.index("--allow")
        allow = args[k + 1]
        args = args[:k] + args[k + 2:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    return check(args[0], args[1:], allow)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
