#!/usr/bin/env python3
"""One run of the Windows program from a fresh data folder, end to end.

Starts the program under Wine through shell_run_probe.exe, which accepts the
first-run risk warning and reports the main window's rectangle; takes a
screenshot of the X display (PNG, ImageMagick's import) while the window is
open and checks its pixels (the title bar above an empty leaf in the default
theme's colours); lets the probe close the main window; then checks the exit code, the
rectangle 80,60-1500,940, the day log's first and last lines and the saved
risk answer.

Usage: shell_run.py --probe PROBE.exe --program VantrelDovarin.exe --out DIR
       [--wine wine]
Writes DIR/data (the data folder) and DIR/shell.png. Exit code 0 when every
check holds.
"""
import argparse
import glob
import os
import subprocess
import sys
import time

import wine_run
from wine_run import windows_path


def screenshot(png, rect):
    """The screen area of the window ("left top right bottom")."""
    try:
        l, t, r, b = (int(v) for v in rect.split())
    except ValueError:
        l = t = r = b = 0
    return wine_run.screenshot(png, l, t, r, b)


def drawn(png):
    """True when the picture is not all black (the window's frame arrived)."""
    r = subprocess.run(["identify", "-format", "%[fx:maxima]", png], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    try:
        return float(r.stdout.decode().strip() or 0) > 0.02
    except ValueError:
        return True


def window_shot(png, rect):
    """Screenshots until the window's first frame shows (a swap chain's
    present reaches the X server a little later), at most a minute."""
    for _ in range(60):
        why = screenshot(png, rect)
        if why or drawn(png):
            return why
        time.sleep(1)
    return "the window stayed black"


# The default dark theme: the title bar, the leaf's tab strip (the window
# background) and an empty leaf (the panel colour).
TITLE_RGB = (0x14, 0x15, 0x17)
STRIP_RGB = (0x20, 0x21, 0x24)
LEAF_RGB = (0x2B, 0x2C, 0x30)


def pixels(png):
    """Width, height and the RGB bytes of a PNG (ImageMagick)."""
    r = subprocess.run(["identify", "-format", "%w %h", png], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    w, h = (int(v) for v in r.stdout.decode().split()[:2])
    r = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return w, h, r.stdout


def empty_frame_problems(png):
    """The main window shows the title bar above an empty leaf: a band of the
    title colour, under it the leaf's tab strip, under that the leaf itself
    with the empty-leaf text in the middle."""
    try:
        w, h, raw = pixels(png)
    except (ValueError, OSError, subprocess.SubprocessError) as e:
        return ["pixels not read: %s" % e]
    if w < 200 or h < 200 or len(raw) < w * h * 3:
        return ["screenshot of %dx%d is too small to check" % (w, h)]

    def near(i, rgb):
        return all(abs(raw[i + k] - rgb[k]) <= 3 for k in range(3))

    rows = {name: [] for name in ("title", "strip", "leaf")}
    bright_middle = 0
    for y in range(h):
        counts = {"title": 0, "strip": 0, "leaf": 0}
        for x in range(0, w, 2):
            i = (y * w + x) * 3
            if near(i, TITLE_RGB):
                counts["title"] += 1
            elif near(i, STRIP_RGB):
                counts["strip"] += 1
            elif near(i, LEAF_RGB):
                counts["leaf"] += 1
            elif abs(y - h // 2) < 40 and raw[i] > 0x70 and raw[i + 1] > 0x70:
                bright_middle += 1
        for name, n in counts.items():
            if n * 2 > w * 0.6:   # the colour fills most of the row
                rows[name].append(y)
    problems = []
    if len(rows["title"]) < 20:
        problems.append("title bar colour in %d rows, not about 30" % len(rows["title"]))
    if len(rows["strip"]) < 15:
        problems.append("leaf tab strip colour in %d rows, not about 22" % len(rows["strip"]))
    if len(rows["leaf"]) < h // 2:
        problems.append("empty leaf colour in %d of %d rows" % (len(rows["leaf"]), h))
    if not problems:
        title_y = sorted(rows["title"])[len(rows["title"]) // 2]
        strip_y = sorted(rows["strip"])[len(rows["strip"]) // 2]
        leaf_y = sorted(rows["leaf"])[len(rows["leaf"]) // 2]
        if not title_y < strip_y < leaf_y:
            problems.append("title bar, strip and leaf out of order (rows %d, %d, %d)" % (title_y, strip_y, leaf_y))
    if bright_middle < 30:
        problems.append("no empty-leaf text in the middle of the window")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--wine", default="wine")
    a = ap.parse_args()

    data = wine_run.fresh_data(a.out)
    # The start-up probe of Aster's stream hosts stays on this machine: a
    # closed local port refuses it at once.
    with open(os.path.join(data, "hosts.txt"), "w") as f:
        f.write("fstream.asterdex.com 127.0.0.1:9\nfstream3.asterdex.com 127.0.0.1:9\n")
    png = os.path.join(a.out, "shell.png")
    if os.path.exists(png):
        os.remove(png)
    env = dict(os.environ, VD_DATA_DIR=windows_path(data))

    problems = []
    probe = subprocess.Popen([a.wine, a.probe, windows_path(a.program)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, env=env)
    lines = []
    rect = None
    while True:
        raw = probe.stdout.readline()
        if not raw:
            break
        line = raw.decode(errors="replace").strip()
        lines.append(line)
        print("probe:", line, flush=True)
        if line.startswith("OPEN "):
            rect = line[5:]
        if line in ("ALIVE", "HUNG"):
            # The window answered: its first paint is done.
            why = window_shot(png, rect or "")
            if why:
                problems.append(why)
            else:
                problems += empty_frame_problems(png)
            probe.stdin.write(b"close\n")
            probe.stdin.flush()
        if line.startswith("EXIT ") or line.startswith("FAIL "):
            break
    try:
        probe.wait(timeout=120)
    except subprocess.TimeoutExpired:
        probe.kill()
        problems.append("the probe did not end")

    if "RISK" not in lines:
        problems.append("no risk warning on a first run")
    if rect != "80 60 1500 940":
        problems.append("main window at %s, not 80 60 1500 940" % rect)
    if "ALIVE" not in lines:
        problems.append("the main window did not answer")
    if "EXIT 0" not in lines:
        problems.append("exit: %s" % [l for l in lines if l.startswith(("EXIT", "FAIL"))])

    logs = sorted(glob.glob(os.path.join(data, "logs", "*.log")))
    if not logs:
        problems.append("no day log")
    else:
        with open(logs[-1], encoding="utf-8", errors="replace") as f:
            log = [l.rstrip("\r\n") for l in f if l.strip()]
        if not log or not log[0].endswith("=== Vantrel Dovarin 0.99.1 запущен ==="):
            problems.append("first log line: %r" % (log[0] if log else None))
        if not log or not log[-1].endswith("=== закрыто ==="):
            problems.append("last log line: %r" % (log[-1] if log else None))
    settings = os.path.join(data, "settings.txt")
    if not os.path.exists(settings) or "risk 1" not in open(settings, encoding="utf-8", errors="replace").read():
        problems.append("the accepted risk warning was not saved")
    for p in problems:
        print("FAILED:", p)
    if not problems:
        print("shell run: window at 80,60-1500,940, closed in order, exit 0; screenshot", png)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
