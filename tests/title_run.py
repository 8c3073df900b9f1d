#!/usr/bin/env python3
"""Every window kind opened from the main menu under Wine, one screenshot each.

Runs title_run_probe.exe, which opens the main window and then, through
presses on its menu, each window the menu opens. For every window the probe
reports its rectangle, the box of its title text and its window title; this
script checks the title, saves a PNG of the window (ImageMagick's import from
the X display) and checks that the window was drawn and that the title box
holds text: pixels much brighter than the box's usual colour.

Usage: title_run.py --probe PROBE.exe --out DIR [--wine wine]
Writes DIR/<name>.png per window. Exit code 0 when every check holds.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

import wine_run
from wine_run import windows_path

# Each window the menu opens, with its window title.
TITLES = {
    "main": "Vantrel Dovarin 0.99.1",
    "settings": "Настройки — Vantrel Dovarin",
    "fin": "Финрез — Vantrel Dovarin",
    "deals": "Сделки — Vantrel Dovarin",
    "limits": "Лимитки — Vantrel Dovarin",
    "screener": "Vantrel Dovarin — окно",
    "history": "История скринера — Vantrel Dovarin",
    "watch": "Vantrel Dovarin — окно",
    "notices": "Уведомления — Vantrel Dovarin",
    "retro": "Ретроспектива — Vantrel Dovarin",
    "news": "Новости — Vantrel Dovarin",
}
# Text pixels: this much brighter (0..255) than the box's median, this many of them.
BRIGHTER = 80
MIN_TEXT_PIXELS = 20


def grey(png, x, y, w, h):
    """The grey levels of a part of the picture, row by row."""
    res = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                          "-colorspace", "Gray", "-depth", "8", "gray:-"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return res.stdout if res.returncode == 0 else b""


def text_pixels(png, box):
    levels = sorted(box)
    if not levels:
        return 0
    median = levels[len(levels) // 2]
    return sum(1 for v in box if v >= median + BRIGHTER)


def shot(png, win, title):
    """Screenshots until the window is drawn (not all black), at most a minute;
    then the number of text pixels in the title box."""
    l, t, r, b = win
    tl, tt, tr, tb = title
    if r <= l or b <= t:
        return "empty window rectangle %s" % (win,), 0
    if tr <= tl or tb <= tt:
        return "empty title box %s" % (title,), 0
    for _ in range(60):
        why = wine_run.screenshot(png, l, t, r, b)
        if why:
            return why, 0
        whole = grey(png, 0, 0, r - l, b - t)
        if whole and max(whole) > 10:
            break
        time.sleep(1)
    else:
        return "the window stayed black", 0
    box = grey(png, max(tl - l, 0), max(tt - t, 0), tr - tl, tb - tt)
    return "", text_pixels(png, box)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--wine", default="wine")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    data = wine_run.fresh_data(a.out)
    env = dict(os.environ, VD_DATA_DIR=windows_path(data))
    if not shutil.which("import"):
        print("FAILED: no screenshot tool (ImageMagick import)")
        return 1

    problems = []
    seen = []
    tries = {}
    probe = subprocess.Popen([a.wine, a.probe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    done = False
    while True:
        raw = probe.stdout.readline()
        if not raw:
            break
        line = raw.decode(errors="replace").strip()
        print("probe:", line, flush=True)
        if line.startswith("SHOT "):
            parts = line.split(" ", 10)
            name = parts[1]
            title = parts[10] if len(parts) > 10 else ""
            if name in TITLES and title != TITLES[name]:
                problems.append("%s: window title %r, not %r" % (name, title, TITLES[name]))
            try:
                nums = [int(v) for v in parts[2:10]]
            except ValueError:
                nums = []
            if len(nums) != 8:
                problems.append("bad line: " + line)
            else:
                png = os.path.join(a.out, name + ".png")
                why, text = shot(png, nums[:4], nums[4:])
                if name not in seen:
                    seen.append(name)
                if why:
                    problems.append("%s: %s" % (name, why))
                elif text < MIN_TEXT_PIXELS and tries.get(name, 0) < 4:
                    # Under Wine a window's first frame now and then never
                    # reaches the screen: have it drawn once more.
                    tries[name] = tries.get(name, 0) + 1
                    print("%s: no title text yet, drawn again" % name, flush=True)
                    probe.stdin.write(b"again\n")
                    probe.stdin.flush()
                    continue
                elif text < MIN_TEXT_PIXELS:
                    problems.append("%s: no title text in its box (%d text pixels)" % (name, text))
                else:
                    print("%s: %s, %d text pixels in the title box" % (name, png, text), flush=True)
            probe.stdin.write(b"next\n")
            probe.stdin.flush()
        if line == "DONE":
            done = True
            break
        if line.startswith("FAIL "):
            problems.append(line)
            break
    try:
        probe.wait(timeout=120)
    except subprocess.TimeoutExpired:
        probe.kill()
        problems.append("the probe did not end")
    if not done:
        problems.append("the probe did not finish")
    missing = [n for n in TITLES if n not in seen]
    if missing:
        problems.append("no screenshot of: " + " ".join(missing))
    for p in problems:
        print("FAILED:", p)
    if not problems:
        print("title run: %d windows opened from the menu, each with its title text" % len(seen))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
