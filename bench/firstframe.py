#!/usr/bin/python3
"""Opening a file in the full-screen program as a person does, and the time until the first frame that shows its
cells: `qel FILE` started in a tmux window of its own, the screen read back until it holds the file's first cells.

The files are generated from a fixed seed (and kept in the build folder for the next run):
  plain.csv  1,000,000 rows by 10 of numbers and one short text (the shape of csv_bench)
  mixed.csv  1,000,000 rows by 10 of the columns databases export: an integer id, an ISO date, two short texts, an
             integer quantity, a price with 2 decimals, a ratio with 3, a city, a signed integer, a weight with 1
  mixed.xlsx the first 100,000 rows of mixed.csv as a workbook written by openpyxl (dates as dates)
  mixed-lo.xlsx the same rows as LibreOffice writes them from their CSV (shared strings, a style per cell);
             left out with a word when soffice is missing
  plain.xlsx 100,000 rows by 10 of numbers, written by openpyxl
  sales.csv  1,000,000 rows by 5 of sales: an ISO date, a region, an amount with 2 decimals, a code (one of ten
             million, so about 950,000 distinct), a quantity
  sales.qel  the same rows in the form the program saves them once imported (about 175 MB)
Each is opened RUNS times (5 by default) and the median printed with the spread; beside them, when the peers are
installed in the build folder (bench/peers/run.sh installs them; or npm install in build/peers after copying
bench/peers/package.json there), DuckDB loading the mixed CSV into a table, in its
own process. Not part of the test command.
  /usr/bin/python3 bench/firstframe.py [build folder] [names...]
QEL names another program to open them with (an earlier build, to compare).
"""
import datetime
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
ONLY = set(sys.argv[2:])
DATA = os.path.join(BUILD, "bench-data")
RUNS = int(os.environ.get("RUNS", "5"))
SEED = 89

CITIES = ["Springfield", "Riverside", "Fairview", "Madison", "Georgetown", "Salem", "Clinton", "Franklin",
          "Greenville", "Bristol", "Oakland", "Ashland", "Burlington", "Manchester", "Milton", "Newport", "Oxford",
          "Dayton", "Lexington", "Winchester", "Kingston", "Dover", "Hudson", "Auburn", "Marion", "Jackson"]
WORDS = ["widget", "gadget", "bolt", "nut", "gear", "lever", "panel", "valve", "cable", "screw", "spring", "hinge"]
HEADER = ["id", "date", "code", "kind", "qty", "price", "ratio", "city", "delta", "weight"]


def mixed_rows(n):
    rnd = random.Random(SEED)
    day0 = datetime.date(2015, 1, 1).toordinal()
    for r in range(n):
        d = datetime.date.fromordinal(day0 + rnd.randrange(3650))
        yield (r + 1, d, f"{chr(65 + rnd.randrange(26))}{chr(65 + rnd.randrange(26))}-{rnd.randrange(10000):04d}",
               WORDS[rnd.randrange(len(WORDS))], rnd.randrange(1, 500), rnd.randrange(100, 1000000) / 100,
               rnd.randrange(0, 10000) / 1000, CITIES[rnd.randrange(len(CITIES))], rnd.randrange(-50000, 50000),
               rnd.randrange(1, 10000) / 10)


def write_mixed_csv(path):
    with open(path, "w") as f:
        f.write(",".join(HEADER) + "\n")
        for i, d, code, kind, qty, price, ratio, city, delta, weight in mixed_rows(999999):
            f.write(f"{i},{d.isoformat()},{code},{kind},{qty},{price:.2f},{ratio:.3f},{city},{delta},{weight:.1f}\n")


def write_plain_csv(path):
    with open(path, "w") as f:
        for r in range(1000000):
            rest = ",".join(str((r + c) % 1000) for c in range(3, 10))
            f.write(f"{r},item{r % 977},{(r * 37) % 10000}.{r % 100},{rest}\n")


REGIONS = ["North", "South", "East", "West", "Central"]


def write_sales_csv(path):
    rnd = random.Random(SEED)
    day0 = datetime.date(2020, 1, 1).toordinal()
    with open(path, "w") as f:
        f.write("date,region,amount,code,qty\n")
        for _ in range(999999):
            d = datetime.date.fromordinal(day0 + rnd.randrange(1461))
            f.write(f"{d.isoformat()},{REGIONS[rnd.randrange(5)]},{rnd.randrange(100, 1000000) / 100:.2f},"
                    f"P{rnd.randrange(10000000):07d},{rnd.randrange(1, 100)}\n")


def write_sales_qel(path):
    """sales.csv as the program saves it once imported: each date cell a record with its format."""
    rnd = random.Random(SEED)
    day0 = datetime.date(2020, 1, 1).toordinal()
    with open(path, "w") as f:
        f.write('{\n  "version": 2,\n  "name": "sales",\n  "widths": {"A": 12, "B": 9, "C": 9, "D": 7, "E": 5},\n'
                '  "cells": {\n    "A1": "date",\n    "B1": "region",\n    "C1": "amount",\n    "D1": "code",\n'
                '    "E1": "qty"')
        for r in range(2, 1000001):
            d = datetime.date.fromordinal(day0 + rnd.randrange(1461))
            f.write(f',\n    "A{r}": {{"input":"{d.isoformat()}","format":"date","pattern":"yyyy-mm-dd"}},\n'
                    f'    "B{r}": "{REGIONS[rnd.randrange(5)]}",\n    "C{r}": "{rnd.randrange(100, 1000000) / 100:.2f}",\n'
                    f'    "D{r}": "P{rnd.randrange(10000000):07d}",\n    "E{r}": "{rnd.randrange(1, 100)}"')
        f.write("\n  }\n}\n")


def write_mixed_xlsx(path):
    from openpyxl import Workbook
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("mixed")
    ws.append(HEADER)
    for row in mixed_rows(99999):
        ws.append(list(row))
    wb.save(path)


class Missing(Exception):
    """A program a file is made with is not installed."""


def write_mixed_lo_xlsx(path):
    soffice = shutil.which("soffice")
    if soffice is None:
        raise Missing("soffice (LibreOffice) is not installed")
    work = path + ".d"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        with open(os.path.join(work, "mixed.csv"), "w") as f:
            f.write(",".join(HEADER) + "\n")
            for i, d, code, kind, qty, price, ratio, city, delta, weight in mixed_rows(99999):
                f.write(f"{i},{d.isoformat()},{code},{kind},{qty},{price:.2f},{ratio:.3f},{city},{delta},"
                        f"{weight:.1f}\n")
        # A profile of its own, so that a LibreOffice running meanwhile neither holds the conversion nor is held.
        profile = "file://" + os.path.join(work, "profile")
        subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "xlsx",
                        "--outdir", work, os.path.join(work, "mixed.csv")], check=True, capture_output=True)
        os.replace(os.path.join(work, "mixed.xlsx"), path)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def write_plain_xlsx(path):
    from openpyxl import Workbook
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("plain")
    for r in range(100000):
        ws.append([r, (r * 37) % 10000 + (r % 100) / 100] + [(r + c) % 1000 for c in range(2, 10)])
    wb.save(path)


# Each file, its maker, and two texts its first frame shows (from the first rows).
FILES = {
    "plain.csv": (write_plain_csv, ["item1", "item2"]),
    "mixed.csv": (write_mixed_csv, ["city", "weight"]),
    "mixed.xlsx": (write_mixed_xlsx, ["city", "weight"]),
    "mixed-lo.xlsx": (write_mixed_lo_xlsx, ["city", "weight"]),
    "plain.xlsx": (write_plain_xlsx, ["37.01", "74.02"]),
    "sales.csv": (write_sales_csv, ["region", "amount"]),
    "sales.qel": (write_sales_qel, ["region", "amount"]),
}


# Files whose rows changed form since their seed: the stamp names the form too, so that an older file is made again.
FORMS = {"sales.csv": 2, "sales.qel": 2}


def ensure(name):
    path = os.path.join(DATA, name)
    stamp = path + ".seed"
    want = str(SEED) + (f".{FORMS[name]}" if name in FORMS else "")
    if not os.path.exists(path) or not os.path.exists(stamp) or open(stamp).read() != want:
        os.makedirs(DATA, exist_ok=True)
        FILES[name][0](path + ".tmp")
        os.replace(path + ".tmp", path)
        with open(stamp, "w") as f:
            f.write(want)
    return path


def first_frame(qel, path, texts, n=[0]):
    n[0] += 1
    sock = f"qel-ff-{os.getpid()}-{n[0]}"
    tmux = ["tmux", "-L", sock, "-f", "/dev/null"]
    home = os.path.join(DATA, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), TERM="xterm-256color")
    cmd = f"{qel} {path}; sleep 60"
    try:
        start = time.monotonic()
        subprocess.run(tmux + ["new-session", "-d", "-s", "ff", "-x", "160", "-y", "40", cmd], env=env, check=True)
        deadline = start + 120
        while time.monotonic() < deadline:
            screen = subprocess.run(tmux + ["capture-pane", "-p", "-t", "ff"], capture_output=True, text=True).stdout
            if all(t in screen for t in texts):
                return time.monotonic() - start
        raise RuntimeError(f"{path}: no first frame in 120 s; the screen:\n{screen}")
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)


def duckdb_load(path):
    peers = os.path.join(BUILD, "peers")
    if not os.path.isdir(os.path.join(peers, "node_modules", "@duckdb", "node-api")):
        return None
    script = os.path.join(peers, "duckdbload.mjs")
    shutil.copy(os.path.join(ROOT, "bench", "peers", "duckdbload.mjs"), script)
    start = time.monotonic()
    out = subprocess.run(["node", script, path], capture_output=True, text=True, check=True, cwd=peers).stdout
    whole = time.monotonic() - start
    return whole, json.loads(out)["load_s"]


def spread(xs):
    return f"median {statistics.median(xs):6.3f} s  (min {min(xs):.3f}, max {max(xs):.3f}, {len(xs)} runs)"


def main():
    qel = os.environ.get("QEL") or os.path.join(BUILD, "qel")
    if shutil.which("tmux") is None or not os.path.exists(qel):
        sys.exit("needs tmux and the program " + qel)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    for name, (_, texts) in FILES.items():
        if ONLY and name not in ONLY:
            continue
        try:
            path = ensure(name)
        except Missing as e:
            print(f"{name:<12} left out: {e}")
            continue
        times = [first_frame(qel, path, texts) for _ in range(RUNS)]
        print(f"{name:<12} first frame  {spread(times)}  ({os.path.getsize(path) / 1e6:.0f} MB)")
        if name == "mixed.csv":
            loads = [duckdb_load(path) for _ in range(RUNS)]
            if loads[0] is not None:
                print(f"{'':<12} DuckDB load  {spread([l[1] for l in loads])};"
                      f" its whole process {statistics.median([l[0] for l in loads]):.3f} s")
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
