#!/usr/bin/env python3
"""Real mouse and key input reaching the Windows program's window procedure.

Starts the program under Wine (through shell_run_probe.exe) from a data folder
holding a layout of one main window split side by side into two panels. Then,
through the X server (xdotool), drags the splitter with the mouse and waits
until the saved layout shows the new split ratio, and closes the window with
Alt+F4 from the keyboard. Checks the exit code, the ratio in layout.txt and
the day log's closing line.

Usage: shell_input.py --probe PROBE.exe --program VantrelDovarin.exe --out DIR
       [--wine wine]
Exit code 0 when every check holds.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import threading
import time

import wine_run
from wine_run import windows_path

LAYOUT = ("v 1\r\n"
          "panel 7 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1\r\n"
          "panel 8 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1\r\n"
          "win 1 80 60 1500 940 0 P 1 0 S 0 0.500 T 0 1 7 T 0 1 8 T 0 M 0 N 1 -\r\n")
RATIO = re.compile(r"^win 1 .* S 0 ([0-9.]+) ", re.M)


def xdo(*args):
    r = subprocess.run(["xdotool"] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, args)), r.stdout.decode(errors="replace")))


def saved_ratio(data):
    try:
        with open(os.path.join(data, "layout.txt"), encoding="utf-8", errors="replace") as f:
            m = RATIO.search(f.read())
        return float(m.group(1)) if m else None
    except OSError:
        return None


def drag(x0, y, x1):
    """Press on the splitter, move in steps, release."""
    xdo("mousemove", x0, y)
    time.sleep(0.3)
    xdo("mousedown", 1)
    time.sleep(0.3)
    for i in range(1, 11):
        xdo("mousemove", x0 + (x1 - x0) * i // 10, y)
        time.sleep(0.1)
    time.sleep(0.3)
    xdo("mouseup", 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--wine", default="wine")
    a = ap.parse_args()

    if not shutil.which("xdotool"):
        print("FAILED: no xdotool (scripts/deps.sh installs it)")
        return 1
    data = wine_run.fresh_data(a.out)
    with open(os.path.join(data, "layout.txt"), "w", encoding="utf-8", newline="") as f:
        f.write(LAYOUT)
    env = dict(os.environ, VD_DATA_DIR=windows_path(data))

    problems = []
    probe = subprocess.Popen([a.wine, a.probe, windows_path(a.program)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, env=env)
    lines = []
    done = threading.Event()

    def read():
        for raw in probe.stdout:
            line = raw.decode(errors="replace").strip()
            lines.append(line)
            print("probe:", line, flush=True)
            if line.startswith(("EXIT ", "FAIL ")):
                break
        done.set()

    threading.Thread(target=read, daemon=True).start()

    def wait_line(pred, seconds):
        end = time.time() + seconds
        while time.time() < end and not done.is_set():
            if any(pred(l) for l in lines):
                return True
            time.sleep(0.2)
        return any(pred(l) for l in lines)

    if not wait_line(lambda l: l in ("ALIVE", "HUNG"), 300):
        problems.append("the main window did not open: %s" % lines)
    rect = next((l[5:] for l in lines if l.startswith("OPEN ")), "")
    ratio = None
    if "ALIVE" in lines:
        probe.stdin.write(b"wait\n")
        probe.stdin.flush()
        client = next((x[7:] for x in lines if x.startswith("CLIENT ")), rect)
        l, t, r, b = (int(v) for v in client.split())
        y = (t + b) // 2
        x0, x1 = l + (r - l) // 2, l + (r - l) * 7 // 10
        try:
            # The first frame places the panels; a drag before it finds no
            # splitter, so it is tried again until the layout shows the ratio.
            for _ in range(6):
                drag(x0, y, x1)
                end = time.time() + 10
                while time.time() < end:
                    ratio = saved_ratio(data)
                    if ratio is not None and abs(ratio - 0.5) > 0.05:
                        break
                    time.sleep(0.5)
                if ratio is not None and abs(ratio - 0.5) > 0.05:
                    break
            # Focus on the window the press activated; Alt+F4 closes it.
            xdo("mousemove", x0, t + 200)
            xdo("click", 1)
            time.sleep(0.5)
            xdo("key", "alt+F4")
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            problems.append(str(e))
    if not wait_line(lambda l: l.startswith(("EXIT ", "FAIL ")), 180):
        problems.append("the program did not end after Alt+F4")
    if not done.is_set():
        probe.kill()
    try:
        probe.wait(timeout=120)
    except subprocess.TimeoutExpired:
        probe.kill()
        problems.append("the probe did not end")

    if rect != "80 60 1500 940":
        problems.append("main window at %s, not 80 60 1500 940" % rect)
    if "EXIT 0" not in lines:
        problems.append("exit: %s" % [l for l in lines if l.startswith(("EXIT", "FAIL"))])
    final = saved_ratio(data)
    if final is None or not 0.66 <= final <= 0.74:
        problems.append("split ratio in layout.txt after the drag: %s (wanted about 0.70)" % final)
    logs = sorted(glob.glob(os.path.join(data, "logs", "*.log")))
    if not logs:
        problems.append("no day log")
    else:
        with open(logs[-1], encoding="utf-8", errors="replace") as f:
            log = [x.rstrip("\r\n") for x in f if x.strip()]
        if not log or not log[-1].endswith("=== закрыто ==="):
            problems.append("last log line: %r" % (log[-1] if log else None))
    for p in problems:
        print("FAILED:", p)
    if not problems:
        print("shell input: splitter dragged to %.3f, Alt+F4 closed the program, exit 0" % final)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
