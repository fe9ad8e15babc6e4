#!/usr/bin/env python3
"""Fails when sources of one folder call each other in a circle, of any length.

The include rule of ui-rooms-check.sh sees two files that include each other's headers. It can't see two files
whose functions one shared header declares: macrocmds.cpp and macroman.cpp both include macrocmds.h, and each
calls what the other defines. This check finds such circles by what the compiler made of each source, read from
its object file with nm (the build's compile_commands.json names the object of every source):

  - a folder is a package of SRC_DIR with all its sub-folders, except in ui, where the core (the files at the top
    of ui) is one folder and each feature folder, with its sub-folders, is another;
  - a source defines the functions its object holds code for under a global name: free functions and the members
    of classes alike (a member's body is a call like any other), not what an anonymous namespace or "static" keeps
    local (an inline function or a template each object that uses it holds a copy of is never needed elsewhere);
  - a source defines the data its object holds under a global name as well: a table of functions (a global whose
    initializer holds their addresses, or a class's table of virtual functions) needs each function it holds, and
    the source that calls through the table, or makes an object of the class, needs the table;
  - a source A reaches a source B of its folder when A's object needs a function that B's object defines, whichever
    header declared it (one that A includes, or one that header includes) and whatever names A's text holds (a
    parameter named as a function is none of its calls), since the linker joins them by that symbol;
  - a call from a source to a member of a class it gives bodies to as well is that class's own business, no call;
    in the core of src/ui, whose parts work on their own types under one model, a source is counted as the body of
    the one class most of its functions are members of, none when its free functions are as many, so that a part
    holding a member of the model is seen calling up into the model's files;
  - a circle is a strongly connected component of "reaches": A reaching B, B reaching C and C reaching A is one
    knot, as two files reaching each other are. What they share goes below them, into a header of its own (a
    state header), or into the file that owns it.

Tests and the helpers only tests include (*_test.*, *testing*) are exempt. The circles still waiting for their
seam are listed in the allow file, one "A.cpp <-> B.cpp <-> C.cpp" a line (paths from SRC_DIR, in byte order): a
new one fails the check, and so does a listed one that is gone or no longer the same files. "--max N" states the
number of lines the list holds, where the test is declared: a list longer than N fails, and so does a shorter one
until N is lowered to its length, so that the list only shrinks and a line added must change N where a reviewer
sees it. The check says how many objects it read, and fails when it read none (a wrong folder, an unbuilt tree or a
misspelt package would pass as a clean one).

  folder-calls-check.py SRC_DIR BUILD_DIR [PACKAGE...] [--allow FILE --max N]   every package unless some are named
  folder-calls-check.py --up SRC_DIR BUILD_DIR ORDER [ALLOW --max N]   the calls up the feature order (below)
  folder-calls-check.py --self-test     the check run on made-up trees it compiles, to show that it catches what
                                        it should ($CXX, or c++, compiles them)

Feature folders of src/ui meet in the core's service headers (room.h, saving.h, labels.h, ...), which declare what
one feature answers for the others. A call from a feature to a function that a feature above it in
scripts/ui-rooms.order defines goes up the order that the includes keep, and so does a call from the core to a
function a feature defines (the core stands below every feature): "--up" lists each one that the allow file
(scripts/ui-calls-up.allow, which only shrinks) doesn't, and each listed one that is gone. A line names the core
header that declares the function, when one does: for a member, the one that defines its class (a forward
declaration declares no member), for a free function one that declares it at namespace scope. "--up" also fails,
with no allow list, when an object outside the core defines a member of ui::Model: every body of the model is the
core's, even one only a feature above the one that holds it calls.

$NM names the nm to run (nm when unset), $CXXFILT the demangler (c++filt).
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# The kinds of symbol nm shows for code an object defines under a global name: strong, or weak (an inline function
# or a template's instance, which an object needs from another only when it lacks the body: an explicit
# instantiation). An inline function each user holds a copy of is never needed from another object.
CODE = {"T", "W"}
# And for data: a table of functions is a global whose initializer holds their addresses, so its object needs each
# of them, and an object that calls through the table needs the table itself (initialized, read-only or zeroed, or
# weak: a class's table of virtual functions, whose constructor each user inlines). An inline variable ("u") is
# a copy each user holds, as an inline function is.
DATA = {"D", "R", "B", "V"}
DEFINED = CODE | DATA
# What only the object that holds the body defines: a weak symbol may be a copy of a header's inline body.
STRONG = {"T", "D", "R", "B"}


def exempt(name):
    return "_test." in name or "testing" in name


def objectsOf(src, build):
    """{source path relative to SRC_DIR: its object file}, for the sources under SRC_DIR that the build compiles
    (tests aside)."""
    path = os.path.join(build, "compile_commands.json")
    try:
        entries = json.load(open(path))
    except (OSError, ValueError) as e:
        sys.exit(f"{path}: {e}; configure the build first")
    root = os.path.realpath(src)
    out = {}
    for e in entries:
        f = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if not f.startswith(root + os.sep) or not f.endswith(".cpp") or exempt(os.path.basename(f)):
            continue
        args = e.get("arguments") or shlex.split(e["command"])
        if "-o" not in args:
            continue
        rel = os.path.relpath(f, root)
        if "testdata" in rel.split(os.sep):
            continue
        out.setdefault(rel, os.path.join(e["directory"], args[args.index("-o") + 1]))
    return out


def symbols(objects):
    """{object: ({the functions and data it defines: nm's kind}, the symbols it needs)}, as mangled names, read with
    nm."""
    nm = os.environ.get("NM") or "nm"
    objs = sorted(set(objects))
    missing = [o for o in objs if not os.path.exists(o)]
    if missing:
        sys.exit(f"{missing[0]} (and {len(missing) - 1} more) not built; build everything first"
                 if len(missing) > 1 else f"{missing[0]} not built; build everything first")

    def run(chunk):
        # -A names the object on every line; -P prints "name type [value size]"; mangled names hold no blank.
        res = subprocess.run([nm, "-A", "-P", *chunk], capture_output=True, text=True)
        if res.returncode != 0:
            sys.exit(f"{nm}: {res.stderr.strip()}")
        got = {o: ({}, set()) for o in chunk}
        for line in res.stdout.splitlines():
            obj, _, rest = line.rpartition(": ")
            parts = rest.split()
            if obj not in got or len(parts) < 2:
                continue
            if parts[1] == "U":
                got[obj][1].add(parts[0])
            elif parts[1] in DEFINED:
                got[obj][0][parts[0]] = parts[1]
        return got

    chunks = [objs[i:i + 64] for i in range(0, len(objs), 64)]
    out = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for got in pool.map(run, chunks):
            out.update(got)
    return out


def demangled(names):
    """{mangled: shown}, the shown name being the demangled one without its parameters and the project's own
    namespace (ui::Model::path, sheet::setExpr)."""
    names = sorted(names)
    if not names:
        return {}
    filt = os.environ.get("CXXFILT") or "c++filt"
    res = subprocess.run([filt], input="\n".join(names) + "\n", capture_output=True, text=True)
    lines = res.stdout.splitlines() if res.returncode == 0 else names
    out = {}
    for m, d in zip(names, lines):
        depth, cut = 0, len(d)
        for i, c in enumerate(d):
            if c == "<":
                depth += 1
            elif c == ">":
                depth -= 1
            elif c == "(" and depth == 0 and not d.startswith("(anonymous", i):
                cut = i + 2 if d[:i].endswith("operator") and d.startswith("()", i) else i
                break
        out[m] = re.sub(r"\[abi:\w+\]", "", re.sub(r"\bqel::", "", d[:cut]))
    return out


def namespaces(src):
    """Every name a namespace of SRC_DIR's sources bears, to tell a class's members from free functions."""
    out = set()
    for dirpath, dirnames, files in os.walk(src):
        for f in files:
            if f.endswith((".h", ".cpp")):
                text = open(os.path.join(dirpath, f), encoding="utf-8", errors="replace").read()
                for m in re.finditer(r"^\s*(?:inline\s+)?namespace\s+([A-Za-z_][\w:]*)\s*\{", text, re.M):
                    out.update(m.group(1).split("::"))
    return out


def classOf(shown, spaces):
    """The class whose member the shown name is ("ui::Model" of "ui::Model::path", and of its table of virtual
    functions), or None for a free function."""
    made = re.match(r"(?:vtable|VTT|typeinfo|typeinfo name|construction vtable) for (.*)", shown)
    if made:
        return made.group(1)
    # A thunk the table of virtual functions holds adjusts "this" before the member's body: that member's.
    shown = re.sub(r"^(?:non-virtual |virtual |covariant return )thunk to ", "", shown)
    parts = re.sub(r"<[^<>]*>", "", shown).split("::")
    owner = parts[:-1]
    if not owner or all(p in spaces for p in owner):
        return None
    return "::".join(owner)


class Tree:
    """The sources of SRC_DIR the build compiles, with what each object defines and needs."""

    def __init__(self, src, build):
        self.src = src
        self.objects = objectsOf(src, build)
        syms = symbols(self.objects.values())
        self.defines = {s: set(syms[o][0]) for s, o in self.objects.items()}
        self.strong = {s: {n for n, k in syms[o][0].items() if k in STRONG} for s, o in self.objects.items()}
        self.data = {n for o in self.objects.values() for n, k in syms[o][0].items() if k in DATA}
        self.needs = {s: syms[o][1] for s, o in self.objects.items()}
        self.owners = {}
        for s, defs in self.defines.items():
            for d in defs:
                self.owners.setdefault(d, []).append(s)

    def uses(self, names):
        """How a source reaches the names it needs of another: "calls" functions, "reads" data."""
        return "reads" if all(n in self.data for n in names) else "calls"

    def calls(self, a, among):
        """{b: [mangled names]} for the sources b of among whose functions a's object needs."""
        out = {}
        for name in self.needs[a]:
            for b in self.owners.get(name, ()):
                if b != a and b in among:
                    out.setdefault(b, []).append(name)
        return out


def folders(src, tree):
    """The folders the check walks, each as {its sources}: a package of SRC_DIR with its sub-folders, or in ui the
    core and each feature folder."""
    out = {}
    for s in tree.objects:
        parts = s.split(os.sep)
        if len(parts) == 1:
            continue
        key = parts[0] if parts[0] != "ui" or len(parts) == 2 else f"ui/{parts[1]}"
        out.setdefault(key, set()).add(s)
    return out


def core(source):
    """Whether the source is one of the core of src/ui (a file at its top)."""
    parts = source.split(os.sep)
    return len(parts) == 2 and parts[0] == "ui"


def homeClass(tree, a, names, spaces):
    """The class whose body a source of the core is, as a set of at most one: the class most of the functions it
    holds the code for are members of, free functions counting as a kind of their own; none when free functions are
    as many as the members of any one class, or two classes tie. Such a source is a part of its own (its functions
    work on a part's type, or on what they are given), and its calls to the members of a class that other files
    hold are calls, even where it holds a member or two of that class itself."""
    count = {}
    for n in tree.strong[a]:
        if n in names and n not in tree.data:
            c = classOf(names[n], spaces)
            count[c] = count.get(c, 0) + 1
    if not count:
        return set()
    most = max(count.values())
    tops = [c for c, k in count.items() if k == most]
    return {tops[0]} - {None} if len(tops) == 1 else set()


def folderCircles(tree, sources, names, spaces):
    """The circles among the sources of one folder, as sorted "A.cpp <-> B.cpp: why" lines. The sources that give
    bodies to the members of one class are that class, split in files: a call between two of them to a member of
    that class is the class's own business, while a call from any other file to one of its members is a call. In the
    core of src/ui a source is the class it is mostly the body of (homeClass): a part's file that holds a member of
    the model besides its own functions is the part's, and that member's calls into the model's other files are
    calls."""
    members = {a: homeClass(tree, a, names, spaces) if core(a) else
               {classOf(names[n], spaces) for n in tree.defines[a] if n in names} - {None} for a in sources}
    reach = {}
    for a in sources:
        for b, via in tree.calls(a, sources).items():
            via = [n for n in via if classOf(names[n], spaces) not in members[a]]
            if via:
                reach.setdefault(a, {})[b] = via
    out = []
    for comp in components(sorted(sources), reach):
        base = os.path.commonpath(comp)
        parts = [f"{os.path.relpath(a, base)} {tree.uses(reach[a][b])} "
                 f"{', '.join(sorted({names[x] for x in reach[a][b]}))} of {os.path.relpath(b, base)}"
                 for a in comp for b in comp if b in reach.get(a, {})]
        out.append(f"{' <-> '.join(comp)}: {'; '.join(parts)}; what they share goes below them")
    return sorted(out)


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


def allowed(path):
    if not path or not os.path.exists(path):
        return []
    return [l.strip() for l in open(path) if l.strip() and not l.lstrip().startswith("#")]


def counted(listed, most, allow):
    """The faults of an allow list's length against the count its test states, as lines."""
    if most is None:
        return []
    if len(listed) > most:
        return [f"{allow}: {len(listed)} lines where the test states --max {most}; a new line must raise the count "
                "where the test is declared (cmake/qel.cmake)"]
    if len(listed) < most:
        return [f"{allow}: {len(listed)} lines where the test states --max {most}; lower the count to {len(listed)} "
                "(cmake/qel.cmake) so that the list can't grow back"]
    return []


def check(src, build, packages, allow, most=None, tree=None):
    tree = tree or Tree(src, build)
    names = demangled(set(tree.owners))
    spaces = namespaces(src)
    found = []
    read = 0
    for key, sources in sorted(folders(src, tree).items()):
        if not packages or key.split("/")[0] in packages:
            found += folderCircles(tree, sources, names, spaces)
            read += len(sources)
    if read == 0:
        # A check that read nothing passes whatever the tree holds: a wrong folder, an unbuilt tree or a misspelt
        # package must not look like a clean one.
        print(f"folder calls: 0 objects read of {' '.join(packages) or src} (compile_commands.json in {build} names "
              "no source of it); point the check at the built tree")
        return 1
    listed = allowed(allow)
    knots = {l.split(": ", 1)[0] for l in found}
    status = 0
    for line in found:
        if line.split(": ", 1)[0] not in listed:
            print(line)
            status = 1
    for knot in sorted(set(listed) - knots):
        print(f"{knot}: listed in the allow file but no longer found as it stands; remove or mend the line")
        status = 1
    for line in counted(listed, most, allow):
        print(line)
        status = 1
    if status == 0:
        print(f"folder calls: {len(listed)} circles still listed, no new one ({read} objects read)")
    else:
        print(f"folder calls: {read} objects read")
    return status


def bare(text):
    """A header's text without its comments and literals, so that a name they mention is no declaration."""
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                  lambda m: " " if m.group(0).startswith("/") else '""', text, flags=re.S)


def namespaceScope(text):
    """What a header declares at namespace scope: its text with the insides of every other brace (a class's body, a
    function's, an initializer's) emptied, so that a call an inline body makes, or a member of the same name, is no
    declaration of a free function. The braces themselves stay, to tell a class's definition from its forward
    declaration."""
    out, stack, since = [], [], 0
    for i, c in enumerate(text):
        if c == "{":
            opened = text[since:i]
            kind = "ns" if re.search(r'\b(?:namespace(?:\s+[\w:]+)?|extern\s*"")\s*$', opened) else "block"
            if all(k == "ns" for k in stack):
                out.append(c)
            stack.append(kind)
            since = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            if all(k == "ns" for k in stack):
                out.append(c)
            since = i + 1
        else:
            if c == ";":
                since = i + 1
            if all(k == "ns" for k in stack):
                out.append(c)
    return "".join(out)


def declaring(shown, spaces, heads):
    """The core header that declares the shown name: for a member, the one that defines its class (a forward
    declaration "class Model;" declares none of its members); for a free function, one that declares it at
    namespace scope. None when no core header does."""
    owner = classOf(shown, spaces)
    if owner:
        outer = next((p for p in re.sub(r"<[^<>]*>", "", owner).split("::") if p not in spaces), owner)
        decl = r"\b(?:class|struct)\s+" + re.escape(outer) + r"\b[^;{}()]*\{"
    else:
        decl = r"(?<![\w.>:])" + re.escape(re.sub(r"<.*", "", shown).split("::")[-1]) + r"\s*\("
    return next((h for h in sorted(heads) if re.search(decl, heads[h])), None)


def rooms(tree, order):
    """{source of src/ui: "core" or its feature}, for the core's sources and those of the features in the order."""
    feats = [l.split()[0] for l in open(order) if l.strip() and not l.lstrip().startswith("#")]
    room = {}
    for s in tree.objects:
        parts = s.split(os.sep)
        if parts[0] != "ui" or len(parts) < 2:
            continue
        if len(parts) == 2:
            room[s] = "core"
        elif parts[1] in feats:
            room[s] = parts[1]
    return feats, room


def upCalls(src, tree, order):
    """The calls of a feature of src/ui to a function another feature, above it in the order (top first), defines,
    and of the core to a function of any feature, each as "ui/X/a.cpp calls NAME of ui/Y/b.cpp[ through ui/H.h]"
    (H: the core header that declares the name, when one does)."""
    ui = os.path.join(src, "ui")
    feats, room = rooms(tree, order)
    rank = {f: i for i, f in enumerate(feats)}
    core = sorted(f for f in os.listdir(ui) if f.endswith(".h") and not exempt(f))
    heads = {h: namespaceScope(bare(open(os.path.join(ui, h), encoding="utf-8", errors="replace").read()))
             for h in core}
    found = []
    for a, x in room.items():
        # The first of the order is the assembler, which names every feature; the core hands it its tables and hook
        # lists (AttachFeatures), and that call is the one the core makes up.
        above = {b for b, y in room.items()
                 if y != "core" and y != x and (rank[y] < rank[x] if x != "core" else rank[y] > 0)}
        for b, via in tree.calls(a, above).items():
            found += [(a, n, b) for n in via]
    names = demangled({n for _, n, _ in found})
    spaces = namespaces(src)
    out = set()
    for a, n, b in found:
        through = declaring(names[n], spaces, heads)
        out.add(f"{a} {tree.uses([n])} {names[n]} of {b}" + (f" through ui/{through}" if through else ""))
    return sorted(out)


def strayMembers(src, tree):
    """The members of ui::Model that an object outside the core of src/ui defines, as "file defines NAME" lines.
    Every body of the model's class is the core's: a member a feature defined would be a call of the core into the
    feature whenever the core called it, and a member only a higher feature calls would hide in its folder."""
    spaces = namespaces(src)
    outside = {s: tree.strong[s] for s in tree.objects if not (s.startswith("ui" + os.sep) and s.count(os.sep) == 1)}
    names = demangled({n for defs in outside.values() for n in defs})
    return sorted(f"{s} defines {names[n]}" for s, defs in outside.items() for n in defs
                  if classOf(names[n], spaces) == "ui::Model")


def checkUp(src, build, order, allow, most=None, tree=None):
    tree = tree or Tree(src, build)
    read = len(rooms(tree, order)[1])
    if read == 0:
        print(f"calls up the feature order: 0 objects of src/ui read (compile_commands.json in {build} names none); "
              "point the check at the built tree")
        return 1
    found = upCalls(src, tree, order)
    listed = allowed(allow)
    status = 0
    for line in strayMembers(src, tree):
        print(f"{line}: a member of the model is the core's; its body goes into the core, and the work the feature "
              "does there into a hook the feature fills at attach (hooks.h)")
        status = 1
    for line in found:
        if line not in listed:
            why = ("the core calls no feature; the body goes into the core, or the feature fills a hook at attach"
                   if line.count("/") and len(line.split()[0].split("/")) == 2 else
                   "up the order of the feature folders; the answering feature fills a seam at attach (hooks.h) "
                   "instead")
            print(f"{line}: {why}")
            status = 1
    for line in sorted(set(listed) - set(found)):
        print(f"{line}: listed in the allow file but no longer found; remove the line")
        status = 1
    for line in counted(listed, most, allow):
        print(line)
        status = 1
    if status == 0:
        print(f"calls up the feature order: {len(listed)} still listed, no new one, no member of the model outside "
              f"the core ({read} objects of the core and the features read)")
    else:
        print(f"calls up the feature order: {read} objects of the core and the features read")
    return status


def build(t, files):
    """Writes the made-up files under t/src, compiles its sources into t/build and writes the build's
    compile_commands.json; False (with what the compiler said) when one fails to compile."""
    cxx = shlex.split(os.environ.get("CXX") or "c++")
    src, out = os.path.join(t, "src"), os.path.join(t, "build")
    entries = []
    for name, body in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
        with open(os.path.join(src, name), "w") as f:
            f.write(body)
        if name.endswith(".cpp"):
            obj = os.path.join(out, name + ".o")
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            entries.append({"directory": out, "file": os.path.join(src, name),
                            "arguments": [*cxx, "-std=c++20", "-O2", "-I", src, "-o", obj, "-c",
                                          os.path.join(src, name)]})
    with open(os.path.join(out, "compile_commands.json"), "w") as f:
        json.dump(entries, f)
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        results = list(pool.map(lambda e: subprocess.run(e["arguments"], capture_output=True, text=True), entries))
    bad = [r.stderr for r in results if r.returncode != 0]
    return src, out, bad


def selfTest():
    cases = []  # (what, files, allowed lines, the text the output must hold or None for a pass)
    one_way = {
        "ui/alpha/alpha.h": "#pragma once\nnamespace q {\nvoid open();\nvoid run(int n);\n}\n",
        "ui/alpha/open.cpp": '#include "ui/alpha/alpha.h"\nnamespace q {\nvoid open() { run(1); }\n}\n',
        "ui/alpha/run.cpp": '#include "ui/alpha/alpha.h"\nnamespace {\n'
                            "[[gnu::noinline]] int open(int n) { return n; }\n}\n"
                            'namespace q {\nvoid run(int n) { // open() in a comment\n  const char* s = "open()";\n'
                            "  if (::open(n) && s) run(n - 1);\n}\n}\n",
        "ui/alpha/run_test.cpp": '#include "ui/alpha/alpha.h"\nvoid t() { q::open(); q::run(2); }\n',
    }
    cases.append(("a folder that calls one way (an anonymous namespace's function of the same name aside)", one_way,
                  [], None))
    pair = dict(one_way)
    pair["ui/alpha/run.cpp"] = '#include "ui/alpha/alpha.h"\nnamespace q {\nvoid run(int n) { if (n) open(); }\n}\n'
    cases.append(("two files calling each other through one header", pair, [],
                  "ui/alpha/open.cpp <-> ui/alpha/run.cpp: open.cpp calls q::run of run.cpp; run.cpp calls q::open"))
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
                  "ui/macro/a.cpp <-> ui/macro/b.cpp <-> ui/macro/c.cpp: a.cpp calls q::b of b.cpp"))
    cases.append(("a pair listed where the knot is three files", three, ["ui/macro/a.cpp <-> ui/macro/b.cpp"],
                  "ui/macro/a.cpp <-> ui/macro/b.cpp <-> ui/macro/c.cpp:"))
    # macrostate.cpp includes only its own header, which includes the one that declares the run list.
    nested = {
        "ui/macro/macro.h": "#pragma once\nnamespace q {\nint macroRunItems();\nvoid recordStep();\n}\n",
        "ui/macro/macrostate.h": '#pragma once\n#include "ui/macro/macro.h"\nnamespace q {\nint macroState();\n}\n',
        "ui/macro/macrostate.cpp": '#include "ui/macro/macrostate.h"\nnamespace q {\n'
                                   "int macroState() { return macroRunItems() + 1; }\n}\n",
        "ui/macro/macrocmds.cpp": '#include "ui/macro/macrostate.h"\nnamespace q {\n'
                                  "int macroRunItems() { return macroState() > 3 ? 0 : 1; }\n}\n",
    }
    cases.append(("a call through a header another header includes", nested, [],
                  "ui/macro/macrocmds.cpp <-> ui/macro/macrostate.cpp: macrocmds.cpp calls q::macroState of "
                  "macrostate.cpp; macrostate.cpp calls q::macroRunItems of macrocmds.cpp"))
    chance = {
        "telemetry/log.h": "#pragma once\nnamespace q {\nint current();\nint parseLevel(int text, int current);\n}\n",
        "telemetry/log.cpp": '#include "telemetry/log.h"\nnamespace q {\n'
                             "int current() { return parseLevel(1, 2); }\n}\n",
        "telemetry/text.cpp": '#include "telemetry/log.h"\nnamespace q {\n'
                              "int parseLevel(int text, int current) { return text ? current : 0; }\n}\n",
    }
    cases.append(("a parameter that only shares a function's name", chance, [], None))
    member = {
        "ui/model.h": "#pragma once\nnamespace q {\nstruct Model {\n  int path() const;\n  int n = 0;\n};\n"
                      "int title(const Model& m);\n}\n",
        "ui/model.cpp": '#include "ui/model.h"\nnamespace q {\nint title(const Model& m) { return m.path() + 1; }\n}\n',
        "ui/frame.cpp": '#include "ui/model.h"\nnamespace q {\nint Model::path() const { return n ? title(*this) : 0; }'
                        "\n}\n",
    }
    cases.append(("a member's body in one file, calling back the file that calls it", member, [],
                  "ui/frame.cpp <-> ui/model.cpp: frame.cpp calls q::title of model.cpp; model.cpp calls "
                  "q::Model::path of frame.cpp"))
    split = {
        "sheet/workbook.h": "#pragma once\nnamespace q {\nstruct Sheet {\n  int set(int n);\n  int place(int n);\n};\n"
                            "}\n",
        "sheet/sheet.cpp": '#include "sheet/workbook.h"\nnamespace q {\n'
                           "int Sheet::set(int n) { return n ? place(n - 1) : 0; }\n}\n",
        "sheet/change.cpp": '#include "sheet/workbook.h"\nnamespace q {\n'
                            "int Sheet::place(int n) { return n ? set(n - 1) : 0; }\n}\n",
    }
    cases.append(("one class's members in two files, calling each other (the class's own business)", split, [], None))
    # state.cpp is a part of the core: its free functions work on what they are given, and the one member of the
    # model it holds draws through the frame, which asks the part back.
    part = {
        "ui/model.h": "#pragma once\nnamespace q {\nstruct Model {\n  int view();\n  int workOn(int n);\n  int n = 0;\n"
                      "};\nint active(const Model& m);\nint highlight(const Model& m);\n}\n",
        "ui/frame.cpp": '#include "ui/model.h"\nnamespace q {\nint Model::view() { return active(*this) + 1; }\n}\n',
        "ui/state.cpp": '#include "ui/model.h"\nnamespace q {\nint active(const Model& m) { return m.n; }\n'
                        "int highlight(const Model& m) { return m.n + 1; }\n"
                        "int Model::workOn(int k) { n = k; return view(); }\n}\n",
    }
    cases.append(("a part of the core holding one member of the model, which calls the model's frame back", part, [],
                  "ui/frame.cpp <-> ui/state.cpp: frame.cpp calls q::active of state.cpp; state.cpp calls "
                  "q::Model::view of frame.cpp"))
    body = dict(part)
    body["ui/state.cpp"] = ('#include "ui/model.h"\nnamespace q {\nint active(const Model& m) { return m.n; }\n}\n')
    body["ui/frame.cpp"] = ('#include "ui/model.h"\nnamespace q {\nint Model::view() { return active(*this) + 1; }\n'
                            "int Model::workOn(int k) { n = k; return view(); }\n}\n")
    cases.append(("the model's member drawing from the frame's own file, over a part below it", body, [], None))
    sub = {
        "ui/rules/rules.h": "#pragma once\nnamespace q {\nvoid apply(int n);\n}\n",
        "ui/rules/editor/editor.h": "#pragma once\nnamespace q {\nvoid edit(int n);\n}\n",
        "ui/rules/rules.cpp": '#include "ui/rules/rules.h"\n#include "ui/rules/editor/editor.h"\n'
                              "namespace q {\nvoid apply(int n) { if (n) edit(n - 1); }\n}\n",
        "ui/rules/editor/editor.cpp": '#include "ui/rules/editor/editor.h"\n#include "ui/rules/rules.h"\n'
                                      "namespace q {\nvoid edit(int n) { if (n) apply(n - 1); }\n}\n",
    }
    cases.append(("a folder and its sub-folder calling each other", sub, [],
                  "ui/rules/editor/editor.cpp <-> ui/rules/rules.cpp"))
    pkg = {
        "sheet/entry.h": "#pragma once\nnamespace q {\nvoid enter();\nvoid parse();\n}\n",
        "sheet/store/cell.h": "#pragma once\nnamespace q {\nvoid setExpr();\n}\n",
        "sheet/entry.cpp": '#include "sheet/entry.h"\nnamespace q {\nvoid enter() { parse(); }\nvoid setExpr() {}\n}\n',
        "sheet/formulaops.cpp": '#include "sheet/entry.h"\n#include "sheet/store/cell.h"\nnamespace q {\n'
                                "void parse() { setExpr(); }\n}\n",
    }
    cases.append(("a circle in a package outside ui, through a sub-folder's header", pkg, [],
                  "sheet/entry.cpp <-> sheet/formulaops.cpp"))
    apart = {
        "ui/one/one.h": "#pragma once\nnamespace q {\nvoid one(int n);\n}\n",
        "ui/two/two.h": "#pragma once\nnamespace q {\nvoid two(int n);\n}\n",
        "ui/one/one.cpp": '#include "ui/one/one.h"\n#include "ui/two/two.h"\nnamespace q {\n'
                          "void one(int n) { if (n) two(n - 1); }\n}\n",
        "ui/two/two.cpp": '#include "ui/two/two.h"\n#include "ui/one/one.h"\nnamespace q {\n'
                          "void two(int n) { if (n) one(n - 1); }\n}\n",
    }
    cases.append(("two feature folders (the include order's business, not this check's)", apart, [], None))
    overload = {
        "ui/fmt/fmt.h": "#pragma once\nnamespace q {\nvoid show(int n);\nvoid show(const char* s);\nvoid top();\n}\n",
        "ui/fmt/num.cpp": '#include "ui/fmt/fmt.h"\nnamespace q {\nvoid show(int n) { if (n) show("x"); }\n}\n',
        "ui/fmt/text.cpp": '#include "ui/fmt/fmt.h"\nnamespace q {\nvoid show(const char* s) { if (s) top(); }\n'
                           "void top() { show(1); }\n}\n",
    }
    cases.append(("a file calling another's overload of a name it defines too", overload, [],
                  "ui/fmt/num.cpp <-> ui/fmt/text.cpp: num.cpp calls q::show of text.cpp"))
    # A table of the folder's functions, and a file that calls through it what the table's file reaches back to.
    table = {
        "ui/menu/menu.h": "#pragma once\nnamespace q {\nusing Fn = int (*)(int);\nextern const Fn table[2];\n"
                          "int run(int n);\nint stop(int n);\n}\n",
        "ui/menu/table.cpp": '#include "ui/menu/menu.h"\nnamespace q {\nconst Fn table[2] = {&run, &stop};\n}\n',
        "ui/menu/run.cpp": '#include "ui/menu/menu.h"\nnamespace q {\nint run(int n) { return n ? table[n % 2](n - 1) '
                           ": 0; }\nint stop(int) { return 0; }\n}\n",
    }
    cases.append(("a circle through a table of functions", table, [],
                  "ui/menu/run.cpp <-> ui/menu/table.cpp: run.cpp reads q::table of table.cpp; table.cpp calls "
                  "q::run, q::stop of run.cpp"))
    # A class's table of virtual functions lives with its first out-of-line member; a file making one needs it.
    virt = {
        "chart/shape.h": "#pragma once\nnamespace q {\nstruct Shape {\n  virtual ~Shape();\n  virtual int area() const;"
                         "\n};\nShape* make();\nint scale();\n}\n",
        "chart/shape.cpp": '#include "chart/shape.h"\nnamespace q {\nShape::~Shape() {}\n'
                           "int Shape::area() const { return scale(); }\n}\n",
        "chart/draw.cpp": '#include "chart/shape.h"\nnamespace q {\nShape* make() { return new Shape; }\n'
                          "int scale() { return 2; }\n}\n",
    }
    cases.append(("a circle through a class's table of virtual functions", virt, [],
                  "chart/draw.cpp <-> chart/shape.cpp: draw.cpp reads vtable for q::Shape of shape.cpp; shape.cpp "
                  "calls q::scale of draw.cpp"))
    cases.append(("a tree of which no object is read", pair, [], "0 objects read of shet", {"packages": ["shet"]}))
    cases.append(("a list longer than its stated count", pair, ["ui/alpha/open.cpp <-> ui/alpha/run.cpp"],
                  "1 lines where the test states --max 0; a new line must raise the count", {"most": 0}))
    cases.append(("a list shorter than its stated count", pair, ["ui/alpha/open.cpp <-> ui/alpha/run.cpp"],
                  "1 lines where the test states --max 2; lower the count to 1", {"most": 2}))

    # checks.h sorts first and names Model and publish without declaring either.
    up = {
        "ui/checks.h": '#pragma once\n#include "ui/room.h"\nnamespace q {\nclass Model;\n// publish(n) tells the room\n'
                       "struct Gate {\n  void publish(int n);\n};\ninline void nudge() { publish(0); }\n}\n",
        "ui/room.h": "#pragma once\nnamespace q {\nvoid publish(int n);\nvoid reset(int n);\n}\n",
        "ui/model.h": "#pragma once\nnamespace q {\nstruct Model {\n  void path();\n};\n}\n",
        "ui/share/shared.cpp": '#include "ui/room.h"\nnamespace q {\nvoid publish(int n) { if (n) reset(n); }\n}\n',
        "ui/files/files.cpp": '#include "ui/room.h"\n#include "ui/model.h"\nnamespace q {\nvoid reset(int) {}\n'
                              "void save() { publish(1); }\nvoid Model::path() {}\n}\n",
        "ui/files/files_test.cpp": '#include "ui/room.h"\nnamespace q {\nvoid t() { publish(2); }\n}\n',
        "ui/frame.cpp": '#include "ui/model.h"\nnamespace q {\nvoid frame(Model& m) { m.path(); }\n}\n',
    }
    upLine = "ui/files/files.cpp calls q::publish of ui/share/shared.cpp through ui/room.h"
    coreLine = "ui/frame.cpp calls q::Model::path of ui/files/files.cpp through ui/model.h"
    upCases = [("a lower feature calling a higher one through a core header", up, [coreLine],
                upLine + ": up the order"),
               ("the core calling a member a feature defines", up, [upLine], coreLine + ": the core calls no feature"),
               ("listed calls up the order", up, [coreLine, upLine], None)]
    down = dict(up)
    down["ui/files/files.cpp"] = '#include "ui/room.h"\nnamespace q {\nvoid reset(int) {}\n}\n'
    down["ui/frame.cpp"] = '#include "ui/model.h"\nnamespace q {\nvoid Model::path() {}\n}\n'
    upCases.append(("only calls down the order", down, [], None))
    upCases.append(("a stale listed call up", down, [upLine], "no longer found"))
    # A member of the model given a body in a feature, which only a higher feature calls: no call goes up, and yet
    # the body is out of the core. A feature's copy of an inline member is no body of its own.
    stray = {
        "ui/model.h": "#pragma once\nnamespace qel::ui {\nclass Model {\n public:\n  int path() const;\n"
                      "  int title() const;\n  [[gnu::noipa]] int twice() const { return n * 2; }\n  int n = 0;\n"
                      "};\n}\n",
        "ui/model.cpp": '#include "ui/model.h"\nnamespace qel::ui {\nint Model::title() const { return n; }\n}\n',
        "ui/files/files.cpp": '#include "ui/model.h"\nnamespace qel::ui {\nint Model::path() const { return twice(); }'
                              "\n}\n",
        "ui/share/shared.cpp": '#include "ui/model.h"\nnamespace qel::ui {\nint show(const Model& m) { return m.path() '
                               "+ m.twice(); }\n}\n",
    }
    upCases.append(("a member of the model defined in a feature", stray, [],
                    "ui/files/files.cpp defines ui::Model::path: a member of the model is the core's"))
    home = dict(stray)
    home["ui/model.cpp"] = ('#include "ui/model.h"\nnamespace qel::ui {\nint Model::title() const { return n; }\n'
                            "int Model::path() const { return twice(); }\n}\n")
    home["ui/files/files.cpp"] = ('#include "ui/model.h"\nnamespace qel::ui {\n'
                                  "int size(const Model& m) { return m.twice(); }\n}\n")
    upCases.append(("the model's members in the core, its inline one copied into features", home, [], None))
    upCases.append(("a tree holding no object of src/ui", chance, [], "0 objects of src/ui read"))

    fail = False
    with tempfile.TemporaryDirectory() as t:
        trees = {}
        for what, files, *_ in cases + upCases:
            if id(files) not in trees:
                d = os.path.join(t, str(len(trees)))
                trees[id(files)] = build(d, files)
        for src, _, bad in trees.values():
            if bad:
                print(f"self-test: a made-up tree under {src} doesn't compile:\n{bad[0]}")
                return 1
        order = os.path.join(t, "order")
        with open(order, "w") as f:
            f.write("# top first\nshare\nfiles\n")
        allow = os.path.join(t, "allow")
        for isUp, (what, files, lines, want, *opts) in [(True, c) for c in upCases] + [(False, c) for c in cases]:
            opts = opts[0] if opts else {}
            src, out, _ = trees[id(files)]
            with open(allow, "w") as f:
                f.write("# waiting\n" + "".join(l + "\n" for l in lines))
            if isUp:
                status, got = captured(lambda: checkUp(src, out, order, allow))
            else:
                status, got = captured(lambda: check(src, out, opts.get("packages", []), allow,
                                                     opts.get("most", len(lines))))
            if (want is None) != (status == 0) or (want is not None and want not in got):
                print(f"self-test: {what} should {'pass' if want is None else 'fail with: ' + want}\ngot:\n{got}")
                fail = True
    if not fail:
        print(f"self-test: {len(cases) + len(upCases)} made-up trees judged as they should be: " +
              "; ".join(what for what, *_ in cases + upCases))
    return 1 if fail else 0


def captured(fn):
    import io
    import contextlib
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        status = fn()
    return status, buf.getvalue()


def main(argv):
    args = argv[1:]
    if args == ["--self-test"]:
        return selfTest()
    most = None
    if "--max" in args:
        k = args.index("--max")
        most = int(args[k + 1])
        args = args[:k] + args[k + 2:]
    if args[:1] == ["--up"] and len(args) in (4, 5):
        return checkUp(args[1], args[2], args[3], args[4] if len(args) == 5 else None, most)
    allow = None
    if "--allow" in args:
        k = args.index("--allow")
        allow = args[k + 1]
        args = args[:k] + args[k + 2:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    return check(args[0], args[1], args[2:], allow, most)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
