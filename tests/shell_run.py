#!/usr/bin/env python3
"""One run of the Windows program from a fresh data folder, end to end.

Starts the program under Wine through shell_run_probe.exe, which accepts the
first-run risk warning and reports the main window's rectangle; takes a
screenshot of the X display (PNG, ImageMagick's import) while the window is
open and checks its pixels (the title bar above the first start's ladder
without a market, in the default theme's colours); lets the probe close the
main window; then checks the exit code, the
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

import ladder_run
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


# The title bar in the default dark theme.
TITLE_RGB = (0x14, 0x15, 0x17)


def pixels(png):
    """Width, height and the RGB bytes of a PNG (ImageMagick)."""
    r = subprocess.run(["identify", "-format", "%w %h", png], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    w, h = (int(v) for v in r.stdout.decode().split()[:2])
    r = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return w, h, r.stdout


def first_frame_problems(png):
    """The main window shows the title bar above its one leaf, which holds a
    ladder without a market (checked as ladder_run.py checks it)."""
    try:
        w, h, raw = pixels(png)
    except (ValueError, OSError, subprocess.SubprocessError) as e:
        return ["pixels not read: %s" % e]
    if w < 200 or h < 200 or len(raw) < w * h * 3:
        return ["screenshot of %dx%d is too small to check" % (w, h)]
    title_rows = 0
    for y in range(h):
        row = raw[y * w * 3:(y + 1) * w * 3]
        n = sum(1 for x in range(0, w, 2) if all(abs(row[3 * x + k] - TITLE_RGB[k]) <= 3 for k in range(3)))
        title_rows += n * 2 > w * 0.6
    problems = []
    if title_rows < 20:
        problems.append("title bar colour in %d rows, not about 30" % title_rows)
    ladder = ladder_run.empty_ladder_problems(ladder_run.Picture(png, w, h, raw), 4, w - 2)
    waits = ladder_run.WAITING.get("empty ladder")
    if ladder and waits:
        print("WAITING for %s: %s" % (waits, "; ".join(ladder)))
    elif waits:
        problems.append("the empty ladder passes although it waits for %s; take it off ladder_run's waiting list"
                        % waits)
    else:
        problems += ladder
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--wine", default="wine")
    a = ap.parse_args()

    data = wine_run.fresh_data(a.out)
    # The start-up probe of Aster's stream hosts and the news pass stay on
    # this machine: a closed local port refuses them at once.
    with open(os.path.join(data, "hosts.txt"), "w") as f:
        f.write(ladder_run.jr.HOSTS)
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
                problems += first_frame_problems(png)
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
