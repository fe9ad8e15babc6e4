#!/usr/bin/env python3
"""Ordinary shapes made large, each opened at two or three sizes: the time and the peak resident size against the
size of what the file holds, and how the open ended (the first cell or note, or the refusal). A bound that holds
shows as a time and a peak that grow with the size or stay flat, never faster. A workbook (.qel) is opened by a
whole `qel get` process; an imported format (XLSX, WK1, Parquet) by its import in bench/crafted_bench, as opening
the file on the screen runs it.

  python3 bench/crafted.py [build folder] [--shapes sst,merges,wk1,parquet,formula]   (builds what it runs)

  sst      one shared string of N MB in an XLSX package (and the same text inline, for comparison)
  merges   N merged areas A{r}:XFD{r} in a .qel (and N two-cell ones)
  wk1      100 WK1 formula records of N parenthesis steps around one number
  parquet  a Parquet file of 4 columns of 1,000 rows whose zstd pages declare N bytes each, and truly hold them
  formula  70 one-cell sheets of an N-term formula in an XLSX package, and one in a .qel

The files are made under the build folder's bench/crafted and removed after the run. Not part of the test
command."""

import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


# --- XLSX ------------------------------------------------------------------------------------------------------
def rels(body):
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">{body}</Relationships>'


def rel(rid, kind, target):
    return f'<Relationship Id="{rid}" Type="{REL}/{kind}" Target="{target}"/>'


def xlsx(path, sheets, sst=None):
    """sheets: the bodies of the worksheet parts, in order."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", rels(rel("rId1", "officeDocument", "xl/workbook.xml")))
        names, wb_rels = "", ""
        for i, body in enumerate(sheets, 1):
            names += f'<sheet name="S{i}" sheetId="{i}" r:id="rId{i}"/>'
            wb_rels += rel(f"rId{i}", "worksheet", f"worksheets/sheet{i}.xml")
            z.writestr(f"xl/worksheets/sheet{i}.xml",
                       f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN}">{body}</worksheet>')
        if sst is not None:
            z.writestr("xl/sharedStrings.xml", f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{MAIN}">{sst}</sst>')
        z.writestr("xl/_rels/workbook.xml.rels", rels(wb_rels))
        z.writestr("xl/workbook.xml", f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{MAIN}" '
                                      f'xmlns:r="{REL}"><sheets>{names}</sheets></workbook>')


def text_of(mb):
    """mb MB of letters and blanks that compress as a text does, not as a bomb would."""
    letters = (b"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ " * 5)[:256]
    return random.Random(mb).randbytes(mb << 20).translate(letters).decode()


# --- WK1 -------------------------------------------------------------------------------------------------------
def wk1(path, records, steps):
    def rec(op, data):
        return struct.pack("<HH", op, len(data)) + data
    code = b"\x05" + struct.pack("<h", 1) + b"\x04" * steps + b"\x03"
    out = rec(0x00, struct.pack("<H", 0x0406))
    for r in range(records):
        out += rec(0x10, bytes([0xFF]) + struct.pack("<HH", 0, r) + struct.pack("<d", 1.0) +
                   struct.pack("<H", len(code)) + code)
    out += rec(0x01, b"")
    with open(path, "wb") as f:
        f.write(out)


# --- Parquet ---------------------------------------------------------------------------------------------------
class Compact:
    """The Thrift compact protocol, as much as a footer and page headers need."""

    def __init__(self):
        self.out = bytearray()
        self.last = [0]

    def varint(self, v):
        while v >= 0x80:
            self.out.append((v & 0x7F) | 0x80)
            v >>= 7
        self.out.append(v)

    def zigzag(self, v):
        self.varint((v << 1) ^ (v >> 63))

    def field(self, fid, kind):
        d = fid - self.last[-1]
        if 0 < d <= 15:
            self.out.append(d << 4 | kind)
        else:
            self.out.append(kind)
            self.zigzag(fid)
        self.last[-1] = fid

    def i32(self, fid, v):
        self.field(fid, 5)
        self.zigzag(v)

    def i64(self, fid, v):
        self.field(fid, 6)
        self.zigzag(v)

    def string(self, fid, s):
        self.field(fid, 8)
        self.varint(len(s))
        self.out += s.encode()

    def lst(self, fid, kind, n):
        self.field(fid, 9)
        if n < 15:
            self.out.append(n << 4 | kind)
        else:
            self.out.append(0xF0 | kind)
            self.varint(n)

    def begin(self, fid=None):
        if fid is not None:
            self.field(fid, 12)
        self.last.append(0)

    def end(self):
        self.out.append(0)
        self.last.pop()


def zstd_zeros(n):
    """A zstd frame of n zero bytes in RLE blocks of 128 KiB: 4 bytes a block."""
    out = bytearray(struct.pack("<I", 0xFD2FB528)) + bytes([0x00, 7 << 3])  # no content size; a 128 KiB window
    block = 128 << 10
    while n > 0:
        k = min(n, block)
        n -= k
        out += struct.pack("<I", (k << 3) | (1 << 1) | (1 if n == 0 else 0))[:3] + b"\x00"
    return bytes(out)


def parquet(path, columns, rows, declared):
    body = bytearray(b"PAR1")
    chunks = []
    for c in range(columns):
        stored = zstd_zeros(declared)
        h = Compact()
        h.i32(1, 0)  # DATA_PAGE
        h.i32(2, declared)
        h.i32(3, len(stored))
        h.begin(5)
        h.i32(1, rows)
        h.i32(2, 0)  # PLAIN
        h.i32(3, 3)
        h.i32(4, 3)
        h.end()
        h.end()
        offset = len(body)
        body += h.out + stored
        chunks.append((offset, len(body) - offset))
    m = Compact()
    m.i32(1, 1)
    m.lst(2, 12, columns + 1)
    m.begin()
    m.string(4, "schema")
    m.i32(5, columns)
    m.end()
    for c in range(columns):
        m.begin()
        m.i32(1, 2)  # INT64
        m.i32(3, 0)  # required
        m.string(4, f"c{c}")
        m.end()
    m.i64(3, rows)
    m.lst(4, 12, 1)
    m.begin()
    m.lst(1, 12, columns)
    for c, (offset, size) in enumerate(chunks):
        m.begin()
        m.i64(2, offset)
        m.begin(3)
        m.i32(1, 2)
        m.lst(2, 5, 1)
        m.zigzag(0)
        m.lst(3, 8, 1)
        m.varint(len(f"c{c}"))
        m.out += f"c{c}".encode()
        m.i32(4, 6)  # ZSTD
        m.i64(5, rows)
        m.i64(6, declared)
        m.i64(7, size)
        m.i64(9, offset)
        m.end()
        m.end()
    m.i64(2, sum(s for _, s in chunks))
    m.i64(3, rows)
    m.end()
    m.out.append(0)
    body += m.out + struct.pack("<I", len(m.out)) + b"PAR1"
    with open(path, "wb") as f:
        f.write(body)


# --- the runs ----------------------------------------------------------------------------------------------------
def run(qel, args, env):
    t = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", qel] + args, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, errors="replace")
    wall = time.perf_counter() - t
    lines = p.stderr.strip().splitlines()
    peak = int(lines[-1]) / 1024 if lines and lines[-1].strip().isdigit() else float("nan")
    said = (p.stdout.strip().splitlines() or [""])[0][:40] if p.returncode == 0 else " ".join(lines[:-1])[-60:]
    return wall, peak, f"exit {p.returncode}: {said}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--shapes", default="sst,merges,wk1,parquet,formula")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    qel = os.path.join(build, "qel")
    work = os.path.join(build, "bench", "crafted")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "home"))
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "home"), NO_COLOR="1")
    shapes = a.shapes.split(",")
    rows = []

    imports = os.path.join(work, "imports")
    os.makedirs(imports)
    later = []  # (shape, size, file name) of the imports, run together at the end

    def row(shape, size, path, args):
        wall, peak, said = run(qel, args, env)
        rows.append((shape, size, os.path.getsize(path), wall, peak, said))
        os.remove(path)

    def imported(shape, size, name):
        later.append((shape, size, name))
        return os.path.join(imports, name)

    if "sst" in shapes:
        for mb in (2, 16, 30):
            xlsx(imported("shared string", f"{mb} MB", f"sst-{mb:02}.xlsx"),
                 ['<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>7</v></c></row></sheetData>'],
                 f"<si><t>{text_of(mb)}</t></si>")
        xlsx(imported("inline string", "30 MB", "sst-inline-30.xlsx"),
             [f'<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>{text_of(30)}</t></is></c>'
              '<c r="B1"><v>7</v></c></row></sheetData>'])
    if "merges" in shapes:
        for n, wide in ((200000, True), (1000000, True), (100000, False)):
            p = os.path.join(work, "merges.qel")
            areas = [f"A{r}:XFD{r}" if wide else f"A{r}:B{r}" for r in range(1, n + 1)]
            with open(p, "w") as f:
                json.dump({"version": 4, "sheets": [{"name": "Sheet1", "cells": {"A1": "7"}, "merges": areas}]}, f)
            row("merges A:XFD" if wide else "merges A:B", f"{n:,}", p, ["get", p, "A1"])
    if "wk1" in shapes:
        for steps in (16000, 65516):
            wk1(imported("WK1 parentheses", f"100 x {steps:,}", f"wk1-{steps:05}.wk1"), 100, steps)
    if "parquet" in shapes:
        for declared in (1 << 28, 1 << 30):
            parquet(imported("Parquet pages", f"4 x {declared >> 20} MB", f"pages-{declared >> 20:04}.parquet"), 4,
                    1000, declared)
    if "formula" in shapes:
        for terms in (1000000, 7000000):
            text = "+".join(["1"] * terms)
            xlsx(imported("formula, XLSX x70", f"{terms:,} terms", f"formula-{terms:07}.xlsx"),
                 [f'<sheetData><row r="1"><c r="A1"><f>{text}</f><v>{terms}</v></c></row></sheetData>'] * 70)
            p = os.path.join(work, "long.qel")
            with open(p, "w") as f:
                json.dump({"version": 4, "sheets": [{"name": "Sheet1", "cells": {"A1": "=" + text}}]}, f)
            row("formula, .qel", f"{terms:,} terms", p, ["get", p, "A1"])
    if later:
        subprocess.run(["ninja", "-C", build, "bench/crafted_bench"], check=True, stdout=subprocess.DEVNULL)
        out = os.path.join(work, "imports.json")
        subprocess.run([os.path.join(build, "bench", "crafted_bench"), "--benchmark_format=json",
                        f"--benchmark_out={out}"], env=dict(env, QEL_CRAFTED_DIR=imports), check=True,
                       stdout=subprocess.DEVNULL)
        got = {b["name"].split("/")[1].split("/")[0]: b for b in json.load(open(out))["benchmarks"]}
        for shape, size, name in later:
            b = got[name]
            rows.append((shape, size, b["file_MB"] * 1e6, b["real_time"] / 1000, b.get("peak_MB", float("nan")),
                         b.get("label", "")))
    shutil.rmtree(work, ignore_errors=True)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; a .qel by a whole `qel get` process, "
          "the rest by its import (crafted_bench: the peak is how far the import raised it)")
    print(f"{'shape':<20}{'size':>18}{'file MB':>10}{'s':>8}{'peak MB':>9}  outcome")
    for shape, size, nbytes, wall, peak, said in rows:
        print(f"{shape:<20}{size:>18}{nbytes / 1e6:>10.2f}{wall:>8.2f}{peak:>9.0f}  {said}")


if __name__ == "__main__":
    sys.exit(main())
