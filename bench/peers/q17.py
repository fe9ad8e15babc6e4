#!/usr/bin/python3
"""Big workbooks as a user meets them, every row beside its goal and the best peer, in one run (q17.sh installs
what is missing and calls this). Our side is the benchmarks that check their results against the slow road, and
whole `qel` processes on the benchmarks' own sales workbook (bench/salesbook.h: 1M rows by 5, about 950,000
distinct codes, imported from its CSV and saved by the program; both kept while the run lasts), checked against
that CSV; the peers run on the same files in the same minute:
  DuckDB (npm, build/peers)   the same sales CSV loaded once; then ORDER BY, a filter, COPY and UPDATE (q17duck.mjs)
  LibreOffice (soffice)       a formula's cost: the same 1M-row table converted headless from CSV to CSV with the
                              formulas and without them, the difference divided by their count (no macros); the
                              computed values are read back from the converted file and checked
  Gnumeric (ssconvert)        the openpyxl workbook read and written out as CSV, the rows read back
  sqlite3                     bench/peers/sources.sh, the shell beside `qel get` over a 5M-row table
  DuckDB's process            a 1M-row Parquet file (duckdb.mjs): COPY of it to CSV, and 22 queries from a cold
                              start, beside `qel export` of the book linking it and `qel get` of 22 formulas over it
  the previous release        (--previous) its `qel` making the formula book's MCP calls and the opens of a million
                              cells beside ours, on the same files; and the opens and MCP sorts of the books beside
                              the formula book (bench/formulabook.h's Kind: a rate on another sheet, lookups into a
                              table, running totals), each row beside the formula book's row on the same road
  DuckDB, those books         the same keys and table: ORDER BY, the join, the running SUM (q17duck.mjs --books)
Every figure is the median of RUNS runs (3 by default; at least 5 of a short process: `qel set`, `get`, `recalc`,
a first frame, ssconvert). A row whose result is wrong says so, and the run ends
non-zero. Not part of the test command.
  /usr/bin/python3 bench/peers/q17.py BUILD [--runs N] [--rows key,key,...] [--previous OLD/qel]
"""
import argparse
import csv
import hashlib
import itertools
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

ROWS = [
    # key, what the user does, goal
    ("sort", 'C2, "Sort range Z to A" (BM_BigScreenSortZA)', "<= 300 ms"),
    ("filter", 'B2, "Create a filter" (BM_BigScreenFilter)', "<= 100 ms"),
    ("region", "Region around the cursor, 5M cells (BM_BigScreenRegion)", "<= 20 ms"),
    ("save", "Ctrl+S after one edit, through the disk (BM_BigScreenSave)", "<= 500 ms"),
    ("set", "`qel set s.qel F1 v`, the process", "<= 1 s"),
    ("mcp-sort", "MCP sort by amount, the whole call (BM_BigBookSortMCP)", "<= 1 s, peak <= 1 GB"),
    ("mcp-write", "MCP write_cells of one cell (BM_BigBookWriteCellsMCP)", "<= 1 s"),
    ("mcp-describe", "MCP describe of 16,000 sheets (BM_ManySheetsDescribeMCP)", "<= 2x `qel describe`"),
    ("frame", "950k codes: first frame of the .qel beside its CSV", "<= 1.5x its CSV"),
    ("get", "950k codes: `qel get s.qel D500000`, the process", "<= 0.4 s"),
    ("recalc", "950k codes: `qel recalc s.qel`, the process", "<= 1 s"),
    ("xlsx", "1M-cell XLSX by openpyxl, first frame", "<= 0.3 s"),
    ("byrow", "BYROW of LAMBDA(k,LARGE(A:A,k)) for 100 ranks; MAP of SMALL", "<= 0.5 s"),
    ("sumifs", "SUMIFS / COUNTIFS per formula, 1M rows (lookup_bench)", "<= 0.45 / 0.7 ms"),
    ("peak", "number cells at the peak of an open, 1M (BM_OpenNumbersPeak)", "<= 20 B"),
    ("sqlite", "SUM, COUNTIF, AVERAGE over 5M SQLite rows (sources.sh)", "<= 1.2x sqlite3"),
    # The book of a number column and a formula column (bench/formulabook.h), and the opens of 1M cells.
    ("f-sheet", 'formula book: "Sort sheet A to Z" (BM_FormulaScreenSortSheet)', "<= 300 ms"),
    ("f-undo", 'formula book: its undo (BM_FormulaScreenSortSheetUndo)', "<= 300 ms"),
    ("f-range", 'formula book: A2, "Sort range Z to A" (BM_FormulaScreenSortRangeZA)', "<= 300 ms"),
    ("f-values", "formula book: A2, the filter's value list of ~950k numbers (BM_FormulaScreenFilterValues)",
     "<= 300 ms"),
    ("f-one", "formula book: that list filtered to one value (BM_FormulaScreenFilterOne)", "<= 300 ms"),
    ("f-mcp-sort", "formula book: MCP sort by a, the whole call (BM_FormulaBookSortMCP)", "<= 1 s, peak <= 1 GiB"),
    ("f-mcp-apply", "formula book: MCP apply_operations sort (BM_FormulaBookApplySortMCP)", "<= 1 s, peak <= 1 GiB"),
    ("f-mcp-write", "formula book: MCP write_cells of one cell (BM_FormulaBookWriteCellsMCP)", "<= 0.5 s"),
    ("f-open", "formula book: `qel get` of B500000, the process (BM_FormulaBookOpen)", "-"),
    # Books one step beside the formula book (bench/formulabook.h's Kind), 1,000,001 rows each: a rate on another
    # sheet, VLOOKUP into a 1,000-row table there or in the same sheet, VLOOKUP and XLOOKUP columns into it, and
    # running totals; each row's goal is 2x the formula book's row on the same road, run beside it.
    ("l-rate-mcp", "=Lookup!$B$1+A{r}: MCP sort by a (BM_RateBookSortMCP)", "<= 2x f-mcp-sort, 1 GiB"),
    ("l-rate-range", '=Lookup!$B$1+A{r}: A2, "Sort range Z to A" (BM_RateScreenSortRangeZA)', "<= 2x f-range"),
    ("l-rate-undo", "=Lookup!$B$1+A{r}: its undo (BM_RateScreenSortRangeZA undo_ms)", "<= 2x f-undo"),
    ("l-vlookup-mcp", "=VLOOKUP(A{r},Lookup!$A$1:$B$1000,2,FALSE): MCP sort (BM_VLookupBookSortMCP)",
     "<= 2x f-mcp-sort, 1 GiB"),
    ("l-vlookup-range", 'that VLOOKUP: A2, "Sort range Z to A" (BM_VLookupScreenSortRangeZA)', "<= 2x f-range"),
    ("l-vlookup-undo", "that VLOOKUP: its undo (BM_VLookupScreenSortRangeZA undo_ms)", "<= 2x f-undo"),
    ("l-vlookup1-mcp", "=VLOOKUP(A{r},$D$1:$E$1000,2,FALSE): MCP sort (BM_VLookupHereBookSortMCP)",
     "<= 2x f-mcp-sort, 1 GiB"),
    ("l-vlookup1-range", 'that one-sheet VLOOKUP: A2, "Sort range Z to A" (BM_VLookupHereScreenSortRangeZA)',
     "<= 2x f-range"),
    ("l-vlookup1-undo", "that one-sheet VLOOKUP: its undo (BM_VLookupHereScreenSortRangeZA undo_ms)", "<= 2x f-undo"),
    ("l-open", "VLOOKUP and XLOOKUP columns: `qel get` of B500000:C500000, the process (BM_LookupBookOpen)",
     "<= 2x f-open"),
    ("l-sheet", 'VLOOKUP and XLOOKUP columns: "Sort sheet A to Z" (BM_LookupScreenSortSheet)', "<= 2x f-sheet"),
    ("l-undo", "VLOOKUP and XLOOKUP columns: its undo (BM_LookupScreenSortSheet undo_ms)", "<= 2x f-undo"),
    ("l-mcp-sort", "VLOOKUP and XLOOKUP columns: MCP sort by a (BM_LookupBookSortMCP)", "<= 2x f-mcp-sort, 1 GiB"),
    ("l-mcp-apply", "VLOOKUP and XLOOKUP columns: MCP apply_operations sort (BM_LookupBookApplySortMCP)",
     "<= 2x f-mcp-apply, 1 GiB"),
    ("rt-sheet", 'running totals =B{r-1}+A{r}: "Sort sheet A to Z" (BM_RunningScreenSortSheet)', "<= 2x f-sheet"),
    ("rt-undo", "running totals: its undo (BM_RunningScreenSortSheet undo_ms)", "<= 2x f-undo"),
    ("rt-mcp-sort", "running totals: MCP sort by a (BM_RunningBookSortMCP)", "<= 2x f-mcp-sort, 1 GiB"),
    ("rt-mcp-apply", "running totals: MCP apply_operations sort (BM_RunningBookApplySortMCP)",
     "<= 2x f-mcp-apply, 1 GiB"),
    ("get-mixed", "`qel get` of a 1M-cell mixed .qel (100,000 x 10), the process", "<= 120 ms"),
    ("get-17", "`qel get` of 1M numbers of 17 digits (one column), the process", "<= 95 ms"),
    ("get-2", "`qel get` of 1M numbers of 2 decimals (one column), the process", "<= 95 ms"),
    # A book linking a 1M-row Parquet file (id, country, amount) as a paged source, beside DuckDB reading the file.
    ("src-export", "`qel export` of the 1M-row Parquet source to CSV, the process", "<= 2x DuckDB COPY, s and MB"),
    ("src-get", "`qel get` of 22 formulas over the 1M-row Parquet source", "<= 2x DuckDB's 22, s and MB"),
]


class Wrong(Exception):
    """A result that isn't the slow road's."""


def median(xs):
    return statistics.median(xs)


def ms(x):
    return f"{x:.3f} ms" if x < 1 else f"{x:.1f} ms" if x < 100 else f"{x:.0f} ms" if x < 10000 else f"{x / 1000:.1f} s"


class Run:
    def __init__(self, build, runs, keys, previous=None):
        self.build, self.runs, self.keys = build, runs, keys
        # The previous release's program, run beside ours where a row runs a process.
        self.previous = previous
        # A whole process of a second or less is cheap and the load sways it more: it takes more turns.
        self.turns = max(runs, 5)
        self.qel = os.path.join(build, "qel")
        self.work = os.path.join(build, "peers", "q17")
        os.makedirs(os.path.join(self.work, "home", ".config"), exist_ok=True)
        self.env = dict(os.environ, HOME=os.path.join(self.work, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.work, "home", ".config"), NO_COLOR="1")
        self.got = {}  # key -> (ours, peer, met, notes)
        self.fig = {}  # key -> the median in ms, of the formula book's rows that the books beside it are held to
        # The benchmarks' sales fixture, once one has run: the CSV it was made from and the workbook saved from it.
        self.sales = self.book = None
        self.cache = {}

    def want(self, *keys):
        return any(k in self.keys for k in keys)

    def put(self, key, ours, peer, met, *notes):
        self.got[key] = (ours, peer, met, list(notes))

    def wrong(self, key, why):
        self.got[key] = ("WRONG", "", "no: wrong result", [why])

    # --- the tools each row uses -------------------------------------------------------------------------------
    def gbench(self, binary, regex):
        """The benchmarks of binary that regex names, RUNS repetitions each: per run name, the times in ms, each
        counter's values, and the error a benchmark skipped with (a wrong result). Its temporary files go to a
        folder of the run's, cleared after it; the sales fixture's CSV, while it is there, is kept as the table the
        peers read."""
        path = os.path.join(self.build, "bench", binary)
        tmp = os.path.join(self.work, "tmp")
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        out_path, err_path = os.path.join(self.work, "bench.json"), os.path.join(self.work, "bench.err")
        with open(out_path, "w") as out, open(err_path, "w") as err:
            env = dict(os.environ, TMPDIR=tmp)
            if self.previous:
                env["QEL_PREVIOUS"] = self.previous
            p = subprocess.Popen([path, f"--benchmark_filter={regex}", f"--benchmark_repetitions={self.runs}",
                                  "--benchmark_format=json"], stdout=out, stderr=err, env=env)
            fixture = os.path.join(tmp, f"qel_bigbook_{p.pid}")
            while p.poll() is None:
                # The fixture writes its CSV, then the workbook saved from it, each whole and renamed into place,
                # and removes both when the run ends.
                if not self.book and os.path.exists(fixture + ".qel"):
                    for ext in ("csv", "qel"):
                        keep = os.path.join(self.work, "sales-fixture." + ext)
                        if os.path.exists(keep):
                            os.remove(keep)
                        os.link(f"{fixture}.{ext}", keep)
                    self.sales, self.book = (os.path.join(self.work, "sales-fixture." + e) for e in ("csv", "qel"))
                time.sleep(0.05)
        shutil.rmtree(tmp, ignore_errors=True)
        if p.returncode != 0:
            raise Wrong(f"{binary} ended with {p.returncode}: {open(err_path).read().strip()[-400:]}")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
        out = {}
        for b in json.load(open(out_path))["benchmarks"]:
            if b.get("run_type") == "aggregate":
                continue
            e = out.setdefault(b["run_name"], {"ms": [], "counters": {}, "error": None})
            if b.get("error_occurred"):
                e["error"] = b.get("error_message", "skipped")
                continue
            e["ms"].append(b["real_time"] * scale[b["time_unit"]])
            for k, v in b.items():
                if isinstance(v, (int, float)) and k not in ("real_time", "cpu_time", "iterations", "repetitions",
                                                            "repetition_index", "threads", "family_index",
                                                            "per_family_instance_index"):
                    e["counters"].setdefault(k, []).append(v)
        return out

    def one(self, results, prefix):
        """The result of the benchmark whose run name starts with prefix; a skipped one is wrong."""
        for name, e in results.items():
            if name.startswith(prefix):
                if e["error"] or not e["ms"]:
                    raise Wrong(f"{name}: {e['error']}")
                return e
        raise Wrong(f"no benchmark {prefix} ran")

    def proc(self, args, cwd=None):
        """A whole process timed from start to exit, with its peak resident size in MB."""
        t = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, cwd=cwd, env=self.env, capture_output=True,
                           text=True)
        wall = time.perf_counter() - t
        lines = p.stderr.strip().splitlines()
        if p.returncode != 0:
            raise Wrong(f"{' '.join(args)} ended with {p.returncode}: {' '.join(lines[:-1])[-300:]}")
        return wall, int(lines[-1]) / 1024, p.stdout

    def data(self, name):
        """A file of bench/firstframe.py, made there once and kept in the build folder."""
        if name not in self.cache:
            self.cache[name] = firstframe.ensure(name)
        return self.cache[name]

    def fixture(self):
        """The sales fixture's CSV and saved workbook, from the cheapest benchmark that makes them when no row's
        benchmark has yet."""
        if not self.book:
            self.gbench("bigscreen_bench", "^BM_BigScreenRegion(/|$)")
        if not self.book:
            raise Wrong("no benchmark made the sales fixture")
        return self.sales, self.book

    def csv_line(self, n):
        """Line n (1 = the header) of the fixture's CSV: what row n of the saved workbook holds."""
        with open(self.fixture()[0]) as f:
            return next(itertools.islice(f, n - 1, None)).rstrip("\n").split(",")

    def duck(self):
        if "duck" not in self.cache:
            peers = os.path.join(self.build, "peers")
            shutil.copy(os.path.join(ROOT, "bench", "peers", "q17duck.mjs"), peers)
            p = subprocess.run(["node", "q17duck.mjs", self.fixture()[0], str(self.turns), self.work], cwd=peers,
                               capture_output=True, text=True)
            if p.returncode != 0:
                raise Wrong(f"DuckDB: {p.stderr.strip()[-400:]}")
            got = json.loads(p.stdout)
            os.remove(os.path.join(self.work, "duck-copy.csv"))
            # Its counts against the CSV read here, row by row.
            rows = north = 0
            total = 0.0
            with open(self.sales) as f:
                next(f)
                for line in f:
                    _, region, amount, _, _ = line.split(",")
                    rows += 1
                    north += region == "North"
                    total += float(amount)
            if (got["rows"], got["north"]) != (rows, north) or abs(got["sum"] - total) > 1e-6 * total:
                raise Wrong(f"DuckDB read {got['rows']} rows, {got['north']} North where the CSV has {rows}, {north}")
            self.cache["duck"] = got
        return self.cache["duck"]

    def duck_text(self, step, what):
        try:
            return f"DuckDB {what} {ms(median(self.duck()[step + '_ms']))}"
        except Wrong as e:
            return f"DuckDB WRONG: {e}"

    # --- the rows --------------------------------------------------------------------------------------------------
    def screen(self):
        names = {"region": "Region", "sort": "SortZA", "filter": "Filter", "save": "Save"}
        keys = [k for k in names if self.want(k)]
        if not keys:
            return
        try:
            res = self.gbench("bigscreen_bench", "^BM_BigScreen(" + "|".join(names[k] for k in keys) + ")(/|$)")
        except Wrong as e:
            for k in keys:
                self.wrong(k, str(e))
            return
        goal = {"region": 20, "sort": 300, "filter": 100, "save": 500}
        peer = {"sort": ("order", "ORDER BY"), "filter": ("filter", "filter"), "save": ("copy", "COPY to CSV")}
        for k in keys:
            try:
                t = median(self.one(res, "BM_BigScreen" + names[k])["ms"])
            except Wrong as e:
                self.wrong(k, str(e))
                continue
            self.put(k, ms(t), self.duck_text(*peer[k]) if k in peer else "-", "yes" if t <= goal[k] else "no")

    def cmds(self):
        keys = [k for k in ("set", "get", "recalc", "mcp-sort", "mcp-write", "mcp-describe") if self.want(k)]
        if not keys:
            return
        names = {"set": "BigBookSetCell", "get": "BigBookGetCell", "recalc": "BigBookRecalc",
                 "mcp-sort": "BigBookSortMCP", "mcp-write": "BigBookWriteCellsMCP",
                 "mcp-describe": "ManySheetsDescribe(MCP|CLI)"}
        try:
            res = self.gbench("bigcmds_bench", "^BM_(" + "|".join(names[k] for k in keys) + ")(/|$)")
        except Wrong as e:
            for k in keys:
                self.wrong(k, str(e))
            return
        for k in keys:
            try:
                if k in ("set", "get", "recalc"):
                    bench = self.one(res, "BM_" + names[k])
                    self.process_row(k, f"in the bench process (BM_{names[k]}, checked against the slow road): "
                                        f"{ms(median(bench['ms']))}")
                elif k == "mcp-describe":
                    mcp = median(self.one(res, "BM_ManySheetsDescribeMCP")["ms"])
                    cli = median(self.one(res, "BM_ManySheetsDescribeCLI")["ms"])
                    self.put(k, f"{ms(mcp)}, {mcp / cli:.2f}x", f"qel describe {ms(cli)}",
                             "yes" if mcp <= 2 * cli else "no")
                else:
                    e = self.one(res, "BM_" + names[k])
                    t, peak = median(e["ms"]), max(e["counters"].get("server_peak_MiB", [0]))
                    met = t <= 1000 and (k != "mcp-sort" or peak <= 1024)
                    step = ("order", "ORDER BY") if k == "mcp-sort" else ("update", "UPDATE")
                    self.put(k, f"{ms(t)}, peak {peak:.0f} MiB", self.duck_text(*step), "yes" if met else "no")
            except Wrong as e:
                self.wrong(k, str(e))

    def process_row(self, k, note):
        path = self.fixture()[1]
        code = self.csv_line(500000)[3]
        times, peaks = [], []
        if k == "set":
            copy = os.path.join(self.work, "set.qel")
            for _ in range(self.turns):
                shutil.copyfile(path, copy)
                t, peak, out = self.proc([self.qel, "set", copy, "F1", "v"])
                times.append(t)
                peaks.append(peak)
                got = [self.proc([self.qel, "get", copy, a])[2].strip() for a in ("F1", "D500000")]
                if out.strip() or got != ["v", code]:
                    raise Wrong(f"after set, F1 and D500000 read {got}, not ['v', {code!r}]")
            os.remove(copy)
            goal = 1.0
        elif k == "get":
            for _ in range(self.turns):
                t, peak, out = self.proc([self.qel, "get", path, "D500000"])
                times.append(t)
                peaks.append(peak)
                if out.strip() != code:
                    raise Wrong(f"get D500000 printed {out.strip()!r} where the CSV has {code!r}")
            goal = 0.4
        else:
            copy = os.path.join(self.work, "recalc.qel")
            shutil.copyfile(path, copy)
            before = hashlib.sha256(open(copy, "rb").read()).hexdigest()
            for _ in range(self.turns):
                t, peak, out = self.proc([self.qel, "recalc", copy])
                times.append(t)
                peaks.append(peak)
                if out.strip() or hashlib.sha256(open(copy, "rb").read()).hexdigest() != before:
                    raise Wrong("recalc of a book without formulas reported something or rewrote it")
            os.remove(copy)
            goal = 1.0
        t = median(times)
        self.put(k, f"{t:.2f} s, {max(peaks):.0f} MB", "-", "yes" if t <= goal else "no", note)

    def frames(self):
        if self.want("frame"):
            try:
                csv_t, qel_t = [], []
                sales, book = self.fixture()
                for _ in range(self.turns):
                    # Both show the header's texts first.
                    csv_t.append(firstframe.first_frame(self.qel, sales, ["region", "amount"]))
                    qel_t.append(firstframe.first_frame(self.qel, book, ["region", "amount"]))
                q, c = median(qel_t), median(csv_t)
                self.put("frame", f"{q:.2f} s, {q / c:.2f}x", f"its CSV {c:.2f} s", "yes" if q <= 1.5 * c else "no",
                         "the screen read back from tmux until it shows the first cells (bench/firstframe.py's)")
            except (RuntimeError, Wrong) as e:
                self.wrong("frame", str(e))
        if self.want("xlsx"):
            try:
                path = self.data("mixed.xlsx")
                ours = [firstframe.first_frame(self.qel, path, firstframe.FILES["mixed.xlsx"][1])
                        for _ in range(self.turns)]
                q = median(ours)
                peer = self.gnumeric(path)
                self.put("xlsx", f"{q:.2f} s", peer, "yes" if q <= 0.3 else "no",
                         "Gnumeric: `ssconvert FILE out.csv`, the whole process, its rows read back")
            except (RuntimeError, Wrong) as e:
                self.wrong("xlsx", str(e))

    def gnumeric(self, path):
        if shutil.which("ssconvert") is None:
            return "Gnumeric missing"
        out = os.path.join(self.work, "gnumeric.csv")
        times = []
        for _ in range(self.turns):
            if os.path.exists(out):
                os.remove(out)
            times.append(self.proc(["ssconvert", path, out])[0])
            with open(out) as f:
                header = f.readline().strip()
                rows = 1 + sum(1 for _ in f)
            if header != ",".join(firstframe.HEADER) or rows != 100000:
                return f"Gnumeric WRONG: {rows} rows under {header!r}"
        os.remove(out)
        return f"Gnumeric {median(times):.2f} s"

    def functions(self):
        if self.want("byrow"):
            try:
                res = self.gbench("orderstat_bench", "^BM_(LargeByRowHundred|SmallMapHundred|LargeHundredRanks)$")
                by = median(self.one(res, "BM_LargeByRowHundred")["ms"])
                mp = median(self.one(res, "BM_SmallMapHundred")["ms"])
                arr = median(self.one(res, "BM_LargeHundredRanks")["ms"])
                lo = self.libreoffice()
                peer = f"LibreOffice {ms(lo['ranks'])} a formula" if isinstance(lo, dict) else lo
                self.put("byrow", f"{ms(by)} / MAP {ms(mp)}", peer, "yes" if max(by, mp) <= 500 else "no",
                         f"the array-of-k form SUM(LARGE(A:A,SEQUENCE(100))) {ms(arr)} (BM_LargeHundredRanks)",
                         "LibreOffice 7.4 has no BYROW or LAMBDA: its figure is the array-of-k form, "
                         f"SUM(LARGE(A:A;ROW(Ai:Ai+99))) and SMALL, {LO_RANKS} formulas converted CSV to CSV with and "
                         "without them, the difference divided by their count")
            except Wrong as e:
                self.wrong("byrow", str(e))
        if self.want("sumifs"):
            try:
                res = self.gbench("lookup_bench", "^BM_(SumIfs|CountIfsTwo)/1000/")
                s = median(self.one(res, "BM_SumIfs/")["ms"]) / 1000
                c = median(self.one(res, "BM_CountIfsTwo/")["ms"]) / 1000
                lo = self.libreoffice()
                peer = (f"LibreOffice {lo['sumifs']:.2f} / {lo['countifs']:.2f} ms" if isinstance(lo, dict) else lo)
                self.put("sumifs", f"{s:.3f} / {c:.3f} ms", peer, "yes" if s <= 0.45 and c <= 0.7 else "no",
                         "ours: a full recalculation of 1,000 formulas over the table, divided by 1,000",
                         f"LibreOffice: the same table and formulas ({LO_FORMULAS} of each), converted CSV to CSV "
                         "headless with and without them, the difference divided by their count")
            except Wrong as e:
                self.wrong("sumifs", str(e))

    def libreoffice(self):
        """LibreOffice's cost of the formulas, from conversions of the same table with and without them; every
        value read back from the converted file and checked. A text when it can't be had."""
        if "lo" in self.cache:
            return self.cache["lo"]
        soffice = shutil.which("soffice")
        if soffice is None:
            self.cache["lo"] = "LibreOffice missing"
            return self.cache["lo"]
        lo = os.path.join(self.work, "lo")
        os.makedirs(os.path.join(lo, "out"), exist_ok=True)
        n = 1000000
        # The table of lookup_bench: a key in no order, a group of 1,000, a class of 100, an amount.
        table = [f"{(r * 7919) % n},{r % 1000},{r % 100},{r % 10000}.5" for r in range(n)]
        sums = [0.0] * 1000
        for r in range(n):
            sums[r % 1000] += r % 10000 + 0.5
        # Ranks i+1 .. i+100 of the keys 0 .. n-1, a different hundred a formula so that none repeats another.
        large = lambda i: sum(n - k for k in range(i + 1, i + 101))
        small = lambda i: sum(k - 1 for k in range(i + 1, i + 101))
        files = {
            "base": ({}, {}),
            "ranks": ({i: f"=SUM({'LARGE' if i % 2 else 'SMALL'}(A:A;ROW(A{i + 1}:A{i + 100})))"
                       for i in range(LO_RANKS)}, {i: (large if i % 2 else small)(i) for i in range(LO_RANKS)}),
            "sumifs": ({i: f"=SUMIFS(D:D;B:B;{i % 1000})" for i in range(LO_FORMULAS)},
                       {i: sums[i % 1000] for i in range(LO_FORMULAS)}),
            # As lookup_bench's: a row's class is its group's last two digits, so none passes "> its own class".
            "countifs": ({i: f'=COUNTIFS(B:B;{i % 1000};C:C;">{i % 100}")' for i in range(LO_FORMULAS)},
                         {i: 0 for i in range(LO_FORMULAS)}),
        }
        for name, (formulas, _) in files.items():
            with open(os.path.join(lo, name + ".csv"), "w", newline="") as f:
                w = csv.writer(f)
                for r, line in enumerate(table):
                    w.writerow(line.split(",") + (["", formulas[r]] if r in formulas else []))
        profile = "file://" + os.path.join(lo, "profile")

        def convert(name):
            t = time.perf_counter()
            p = subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "csv",
                                "--outdir", os.path.join(lo, "out"), os.path.join(lo, name + ".csv")],
                               capture_output=True, text=True)
            took = time.perf_counter() - t
            if p.returncode != 0:
                raise Wrong(f"soffice: {p.stderr.strip()[-300:]}")
            return took

        convert("base")  # the profile is made on the first start
        times = {name: [] for name in files}
        for _ in range(self.runs):
            for name in files:
                times[name].append(convert(name))
        for name, (formulas, want) in files.items():
            with open(os.path.join(lo, "out", name + ".csv")) as f:
                rows = list(itertools.islice(csv.reader(f), max(formulas, default=0) + 1))
            for r, v in want.items():
                got = float(rows[r][5])
                if abs(got - v) > 1e-6 * max(1.0, abs(v)):
                    self.cache["lo"] = f"LibreOffice WRONG: {name} row {r + 1} is {got}, not {v}"
                    return self.cache["lo"]
        base = median(times["base"])
        per = lambda name, count: (median(times[name]) - base) * 1000 / count
        self.cache["lo"] = {"ranks": per("ranks", LO_RANKS), "sumifs": per("sumifs", LO_FORMULAS),
                            "countifs": per("countifs", LO_FORMULAS)}
        shutil.rmtree(lo, ignore_errors=True)
        return self.cache["lo"]

    def peak(self):
        if not self.want("peak"):
            return
        try:
            res = self.gbench("headless_bench", "^BM_OpenNumbersPeak/form:[0-9]/cells:1000000/")
            per = {}
            for name, e in res.items():
                if e["error"] or not e["ms"]:
                    raise Wrong(f"{name}: {e['error']}")
                per[name.split("/")[1]] = median(e["counters"]["peak_B_per_cell"])
            worst = max(per.values())
            self.put("peak", f"{worst:.1f} B", "-", "yes" if worst <= 20 else "no",
                     "per form: " + ", ".join(f"{k} {v:.1f} B" for k, v in sorted(per.items())) +
                     " (0: small integers, 1: two decimals, 2: 17 digits)")
        except Wrong as e:
            self.wrong("peak", str(e))

    def formulas(self):
        """The formula book's rows: the screen's sorts beside DuckDB's ORDER BY of the sales table, the agent's calls
        beside the previous release's binary making the same calls in the same run."""
        names = {"f-sheet": "BM_FormulaScreenSortSheet", "f-undo": "BM_FormulaScreenSortSheetUndo",
                 "f-range": "BM_FormulaScreenSortRangeZA", "f-values": "BM_FormulaScreenFilterValues",
                 "f-one": "BM_FormulaScreenFilterOne"}
        peers = {"f-values": ("values", "GROUP BY of 950k codes"), "f-one": ("filter", "WHERE")}
        keys = [k for k in names if self.want(k)]
        if keys:
            try:
                res = self.gbench("bigscreen_bench", "^(" + "|".join(names[k] for k in keys) + ")(/|$)")
                for k in keys:
                    try:
                        t = median(self.one(res, names[k] + "/")["ms"])
                        self.fig[k] = t
                        peer = self.duck_text(*peers.get(k, ("order", "ORDER BY")))
                        self.put(k, ms(t), peer, "yes" if t <= 300 else "no")
                    except Wrong as e:
                        self.wrong(k, str(e))
            except Wrong as e:
                for k in keys:
                    self.wrong(k, str(e))
        names = {"f-mcp-sort": "BM_FormulaBookSortMCP", "f-mcp-apply": "BM_FormulaBookApplySortMCP",
                 "f-mcp-write": "BM_FormulaBookWriteCellsMCP"}
        keys = [k for k in names if self.want(k)]
        if keys:
            suffix = "(Previous)?" if self.previous else ""
            try:
                res = self.gbench("bigcmds_bench", "^(" + "|".join(names[k] for k in keys) + ")" + suffix + "(/|$)")
            except Wrong as e:
                for k in keys:
                    self.wrong(k, str(e))
                res = None
            for k in keys if res is not None else []:
                try:
                    e = self.one(res, names[k] + "/")
                    t, peak = median(e["ms"]), max(e["counters"].get("server_peak_MiB", [0]))
                    self.fig[k] = t
                    met = t <= (500 if k == "f-mcp-write" else 1000) and (k == "f-mcp-write" or peak <= 1024)
                    peer = "-"
                    if self.previous:
                        try:
                            o = self.one(res, names[k] + "Previous/")
                        except Wrong as e:
                            peer = f"previous WRONG: {e}"
                        else:
                            peer = (f"previous {ms(median(o['ms']))}, peak "
                                    f"{max(o['counters'].get('server_peak_MiB', [0])):.0f} MiB")
                    self.put(k, f"{ms(t)}, peak {peak:.0f} MiB", peer, "yes" if met else "no")
                except Wrong as e:
                    self.wrong(k, str(e))
        for k, (name, cell, goal) in {"get-mixed": ("mixed100k.qel", "J50000", 120),
                                      "get-17": ("numbers17.qel", "A500000", 95),
                                      "get-2": ("numbers2.qel", "A500000", 95)}.items():
            if not self.want(k):
                continue
            try:
                path, want = self.onemillion(name, cell)
                times = {}
                for who, binary in (("ours", self.qel), ("previous", self.previous)):
                    if not binary:
                        continue
                    got = []
                    for _ in range(self.turns):
                        t, _, out = self.proc([binary, "get", path, cell])
                        got.append(t)
                        shown = out.strip()
                        # A number shows its 15 significant digits.
                        if shown != want and not (k != "get-mixed" and shown == f"{float(want):.15g}"):
                            raise Wrong(f"{who}: get {cell} printed {out.strip()!r}, not {want!r}")
                    times[who] = median(got) * 1000
                peer = f"previous {ms(times['previous'])}" if "previous" in times else "-"
                self.put(k, ms(times["ours"]), peer, "yes" if times["ours"] <= goal else "no")
            except Wrong as e:
                self.wrong(k, str(e))

    # The rows of the books beside the formula book: key -> (benchmark, the formula book's row on the same road,
    # DuckDB's step on the same data). The screen's run in bigscreen_bench, the processes in bigcmds_bench (there
    # beside the previous release's binary with --previous).
    BOOK_SCREEN = {  # the undo's rows read the sort's benchmark's counter undo_ms
        "l-rate-range": ("BM_RateScreenSortRangeZA", "f-range", "rate"),
        "l-rate-undo": ("BM_RateScreenSortRangeZA", "f-undo", None),
        "l-vlookup-range": ("BM_VLookupScreenSortRangeZA", "f-range", "vlookup"),
        "l-vlookup-undo": ("BM_VLookupScreenSortRangeZA", "f-undo", None),
        "l-vlookup1-range": ("BM_VLookupHereScreenSortRangeZA", "f-range", "vlookup"),
        "l-vlookup1-undo": ("BM_VLookupHereScreenSortRangeZA", "f-undo", None),
        "l-sheet": ("BM_LookupScreenSortSheet", "f-sheet", "lookups"),
        "l-undo": ("BM_LookupScreenSortSheet", "f-undo", None),
        "rt-sheet": ("BM_RunningScreenSortSheet", "f-sheet", "running"),
        "rt-undo": ("BM_RunningScreenSortSheet", "f-undo", None),
    }
    BOOK_CMDS = {
        "f-open": ("BM_FormulaBookOpen", None, None),
        "l-open": ("BM_LookupBookOpen", "f-open", "join"),
        "l-rate-mcp": ("BM_RateBookSortMCP", "f-mcp-sort", "rate"),
        "l-vlookup-mcp": ("BM_VLookupBookSortMCP", "f-mcp-sort", "vlookup"),
        "l-vlookup1-mcp": ("BM_VLookupHereBookSortMCP", "f-mcp-sort", "vlookup"),
        "l-mcp-sort": ("BM_LookupBookSortMCP", "f-mcp-sort", "lookups"),
        "l-mcp-apply": ("BM_LookupBookApplySortMCP", "f-mcp-apply", "lookups"),
        "rt-mcp-sort": ("BM_RunningBookSortMCP", "f-mcp-sort", "running"),
        "rt-mcp-apply": ("BM_RunningBookApplySortMCP", "f-mcp-apply", "running"),
    }
    DUCK_BOOKS = {"rate": "ORDER BY + the rate", "vlookup": "join + ORDER BY", "lookups": "2-column join + ORDER BY",
                  "running": "ORDER BY + running SUM", "join": "2-column join"}

    def books(self):
        """The books one step beside the formula book, each row beside that book's row on the same road (run in
        the same run: the driver asks for it with the row), the previous release's process where the row runs one,
        and DuckDB's ORDER BY / join of the same data. Every result is checked in the benchmark: the keys sorted,
        each formula's value what its text gives from the keys and the table, recalculated from nothing."""
        for table, binary, prefix in ((self.BOOK_SCREEN, "bigscreen_bench", ""), (self.BOOK_CMDS, "bigcmds_bench",
                                                                                "(Previous)?" if self.previous else "")):
            keys = [k for k in table if self.want(k) and not (k == "f-open" and k in self.got)]
            if not keys:
                continue
            try:
                res = self.gbench(binary, "^(" + "|".join(sorted({table[k][0] for k in keys})) + ")" + prefix +
                                  "(/|$)")
            except Wrong as e:
                for k in keys:
                    self.wrong(k, str(e))
                continue
            for k in keys:
                name, own, step = table[k]
                try:
                    e = self.one(res, name + "/")
                    t = median(e["counters"]["undo_ms"] if k.endswith("-undo") else e["ms"])
                    self.fig[k] = t
                    peak = max(e["counters"].get("server_peak_MiB", e["counters"].get("peak_MiB", [0])))
                    ours = f"{ms(t)}, peak {peak:.0f} MiB" if binary == "bigcmds_bench" else ms(t)
                    peers = []
                    if binary == "bigcmds_bench" and self.previous:
                        try:
                            o = self.one(res, name + "Previous/")
                            po = o["counters"].get("server_peak_MiB", o["counters"].get("peak_MiB", [0]))
                            peers.append(f"previous {ms(median(o['ms']))}, peak {max(po):.0f} MiB")
                        except Wrong as w:
                            peers.append(f"previous WRONG: {w}")
                    if step:
                        peers.append(self.duck_book(step))
                    notes = []
                    met = "-"
                    if own:
                        if own in self.fig:
                            ratio = t / self.fig[own]
                            ok = ratio <= 2 and ("mcp" not in k or peak <= 1024)
                            met = "yes" if ok else "no"
                            notes.append(f"{ratio:.1f}x the formula book's {own} ({ms(self.fig[own])}) in this run")
                        else:
                            notes.append(f"the formula book's {own} did not run")
                    self.put(k, ours, "; ".join(peers) or "-", met, *notes)
                except Wrong as w:
                    self.wrong(k, str(w))

    def duck_book(self, step):
        """DuckDB's step on the same data as a book: its median and a note, or WRONG."""
        try:
            got = self.duck_books()
        except Wrong as e:
            return f"DuckDB WRONG: {e}"
        return f"DuckDB {self.DUCK_BOOKS[step]} {ms(median(got[step + '_ms']))}"

    def duck_books(self):
        """The books' data as DuckDB's tables (the keys of bench/formulabook.h's mix, repeated here, and the table),
        each step of q17duck.mjs's --books run RUNS times; its answers checked against sums made here."""
        if "duckbooks" in self.cache:
            return self.cache["duckbooks"]
        data = os.path.join(self.work, "books")
        os.makedirs(data, exist_ok=True)
        m = (1 << 64) - 1

        def mix(x):
            x = (x + 0x9E3779B97F4A7C15) & m
            x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & m
            x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & m
            return x ^ (x >> 31)

        def number(r):
            n = mix(r) % 5000000
            return str(n) if r % 3 else f"{n // 100}.{10 + n % 90}"

        table = {}
        for i in range(1, 1001):
            k = (i * 337) % 1000 + 1
            table[k] = (float(f"{k * 37 % 1000}.{10 + k % 90}"), float(f"{k * 11 % 5000}.5"))
        numbers = [number(r) for r in range(2, 1000002)]
        keys = [1 + mix(r) % 1000 for r in range(2, 1000002)]
        with open(os.path.join(data, "numbers.csv"), "w") as f:
            f.write("a\n" + "\n".join(numbers) + "\n")
        with open(os.path.join(data, "keys.csv"), "w") as f:
            f.write("a\n" + "\n".join(map(str, keys)) + "\n")
        with open(os.path.join(data, "table.csv"), "w") as f:
            f.write("k,b,c\n" + "".join(f"{k},{b!r},{c!r}\n" for k, (b, c) in table.items()))
        want = {"rows": 1000000, "rate": sum(0.25 + float(x) for x in numbers),
                "running": sum(float(x) for x in numbers), "vlookup": sum(table[k][0] for k in keys),
                "lookups": sum(table[k][0] + table[k][1] for k in keys)}
        want["join"] = want["lookups"]
        peers = os.path.join(self.build, "peers")
        shutil.copy(os.path.join(ROOT, "bench", "peers", "q17duck.mjs"), peers)
        p = subprocess.run(["node", "q17duck.mjs", "--books", data, str(self.turns)], cwd=peers, capture_output=True,
                           text=True)
        shutil.rmtree(data, ignore_errors=True)
        if p.returncode != 0:
            raise Wrong(f"DuckDB: {p.stderr.strip()[-400:]}")
        got = json.loads(p.stdout)
        for k, v in want.items():
            if abs(got[k] - v) > 1e-9 * abs(v):
                raise Wrong(f"DuckDB's {k} is {got[k]}, not {v}")
        self.cache["duckbooks"] = got
        return got

    def onemillion(self, name, cell):
        """A file of a million cells made here from a fixed seed (kept in the work folder), and the text its cell
        shows: 100,000 rows of bench/firstframe.py's mixed columns, or one column of numbers."""
        path = os.path.join(self.work, name)
        rnd = random.Random(89)
        shown = {}
        if not os.path.exists(path):
            with open(path + ".tmp", "w") as f:
                f.write('{\n  "version": 2,\n  "name": "data",\n  "cells": {')
                first = True
                def put(addr, v):
                    nonlocal first
                    f.write(("" if first else ",") + f'\n    "{addr}": {v}')
                    first = False
                if name == "mixed100k.qel":
                    letters = "ABCDEFGHIJ"
                    for c, h in enumerate(firstframe.HEADER):
                        put(f"{letters[c]}1", json.dumps(h))
                    for r, row in enumerate(firstframe.mixed_rows(99999), start=2):
                        i, d, code, kind, qty, price, ratio, city, delta, weight = row
                        vals = [str(i), None, code, kind, str(qty), f"{price:.2f}", f"{ratio:.3f}", city, str(delta),
                                f"{weight:.1f}"]
                        for c, v in enumerate(vals):
                            if v is None:
                                put(f"B{r}", json.dumps({"input": d.isoformat(), "format": "date",
                                                         "pattern": "yyyy-mm-dd"}))
                            else:
                                put(f"{letters[c]}{r}", json.dumps(v))
                else:
                    for r in range(1, 1000001):
                        v = (f"{rnd.random():.17f}"[:19] if name == "numbers17.qel"
                             else f"{rnd.randrange(100, 10000000) / 100:.2f}")
                        put(f"A{r}", json.dumps(v))
                f.write("\n  }\n}\n")
            os.replace(path + ".tmp", path)
        # What the cell shows, as the program itself reads the file (checked against the file's own text below).
        with open(path) as f:
            text = f.read()
        key = f'"{cell}": '
        at = text.index(key) + len(key)
        raw = json.JSONDecoder().raw_decode(text, at)[0]
        return path, raw if isinstance(raw, str) else raw["input"]

    # The formulas over the linked source, in the order duckdb.mjs's queries give their answers.
    SOURCE_FORMULAS = [
        "SUM(sales!C:C)", "AVERAGE(sales!C:C)", "MIN(sales!C:C)", "MAX(sales!C:C)", "COUNT(sales!C:C)",
        "COUNTA(sales!B:B)", 'COUNTIF(sales!B:B,"c3")', 'SUMIF(sales!B:B,"c3",sales!C:C)',
        'AVERAGEIF(sales!B:B,"c3",sales!C:C)', 'COUNTIFS(sales!B:B,"c3",sales!C:C,">500")',
        'SUMIFS(sales!C:C,sales!B:B,"c7",sales!C:C,"<100")', 'AVERAGEIFS(sales!C:C,sales!B:B,"c1",sales!A:A,">500000")',
        'COUNTIF(sales!C:C,">500")', 'SUMIF(sales!C:C,">900")', "SUM(sales!A:A)", "MAX(sales!A:A)",
        "MEDIAN(sales!C:C)", "STDEVP(sales!C:C)", "VARP(sales!C:C)", "LARGE(sales!C:C,10)", "SMALL(sales!C:C,10)",
        "SUMPRODUCT(sales!A2:A1000001,sales!C2:C1000001)",
    ]

    def sources(self):
        """`qel export` and `qel get` over a book linking a 1M-row Parquet file, each in turn with DuckDB's process
        on the same file: every answer checked against DuckDB's."""
        keys = [k for k in ("src-export", "src-get") if self.want(k)]
        if not keys:
            return
        peers = os.path.join(self.build, "peers")
        shutil.copy(os.path.join(ROOT, "bench", "peers", "duckdb.mjs"), peers)
        data = os.path.join(self.work, "source")
        os.makedirs(data, exist_ok=True)
        pq = os.path.join(data, "sales.parquet")
        if not os.path.exists(pq):
            p = subprocess.run(["node", "duckdb.mjs", "write", pq + ".tmp", "1000000"], cwd=peers, capture_output=True,
                               text=True)
            if p.returncode != 0:
                for k in keys:
                    self.wrong(k, f"DuckDB: {p.stderr.strip()[-300:]}")
                return
            os.replace(pq + ".tmp", pq)
        # The export's book links the file alone; the formulas' book holds them too, which every open computes.
        cells = {f"{chr(ord('A') + i)}1": "=" + f for i, f in enumerate(self.SOURCE_FORMULAS)}
        linked = os.path.join(data, "linked.qel")
        book = os.path.join(data, "formulas.qel")
        for path, held in ((linked, {}), (book, cells)):
            with open(path, "w") as f:
                json.dump({"version": 4, "sheets": [
                    {"name": "Sheet1", "cells": held},
                    {"name": "sales", "cells": {}, "regions": [{"name": "sales", "at": "A1", "path": "sales.parquet",
                                                                 "paged": True}]}]}, f)

        def duck(*args):
            t = time.perf_counter()
            p = subprocess.run(["/usr/bin/time", "-f", "%M", "node", "duckdb.mjs"] + list(args), cwd=peers,
                               capture_output=True, text=True)
            wall = time.perf_counter() - t
            if p.returncode != 0:
                raise Wrong(f"DuckDB {args[0]}: {p.stderr.strip()[-300:]}")
            return wall, int(p.stderr.strip().splitlines()[-1]) / 1024, p.stdout

        def rows_of(path):
            with open(path, newline="") as f:
                r = csv.reader(f)
                head = next(r)
                return head, [(int(a), b, float(c)) for a, b, c in r]

        def side(k, ours, theirs, check):
            q, d = [], []
            for _ in range(self.turns):
                q.append(self.proc(ours))
                d.append(theirs())
                check(q[-1][2], d[-1][2])
            qt, qm = median([x[0] for x in q]), max(x[1] for x in q)
            dt, dm = median([x[0] for x in d]), max(x[1] for x in d)
            met = qt <= 2 * dt and qm <= 2 * dm
            self.put(k, f"{qt:.2f} s, {qm:.0f} MB", f"DuckDB {dt:.2f} s, {dm:.0f} MB", "yes" if met else "no",
                     f"{qt / dt:.2f}x the time, {qm / dm:.2f}x the peak; the results checked against DuckDB's")

        if "src-export" in keys:
            ours_csv, duck_csv = os.path.join(data, "ours.csv"), os.path.join(data, "duck.csv")

            def same_rows(_, __):
                a, b = rows_of(ours_csv), rows_of(duck_csv)
                if a != b:
                    raise Wrong(f"the export's {len(a[1])} rows differ from DuckDB's {len(b[1])} ({a[0]} / {b[0]})")

            try:
                side("src-export", [self.qel, "export", linked, ours_csv, "sales"], lambda: duck("copy", pq, duck_csv),
                     same_rows)
            except Wrong as e:
                self.wrong("src-export", str(e))
            for p in (ours_csv, duck_csv):
                if os.path.exists(p):
                    os.remove(p)
        if "src-get" in keys:
            def same_answers(ours, theirs):
                a = [float(x) for x in ours.strip().split(",")]
                b = json.loads(theirs)
                if len(a) != len(b) or any(abs(x - y) > 1e-9 * max(1.0, abs(y)) for x, y in zip(a, b)):
                    raise Wrong(f"the formulas give {a} where DuckDB gives {b}")

            try:
                side("src-get", [self.qel, "get", book, f"Sheet1!A1:{chr(ord('A') + len(cells) - 1)}1", "--format", "csv",
                                 "--no-header"], lambda: duck("queries", pq), same_answers)
            except Wrong as e:
                self.wrong("src-get", str(e))

    def sqlite(self):
        if not self.want("sqlite"):
            return
        p = subprocess.run(["bash", os.path.join(ROOT, "bench", "peers", "sources.sh"), self.build, str(self.turns),
                            "sqlite"], capture_output=True, text=True)
        if p.returncode != 0:
            self.wrong("sqlite", p.stderr.strip()[-400:])
            return
        line = next((l for l in p.stdout.splitlines() if l.startswith("SQLite")), "")
        cols = line.split()
        qt, qm, st, sm, ratio = float(cols[-6]), float(cols[-5]), float(cols[-3]), float(cols[-2]), float(cols[-1])
        self.put("sqlite", f"{qt:.2f} s, {ratio:.2f}x, {qm:.0f} MB", f"sqlite3 {st:.2f} s, {sm:.0f} MB",
                 "yes" if ratio <= 1.2 else "no", "each a whole process; the answers checked against the shell's")


LO_FORMULAS = 50  # SUMIFS and COUNTIFS each
LO_RANKS = 40  # LARGE and SMALL of a hundred ranks, half each


def main():
    global firstframe
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--rows", default="", help="keys: " + ",".join(k for k, _, _ in ROWS))
    ap.add_argument("--previous", default="", help="the previous release's qel, run beside ours where a row can")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    keys = [k for k in a.rows.split(",") if k] or [k for k, _, _ in ROWS]
    unknown = set(keys) - {k for k, _, _ in ROWS}
    if unknown:
        sys.exit(f"no row {', '.join(sorted(unknown))}; the rows: {', '.join(k for k, _, _ in ROWS)}")
    # firstframe.py reads its build folder from its arguments.
    sys.argv = [sys.argv[0], build]
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import firstframe as ff
    firstframe = ff

    # A book beside the formula book is measured beside that book's row on the same road, in the same run.
    for k in list(keys):
        own = (Run.BOOK_SCREEN.get(k) or Run.BOOK_CMDS.get(k) or (None, None))[1]
        if own and own not in keys:
            keys.append(own)
    run = Run(build, a.runs, keys, os.path.abspath(a.previous) if a.previous else None)
    start = time.monotonic()
    load0 = os.getloadavg()[0]
    for step in (run.screen, run.cmds, run.frames, run.functions, run.peak, run.sqlite, run.formulas, run.books,
                 run.sources):
        step()
    for name in ("sales-fixture.csv", "sales-fixture.qel", "bench.json", "bench.err"):
        if os.path.exists(os.path.join(run.work, name)):
            os.remove(os.path.join(run.work, name))
    print(f"load average {load0:.1f} at the start, {os.getloadavg()[0]:.1f} at the end, on {os.cpu_count()} cores; "
          f"median of {a.runs} runs ({run.turns} of each short process); {time.monotonic() - start:.0f} s")
    shown = [(k, wh, g) for k, wh, g in ROWS if k in run.got]
    w = (max([14] + [len(k) + 2 for k, _, _ in shown]), max([64] + [len(wh) + 2 for _, wh, _ in shown]),
         max([26] + [len(run.got[k][0]) + 2 for k, _, _ in shown]),
         max([31] + [len(run.got[k][1]) + 2 for k, _, _ in shown]), max([22] + [len(g) + 2 for _, _, g in shown]), 16)
    print(f"{'row':<{w[0]}}{'what the user does':<{w[1]}}{'ours':<{w[2]}}{'peer, same run':<{w[3]}}"
          f"{'goal':<{w[4]}}met")
    bad = False
    for key, what, goal in ROWS:
        if key not in run.got:
            continue
        ours, peer, met, notes = run.got[key]
        bad = bad or ours == "WRONG" or "WRONG" in peer
        print(f"{key:<{w[0]}}{what:<{w[1]}}{ours:<{w[2]}}{peer:<{w[3]}}{goal:<{w[4]}}{met}")
        for n in notes:
            print(f"{'':<{w[0]}}  {n}")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
