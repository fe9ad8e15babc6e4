#!/usr/bin/env python3
"""Fails when sources of one folder call each other in a circle, of any length.

The include rule of ui-rooms-check.sh sees two files that include each other's headers. It can't see two files
whose functions one shared header declares: macrocmds.cpp and macroman.cpp both include macrocmds.h, and each
calls what the other defines. This check finds such circles by what each file includes and what each defines:

  - a folder is a package of SRC_DIR with all its sub-folders, except in ui, where the core (the files at the top
    of ui) is one folder and each feature folder, with its sub-folders, is another;
  - a source defines the functions it gives a body at namespace level, outside an anonymous namespace and not
    static (the only ones another file can call);
  - a source A reaches a source B of its folder when A uses a name that B defines, a header of the folder that A
    includes declares it (or A declares it itself), and A doesn't itself define that name with every parameter
    list B gives it (an overload of A's own doesn't hide its calls to B's);
  - a circle is a strongly connected component of "reaches": A reaching B, B reaching C and C reaching A is one
    knot, as two files reaching each other are. What they share goes below them, into a header of its own (a
    state header), or into the file that owns it.

Tests and the helpers only tests include (*_test.*, *testing*) are exempt. The circles still waiting for their
seam are listed in the allow file, one "A.cpp <-> B.cpp <-> C.cpp" a line (paths from SRC_DIR, in byte order): a
new one fails the check, and so does a listed one that is gone or no longer the same files, so that the list only
shrinks.

  folder-calls-check.py SRC_DIR [PACKAGE...] [--allow FILE]    every package of SRC_DIR unless some are named
  folder-calls-check.py --up SRC_DIR ORDER [ALLOW]   the calls up the feature order (below)
  folder-calls-check.py --self-test     the check run on a made-up tree, to show that it catches what it should

Feature folders of src/ui meet in the core's service headers (room.h, saving.h, labels.h, ...), which declare what
one feature answers for the others. A call from a feature to a function that a feature above it in
scripts/ui-rooms.order defines, through such a header, goes up the order that the includes keep: "--up" lists each
one that the allow file (scripts/ui-calls-up.allow, which only shrinks) doesn't, and each listed one that is gone.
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
TYPE_WORDS = {"int", "long", "short", "char", "signed", "unsigned", "double", "float", "bool", "auto", "const",
              "volatile"}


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
    """What the stripped source defines and declares at namespace level, each as {name: {parameter lists}}: the free
    functions another file can call, all that it defines (its own helpers included), and those it declares itself
    (a call past the folder's headers)."""
    names, local, declares = {}, {}, {}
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
                head = functionHead(stmt)
                if head:
                    local.setdefault(head[0], set()).add(head[1])
                    if all(k == "ns" for k in stack) and not re.match(r"^\s*(static|inline static)\b", stmt):
                        names.setdefault(head[0], set()).add(head[1])
            stack.append(kind)
            stmt_start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            stmt_start = i + 1
        elif c == ";":
            if all(k in ("ns", "anon") for k in stack):
                head = functionHead(code[stmt_start:i])
                if head:
                    declares.setdefault(head[0], set()).add(head[1])
            stmt_start = i + 1
        i += 1
    return names, local, declares


def functionHead(stmt):
    """The name a function definition's head gives (the last part of a qualified name) and its parameter types, or
    None."""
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
    return m.group(2), parameterTypes(s, p)


def parameterTypes(s, open_paren):
    """The parameter list that opens at s[open_paren], as its types: names and default values left out, so that a
    declaration and its definition give the same list."""
    depth, i, cur, params = 0, open_paren, [], []
    while i < len(s):
        c = s[i]
        if c in "(<[{":
            depth += 1
            if depth > 1:
                cur.append(c)
        elif c in ")>]}":
            depth -= 1
            if depth == 0:
                break
            cur.append(c)
        elif c == "," and depth == 1:
            params.append("".join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    params.append("".join(cur))
    out = []
    for prm in params:
        prm = re.sub(r"\s*([&*<>,:\[\]])\s*", r"\1", prm.split("=", 1)[0].strip())
        # The last word is the parameter's name when a type stands before it ("int n", "const Sheet&s"), unless it
        # is a word of the type itself ("unsigned long").
        m = re.match(r"^(.*?)(?:\s|(?<=[&*>\]]))([A-Za-z_]\w*)$", prm)
        if m and m.group(1) and not m.group(1).endswith("::") and m.group(2) not in TYPE_WORDS:
            prm = m.group(1).rstrip()
        # A type is named with or without its namespaces ("formula::Rect" in a header, "Rect" under a using).
        prm = re.sub(r"\b[A-Za-z_]\w*::", "", prm)
        if prm and prm != "void":
            out.append(prm)
    return tuple(out)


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
    """The functions a stripped header declares or defines at namespace level, as {name: {parameter lists}}."""
    _, bodies, heads = definitions(code)
    return merged(bodies, heads)


def merged(*maps):
    out = {}
    for m in maps:
        for name, lists in m.items():
            out.setdefault(name, set()).update(lists)
    return out


def exempt(name):
    return "_test." in name or "testing" in name


def folders(src, packages):
    """The folders the check walks, each as (name, [its directories relative to SRC_DIR])."""
    out = []
    for top in packages:
        if not os.path.isdir(os.path.join(src, top)):
            continue
        subs = sorted(d for d in os.listdir(os.path.join(src, top))
                      if os.path.isdir(os.path.join(src, top, d)) and d != "testdata")
        if top == "ui":
            out.append((top, [top]))
            out += [(f"{top}/{d}", tree(src, f"{top}/{d}")) for d in subs]
        else:
            out.append((top, tree(src, top)))
    return out


def tree(src, folder):
    dirs = []
    for dirpath, dirnames, _ in os.walk(os.path.join(src, folder)):
        dirnames[:] = sorted(d for d in dirnames if d != "testdata")
        dirs.append(os.path.relpath(dirpath, src))
    return dirs


def folderCircles(src, dirs):
    """The circles among the sources of one folder (its directories given), as sorted "A.cpp <-> B.cpp: why"
    lines."""
    files = []
    for d in dirs:
        path = os.path.join(src, d)
        files += sorted(os.path.join(d, f) for f in os.listdir(path)
                        if os.path.isfile(os.path.join(path, f)) and not exempt(f))
    sources = [f for f in files if f.endswith(".cpp")]
    headers = {f for f in files if f.endswith(".h")}
    text = {f: open(os.path.join(src, f), encoding="utf-8", errors="replace").read() for f in files}
    code = {f: strip(t) for f, t in text.items()}
    decl = {h: declared(code[h]) for h in headers}
    both = {s: definitions(code[s]) for s in sources}
    reach = {}
    for a in sources:
        _, local_a, declares_a = both[a]
        offered = merged(declares_a, *(decl[h] for h in includes(text[a]) if h in decl))
        named = uses(code[a]) & set(offered)
        for b in sources:
            if b == a:
                continue
            via = sorted(x for x in named & set(both[b][0])
                         if any(p in offered[x] and p not in local_a.get(x, ()) for p in both[b][0][x]))
            if via:
                reach.setdefault(a, {})[b] = via
    out = []
    for comp in components(sources, reach):
        parts = [f"{shown(a, dirs[0])} calls {', '.join(reach[a][b])} of {shown(b, dirs[0])}"
                 for a in comp for b in comp if b in reach.get(a, {})]
        out.append(f"{' <-> '.join(comp)}: {'; '.join(parts)}; what they share goes below them")
    return sorted(out)


def shown(path, folder):
    return os.path.relpath(path, folder)


def components(nodes, edges):
    """The strongly connected components of more than one node, each sorted (Tarjan's, without recursion)."""
    index, low, onstack, stack, out = {}, {}, set(), [], []
    counter = 0
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        onstack.add(root)
        while work:
            v, it = work[-1]
            w = next(it, None)
            if w is not None:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    onstack.add(w)
                    work.append((w, iter(sorted(edges.get(w, {})))))
                elif w in onstack:
                    low[v] = min(low[v], index[w])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    onstack.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                if len(comp) > 1:
                    out.append(sorted(comp))
    return out


def check(src, packages, allow):
    if not packages:
        packages = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    found = []
    for _, dirs in folders(src, packages):
        found += folderCircles(src, dirs)
    listed = set()
    if allow and os.path.exists(allow):
        listed = {l.strip() for l in open(allow) if l.strip() and not l.lstrip().startswith("#")}
    knots = {l.split(": ", 1)[0] for l in found}
    status = 0
    for line in found:
        if line.split(": ", 1)[0] not in listed:
            print(line)
            status = 1
    for knot in sorted(listed - knots):
        print(f"{knot}: listed in the allow file but no longer found as it stands; remove or mend the line")
        status = 1
    if status == 0:
        print(f"folder calls: {len(listed)} circles still listed, no new one")
    return status


def upCalls(src, order):
    """The calls of a feature of src/ui to a function another feature, above it in the order (top first), defines
    and a header of the core declares (the core's service headers: room.h, saving.h, ...), each as "ui/X/a.cpp calls
    NAME of ui/Y/b.cpp through ui/H.h"."""
    ui = os.path.join(src, "ui")
    feats = [l.split()[0] for l in open(order) if l.strip() and not l.lstrip().startswith("#")]
    rank = {f: i for i, f in enumerate(feats)}
    core = {os.path.join("ui", f) for f in os.listdir(ui) if f.endswith(".h") and not exempt(f)}
    decl = {h: declared(strip(open(os.path.join(src, h), encoding="utf-8", errors="replace").read())) for h in core}
    sources = {}
    for f in feats:
        if not os.path.isdir(os.path.join(ui, f)):
            continue
        for d in tree(src, os.path.join("ui", f)):
            sources[f] = sources.get(f, []) + sorted(
                os.path.join(d, x) for x in os.listdir(os.path.join(src, d))
                if x.endswith(".cpp") and not exempt(x))
    text = {s: open(os.path.join(src, s), encoding="utf-8", errors="replace").read()
            for f in sources for s in sources[f]}
    code = {s: strip(t) for s, t in text.items()}
    defs = {s: definitions(code[s]) for s in text}
    out = []
    for x, mine in sources.items():
        for a in mine:
            used = uses(code[a])
            for h in sorted(set(includes(text[a])) & core):
                for name in sorted(used & set(decl[h])):
                    for y in feats[:rank[x]]:
                        for b in sources.get(y, []):
                            if any(p in decl[h][name] and p not in defs[a][1].get(name, ())
                                   for p in defs[b][0].get(name, ())):
                                out.append(f"{a} calls {name} of {b} through {h}")
    return sorted(set(out))


def checkUp(src, order, allow):
    found = upCalls(src, order)
    listed = set()
    if allow and os.path.exists(allow):
        listed = {l.strip() for l in open(allow) if l.strip() and not l.lstrip().startswith("#")}
    status = 0
    for line in found:
        if line not in listed:
            print(f"{line}: up the order of the feature folders; the answering feature fills a seam at attach "
                  "(hooks.h) instead")
            status = 1
    for line in sorted(listed - set(found)):
        print(f"{line}: listed in the allow file but no longer found; remove the line")
        status = 1
    if status == 0:
        print(f"calls up the feature order: {len(listed)} still listed, no new one")
    return status


def selfTest():
    cases = []  # (what, files, allowed lines, the text the output must hold or None for a pass)
    one_way = {
        "ui/alpha/alpha.h": "#pragma once\nnamespace q {\nvoid open();\nvoid run(int n);\n}\n",
        "ui/alpha/open.cpp": '#include "ui/alpha/alpha.h"\nnamespace q {\nvoid open() { run(1); }\n}\n',
        "ui/alpha/run.cpp": '#include "ui/alpha/alpha.h"\nnamespace q {\nnamespace {\nvoid open() {}\n}\n'
                            'void run(int n) { // open() in a comment\n  const char* s = "open()";\n  x.open();\n}\n}\n',
        "ui/alpha/run_test.cpp": '#include "ui/alpha/alpha.h"\nvoid t() { q::open(); q::run(2); }\n',
    }
    cases.append(("a folder that calls one way", one_way, [], None))
    pair = dict(one_way)
    pair["ui/alpha/run.cpp"] = '#include "ui/alpha/alpha.h"\nnamespace q {\nvoid run(int n) { if (n) open(); }\n}\n'
    cases.append(("two files calling each other through one header", pair, [],
                  "ui/alpha/open.cpp <-> ui/alpha/run.cpp: open.cpp calls run of run.cpp; run.cpp calls open"))
    cases.append(("a listed circle", pair, ["ui/alpha/open.cpp <-> ui/alpha/run.cpp"], None))
    cases.append(("a stale allowed line", one_way, ["ui/alpha/open.cpp <-> ui/alpha/run.cpp"],
                  "listed in the allow file but no longer found"))
    three = {
        "ui/macro/m.h": "#pragma once\nnamespace q {\nvoid a();\nvoid b();\nvoid c();\n}\n",
        "ui/macro/a.cpp": '#include "ui/macro/m.h"\nnamespace q {\nvoid a() { b(); }\n}\n',
        "ui/macro/b.cpp": '#include "ui/macro/m.h"\nnamespace q {\nvoid b() { c(); }\n}\n',
        "ui/macro/c.cpp": '#include "ui/macro/m.h"\nnamespace q {\nvoid c() { a(); }\n}\n',
    }
    cases.append(("three files each calling the next", three, [],
                  "ui/macro/a.cpp <-> ui/macro/b.cpp <-> ui/macro/c.cpp: a.cpp calls b of b.cpp"))
    cases.append(("a pair listed where the knot is three files", three, ["ui/macro/a.cpp <-> ui/macro/b.cpp"],
                  "ui/macro/a.cpp <-> ui/macro/b.cpp <-> ui/macro/c.cpp:"))
    sub = {
        "ui/rules/rules.h": "#pragma once\nnamespace q {\nvoid apply();\n}\n",
        "ui/rules/editor/editor.h": "#pragma once\nnamespace q {\nvoid edit();\n}\n",
        "ui/rules/rules.cpp": '#include "ui/rules/rules.h"\n#include "ui/rules/editor/editor.h"\n'
                              "namespace q {\nvoid apply() { edit(); }\n}\n",
        "ui/rules/editor/editor.cpp": '#include "ui/rules/editor/editor.h"\n#include "ui/rules/rules.h"\n'
                                      "namespace q {\nvoid edit() { apply(); }\n}\n",
    }
    cases.append(("a folder and its sub-folder calling each other", sub, [],
                  "ui/rules/editor/editor.cpp <-> ui/rules/rules.cpp"))
    pkg = {
        "sheet/entry.h": "#pragma once\nnamespace q {\nvoid enter();\nvoid parse();\n}\n",
        "sheet/entry.cpp": '#include "sheet/entry.h"\nnamespace q {\nvoid enter() { parse(); }\n}\n',
        "sheet/formulaops.cpp": '#include "sheet/entry.h"\nnamespace q {\nvoid parse() { enter(); }\n}\n',
    }
    cases.append(("a circle in a package outside ui", pkg, [], "sheet/entry.cpp <-> sheet/formulaops.cpp"))
    apart = {
        "ui/one/one.h": "#pragma once\nnamespace q {\nvoid one();\n}\n",
        "ui/two/two.h": "#pragma once\nnamespace q {\nvoid two();\n}\n",
        "ui/one/one.cpp": '#include "ui/one/one.h"\n#include "ui/two/two.h"\nnamespace q {\nvoid one() { two(); }\n}\n',
        "ui/two/two.cpp": '#include "ui/two/two.h"\n#include "ui/one/one.h"\nnamespace q {\nvoid two() { one(); }\n}\n',
    }
    cases.append(("two feature folders (the include order's business, not this check's)", apart, [], None))
    overload = {
        "ui/fmt/fmt.h": "#pragma once\n#include <string>\nnamespace q {\nvoid show(int n);\n"
                        "void show(const std::string& s);\nvoid top();\n}\n",
        "ui/fmt/num.cpp": '#include "ui/fmt/fmt.h"\nnamespace q {\nvoid show(int n) { show(std::string("x")); }\n}\n',
        "ui/fmt/text.cpp": '#include "ui/fmt/fmt.h"\nnamespace q {\nvoid show(const std::string& s) { top(); }\n'
                           "void top() { show(1); }\n}\n",
    }
    cases.append(("a file calling another's overload of a name it defines too", overload, [],
                  "ui/fmt/num.cpp <-> ui/fmt/text.cpp: num.cpp calls show of text.cpp"))
    same = dict(overload)
    same["ui/fmt/num.cpp"] = '#include "ui/fmt/fmt.h"\nnamespace q {\nvoid show(int count) { top(); }\n}\n'
    same["ui/fmt/text.cpp"] = '#include "ui/fmt/fmt.h"\nnamespace q {\nvoid show(const std::string& s) {}\n' \
                              "namespace {\nvoid show(int) {}\n}\nvoid top() { show(1); }\n}\n"
    cases.append(("a file whose own helper has the other's parameter list", same, [], None))

    up = {
        "ui/room.h": "#pragma once\nnamespace q {\nvoid publish();\nvoid reset();\n}\n",
        "ui/share/shared.cpp": '#include "ui/room.h"\nnamespace q {\nvoid publish() { reset(); }\n}\n',
        "ui/files/files.cpp": '#include "ui/room.h"\nnamespace q {\nvoid reset() {}\nvoid save() { publish(); }\n}\n',
        "ui/files/files_test.cpp": '#include "ui/room.h"\nnamespace q {\nvoid t() { publish(); }\n}\n',
    }
    upCases = [("a lower feature calling a higher one through a core header", up, [],
                "ui/files/files.cpp calls publish of ui/share/shared.cpp through ui/room.h: up the order"),
               ("a listed call up the order", up, ["ui/files/files.cpp calls publish of ui/share/shared.cpp through "
                                                   "ui/room.h"], None)]
    down = dict(up)
    down["ui/files/files.cpp"] = '#include "ui/room.h"\nnamespace q {\nvoid reset() {}\n}\n'
    upCases.append(("only calls down the order", down, [], None))
    upCases.append(("a stale listed call up", down, ["ui/files/files.cpp calls publish of ui/share/shared.cpp "
                                                     "through ui/room.h"], "no longer found"))

    fail = False
    for what, files, allowed, want in upCases:
        with tempfile.TemporaryDirectory() as t:
            for name, body in files.items():
                os.makedirs(os.path.dirname(os.path.join(t, name)), exist_ok=True)
                with open(os.path.join(t, name), "w") as f:
                    f.write(body)
            with open(os.path.join(t, "order"), "w") as f:
                f.write("# top first\nshare\nfiles\n")
            with open(os.path.join(t, "allow"), "w") as f:
                f.write("".join(l + "\n" for l in allowed))
            status, out = captured(lambda: checkUp(t, os.path.join(t, "order"), os.path.join(t, "allow")))
        if (want is None) != (status == 0) or (want is not None and want not in out):
            print(f"self-test: {what} should {'pass' if want is None else 'fail with: ' + want}\ngot:\n{out}")
            fail = True
    cases += [(w, None, None, None) for w, *_ in upCases]
    for what, files, allowed, want in cases:
        if files is None:
            continue
        with tempfile.TemporaryDirectory() as t:
            for name, body in files.items():
                os.makedirs(os.path.dirname(os.path.join(t, name)), exist_ok=True)
                with open(os.path.join(t, name), "w") as f:
                    f.write(body)
            allow = os.path.join(t, "allow")
            with open(allow, "w") as f:
                f.write("# waiting\n" + "".join(l + "\n" for l in allowed))
            status, out = captured(lambda: check(t, [], allow))
        if want is None and status != 0:
            print(f"self-test: {what} should pass:\n{out}")
            fail = True
        elif want is not None and (status == 0 or want not in out):
            print(f"self-test: {what} should fail with: {want}\ngot:\n{out}")
            fail = True
    if not fail:
        print(f"self-test: {len(cases)} made-up trees judged as they should be: " +
              "; ".join(what for what, *_ in cases))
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
    if argv[1:2] == ["--up"] and len(argv) in (4, 5):
        return checkUp(argv[2], argv[3], argv[4] if len(argv) == 5 else None)
    args, allow = argv[1:], None
    if "--allow" in args:
        k = args.index("--allow")
        allow = args[k + 1]
        args = args[:k] + args[k + 2:]
    if len(args) < 1:
        print(__doc__, file=sys.stderr)
        return 2
    return check(args[0], args[1:], allow)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
