#!/usr/bin/env python3
"""Two writers of one workbook at once, round after round: a person at the full-screen program (in tmux) who has
changed A1 and presses Ctrl+S, and an agent whose `qel mcp` write_cells puts "agent<N>" in H2 of the same file, the
key pressed up to as long before or after the call starts as the call takes. Each round ends when both have heard how their write went; the
file is then read. A write lost untold is one whose writer heard that it was saved while the file lacks it.

usage: bench/saverace.py QEL [--rounds 200] [--rows 200000]
Prints one line per round and a summary: what the screen heard, what the agent heard, and the writes lost untold.
Exits 1 when any write was lost untold.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def tmux(sock, *args):
    return subprocess.run(["tmux", "-S", sock, *args], capture_output=True, text=True).stdout


def screen(sock):
    return tmux(sock, "capture-pane", "-p", "-t", "race")


def await_screen(sock, pred, timeout=60.0):
    end = time.monotonic() + timeout
    s = ""
    while time.monotonic() < end:
        s = screen(sock)
        got = pred(s)
        if got:
            return got, s
        time.sleep(0.02)
    return None, s


def make_book(path, rows):
    cells = {"A1": "start"}
    for r in range(2, rows + 2):
        cells[f"B{r}"] = str(r)
        cells[f"C{r}"] = f"item {r}"
        cells[f"D{r}"] = f"=B{r}*2"
    with open(path, "w") as f:
        json.dump({"version": 6, "sheets": [{"name": "Sheet1", "cells": cells}]}, f)


class Agent:
    """`qel mcp` over its standard streams, one request at a time."""

    def __init__(self, qel, root):
        self.p = subprocess.Popen([qel, "mcp", "--root", root], cwd=root, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.id = 0
        self.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "saverace", "version": "1"}})
        self.p.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")

    def call(self, method, params):
        self.id += 1
        self.p.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.id, "method": method, "params": params}) + "\n")
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("qel mcp ended")
            msg = json.loads(line)
            if msg.get("id") == self.id:
                return msg

    def write(self, ref, text):
        r = self.call("tools/call", {"name": "write_cells", "arguments": {
            "path": "book.qel", "entries": [{"ref": ref, "input": text}]}})
        res = r.get("result", {})
        if res.get("isError"):
            return "told: " + res["content"][0]["text"]
        return "saved" if res.get("structuredContent", {}).get("saved") else "not saved"

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=30)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qel")
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    qel = os.path.abspath(a.qel)
    random.seed(a.seed)
    base = tempfile.mkdtemp(prefix="qel-saverace-")
    root = os.path.join(base, "work")
    os.makedirs(root)
    book = os.path.join(root, "book.qel")
    make_book(book, a.rows)
    sock = os.path.join(base, "tmux.sock")
    agent = Agent(qel, root)
    # The key is pressed within the time an agent's write takes, measured once here, so that the two overlap.
    t = time.monotonic()
    agent.write("H3", "calibrate")
    took = time.monotonic() - t
    print(f"an agent's write takes {took:.2f} s", flush=True)
    heard = {"screen": {}, "agent": {}}
    lost = 0
    t0 = time.monotonic()
    try:
        for n in range(1, a.rounds + 1):
            home = os.path.join(base, f"home{n}")
            os.makedirs(home)
            env = f"HOME={home} XDG_CONFIG_HOME={home}/cfg XDG_STATE_HOME={home}/state XDG_RUNTIME_DIR={home} " \
                  f"TERM=xterm-256color"
            # A server just killed may still hold its socket: the session is started again then.
            for _ in range(5):
                tmux(sock, "-f", "/dev/null", "new-session", "-d", "-s", "race", "-x", "120", "-y", "30",
                     f"cd {root} && {env} {qel} book.qel; sleep 30")
                ok, s = await_screen(sock, lambda s: "READY" in s or not s, timeout=60)
                if ok and "READY" in s:
                    break
                tmux(sock, "kill-server")
                time.sleep(0.5)
            if "READY" not in s:
                print("no screen:", s, file=sys.stderr)
                return 2
            person, bot = f"p{n}", f"agent{n}"
            tmux(sock, "send-keys", "-t", "race", "-l", person)
            tmux(sock, "send-keys", "-t", "race", "Enter")
            await_screen(sock, lambda s: person in s)
            # Either may go first, by up to the time the agent's write takes.
            said = {}
            th = threading.Thread(target=lambda: said.update(agent=agent.write("H2", bot)))
            lead = random.uniform(-took, took)
            if lead < 0:
                tmux(sock, "send-keys", "-t", "race", "C-s")
                time.sleep(-lead)
                th.start()
            else:
                th.start()
                time.sleep(lead)
                tmux(sock, "send-keys", "-t", "race", "C-s")

            def outcome(s):
                if "Saved book.qel" in s:
                    return "saved"
                if "changed on disk since it was opened" in s:
                    return "asked: changed on disk"
                if "Couldn't save" in s:
                    return "told: couldn't save"
                return None
            got, s = await_screen(sock, outcome, timeout=120)
            th.join()
            tmux(sock, "kill-server")
            shot = got or "no answer"
            said_agent = said.get("agent", "no answer")
            text = open(book).read()
            has_p, has_a = f'"{person}"' in text, f'"{bot}"' in text
            untold = (shot == "saved" and not has_p) or (said_agent == "saved" and not has_a)
            lost += untold
            heard["screen"][shot] = heard["screen"].get(shot, 0) + 1
            key = said_agent.split(":")[0] if said_agent.startswith("told") else said_agent
            if said_agent.startswith("told"):
                key = "told: " + ("changed on disk" if "changed on disk" in said_agent else said_agent[6:60])
            heard["agent"][key] = heard["agent"].get(key, 0) + 1
            print(f"round {n}: screen {shot}; agent {said_agent[:80]}; file holds person {has_p}, agent {has_a}"
                  + ("  LOST UNTOLD" if untold else ""), flush=True)
            # The next round starts from a file both sides agree on.
            if not has_p:
                subprocess.run([qel, "set", book, "A1", person], check=True, capture_output=True)
    finally:
        tmux(sock, "kill-server")
        agent.close()
    secs = time.monotonic() - t0
    print(f"\n{a.rounds} rounds in {secs:.0f} s, book of {a.rows * 3 + 1} cells ({os.path.getsize(book)} bytes), "
          f"an agent's write {took:.2f} s, the key pressed up to that long before or after it began")
    for who in ("screen", "agent"):
        for k, v in sorted(heard[who].items()):
            print(f"  {who}: {k}: {v}")
    print(f"  writes lost untold: {lost}")
    shutil.rmtree(base, ignore_errors=True)
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
