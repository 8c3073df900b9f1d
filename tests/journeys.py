#!/usr/bin/env python3
"""User journeys under Wine: real input into the real program.

Each journey prepares a data folder (layout.txt with known windows, leaves
and panels), starts VantrelDovarin.exe through journey_probe.exe, drives it
through the X server with xdotool (mouse and keys as a user gives them) and
checks the visible effect: screenshot pixels (ImageMagick's import), the
windows the program shows, layout.txt after the close, the day log, the
clipboard's text. Every
wait is for a condition with a bound; the whole table runs in a few minutes.

Usage: journeys.py --probe PROBE.exe --program VantrelDovarin.exe --out DIR
       [--wine wine] [--only NAME[,NAME...]] [--part K/N | --queue DIR]
Writes DIR/<journey>/data and DIR/<journey>-<step>.png. Exit code 0 when every
journey passes; the last lines list each journey with PASS or FAIL and why.
"""
import argparse
import base64
import glob
import hashlib
import http.client
import json
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import threading
import time

import wine_run
from wine_run import windows_path

MAIN_RECT = (80, 60, 1500, 940)
# The background of tool windows in the default theme.
TOOL_BG = (0x20, 0x21, 0x24)
# The start-up probe of stream hosts stays on this machine, and so do the
# news pass's announcement sources: a closed local port refuses them at once.
NEWS_HOSTS = ("api.kucoin.com", "www.okx.com", "api.bitget.com", "www.bitget.com", "www.binance.com",
              "api.bybit.com", "announcements.bybit.com", "www.bybit.com", "api.gateio.ws", "www.gate.com",
              "www.mexc.com", "support.kraken.com", "fapi.binance.com", "fapi.asterdex.com")
HOSTS = ("fstream.asterdex.com 127.0.0.1:9\nfstream3.asterdex.com 127.0.0.1:9\n" +
         "".join(h + " 127.0.0.1:9\n" for h in NEWS_HOSTS))


def panel_line(pid, extra=""):
    return ("panel %d - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1%s\r\n"
            % (pid, extra))


def win_line(main, rect, trees, names=None, magnet=0):
    names = names or ["-"] * len(trees)
    return "win %d %d %d %d %d 0 P %d 0 %s T 0 M %d N %d %s\r\n" % (
        main, rect[0], rect[1], rect[2], rect[3], len(trees), " ".join(trees), magnet, len(names), " ".join(names))


class Stop(Exception):
    """A step of the journey could not be taken: the rest is skipped."""


def until(pred, seconds, step=0.3):
    """pred() until it gives a true value, at most that long; the last value."""
    end = time.time() + seconds
    while True:
        v = pred()
        if v or time.time() >= end:
            return v
        time.sleep(step)


# ---- X input -----------------------------------------------------------------

def xdo(*args):
    r = subprocess.run(["xdotool"] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if r.returncode != 0:
        raise Stop("xdotool %s: %s" % (" ".join(map(str, args)), r.stdout.decode(errors="replace").strip()))


def resize_window(p, title, width, height, min_client_width):
    """Sizes the program's window of that title with xdotool until the
    program lists it with a client area wider than min_client_width; the
    window (a dict of windows()), None when it never was. A window that has
    only just opened on a loaded machine may miss the first request."""
    def wide():
        return next((w for w in p.windows() if w["title"] == title and
                     w["client"][2] - w["client"][0] > min_client_width), None)
    for _ in range(4):
        xdo("search", "--name", "^%s$" % title, "windowsize", "--sync", width, height)
        w = until(wide, 6, 0.5)
        if w:
            return w
    return None


def move(x, y):
    xdo("mousemove", int(x), int(y))
    time.sleep(0.15)


def hover(x, y):
    """The pointer comes to rest at the point over the window: the hot keys
    act on what is under it. Sent again before each press, so a hover the
    program lost (a window shown or gone under the pointer) is found again."""
    move(x - 5, y - 5)
    move(x, y)


def focus_name():
    """The X window holding the keyboard focus, for a failure's message."""
    r = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    return r.stdout.decode(errors="replace").strip() or "none"


def click(x, y, button=1):
    move(x, y)
    xdo("click", button)
    time.sleep(0.2)


def double_click(x, y):
    move(x, y)
    xdo("click", "--repeat", 2, "--delay", 80, 1)
    time.sleep(0.3)


def key(*names):
    for n in names:
        xdo("key", "--delay", 40, n)
    time.sleep(0.2)


def type_text(text):
    xdo("type", "--delay", 60, text)
    time.sleep(0.2)


def press_drag(x0, y0, x1, y1, steps=12, hold=None):
    """Press at the first point, move in steps to the second; hold() runs
    before the release (a screenshot of the drag)."""
    move(x0, y0)
    xdo("mousedown", 1)
    time.sleep(0.3)
    for i in range(1, steps + 1):
        xdo("mousemove", int(x0 + (x1 - x0) * i / steps), int(y0 + (y1 - y0) * i / steps))
        time.sleep(0.08)
    time.sleep(0.3)
    try:
        if hold:
            hold()
    finally:
        xdo("mouseup", 1)
        time.sleep(0.3)


# ---- pictures ----------------------------------------------------------------

class Shot:
    """A screenshot of a screen rectangle with its RGB pixels."""

    def __init__(self, png, rect):
        self.png, self.rect = png, rect
        self.w, self.h = rect[2] - rect[0], rect[3] - rect[1]
        try:
            self.raw = wine_run.grab(png, *rect)
        except OSError as e:
            raise Stop("screenshot %s: %s" % (png, e))

    def px(self, x, y):
        x = min(max(int(x), 0), self.w - 1)
        y = min(max(int(y), 0), self.h - 1)
        i = (y * self.w + x) * 3
        return tuple(self.raw[i:i + 3])

    def box(self, l, t, r, b, step=1):
        for y in range(max(int(t), 0), min(int(b), self.h), step):
            for x in range(max(int(l), 0), min(int(r), self.w), step):
                yield self.px(x, y)

    def drawn(self):
        return any(max(p) > 10 for p in self.box(0, 0, self.w, self.h, 7))

    def text_pixels(self, l, t, r, b, brighter=70):
        """Pixels of the box much brighter than its usual (median) level."""
        levels = sorted(sum(p) // 3 for p in self.box(l, t, r, b))
        if not levels:
            return 0
        median = levels[len(levels) // 2]
        return sum(1 for v in levels if v >= median + brighter)

    def share_unlike(self, l, t, r, b, rgb, tol=6):
        """Share of the box's pixels that are not near that colour."""
        ps = list(self.box(l, t, r, b))
        if not ps:
            return 0.0
        return sum(1 for p in ps if max(abs(p[k] - rgb[k]) for k in range(3)) > tol) / len(ps)


def changed_share(a, b, l, t, r, bottom, tol=12, step=1):
    """Share of the box's pixels that differ between two shots of one place."""
    x0, x1 = max(int(l), 0), min(int(r), a.w, b.w)
    xs = range(x0, x1, step)
    n = d = 0
    for y in range(max(int(t), 0), min(int(bottom), a.h, b.h), step):
        n += len(xs)
        # Most rows of two shots are alike byte for byte: only the others are
        # gone through pixel by pixel.
        ia, ib = (y * a.w + x0) * 3, (y * b.w + x0) * 3
        if a.raw[ia:ia + (x1 - x0) * 3] == b.raw[ib:ib + (x1 - x0) * 3]:
            continue
        for x in xs:
            pa, pb = a.px(x, y), b.px(x, y)
            if max(abs(pa[k] - pb[k]) for k in range(3)) > tol:
                d += 1
    return d / n if n else 0.0


# ---- layout.txt --------------------------------------------------------------

def read_tree(tok, i):
    if tok[i] == "S":
        a, i2 = read_tree(tok, i + 3)
        b, i3 = read_tree(tok, i2)
        return ("S", int(tok[i + 1]), float(tok[i + 2]), a, b), i3
    n = int(tok[i + 2])
    return ("T", int(tok[i + 1]), [int(v) for v in tok[i + 3:i + 3 + n]]), i + 3 + n


def leaves(tree):
    if tree[0] == "S":
        return leaves(tree[3]) + leaves(tree[4])
    return [tree]


def parse_layout(text):
    """{"panels": {id: tokens}, "wins": [{main, rect, tabs, active, names, magnet}]}"""
    out = {"panels": {}, "wins": []}
    for line in text.splitlines():
        tok = line.split()
        if not tok:
            continue
        try:
            if tok[0] == "panel":
                out["panels"][int(tok[1])] = tok
            elif tok[0] == "win" and tok[7] == "P":
                n, active = int(tok[8]), int(tok[9])
                i, tabs = 10, []
                for _ in range(n):
                    t, i = read_tree(tok, i)
                    tabs.append(t)
                w = {"main": tok[1] == "1", "rect": tuple(int(v) for v in tok[2:6]), "tabs": tabs,
                     "active": active, "names": [], "magnet": 0}
                while i < len(tok):
                    if tok[i] == "M":
                        w["magnet"] = int(tok[i + 1])
                        i += 2
                    elif tok[i] == "N":
                        c = int(tok[i + 1])
                        w["names"] = [s.replace("\x1f", " ") for s in tok[i + 2:i + 2 + c]]
                        i += 2 + c
                    else:
                        i += 1
                out["wins"].append(w)
        except (ValueError, IndexError):
            out.setdefault("bad", []).append(line)
    return out


# ---- the title bar as the program lays it out (device-independent pixels) ------

MENU = ["Настройки", "Финрез", "Сделки", "Лимитки", "Окно", "Скринер", "История", "Вочлист", None,
        "Уведомления", "Ретроспектива", "Новости", "Обновление", "Техподдержка"]


def title_layout(width, main, tabs):
    """Menu items, tabs, the new-tab button, caption buttons and the bar
    height of a trading window that is not narrow."""
    lim = [width - 226 - (96 if main else 0)]

    def limit(row):
        return lim[0] if row == 0 else width - 6

    menu, row, x = [], 0, 196.0
    if main:
        for i, text in enumerate(MENU):
            if text is None:
                menu.append(None)
                continue
            w = len(text) * 7.4 + 18
            if i > 0 and x + w > limit(row):
                row, x = row + 1, 8.0
            menu.append((x, 30 * row + 3, x + w, 30 * row + 27))
            x += w + 4
        x = x - 4 + 14
    else:
        x = 44.0
    tab_rects = []
    if main or tabs > 1:
        for i in range(tabs):
            if i > 0 and x + 116 > limit(row):
                row, x = row + 1, 8.0
            tab_rects.append((x, 30 * row + 3, x + 116, 30 * row + 27))
            x += 120
    if x + 24 > limit(row):
        row, x = row + 1, 8.0
    plus = (x, 30 * row + 4, x + 24, 30 * row + 25)
    caption = [(width - 44 * (n + 1), 0, width - 44 * n, 30) for n in range(5)]
    return {"menu": menu, "tabs": tab_rects, "plus": plus, "caption": caption, "height": 30 * (row + 1)}


def centre(r):
    return (r[0] + r[2]) / 2, (r[1] + r[3]) / 2


# ---- one run of the program ----------------------------------------------------

class Program:
    def __init__(self, args, name, files, dirs=None):
        self.args, self.name = args, name
        self.dir = os.path.join(args.out, name)
        os.makedirs(self.dir, exist_ok=True)
        self.data = wine_run.fresh_data(self.dir)
        for sub, src in (dirs or {}).items():   # folders of an earlier run (its cluster day files)
            shutil.copytree(src, os.path.join(self.data, sub))
        files = dict(files)
        files.setdefault("hosts.txt", HOSTS)
        for fname, text in files.items():
            if isinstance(text, bytes):   # a file as it lies (sealed keys)
                with open(os.path.join(self.data, fname), "wb") as f:
                    f.write(text)
                continue
            os.makedirs(os.path.dirname(os.path.join(self.data, fname)), exist_ok=True)   # "logs/…"
            with open(os.path.join(self.data, fname), "w", encoding="utf-8", newline="") as f:
                f.write(text)
        env = dict(os.environ, VD_DATA_DIR=windows_path(self.data))
        # The probe itself says why the program did not come up; a probe that
        # ends without a line never ran (Wine could not start it while the
        # last program's processes went down), and is started once more.
        for attempt in (1, 2):
            self.proc = subprocess.Popen([args.wine, args.probe, windows_path(args.program)], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, env=env)
            self.lines = queue.Queue()
            self.seen = []
            self.exit = None
            threading.Thread(target=self._read, daemon=True).start()
            first = self.expect(lambda l: l in ("ALIVE", "HUNG") or l.startswith("FAIL "), 300)
            if first is None and not self.seen and attempt == 1 and self._ended(10):
                print("  the probe ended without a word (exit %s): started again" % self.proc.returncode, flush=True)
                time.sleep(2)
                continue
            break
        if first != "ALIVE":
            self.kill()
            raise Stop("the main window did not open: %s" % self.seen)
        self.client = next(tuple(int(v) for v in l.split()[1:5]) for l in self.seen if l.startswith("CLIENT "))

    def _ended(self, seconds):
        try:
            self.proc.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode(errors="replace").rstrip("\r\n"))
        self.lines.put(None)

    def expect(self, pred, seconds):
        end = time.time() + seconds
        while time.time() < end:
            try:
                line = self.lines.get(timeout=max(0.1, end - time.time()))
            except queue.Empty:
                break
            if line is None:
                return None
            self.seen.append(line)
            if line.startswith("EXIT "):
                self.exit = int(line[5:])
            if pred(line):
                return line
        return None

    def send(self, cmd):
        try:
            self.proc.stdin.write((cmd + "\n").encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            raise Stop("the probe is gone")

    def windows(self):
        """The program's visible top-level windows: dicts of class, rect, client, title."""
        self.send("list")
        out = []
        while True:
            line = self.expect(lambda l: l.startswith(("WIN ", "END", "FAIL ")), 60)
            if line is None or not line.startswith("WIN "):
                return out
            p = line.split(" ", 10)
            out.append({"cls": p[1], "rect": tuple(int(v) for v in p[2:6]),
                        "client": tuple(int(v) for v in p[6:10]), "title": p[10] if len(p) > 10 else ""})

    def texts(self, title):
        """The texts of the child windows of the program's window of that
        title (a message box's question and buttons), line breaks as they
        are (the probe sends them escaped)."""
        self.send("texts " + title)
        out = []
        while True:
            line = self.expect(lambda l: l.startswith(("TEXT ", "END", "FAIL ")), 60)
            if line is None or not line.startswith("TEXT "):
                return out
            out.append(re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n"}.get(m.group(1), m.group(1)), line[5:]))

    def window(self, title, seconds=30):
        """The window of that title once it shows (None when it does not)."""
        return until(lambda: next((w for w in self.windows() if w["title"] == title), None), seconds, 0.5)

    def gone(self, title, seconds=20):
        return until(lambda: all(w["title"] != title for w in self.windows()), seconds, 0.5)

    def paste(self, text):
        """Puts the text on the clipboard and presses Ctrl+V. Text the keyboard
        map lacks (Cyrillic) goes this way: xdotool types it through keys it
        binds for a moment, and a loaded Wine that reads such a key after the
        binding is gone loses the character."""
        self.send("put " + text)
        if self.expect(lambda l: l in ("PUT", "NOPUT") or l.startswith("FAIL "), 30) != "PUT":
            raise Stop("the probe could not put %r on the clipboard" % text)
        key("ctrl+v")

    def clipboard(self):
        """The clipboard's text (None when it holds no text)."""
        self.send("clip")
        line = self.expect(lambda l: l.startswith(("CLIP", "NOCLIP", "FAIL ")), 30)
        if not line or not line.startswith("CLIP"):
            return None
        return line[5:] if line.startswith("CLIP ") else ""

    def idle(self):
        self.send("idle")
        return self.expect(lambda l: l in ("IDLE", "HUNG"), 90) == "IDLE"

    def close(self):
        """WM_CLOSE to the main window; the exit code (None when it hung)."""
        if self.exit is None:
            self.send("close")
            self.expect(lambda l: l.startswith(("EXIT ", "FAIL ")), 180)
        self._end()
        return self.exit

    def kill(self):
        if self.exit is None and self.proc.poll() is None:
            try:
                self.send("kill")
                self.expect(lambda l: l.startswith(("EXIT ", "FAIL ")), 60)
            except Stop:
                pass
        self._end()

    def _end(self):
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def layout(self):
        try:
            with open(os.path.join(self.data, "layout.txt"), encoding="utf-8", errors="replace") as f:
                return parse_layout(f.read())
        except OSError:
            return {"panels": {}, "wins": []}

    def file_text(self, name):
        try:
            with open(os.path.join(self.data, name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def day_log(self):
        logs = sorted(glob.glob(os.path.join(self.data, "logs", "*.log")))
        if not logs:
            return []
        with open(logs[-1], encoding="utf-8", errors="replace") as f:
            return [x.rstrip("\r\n") for x in f if x.strip()]


class Journey:
    """What one journey has at hand: the program, screenshots, checks."""

    def __init__(self, args, name):
        self.args, self.name = args, name
        self.problems = []
        self.prog = None
        self.shots = 0

    def shot(self, step, rect, drawn=True):
        """A screenshot of a screen rectangle (left top right bottom); waits
        until it is not all black when drawn is set."""
        png = os.path.join(self.args.out, "%s-%s.png" % (self.name, step))
        s = until(lambda: (lambda s: s if (not drawn or s.drawn()) else None)(Shot(png, rect)), 30, 1)
        if not s:
            raise Stop("%s: the window stayed black" % step)
        self.shots += 1
        print("  shot %s" % png, flush=True)
        return s

    def shot_until(self, step, rect, pred, seconds=15):
        """Screenshots until pred(shot) holds, at most that long; the last one."""
        last = [None]

        def one():
            last[0] = self.shot(step, rect)
            return pred(last[0])

        until(one, seconds, 0.5)
        return last[0]

    def settled(self, step, rect, seconds=20):
        """Screenshots until three in a row look the same (the first frames
        have reached the screen; a loaded machine may hold the program's
        frames back for a moment, so two alike are not enough); the last one."""
        last = self.shot(step, rect)
        alike = 0
        end = time.time() + seconds
        while time.time() < end:
            time.sleep(0.7)
            s = self.shot(step, rect)
            alike = alike + 1 if changed_share(last, s, 0, 0, s.w, s.h, step=5) < 0.004 else 0
            last = s
            if alike >= 2:
                break
        return last

    def tool_shot(self, step, win, pred=lambda s: True, seconds=20):
        """Screenshots of a tool window's client area until its own first
        frame is there: a window not yet drawn shows what lies under it, so
        the bottom right corner must have the tool windows' background."""
        def ready(s):
            return s.share_unlike(s.w - 6, s.h - 6, s.w - 2, s.h - 2, TOOL_BG) < 0.05 and pred(s)
        return self.shot_until(step, win["client"], ready, seconds)

    def check(self, ok, why):
        if not ok:
            self.problems.append(why)
        return ok

    def need(self, ok, why):
        if not ok:
            raise Stop(why)
        return ok

    def start(self, files, name=None, dirs=None):
        self.prog = Program(self.args, name or self.name, files, dirs)
        self.settled("start", self.prog.client)
        return self.prog

    def main_client(self):
        return self.prog.client

    def to_screen(self, win_client, x, y):
        return win_client[0] + x, win_client[1] + y

    def closed_layout(self):
        """Closes the program and gives the layout it saved."""
        code = self.prog.close()
        self.check(code == 0, "exit code %s after the close" % code)
        log = self.prog.day_log()
        self.check(log and log[-1].endswith("=== закрыто ==="),
                   "last day log line %r" % (log[-1] if log else None))
        return self.prog.layout()


# ---- the journeys -------------------------------------------------------------

MAIN_W = MAIN_RECT[2] - MAIN_RECT[0]
MAIN_H = MAIN_RECT[3] - MAIN_RECT[1]


def split_leaves(width, top, height, ratio=0.5, gap=2):
    """The two leaves of a side-by-side split of the client area below the
    title bar (the gap between them is the setting "split", 2 by default)."""
    mid = width * ratio
    return (0, top, mid - gap / 2, height), (mid + gap / 2, top, width, height)


def tab_rect(leaf, n, count):
    w = leaf[2] - leaf[0]
    tw = min(w / count, 220) if count >= 2 else w
    return (leaf[0] + n * tw, leaf[1], leaf[0] + (n + 1) * tw, leaf[1] + 22)


def j_tab_dock(j):
    """A panel tab dragged onto the other leaf docks there: during the drag
    the leaf under the cursor shows the dock targets, after the drop the
    leaf holds both panels and the emptied place is gone from the first."""
    layout = "v 1\r\n" + panel_line(7) + panel_line(8) + panel_line(9) + win_line(
        1, MAIN_RECT, ["S 0 0.500 T 0 2 7 8 T 0 1 9"])
    p = j.start({"layout.txt": layout})
    c = p.client
    bar = title_layout(MAIN_W, True, 1)["height"]
    a, b = split_leaves(MAIN_W, bar, MAIN_H)
    tx, ty = centre(tab_rect(a, 1, 2))
    bx, by = centre(b)
    before = j.settled("before", c)

    def during():
        s = j.shot_until("during", c, lambda s: changed_share(before, s, bx - 13, by - 13, bx + 13, by + 13) > 0.5)
        j.check(changed_share(before, s, bx - 13, by - 13, bx + 13, by + 13) > 0.5,
                "no dock target at the centre of the leaf under the cursor while dragging")

    press_drag(c[0] + tx, c[1] + ty, c[0] + bx, c[1] + by, hold=during)

    def docked():
        wins = p.layout()["wins"]
        if not wins:
            return None
        ls = leaves(wins[0]["tabs"][wins[0]["active"]])
        return ls if any(sorted(l[2]) == [8, 9] for l in ls) else None

    ls = until(docked, 10, 0.5)
    j.shot("after", c)
    j.check(ls, "layout.txt does not show panel 8 docked beside 9: %s" % (p.layout()["wins"][:1],))
    saved = j.closed_layout()
    if saved["wins"]:
        ls = leaves(saved["wins"][0]["tabs"][saved["wins"][0]["active"]])
        ids = [sorted(l[2]) for l in ls]
        j.check([7] in ids and [8, 9] in ids, "leaves after the close: %s, not [7] and [8, 9]" % ids)


def j_notes_f6(j):
    """The magnet button adds a journal line; F6 then opens the notices
    window, which lists it (the real notes page, with its "Все" and "Ошибки"
    tabs, not a window's name in a frame)."""
    layout = "v 1\r\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout})
    c = p.client
    tl = title_layout(MAIN_W, True, 1)
    mx, my = centre(tl["caption"][4])
    click(c[0] + mx, c[1] + my)
    move(c[0] + MAIN_W / 2, c[1] + MAIN_H / 2)
    key("F6")
    w = p.window("Уведомления — Vantrel Dovarin", 20)
    j.need(w, "F6 opened no notices window")
    s = j.tool_shot("notes", w, lambda s: s.text_pixels(88, 50, s.w - 14, 72) > 20)
    bg = s.px(s.w - 30, s.h - 30)
    j.check(s.share_unlike(16, 12, 98, 36, bg) > 0.6,
            "no \"Все\" tab at the top left of the notices window (the name stand-in?)")
    j.check(s.text_pixels(88, 50, s.w - 14, 72) > 20, "no journal line in the first row of the notices window")
    j.check(s.text_pixels(14, 50, 84, 72) > 10, "no time in the first row of the notices window")
    saved = j.closed_layout()
    j.check(saved["wins"] and saved["wins"][0]["magnet"] == 1, "the magnet is not on in layout.txt")


def j_rename_hotkey(j):
    """A double click on a title-bar tab starts its rename; typed letters and
    Enter store the name; a hot key (F6, the notices) still acts after it."""
    layout = "v 1\r\n" + panel_line(7) + panel_line(8) + win_line(1, MAIN_RECT, ["T 0 1 7", "T 0 1 8"])
    p = j.start({"layout.txt": layout})
    c = p.client
    tl = title_layout(MAIN_W, True, 2)
    tx, ty = centre(tl["tabs"][0])
    before = j.settled("before", c)
    double_click(c[0] + tx - 20, c[1] + ty)
    key(*(["BackSpace"] * 26))
    type_text("Desk")
    key("Return")
    tab = tl["tabs"][0]
    s = j.shot_until("renamed", c, lambda s: changed_share(before, s, *tab) > 0.02 and
                     s.text_pixels(tab[0] + 4, tab[1], tab[2] - 20, tab[3]) > 15)
    j.check(changed_share(before, s, *tab) > 0.02, "the tab's caption did not change on screen")
    move(c[0] + MAIN_W / 2, c[1] + MAIN_H / 2)
    key("F6")
    j.check(p.window("Уведомления — Vantrel Dovarin", 20), "F6 after the rename opened no notices window")
    saved = j.closed_layout()
    names = saved["wins"][0]["names"] if saved["wins"] else None
    j.check(names and names[0] == "Desk", "tab names in layout.txt: %s, not Desk first" % names)


def j_screener_settings(j):
    """The menu's "Скринер" opens a screener window; its tab's settings
    button opens the screener settings window; a press on "Окно" opens the
    period list and picks 15 minutes; the threshold field takes typed text."""
    layout = "v 1\r\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout})
    c = p.client
    tl = title_layout(MAIN_W, True, 1)
    sx, sy = centre(tl["menu"][5])
    click(c[0] + sx, c[1] + sy)
    scr = until(lambda: next((w for w in p.windows() if w["cls"] == "VantrelDovarinWin" and w["title"] not in
                              ("Vantrel Dovarin",) and w["rect"][2] - w["rect"][0] == 560), None), 20, 0.5)
    j.need(scr, "the menu's \"Скринер\" opened no 560-pixel screener window")
    sc = scr["client"]
    top = title_layout(560, False, 1)["height"]
    gear = (560 - 66, top + 2, 560 - 44, top + 20)
    gx, gy = centre(gear)
    click(sc[0] + gx, sc[1] + gy)
    w = p.window("Скринер — настройки", 20)
    j.need(w, "the screener tab's settings button opened no screener settings window")
    wc = w["client"]
    before = j.tool_shot("open", w, lambda s: s.text_pixels(16, 12, 300, 38) > 20)
    j.check(before.text_pixels(16, 12, 300, 38) > 20, "no \"Шаблоны\" heading in the screener settings window")
    # "Окно" is the first row below the connection chips, whose rows depend
    # on the connections: its button is the first thing drawn at x 274 (the
    # gap between the first two chips) below the template buttons.
    bg = before.px(before.w - 5, before.h - 5)
    y_win = next((y for y in range(80, 400) if before.share_unlike(272, y, 276, y + 20, bg) > 0.9), None)
    j.need(y_win, "no \"Окно\" button in the screener settings window")
    click(wc[0] + 236, wc[1] + y_win + 14)
    lst = (176, y_win + 28, 296, y_win + 28 + 26 * 7)
    s = j.shot_until("list", wc, lambda s: changed_share(before, s, *lst) > 0.3)
    j.check(changed_share(before, s, *lst) > 0.3, "a press on \"Окно\" opened no period list")
    click(wc[0] + 236, wc[1] + y_win + 28 + 26 * 2 + 13)   # "15 мин"
    # The button's new text and the closed list are one repaint, but a shot
    # may catch the window between two of Wine's partial updates: wait for both.
    below = (176, y_win + 40, 296, y_win + 28 + 26 * 7)
    picked = j.shot_until("picked", wc, lambda p: changed_share(p, before, 176, y_win, 296, y_win + 28) > 0.02 and
                          changed_share(p, s, *below) > 0.1)
    j.check(changed_share(picked, before, 176, y_win, 296, y_win + 28) > 0.02,
            "the period button did not change after picking \"15 мин\"")
    j.check(changed_share(picked, s, *below) > 0.1, "the period list stayed open after a pick")
    y_thr = y_win + 38
    click(wc[0] + 176 + 45, wc[1] + y_thr + 14)
    key(*(["BackSpace"] * 8))
    field = (182, y_thr + 2, 262, y_thr + 26)
    cleared = j.shot_until("cleared", wc, lambda s: s.text_pixels(*field) < 25)
    j.check(cleared.text_pixels(*field) < 25, "Backspace left text in the threshold field")
    type_text("2.5")
    typed = j.shot_until("typed", wc, lambda s: s.text_pixels(*field) > 40)
    j.check(typed.text_pixels(*field) > 40, "typing into the threshold field shows nothing")
    click(wc[0] + wc[2] - wc[0] - 40, wc[1] + (wc[3] - wc[1]) - 40)   # nothing there: commits
    # Each change went to screeners.txt: a 15-minute window, 2.5 %.
    saved = until(lambda: re.search(r"^Шаблон 1\t[0-9,]*\t15\t2\.5\t", p.file_text("screeners.txt"), re.M), 10, 0.5)
    j.check(saved, "screeners.txt does not hold the edited template: %r" % p.file_text("screeners.txt")[:200])
    j.closed_layout()


def j_colour_pick(j):
    """The settings window's themes page switches the colour-pick mode on:
    the main window shows the mode's banner; Esc over it switches it off."""
    layout = "v 1\r\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout})
    c = p.client
    tl = title_layout(MAIN_W, True, 1)
    before = j.settled("before", c)
    click(c[0] + centre(tl["menu"][0])[0], c[1] + centre(tl["menu"][0])[1])
    w = p.window("Настройки — Vantrel Dovarin", 20)
    j.need(w, "the menu's \"Настройки\" opened no settings window")
    wc = w["client"]
    nav = j.tool_shot("settings", w)
    j.need(nav.text_pixels(22, 54, 168, 290) > 60,
           "the settings window shows no navigation column (the name stand-in?)")
    # The search finds the themes card: "подбор" gives its one entry.
    click(wc[0] + 100, wc[1] + 27)
    p.paste("подбор")
    time.sleep(0.5)
    click(wc[0] + 400, wc[1] + 65)
    page = j.shot("themes", wc)
    click(wc[0] + 305, wc[1] + 90 + 30 + 38 + 62 + 14)   # "Подбор цвета"
    banner = (MAIN_W / 2 - 250, MAIN_H - 62, MAIN_W / 2 + 250, MAIN_H - 40)
    s = j.shot_until("pick-on", c, lambda s: changed_share(before, s, *banner) > 0.5)
    j.check(changed_share(before, s, *banner) > 0.5, "no colour-pick banner at the bottom of the main window")
    # The main window takes the focus by a press on a free spot of its title
    # bar (a press inside it would pick a colour and raise the settings).
    click(c[0] + 800, c[1] + 45)
    key("Escape")
    off = j.shot_until("pick-off", c, lambda s: changed_share(before, s, *banner) < 0.1)
    j.check(changed_share(before, off, *banner) < 0.1, "Esc left the colour-pick banner on the main window")
    j.closed_layout()


def j_plus_tab(j):
    """The title bar's "+" opens the two-row box ("Стакан  (справа)",
    "Вкладка"); "Вкладка" opens the grid; a cell makes a new tab of empty
    panels, rows by columns."""
    layout = "v 1\r\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout})
    c = p.client
    tl = title_layout(MAIN_W, True, 1)
    plus = tl["plus"]
    before = j.settled("before", c)
    click(c[0] + centre(plus)[0], c[1] + centre(plus)[1])
    box = (plus[0], plus[3] + 2, plus[0] + 150, plus[3] + 2 + 66)
    s = j.shot_until("box", c, lambda s: changed_share(before, s, *box) > 0.4)
    j.check(changed_share(before, s, *box) > 0.4, "the \"+\" opened no box under it")
    j.check(s.text_pixels(box[0] + 6, box[1] + 6, box[2] - 6, box[1] + 32) > 15, "no first row text in the box")
    j.check(s.text_pixels(box[0] + 6, box[1] + 34, box[2] - 6, box[1] + 60) > 15, "no \"Вкладка\" row in the box")
    click(c[0] + box[0] + 40, c[1] + box[1] + 47)
    grid = (plus[0], plus[3] + 2, plus[0] + 280, plus[3] + 2 + 16 * 4 + 40)
    # The grid is taller than the box: its size line lies below where the box ended.
    size_line = (grid[0] + 4, box[3] + 4, grid[0] + 200, grid[3] - 2)
    g = j.shot_until("grid", c, lambda g: g.text_pixels(*size_line) > 15)
    j.check(g.text_pixels(*size_line) > 15 and changed_share(before, g, grid[0] + 8, grid[1] + 8, grid[0] + 104,
                                                             grid[1] + 72) > 0.3, "\"Вкладка\" opened no grid")
    # Row 1, column 2: two rows of three panels.
    cx, cy = grid[0] + 8 + 16 * 2 + 8, grid[1] + 8 + 16 * 1 + 8
    move(c[0] + cx - 20, c[1] + cy)
    click(c[0] + cx, c[1] + cy)

    def new_tab():
        wins = p.layout()["wins"]
        return wins and len(wins[0]["tabs"]) == 2 and wins[0]["active"] == 1

    until(new_tab, 10, 0.5)
    j.shot("tab", c)
    saved = j.closed_layout()
    wins = saved["wins"]
    j.need(wins and len(wins[0]["tabs"]) == 2, "layout.txt holds %s tabs, not 2" %
           (len(wins[0]["tabs"]) if wins else None))
    ls = leaves(wins[0]["tabs"][1])
    j.check(len(ls) == 6 and all(len(l[2]) == 1 for l in ls),
            "the new tab has leaves %s, not 6 leaves of one panel" % [l[2] for l in ls])
    new_ids = [l[2][0] for l in ls if l[2]]
    j.check(all(i in saved["panels"] and saved["panels"][i][2] == "-" for i in new_ids),
            "the new tab's panels are not empty panels: %s" % [saved["panels"].get(i) for i in new_ids])


def j_panel_menu(j):
    """A right press on a chart opens its menu (the input box); a press on
    "1 час" commits the timeframe: the chart is saved with 60 minutes."""
    layout = "v 1\r\n" + panel_line(7, " chart 5") + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout})
    c = p.client
    bar = title_layout(MAIN_W, True, 1)["height"]
    x, y = 300, bar + 150
    before = j.settled("before", c)
    click(c[0] + x, c[1] + y, 3)
    box = (x, y + 2, x + 190, y + 2 + 236)
    s = j.shot_until("menu", c, lambda s: changed_share(before, s, *box) > 0.4)
    j.check(changed_share(before, s, *box) > 0.4, "a right press on the chart opened no menu")
    j.check(s.text_pixels(box[0] + 6, box[1] + 6 + 28 * 3, box[2] - 6, box[1] + 32 + 28 * 3) > 15,
            "no \"1 час\" row in the chart menu")
    click(c[0] + x + 60, c[1] + box[1] + 6 + 28 * 3 + 13)
    until(lambda: (p.layout()["panels"].get(7) or [])[-2:] == ["chart", "60"], 15, 0.5)
    j.shot("after", c)
    saved = j.closed_layout()
    line = saved["panels"].get(7)
    j.check(line and "chart" in line and line[line.index("chart") + 1] == "60",
            "panel 7 in layout.txt: %s, not a 60-minute chart" % (" ".join(line) if line else None))


def ladder_gear(shot, leaf):
    """The centre of a ladder's settings button (the left half of the fifth
    button row, beside the record button) in the leaf's shot, found by its
    look: two runs of the buttons' colour, 21 px each, 2 px apart; None when
    the row shows no such pair."""
    top = leaf[1] + 22 + 4 + 83   # header, the buttons' margin, four rows above
    y = top + 3                   # above the glyphs
    row = [shot.px(x, y) for x in range(int(leaf[0]), int(leaf[2]))]
    runs = []
    for i, p in enumerate(row):
        if runs and runs[-1][2] == p:
            runs[-1][1] += 1
        else:
            runs.append([i, 1, p])
    for a, gap, b in zip(runs, runs[1:], runs[2:]):
        if 18 <= a[1] <= 24 and 1 <= gap[1] <= 4 and b[2] == a[2] and 18 <= b[1] <= 24:
            return leaf[0] + a[0] + a[1] // 2, top + 9
    return None


def coin_ladder(j, files=None):
    """The program on one ladder of BNF:BTCUSDT on demo, its market from the
    cached list and no exchange within reach (more data files in files): the
    program, its client area and the ladder's leaf."""
    refused = " 127.0.0.1:9\n"
    hosts = HOSTS + "".join(h + refused for h in ("fapi.binance.com", "ws-fapi.binance.com", "fstream.binance.com"))
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    layout = "v 1\r\n" + ladder + win_line(1, MAIN_RECT, ["T 0 1 7"])
    want = {"layout.txt": layout, "hosts.txt": hosts, "conns.txt": "BNF 1 16777215 11x Demo\n",
            "markets_BNF.txt": "BTCUSDT\tBTC\tUSDT\t0.1\t0.001\t5\t100\t1000000\t1\t0\t6\t0\t0.001\t-\r\n"}
    want.update(files or {})
    p = j.start(want)
    bar = title_layout(MAIN_W, True, 1)["height"]
    return p, p.client, (0, bar, MAIN_W, MAIN_H)


def gear_open(j, p, leaf, title):
    """The ladder's settings button pressed: the window of that title."""
    c = p.client
    # The ladder's symbol may come a moment after the window: a press before
    # it opens nothing, so the button is pressed again. The mouse starts away
    # from the buttons: a hint over them would hide the pair looked for.
    move(c[0] + 40, c[1] + MAIN_H - 60)
    w = gear = None
    for _ in range(4):
        gear = ladder_gear(j.shot("ladder", c), leaf)
        if gear:
            click(c[0] + gear[0], c[1] + gear[1])
            w = p.window(title, 5)
            if w:
                break
        else:
            time.sleep(1)
    j.need(gear, "no settings button in the ladder's fifth button row")
    j.need(w, "the ladder's settings button opened no ladder-settings window")
    return w


def kept_on_close(j, p, w, title, index, what):
    """Moves the tool window w, closes it with Esc and checks that
    settings.txt then holds its rectangle as "secwin INDEX"; the rectangle
    it had."""
    r0 = w["rect"]
    away = lambda: (lambda v: v if v and v["rect"][:2] != r0[:2] else None)(p.window(title, 1))
    moved = None
    if w["client"][1] - r0[1] >= 16:
        # By its caption, as a user moves it.
        press_drag((r0[0] + r0[2]) // 2, (r0[1] + w["client"][1]) // 2,
                   (r0[0] + r0[2]) // 2 - 150, (r0[1] + w["client"][1]) // 2 - 80)
        moved = until(away, 3, 0.5)
    if not moved:
        # Without a window manager the X server moves it, as a manager would.
        xdo("search", "--name", "^%s$" % title, "windowmove", "--sync", 300, 200)
        moved = until(away, 15, 0.5)
    j.need(moved, "the %s did not move" % what)
    kept = moved["rect"]
    # Esc closes a tool window that has the focus: a press on its bottom
    # margin, where its page has no control, gives it the focus.
    mc = moved["client"]
    click((mc[0] + mc[2]) // 2, mc[3] - 6)
    time.sleep(0.5)
    key("Escape")
    j.need(p.gone(title, 15), "Esc left the %s open" % what)
    line = r"^secwin %d (-?\d+) (-?\d+) (-?\d+) (-?\d+)" % index
    stored = until(lambda: re.search(line, p.file_text("settings.txt"), re.M), 10, 0.5)
    j.check(stored and tuple(int(v) for v in stored.groups()) == kept,
            "settings.txt: %s, not secwin %d %s" % (stored.group(0) if stored else "no secwin %d" % index, index, kept))
    return kept


def reopened(j, p, title, placed, how):
    """The tool window opened again (its shot) and placed as placed(rect)
    says; then the program closes."""
    again = p.window(title, 20)
    j.check(again and placed(again["rect"]), "opened again as %s, not %s" % (again and again["rect"], how))
    if again:
        j.tool_shot("again", again)
    j.closed_layout()


def j_tool_rect(j):
    """The ladder-settings window, opened from a ladder's settings button,
    moved and closed, keeps its rectangle: settings.txt holds it and the
    next opening puts the window there."""
    p, c, leaf = coin_ladder(j)
    title = "Настройки стакана — Vantrel Dovarin"
    w = gear_open(j, p, leaf, title)
    j.tool_shot("settings", w)
    kept = kept_on_close(j, p, w, title, 1, "ladder-settings window")
    # The ladder shows again where the closed window was.
    gear = until(lambda: ladder_gear(j.shot("ladder-again", c), leaf), 10, 0.5)
    j.need(gear, "no settings button in the ladder after the close")
    click(c[0] + gear[0], c[1] + gear[1])
    reopened(j, p, title, lambda r: tuple(r) == tuple(kept), "at the kept %s" % (kept,))


def j_algos_rect(j):
    """The algorithms window, opened from the settings window's navigation,
    moved and closed, keeps its rectangle: settings.txt holds it and the
    next opening puts the window there."""
    layout = "v 1\r\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout})
    c = p.client
    tl = title_layout(MAIN_W, True, 1)
    click(c[0] + centre(tl["menu"][0])[0], c[1] + centre(tl["menu"][0])[1])
    s = p.window("Настройки — Vantrel Dovarin", 20)
    j.need(s, "the menu's \"Настройки\" opened no settings window")
    sc = s["client"]
    nav = j.tool_shot("settings", s)
    j.need(nav.text_pixels(22, 54, 168, 290) > 60,
           "the settings window shows no navigation column (the name stand-in?)")
    click(sc[0] + 100, sc[1] + 54 + 34 + 15)   # the "Алгоритмы" section
    title = "Алгоритмы — Vantrel Dovarin"
    w = p.window(title, 20)
    j.need(w, "the settings window's \"Алгоритмы\" opened no algorithms window")
    kept = kept_on_close(j, p, w, title, 0, "algorithms window")
    s = p.window("Настройки — Vantrel Dovarin", 5)
    j.need(s, "the settings window went away")
    click(s["client"][0] + 100, s["client"][1] + 54 + 34 + 15)
    size = lambda r: (r[2] - r[0], r[3] - r[1])
    # Opened from the navigation it may come at the cursor, but in its kept size.
    reopened(j, p, title, lambda r: size(r) == size(kept), "in the kept size of %s" % (kept,))


def j_win_dock(j):
    """A secondary window of one panel, dragged by its title bar onto the
    main window's leaf, docks there: the panel joins the leaf and the
    window closes."""
    sec = (1000, 400, 1400, 800)
    layout = ("v 1\r\n" + panel_line(7) + panel_line(9) + win_line(1, MAIN_RECT, ["T 0 1 7"]) +
              win_line(0, sec, ["T 0 1 9"]))
    p = j.start({"layout.txt": layout})
    c = p.client
    sw = until(lambda: next((w for w in p.windows() if w["rect"] == sec), None), 20, 0.5)
    j.need(sw, "the secondary window at %s did not open: %s" % (sec, p.windows()))
    bar = title_layout(MAIN_W, True, 1)["height"]
    before = j.settled("before", c)
    # The centre dock target of the main window's one leaf.
    target = (c[0] + MAIN_W // 2, c[1] + bar + (MAIN_H - bar) // 2)
    # The title text of a one-tab window is a drag area.
    gx, gy = sec[0] + 120, sec[1] + 15
    # Where the moved window lies at the drop (client pixels of the main
    # window), left of where it stood at the start: after the dock the main
    # window must show its own leaf there again, not the moved window.
    left, top = target[0] - c[0] - 120, target[1] - c[1] - 15
    uncovered = (left + 20, top + 60, min(left + 380, sec[0] - c[0] - 10), top + 380)

    def during():
        s = j.shot("during", c)
        j.check(s, "no screenshot while dragging")

    press_drag(gx, gy, target[0], target[1], steps=16, hold=during)
    j.check(until(lambda: all(w["rect"][2] - w["rect"][0] != 400 for w in p.windows()), 15, 0.5),
            "the one-panel window did not close after the drop")

    def black(s):
        return sum(1 for px in s.box(0, bar, s.w, s.h, 9) if max(px) < 6)

    def redrawn(s):
        return black(s) == 0 and changed_share(before, s, *uncovered) < 0.05

    after = j.shot_until("after", c, redrawn)
    if not j.check(redrawn(after), "the main window is not drawn again where the moved window was (%d black "
                   "samples, %.0f %% unlike the leaf before)" % (black(after), 100 * changed_share(
                       before, after, *uncovered))):
        # Does any window still paint? A new one opened by F6 must show its own frame.
        move(c[0] + 300, c[1] + 300)
        key("F6")
        notes = p.window("Уведомления — Vantrel Dovarin", 10)
        try:
            n = j.tool_shot("notes", notes, lambda s: s.share_unlike(16, 12, 98, 36, TOOL_BG) > 0.6, 8) \
                if notes else None
            painted = n is not None and n.share_unlike(16, 12, 98, 36, TOOL_BG) > 0.6
        except Stop:
            painted = False
        j.check(painted, "after the dock no window paints: the notices window F6 opened shows no frame of its own")
    saved = j.closed_layout()
    wins = saved["wins"]
    ids = [sorted(l[2]) for l in leaves(wins[0]["tabs"][wins[0]["active"]])] if wins else []
    j.check(len(wins) == 1 and [7, 9] in ids, "windows after the close: %d, main leaves %s (wanted one window, "
            "leaf [7, 9])" % (len(wins), ids))


# The screen's strip that the window manager keeps free of maximised windows,
# as a taskbar would (px at the bottom).
WM_BOTTOM_MARGIN = 40


def window_manager(out):
    """openbox on the journey's X display with its own settings in out (the
    Debian ones, with a strip at the bottom kept free), once it manages the
    display (the root window names it): the process."""
    if not shutil.which("openbox"):
        raise Stop("no openbox (scripts/deps.sh installs it)")
    try:
        with open("/etc/xdg/openbox/rc.xml", encoding="utf-8") as f:
            rc = f.read()
    except OSError as e:
        raise Stop("no openbox settings to start from: %s" % e)
    rc = re.sub(r"<margins>.*?</margins>", "<margins><top>0</top><bottom>%d</bottom><left>0</left><right>0</right>"
                "</margins>" % WM_BOTTOM_MARGIN, rc, count=1, flags=re.S)
    cfg = os.path.join(out, "openbox-rc.xml")
    with open(cfg, "w", encoding="utf-8") as f:
        f.write(rc)
    wm = subprocess.Popen(["openbox", "--sm-disable", "--config-file", cfg], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def managing():
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        return b"window id" in r.stdout

    if not until(managing, 20, 0.3):
        wm.terminate()
        raise Stop("openbox did not take the display")
    return wm


def work_area():
    """The desktop's work area (left, top, right, bottom) as the window manager
    tells it (_NET_WORKAREA of the root window)."""
    r = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=30)
    nums = [int(v) for v in re.findall(rb"\d+", r.stdout.split(b"=", 1)[-1])[:4]]
    if len(nums) < 4:
        raise Stop("no work area on the root window: %r" % r.stdout)
    return nums[0], nums[1], nums[0] + nums[2], nums[1] + nums[3]


def placed_at(j, p, rects):
    """Waits until the program's windows stand at the rectangles its layout
    gives them. A window manager on a loaded machine now and then places a
    new window itself (openbox once put a chart window at the screen's
    corner, over the main window): such a window is moved to its place as a
    user would move it, and the log says so."""
    def missing():
        have = [w["rect"] for w in p.windows()]
        return [r for r in rects if r not in have]

    if not until(lambda: not missing(), 20, 0.5):
        for r in missing():
            stray = [w for w in p.windows() if w["rect"] not in rects]
            j.need(stray, "no window at %s and none elsewhere to bring there: %s" % (r, p.windows()))
            w = stray[0]
            print("  the window manager put %r at %s, not %s: moved there" % (w["title"], w["rect"], r), flush=True)
            xdo("search", "--name", "^%s$" % re.escape(w["title"]), "windowmove", "--sync", r[0], r[1])
            j.need(until(lambda: r in [v["rect"] for v in p.windows()], 15, 0.5),
                   "the window %r did not come to %s: %s" % (w["title"], r, p.windows()))


def j_maximise(j):
    """Under a window manager (openbox): the maximise button (☐) of the main
    window and of a chart window makes the window cover the work area
    exactly, its title bar and caption buttons on the screen
    (maximise-main.png, maximise-chart.png); a second press restores the
    size it had, its picture as before."""
    chart_rect = (1510, 100, 1910, 500)   # beside the main window, not over it
    layout = ("v 1\r\n" + panel_line(7) + panel_line(9, " chart 5") + win_line(1, MAIN_RECT, ["T 0 1 7"]) +
              win_line(0, chart_rect, ["T 0 1 9"]))
    wm = window_manager(j.args.out)
    try:
        area = work_area()
        j.check(area[3] - area[1] < 1080, "the window manager keeps no strip free: work area %s" % (area,))
        p = j.start({"layout.txt": layout})
        placed_at(j, p, (MAIN_RECT, chart_rect))
        for name, rect, other, main in (("main", MAIN_RECT, chart_rect, True), ("chart", chart_rect, MAIN_RECT, False)):
            before_w = until(lambda: next((w for w in p.windows() if w["rect"] == rect), None), 20, 0.5)
            j.need(before_w, "the %s window at %s is not there: %s" % (name, rect, p.windows()))
            hwnd_title = before_w["title"]

            def this():
                """The window of the journey's step: its title, not where the other one stands."""
                return [w for w in p.windows() if w["title"] == hwnd_title and w["rect"] != other]

            c = before_w["client"]
            width = c[2] - c[0]
            before = j.settled(name + "-before", c)
            bx, by = centre(title_layout(width, main, 1)["caption"][1])
            click(c[0] + bx, c[1] + by)

            def grown():
                return next((w for w in this() if w["rect"] != rect), None)

            # The whole window is the work area: its client too (the window
            # draws its own frame), nothing beyond the screen's edges.
            big = until(lambda: (lambda w: w if w and w["rect"] == area and w["client"] == area else None)(grown()),
                        15, 0.5)
            print("  %s maximised: %s (work area %s)" % (name, grown(), area), flush=True)
            j.check(big, "the maximised %s window does not cover the work area %s: %s" % (name, area, grown()))
            move(area[0] + (area[2] - area[0]) // 2, area[1] + (area[3] - area[1]) // 2)
            s = j.settled(name + "-maximised", area)
            shutil.copyfile(s.png, os.path.join(j.args.out, "maximise-%s.png" % name))
            # The caption buttons stand at the work area's right end, drawn as
            # before the maximise (the close button; the maximise one shows
            # the restore glyph now).
            aw, ah = area[2] - area[0], area[3] - area[1]
            # The picture fills the window to its far edges: no strip left
            # black (nothing drawn there) at the right or the bottom.
            edges = list(s.box(aw - 12, 40, aw, ah, 3)) + list(s.box(0, ah - 12, aw, ah, 3))
            black = sum(1 for px in edges if max(px) < 6)
            j.check(black < 0.05 * len(edges), "the maximised %s window leaves its right or bottom edge undrawn "
                    "(%d of %d samples black)" % (name, black, len(edges)))
            close_before = list(before.box(width - 44, 2, width, 28))
            close_after = list(s.box(aw - 44, 2, aw, 28))
            diff = sum(1 for a, b in zip(close_before, close_after) if max(abs(x - y) for x, y in zip(a, b)) > 12)
            j.check(diff < 0.2 * max(len(close_before), 1),
                    "the %s window's close button is not at the work area's right end (%d of %d pixels unlike)" %
                    (name, diff, len(close_before)))
            bx, by = centre(title_layout(aw, main, 1)["caption"][1])
            click(area[0] + bx, area[1] + by)
            back = until(lambda: next((w for w in this() if w["rect"] == rect), None), 15, 0.5)
            print("  %s restored: %s" % (name, this()), flush=True)
            j.check(back, "the %s window did not get its size %s back" % (name, rect))
            if back:
                move(c[0] + width // 2, c[3] + 40)
                after = j.settled(name + "-restored", back["client"])
                share = changed_share(before, after, 0, 0, before.w, before.h, step=3)
                j.check(share < 0.05, "the restored %s window looks unlike before (%.0f %% changed)" %
                        (name, 100 * share))
        j.check(p.close() == 0, "the program did not exit cleanly")
    finally:
        wm.terminate()
        try:
            wm.wait(timeout=20)
        except subprocess.TimeoutExpired:
            wm.kill()


# ---- the local scripted exchange (tests/servers, started by harness.py) -------

def servers():
    """Ports of the scripted exchange; Stop when the journeys run without it."""
    ports = {n: int(os.environ.get(n, "0") or 0) for n in ("VD_WS_PORT", "VD_WS_CONTROL", "VD_HTTPS_PORT",
                                                           "VD_HTTPS_CONTROL")}
    if not all(ports.values()):
        raise Stop("local test servers not running (run under tests/servers/harness.py)")
    return ports


def control(port, path, body=None):
    """One request to a server's control port; the reply body (None on failure)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        data = json.dumps(body).encode() if body is not None else None
        conn.request("POST" if data is not None else "GET", path, data, {"Content-Type": "application/json"})
        r = conn.getresponse()
        text = r.read().decode(errors="replace")
        return text if r.status == 200 else None
    except OSError:
        return None
    finally:
        conn.close()


def day_log_has(p, text):
    return any(text in line for line in p.day_log())


def day_log_time(p, text):
    """When the first day log line holding the text was written today (s since
    1970); infinity when there is none."""
    for line in p.day_log():
        m = re.match(r"^(\d\d):(\d\d):(\d\d)\.(\d{3}) ", line)
        if m and text in line:
            h, mi, sec, ms = (int(v) for v in m.groups())
            day = time.localtime()
            return time.mktime((day.tm_year, day.tm_mon, day.tm_mday, h, mi, sec, 0, 0, -1)) + ms / 1000.0
    return float("inf")


def agg_trade(n, price, qty):
    """A trade frame of the futures stream, written as the exchange writes it,
    without blanks: the shared sockets route a frame by the exact text of its
    stream name."""
    at = 1700000000001 + n
    return {"text": json.dumps({"stream": "btcusdt@aggTrade",
                                "data": {"e": "aggTrade", "E": at, "a": n, "s": "BTCUSDT", "p": price, "q": qty,
                                         "f": n, "l": n, "T": at, "m": True}}, separators=(",", ":"))}


def start_demo(j, trades, trees, panels, files=None, extra_hosts=""):
    """A demo BNF:BTCUSDT market served by the scripted exchange (bids 99.9 and
    99.8, asks 100.1 and 100.2), its trades held until the release "fill";
    the program started on that layout once the ladder's feed asked its book.
    Gives the program and the HTTPS role's control port."""
    ports = servers()
    ws, https, wsc, hc = (ports["VD_WS_PORT"], ports["VD_HTTPS_PORT"], ports["VD_WS_CONTROL"],
                          ports["VD_HTTPS_CONTROL"])
    snapshot = {"lastUpdateId": 1000, "E": 1700000000000, "T": 1700000000000,
                "bids": [["99.9", "3"], ["99.8", "5"]], "asks": [["100.1", "2"], ["100.2", "4"]]}
    diff = {"stream": "btcusdt@depth@100ms",
            "data": {"e": "depthUpdate", "E": 1700000000001, "T": 1700000000001, "s": "BTCUSDT", "U": 1001,
                     "u": 1001, "pu": 1000, "b": [["99.7", "6"]], "a": []}}
    j.need(control(hc, "/reset", {}) is not None, "the HTTPS role takes no reset")
    rules = [{"path": "/fapi/v1/depth", "body": json.dumps(snapshot)}]
    j.need(control(hc, "/script", {"rules": rules}), "the HTTPS role takes no rules")
    j.need(control(wsc, "/play", {"tag": "jdepth", "path": "/public/stream",
                                  "conns": [[{"await": "SUBSCRIBE"},
                                             {"text": json.dumps(diff, separators=(",", ":"))}]]}),
           "the scripted exchange takes no book replay")
    j.need(control(wsc, "/play", {"tag": "jtrades", "path": "/market/stream",
                                  "conns": [[{"await": "SUBSCRIBE"}, {"hold": "fill"}] + trades]}),
           "the scripted exchange takes no trade replay")
    rest, stream = " localhost:%d\n" % https, " localhost:%d\n" % ws
    hosts = HOSTS + "fapi.binance.com" + rest + "ws-fapi.binance.com" + rest + "fstream.binance.com" + stream
    hosts += extra_hosts
    layout = "v 1\r\n" + panels + win_line(1, MAIN_RECT, trees)
    want = {"layout.txt": layout, "hosts.txt": hosts, "conns.txt": "BNF 1 16777215 11x Demo\n",
            "markets_BNF.txt": "BTCUSDT\tBTC\tUSDT\t0.1\t0.001\t5\t100\t1000000\t1\t0\t6\t0\t0.001\t-\r\n"}
    want.update(files or {})
    p = j.start(want)

    def requested(path):
        text = control(hc, "/requests?prefix=" + path)
        return bool(text) and bool(json.loads(text).get("requests"))

    j.need(until(lambda: requested("/fapi/v1/depth"), 60), "the ladder's feed asked no book snapshot")
    return p, wsc


def demo_buy_at_bid(j, p, label, across=0.5):
    """Q over the ladder (at that share of the window's width) places a demo
    buy limit of 0.5 at the best bid. The book may land a moment after its
    snapshot was asked: a key that found no book places nothing and is
    pressed again."""
    c = p.client
    for _ in range(6):
        hover(c[0] + MAIN_W * across, c[1] + MAIN_H / 2)
        key("q")
        if until(lambda: day_log_has(p, "BUY лимит %s 0.5 @ 99.9" % label), 4):
            return
    j.need(False, "Q placed no demo buy limit at the best bid (day log: %s; keyboard focus: %s)"
           % (p.day_log()[-5:], focus_name()))


def j_demo_hotkeys(j):
    """On a demo market served by the scripted exchange, Q places a demo buy
    limit at the best bid, two trades below it of half its size each fill it
    in two parts ("Исполнено ..." in the journal, so in the day log: the first
    with what rests), W places a sell limit at the best ask and Space cancels
    it."""
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    p, wsc = start_demo(j, [agg_trade(1, "99.5", "0.25"), agg_trade(2, "99.6", "0.25")], ["T 0 1 7"], ladder)
    label = "BNF BTC/USDT"
    demo_buy_at_bid(j, p, label)
    j.check(not day_log_has(p, "Исполнено"), "the order filled before any trade")
    j.need(control(wsc, "/release", {"tag": "jtrades", "name": "fill"}), "the trade replay took no release")
    j.check(until(lambda: day_log_has(p, "Исполнено BUY %s 0.25 @ 99.9, осталось 0.25" % label), 30),
            "the trade of 0.25 at 99.5 filled no part of the demo order (the trade stream got %s)"
            % control(wsc, "/log?tag=jtrades"))
    j.check(until(lambda: sum("Исполнено BUY" in line for line in p.day_log()) == 2, 30),
            "the second trade of 0.25 filled no rest of the demo order")
    j.check(not day_log_has(p, "Исполнено BUY %s 0.5" % label), "a trade of 0.25 filled the whole 0.5")
    key("w")
    j.check(until(lambda: day_log_has(p, "SELL лимит %s 0.499 @ 100.1" % label), 10),
            "W placed no demo sell limit at the best ask")
    key("space")
    j.check(until(lambda: day_log_has(p, "Снято заявок: 1"), 10), "Space cancelled no resting demo order")
    cancels = sum("Снято заявок" in line for line in p.day_log())
    j.check(cancels == 1, "Space cancelled %d times: the filled buy limit was still resting?" % cancels)
    j.check(not day_log_has(p, "Исполнено SELL"), "the sell limit filled with no trade at its price")
    j.check(p.close() == 0, "the program did not exit cleanly")


def j_demo_hidden_stop(j):
    """With an automatic stop-loss of 2 %, a demo buy limit placed from a
    ladder fills while another title-bar tab hides that ladder: its stop-loss
    is placed all the same (the guards run from the main tick, not from the
    ladder's painting)."""
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    p, wsc = start_demo(j, [agg_trade(1, "99.5", "0.5")], ["T 0 1 7", "T 0 1 8"], ladder + panel_line(8),
                        {"ladcfg.txt": "* slPct 2\r\n"})
    label = "BNF BTC/USDT"
    demo_buy_at_bid(j, p, label)
    c = p.client
    before = j.settled("first tab", c)
    tx, ty = centre(title_layout(MAIN_W, True, 2)["tabs"][1])
    click(c[0] + tx - 20, c[1] + ty)   # left of the tab's close mark
    prices = (MAIN_W - 60, 90, MAIN_W, MAIN_H - 60)   # the ladder's price column: gone with its tab
    shown = j.shot_until("second tab", c, lambda s: changed_share(before, s, *prices) > 0.03)
    j.need(changed_share(before, shown, *prices) > 0.03, "a click on the second tab did not show it")
    j.check(not day_log_has(p, "SL @"), "a stop-loss was placed before any fill")
    j.need(control(wsc, "/release", {"tag": "jtrades", "name": "fill"}), "the trade replay took no release")
    j.check(until(lambda: day_log_has(p, "Исполнено BUY %s 0.5 @ 99.9" % label), 30),
            "the trade at 99.5 filled no demo order (the trade stream got %s)" % control(wsc, "/log?tag=jtrades"))
    j.check(until(lambda: day_log_has(p, "SL @ 97.9 — на всю позицию %s" % label), 15),
            "the hidden ladder's position got no stop-loss at 97.9 (day log: %s)" % p.day_log()[-4:])
    j.shot("hidden", c)
    j.check(p.close() == 0, "the program did not exit cleanly")


DEALS_TITLE = "Сделки — Vantrel Dovarin"
# The deals window's column heads, by id, and their default share of the
# table's width (the window's own defaults); "PnL $" is id 7.
DEAL_FRACTIONS = (0.13, 0.20, 0.06, 0.08, 0.09, 0.09, 0.07, 0.08, 0.08, 0.12)
DEAL_GREEN, DEAL_PNL_UP, DEAL_PNL_DN = (0x81, 0xC9, 0x95), (0x1E, 0x8E, 0x3E), (0xC5, 0x22, 0x1F)
DEAL_OPEN = (0xF9, 0xAB, 0x00)


def deal_table(width, order, font=15):
    """The deals window's table in its client area of that width at the
    default font: the columns' edges by slot (11 values), the tops of the
    header and of the first row (the "Сегодня" view: a top row of buttons,
    the day's summary, then the header) and the row height."""
    left = 14 + 18
    span = width - 28 - 18
    widths = [max(f * span, 40.0) for f in DEAL_FRACTIONS]
    total = sum(widths)
    widths = [w * span / total for w in widths]
    edges = [float(left)]
    for c in order:
        edges.append(edges[-1] + widths[c])
    head = 10 + 40 + 2 * font + 8
    return edges, head, head + 22, round(1.75 * font)


def colour_share(s, box, rgb, tol=24):
    """Share of the box's pixels near that colour."""
    return 1.0 - s.share_unlike(*box, rgb, tol)


def deal_fills(p):
    """The fill lines of deals.txt, split at their tabs."""
    return [l.rstrip("\r").split("\t") for l in p.file_text("deals.txt").split("\n") if l.startswith("F\t")]


def open_demo_deals(j, p):
    """F3 over the main window opens the deals window (a start never opens
    it: layout.txt keeps no tool windows); a click on its "Демо" tab shows
    the demo deals. The window."""
    c = p.client
    j.need(all(w["title"] != DEALS_TITLE for w in p.windows()), "the deals window is open before F3")
    move(c[0] + MAIN_W / 2, c[1] + MAIN_H / 2)
    key("F3")
    w = p.window(DEALS_TITLE, 20)
    j.need(w, "F3 opened no deals window")
    j.tool_shot("opened", w)
    wc = w["client"]
    click(wc[0] + 14 + 150, wc[1] + 24)   # "Демо", the second button of the top row
    return w


def j_deals_run(j):
    """A demo buy limit placed from the ladder (Q) fills on a trade, the
    ladder's CLOSE key (F) sells the position at the best bid; the deals
    window (F3, its "Демо" tab) lists one closed long with its volume, PnL and
    fee; a click on the row unfolds its legs "Open" and "Close"; "PnL $"
    dragged by its head to the first slot stays there after a restart
    (settings.txt "dcols"), and deals.txt keeps the two fills, so the deal is
    listed again."""
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    p, wsc = start_demo(j, [agg_trade(1, "99.5", "0.5")], ["T 0 1 7"], ladder)
    label = "BNF BTC/USDT"
    c = p.client
    demo_buy_at_bid(j, p, label)
    j.need(control(wsc, "/release", {"tag": "jtrades", "name": "fill"}), "the trade replay took no release")
    j.need(until(lambda: day_log_has(p, "Исполнено BUY %s 0.5 @ 99.9" % label), 30),
           "the trade at 99.5 filled no demo buy (the trade stream got %s)" % control(wsc, "/log?tag=jtrades"))
    hover(c[0] + MAIN_W / 2, c[1] + MAIN_H / 2)
    key("f")
    j.need(until(lambda: day_log_has(p, "CLOSE %s @ 99.9" % label), 10),
           "F sold no demo position at the best bid (day log: %s)" % p.day_log()[-4:])

    w = open_demo_deals(j, p)
    cw = w["client"][2] - w["client"][0]
    order = list(range(10))
    edges, head, row, row_h = deal_table(cw, order)
    row_box = lambda slot, r=0: (edges[slot] + 2, row + r * row_h + 3, edges[slot + 1] - 6, row + (r + 1) * row_h - 3)

    def one_deal(s):
        return colour_share(s, row_box(2), DEAL_GREEN) > 0.02 and s.text_pixels(*row_box(0, 1), 70) == 0

    s = j.tool_shot("deals", w, one_deal)
    shutil.copy(s.png, os.path.join(j.args.out, "deals.png"))
    j.check(colour_share(s, row_box(2), DEAL_GREEN) > 0.02, "no green \"Лонг\" in the first row's side column")
    pnl = max(colour_share(s, row_box(7), DEAL_PNL_UP, 12), colour_share(s, row_box(7), DEAL_PNL_DN, 12))
    j.check(pnl > 0.4, "the first row's \"PnL $\" cell has no result colour (%.2f of it)" % pnl)
    cells = ((0, "open time"), (1, "coin"), (3, "\"Объём $\""), (8, "\"Комиссия $\""), (9, "close time"))
    for slot, what in cells:
        j.check(s.text_pixels(*row_box(slot), 60) > 8, "the first row's %s is empty" % what)
    j.check(all(s.text_pixels(*row_box(k, 1), 60) == 0 for k in range(10)), "a second row under the one deal")
    j.check(colour_share(s, row_box(9), DEAL_OPEN) < 0.002,
            "the deal shows as open (\"открыта\" in its close column)")
    # The first head, "Открыта", is left-aligned: the right end of its cell is
    # bare until a right-aligned head ("PnL $") takes the slot.
    head_end = lambda s, e: s.text_pixels(e[1] - 44, head + 2, e[1] - 8, head + 18, 60)
    j.check(head_end(s, edges) == 0, "the first column's head is not the left-aligned \"Открыта\"")

    # A click on the row unfolds its legs: a legs header and two legs.
    click(w["client"][0] + (edges[1] + edges[2]) / 2, w["client"][1] + row + row_h / 2)
    legs = lambda s: all(s.text_pixels(edges[0], row + r * row_h + 3, edges[10], row + (r + 1) * row_h - 3, 60) > 20
                         for r in (1, 2, 3))
    s = j.tool_shot("deals-legs", w, legs)
    shutil.copy(s.png, os.path.join(j.args.out, "deals-legs.png"))
    j.check(legs(s), "a click on the deal row unfolded no legs (header and two rows)")
    # The legs' side column ("Buy" then "Sell"): the second of seven.
    lw = (edges[10] - edges[0]) / 7
    side = (edges[0] + lw + 12, 0, edges[0] + 2 * lw - 4, 0)
    buy = colour_share(s, (side[0], row + 2 * row_h + 3, side[2], row + 3 * row_h - 3), DEAL_GREEN)
    sell = colour_share(s, (side[0], row + 3 * row_h + 3, side[2], row + 4 * row_h - 3), (0xF2, 0x8B, 0x82))
    wrong = max(colour_share(s, (side[0], row + 2 * row_h + 3, side[2], row + 3 * row_h - 3), (0xF2, 0x8B, 0x82)),
                colour_share(s, (side[0], row + 3 * row_h + 3, side[2], row + 4 * row_h - 3), DEAL_GREEN))
    j.check(buy > 0.006 and sell > 0.006 and wrong < 0.002,
            "the legs are not a green Buy then a red Sell (%.3f, %.3f, %.3f)" % (buy, sell, wrong))

    # "PnL $" dragged by its head onto the first slot.
    wc = w["client"]
    press_drag(wc[0] + (edges[7] + edges[8]) / 2, wc[1] + head + 10, wc[0] + edges[0] + 6, wc[1] + head + 10)
    moved = [7] + [i for i in range(10) if i != 7]
    m_edges = deal_table(cw, moved)[0]
    first = lambda s: max(colour_share(s, (m_edges[0] + 2, row + 3, m_edges[1] - 6, row + row_h - 3), rgb, 12)
                          for rgb in (DEAL_PNL_UP, DEAL_PNL_DN)) > 0.4
    s = j.tool_shot("moved", w, first)
    j.check(first(s), "after the drag the first column is not \"PnL $\"")
    j.check(head_end(s, m_edges) > 8, "after the drag the first head is not a right-aligned one (\"PnL $\")")
    dcols = lambda: re.search(r"^dcols ((?:-?\d+ ){10})", p.file_text("settings.txt"), re.M)
    stored = until(dcols, 10, 0.5)
    j.check(stored and stored.group(1).split() == [str(v) for v in moved],
            "settings.txt: %s, not dcols starting %s" % (stored and stored.group(0), moved))
    j.check(p.close() == 0, "the program did not exit cleanly")
    fills = deal_fills(p)
    # F key time demo buy price qty fee rate liq id: two demo fills without id.
    j.check([(f[1], f[3], f[4], f[5], f[6], f[9], f[10]) for f in fills if len(f) == 11] ==
            [("BNF:BTCUSDT", "1", "1", "99.9", "0.5", "0", "-"), ("BNF:BTCUSDT", "1", "0", "99.9", "0.5", "0", "-")],
            "deals.txt fills: %s" % fills)

    # The restart: the same data folder, the deal listed again, "PnL $" first.
    files = {n: p.file_text(n) for n in os.listdir(p.data) if os.path.isfile(os.path.join(p.data, n))}
    p = j.start(files)
    w = open_demo_deals(j, p)
    s = j.tool_shot("again", w, first)
    j.check(first(s), "after the restart the first column is not \"PnL $\" or the deal is not listed")
    j.check(colour_share(s, (m_edges[3] + 2, row + 3, m_edges[4] - 6, row + row_h - 3), DEAL_GREEN) > 0.02,
            "after the restart no \"Лонг\" in the side column")
    j.check(p.close() == 0, "the program did not exit cleanly after the restart")



def live_keys(j, p, api_key, secret):
    """A live Binance futures connection added in the settings window (the
    menu's "Настройки", "+  Добавить биржу", the market grid's first entry),
    its key and secret typed into the card's key panel and saved; the
    settings window is closed again."""
    c = p.client
    tl = title_layout(MAIN_W, True, 1)
    click(c[0] + centre(tl["menu"][0])[0], c[1] + centre(tl["menu"][0])[1])
    title = "Настройки — Vantrel Dovarin"
    j.need(p.window(title, 20), "the menu's \"Настройки\" opened no settings window")
    s = resize_window(p, title, 1320, 880, 1200)
    j.need(s, "the settings window did not take the wider size")
    sc = s["client"]
    L, T, R, B = 200, 90, sc[2] - sc[0] - 12, sc[3] - sc[1] - 12
    x0 = L + 36
    xv, xr = x0 + 210, R - 12
    key_box, secret_box = (xv, T + 70, xr - 166, T + 98), (xv, T + 102, xr - 166, T + 130)
    j.settled("settings", sc)
    click(sc[0] + L + 100, sc[1] + B - 150 - 25)   # "+  Добавить биржу"
    gy = max(B - 452, T)
    grid = j.shot_until("grid", sc, lambda sh: sh.text_pixels(L + 48, gy, L + 190, gy + 25) > 30)
    j.need(grid.text_pixels(L + 48, gy, L + 190, gy + 25) > 30, "\"+  Добавить биржу\" showed no market grid")
    click(sc[0] + L + 97, sc[1] + gy + 12)   # "Binance: Futures", the first market
    j.need(until(lambda: day_log_has(p, "[Binance: Futures] Добавлено"), 15), "the grid added no connection")
    j.need(until(lambda: day_log_has(p, "монет"), 30), "the market list of Binance futures did not load")
    click(sc[0] + L + 150, sc[1] + T + 19)   # the card's header opens its key panel
    panel = j.shot_until("key-panel", sc, lambda sh: sh.text_pixels(x0, T + 70, xv - 6, T + 130) > 30)
    j.need(panel.text_pixels(x0, T + 70, xv - 6, T + 130) > 30, "the card's header opened no key panel")
    for box, text in ((key_box, api_key), (secret_box, secret)):
        click(sc[0] + centre(box)[0], sc[1] + centre(box)[1])
        type_text(text)
        key("Return")
    j.shot_until("keys-typed", sc, lambda sh: sh.text_pixels(xv + 8, T + 102, xv + 200, T + 130) > 30)
    click(sc[0] + xv + 85, sc[1] + T + 148)   # "Сохранить ключи"
    j.need(until(lambda: day_log_has(p, "[Binance: Futures] Ключи сохранены — ордера уходят на биржу"), 15),
           "\"Сохранить ключи\" saved no live keys (day log: %s)" % p.day_log()[-4:])
    # Esc closes the window once it has the focus: a press on its bottom
    # margin, where no control lies, gives it.
    click((sc[0] + sc[2]) // 2, sc[3] - 6)
    time.sleep(0.5)
    key("Escape")
    j.need(p.gone(title, 15), "Esc left the settings window open")


def j_deals_live(j):
    """The live half of deals_run, on Binance futures of the scripted
    exchange: keys typed into the connection's key panel; a buy limit placed
    from the ladder (Q) fills on an exchange trade, and the trade-history read
    that the fill starts puts it into deals.txt; the exchange then reports no
    position, and the ladder's «Синхр.» closes the open long by a
    reconciliation at the book's mid price: the journal's entry "Сделки
    BNF:BTCUSDT: закрыто сверкой — 1 (…)", deals.txt's "sync:" sell, and in the
    deals window ("Торговля", widened) the closed long marked "сверка", its
    legs "Open" and "Сверка"."""
    import trade_run as tr   # it imports this module: only once it is loaded
    port = int(os.environ.get("VD_PRIVATE_PORT", "0") or 0)
    ctl = int(os.environ.get("VD_PRIVATE_CONTROL", "0") or 0)
    j.need(port and ctl, "the scripted private exchange is not running (run under tests/servers/harness.py)")
    ports = servers()
    wsc = ports["VD_WS_CONTROL"]
    api_key, secret = "JDealsKey5Tq8Wn", "Jdsec7Lp2Xr9Kv4Nb6Hs1Qz3Fw8Cy5Tm0Ge"
    j.need(control(ctl, "/reset", {}) is not None, "the private role takes no reset")
    j.need(control(ctl, "/account", {"account": api_key, "balance": "1000", "secret": secret, "leverage": 10})
           is not None, "the private role took no account")
    filters = [{"filterType": "PRICE_FILTER", "tickSize": "0.1"}, {"filterType": "LOT_SIZE", "stepSize": "0.001",
                                                                  "minQty": "0.001"}]
    info = {"symbols": [{"symbol": "BTCUSDT", "status": "TRADING", "contractType": "PERPETUAL", "baseAsset": "BTC",
                         "quoteAsset": "USDT", "filters": filters}]}
    tickers = [{"symbol": "BTCUSDT", "lastPrice": "100", "openPrice": "99", "quoteVolume": "1000000"}]
    snapshot = {"lastUpdateId": 1000, "E": 1700000000000, "T": 1700000000000,
                "bids": [["99.9", "3"], ["99.8", "5"]], "asks": [["100.1", "2"], ["100.2", "4"]]}
    rules = [{"path": "/fapi/v1/exchangeInfo", "times": 0, "status": 200, "body": json.dumps(info)},
             {"path": "/fapi/v1/ticker/24hr", "times": 0, "status": 200, "body": json.dumps(tickers)},
             {"path": "/fapi/v1/depth", "times": 0, "status": 200, "body": json.dumps(snapshot)}]
    j.need(control(ctl, "/rule", {"rules": rules}) is not None, "the private role took no market rules")
    diff = {"stream": "btcusdt@depth@100ms",
            "data": {"e": "depthUpdate", "E": 1700000000001, "T": 1700000000001, "s": "BTCUSDT", "U": 1001,
                     "u": 1001, "pu": 1000, "b": [["99.7", "6"]], "a": []}}
    j.need(control(wsc, "/play", {"tag": "jdepth", "path": "/public/stream",
                                  "conns": [[{"await": "SUBSCRIBE"},
                                             {"text": json.dumps(diff, separators=(",", ":"))}]]}),
           "the scripted exchange takes no book replay")
    j.need(control(wsc, "/play", {"tag": "jtrades", "path": "/market/stream",
                                  "conns": [[{"await": "SUBSCRIBE"}, {"hold": "never"}]]}),
           "the scripted exchange takes no trade replay")
    refused = " 127.0.0.1:9\n"
    hosts = HOSTS + "fapi.binance.com localhost:%d\n" % port + "fstream.binance.com localhost:%d\n" % \
        ports["VD_WS_PORT"] + "ws-fapi.binance.com" + refused
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    layout = "v 1\r\n" + ladder + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout, "hosts.txt": hosts, "conns.txt": "",
                 "markets_BNF.txt": "BTCUSDT\tBTC\tUSDT\t0.1\t0.001\t5\t100\t1000000\t1\t0\t6\t0\t0.001\t-\r\n"})
    try:
        deals_live_steps(j, p, tr, ctl, api_key)
    finally:
        control(ctl, "/reset", {})


def deals_live_steps(j, p, tr, ctl, api_key):
    c = p.client
    label = "BNF BTC/USDT"

    def requests(prefix):
        text = control(ctl, "/requests?prefix=" + prefix)
        return json.loads(text).get("requests", []) if text else []

    live_keys(j, p, api_key, "Jdsec7Lp2Xr9Kv4Nb6Hs1Qz3Fw8Cy5Tm0Ge")
    j.need(until(lambda: requests("/fapi/v1/depth"), 60), "the ladder's feed asked no book snapshot")
    move(c[0] + MAIN_W / 2, c[1] + 10)
    _, lad = tr.ladder_shot(j, c, "book", tr.book_shown, 20)
    j.need(lad is not None and tr.book_shown(lad), "the live ladder shows no book")

    # Q: a buy limit at the best bid, resting on the exchange.
    def resting():
        text = control(ctl, "/state?account=" + api_key)
        orders = json.loads(text).get("orders", []) if text else []
        return [o for o in orders if o.get("side") == "BUY" and o.get("symbol") == "BTCUSDT"]

    for _ in range(6):
        hover(c[0] + MAIN_W / 2, c[1] + MAIN_H / 2)
        key("q")
        if until(resting, 6):
            break
    placed = resting()
    j.need(placed, "Q placed no live buy limit on the exchange (day log: %s)" % p.day_log()[-5:])
    price, qty = placed[0]["price"], placed[0]["qty"]
    # A trade at the order's price fills it; the fill-seen reads of the trade
    # history (3 s and 15 s later) bring it into the journal.
    filled = control(ctl, "/trade", {"symbol": "BTCUSDT", "price": price})
    j.need(filled and json.loads(filled).get("filled"), "the exchange's trade filled no order (%s)" % filled)

    def live_fills():
        return [f for f in deal_fills(p) if len(f) == 11 and f[1] == "BNF:BTCUSDT" and f[3] == "0"]

    j.need(until(lambda: any(f[4] == "1" for f in live_fills()), 40),
           "deals.txt got no live buy from the trade history (fills: %s; history reads: %d)"
           % (deal_fills(p), len(requests("/fapi/v1/userTrades"))))
    buy = next(f for f in live_fills() if f[4] == "1")
    j.check(float(buy[5]) == float(price) and float(buy[6]) == float(qty) and buy[10] != "-",
            "the live buy in deals.txt is not the exchange's fill %s x %s with its id: %s" % (price, qty, buy))

    # The exchange now holds no position (closed outside the program).
    flat = [{"symbol": "BTCUSDT", "positionAmt": "0.000", "entryPrice": "0.0", "breakEvenPrice": "0.0",
             "markPrice": "100.0", "unRealizedProfit": "0.00000000", "liquidationPrice": "0", "leverage": "10",
             "maxNotionalValue": "1000000", "marginType": "cross", "isolatedMargin": "0.00000000",
             "isAutoAddMargin": "false", "positionSide": "BOTH", "notional": "0", "isolatedWallet": "0",
             "updateTime": 0}]
    j.need(control(ctl, "/rule", {"rules": [{"path": "/fapi/v2/positionRisk", "times": 0, "status": 200,
                                             "body": json.dumps(flat)}]}) is not None,
           "the private role took no flat position")
    # «Синхр.»: the right half of the second button row at the top of the tape column.
    entry = "Сделки BNF:BTCUSDT: закрыто сверкой — 1 (позиции на бирже нет, цена выхода — текущая)"
    for _ in range(3):
        click(c[0] + lad.cluster_r + 36, c[1] + lad.top + 34)
        if until(lambda: day_log_has(p, entry), 20):
            break
    j.need(day_log_has(p, entry), "«Синхр.» closed nothing by reconciliation (day log: %s)" % p.day_log()[-6:])
    j.check(day_log_has(p, "Синхронизировано: %s" % label), "no \"Синхронизировано\" line for the ladder's sync")
    sells = lambda: [f for f in live_fills() if f[4] == "0"]
    j.need(until(sells, 10), "deals.txt got no reconciliation sell (fills: %s)" % deal_fills(p))
    sell = sells()[0]
    j.check(sell[10] == "sync:" + sell[2] and float(sell[6]) == float(qty) and float(sell[5]) == 100.0 and
            int(sell[2]) > int(buy[2]),
            "the reconciliation sell is not %s at the mid price 100 after the buy, id sync:<time>: %s" % (qty, sell))

    # The deals window, live ("Торговля" is its first view), widened so the
    # close column holds the time and the mark.
    move(c[0] + MAIN_W / 2, c[1] + MAIN_H / 2)
    key("F3")
    w = p.window(DEALS_TITLE, 20)
    j.need(w, "F3 opened no deals window")
    w = resize_window(p, DEALS_TITLE, 1640, 700, 1500)
    j.need(w, "the deals window did not take the wider size")
    cw = w["client"][2] - w["client"][0]
    edges, head, row, row_h = deal_table(cw, list(range(10)))
    close_cell = (edges[9] + 4, row + 3, edges[10] - 8, row + row_h - 3)
    # The mark stands behind the time ("dd.mm hh:mm:ss", about 100 px).
    mark_box = (edges[9] + 4 + 112, row + 3, edges[10] - 8, row + row_h - 3)
    shown = lambda s: colour_share(s, (edges[2] + 2, row + 3, edges[3] - 6, row + row_h - 3), DEAL_GREEN) > 0.02
    s = j.tool_shot("deals-sync", w, shown)
    shutil.copy(s.png, os.path.join(j.args.out, "deals-sync.png"))
    j.check(shown(s), "the live deals show no closed long (\"Лонг\") in the first row")
    j.check(colour_share(s, close_cell, DEAL_OPEN) < 0.002, "the live deal still shows as open")
    j.check(s.text_pixels(*mark_box, 60) > 15, "the close column shows no \"сверка\" mark behind the time")
    click(w["client"][0] + (edges[1] + edges[2]) / 2, w["client"][1] + row + row_h / 2)
    legs = lambda s: all(s.text_pixels(edges[0], row + r * row_h + 3, edges[10], row + (r + 1) * row_h - 3, 60) > 20
                         for r in (1, 2, 3))
    s = j.tool_shot("deals-sync-legs", w, legs)
    j.check(legs(s), "a click on the live deal unfolded no legs")
    j.check(p.close() == 0, "the program did not exit cleanly")


READY_LINE = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d{3}) (?:! )?BNF BTC/USDT: стакан готов за (\d+) мс(?:: (.*))?$")
READY_STAGES = ("снимок", "подписка", "первый кадр", "запрос снимка", "стакан")


def ready_line(p):
    """The day log's first ready line of BNF BTC/USDT: (wall ms of the line
    today, total ms, {stage: ms}), or None."""
    for line in p.day_log():
        m = READY_LINE.match(line)
        if not m:
            continue
        stages = {}
        for part in (m.group(6) or "").split(", "):
            name, _, ms = part.rpartition(" ")
            if name and ms.isdigit():
                stages[name] = int(ms)
        h, mi, sec, ms = (int(v) for v in m.group(1, 2, 3, 4))
        day = time.localtime()
        at = time.mktime((day.tm_year, day.tm_mon, day.tm_mday, h, mi, sec, 0, 0, -1)) * 1000.0 + ms
        return at, int(m.group(5)), stages
    return None


def j_ladder_time(j):
    """BTCUSDT picked through the search window of an empty Binance futures
    ladder on demo: the book (snapshot and diff of the scripted exchange) is
    on screen, and the day log has one ready line with the stages' times in
    their order; the program's part (the line's total past the later of the
    snapshot's answer and the first frame) is printed, not held to a bound."""
    import ladder_run as lr   # it imports this module: only once it is loaded
    import trade_run as tr
    ports = servers()
    lr.script_exchange(ports)
    layout = "v 1\r\n" + panel_line(7) + panel_line(8) + win_line(1, MAIN_RECT, ["T 0 2 7 8"])
    p = j.start(tr.demo_files(ports, layout))
    c = p.client
    j.need(until(lambda: lr.requested(ports, "/fapi/v1/exchangeInfo"), 30), "no instrument list was asked")
    j.need(until(lambda: day_log_has(p, "Подключено"), 30), "the instrument list did not load (day log: %s)"
           % p.day_log()[-4:])
    bar = title_layout(MAIN_W, True, 1)["height"]
    tx, ty = centre(tab_rect((0, bar, MAIN_W, MAIN_H), 0, 2))
    shown = {(w["cls"], w["title"]) for w in p.windows()}
    click(c[0] + tx, c[1] + ty)
    opened = until(lambda: [w for w in p.windows() if (w["cls"], w["title"]) not in shown], 10, 0.5)
    j.need(opened, "a click on the active tab opened no search window")
    type_text("btcusdt")
    j.tool_shot("typed", opened[0], lambda s: s.text_pixels(392, 40, s.w - 120, 68) > 20, 10)
    key("Return")
    got = until(lambda: ready_line(p), 30, 0.2)
    j.need(got, "no ready line of BNF BTC/USDT in the day log (last lines: %s)" % p.day_log()[-5:])
    move(c[0] + MAIN_W / 2, c[1] + 10)
    s, lad = tr.ladder_shot(j, c, "book", tr.book_shown, 15)
    j.check(lad is not None and tr.book_shown(lad), "the ladder shows no book after the pick")
    at, total, st = got
    print("  ready line: total %d ms, stages %s" % (total, st), flush=True)
    missing = [n for n in READY_STAGES if n not in st]
    j.check(not missing, "the ready line lacks the stages %s" % missing)
    if not missing:
        # The snapshot may seed the book before the stream's first frame:
        # the two roads are ordered each on its own.
        order = [("подписка", "первый кадр"), ("запрос снимка", "снимок"), ("снимок", "стакан")]
        for a, b in order:
            j.check(st[a] <= st[b], "the stage %s (%d ms) comes after %s (%d ms)" % (a, st[a], b, st[b]))
        j.check(st["стакан"] <= total, "the book was seeded (%d ms) after it was on screen (%d ms)"
                % (st["стакан"], total))
        later = max(st["снимок"], st["первый кадр"])
        print("  program's part: %d ms after the later of the snapshot's answer (%d ms) and the first frame "
              "(%d ms)" % (total - later, st["снимок"], st["первый кадр"]), flush=True)
    # The scripted exchange's own times, on the wall clock the day log's
    # stamps also read (to the millisecond of the line).
    reqs = json.loads(control(ports["VD_HTTPS_CONTROL"], "/requests?prefix=/fapi/v1/depth") or "{}").get("requests", [])
    sent = json.loads(control(ports["VD_WS_CONTROL"], "/sent?tag=ldepth") or "{}").get("sent", [])
    answered = [r["answered_ms"] for r in reqs if "answered_ms" in r]
    j.check(answered and sent, "the scripted exchange logged no snapshot answer (%d) or no frame (%d)"
            % (len(answered), len(sent)))
    if answered and sent:
        last = max(answered[0], sent[0]["ms"])
        print("  by the exchange's log: snapshot answered %.0f ms after the first frame went; book on screen "
              "%.0f ms after the later of them" % (answered[0] - sent[0]["ms"], at - last), flush=True)
    j.check(p.close() == 0, "the program did not exit cleanly")


def j_copy_ticker(j):
    """Ctrl+C over a ladder puts its instrument on the clipboard as the
    exchange's key prefix, F for futures, then base and quote; over the other
    ladder the clipboard takes that one's instead."""
    refused = " 127.0.0.1:9\n"
    hosts = HOSTS + "".join(h + refused for h in ("fapi.binance.com", "ws-fapi.binance.com", "fstream.binance.com"))
    eth = panel_line(7).replace("panel 7 - ", "panel 7 BNF:ETHUSDT ")
    btc = panel_line(8).replace("panel 8 - ", "panel 8 BNF:BTCUSDT ")
    layout = "v 1\r\n" + eth + btc + win_line(1, MAIN_RECT, ["S 0 0.500 T 0 1 7 T 0 1 8"])
    rows = ("BTCUSDT\tBTC\tUSDT\t0.1\t0.001\t5\t100\t1000000\t1\t0\t6\t0\t0.001\t-\r\n"
            "ETHUSDT\tETH\tUSDT\t0.01\t0.001\t5\t10\t1000000\t1\t0\t6\t0\t0.001\t-\r\n")
    p = j.start({"layout.txt": layout, "hosts.txt": hosts, "conns.txt": "BNF 1 16777215 11x Demo\n",
                 "markets_BNF.txt": rows})
    c = p.client
    bar = title_layout(MAIN_W, True, 1)["height"]
    a, b = split_leaves(MAIN_W, bar, MAIN_H)

    def copied_over(leaf, want, step):
        x, y = centre(leaf)
        move(c[0] + x, c[1] + y)
        move(c[0] + x + 5, c[1] + y + 5)
        got = None
        # The instrument list may land a moment after the window: a copy
        # before it has no base and quote, so the key is pressed again.
        for _ in range(6):
            key("ctrl+c")
            got = until(lambda: (lambda t: t if t == want else None)(p.clipboard()), 3, 0.3)
            if got:
                break
        j.shot(step, c)
        return j.check(got == want, "Ctrl+C over the ladder left %r on the clipboard, not %r"
                       % (p.clipboard(), want))

    copied_over(a, "BINANCE:F:ETHUSDT", "eth")
    copied_over(b, "BINANCE:F:BTCUSDT", "btc")
    j.check(p.close() == 0, "the program did not exit cleanly")


def j_proxy_tab(j):
    """The settings search "прокси" lists its entries; "Мои прокси" shows the
    proxies tab; "+  Добавить прокси" with "127.0.0.1:<port>" typed and Enter
    detects "тип HTTP"; "Проверить" ends in "✓ …"; a proxy with a wrong
    password fails the check with "✗ …"; "🗑" with Yes removes each row and
    proxies.txt follows."""
    ports = servers()
    http_open = int(os.environ.get("VD_HTTP_PROXY_OPEN_PORT", "0") or 0)
    http_auth = int(os.environ.get("VD_HTTP_PROXY_PORT", "0") or 0)
    user = os.environ.get("VD_PROXY_USER", "")
    j.need(http_open and http_auth and user, "the proxy role is not running")
    hc = ports["VD_HTTPS_CONTROL"]
    j.need(control(hc, "/reset", {}) is not None, "the HTTPS role takes no reset")
    # The check's target: the Binance spot ping, sent to the scripted exchange.
    j.need(control(hc, "/script", {"rules": [{"path": "/api/v3/ping", "body": "{}"}]}),
           "the HTTPS role takes no rules")
    hosts = HOSTS + "api.binance.com localhost:%d\n" % ports["VD_HTTPS_PORT"]
    layout = "v 1\r\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout, "hosts.txt": hosts, "conns.txt": ""})
    c = p.client
    tl = title_layout(MAIN_W, True, 1)
    click(c[0] + centre(tl["menu"][0])[0], c[1] + centre(tl["menu"][0])[1])
    w = p.window("Настройки — Vantrel Dovarin", 20)
    j.need(w, "the menu's \"Настройки\" opened no settings window")
    wc = w["client"]
    width = wc[2] - wc[0]
    j.tool_shot("settings", w)
    click(wc[0] + 100, wc[1] + 27)
    p.paste("прокси")
    # Eight entries hold the word; "Мои прокси" is the fourth row (y 50 + 3 × 34).
    found = j.shot_until("search", wc, lambda s: s.text_pixels(212, 50 + 7 * 34, width - 312, 50 + 7 * 34 + 30) > 20)
    j.check(found.text_pixels(212, 50 + 7 * 34, width - 312, 50 + 7 * 34 + 30) > 20,
            "the search \"прокси\" lists fewer than eight entries")
    click(wc[0] + 400, wc[1] + 50 + 3 * 34 + 15)
    # The tab below the section's item tabs: the card "Мои прокси" at 90, its
    # rows from 122, "+  Добавить прокси" below the first row's place.
    left, right, y0 = 200, width - 12, 122
    empty = j.shot_until("tab", wc, lambda s: s.text_pixels(left + 12, y0, right, y0 + 30) > 30)
    j.need(empty.text_pixels(left + 12, y0, right, y0 + 30) > 30, "\"Мои прокси\" shows no proxies tab")

    def add(port):
        click(wc[0] + left + 100, wc[1] + y0 + 36 + 6 + 14)
        time.sleep(0.5)
        type_text("127.0.0.1:%d" % port)
        key("Return")

    def day_line(text, seconds=30):
        return until(lambda: next((l for l in p.day_log() if text in l), None), seconds, 0.5)

    add(http_open)
    j.check(day_line("127.0.0.1:%d: тип HTTP" % http_open), "the new proxy's type was not detected as HTTP")
    j.check("\t127.0.0.1\t%d\t" % http_open in p.file_text("proxies.txt"), "proxies.txt holds no new row")
    j.shot("detected", wc)
    click(wc[0] + right - 200, wc[1] + y0 + 16)   # "Проверить"
    passed = day_line("Проверка прокси: ", 60)
    j.check(passed and "Проверка прокси: ✓ api.binance.com: прокси " in passed,
            "the check of the open proxy gave %r" % passed)
    j.shot("checked", wc)

    def delete_row(i):
        # The question is a message box titled as the main window is.
        def question():
            return next((w for w in p.windows() if w["title"] == "Vantrel Dovarin" and w["cls"] == "#32770"), None)

        click(wc[0] + right - 36, wc[1] + y0 + 36 * i + 16)   # "🗑"
        j.need(until(question, 15, 0.5), "deleting a proxy asked nothing")
        key("Return")   # Yes, the default button
        j.need(until(lambda: question() is None, 15, 0.5), "the question stayed open")

    delete_row(0)
    j.check(until(lambda: "\t127.0.0.1\t" not in p.file_text("proxies.txt"), 15),
            "proxies.txt still holds the deleted row")

    # The proxy with a login, given a wrong password in the row's editor.
    add(http_auth)
    j.check(day_line("127.0.0.1:%d: тип HTTP" % http_auth), "the second proxy's type was not detected as HTTP")
    y1 = y0 + 80 + 8 + 32
    field_w = (right - left - 36) / 3
    click(wc[0] + left + 12 + 20, wc[1] + y1 + 56 + 34)   # "Логин"
    type_text(user)
    key("Return")
    click(wc[0] + left + 12 + field_w + 6 + 20, wc[1] + y1 + 56 + 34)   # "Пароль"
    type_text("wrong-password")
    key("Return")
    j.shot("editor", wc)
    before = len([l for l in p.day_log() if "Проверка прокси: " in l])
    click(wc[0] + right - 200, wc[1] + y0 + 16)
    refused = until(lambda: ([l for l in p.day_log() if "Проверка прокси: " in l][before:] or [None])[0], 60, 0.5)
    j.check(refused and "Проверка прокси: ✗ " in refused, "the check with a wrong password gave %r" % refused)
    print("  wrong password: %s" % refused, flush=True)
    j.shot("refused", wc)
    j.check("wrong-password" not in p.file_text("proxies.txt"), "proxies.txt holds the password in clear")
    delete_row(0)
    j.check(until(lambda: "\t127.0.0.1\t" not in p.file_text("proxies.txt"), 15),
            "proxies.txt still holds the second row")
    j.shot("deleted", wc)
    j.closed_layout()


def j_conn_keys(j):
    """The menu's "Настройки" shows the navigation and the connections tab;
    "+  Добавить биржу" and "Binance: Futures" in the grid add a card that
    connects (its coin count comes); its header opens the key panel; the API
    key and the secret typed into their fields (shown as bullets) are saved
    with "Сохранить ключи" and checked against the scripted exchange: the log
    says they are sealed and work, the card has a key and no "ДЕМО",
    conns.txt holds the connection and no file of the data folder but the
    sealed keys.dat holds a typed key."""
    port = int(os.environ.get("VD_PRIVATE_PORT", "0") or 0)
    ctl = int(os.environ.get("VD_PRIVATE_CONTROL", "0") or 0)
    j.need(port and ctl, "the scripted private exchange is not running (run under tests/servers/harness.py)")
    api_key, secret = "JKeyAcct7Q2w9Zr", "Jsec4Hn8Vb2Xq6Lm0Tp3Wd7Ks1Fg5Yc9Re2Ua"
    order = {"symbol": "BTCUSDT", "side": "BUY", "price": "100", "qty": "23.45", "reduceOnly": False,
             "id": "1", "clientId": "c1"}
    j.need(control(ctl, "/account", {"account": api_key, "balance": "1234.5", "secret": secret, "leverage": 10,
                                     "orders": [order]}) is not None, "the private role took no account")
    # The market list of Binance futures: two perpetual contracts.
    filters = [{"filterType": "PRICE_FILTER", "tickSize": "0.10"}, {"filterType": "LOT_SIZE", "stepSize": "0.001"}]
    info = {"symbols": [{"symbol": s, "status": "TRADING", "contractType": "PERPETUAL", "baseAsset": s[:-4],
                         "quoteAsset": "USDT", "filters": filters} for s in ("BTCUSDT", "ETHUSDT")]}
    tickers = [{"symbol": s, "lastPrice": "100", "openPrice": "99", "quoteVolume": "1000000"}
               for s in ("BTCUSDT", "ETHUSDT")]
    rules = [{"path": "/fapi/v1/exchangeInfo", "times": 0, "status": 200, "body": json.dumps(info)},
             {"path": "/fapi/v1/ticker/24hr", "times": 0, "status": 200, "body": json.dumps(tickers)}]
    j.need(control(ctl, "/rule", {"rules": rules}) is not None, "the private role took no market-list rules")
    refused = " 127.0.0.1:9\n"
    hosts = HOSTS + "fapi.binance.com localhost:%d\n" % port + "fstream.binance.com" + refused + \
        "ws-fapi.binance.com" + refused
    layout = "v 1\r\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout, "hosts.txt": hosts, "conns.txt": ""})
    c = p.client
    tl = title_layout(MAIN_W, True, 1)
    click(c[0] + centre(tl["menu"][0])[0], c[1] + centre(tl["menu"][0])[1])
    title = "Настройки — Vantrel Dovarin"
    s = p.window(title, 20)
    j.need(s, "the menu's \"Настройки\" opened no settings window")
    # Wide enough for the card header's key and demo chips.
    s = resize_window(p, title, 1320, 880, 1200)
    j.need(s, "the settings window did not take the wider size")
    sc = s["client"]
    W, H = sc[2] - sc[0], sc[3] - sc[1]
    first = j.tool_shot("settings", s)
    j.need(first.text_pixels(22, 54, 168, 290) > 60, "the settings window shows no navigation column")
    # The connections tab's content rectangle and its parts.
    L, T, R, B = 200, 90, W - 12, H - 12
    F = B - 150
    j.check(first.text_pixels(L, T, R, T + 40) > 40, "the empty connections tab shows no hint")

    def at(x, y):
        click(sc[0] + x, sc[1] + y)

    at(L + 100, F - 25)   # "+  Добавить биржу"
    gy = max(B - 452, T)
    grid = j.shot_until("grid", sc, lambda sh: sh.text_pixels(L + 48, gy, L + 190, gy + 25) > 30)
    j.need(grid.text_pixels(L + 48, gy, L + 190, gy + 25) > 30, "\"+  Добавить биржу\" showed no market grid")
    at(L + 97, gy + 12)   # "Binance: Futures", the first market
    j.need(until(lambda: day_log_has(p, "[Binance: Futures] Добавлено"), 15), "the grid added no connection")
    j.check(until(lambda: "BNF 1 1733608 01x Binance: Futures" in p.file_text("conns.txt"), 15),
            "conns.txt holds %r" % p.file_text("conns.txt"))
    # The market list loads from the scripted exchange: the card's status
    # turns from "подключение…" into the coin count.
    status = (L + 24 + 256 + 20, T, L + 24 + 256 + 124, T + 38)
    shot_at = time.time()
    connecting = j.shot("connecting", sc)
    j.check(until(lambda: day_log_has(p, "монет"), 30), "the market list of Binance futures did not load")
    # Over a connection the program holds open already (the news pass asked
    # the same host) the list may load before that shot: then it shows the
    # count already.
    early = day_log_time(p, "[Binance: Futures] Подключено") < shot_at
    loaded = j.shot_until("loaded", sc, lambda sh: early or changed_share(connecting, sh, *status) > 0.02)
    j.check(early or changed_share(connecting, loaded, *status) > 0.02,
            "the card's status did not change after the load")
    j.check(loaded.text_pixels(*status) > 20, "the card's status shows no coin count after the load")
    at(L + 150, T + 19)   # the card's header opens its key panel
    x0 = L + 36
    xv, xr = x0 + 210, R - 12
    key_box = (xv, T + 70, xr - 166, T + 98)
    secret_box = (xv, T + 102, xr - 166, T + 130)
    panel = j.shot_until("panel-open", sc, lambda sh: sh.text_pixels(x0, T + 70, xv - 6, T + 130) > 30)
    j.need(panel.text_pixels(x0, T + 70, xv - 6, T + 130) > 30, "the card's header opened no key panel")
    at(centre(key_box)[0], centre(key_box)[1])
    type_text(api_key)
    key("Return")
    at(centre(secret_box)[0], centre(secret_box)[1])
    type_text(secret)
    key("Return")
    typed = j.shot_until("panel", sc, lambda sh: sh.text_pixels(xv + 8, T + 102, xv + 200, T + 130) > 30)
    j.check(typed.text_pixels(xv + 8, T + 70, xv + 200, T + 98) > 30, "the key field shows nothing typed")
    j.check(typed.text_pixels(xv + 8, T + 102, xv + 200, T + 130) > 30, "the secret field shows nothing typed")
    at(xv + 85, T + 148)   # "Сохранить ключи"
    j.check(until(lambda: day_log_has(p, "[Binance: Futures] Ключи сохранены (зашифрованы)"), 15),
            "\"Сохранить ключи\" logged no sealed keys")
    at(xv + 236, T + 148)  # "Проверить"
    j.check(until(lambda: day_log_has(p, "[Binance: Futures] Ключи работают: капитал 1234.50 $, свободно 1000.00 $"),
                  30), "the key check did not read the balance (day log: %s)" % p.day_log()[-4:])
    done = j.settled("result", sc)
    # The header: the key chip green-filled, no orange "ДЕМО" chip.
    head = (L + 24 + 256 + 128, T + 10, R - 242, T + 28)
    orange = sum(1 for q in done.box(*head) if abs(q[0] - 0xE8) < 20 and abs(q[1] - 0x71) < 20 and q[2] < 40)
    j.check(orange < 10, "the card still shows \"ДЕМО\" (%d orange pixels)" % orange)
    # "ключ ✓" is written in its own green, unlike the row behind it.
    def key_ink(sh):
        return sum(1 for q in sh.box(*head) if abs(q[0] - 0x81) < 30 and abs(q[1] - 0xC9) < 30 and abs(q[2] - 0x95) < 30)
    j.check(key_ink(typed) < 3 and key_ink(done) > 8,
            "the card shows no \"ключ ✓\" chip (%d pixels of its text, %d before)" % (key_ink(done), key_ink(typed)))
    code = p.close()
    j.check(code == 0, "exit code %s after the close" % code)
    keys = os.path.join(p.data, "keys.dat")
    j.check(os.path.exists(keys), "no keys.dat after saving keys")
    for root, _, names in os.walk(p.data):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                data = f.read()
            for typed_text in (api_key, secret):
                for part in {typed_text, typed_text[:10], typed_text[-10:]}:
                    j.check(part.encode() not in data and part.encode("utf-16-le") not in data,
                            "%s holds typed key text" % os.path.relpath(path, p.data))

# ---- the screener and the cluster store ------------------------------------------

SCR_COINS = 150
SCR_TITLE = "История скринера — Vantrel Dovarin"


def scr_market_files():
    """150 futures instruments C0USDT .. C149USDT at 100, one connection."""
    rows = "".join("C%dUSDT\tC%d\tUSDT\t0.01\t0.001\t5\t100\t1000000\t1\t0\t6\t0\t0.001\t-\r\n" % (i, i)
                   for i in range(SCR_COINS))
    return {"markets_BNF.txt": rows, "conns.txt": "BNF 1 16777215 11x Demo\n"}


def scr_exchange(j, trades, stamp_ms=None):
    """The scripted exchange for BNF: a book for any symbol's ladder (bids
    99.99, asks 100.01) and, with trades on, every instrument's trade stream
    at 100, stamped now or at stamp_ms. The hosts.txt text."""
    ports = servers()
    ws, https, wsc, hc = (ports["VD_WS_PORT"], ports["VD_HTTPS_PORT"], ports["VD_WS_CONTROL"],
                          ports["VD_HTTPS_CONTROL"])
    snapshot = {"lastUpdateId": 1000, "E": 1700000000000, "T": 1700000000000,
                "bids": [["99.99", "30"], ["99.98", "50"]], "asks": [["100.01", "20"], ["100.02", "40"]]}
    j.need(control(hc, "/reset", {}) is not None, "the HTTPS role takes no reset")
    j.need(control(hc, "/script", {"rules": [{"path": "/fapi/v1/depth", "body": json.dumps(snapshot)}]}),
           "the HTTPS role takes no rules")
    j.need(control(wsc, "/play", {"tag": "scrdepth", "path": "/public/stream", "conns": [[{"await": "SUBSCRIBE"}]]}),
           "the scripted exchange takes no book replay")
    if trades:
        j.need(control(wsc, "/tradefeed", {"paths": ["/market/stream"], "every_ms": 400, "price": 100,
                                           "time_ms": stamp_ms}),
               "the scripted exchange takes no trade streams")
    else:
        control(wsc, "/tradefeed/reset", {})
    rest, stream = " localhost:%d\n" % https, " localhost:%d\n" % ws
    return HOSTS + "fapi.binance.com" + rest + "ws-fapi.binance.com" + rest + "fstream.binance.com" + stream, wsc


def scr_streams(wsc):
    text = control(wsc, "/tradefeed/state")
    return json.loads(text)["streams"] if text else []


def j_screener_run(j):
    """A screener list of "Шаблон 1" (1 % in 1 minute over Binance futures)
    beside a ladder of C7: the scripted streams move C7 by 2 %; the list shows
    its row with "+2.00%", the ladder gets the green frame, scanhist.txt holds
    the signal, the history window (main menu "История") lists it and
    "Очистить" empties it; a middle click on the row dismisses it (no new
    signal of C7 for a minute). A second run: the trades of a ladder's minute
    are in its day file after the close, and after a start without trades the
    ladder's cluster column shows them."""
    hosts, wsc = scr_exchange(j, True)
    template = "\t".join(["Шаблон 1", "0,", "1", "1", "0", "", "0", "0", "1", "1", "1", "60", "4", "0", "0", "0",
                          "60"]) + "\n"
    screener = panel_line(7, " scr 1 Шаблон\x1f1")
    ladder = panel_line(8).replace("panel 8 - ", "panel 8 BNF:C7USDT ")
    files = {"layout.txt": "v 1\r\n" + screener + ladder + win_line(1, MAIN_RECT, ["S 0 0.500 T 0 1 7 T 0 1 8"]),
             "hosts.txt": hosts, "screeners.txt": template}
    files.update(scr_market_files())
    p = j.start(files)
    c = p.client
    bar = title_layout(MAIN_W, True, 1)["height"]
    a, b = split_leaves(MAIN_W, bar, MAIN_H)
    j.need(until(lambda: len(scr_streams(wsc)) >= SCR_COINS, 90, 1),
           "the screener opened no trade streams of every instrument (%d streams)" % len(scr_streams(wsc)))
    time.sleep(3)   # some seconds of trades at 100 in the store
    j.need(control(wsc, "/tradefeed/move", {"symbol": "C7USDT", "pct": 2}), "the trade streams took no move")
    signal = "Скринер Шаблон 1: C7/USDT +2.00%"
    j.need(until(lambda: day_log_has(p, signal), 30), "no signal of C7 in the day log (%s)" % p.day_log()[-3:])
    row = (a[0] + 4, a[1] + 42, a[2] - 4, a[1] + 42 + 21)
    green = (0x34, 0xA8, 0x53)
    frame = (b[2] - 3, (b[1] + b[3]) / 2 - 40, b[2] - 1, (b[1] + b[3]) / 2 + 40)

    def shown(s):
        return s.text_pixels(*row) > 30 and colour_share(s, frame, green, 30) > 0.5

    s = j.shot_until("signal", c, shown, 20)
    shutil.copy(s.png, os.path.join(j.args.out, "screener.png"))
    j.check(s.text_pixels(*row) > 30, "the screener list shows no row for the signal")
    change = (a[0] + 4 + 48 + 0.4 * (a[2] - a[0] - 52), row[1], a[0] + 4 + 48 + 0.58 * (a[2] - a[0] - 52), row[3])
    j.check(colour_share(s, change, green, 40) > 0.02, "the row's change is not drawn in the rise colour")
    j.check(colour_share(s, frame, green, 30) > 0.5, "the ladder of C7 has no green screener frame")
    hist = until(lambda: re.search(r"^\d+\tШаблон 1\tBNF:C7USDT\t2\t", p.file_text("scanhist.txt"), re.M), 10, 0.5)
    j.check(hist, "scanhist.txt holds no line of the signal: %r" % p.file_text("scanhist.txt")[:200])

    hx, hy = centre(title_layout(MAIN_W, True, 1)["menu"][6])
    click(c[0] + hx, c[1] + hy)
    w = p.window(SCR_TITLE, 20)
    j.need(w, "the main menu's \"История\" opened no screener history window")
    wc = w["client"]
    ww = wc[2] - wc[0]
    # The first row's "Изм. %" cell (the fourth column from 50 px on).
    cell = (50 + 0.5 * (ww - 64), 96, 50 + 0.61 * (ww - 64), 122)
    s = j.tool_shot("history", w, lambda s: colour_share(s, cell, green, 40) > 0.02)
    j.check(colour_share(s, cell, green, 40) > 0.02, "the history window lists no signal of a rise")
    click(wc[0] + ww - 14 - 56, wc[1] + 24)   # "Очистить"
    s = j.tool_shot("cleared", w, lambda s: colour_share(s, cell, green, 40) < 0.002)
    j.check(colour_share(s, cell, green, 40) < 0.002, "\"Очистить\" left rows in the history window")
    j.check(s.text_pixels(14, 100, 600, 130) > 30, "no text of an empty history after \"Очистить\"")
    j.check(until(lambda: p.file_text("scanhist.txt") == "", 10, 0.5),
            "scanhist.txt is not empty after \"Очистить\": %r" % p.file_text("scanhist.txt")[:120])
    key("Escape")
    p.gone(SCR_TITLE, 10)

    # The middle button on the row dismisses the coin: no row, and a further
    # move of C7 raises no signal within the minute.
    click(c[0] + (row[0] + row[2]) / 2, c[1] + (row[1] + row[3]) / 2, 2)
    s = j.shot_until("dismissed", c, lambda s: colour_share(s, change, green, 40) < 0.002, 10)
    j.check(colour_share(s, change, green, 40) < 0.002, "the middle click left the signal's row")
    j.need(control(wsc, "/tradefeed/move", {"symbol": "C7USDT", "pct": 5}), "the trade streams took no move")
    announced = lambda: sum(l.endswith("Скринер Шаблон 1: C7/USDT +2.00%") or
                            l.endswith("Скринер Шаблон 1: C7/USDT +5.00%") for l in p.day_log())
    j.check(not until(lambda: announced() > 1, 6), "a dismissed coin was announced again")
    j.check(p.close() == 0, "the program did not exit cleanly")

    # Second run: the ladder's trades, stamped a minute and a half ago (a
    # minute over, which the flush at the close writes), reach the day file;
    # a start without trades shows them in its cluster column.
    stamp = int(time.time() * 1000) - 90000
    hosts, wsc = scr_exchange(j, True, stamp)
    files = {"layout.txt": "v 1\r\n" + ladder + win_line(1, MAIN_RECT, ["T 0 1 8"]), "hosts.txt": hosts}
    files.update(scr_market_files())
    p = j.start(files)
    j.need(until(lambda: "c7usdt@aggTrade" in scr_streams(wsc), 60, 1), "the ladder subscribed no trades of C7")
    time.sleep(3)   # some trades
    day = time.strftime("%Y-%m-%d", time.gmtime(stamp / 1000))
    j.check(p.close() == 0, "the program did not exit cleanly")
    cls = os.path.join(p.data, "clusters", day, "BNF_C7USDT.cls")
    j.need(os.path.exists(cls) and os.path.getsize(cls) > 8, "no day file %s after the close" % cls)
    files = {n: p.file_text(n) for n in ("layout.txt", "markets_BNF.txt", "conns.txt")}
    hosts, wsc = scr_exchange(j, False)
    files["hosts.txt"] = hosts
    saved = os.path.join(j.args.out, "screener_run-clusters")
    shutil.rmtree(saved, ignore_errors=True)
    shutil.copytree(os.path.join(p.data, "clusters"), saved)
    p = j.start(files, dirs={"clusters": saved})
    # The cluster column (the bars left of the tape) with a cell in the buy colour.
    column, cell = (0, bar + 30, MAIN_W * 0.45, MAIN_H - 60), (0x79, 0xC0, 0x93)
    s = j.shot_until("clusters", p.client, lambda s: colour_share(s, column, cell, 12) > 0.0008, 30)
    shutil.copy(s.png, os.path.join(j.args.out, "clusters-restart.png"))
    j.check(colour_share(s, column, cell, 12) > 0.0008,
            "the ladder's cluster column shows nothing of the day file's minutes")
    j.check(p.close() == 0, "the program did not exit cleanly after the restart")



# ---- the news window -------------------------------------------------------------

NEWS_TITLE = "Новости — Vantrel Dovarin"
NEWS_LISTING_GREEN = (0x1E, 0x8E, 0x3E)
NEWS_DELISTING_RED = (0xC5, 0x22, 0x1F)


def news_items(text):
    """The items of news.txt: dicts of id, market, kind, event, publish, coins."""
    out = []
    for line in text.split("\n"):
        f = line.rstrip("\r").split("\t")
        if len(f) < 10:
            continue
        out.append({"id": f[0], "market": int(f[1]), "kind": int(f[2]), "event": int(f[3]), "publish": int(f[4]),
                    "coins": [] if f[5] == "-" else [c for c in f[5].split(",") if c]})
    return out


def news_rows(items, now_ms, kind=-1):
    """The window's rows (id, coin) in its order: upcoming events (at most 15
    minutes past) soonest first, then the rest newest first, one row a coin."""
    shown = [n for n in items if kind == -1 or n["kind"] == kind]
    up = lambda n: n["event"] != 0 and n["event"] >= now_ms - 899999
    order = sorted(shown, key=lambda n: (0, n["event"]) if up(n) else (1, -max(n["event"], n["publish"])))
    return [(n["id"], c) for n in order for c in (n["coins"] or [""])]


def j_news_window(j):
    """The main menu's "Новости" opens the news window; after the first pass
    over the announcement servers it lists their items upcoming first, its
    countdown advances, a right press on a coin copies its ticker, a click on
    a coin whose ladder is open brings that window forward, "+" raises the
    lead time in settings.txt, the journal gives the advance notice of the
    soonest delisting, "Делистинг" leaves only delistings, and news.txt holds
    the items of the sources that answered."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "servers"))
    import news_sources
    ports = servers()
    hc = ports["VD_HTTPS_CONTROL"]
    now_ms = time.time() * 1000
    j.need(control(hc, "/reset", {}) is not None, "the HTTPS role takes no reset")
    j.need(control(hc, "/script", {"rules": news_sources.rules(now_ms)}), "the HTTPS role takes no rules")
    local = " localhost:%d\n" % ports["VD_HTTPS_PORT"]
    hosts = (HOSTS + "".join(h + local for h in NEWS_HOSTS) +
             "".join(h + " 127.0.0.1:9\n" for h in ("ws-fapi.binance.com", "fstream.binance.com")))
    # BTC's ladder in a trading window of its own: the news window, owned by
    # the main window, always stays above that one.
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    layout = ("v 1\r\n" + panel_line(8) + ladder + win_line(1, MAIN_RECT, ["T 0 1 8"]) +
              win_line(0, (1000, 380, 1700, 1020), ["T 0 1 7"]))
    p = j.start({"layout.txt": layout, "hosts.txt": hosts, "conns.txt": "BNF 1 16777215 11x Demo\n",
                 "markets_BNF.txt": "BTCUSDT\tBTC\tUSDT\t0.1\t0.001\t5\t100\t1000000\t1\t0\t6\t0\t0.001\t-\r\n",
                 "settings.txt": "risk 1\r\nnewslead 1\r\n"})
    c = p.client
    menu = title_layout(MAIN_W, True, 1)["menu"][11]
    click(c[0] + centre(menu)[0], c[1] + centre(menu)[1])
    w = p.window(NEWS_TITLE, 20)
    j.need(w, "the menu's \"Новости\" opened no news window")
    wc = w["client"]
    # The first pass's items are in news.txt once it has merged them.
    wanted = ("bfd:BTCUSDT", "gtd:", "kc:128581", "bn:c161a", "bn:c157a", "gt:ARB_USDT:", "mx:17827791508644",
              "kr:/articles/notice-of-delisting-move-and-acs", "#", "gt:41002", "by:https://announcements.bybit.com")
    text = until(lambda: (lambda t: t if all(x in t for x in wanted) else None)(p.file_text("news.txt")), 90, 1)
    j.need(text, "news.txt after the first pass lacks some of %s: %r" % (wanted, p.file_text("news.txt")[:2000]))
    items = news_items(text)
    ids = [n["id"] for n in items]
    j.check(not any(i.startswith("bn:c48b") for i in ids), "the \"Alpha\" listing was kept")
    j.check(not any(i.startswith("ok:https://www.okx.com/help/okx-to-list-virtuals") for i in ids),
            "the OKX listing reply that broke off gave items")
    soon = next(n for n in items if n["id"].startswith("gtd:"))
    j.check(soon["coins"] == ["SNAP", "ZTX"], "the Gate spot delisting has the coins %s" % soon["coins"])
    rows = news_rows(items, time.time() * 1000)
    j.check(rows[0][0].startswith("gtd:") and rows[0][1] == "SNAP", "the first row is %s, not SNAP's delisting"
            % (rows[0],))
    first = j.tool_shot("listed", w, lambda s: s.text_pixels(20, 72, 1160, 72 + 28 * 6) > 400)
    time.sleep(2.5)
    second = j.tool_shot("countdown", w)
    # The countdown column of the first row.
    j.check(changed_share(first, second, 14 + 114, 72 + 3, 14 + 240, 72 + 25) > 0.005,
            "the first row's countdown did not move between two shots 2.5 s apart")

    # A right press on BTC's row copies its ticker; a left click brings the
    # ladder's window forward with the pointer on its tab.
    btc = next(i for i, r in enumerate(rows) if r == ("bfd:BTCUSDT", "BTC"))
    j.need(btc < 17, "BTC's row is row %d, below the window's end" % btc)
    bx, by = wc[0] + 14 + 398, wc[1] + 72 + 28 * btc + 14
    got = None
    for _ in range(4):
        click(bx, by, 3)
        got = until(lambda: (lambda t: t if t == "BINANCE:F:BTCUSDT" else None)(p.clipboard()), 3, 0.3)
        if got:
            break
    j.check(got == "BINANCE:F:BTCUSDT", "a right press on BTC's row left %r on the clipboard" % p.clipboard())
    second = next((x for x in p.windows() if x["client"] not in (c, wc)), None)
    j.need(second, "the ladder's own window is not open: %s" % p.windows())
    click(wc[0] + 14 + 60, by)   # the time column: no button there
    # The ladder's window is made the foreground window and the pointer goes
    # onto the ladder's tab at its top. (Whether the display raises a
    # foreground window over the news window is its window manager's
    # choice; the X display of the tests has none.)
    sc = second["client"]

    def pointer():
        r = subprocess.run(["xdotool", "getmouselocation"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           timeout=30)
        at = dict(kv.split(":") for kv in r.stdout.decode().split()[:2])
        return int(at["x"]), int(at["y"])

    at = until(lambda: (lambda x, y: (x, y) if sc[0] <= x < sc[2] and sc[1] <= y < sc[1] + 60 else None)(*pointer()),
               10, 0.3)
    j.check(at, "after a click on BTC's row the pointer is at %s, not on the tab of the ladder's window %s"
            % (pointer(), sc))
    j.shot("ladder-front", (0, 0, 1920, 1080))

    # The advance notice of the soonest delisting, a minute ahead (lead 1).
    notice = "Новости: Gate: Spot SNAP, ZTX — Делистинг через 1 мин"
    j.check(until(lambda: day_log_has(p, notice), news_sources.SOON_S + 30, 1), "the journal gave no \"%s\"" % notice)
    # The lead time: "+" from 1 to 2, written to settings.txt.
    w = p.window(NEWS_TITLE, 5)
    wc = w["client"]
    ww = wc[2] - wc[0]
    lead_box = (ww - 14 - 330, 10, ww - 14 - 140, 38)
    before = j.tool_shot("lead-before", w)
    click(wc[2] - 14 - 92, wc[1] + 24)
    j.check(until(lambda: re.search(r"^newslead 2\r?$", p.file_text("settings.txt"), re.M), 10, 0.5),
            "settings.txt after \"+\" has no \"newslead 2\"")
    shown = j.tool_shot("lead", w, lambda s: changed_share(before, s, *lead_box) > 0.005)
    j.check(changed_share(before, shown, *lead_box) > 0.005, "the window still shows the lead time it had")

    # "Делистинг": the listings' green goes, the delistings' red stays.
    kinds = (14 + 564, 72, 14 + 656, 72 + 28 * 12)
    every = j.tool_shot("all", w)
    click(wc[0] + 14 + 120 + 220 + 52, wc[1] + 24)
    only = j.tool_shot("delistings", w, lambda s: colour_share(s, kinds, NEWS_LISTING_GREEN) < 0.001)
    j.check(colour_share(every, kinds, NEWS_LISTING_GREEN) > 0.001, "no listing's word in the list of every kind")
    j.check(colour_share(only, kinds, NEWS_LISTING_GREEN) < 0.001, "a listing's word under \"Делистинг\"")
    j.check(colour_share(only, kinds, NEWS_DELISTING_RED) > 0.005, "no delisting's word under \"Делистинг\"")
    j.check(p.close() == 0, "the program did not exit cleanly")


# ---- settings pages --------------------------------------------------------

PANEL = (0x2B, 0x2C, 0x30)
HEAD = (0x35, 0x36, 0x3A)
BTN = (0x3C, 0x40, 0x43)
ACCENT = (0x1A, 0x73, 0xE8)
OWN_MARK = (0x5C, 0x4A, 0x1E)


def near_rgb(p, rgb, tol=8):
    return max(abs(p[k] - rgb[k]) for k in range(3)) <= tol


def open_settings(j, p):
    """The menu's "Настройки": the settings window (its list entry)."""
    c = p.client
    tl = title_layout(MAIN_W, True, 1)
    click(c[0] + centre(tl["menu"][0])[0], c[1] + centre(tl["menu"][0])[1])
    s = p.window("Настройки — Vantrel Dovarin", 20)
    j.need(s, "the menu's \"Настройки\" opened no settings window")
    return s


def hk_column(client):
    """The hot-keys page's column (L, T, R, B) in a settings window's client area."""
    cw, ch = client[2] - client[0], client[3] - client[1]
    left, top, right, bottom = 200, 12, cw - 12, ch - 12
    h = min((right - left - 20) / 2, 320)
    c = (left + right) / 2
    return c - h, top + 10, c + h, bottom - 10


def hk_row_y(col, i):
    return col[1] + 70 + 24 * i


def hk_rows(s, col):
    """The list's rows in a shot: "h" a group header, "a" an action with its
    key chip, None past the last row."""
    out = []
    for i in range(40):
        y = hk_row_y(col, i) + 11
        if y > col[3] - 8:
            break
        if near_rgb(s.px(col[0] + 12, y), HEAD):
            out.append("h")
        elif near_rgb(s.px(col[2] - 196, y), BTN):
            out.append("a")
        else:
            break
    return out


def hk_page(j, p):
    """The settings window on "Горячие клавиши": the window, its client area,
    the page's column and a shot with the page drawn."""
    s = open_settings(j, p)
    sc = s["client"]
    click(sc[0] + 100, sc[1] + 54 + 34 * 2 + 15)
    col = hk_column(sc)
    shot = j.tool_shot("hotkeys", s, lambda sh: len(hk_rows(sh, col)) >= 3)
    return s, sc, col, shot


def until_file(p, name, pred, seconds=15):
    """pred of the file's text (its line ends read as "\\n") until it holds."""
    return until(lambda: pred(p.file_text(name)), seconds, 0.5)


def j_hotkey_rebind(j):
    """The settings window's "Горячие клавиши": three closed groups; "лимит"
    typed into the page's search leaves only the matching rows, in one open
    group; a click on the key chip of "Отложенная заявка" and Ctrl+F9 bind
    the chord, which "Отменить лимитные заявки" held before (its chip then
    reads "не задано"), and its mode chip latches it: keys.txt and
    keymodes.txt hold both. After a restart Ctrl+F9 over a demo ladder
    latches the mode and a click above the ask places a demo stop buy. A
    Backspace during a capture clears the binding; "По умолчанию" gives
    keys.txt its defaults back."""
    layout = "v 1\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout, "keys.txt": "35 120 1\n"})
    s, sc, col, shot = hk_page(j, p)
    L, T, R, B = col
    j.check(hk_rows(shot, col) == ["h", "h", "h"], "the page starts with %s, not three closed groups"
            % hk_rows(shot, col))
    # The search: only the matching rows, under their group's header.
    click(sc[0] + R - 300, sc[1] + T + 20)
    p.paste("лимит")
    found = j.tool_shot("search", s, lambda sh: hk_rows(sh, col) == ["h"] + ["a"] * 6)
    j.check(hk_rows(found, col) == ["h"] + ["a"] * 6,
            "\"лимит\" shows the rows %s, not one group of six actions" % hk_rows(found, col))
    key("Escape")   # the typed query goes with the field
    j.tool_shot("cleared", s, lambda sh: hk_rows(sh, col) == ["h", "h", "h"])
    # "Торговля": "Отложенная заявка" is its ninth action, "Отменить лимитные
    # заявки" its fifteenth.
    click(sc[0] + L + 100, sc[1] + hk_row_y(col, 2) + 11)
    j.tool_shot("trading", s, lambda sh: len(hk_rows(sh, col)) > 10)
    pending, cancel = 3 + 8, 3 + 14
    click(sc[0] + R - 100, sc[1] + hk_row_y(col, pending) + 11)
    y = hk_row_y(col, pending) + 11
    capture = j.tool_shot("capture", s, lambda sh: (lambda q: q[2] > q[0] + 40)(sh.px(L + 20, y)))
    j.check((lambda q: q[2] > q[0] + 40)(capture.px(L + 20, y)), "the clicked row shows no capture")
    before = capture
    key("ctrl+F9")
    chips = lambda sh: (sh.text_pixels(R - 200, hk_row_y(col, pending) + 1, R - 14, hk_row_y(col, pending) + 21),
                        sh.text_pixels(R - 200, hk_row_y(col, cancel) + 1, R - 14, hk_row_y(col, cancel) + 21))
    bound = j.tool_shot("bound", s, lambda sh: not (lambda q: q[2] > q[0] + 40)(sh.px(L + 20, y)))
    j.check(chips(bound) != chips(before), "the key chips did not change after Ctrl+F9")
    keys = until_file(p, "keys.txt", lambda t: "\n30 120 1\n" in t and "\n35 0 0\n" in t)
    j.check(keys, "keys.txt does not hold Ctrl+F9 on action 30 and none on 35: %r" % p.file_text("keys.txt")[-200:])
    # The mode chip: "удержание" becomes "фиксация".
    click(sc[0] + R - 258, sc[1] + y)
    latched = j.tool_shot("latched", s, lambda sh: near_rgb(sh.px(R - 306, y), ACCENT, 20))
    j.check(near_rgb(latched.px(R - 306, y), ACCENT, 20), "the mode chip of the row did not turn to \"фиксация\"")
    modes = until_file(p, "keymodes.txt", lambda t: "30\n" in t)
    j.check(modes, "keymodes.txt does not latch action 30: %r" % p.file_text("keymodes.txt"))
    j.check(p.close() == 0, "the program did not exit cleanly")
    kept = {}
    for name in ("keys.txt", "keymodes.txt"):   # byte for byte into the next run
        with open(os.path.join(p.data, name), encoding="utf-8", newline="") as f:
            kept[name] = f.read()

    # The restart: the chord acts on a demo ladder.
    import trade_run as tr
    import ladder_run as lr
    ports = servers()
    p, shot, lad = tr.one_ladder(j, ports, kept)
    c = p.client
    ask, bid = tr.best_row(shot, lad, lr.BEST_ASK), tr.best_row(shot, lad, lr.BEST_BID)
    j.need(ask and bid, "no best ask and bid rows in the ladder")
    pitch = (bid[0] - ask[0]) / 4.0
    pl, pr = lad.price()
    hover(c[0] + (pl + pr) / 2, c[1] + (ask[0] + ask[1]) / 2 - 2 * pitch)
    placed = False
    for _ in range(4):
        key("ctrl+F9")   # latches "Отложенная заявка" on the ladder under the mouse
        time.sleep(0.5)
        click(c[0] + (pl + pr) / 2, c[1] + (ask[0] + ask[1]) / 2 - 2 * pitch)
        if until(lambda: day_log_has(p, "Стоп BUY BNF BTC/USDT"), 4):
            placed = True
            break
        key("ctrl+F9")   # the press latched nothing, or unlatched: try again from the start
    j.shot("stop", c)
    j.check(placed, "Ctrl+F9 and a click above the ask placed no demo stop buy (day log: %s)" % p.day_log()[-5:])
    # Backspace during a capture clears the binding; the defaults come back.
    s, sc, col, shot = hk_page(j, p)
    L, T, R, B = col
    click(sc[0] + L + 100, sc[1] + hk_row_y(col, 2) + 11)
    j.tool_shot("trading-again", s, lambda sh: len(hk_rows(sh, col)) > 10)
    y = hk_row_y(col, pending) + 11
    click(sc[0] + R - 100, sc[1] + y)
    j.tool_shot("capture-again", s, lambda sh: (lambda q: q[2] > q[0] + 40)(sh.px(L + 20, y)))
    key("BackSpace")
    cleared = until_file(p, "keys.txt", lambda t: "\n30 0 0\n" in t)
    j.tool_shot("unbound", s)
    j.check(cleared, "Backspace during the capture left keys.txt with %r"
            % re.findall(r"\n30 [^\n]*", p.file_text("keys.txt")))
    click(sc[0] + R - 90, sc[1] + T + 21)   # "По умолчанию"
    defaults = until_file(p, "keys.txt", lambda t: all(x in t for x in ("\n30 78 0\n", "\n35 32 0\n",
                                                                             "\n14 9 0\n", "\n13 0 0\n")))
    j.tool_shot("defaults", s)
    j.check(defaults, "\"По умолчанию\" left keys.txt without its defaults: %r" % p.file_text("keys.txt")[:200])
    j.check(p.close() == 0, "the program did not exit cleanly")


def lad_geometry(client):
    """The ladder-settings window's page: its edges, whether it is wide, the
    middle, and the rows of the book card of the right (or only) column with
    "Ручной" chosen."""
    cw = client[2] - client[0]
    left, right = 16, cw - 12
    wide = right - left >= 700
    mid = (left + right) / 2
    return left, right, wide, mid


def scope_buttons(s, y):
    """The scope row's buttons in a shot: (left, right) of each run of button
    or selected colour at that height."""
    runs, start = [], None
    for x in range(0, s.w):
        p = s.px(x, y)
        on = near_rgb(p, BTN, 10) or near_rgb(p, ACCENT, 10)
        if on and start is None:
            start = x
        elif not on and start is not None:
            if x - start > 60:
                runs.append((start, x))
            start = None
    return runs


def j_ladder_settings(j):
    """A ladder's settings button opens "Настройки стакана — Vantrel
    Dovarin" on the coin; "Крупный объём, $" set to 3000 for "Все
    подключения" and to 5000 for the coin: the coin's row shows its own
    value with "↺" and the unapplied change's blue mark; "Применить" writes
    both scopes to ladcfg.txt and the journal says "Настройки стакана
    применены"; a change then dropped with "Отмена" leaves ladcfg.txt as it
    was."""
    p, c, leaf = coin_ladder(j, {"ladcfg.txt": "* fillMode 2\r\n"})
    w = gear_open(j, p, leaf, "Настройки стакана — Vantrel Dovarin")
    wc = w["client"]
    left, right, wide, mid = lad_geometry(wc)
    j.need(wide, "the ladder-settings window is narrow (%s): the journey expects two columns" % (wc,))
    first = j.tool_shot("coin", w, lambda sh: len(scope_buttons(sh, 12 + 36 + 6)) >= 3)
    buttons = scope_buttons(first, 12 + 36 + 6)
    j.need(len(buttons) >= 3, "the scope row shows %d buttons, not three" % len(buttons))
    coin_btn, all_btn = buttons[0], buttons[2]
    # "Стакан" heads the right column: "Заполненность", then with "Ручной"
    # "Полная строка, $" and "Крупный объём, $".
    col_x, col_r = mid + 6, right
    row = 12 + 36 + 38 + 32 + 2 * 32
    field = (col_r - 140, row + 1, col_r - 36, row + 27)

    def type_value(text):
        click(wc[0] + (field[0] + field[2]) / 2, wc[1] + row + 14)
        time.sleep(0.3)
        key(*(["BackSpace"] * 8))
        type_text(text)
        click(wc[0] + 8, wc[3] - 6)   # no control there: the field commits

    click(wc[0] + (all_btn[0] + all_btn[1]) / 2, wc[1] + 12 + 36 + 14)
    j.tool_shot("all", w, lambda sh: near_rgb(sh.px(all_btn[0] + 8, 12 + 36 + 6), ACCENT, 10))
    type_value("3000")
    click(wc[0] + (coin_btn[0] + coin_btn[1]) / 2, wc[1] + 12 + 36 + 14)
    type_value("5000")
    own = lambda sh: near_rgb(sh.px(col_r - 16, row + 5), OWN_MARK, 12)
    blue = lambda sh: near_rgb(sh.px(mid + 4, row + 14), ACCENT, 12)
    edited = j.tool_shot("edited", w, lambda sh: own(sh) and blue(sh))
    j.check(own(edited), "the coin's \"Крупный объём, $\" row shows no \"↺\"")
    j.check(blue(edited), "the coin's changed row has no blue mark")
    j.check(edited.text_pixels(*field) > 20, "the coin's \"Крупный объём, $\" field shows no value")
    before = p.file_text("ladcfg.txt")
    click(wc[0] + right - 185, wc[1] + 12 + 15)   # "Применить"
    both = until_file(p, "ladcfg.txt", lambda t: "* bigUsd 3000\n" in t and "BNF:BTCUSDT bigUsd 5000\n" in t)
    applied = j.tool_shot("applied", w, lambda sh: not blue(sh))
    j.check(both, "ladcfg.txt after \"Применить\": %r (before: %r)" % (p.file_text("ladcfg.txt"), before))
    j.check(not blue(applied), "the blue mark stayed after \"Применить\"")
    j.check(until(lambda: day_log_has(p, "Настройки стакана применены"), 10),
            "the journal has no \"Настройки стакана применены\"")
    kept = p.file_text("ladcfg.txt")
    type_value("7000")
    j.tool_shot("changed", w, blue)
    click(wc[0] + right - 56, wc[1] + 12 + 15)   # "Отмена"
    dropped = j.tool_shot("cancelled", w, lambda sh: not blue(sh))
    j.check(not blue(dropped), "the blue mark stayed after \"Отмена\"")
    j.check(p.idle(), "the program did not come to rest")
    j.check(p.file_text("ladcfg.txt") == kept, "\"Отмена\" changed ladcfg.txt: %r" % p.file_text("ladcfg.txt"))
    j.check(p.close() == 0, "the program did not exit cleanly")
    j.check(p.file_text("ladcfg.txt") == kept, "ladcfg.txt changed at the close: %r" % p.file_text("ladcfg.txt"))


def j_sounds_page(j):
    """The settings window's "Сигналы и звуки": "Звук сигнального уровня 🔔",
    on by default, is switched off for all connections (ladcfg.txt holds
    "* lvlSound 0"), and "Звук при сделке в другой вкладке" is switched on
    (settings.txt's "hl" flags)."""
    layout = "v 1\r\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout})
    s = open_settings(j, p)
    sc = s["client"]
    click(sc[0] + 100, sc[1] + 54 + 34 * 4 + 15)
    left = 200                              # the page's left edge, where the first column starts
    top = 12 + 36 + 32                      # the first card's rows
    level_y = top + 34 + 14                 # its second row's middle
    tabs_top = 12 + 36 + 30 + 234 + 8 + 32  # the rows of "Вкладки окон" below it
    box = left + 12 + 8
    ticked = lambda sh, y: near_rgb(sh.px(box, y), ACCENT, 12)
    first = j.tool_shot("sounds", s, lambda sh: ticked(sh, level_y))
    j.check(ticked(first, level_y), "\"Звук сигнального уровня\" is not ticked by default")
    j.check(not ticked(first, tabs_top + 14), "\"Звук при сделке в другой вкладке\" is ticked by default")
    click(sc[0] + box + 100, sc[1] + level_y)
    click(sc[0] + box + 100, sc[1] + tabs_top + 14)
    after = j.tool_shot("switched", s, lambda sh: not ticked(sh, level_y) and ticked(sh, tabs_top + 14))
    j.check(not ticked(after, level_y) and ticked(after, tabs_top + 14), "the two switches did not flip on screen")
    j.check(until_file(p, "ladcfg.txt", lambda t: "* lvlSound 0\n" in t),
            "ladcfg.txt: %r, not \"* lvlSound 0\"" % p.file_text("ladcfg.txt"))
    j.check(until_file(p, "settings.txt", lambda t: re.search(r"^hl 1 1 1 1 1 0$", t, re.M)),
            "settings.txt: %s" % re.findall(r"^hl .*$", p.file_text("settings.txt"), re.M))
    j.check(p.close() == 0, "the program did not exit cleanly")



# ---- the interface page: themes, the colour editor, fonts

LIGHT_BG = (0xF1, 0xF3, 0xF4)
RED = (0xFF, 0x00, 0x00)
BEST_BID = (0x64, 0xC8, 0x8C)


def item_tabs(s, y=63, left=200):
    """The item tabs of a settings section in a shot: the x ranges of the
    plates on their row (6 px of the window's background between them)."""
    runs, start = [], None
    for x in range(left, s.w):
        on = not near_rgb(s.px(x, y), TOOL_BG, 6)
        if on and start is None:
            start = x
        elif not on and start is not None:
            runs.append((start, x))
            start = None
    if start is not None:
        runs.append((start, s.w))
    return runs


def appearance(j, p, item, step):
    """The settings window on "Внешний вид" and its item tab number `item`
    (0 "Стакан" … 4 "Темы"): the window and its client area."""
    s = open_settings(j, p)
    sc = s["client"]
    click(sc[0] + 100, sc[1] + 54 + 34 * 3 + 15)
    shot = j.tool_shot(step + "-section", s, lambda sh: len(item_tabs(sh)) == 5)
    tabs = item_tabs(shot)
    j.need(len(tabs) == 5, "\"Внешний вид\" shows %d item tabs, not 5" % len(tabs))
    click(sc[0] + (tabs[item][0] + tabs[item][1]) / 2, sc[1] + 63)
    return s, sc


def editor_rects(sc):
    """The colour editor's popup in a settings window's client area: its
    HEX field, square, "Отмена" and "Готово" (client pixels)."""
    w, h = sc[2] - sc[0], sc[3] - sc[1]
    c, a = (w - 470) // 2, (h - 330) // 2
    return {"hex": (c + 390, a + 114), "square": (c + 16, a + 44, c + 236, a + 264),
            "cancel": (c + 309, a + 300), "done": (c + 410, a + 300), "popup": (c, a, c + 470, a + 330)}


def j_theme_change(j):
    """"Настройки" → "Внешний вид" → "Темы": "Светлая" writes "theme 1" and
    turns the main window's background light while the settings window
    keeps its own palette; "Сохранить как новую тему" named "Моя" writes
    themes\Моя.theme; a colour picked from the main window and typed as
    FF0000 into the editor's HEX field turns that colour red there and goes
    into the theme file; "Отмена" after a drag puts it back exactly."""
    layout = "v 1\r\n" + panel_line(7) + panel_line(9) + win_line(1, MAIN_RECT, ["S 0 0.5 T 0 1 7 T 0 1 9"])
    p = j.start({"layout.txt": layout})
    c = p.client
    # The 2 px between the two leaves show the window's own background.
    gap = (MAIN_W // 2, MAIN_H - 24)
    before = j.settled("dark", c)
    j.check(near_rgb(before.px(*gap), TOOL_BG), "the gap between the leaves is %s, not the dark background"
            % (before.px(*gap),))
    s, sc = appearance(j, p, 4, "themes")
    j.tool_shot("themes", s, lambda sh: sh.text_pixels(200, 90, 260, 116) > 20)
    left, top = 200, 90                      # the page: its title, then the theme buttons
    click(sc[0] + left + 94 + 45, sc[1] + top + 30 + 14)   # "Светлая"
    j.check(until_file(p, "settings.txt", lambda t: re.search(r"^theme 1$", t, re.M)),
            "settings.txt: %s" % re.findall(r"^theme.*$", p.file_text("settings.txt"), re.M))
    light = j.shot_until("light", c, lambda sh: near_rgb(sh.px(*gap), LIGHT_BG))
    j.check(near_rgb(light.px(*gap), LIGHT_BG), "the main window's background is %s, not F1F3F4"
            % (light.px(*gap),))
    own = j.tool_shot("settings-light", s)
    j.check(own.share_unlike(210, own.h - 60, own.w - 20, own.h - 20, TOOL_BG) < 0.05,
            "the settings window took the light theme")
    # Save as "Моя" (the name pasted: the keyboard map has no Cyrillic).
    t = top + 30 + 38
    click(sc[0] + left + 115, sc[1] + t + 14)
    time.sleep(0.5)
    p.paste("Моя")
    time.sleep(0.5)
    j.shot("save-as", sc)
    click(sc[0] + left + 316, sc[1] + t + 14)   # "Сохранить"
    theme = os.path.join("themes", "Моя.theme")
    j.check(until_file(p, theme, lambda x: "\nname=Моя\n" in x and re.search(r"^bg=F1F3F4$", x, re.M)),
            "themes\\Моя.theme: %r" % p.file_text(theme)[:200])
    j.check(all(re.fullmatch(r"[a-z0-9_]+=[0-9A-F]{6}", l) for l in p.file_text(theme).splitlines()[2:]),
            "themes\\Моя.theme holds lines that are not key=RRGGBB")
    # The pick: the colour of a blank spot of the left ladder opens in the editor.
    click(sc[0] + left + 105, sc[1] + t + 62 + 14)   # "Подбор цвета"
    spot = (100, MAIN_H // 2)
    j.shot_until("pick-on", c, lambda sh: changed_share(light, sh, MAIN_W / 2 - 250, MAIN_H - 62, MAIN_W / 2 + 250,
                                                        MAIN_H - 40) > 0.5)
    click(c[0] + spot[0], c[1] + spot[1])
    ed = editor_rects(sc)

    def editor_open(sh):
        return near_rgb(sh.px(ed["done"][0], ed["done"][1]), ACCENT, 30)

    # The popup darkens the whole window: its own frame, not the tool's background, says it is drawn.
    popup = j.shot_until("editor", sc, editor_open)
    j.need(editor_open(popup), "the pick opened no colour editor")
    click(sc[0] + ed["hex"][0], sc[1] + ed["hex"][1])
    xdo("type", "--delay", "80", "FF0000")
    key("Return")
    j.shot("typed", sc)
    click(sc[0] + ed["done"][0], sc[1] + ed["done"][1])
    red = j.shot_until("red", c, lambda sh: near_rgb(sh.px(*spot), RED, 2))
    j.check(near_rgb(red.px(*spot), RED, 2), "the picked colour is %s in the main window, not FF0000"
            % (red.px(*spot),))
    slot = [None]

    def red_line(x):
        m = re.search(r"^([a-z0-9_]+)=FF0000$", x, re.M)
        slot[0] = m.group(1) if m else None
        return m

    j.check(until_file(p, theme, red_line), "themes\\Моя.theme holds no colour FF0000")
    # Drags, then "Отмена": the colour comes back exactly.
    click(c[0] + spot[0], c[1] + spot[1])
    j.need(editor_open(j.shot_until("editor-again", sc, editor_open)), "the second pick opened no colour editor")
    sq = ed["square"]
    press_drag(sc[0] + sq[0] + 30, sc[1] + sq[1] + 30, sc[0] + sq[0] + 150, sc[1] + sq[1] + 120)
    dragged = j.shot_until("dragged", c, lambda sh: not near_rgb(sh.px(*spot), RED, 8))
    j.check(not near_rgb(dragged.px(*spot), RED, 8), "a drag in the editor's square did not change the colour")
    click(sc[0] + ed["cancel"][0], sc[1] + ed["cancel"][1])
    back = j.shot_until("cancelled", c, lambda sh: near_rgb(sh.px(*spot), RED, 0))
    j.check(near_rgb(back.px(*spot), RED, 0), "after \"Отмена\" the colour is %s, not FF0000" % (back.px(*spot),))
    j.check(until_file(p, theme, lambda x: slot[0] and re.search(r"^%s=FF0000$" % slot[0], x, re.M)),
            "after \"Отмена\" themes\\Моя.theme lost %s=FF0000" % slot[0])
    # The theme saved from the light one keeps its colours through the edits.
    j.check(re.search(r"^bg=F1F3F4$", p.file_text(theme), re.M), "themes\\Моя.theme lost the light background")
    click(sc[0] + left + 105, sc[1] + t + 62 + 14)   # the pick mode off
    j.check(p.close() == 0, "the program did not exit cleanly")


def j_demo_reset(j):
    """After a demo fill, "Настройки" → "Биржи" → "Демо-счёт": the card's line
    shows the open position; "Сбросить…" asks, Yes resets the account (the
    journal's "Демо-счёт сброшен") and the line changes to the fresh
    account's, which a second reset leaves exactly as it is."""
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    p, wsc = start_demo(j, [agg_trade(1, "99.5", "0.5")], ["T 0 1 7"], ladder)
    label = "BNF BTC/USDT"
    demo_buy_at_bid(j, p, label)
    j.need(control(wsc, "/release", {"tag": "jtrades", "name": "fill"}), "the trade replay took no release")
    j.need(until(lambda: day_log_has(p, "Исполнено BUY %s 0.5 @ 99.9" % label), 30),
           "the trade at 99.5 filled no demo order (the trade stream got %s)" % control(wsc, "/log?tag=jtrades"))
    s = open_settings(j, p)
    sc = s["client"]
    click(sc[0] + 100, sc[1] + 54 + 15)   # "Биржи"
    shot = j.tool_shot("section", s, lambda sh: len(item_tabs(sh)) == 3)
    tabs = item_tabs(shot)
    j.need(len(tabs) == 3, "\"Биржи\" shows %d item tabs, not 3" % len(tabs))
    click(sc[0] + (tabs[1][0] + tabs[1][1]) / 2, sc[1] + 63)   # "Демо-счёт"
    right = min(200 + 720, sc[2] - sc[0] - 12)
    y = 90 + 32                                 # the card's content
    line = (212, y, right - 170, y + 28)

    def shows_line(sh):
        return sh.text_pixels(*line) > 20

    filled = j.tool_shot("filled", s, shows_line)
    j.need(shows_line(filled), "the demo card shows no balance line")

    def question():
        return next((w for w in p.windows() if w["title"] == "Vantrel Dovarin" and w["cls"] == "#32770"), None)

    def reset(step):
        before = j.shot(step + "-before", sc)
        click(sc[0] + right - 89, sc[1] + y + 14)   # "Сбросить…"
        j.need(until(question, 15, 0.5), "\"Сбросить…\" asked nothing")
        texts = p.texts("Vantrel Dovarin")
        j.check(any("Сбросить демо-счёт: баланс 10 000 $" in t for t in texts), "the question reads %r" % texts)
        key("Return")   # Yes, the default button
        j.need(until(lambda: question() is None, 15, 0.5), "the question stayed open")
        return before

    reset("first")
    j.check(until(lambda: day_log_has(p, "Демо-счёт сброшен"), 15), "the reset left no \"Демо-счёт сброшен\"")
    fresh = j.shot_until("reset", sc, lambda sh: changed_share(filled, sh, *line) > 0.01)
    j.check(changed_share(filled, fresh, *line) > 0.01, "the balance line did not change with the reset")
    reset("second")
    j.check(until(lambda: sum("Демо-счёт сброшен" in l for l in p.day_log()) == 2, 15),
            "the second reset left no journal entry")
    again = j.settled("reset-again", sc)
    j.check(changed_share(fresh, again, *line, tol=4) == 0, "a second reset changed the fresh account's line")
    j.check(p.close() == 0, "the program did not exit cleanly")


def j_program_pages(j):
    """"Настройки" → "Программа": each item shows its card; the Hello and
    the drag switches write settings.txt; "Данные и записи" → "Кластеры" →
    "Открыть Ретроспективу" opens the replay window on its settings tab,
    whose storage limit "+" turns 20 GB into 25 in the "retro" line."""
    p = j.start({})
    s = open_settings(j, p)
    sc = s["client"]
    right = min(200 + 720, sc[2] - sc[0] - 12)
    y = 90 + 32                                 # the card's content

    def section(n, count, step):
        click(sc[0] + 100, sc[1] + 54 + 34 * n + 15)
        # A label wider than its tab ("Скорость и видеокарта") spills a few
        # pixels into the gap beside it: runs that narrow are no tabs.
        def plates(sh):
            return [t for t in item_tabs(sh) if t[1] - t[0] > 12]

        shot = j.tool_shot(step + "-section", s, lambda sh: len(plates(sh)) == count)
        tabs = plates(shot)
        j.need(len(tabs) == count, "section %d shows %d item tabs, not %d" % (n, len(tabs), count))
        return tabs

    def item(tabs, i, step):
        before = j.shot(step + "-before", sc)
        click(sc[0] + (tabs[i][0] + tabs[i][1]) / 2, sc[1] + 63)
        shown = j.shot_until(step, sc, lambda sh: changed_share(before, sh, 200, 90, right, 300) > 0.01)
        if step == "telegram":   # the bot's cards come with the bot: its title alone
            j.check(shown.text_pixels(212, 90, right - 30, 120) > 20, "the Telegram item shows no title")
        else:
            j.check(sh_text(shown), "the item %s shows no card" % step)
        return shown

    def sh_text(sh):
        return sh.text_pixels(212, y, right - 18, y + 28) > 20

    tabs = section(6, 5, "program")
    for i, step in enumerate(("update", "security", "transfer", "speed", "telegram")):
        if step != "update":
            item(tabs, i, step)
        else:
            j.check(sh_text(j.tool_shot("update", s, sh_text)), "\"Обновление\" shows no card")
        if step == "security":
            click(sc[0] + 230, sc[1] + y + 14)   # the Hello switch
            j.check(until_file(p, "settings.txt", lambda t: re.search(r"^hello 1$", t, re.M)),
                    "the Hello switch wrote no \"hello 1\"")
            j.shot("security-on", sc)
        if step == "speed":
            click(sc[0] + 230, sc[1] + y + 14)   # "Не перерисовывать окна при перетаскивании"
            j.check(until_file(p, "settings.txt", lambda t: re.search(r"^dragfreeze 0$", t, re.M)),
                    "the drag switch wrote no \"dragfreeze 0\"")
            j.shot("speed-off", sc)
    tabs = section(5, 2, "data")
    item(tabs, 1, "logs")
    item(tabs, 0, "clusters")
    click(sc[0] + right - 95, sc[1] + y + 220 + 18 + 14)   # "Открыть Ретроспективу"
    r = p.window("Ретроспектива — Vantrel Dovarin", 20)
    j.need(r, "\"Открыть Ретроспективу\" opened no replay window")
    rc = r["client"]
    shot = j.tool_shot("replay-settings", r, lambda sh: sh.text_pixels(16, 40, 300, 72) > 20)
    j.need(shot.text_pixels(16, 40, 300, 72) > 20, "the replay window shows no settings tab")
    # The settings page below the window's tab row: from 14 to the width
    # less 14, its first line at 54.
    width = rc[2] - rc[0]
    edge = width - 14
    col = (14 + edge) / 2 + 6 if edge - 14 >= 700 else 14
    store = 54 + 28 + 32 if edge - 14 >= 700 else None
    j.need(store, "the replay window is %d px wide: its cards stack" % width)
    click(rc[0] + edge - 25, rc[1] + store + 34 + 14)   # "Не больше" "+"
    j.check(until_file(p, "settings.txt", lambda t: re.search(r"^retro( \S+){9} 25$", t, re.M)),
            "settings.txt: %s" % re.findall(r"^retro.*$", p.file_text("settings.txt"), re.M))
    j.shot("replay-limit", rc)
    j.check(col > 14, "the right column did not start right of the middle")
    j.check(p.close() == 0, "the program did not exit cleanly")


def bid_row_height(s, x, top, bottom):
    """The height of the longest run of the best bid's colour in column x."""
    best = run = 0
    for y in range(int(top), int(bottom)):
        if near_rgb(s.px(x, y), BEST_BID, 10):
            run += 1
            best = max(best, run)
        else:
            run = 0
    return best


def j_interface_fonts(j):
    """"Настройки" → "Внешний вид" → "Шрифты": the font size's "+" from
    11.5 gives 12 and the ladder's rows 14 px (settings.txt and layout.txt
    say so too); the face "Consolas" goes into settings.txt and the ladder
    asks for it."""
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    p, _ = start_demo(j, [], ["T 0 1 7"], ladder)
    c = p.client
    bar = title_layout(MAIN_W, True, 1)["height"]
    j.need(until(lambda: bid_row_height(j.shot("book", c), MAIN_W - 40, bar, MAIN_H) > 0, 30, 1),
           "the ladder shows no best bid")
    first = j.shot("rows-11", c)
    # The price column's best bid row, minus the grid line between rows.
    h11 = bid_row_height(first, MAIN_W - 40, bar, MAIN_H)
    j.check(10 <= h11 <= 11, "the best bid's row is %d px high at row height 11" % h11)
    s, sc = appearance(j, p, 2, "fonts")
    w = sc[2] - sc[0]
    # The left column's right edge: the page's when it is under 700 px wide.
    col = w - 12 if w - 212 < 700 else (200 + w - 12) / 2 - 6
    plus = (col - 25, 90 + 32 + 14)                       # "Размер шрифта" +
    j.tool_shot("fonts", s, lambda sh: sh.text_pixels(col - 104, 122, col - 38, 150) > 10)
    click(sc[0] + plus[0], sc[1] + plus[1])
    j.check(until_file(p, "settings.txt", lambda t: re.search(r"^font 12 0$", t, re.M) and
                       re.search(r"^rowh 14$", t, re.M)),
            "settings.txt: %s" % re.findall(r"^(?:font|rowh) .*$", p.file_text("settings.txt"), re.M))
    rows = j.shot_until("rows-14", c, lambda sh: bid_row_height(sh, MAIN_W - 40, bar, MAIN_H) >= 13)
    h14 = bid_row_height(rows, MAIN_W - 40, bar, MAIN_H)
    j.check(13 <= h14 <= 14, "the best bid's row is %d px high after the font size 12" % h14)
    # The face chips: Verdana, Tahoma, Segoe UI, Arial, Consolas.
    x = 212.0
    for name in ("Verdana", "Tahoma", "Segoe UI", "Arial"):
        x += 7.5 * len(name) + 18 + 6
    click(sc[0] + x + (7.5 * 8 + 18) / 2, sc[1] + 122 + 98 + 13)
    j.check(until_file(p, "settings.txt", lambda t: re.search(r"^face Consolas$", t, re.M)),
            "settings.txt: %s" % re.findall(r"^face .*$", p.file_text("settings.txt"), re.M))
    j.tool_shot("consolas", s)
    # Wine has no Consolas: the ladder asks for it and draws it with the
    # first family of the system's it has, which the day log names.
    after = j.shot_until("ladder-consolas", c, lambda sh: changed_share(rows, sh, MAIN_W - 80, bar, MAIN_W, MAIN_H) > 0
                         or day_log_has(p, "Шрифт «Consolas»"))
    j.check(day_log_has(p, "Шрифт «Consolas»") or changed_share(rows, after, MAIN_W - 80, bar, MAIN_W, MAIN_H) > 0,
            "the ladder did not ask for the face Consolas")
    lay = j.closed_layout()
    tokens = lay["panels"].get(7, [])
    j.check(len(tokens) > 4 and tokens[4] == "14", "layout.txt: panel 7 %s" % tokens[:6])

# ---- algorithms: the restore after a start, the move, the question, Esc, the close

ALGO_KEY, ALGO_SECRET = "AlgKey5Tq8Wm2Xr", "AlgSec9Lp3Vn7Qz1Hc6Jd4Bf8Ks2Nw5Yt0Ge"
ALGO_CFG = ("BNF:BTCUSDT 50000 0 1 0.5 1 1 1 1 100 0 0 0 0 20 0 0 2 3 0.5 1 3 50 5 100 8 150 12 200 16 250 20 300 "
            "0 5 5000 20 1 0\n")
ALGO_GREEN, ALGO_RED = (0x34, 0xA8, 0x53), (0xEA, 0x43, 0x35)
BEST_BID_RGB = (0x64, 0xC8, 0x8C)


def colour_count(s, box, rgb, tol=30):
    return sum(1 for q in s.box(*box) if all(abs(q[i] - rgb[i]) <= tol for i in range(3)))


def algo_exchange(j):
    """The live Binance futures account of the scripted private exchange
    (balance 1234.5, no order), the instrument list, tickers and the book
    snapshot there, the book diff and trades on the stream role; the
    hosts.txt that sends the Binance futures hosts to them."""
    ports = servers()
    port = int(os.environ.get("VD_PRIVATE_PORT", "0") or 0)
    ctl = int(os.environ.get("VD_PRIVATE_CONTROL", "0") or 0)
    j.need(port and ctl, "the scripted private exchange is not running (run under tests/servers/harness.py)")
    j.need(control(ctl, "/reset", {}) is not None, "the private role takes no reset")
    j.need(control(ctl, "/account", {"account": ALGO_KEY, "balance": "1234.5", "secret": ALGO_SECRET,
                                     "leverage": 10}) is not None, "the private role took no account")
    now = int(time.time() * 1000)
    filters = [{"filterType": "PRICE_FILTER", "minPrice": "0.1", "maxPrice": "1000000", "tickSize": "0.1"},
               {"filterType": "LOT_SIZE", "stepSize": "0.001", "minQty": "0.001", "maxQty": "1000"},
               {"filterType": "MIN_NOTIONAL", "notional": "5"}]
    info = {"symbols": [{"symbol": c + "USDT", "pair": c + "USDT", "status": "TRADING", "contractType": "PERPETUAL",
                         "baseAsset": c, "quoteAsset": "USDT", "marginAsset": "USDT", "filters": filters}
                        for c in ("BTC", "ETH")]}
    tickers = [{"symbol": "BTCUSDT", "lastPrice": "100.1", "openPrice": "99", "quoteVolume": "1000000"}]
    bids = [["%.1f" % (99.9 - 0.1 * i), str(3 + i % 4)] for i in range(30)]
    asks = [["%.1f" % (100.3 + 0.1 * i), str(2 + i % 5)] for i in range(30)]
    snapshot = {"lastUpdateId": 1000, "E": now, "T": now, "bids": bids, "asks": asks}
    rules = [{"path": "/fapi/v1/exchangeInfo", "times": 0, "status": 200, "body": json.dumps(info)},
             {"path": "/fapi/v1/ticker/24hr", "times": 0, "status": 200, "body": json.dumps(tickers)},
             {"path": "/fapi/v1/depth", "times": 0, "status": 200, "body": json.dumps(snapshot)}]
    j.need(control(ctl, "/rule", {"rules": rules}) is not None, "the private role took no market rules")
    diff = {"stream": "btcusdt@depth@100ms",
            "data": {"e": "depthUpdate", "E": now + 1, "T": now + 1, "s": "BTCUSDT", "U": 1001, "u": 1001,
                     "pu": 1000, "b": [["99.7", "9"]], "a": []}}
    wsc = ports["VD_WS_CONTROL"]
    for tag, path, frames in (("adepth", "/public/stream", [{"text": json.dumps(diff, separators=(",", ":"))}]),
                              ("atrades", "/market/stream", [])):
        j.need(control(wsc, "/play", {"tag": tag, "path": path, "conns": [[{"await": "SUBSCRIBE"}] + frames]}),
               "the scripted exchange takes no stream replay")
    refused = " 127.0.0.1:9\n"
    hosts = HOSTS + "fapi.binance.com localhost:%d\n" % port + "fstream.binance.com localhost:%d\n" % \
        ports["VD_WS_PORT"] + "ws-fapi.binance.com" + refused
    return ctl, hosts


def algo_files(hosts, layout, extra=None):
    files = {"layout.txt": layout, "hosts.txt": hosts, "conns.txt": "BNF 1 16777215 01x Binance: Futures\n",
             "settings.txt": "hello 0\n", "algos.txt": ALGO_CFG, "algo_run.txt": "BNF:BTCUSDT\n",
             "markets_BNF.txt": "BTCUSDT\tBTC\tUSDT\t0.1\t0.001\t5\t100\t1000000\t1\t0\t6\t0\t0.001\t-\r\n"
                                "ETHUSDT\tETH\tUSDT\t0.1\t0.001\t5\t50\t1000000\t1\t0\t6\t0\t0.001\t-\r\n"}
    files.update(extra or {})
    return files


def algos_win(j, p):
    """The algorithms window, opened from the settings window's section
    "Алгоритмы" (the settings window from the main menu)."""
    c = p.client
    tl = title_layout(c[2] - c[0], True, 1)
    click(c[0] + centre(tl["menu"][0])[0], c[1] + centre(tl["menu"][0])[1])
    s = p.window("Настройки — Vantrel Dovarin", 20)
    j.need(s, "the menu's \"Настройки\" opened no settings window")
    j.tool_shot("settings", s)
    click(s["client"][0] + 100, s["client"][1] + 54 + 34 + 15)   # the "Алгоритмы" section
    a = p.window("Алгоритмы — Vantrel Dovarin", 20)
    j.need(a, "the settings window's \"Алгоритмы\" opened no algorithms window")
    return a


def algo_history_win(j, p):
    """The algorithm history window, opened from the settings window's
    "Алгоритмы" and its list's "История алгоритмов"."""
    a = algos_win(j, p)
    ac = a["client"]
    j.tool_shot("algos-list", a, lambda sh: sh.text_pixels(16, 12, sh.w - 240, 40) > 40)
    click(ac[2] - 122, ac[1] + 26)   # "История алгоритмов" at the right end of the title row
    h = p.window("История алгоритмов — Vantrel Dovarin", 20)
    j.need(h, "\"История алгоритмов\" opened no history window")
    return h


def history_rows(j, h, step, pred):
    """Shots of the history window until pred(shot, event column box) holds."""
    W = h["client"][2] - h["client"][0] - 28
    v = 14 + 170 + 0.35 * W
    col = (v, 120, v + 0.07 * W, h["client"][3] - h["client"][1] - 30)
    return j.tool_shot(step, h, lambda sh: pred(sh, col), 20), col


def close_tool(j, p, title):
    """Esc closes a tool window once it has the focus (a press on its bottom
    margin, where no control lies, gives it)."""
    w = p.window(title, 5)
    if not w:
        return
    wc = w["client"]
    click((wc[0] + wc[2]) // 2, wc[3] - 6)
    time.sleep(0.5)
    key("Escape")
    j.check(p.gone(title, 15), "Esc left %s open" % title)


def day_log_ms(p, text):
    """The time of the first day log line holding the text, ms of the day."""
    for line in p.day_log():
        if text in line:
            hh, mm, rest = line[:12].split(":")
            return (int(hh) * 3600 + int(mm) * 60) * 1000 + int(float(rest) * 1000)
    return None


def j_algos_run(j):
    """An algorithm that ran at the last close comes back on its coin's first
    ladder once the live account read no order of the coin; the history
    window lists the switch; closing that ladder's tab moves the algorithm
    to the coin's other ladder, closing the window with the last one asks
    and No keeps it, Esc over the ladder switches it off. A second run: back
    on, a limit order placed by a click on the ladder, the program closed:
    the close waits for the exchange's read only, algo_run.txt names the coin
    and the order is still on the exchange."""
    ctl, hosts = algo_exchange(j)
    btc = lambda pid: panel_line(pid).replace("panel %d - 1 " % pid, "panel %d BNF:BTCUSDT 1 " % pid)
    main_rect, side_rect = (40, 40, 1040, 740), (1150, 60, 1750, 900)
    layout = ("v 1\r\n" + panel_line(1) + btc(7) + btc(8) + win_line(1, main_rect, ["T 0 1 1"]) +
              win_line(0, side_rect, ["T 0 1 7", "T 0 1 8"]))
    keys = {"keys.dat": sealed_keys(j, "BINANCE.key\t%s\nBINANCE.secret\t%s\n" % (ALGO_KEY, ALGO_SECRET))}
    p = j.start(algo_files(hosts, layout, keys))
    on = "Перекидка: вкл. снова после запуска программы на BNF:BTCUSDT"
    j.need(until(lambda: day_log_has(p, on), 60), "the algorithm did not come back on (day log: %s)" % p.day_log()[-6:])
    h = algo_history_win(j, p)
    s, col = history_rows(j, h, "history-on", lambda sh, c: colour_count(sh, c, ALGO_GREEN) > 20)
    j.check(colour_count(s, col, ALGO_GREEN) > 20, "the history window lists no \"вкл.\"")

    side = until(lambda: next((w for w in p.windows() if w["rect"][0] >= 1100 and "История" not in w["title"]), None),
                 10, 0.5)
    j.need(side, "the second trading window is not there")
    sc = side["client"]
    tabs = title_layout(sc[2] - sc[0], False, 2)["tabs"]
    click(sc[0] + tabs[0][2] - 8, sc[1] + 10)   # the close mark of the tab with the running ladder
    j.check(until(lambda: day_log_has(p, "Алгоритм перешёл на другой стакан монеты"), 15),
            "closing the ladder's tab did not move the algorithm (day log: %s)" % p.day_log()[-4:])

    cap = title_layout(sc[2] - sc[0], False, 1)["caption"][0]
    click(sc[0] + centre(cap)[0], sc[1] + centre(cap)[1])
    box = until(lambda: next((w for w in p.windows() if w["cls"] == "#32770" and w["title"] == "Алгоритмы"), None), 15,
                0.5)
    j.need(box, "closing the window with the coin's last ladder asked nothing")
    j.shot("question", box["rect"])
    key("Return")   # No, the default button
    j.need(p.gone("Алгоритмы", 10), "the question stayed up")
    time.sleep(1)
    j.check(any(w["rect"][0] >= 1100 and "История" not in w["title"] for w in p.windows()),
            "No closed the window all the same")
    j.check(not day_log_has(p, "Алгоритм выключен — закрыт последний стакан монеты"), "No switched the algorithm off")

    hover((sc[0] + sc[2]) / 2, (sc[1] + sc[3]) / 2)
    time.sleep(0.5)
    key("Escape")
    j.check(until(lambda: day_log_has(p, "Алгоритм: выкл."), 10), "Esc over the ladder did not switch it off")
    s, col = history_rows(j, h, "history-off", lambda sh, c: colour_count(sh, c, ALGO_RED) > 20)
    j.check(colour_count(s, col, ALGO_RED) > 20, "the history window lists no \"выкл.\"")
    shutil.copyfile(s.png, os.path.join(j.args.out, "algo-history.png"))
    code = p.close()
    j.check(code == 0, "exit code %s after the first run's close" % code)

    # The second run: a deals journal with algorithm marks for the deals view
    # (the live deals on a coin the run does not trade: the order placed
    # below starts the coin's live journal anew).
    now = int(time.time() * 1000)
    fills, marks = [], []
    for key_, demo, buy, t0, p0, t1, p1, kind, entered in (
            ("BNF:ETHUSDT", 0, 1, now - 3 * 3600000, 50, now - 2 * 3600000, 51.5, 0, True),
            ("BNF:ETHUSDT", 0, 0, now - 5400000, 50, now - 4800000, 49, 2, False),
            ("BNF:BTCUSDT", 1, 1, now - 3600000, 101, now - 3000000, 100.5, 1, True)):
        fills.append("F\t%s\t%d\t%d\t%d\t%s\t1\t0\t1\t0\t-" % (key_, t0, demo, buy, p0))
        fills.append("F\t%s\t%d\t%d\t%d\t%s\t1\t0\t1\t0\t-" % (key_, t1, demo, 1 - buy, p1))
        if entered:
            marks.append("%d %s %d %s %d" % (t0, key_, buy, p0, kind))
        marks.append("%d %s %d %s %d" % (t1, key_, 1 - buy, p1, kind))
    hist = "%d\t0\tBNF:ETHUSDT\t2\t9\t0\t%s\n" % (now - 7200000, "Алгоритм: выключен — программа закрывается "
                                                               "(включится после запуска)")
    # A smaller main window: the software renderer paints it quicker while
    # the close pumps its messages.
    layout = "v 1\r\n" + btc(7) + win_line(1, (40, 40, 700, 600), ["T 0 1 7"])
    extra = {"deals.txt": "R\t0\n" + "\n".join(fills) + "\n", "algomarks.txt": "\n".join(marks) + "\n",
             "algohist.txt": hist}
    extra.update(keys)
    p = j.start(algo_files(hosts, layout, extra), j.name + "-2")
    j.need(until(lambda: day_log_has(p, on), 60), "the second run did not switch the algorithm on again")
    c = p.client
    # A click on the price column three rows under the best bid: a buy limit there.
    def best_bid(sh):
        xs = (sh.w - 28, sh.w - 6)   # the price column at the ladder's right edge
        ys = [y for y in range(40, sh.h - 40) if colour_count(sh, (xs[0], y, xs[1], y + 1), BEST_BID_RGB, 12) >
              (xs[1] - xs[0]) * 0.3]
        return (xs, ys) if ys else None
    placed = None
    for attempt in range(5):
        sh = j.shot_until("book", c, best_bid, 20)
        found = best_bid(sh)
        j.need(found, "no best bid row on the ladder")
        xs, ys = found
        click(c[0] + (xs[0] + xs[1]) / 2, c[1] + max(ys) + 1 + 2.5 * 11)
        placed = until(lambda: (json.loads(control(ctl, "/state?account=" + ALGO_KEY) or "{}").get("orders")), 8)
        if placed:
            break
    j.need(placed, "the click on the ladder placed no order on the exchange (day log: %s)" % p.day_log()[-4:])
    mine = [o.get("id") for o in placed]

    h = algo_history_win(j, p)
    hc = h["client"]
    j.tool_shot("history-box", h, lambda sh: sh.text_pixels(14, 90, sh.w - 220, 116) > 30)
    click(hc[0] + 190, hc[1] + 24)   # "Закрытые сделки"
    deals = j.tool_shot("deals", h, lambda sh: colour_count(sh, (14, 120, sh.w - 14, sh.h - 30), (0x81, 0xC9, 0x95))
                        > 40)
    j.check(deals.text_pixels(14, 120, deals.w - 14, 160) > 30, "the deals view shows no result line")
    shutil.copyfile(deals.png, os.path.join(j.args.out, "algo-deals.png"))
    # The tool windows closed: the main window's caption is clear, and the
    # close below repaints only the main window.
    for title in ("История алгоритмов — Vantrel Dovarin", "Алгоритмы — Vantrel Dovarin", "Настройки — Vantrel Dovarin"):
        close_tool(j, p, title)

    # The program closed with the algorithm on: the question, Yes, and the
    # close that ends once the exchange was read again.
    tl = title_layout(c[2] - c[0], True, 1)
    box = None
    for _ in range(3):   # the first press may only bring the window forward
        click(c[0] + centre(tl["caption"][0])[0], c[1] + centre(tl["caption"][0])[1])
        box = until(lambda: next((w for w in p.windows() if w["cls"] == "#32770"), None), 5, 0.5)
        if box:
            break
    j.need(box, "closing the program with an algorithm on asked nothing")
    j.shot("close-question", box["rect"])
    for keys in (("y",), ("alt+y",), ("Left", "Return")):
        key(*keys)
        if until(lambda: day_log_has(p, "Снимаю заявки алгоритмов…") or p.exit is not None, 3):
            break
    p.send("wait")
    p.expect(lambda l: l.startswith(("EXIT ", "FAIL ")), 60)
    p._end()
    j.check(p.exit == 0, "exit code %s after the second run's close" % p.exit)
    # The wait ends with algo_run.txt written: within 2 s of its journal line.
    t0 = day_log_ms(p, "Снимаю заявки алгоритмов…")
    at = os.path.getmtime(os.path.join(p.data, "algo_run.txt"))
    lt = time.localtime(at)
    t1 = ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + int(at * 1000) % 1000
    j.check(t0 is not None and 0 <= t1 - t0 < 2000,
            "the algorithms' wait ran from %s to %s ms of the day" % (t0, t1))
    j.check(not day_log_has(p, "не подтверждены биржей"), "the close gave up waiting for the exchange")
    j.check(p.file_text("algo_run.txt") == "BNF:BTCUSDT\n", "algo_run.txt holds %r" % p.file_text("algo_run.txt"))
    left = json.loads(control(ctl, "/state?account=" + ALGO_KEY) or "{}").get("orders") or []
    j.check(sorted(o.get("id") for o in left) == sorted(mine), "the user's order went: %s, not %s" % (left, mine))
    cancels = json.loads(control(ctl, "/requests?prefix=/fapi/v1/") or "{}").get("requests") or []
    gone = [r["path"] for r in cancels if r.get("method") == "DELETE"]
    j.check(not gone, "the close cancelled on the exchange: %s" % gone)

ALGO_WARN = (0xF2, 0x8B, 0x82)


def j_algos_page(j):
    """The section "Алгоритмы" opens the algorithms window, which lists the
    algorithm running on a demo ladder; a click on its row opens the coin's
    page; on the market's defaults tab "+" on "Плотность не меньше, $" writes
    the "def:" entry into algos.txt and leaves the coin with its own
    settings running; a typed zone of 0 is stored as 0.01; the kind menu
    shows the "Прострелы" cards; "Выкл." in the list switches the algorithm
    off."""
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    p, _ = start_demo(j, [], ["T 0 1 7"], ladder, {"settings.txt": "hello 0\n", "algos.txt": ALGO_CFG,
                                                   "algo_run.txt": "BNF:BTCUSDT\n"})
    on = "Перекидка: вкл. снова после запуска программы на BNF:BTCUSDT"
    j.need(until(lambda: day_log_has(p, on), 60), "the algorithm did not come back on (day log: %s)" % p.day_log()[-6:])
    a = algos_win(j, p)
    ac = a["client"]
    W = ac[2] - ac[0]
    # The list: the title row, the header, one row of the running algorithm
    # with its dark red "Выкл.".
    off = (W - 12 - 84, 82, W - 12, 104)
    listed = lambda sh: colour_count(sh, off, (0x5C, 0x1E, 0x1E), 12) > 200
    sh = j.tool_shot("list", a, listed)
    j.need(listed(sh), "the algorithms window lists no running algorithm")
    click(ac[0] + 60, ac[1] + 93)
    kind = (16, 190, 276, 218)   # the kind button of the coin's page; empty in the list
    sh = j.tool_shot("coin", a, lambda sh: sh.text_pixels(*kind) > 30)
    j.need(sh.text_pixels(*kind) > 30, "a click on the list's row opened no coin page")
    j.check(colour_count(sh, (16, 230, W - 12, 252), ALGO_WARN) < 5,
            "the coin with its own threshold shows the not-configured warning")
    click(ac[0] + 374, ac[1] + 100)   # "По умолчанию: Binance: Futures"
    warned = lambda sh: colour_count(sh, (16, 230, W - 12, 252), ALGO_WARN) > 20
    sh = j.tool_shot("defaults", a, warned)
    j.need(warned(sh), "the defaults tab shows no not-configured warning for the market's default")
    # "+" of "Плотность не меньше, $": the first card's first row, under the warning.
    right = (16 + W - 12) / 2 - 6
    click(ac[0] + right - 25, ac[1] + 290 + 14)
    j.need(until(lambda: "def:0 1000 " in p.file_text("algos.txt"), 15),
           "algos.txt holds no \"def:0\" entry after \"+\": %r" % p.file_text("algos.txt"))
    j.check("BNF:BTCUSDT 50000 " in p.file_text("algos.txt"), "the coin's own entry went from algos.txt")
    sh = j.tool_shot("defaults-set", a, lambda sh: not warned(sh))
    j.check(not warned(sh), "the warning stayed after the threshold was set")
    j.check(not day_log_has(p, "Алгоритм выключен"), "a change of the default switched off the coin's own algorithm")

    # A typed zone of 0 is stored as 0.01: the zone's value field (the first
    # card's second row, the warning gone), its "0.5" erased, "0", Enter.
    def default_value(n):
        line = next((l for l in p.file_text("algos.txt").splitlines() if l.startswith("def:0 ")), "")
        values = line.split()
        return values[n] if len(values) > n else None   # the key, then the nth value
    click(ac[0] + right - 71, ac[1] + 262 + 34 + 14)
    time.sleep(0.3)
    key("BackSpace", "BackSpace", "BackSpace")
    type_text("0")
    key("Return")
    j.check(until(lambda: default_value(4) == "0.01", 15),
            "the typed zone of 0 was not stored as 0.01: %r" % p.file_text("algos.txt"))

    # The kind menu: "Прострелы", the second item.
    click(ac[0] + 100, ac[1] + 204)
    menu = until(lambda: next((w for w in p.windows() if w["cls"] == "#32768"), None), 10, 0.3)
    j.need(menu, "the kind button opened no menu")
    key("Down")
    key("Down")
    key("Return")
    j.need(until(lambda: default_value(16) == "1", 15),
           "the kind menu stored no \"Прострелы\" for the default: %r" % p.file_text("algos.txt"))
    ladder_card = (16, 258, right, 300)
    j.tool_shot("strel", a, lambda sh: sh.text_pixels(*ladder_card) > 30)
    j.check(not day_log_has(p, "Алгоритм выключен"), "a kind change of the default switched off the coin's algorithm")

    click(ac[0] + 76, ac[1] + 62)   # "< Список"
    sh = j.tool_shot("list-again", a, lambda sh: listed(sh) and sh.text_pixels(*kind) < 10)
    j.need(listed(sh), "\"< Список\" did not go back to the list")
    click(ac[0] + W - 12 - 42, ac[1] + 93)   # "Выкл." of the row
    j.check(until(lambda: day_log_has(p, "Алгоритм выключен из списка"), 10), "\"Выкл.\" did not switch it off")
    sh = j.tool_shot("list-empty", a, lambda sh: not listed(sh))
    j.check(not listed(sh), "the switched-off algorithm stays in the list")
    j.check(p.close() == 0, "the program did not exit cleanly")

LIMITS_TITLE = "Лимитки — Vantrel Dovarin"
LIM_DEMO, LIM_BUY, LIM_SELL = (0x7A, 0x5C, 0x00), (0x1E, 0x8E, 0x3E), (0xC5, 0x22, 0x1F)
BADGE_LIMITS = (0x1A, 0x73, 0xE8)


def sealed_keys(j, text):
    """keys.dat for a data folder: the text sealed for this Windows user by
    the probe, as the program seals its keys."""
    out = os.path.join(j.args.out, j.name + "-keys.dat")
    r = subprocess.run([j.args.wine, j.args.probe, "--seal", windows_path(out)], input=text.encode(),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=180)
    j.need(b"SEALED" in r.stdout and os.path.exists(out), "the probe sealed no keys: %r" % r.stdout[-200:])
    with open(out, "rb") as f:
        data = f.read()
    os.remove(out)
    return data


def binance_account(j, api_key, secret, positions=None, rules=()):
    """The scripted Binance account of a journey on the private role: 100000
    USDT, three open orders (a buy of ETH/USDT at 3000, a buy of BTC/USDT at
    60000 and a sell at 70000), the positions given, and the spot market
    list and tickers of BTC/USDT and ETH/USDT. Binance futures trade live
    with positions (their requests reach the private role), else they are
    the public role's demo market. Gives the control port and the data
    folder's hosts.txt, keys.dat and market lists."""
    port = int(os.environ.get("VD_PRIVATE_PORT", "0") or 0)
    ctl = int(os.environ.get("VD_PRIVATE_CONTROL", "0") or 0)
    j.need(port and ctl, "the scripted private exchange is not running (run under tests/servers/harness.py)")
    ports = servers()
    orders = [{"symbol": "ETHUSDT", "side": "BUY", "price": "3000", "qty": "0.5", "reduceOnly": False, "id": "11",
               "clientId": "c11"},
              {"symbol": "BTCUSDT", "side": "BUY", "price": "60000", "qty": "0.01", "reduceOnly": False, "id": "21",
               "clientId": "c21"},
              {"symbol": "BTCUSDT", "side": "SELL", "price": "70000", "qty": "0.01", "reduceOnly": False, "id": "22",
               "clientId": "c22"}]
    account = {"account": api_key, "balance": "100000", "secret": secret, "orders": orders}
    if positions is not None:
        account["positions"] = positions
    j.need(control(ctl, "/account", account) is not None, "the private role took no account")
    filters = [{"filterType": "PRICE_FILTER", "tickSize": "0.01"}, {"filterType": "LOT_SIZE", "stepSize": "0.0001"}]
    info = {"symbols": [{"symbol": s, "status": "TRADING", "baseAsset": s[:-4], "quoteAsset": "USDT",
                         "filters": filters} for s in ("BTCUSDT", "ETHUSDT")]}
    tickers = [{"symbol": "BTCUSDT", "lastPrice": "65000", "openPrice": "64000", "quoteVolume": "1000000"},
               {"symbol": "ETHUSDT", "lastPrice": "3100", "openPrice": "3000", "quoteVolume": "1000000"}]
    listed = [{"path": "/api/v3/exchangeInfo", "times": 0, "status": 200, "body": json.dumps(info)},
              {"path": "/api/v3/ticker/24hr", "times": 0, "status": 200, "body": json.dumps(tickers)}]
    j.need(control(ctl, "/rule", {"rules": listed + list(rules)}) is not None,
           "the private role took no market-list rules")
    refused = " 127.0.0.1:9\n"
    private = " localhost:%d\n" % port
    live = positions is not None
    futures = private if live else " localhost:%d\n" % ports["VD_HTTPS_PORT"]
    hosts = (HOSTS + "fapi.binance.com" + futures + "ws-fapi.binance.com" + (refused if live else futures) +
             "fstream.binance.com localhost:%d\n" % ports["VD_WS_PORT"] +
             "api.binance.com" + private + "data-api.binance.vision" + private +
             "stream.binance.com" + refused + "ws-api.binance.com" + refused + "data-stream.binance.vision" + refused)
    keys = sealed_keys(j, "BINANCE.key\t%s\nBINANCE.secret\t%s\n" % (api_key, secret))
    market_list = "".join("%s\t%s\tUSDT\t0.01\t0.0001\t5\t%s\t1000000\t1\t0\t6\t0\t0.0001\t-\r\n" % (s, s[:-4], px)
                          for s, px in (("BTCUSDT", "65000"), ("ETHUSDT", "3100")))
    files = {"hosts.txt": hosts, "keys.dat": keys, "markets_BNS.txt": market_list}
    if live:
        files["markets_BNF.txt"] = market_list
    return ctl, files


def limits_table(width):
    """The limit-orders window's column edges (7), the first row's top and
    the row height in its client area of that width."""
    left, right = 14, width - 14
    span = right - left
    edges = [float(left)]
    for share in (0.30, 0.11, 0.13, 0.12, 0.10):
        edges.append(edges[-1] + share * span)
    edges.append(right - 80.0)
    return edges, 72, 28


def j_limits_run(j):
    """A live Binance spot account on the scripted exchange with three open
    orders (one of ETH/USDT, whose ladder is open, two of BTC/USDT, which no
    panel shows) and a demo Binance futures ladder with a demo buy limit: the
    title bar's «Лимитки» shows its count; the window lists the four rows,
    the demo one marked "демо", by pair and price, "не открыта" for the
    coin no panel shows (limits.png); "Снять" on a BTC/USDT row makes the
    exchange cancel that order alone; "Снять все" asks "Снять все лимитки:
    3?" and on Yes the exchange holds none and the demo order is gone. A
    second start writes finsnap.txt and finance.txt at the first minute step
    with the PnL window closed."""
    api_key, secret = "JLimAcct3Xw8Pq5", "Jlsec6Tg2Vm9Hb4Nc7Ra1Ye5Uk8Wd3Zf0"
    ctl, files = binance_account(j, api_key, secret)
    files["conns.txt"] = "BNF 1 16777215 11x Demo\nBNS 1 1733608 01x Binance: Spot\n"
    panels = (panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ") +
              panel_line(8).replace("panel 8 - ", "panel 8 BNS:ETHUSDT "))
    p, _ = start_demo(j, [], ["S 0 0.5 T 0 1 7 T 0 1 8"], panels, files)
    demo_buy_at_bid(j, p, "BNF BTC/USDT", across=0.25)

    # The title bar's count: the badge of «Лимитки» once the reads came.
    c = p.client
    item = title_layout(MAIN_W, True, 1)["menu"][3]
    badge = (item[2] - 14, item[1], item[2], item[1] + 16)
    bar = j.shot_until("badge", c, lambda sh: colour_share(sh, badge, BADGE_LIMITS, 30) > 0.15, 60)
    j.check(colour_share(bar, badge, BADGE_LIMITS, 30) > 0.15, "«Лимитки» shows no count badge")
    click(c[0] + centre(item)[0], c[1] + centre(item)[1])
    w = p.window(LIMITS_TITLE, 20)
    j.need(w, "«Лимитки» opened no limit-orders window")
    wc = w["client"]
    cw = wc[2] - wc[0]
    x, top, row_h = limits_table(cw)
    right = cw - 14
    band = lambda r, l=x[0], rr=None: (l, top + r * row_h + 3, rr if rr is not None else right, top + (r + 1) * row_h - 3)

    def rows(sh):
        """Rows drawn: each has its side's coloured plate."""
        return sum(1 for r in range(6) if colour_share(sh, band(r, x[1] + 4, x[2] - 8), LIM_BUY, 20) +
                   colour_share(sh, band(r, x[1] + 4, x[2] - 8), LIM_SELL, 20) > 0.5)

    s = j.tool_shot("limits", w, lambda sh: rows(sh) == 4, 60)
    shutil.copy(s.png, os.path.join(j.args.out, "limits.png"))
    j.need(rows(s) == 4, "the window lists %d rows, not the 4 orders (day log: %s)" % (rows(s), p.day_log()[-6:]))
    demo = [colour_share(s, band(r, x[0] + 46, x[1]), LIM_DEMO, 20) for r in range(4)]
    j.check(demo[0] > 0.03 and max(demo[1:]) < 0.005, "the \"демо\" badge is not on the first row alone (%s)" % demo)
    sides = [(colour_share(s, band(r, x[1], x[2]), LIM_BUY, 20), colour_share(s, band(r, x[1], x[2]), LIM_SELL, 20))
             for r in range(4)]
    j.check([b > a for a, b in sides] == [False, True, False, False],
            "the sides are not buy, sell, buy, buy (BTC/USDT demo, 70000, 60000, then ETH/USDT): %s" % sides)
    ink = [max(max(q) for q in s.box(*band(r, x[5] + 4, x[6] - 4))) for r in range(4)]
    j.check(ink[1] < 0xC0 and ink[2] < 0xC0 and ink[0] > 0xC8 and ink[3] > 0xC8,
            "\"не открыта\" is not the dim text of the two BTC/USDT rows alone (brightest %s)" % ink)

    # "Снять" on the 70000 sell of BTC/USDT, the second row.
    before = len(json.loads(control(ctl, "/requests?prefix=/api/v3/order") or '{"requests": []}')["requests"])
    click(wc[0] + right - 38, wc[1] + top + row_h + row_h / 2)

    def cancels():
        text = control(ctl, "/requests?prefix=/api/v3/order")
        reqs = json.loads(text)["requests"][before:] if text else []
        return [r["path"] for r in reqs if r["method"] == "DELETE"]

    j.check(until(lambda: cancels(), 20), "\"Снять\" sent no cancel to the exchange")
    s = j.tool_shot("one-cancelled", w, lambda sh: rows(sh) == 3, 20)
    j.check(rows(s) == 3, "after \"Снять\" the window lists %d rows, not 3" % rows(s))
    sent = cancels()
    j.check(len(sent) == 1 and "orderId=22" in sent[0], "the exchange was asked to cancel %s, not order 22 alone" % sent)

    # "Снять все": the question, then Yes.
    click(wc[0] + right - 70, wc[1] + 10 + 14)
    box = p.window("Лимитки", 20)
    j.need(box, "\"Снять все\" asked nothing")
    said = p.texts("Лимитки")
    j.check("Снять все лимитки: 3?" in said, "the question reads %s" % said)
    key("y")
    if not p.gone("Лимитки", 5):
        key("Return")   # a box whose Yes takes no letter: the first button has the focus
    j.check(p.gone("Лимитки", 10), "the question stayed open")
    held = lambda: json.loads(control(ctl, "/state?account=" + api_key) or '{"orders": [0]}').get("orders")
    j.check(until(lambda: held() == [], 30), "the exchange still holds orders: %s" % held())
    j.check(until(lambda: day_log_has(p, "Снято заявок: 1"), 15), "the demo order was not cancelled")
    s = j.tool_shot("all-cancelled", w, lambda sh: rows(sh) == 0, 20)
    j.check(rows(s) == 0, "after \"Снять все\" the window still lists %d rows" % rows(s))
    j.check(p.close() == 0, "the program did not exit cleanly")
    j.check(re.search(r"^E 1 \d+ ", p.file_text("finsnap.txt"), re.M), "finsnap.txt has no Binance spot read: %r"
            % p.file_text("finsnap.txt")[:200])
    j.check("\tBinance: Spot\t" in p.file_text("finance.txt"), "finance.txt books no Binance spot capital: %r"
            % p.file_text("finance.txt")[:200])

    # A second start without the two files: the first minute step, with the
    # PnL window closed, reads the account and books the day.
    files = {n: (open(os.path.join(p.data, n), "rb").read() if n == "keys.dat" else p.file_text(n))
             for n in os.listdir(p.data) if os.path.isfile(os.path.join(p.data, n))}
    for n in ("finsnap.txt", "finance.txt"):
        files.pop(n, None)
    p = j.start(files)
    j.check(until(lambda: re.search(r"^E 1 \d+ ", p.file_text("finsnap.txt"), re.M) and
                  "\tBinance: Spot\t" in p.file_text("finance.txt"), 90),
            "the second start wrote no finsnap.txt or finance.txt (files: %s)" % sorted(os.listdir(p.data)))
    j.check(all(w["title"] != "Финрез — Vantrel Dovarin" for w in p.windows()), "the PnL window is open")
    j.check(p.close() == 0, "the program did not exit cleanly after the second start")



FIN_TITLE = "Финрез — Vantrel Dovarin"
FIN_HEAD, FIN_BTN, FIN_ROW_B = (0x35, 0x36, 0x3A), (0x3C, 0x40, 0x43), (0x33, 0x34, 0x38)
FIN_CANCEL, FIN_CAL_MINUS, FIN_GREEN, FIN_RED = (0xC5, 0x22, 0x1F), (0x5C, 0x1A, 0x1A), (0x34, 0xA8, 0x53), \
    (0xEA, 0x43, 0x35)


def fin_history(today, days=20):
    """finance.txt of the last weeks before today (a datetime.date, UTC):
    both Binance accounts read twice a day, one day in two a little lower,
    a deposit ten days ago; the last day ends at 100000 and 107000."""
    import datetime
    lines, prev = [], None
    for back in range(days, 0, -1):
        d = today - datetime.timedelta(days=back)
        key = d.isoformat()
        fut = 100000 - 40 * back + (60 if back % 2 else -35)
        spot = 107000 - 20 * back
        t0 = int(datetime.datetime(d.year, d.month, d.day, 9, tzinfo=datetime.timezone.utc).timestamp() * 1000)
        opened = prev or (fut - 50, spot - 10)
        lines.append("D\t%s\t%d\t0\t0" % (key, t0 + 8 * 3600000))
        lines.append("O\t%s\tBinance: Futures\t%.2f" % (key, opened[0]))
        lines.append("O\t%s\tBinance: Spot\t%.2f" % (key, opened[1]))
        lines.append("L\t%s\tBinance: Futures\t%.2f" % (key, fut))
        lines.append("L\t%s\tBinance: Spot\t%.2f" % (key, spot))
        lines.append("H\t%s\t%d\t%.2f" % (key, t0, opened[0] + opened[1]))
        lines.append("H\t%s\t%d\t%.2f" % (key, t0 + 8 * 3600000, fut + spot))
        prev = (fut, spot)
    d = today - datetime.timedelta(days=10)
    t = int(datetime.datetime(d.year, d.month, d.day, 12, tzinfo=datetime.timezone.utc).timestamp() * 1000)
    lines.append("M\t00000000000000a1\t%s\t%d\t0\t-\tBinance: Futures\t500\tUSD\t500" % (d.isoformat(), t))
    # The file's own order: day records, then operations, then history.
    order = {"D": 0, "O": 0, "L": 0, "M": 1, "H": 2}
    lines.sort(key=lambda l: order[l[0]])
    return "".join(l + "\r\n" for l in lines)


def fin_calendar_cells(today, width):
    """The PnL calendar's cell of today and the rows of the month in a PnL
    window of that client width (the calendar page unscrolled, its cards in
    the built-in order): (cell rectangle, the row the next month's first day
    takes)."""
    import calendar
    first = today.replace(day=1).weekday()
    days = calendar.monthrange(today.year, today.month)[1]
    c = (width - 32) / 7.0
    col, row = (first + today.day - 1) % 7, (first + today.day - 1) // 7
    top = 246 + row * 52
    return (16 + col * c + 2, top + 2, 16 + (col + 1) * c - 2, top + 50), (first + days) // 7


def fin_open(j, p):
    """The PnL window from the main window's menu item «Финрез»."""
    item = title_layout(MAIN_W, True, 1)["menu"][1]
    c = p.client
    w = p.window(FIN_TITLE, 1)
    if not w:
        click(c[0] + centre(item)[0], c[1] + centre(item)[1])
        w = p.window(FIN_TITLE, 20)
    j.need(w, "«Финрез» opened no PnL window")
    return w


def j_fin_run(j):
    """The PnL window over the scripted Binance account of limits_run, now
    live on futures too (two positions, three orders on futures, a coin on
    spot) and a finance.txt of the last weeks: the menu opens it; the
    capital page shows "ОБЩИЙ КАПИТАЛ" with the capital the reads booked
    (fin-capital.png); "▾  График капитала" folds the chart and a restart
    keeps it folded (finblocks.txt's F line); the portfolio lists the two
    positions and "Лимитки · 3", whose "Снять" cancels that order on the
    exchange (fin-portfolio.png); "Ввод" to Binance futures of 100 typed
    into "Сумма, $" adds the row and finance.txt's M line; a day of the
    calendar takes "-5" typed into "PnL дня вручную:" and Enter and turns
    red (fin-calendar.png); Esc ends the editing, a second Esc closes the
    window."""
    import datetime
    api_key, secret = "JFinAcct7Qz2Lm4", "Jfsec3Rw8Nb5Kd1Pt6Vy9Hc2Xg7Ms4Ea0"
    positions = [{"symbol": "BTCUSDT", "qty": "0.1", "entry": "60000"},
                 {"symbol": "ETHUSDT", "qty": "-1", "entry": "3200"}]
    # The account's orders are the futures side's: the spot side lists none.
    ctl, files = binance_account(j, api_key, secret, positions,
                                 [{"path": "/api/v3/openOrders", "method": "GET", "times": 0, "status": 200,
                                   "body": "[]"}])
    for sym, px in (("BTCUSDT", "65000"), ("ETHUSDT", "3100")):
        j.need(control(ctl, "/trade", {"symbol": sym, "price": px, "account": api_key}) is not None,
               "the private role took no trade")
    today = datetime.datetime.now(datetime.timezone.utc).date()
    files.update({"conns.txt": "BNF 1 16777215 01x Binance: Futures\nBNS 1 1733608 01x Binance: Spot\n",
                  "finance.txt": fin_history(today)})
    p = j.start(files)

    w = fin_open(j, p)
    wc = w["client"]
    cw, ch = wc[2] - wc[0], wc[3] - wc[1]
    x1 = cw - 16
    at = lambda x, y: (wc[0] + x, wc[1] + y)

    # The read of both accounts books today's capitals.
    def booked():
        text = p.file_text("finance.txt")
        vals = re.findall(r"^L\t%s\tBinance: (?:Futures|Spot)\t([-0-9.e+]+)\r?$" % today.isoformat(), text, re.M)
        return [float(v) for v in vals] if len(vals) == 2 else None

    j.check(until(booked, 90), "the read booked no capitals of today: %r" % p.file_text("finance.txt")[-300:])
    total = sum(booked() or [0])
    j.check(abs(total - (100600 + 100600 + 6500)) < 1, "today's capitals %s, not futures and spot of the "
            "scripted account (100600 + 100600 + 0.1 BTC at 65000)" % booked())
    s = j.tool_shot("capital", w, lambda sh: sh.text_pixels(16, 106, 400, 146) > 80, 30)
    shutil.copy(s.png, os.path.join(j.args.out, "fin-capital.png"))
    j.check(s.text_pixels(16, 86, 300, 106) > 20, "no \"ОБЩИЙ КАПИТАЛ\" caption")
    j.check(s.text_pixels(16, 106, 400, 146) > 80, "no capital under \"ОБЩИЙ КАПИТАЛ\"")
    j.check(colour_share(s, (30, 340, 300, 362), FIN_BTN, 4) + colour_share(s, (30, 340, 300, 362),
                                                                            (0x1A, 0x73, 0xE8), 4) > 0.5,
            "the chart's range buttons are not under its header")

    # Fold the chart by its header; the exchanges' card moves up to its place.
    click(*at(200, 319))
    s = j.tool_shot("folded", w, lambda sh: colour_share(sh, (30, 340, 300, 362), FIN_HEAD, 4) > 0.5, 20)
    j.check(colour_share(s, (30, 340, 300, 362), FIN_HEAD, 4) > 0.5, "the chart did not fold")
    # file_text reads in text mode: CR LF comes as LF.
    j.check(until(lambda: re.search(r"^F cap\.chart$", p.file_text("finblocks.txt"), re.M), 10),
            "finblocks.txt has no F line: %r" % p.file_text("finblocks.txt"))
    j.check(p.close() == 0, "the program did not exit cleanly")

    # A restart keeps the fold.
    files = {n: (open(os.path.join(p.data, n), "rb").read() if n == "keys.dat" else p.file_text(n))
             for n in os.listdir(p.data) if os.path.isfile(os.path.join(p.data, n))}
    p = j.start(files)
    w = fin_open(j, p)
    wc = w["client"]
    s = j.tool_shot("restarted", w, lambda sh: colour_share(sh, (30, 340, 300, 362), FIN_HEAD, 4) > 0.5, 30)
    j.check(colour_share(s, (30, 340, 300, 362), FIN_HEAD, 4) > 0.5, "after the restart the chart is not folded")

    # The portfolio: two position cards, the long one (BTC, the larger) first.
    click(*at(16 + 130 + 62, 25))
    cards = lambda sh: [colour_share(sh, (20, t + 32, x1 - 20, t + 54), FIN_ROW_B, 6) > 0.4 for t in (226, 288, 350)]
    s = j.tool_shot("positions", w, lambda sh: cards(sh) == [True, True, False], 30)
    j.check(cards(s) == [True, True, False], "the positions tab shows cards %s, not two" % cards(s))
    j.check(colour_share(s, (276, 230, 376, 252), FIN_GREEN, 40) > 0.02 and
            colour_share(s, (276, 292, 376, 314), FIN_RED, 40) > 0.02, "not ▲ Long then ▼ Short")
    shutil.copy(s.png, os.path.join(j.args.out, "fin-portfolio-positions.png"))

    # "Лимитки · 3": three rows, each with its "Снять".
    click(*at(16 + 170 + 82, 68))
    cancels = lambda sh: sum(1 for k in range(5) if colour_share(sh, (x1 - 70, 260 + 44 * k + 12, x1 - 16,
                                                                      260 + 44 * k + 32), FIN_CANCEL, 30) > 0.3)
    s = j.tool_shot("orders", w, lambda sh: cancels(sh) == 3, 30)
    j.check(cancels(s) == 3, "the limit-orders tab shows %d \"Снять\", not 3" % cancels(s))
    shutil.copy(s.png, os.path.join(j.args.out, "fin-portfolio.png"))
    before = len(json.loads(control(ctl, "/requests?prefix=/fapi/v1/order") or '{"requests": []}')["requests"])
    click(*at(x1 - 43, 260 + 88 + 22))   # the third row: BTCUSDT sell 70000

    def deletes():
        text = control(ctl, "/requests?prefix=/fapi/v1/order")
        reqs = json.loads(text)["requests"][before:] if text else []
        return [r["path"] for r in reqs if r["method"] == "DELETE"]

    j.check(until(lambda: deletes(), 20), "\"Снять\" sent no cancel to the exchange")
    sent = deletes()
    j.check(len(sent) == 1 and "orderId=22" in sent[0], "the exchange was asked to cancel %s, not order 22" % sent)
    held = lambda: [o.get("id") for o in json.loads(control(ctl, "/state?account=" + api_key) or '{"orders": []}')
                    .get("orders", [])]
    j.check(until(lambda: sorted(held()) == ["11", "21"], 20), "the exchange holds orders %s" % held())
    s = j.tool_shot("one-cancelled", w, lambda sh: cancels(sh) == 2, 90)
    j.check(cancels(s) == 2, "after \"Снять\" the tab shows %d rows, not 2" % cancels(s))

    # The balances of the spot side: USDT and the coin of the long position.
    click(*at(16 + 340 + 82, 68))
    rows = lambda sh: sum(1 for k in range(4) if sh.text_pixels(72, 156 + 30 * k, 236, 178 + 30 * k) > 10)
    s = j.tool_shot("balances", w, lambda sh: rows(sh) == 2, 10)
    j.check(rows(s) == 2, "the balances tab lists %d coins, not USDT and BTC" % rows(s))

    # The exchanges: both accounts read.
    click(*at(16 + 520 + 62, 25))
    s = j.tool_shot("exchanges", w, lambda sh: sh.text_pixels(72, 108, 500, 130) > 10, 10)
    j.check(s.text_pixels(72, 108, 500, 130) > 10 and s.text_pixels(72, 158, 500, 180) > 10,
            "the exchanges page shows no read of the two accounts")

    # Money: a deposit of 100 to Binance futures.
    click(*at(16 + 390 + 62, 25))
    j.tool_shot("money", w)
    click(*at(16 + 47, 96))         # "Ввод"
    click(*at(16 + 124, 132))       # the first account: Binance futures
    click(*at(16 + 170, 200))       # "Сумма, $"
    time.sleep(0.3)
    type_text("100")
    click(*at(16 + 305, 200))       # "Добавить"
    op = lambda: re.search(r"^M\t[0-9a-f]{16}\t%s\t\d+\t0\t-\tBinance: Futures\t100\tUSD\t100$" % today.isoformat(),
                           p.file_text("finance.txt"), re.M)
    j.check(until(op, 10), "finance.txt holds no M line of the deposit: %r" % p.file_text("finance.txt")[-300:])
    s = j.tool_shot("deposit", w, lambda sh: colour_share(sh, (126, 260, 200, 280), FIN_GREEN, 40) > 0.03, 10)
    j.check(colour_share(s, (126, 260, 200, 280), FIN_GREEN, 40) > 0.03 and s.text_pixels(346, 258, 700, 282) > 20,
            "no row \"Ввод 100.00 $ → Binance: Futures\" on top of the list")

    # The calendar: today's cell takes a manual PnL of -5.
    click(*at(16 + 260 + 62, 25))
    cell, last_row = fin_calendar_cells(today, cw)
    mid = ((cell[0] + cell[2]) / 2, (cell[1] + cell[3]) / 2)
    j.tool_shot("calendar-start", w)
    click(*at(*mid))
    bars = 246 + (last_row + 1) * 52 + 12 + 10
    # The day card: its header, the capital line, two accounts, the deposit.
    box_top = bars + 170 + 32 + 26 + 22 + 2 * 22 + 22 + 6
    notches = max(0, int((box_top - (ch - 120)) // 60) + 1)
    hover(*at(cw / 2, ch / 2))
    for _ in range(notches):
        xdo("click", "5")
    box = (176, box_top - 60 * notches, 296, box_top - 60 * notches + 28)
    time.sleep(0.5)
    click(*at(236, box[1] + 14))
    time.sleep(0.3)
    key("minus")
    type_text("5")
    key("Return")
    manual = lambda: re.search(r"^D\t%s\t\d+\t1\t" % today.isoformat(), p.file_text("finance.txt"), re.M)
    j.check(until(manual, 10), "finance.txt has no manual day of today: %r" % p.file_text("finance.txt")[:300])
    for _ in range(notches):
        xdo("click", "4")
    s = j.tool_shot("calendar", w, lambda sh: colour_share(sh, cell, FIN_CAL_MINUS, 12) > 0.3, 20)
    shutil.copy(s.png, os.path.join(j.args.out, "fin-calendar.png"))
    j.check(colour_share(s, cell, FIN_CAL_MINUS, 12) > 0.3, "today's cell did not turn to a minus day")
    j.check(colour_share(s, (cell[0], cell[1] + 18, cell[2], cell[3]), FIN_RED, 40) > 0.005, "no red -5.00 in the cell")

    # Esc ends the editing; the second closes the window. The day card has
    # the line of the manual correction now: its box is 22 px lower.
    for _ in range(notches):
        xdo("click", "5")
    time.sleep(0.5)
    click(*at(236, box[1] + 22 + 14))
    edge = (180, box[1] + 22 - 1, 292, box[1] + 22 + 2)
    s = j.tool_shot("editing", w, lambda sh: colour_share(sh, edge, (0x1A, 0x73, 0xE8), 40) > 0.3, 10)
    j.check(colour_share(s, edge, (0x1A, 0x73, 0xE8), 40) > 0.3, "a click on the box started no editing")
    key("Escape")
    time.sleep(0.5)
    j.check(p.window(FIN_TITLE, 2), "the first Esc closed the window while a field was edited")
    key("Escape")
    j.check(p.gone(FIN_TITLE, 10), "the second Esc left the window open")
    j.check(p.close() == 0, "the program did not exit cleanly")

# ---- the Telegram bot: the token on the program page, the notices of fills

TG_TOKEN = "123456789:AAjourneyTOKENjourneyTOKEN77"
TEXT_RGB, DIM_RGB = (0xE8, 0xEA, 0xED), (0x9A, 0xA0, 0xA6)


def tg_role():
    """Ports of the local Bot API server and its bot's name; Stop without it."""
    port, ctl = (int(os.environ.get(n, "0") or 0) for n in ("VD_TG_PORT", "VD_TG_CONTROL"))
    if not port or not ctl:
        raise Stop("the local Bot API server is not running (run under tests/servers/harness.py)")
    return port, ctl, os.environ.get("VD_TG_BOT", "")


def tg_requests(ctl, method):
    text = control(ctl, "/requests?method=" + method)
    return json.loads(text)["requests"] if text else []


def ink_rows(s, box, level=200):
    """Rows of the box holding a pixel at least that bright (the text colour's
    glyph cores; the dim colour's stay below)."""
    l, t, r, b = box
    return [y for y in range(int(t), int(b)) if any(max(q) >= level for q in s.box(l, y, r, y + 1))]


def tg_card(j, p):
    """The settings window on "Программа" → "Telegram-бот" as a user gets
    there: the section, then its fifth tab (found by the tabs' colour). The
    window, its client area and a shot of the card."""
    s = open_settings(j, p)
    sc = s["client"]
    click(sc[0] + 100, sc[1] + 54 + 34 * 6 + 15)   # "Программа"

    def tab_runs(sh):
        runs, x, inside = [], 199, False
        while x < sc[2] - sc[0] - 12:   # the tabs' tops, above their labels
            on = near_rgb(sh.px(x, 52), BTN, 10) or near_rgb(sh.px(x, 52), ACCENT, 12)
            if on and not inside:
                runs.append(x)
            inside = on
            x += 1
        return runs

    # A shot may catch the section half drawn: the shots go on until all its
    # tabs show (or the wait ends).
    tabs = j.tool_shot("program", s, lambda sh: near_rgb(sh.px(205, 52), ACCENT, 12) and len(tab_runs(sh)) >= 5)
    runs = tab_runs(tabs)
    j.need(len(runs) >= 5, "the program section shows %d tabs, not five" % len(runs))
    click(sc[0] + runs[4] + 20, sc[1] + 63)   # "Telegram-бот"
    card = j.tool_shot("tg-card", s, lambda sh: near_rgb(sh.px(runs[4] + 6, 52), ACCENT, 12))
    return s, sc, card


def j_tg_token(j):
    """"Настройки" → "Программа" → "Telegram-бот": a token typed into "Токен
    бота" shows as bullets, Enter stores it (the journal says so, the field
    shows nothing of it), the bot switches itself on and the state line turns
    to "работает" once the local Bot API server answered getMe and getUpdates
    with that token; "Получить код" then shows the code and its minutes."""
    port, ctl, bot = tg_role()
    j.need(control(ctl, "/reset", {}) is not None, "the Bot API server takes no reset")
    hosts = HOSTS + "api.telegram.org localhost:%d\n" % port
    layout = "v 1\r\n" + panel_line(7) + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start({"layout.txt": layout, "hosts.txt": hosts})
    s, sc, card = tg_card(j, p)
    field = (346, 158, 450, 182)        # "Токен бота" from X + 130 (the card's X is 212), left of the caret
    status = (212, 190, 700, 214)       # "Состояние: …"
    j.check(not ink_rows(card, status), "the state line is in the text colour before any token")
    click(sc[0] + 400, sc[1] + 170)
    type_text(TG_TOKEN)
    # Until the typed token shows as bullets (a shot may catch a frame of
    # the typing); one still in clear after the wait fails the check below.
    typed = j.tool_shot("tg-typed", s, lambda sh: 0 < len(ink_rows(sh, field, 180)) <= 6)
    rows = ink_rows(typed, field, 180)
    j.check(rows and len(rows) <= 6, "the typed token shows %d rows of ink, not bullets" % len(rows))
    key("Return")
    j.check(until(lambda: day_log_has(p, "Telegram-бот: токен сохранён (только на этом компьютере)"), 15),
            "Enter stored no token (day log: %s)" % p.day_log()[-4:])

    def asked(method):
        return [r for r in tg_requests(ctl, method) if r["token"] == TG_TOKEN]

    j.check(until(lambda: asked("getMe") and asked("getUpdates"), 30),
            "the bot asked the Bot API nothing with the token (getMe %d, getUpdates %d)"
            % (len(tg_requests(ctl, "getMe")), len(tg_requests(ctl, "getUpdates"))))
    working = j.tool_shot("tg-working", s, lambda sh: len(ink_rows(sh, status)) > 0, 30)
    j.check(ink_rows(working, status), "the state line did not turn to \"работает\"")
    j.check(not ink_rows(working, field, 180), "the token field still shows ink after Enter")
    j.check(day_log_has(p, "Telegram-бот: связь напрямую"), "no \"Telegram-бот: связь напрямую\" in the day log")
    j.check("on 1\n" in p.file_text("tgbot.txt"), "tgbot.txt: %r" % p.file_text("tgbot.txt"))
    code_box = (426, 290, 542, 318)      # the code, from X + 214 of the second card
    j.check(not ink_rows(working, code_box), "a code shows before \"Получить код\"")
    click(sc[0] + 312, sc[1] + 304)      # "Получить код"
    code = j.tool_shot("tg-code", s, lambda sh: len(ink_rows(sh, code_box)) >= 8)
    cols = [x for x in range(code_box[0], code_box[2]) if any(max(q) >= 200 for q in code.box(x, 290, x + 1, 318))]
    j.check(len(ink_rows(code, code_box)) >= 8 and cols and 40 <= cols[-1] - cols[0] <= 110,
            "\"Получить код\" shows no code of six digits (ink %d rows, %s columns wide)"
            % (len(ink_rows(code, code_box)), cols[-1] - cols[0] if cols else 0))
    j.check(code.text_pixels(546, 290, sc[2] - sc[0] - 24, 318) > 30, "no minutes beside the code")
    j.check(p.close() == 0, "the program did not exit cleanly")
    leaked = [f for f in tg_files(p.data) if TG_TOKEN.encode() in tg_bytes(f)]
    j.check(not leaked, "the token lies in the clear in %s" % leaked)


def tg_files(root):
    return [os.path.join(d, f) for d, _, names in os.walk(root) for f in names]


def home_watch():
    """Ports of the scripted home server (data role, control); Stop without it."""
    port, ctl = (int(os.environ.get(n, "0") or 0) for n in ("VD_HOME_PORT", "VD_HOME_CONTROL"))
    if not port or not ctl:
        raise Stop("the scripted home server is not running (run under tests/servers/harness.py)")
    return port, ctl


def watch_calls(ctl):
    """The argument objects of the "hb" calls the data role received, in order."""
    text = control(ctl, "/log?role=data")
    calls = []
    for f in (json.loads(text)["frames"] if text else []):
        try:
            m = json.loads(f)
        except ValueError:
            continue
        if isinstance(m, dict) and m.get("fn") == "hb":
            calls.append(m.get("a") or {})
    return calls


def tg_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def j_tg_notices(j):
    """A bot linked to chat 4242 (tgbot.txt, the token sealed in keys.dat): a
    message from another Telegram user gets no answer, and a demo fill made
    with a hot key reaches the Bot API as one sendMessage to 4242, "✅
    Исполнение · <b>…</b> · позиция …", a few seconds after it. No file of
    the data folder and no log holds the token. The server watch is on: the
    home server's data role gets an "hb" call with the token, the chat and
    the minutes at the start, and one with "off" at the close."""
    port, ctl, bot = tg_role()
    j.need(control(ctl, "/reset", {}) is not None, "the Bot API server takes no reset")
    home_port, home_ctl = home_watch()
    j.need(control(home_ctl, "/reset", {}) is not None, "the home role takes no reset")
    j.need(control(home_ctl, "/script", {"role": "data", "conns": [{"replies": {"hb": {"r": {}}}}]}),
           "the home role takes no script")
    files = {"tgbot.txt": "on 1\nchat 4242\nuser @trader\nnotify 1 1 1 1\nreport 0 1260 0\nhb 1 5\nroute -2\npin - -\n",
             "keys.dat": sealed_keys(j, "tgbot.token\t%s\n" % TG_TOKEN),
             "servers.txt": "told data localhost:%d\n" % home_port}
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    p, wsc = start_demo(j, [agg_trade(1, "99.5", "0.5")], ["T 0 1 7"], ladder, files,
                        extra_hosts="api.telegram.org localhost:%d\n" % port)

    def polls_past(update_id):
        for r in tg_requests(ctl, "getUpdates"):
            m = re.search(r"offset=(\d+)", r["query"])
            if r["token"] == TG_TOKEN and m and int(m.group(1)) > update_id:
                return True
        return False

    j.need(until(lambda: tg_requests(ctl, "getUpdates"), 60), "the linked bot never polled the Bot API")
    stranger = {"update_id": 501, "message": {"message_id": 3, "text": "привет, бот",
                                              "from": {"id": 9999, "is_bot": False, "first_name": "Чужой"},
                                              "chat": {"id": 9999, "type": "private"}}}
    j.need(control(ctl, "/push", {"updates": [stranger]}) is not None, "the Bot API server took no update")
    j.need(until(lambda: polls_past(501), 60), "the bot never confirmed the stranger's message")
    label = "BNF BTC/USDT"
    demo_buy_at_bid(j, p, label)
    j.need(control(wsc, "/release", {"tag": "jtrades", "name": "fill"}), "the trade replay took no release")
    j.need(until(lambda: day_log_has(p, "Исполнено BUY %s 0.5 @ 99.9" % label), 30),
           "the trade of 0.5 at 99.5 filled no demo order")
    filled = day_log_time(p, "Исполнено BUY %s 0.5 @ 99.9" % label)

    def notices():
        return [r for r in tg_requests(ctl, "sendMessage") if (r.get("json") or {}).get("chat_id") == 4242]

    j.check(until(notices, 20), "no sendMessage to 4242 after the fill")
    sent = notices()
    text = (sent[0].get("json") or {}).get("text", "") if sent else ""
    j.check(len(sent) == 1, "%d messages to 4242, not one: %s" % (len(sent), [r["body"] for r in sent]))
    j.check(text.startswith("✅ Исполнение · <b>%s</b> · позиция 0.5 @ 99.9" % label), "the notice reads %r" % text)
    if sent:
        late = sent[0]["at_ms"] / 1000.0 - filled
        j.check(late < 8, "the notice came %.1f s after the fill" % late)
        j.check(sent[0]["token"] == TG_TOKEN, "the notice went with another token")
    j.shot("tg-filled", p.client)
    to_stranger = [r for r in tg_requests(ctl, "sendMessage") if (r.get("json") or {}).get("chat_id") == 9999]
    j.check(not to_stranger, "the stranger got an answer: %s" % [r["body"] for r in to_stranger])
    want = {"tok": TG_TOKEN, "chat": 4242, "min": 5}

    def watched(off):
        return [c for c in watch_calls(home_ctl)
                if all(c.get(k) == v for k, v in want.items()) and c.get("off") is off]

    j.check(until(lambda: watched(False), 30), "the server watch made no call: %s" % watch_calls(home_ctl))
    j.check(not watched(True), "the watch was told to stop before the close")
    j.check(p.close() == 0, "the program did not exit cleanly")
    j.check(watched(True), "the close told the server watch nothing: %s" % watch_calls(home_ctl)[-2:])
    leaked = [f for f in tg_files(p.data) if TG_TOKEN.encode() in tg_bytes(f)]
    j.check(not leaked, "the token lies in the clear in %s" % leaked)



TG_PIN_SALT = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"


def j_tg_dialogue(j):
    """A bot linked to chat 4242 with a PIN, a demo ladder of BNF:BTCUSDT whose
    algorithm comes back on after the start, and a demo position: "/pos"
    answers the positions with the demo line, "/pnl" the algorithms' results;
    "/offall" asks "✅ Да" / "✖ Отмена", "✅ Да" asks the PIN, a wrong PIN
    leaves 4 tries, the right one is deleted from the chat and switches the
    algorithm off; the same "✅ Да" again is stale; another user's button is
    only answered; "/screen" and the ladder's button send its picture as a
    PNG of the ladder's size."""
    port, ctl, bot = tg_role()
    j.need(control(ctl, "/reset", {}) is not None, "the Bot API server takes no reset")
    pin_hash = hashlib.sha256((TG_PIN_SALT + "2468").encode()).hexdigest()
    algo = "50000 0 1 0.5 1 1 1 1 100 0 0 0 0 20 1 0 2 3 0.5 1 3 0 5 0 8 0 12 0 16 0 20 0 0 5 5000 20 1 0"
    files = {"tgbot.txt": "on 1\nchat 4242\nuser @trader\nnotify 1 1 1 1\nreport 0 1260 0\nhb 0 5\nroute -2\n"
                          "pin %s %s\n" % (TG_PIN_SALT, pin_hash),
             "keys.dat": sealed_keys(j, "tgbot.token\t%s\n" % TG_TOKEN),
             "algos.txt": "BNF:BTCUSDT %s\n" % algo,
             "algo_run.txt": "BNF:BTCUSDT\n"}
    ladder = panel_line(7).replace("panel 7 - ", "panel 7 BNF:BTCUSDT ")
    p, wsc = start_demo(j, [agg_trade(1, "99.5", "0.5")], ["T 0 1 7"], ladder, files,
                        extra_hosts="api.telegram.org localhost:%d\n" % port)
    j.need(until(lambda: tg_requests(ctl, "getUpdates"), 60), "the linked bot never polled the Bot API")
    j.need(until(lambda: day_log_has(p, "вкл. снова после запуска программы на BNF:BTCUSDT"), 30),
           "the algorithm of algo_run.txt did not come back on (day log: %s)" % p.day_log()[-4:])
    label = "BNF BTC/USDT"
    demo_buy_at_bid(j, p, label)
    j.need(control(wsc, "/release", {"tag": "jtrades", "name": "fill"}), "the trade replay took no release")
    j.need(until(lambda: day_log_has(p, "Исполнено BUY %s 0.5 @ 99.9" % label), 30),
           "the trade of 0.5 at 99.5 filled no demo order")
    ids = {"update": 600, "message": 20}

    def push(update):
        ids["update"] += 1
        update["update_id"] = ids["update"]
        j.need(control(ctl, "/push", {"updates": [update]}) is not None, "the Bot API server took no update")

    def say(text, sender=4242):
        ids["message"] += 1
        push({"message": {"message_id": ids["message"], "text": text,
                          "from": {"id": sender, "is_bot": False, "first_name": "Трейдер"},
                          "chat": {"id": sender, "type": "private"}}})
        return ids["message"]

    def press(data, sender=4242):
        push({"callback_query": {"id": "cb%d" % ids["update"], "data": data,
                                 "from": {"id": sender, "is_bot": False, "first_name": "Трейдер"},
                                 "message": {"message_id": 5, "chat": {"id": sender, "type": "private"}}}})

    def sent(chat=4242):
        return [r.get("json") or {} for r in tg_requests(ctl, "sendMessage")
                if (r.get("json") or {}).get("chat_id") == chat]

    def answer(pred, what, seconds=30):
        """The first message to 4242 after those seen so far that pred takes."""
        seen = len(sent())
        found = []

        def look():
            found[:] = [m for m in sent()[seen:] if pred(m.get("text", ""))]
            return found

        j.check(until(look, seconds), "%s: no such answer; the bot said %s"
                % (what, [m.get("text", "")[:80] for m in sent()[seen:]]))
        return found[0] if found else {}

    seen_before = len(sent())
    say("/pos")
    pos = answer(lambda t: t.startswith("<b>Позиции и балансы</b>"), "/pos")
    j.check(sent()[seen_before].get("text") == "Читаю счета бирж…", "/pos did not say first that it reads")
    j.check("\n\n<b>Демо</b>: " in pos.get("text", "") and " · позиций 1" in pos.get("text", ""),
            "/pos shows no demo line with the position: %r" % pos.get("text"))
    say("/pnl")
    answer(lambda t: t.startswith("<b>Результаты алгоритмов</b> (закрытые сделки)"), "/pnl")
    say("/offall")
    ask = answer(lambda t: t.startswith("Подтвердите: "), "/offall")
    j.check(ask.get("text") == "Подтвердите: <b>выключить все алгоритмы (1) и снять их заявки</b>?",
            "the confirmation reads %r" % ask.get("text"))
    row = ((ask.get("reply_markup") or {}).get("inline_keyboard") or [[]])[0]
    datas = [b.get("callback_data", "") for b in row]
    j.need(len(row) == 2 and [b.get("text") for b in row] == ["✅ Да", "✖ Отмена"] and datas[0].startswith("ok:"),
           "the confirmation's buttons are %s" % row)
    press(datas[0])
    answer(lambda t: t == "Введите PIN (сообщение с ним бот удалит):", "✅ Да")
    say("1111")
    answer(lambda t: t == "Неверный PIN — ещё попыток: 4", "the wrong PIN")
    right = say("2468")
    answer(lambda t: t == "⛔ Выключены все алгоритмы: 1 (их заявки сняты)", "the right PIN")
    deleted = [r.get("json") or {} for r in tg_requests(ctl, "deleteMessage")]
    j.check([d.get("message_id") for d in deleted] == [right - 1, right],
            "deleteMessage took %s, not both PIN messages" % deleted)
    j.check(until(lambda: day_log_has(p, "Алгоритмы выключены из Telegram (все)"), 10),
            "the day log names no switch-off from Telegram")
    press(datas[0])
    answer(lambda t: t == "Это подтверждение устарело — начните снова.", "the second ✅ Да")
    answered = len(tg_requests(ctl, "answerCallbackQuery"))
    mine = len(sent())
    press("off:7", 9999)
    press("ok:" + datas[0][3:], 9999)
    j.check(until(lambda: len(tg_requests(ctl, "answerCallbackQuery")) >= answered + 2, 20),
            "the stranger's buttons were not answered")
    say("/pnl")   # the next answer to 4242 comes after the stranger's presses
    answer(lambda t: t.startswith("<b>Результаты алгоритмов</b>"), "/pnl after the stranger")
    j.check(len(sent()) == mine + 1, "the stranger's buttons made the bot say %s" % [m.get("text") for m in sent()[mine:]])
    j.check(not sent(9999), "the stranger got an answer: %s" % sent(9999))
    j.check(not [t for t in (m.get("text", "") for m in sent()) if "</b> выкл. · " in t],
            "the algorithm's own notice of the switch-off reached the chat beside the bot's reply")
    # "/screen": a button for the ladder, and its press sends the ladder's
    # picture as a PNG of the leaf's size (96 DPI: one pixel a DIP, even sides).
    say("/screen")
    pick = answer(lambda t: t == "Скрин какого стакана?", "/screen")
    buttons = [b for row in ((pick.get("reply_markup") or {}).get("inline_keyboard") or []) for b in row]
    shots = [b.get("callback_data", "") for b in buttons if b.get("callback_data", "").startswith("sc:")]
    j.need(shots, "the ladder choice has no \"sc:\" button: %s" % buttons)
    press(shots[0])
    photos = until(lambda: tg_requests(ctl, "sendPhoto"), 30)
    j.need(photos, "the ladder's button sent no photo")
    photo = photos[0]
    form = photo.get("form") or {}
    fields = dict(form.get("fields") or [])
    j.check(fields.get("chat_id") == "4242" and fields.get("caption", "").startswith("<b>"),
            "the photo's form fields are %s" % form.get("fields"))
    body = base64.b64decode(photo.get("body_b64") or "")
    at = body.find(b"\x89PNG\r\n\x1a\n")
    j.need(at >= 0 and body[at + 12:at + 16] == b"IHDR", "the photo's file is no PNG")
    width, height = struct.unpack(">II", body[at + 16:at + 24])
    c = p.client
    bar = title_layout(MAIN_W, True, 1)["height"]
    want = ((c[2] - c[0]) & ~1, (c[3] - c[1] - bar) & ~1)
    j.check(abs(width - want[0]) <= 2 and abs(height - want[1]) <= 2,
            "the PNG is %dx%d, not the ladder leaf's %dx%d" % (width, height, want[0], want[1]))
    end = body.find(b"IEND", at)
    if end > 0:
        with open(os.path.join(j.args.out, "tg-ladder-shot.png"), "wb") as f:
            f.write(body[at:end + 8])
    j.shot("tg-dialogue", p.client)
    j.check(p.close() == 0, "the program did not exit cleanly")


def replay_fixture(path, t0, symbol="BTCUSDT", coin="BTC"):
    """An hour file of BNF:BTCUSDT (or another symbol; the format's second
    writer) whose one block opens at t0 with a book of best bid 99.9 and ask
    100.3, the scripted exchange's, then holds a trade a second for a
    minute."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "replay"))
    import rtr_format as rf
    base = 999   # price steps of 0.1
    raw = bytearray()
    rf.put_zig(raw, base)
    raw.append(1)
    rf.put_varint(raw, 0)
    prev = base
    for side in ([(999 - i, 3 + i) for i in range(20)], [(1003 + i, 2 + i) for i in range(20)]):
        rf.put_varint(raw, len(side))
        for px, q in side:
            rf.put_zig(raw, px - prev)
            rf.put_varint(raw, q)
            prev = px
    trade = base
    for k in range(60):
        px = 1003 if k % 2 else 999
        raw.append(3)
        rf.put_varint(raw, 1000)
        rf.put_varint(raw, (rf.zig(px - trade) << 1) | (k % 2))
        rf.put_varint(raw, 1 + k % 5)
        rf.put_zig(raw, 0)
        trade = px
    raw = bytes(raw)
    packed = rf.pack(raw)
    out = rf.header("BNF", symbol, coin, "USDT", 0.1, 0.001, 0.1, 0.001, 100.0)
    out += rf.block_head(t0, t0 + 60000, len(raw), len(packed), 3) + packed
    with open(path, "wb") as f:
        f.write(out)


def j_replay_open(j):
    """A recording of BNF:BTCUSDT from this hour in the data folder (written
    by the format's second writer): a right click on the ladder's ⏺ opens a
    trading window, its tab "⏪ BTC <dd.mm>", whose ladder shows the recorded
    book (replay.png)."""
    p = replay_opened(j)[0]
    j.check(p.close() == 0, "the program did not exit cleanly")


def replay_opened(j):
    """The steps of replay_open: the program, its replay window (a dict of
    windows()) once its ladder showed the recorded book, and the start of
    the recording (s since 1970; it spans a minute)."""
    import trade_run as tr   # it imports this module: only once it is loaded
    import ladder_run as lr
    ports = servers()
    lr.script_exchange(ports)
    retro = os.path.join(j.args.out, "replay_open-retro")
    shutil.rmtree(retro, ignore_errors=True)
    now = time.time()
    hour = int(now // 3600 * 3600)
    # Early in an hour the recording opens in it; later it ends a minute
    # after the hour's start either way.
    t0 = max(hour, int(now) - 300)
    day = os.path.join(retro, time.strftime("%Y-%m-%d", time.localtime(t0)))
    os.makedirs(day)
    replay_fixture(os.path.join(day, "BNF_BTCUSDT_%s.rtr" % time.strftime("%H", time.localtime(t0))), t0 * 1000)
    tab = "⏪ BTC " + time.strftime("%d.%m", time.localtime(t0))
    one = panel_line(7).replace("panel 7 - 1 ", "panel 7 BNF:BTCUSDT 1 ")
    layout = "v 1\r\n" + one + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start(tr.demo_files(ports, layout), dirs={"retro": retro})
    c = p.client
    tr.book_there(j, ports)
    s, lad = tr.ladder_shot(j, c, "book", tr.book_shown, 30)
    j.need(lad is not None, "no ladder in the main window")
    shown = {(w["cls"], w["title"]) for w in p.windows()}
    # ⏺: the right half of the fifth button row at the top of the tape column.
    opened = []
    for _ in range(4):
        click(c[0] + lad.cluster_r + 36, c[1] + lad.top + 96, 3)
        opened = until(lambda: [w for w in p.windows() if (w["cls"], w["title"]) not in shown], 8, 0.5)
        if opened:
            break
    j.need(opened, "a right click on ⏺ opened no window (day log: %s)" % p.day_log()[-4:])
    # The window takes its tab's title with its first frame.
    titled = until(lambda: [w for w in p.windows() if (w["cls"], w["title"]) not in shown and tab in w["title"]],
                   20, 0.5)
    w = titled[0] if titled else opened[0]
    print("  replay window %r at %s" % (w["title"], w["rect"]), flush=True)
    j.check(tab in w["title"], "the replay window's title is %r, without its tab %r" % (w["title"], tab))
    rc = w["client"]
    move(rc[0] + (rc[2] - rc[0]) / 2, rc[1] + 10)
    s2, lad2 = tr.ladder_shot(j, rc, "replay", tr.book_shown, 30)
    j.check(lad2 is not None and tr.book_shown(lad2), "the replay window's ladder shows no recorded book")
    if s2 is not None:
        tr.keep(s2, os.path.join(j.args.out, "replay.png"))
    return p, w, t0


REPLAY_TITLE = "Ретроспектива — Vantrel Dovarin"
RW_GREEN = (48, 112, 67)   # "green" at 55 % over the scale's panel
RW_ACCENT = (0x1A, 0x73, 0xE8)


def mp4_frames(path):
    """The sample count, width and height of an MP4's one video track (its
    stsz and tkhd boxes), None when the boxes do not read."""
    import struct
    with open(path, "rb") as f:
        data = f.read()

    def walk(at, end, path):
        while at + 8 <= end:
            size, kind = struct.unpack(">I4s", data[at:at + 8])
            head = 8
            if size == 1:
                size = struct.unpack(">Q", data[at + 8:at + 16])[0]
                head = 16
            if size < head or at + size > end:
                return
            name = path + kind.decode("latin-1")
            yield name, at + head, at + size
            if kind in (b"moov", b"trak", b"mdia", b"minf", b"stbl"):
                yield from walk(at + head, at + size, name + "/")
            at += size

    boxes = {name: (body, end) for name, body, end in walk(0, len(data), "")}
    stsz, tkhd = boxes.get("moov/trak/mdia/minf/stbl/stsz"), boxes.get("moov/trak/tkhd")
    if not stsz or not tkhd:
        return None
    count = struct.unpack(">I", data[stsz[0] + 8:stsz[0] + 12])[0]
    width, height = struct.unpack(">II", data[tkhd[0] + 76:tkhd[0] + 84])
    return count, width >> 16, height >> 16


def replay_window_video(j, p, w, t0):
    """The video box again from the chosen stretch: "до" typed as 4 s after
    the recording's start, "x4", "Начать": the progress, then the file
    <coin>-USDT_<start>.mp4 in the Videos folder (here the data folder's,
    which the test run moves there) with 4 s x 30 / 4 frames of the ladder's size,
    and "…, готово" in the day log (video-done.png); a second one cancelled
    while it is made leaves no file and "…, отменено"."""
    rc = w["client"]
    cw = rc[2] - rc[0]
    R = cw - 14
    play = (R - 8 - 70, 517, R - 8 - 4, 547)
    click(rc[0] + play[0] - 60, rc[1] + 532)
    left = (cw - 560) / 2
    L, BR = left + 14, left + 560 - 14
    mid = (L + 110 + BR) / 2
    time.sleep(0.5)
    # "до": the right half of the stretch row, clicked right of its text
    # (the caret goes to its end) and emptied.
    click(rc[0] + BR - 8, rc[1] + 166)
    time.sleep(0.3)
    key(*["BackSpace"] * 24)
    type_text(time.strftime("%d.%m %H:%M:%S", time.localtime(t0 + 4)))
    bw = (BR - L - 110 - 12) / 4
    click(rc[0] + L + 110 + 3 * (bw + 4) + bw / 2, rc[1] + 200)   # "x4"
    time.sleep(0.3)
    s = j.tool_shot("video-set", w, lambda s: True, 5)
    click(rc[0] + BR - 175, rc[1] + 376)                            # "Начать"
    videos = os.path.join(p.data, "Vantrel")
    done = until(lambda: [l for l in p.day_log() if "Видео: кадров" in l], 60, 0.5)
    j.need(done, "\"Начать\" made no video (day log: %s)" % p.day_log()[-4:])
    print("  " + done[0].strip(), flush=True)
    s = j.tool_shot("video-done", w, lambda s: True, 5)
    if s is not None:
        shutil.copy(s.png, os.path.join(j.args.out, "video-done.png"))
    name = "BTC-USDT_" + time.strftime("%Y-%m-%d_%H-%M-%S", time.localtime(t0)) + ".mp4"
    path = os.path.join(videos, name)
    j.need(os.path.exists(path), "no %s in the Videos folder (it holds %s)" %
           (name, os.listdir(videos) if os.path.isdir(videos) else "nothing"))
    got = mp4_frames(path)
    want = 4 * 30 // 4
    # "как окно стакана": the main window's BTC ladder, in even pixels.
    j.check(got is not None and abs(got[0] - want) <= 1 and got[1] % 2 == 0 and got[2] % 2 == 0 and got[2] > 198,
            "the video holds %s frames and size, not %d frames of the ladder's size" % (got, want))
    if shutil.which("ffprobe"):
        out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                              "stream=codec_name,r_frame_rate,nb_read_frames", "-of", "csv=p=0", path],
                             capture_output=True, text=True).stdout.strip()
        j.check(out.startswith("h264,30/1,"), "ffprobe reads the video as %r" % out)
    j.check(done[0].rstrip().endswith(", готово"), "the video did not end done: %s" % done[0].strip())
    # A second video from 2 s in to the stretch's end at x0.5, cancelled
    # while it is made: no file, the day log's "отменено".
    click(rc[0] + play[0] - 60, rc[1] + 532)
    time.sleep(0.5)
    click(rc[0] + mid - 28, rc[1] + 166)   # "с", right of its text
    time.sleep(0.3)
    key(*["BackSpace"] * 24)
    type_text(time.strftime("%d.%m %H:%M:%S", time.localtime(t0 + 2)))
    click(rc[0] + BR - 8, rc[1] + 166)
    time.sleep(0.3)
    key(*["BackSpace"] * 24)
    type_text(time.strftime("%d.%m %H:%M:%S", time.localtime(t0 + 50)))
    click(rc[0] + L + 110 + bw / 2, rc[1] + 200)                    # "x0.5"
    time.sleep(0.3)
    click(rc[0] + BR - 175, rc[1] + 376)                            # "Начать"
    second = os.path.join(videos, "BTC-USDT_" + time.strftime("%Y-%m-%d_%H-%M-%S", time.localtime(t0 + 2)) + ".mp4")
    j.check(until(lambda: [l for l in p.day_log() if "Видео: начато" in l and l.rstrip().endswith(os.path.basename(second))],
                  20, 0.3), "the second video did not start (day log: %s)" % p.day_log()[-3:])
    time.sleep(1)
    click(rc[0] + BR - 55, rc[1] + 150)                             # "Отмена" of the running job
    ended = until(lambda: [l for l in p.day_log() if "Видео: кадров" in l][1:], 30, 0.5)
    j.check(ended and ended[0].rstrip().endswith(", отменено"), "the cancelled video ended %s" % ended)
    j.check(not os.path.exists(second), "the cancelled video left %s" % second)
    j.check(os.path.exists(path), "the cancel took the first video %s too" % path)


def j_replay_window(j):
    """Recordings of BNF:BTCUSDT and BNF:ETHUSDT from this hour in the data
    folder; "Ретроспектива" of the main menu opens the replay window, whose
    coin list shows both coins; a click on the first shows its week scale
    with this hour green on today's row (the bottom one) and its
    recordings table; a drag from the hour before over this one chooses
    both, the fine strip and "Выбрано: …" show the stretch, and "▶ Смотреть"
    opens the recording's replay window "⏪ BTC <dd.mm>"
    (replay-window.png)."""
    import trade_run as tr   # it imports this module: only once it is loaded
    import ladder_run as lr
    ports = servers()
    lr.script_exchange(ports)
    retro = os.path.join(j.args.out, "replay_window-retro")
    shutil.rmtree(retro, ignore_errors=True)
    now = time.time()
    t0 = max(int(now // 3600 * 3600), int(now) - 300)
    lt = time.localtime(t0)
    day = os.path.join(retro, time.strftime("%Y-%m-%d", lt))
    os.makedirs(day)
    hh = time.strftime("%H", lt)
    replay_fixture(os.path.join(day, "BNF_BTCUSDT_%s.rtr" % hh), t0 * 1000)
    replay_fixture(os.path.join(day, "BNF_ETHUSDT_%s.rtr" % hh), t0 * 1000, "ETHUSDT", "ETH")
    one = panel_line(7).replace("panel 7 - 1 ", "panel 7 BNF:BTCUSDT 1 ")
    layout = "v 1\r\n" + one + win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start(tr.demo_files(ports, layout), dirs={"retro": retro})
    c = p.client
    tl = title_layout(c[2] - c[0], True, 1)
    shown = {w["title"] for w in p.windows()}
    x, y = centre(tl["menu"][MENU.index("Ретроспектива")])
    click(c[0] + x, c[1] + y)
    w = p.window(REPLAY_TITLE, 20)
    j.need(w, "the main menu's \"Ретроспектива\" opened no replay window")
    rc = w["client"]
    cw = rc[2] - rc[0]
    # The left pane's coin rows (42 px from 162) and the right pane's scale.
    rows = [(10, 162 + 42 * k + 4, 290, 162 + 42 * (k + 1) - 4) for k in range(3)]

    def coins(s):
        return all(s.text_pixels(*rows[k], 60) > 20 for k in range(2)) and s.text_pixels(*rows[2], 60) == 0

    s = j.tool_shot("coins", w, coins, 30)
    j.need(coins(s), "the coin list does not show the two recorded coins alone")
    # Typing goes to the coin search: "eth" leaves one coin, Esc clears it.
    type_text("eth")
    one = lambda s: s.text_pixels(*rows[0], 60) > 20 and s.text_pixels(*rows[1], 60) == 0
    j.check(one(j.shot_until("search", rc, one, 20)), "typing \"eth\" did not leave one coin in the list")
    key("Escape")
    j.check(coins(j.shot_until("search-cleared", rc, coins, 20)), "Esc did not clear the coin search")
    click(rc[0] + 150, rc[1] + 183)
    L, R = 316, cw - 14
    grid = L + 70
    cell = (R - 8 - grid) / 24
    hour = lt.tm_hour
    today = 154 + 6 * 24

    def cell_box(row, h):
        return (int(grid + h * cell + 3), row + 5, int(grid + (h + 1) * cell - 3), row + 19)

    def scale(s):
        return colour_share(s, cell_box(today, hour), RW_GREEN, 40) > 0.5

    s = j.tool_shot("scale", w, scale, 20)
    j.need(scale(s), "the chosen coin's scale shows no green hour %s on today's row" % hh)
    j.check(s.text_pixels(L, 570 + 30, R, 570 + 52, 60) > 20, "the recordings table under the scale is empty")
    # The hour before this one: the last of the row above at midnight.
    prow, ph = (today, hour - 1) if hour > 0 else (today - 24, 23)
    b0, b1 = cell_box(prow, ph), cell_box(today, hour)
    press_drag(rc[0] + centre(b0)[0], rc[1] + centre(b0)[1], rc[0] + centre(b1)[0], rc[1] + centre(b1)[1])

    def chosen(s):
        return (colour_share(s, b0, RW_ACCENT, 40) > 0.5 and colour_share(s, b1, RW_ACCENT, 40) > 0.5 and
                colour_share(s, (L + 4, 390, R - 4, 408), RW_ACCENT, 40) > 0.3 and
                s.text_pixels(L + 10, 508, R - 300, 530, 60) > 20)

    s = j.tool_shot("stretch", w, chosen, 20)
    shutil.copy(s.png, os.path.join(j.args.out, "replay-window.png"))
    j.need(chosen(s), "the dragged two hours are not chosen on the scale and the strip")
    # "▶ Смотреть": the rightmost button of the chosen box, accent while valid.
    play = (R - 8 - 70, 517, R - 8 - 4, 547)
    j.check(colour_share(s, play, RW_ACCENT, 40) > 0.4, "\"▶ Смотреть\" is not highlighted with a stretch")
    # "🎬 Видео из отрезка", left of it: the video box "По времени" (its third
    # option of "Что"); Esc closes it again.
    click(rc[0] + play[0] - 60, rc[1] + 532)
    bl = (cw - 560) / 2 + 14
    by_time = (int(bl + 110 + 2 * ((560 - 28 - 110 - 8) / 3 + 4)) + 6, 122, int(bl + 560 - 28) - 6, 142)

    def box(s):
        return colour_share(s, by_time, RW_ACCENT, 40) > 0.4

    s = j.shot_until("video-box", rc, box, 20)   # the veil darkens the window's corner
    shutil.copy(s.png, os.path.join(j.args.out, "video-box.png"))
    j.check(box(s), "\"🎬 Видео из отрезка\" opened no video box \"По времени\"")
    key("Escape")
    j.check(j.tool_shot("video-box-gone", w, lambda s: not box(s), 20) and p.window(REPLAY_TITLE, 5),
            "Esc did not close the video box, or closed the replay window")
    replay_window_video(j, p, w, t0)
    shown = {x["title"] for x in p.windows()}
    click(rc[0] + (play[0] + play[2]) / 2, rc[1] + (play[1] + play[3]) / 2)
    tab = "⏪ BTC " + time.strftime("%d.%m", lt)
    opened = until(lambda: [x for x in p.windows() if x["title"] not in shown and tab in x["title"]], 20, 0.5)
    j.check(opened, "\"▶ Смотреть\" opened no replay of the stretch (day log: %s)" % p.day_log()[-4:])
    j.check(p.close() == 0, "the program did not exit cleanly")


JOURNEYS = [
    ("tab_dock", j_tab_dock),
    ("notes_f6", j_notes_f6),
    ("rename_hotkey", j_rename_hotkey),
    ("screener_settings", j_screener_settings),
    ("colour_pick", j_colour_pick),
    ("plus_tab", j_plus_tab),
    ("panel_menu", j_panel_menu),
    ("tool_rect", j_tool_rect),
    ("algos_rect", j_algos_rect),
    ("win_dock", j_win_dock),
    ("demo_hotkeys", j_demo_hotkeys),
    ("demo_hidden_stop", j_demo_hidden_stop),
    ("deals_run", j_deals_run),
    ("deals_live", j_deals_live),
    ("copy_ticker", j_copy_ticker),
    ("ladder_time", j_ladder_time),
    ("proxy_tab", j_proxy_tab),
    ("conn_keys", j_conn_keys),
    ("limits_run", j_limits_run),
    ("fin_run", j_fin_run),
    ("maximise", j_maximise),
    ("hotkey_rebind", j_hotkey_rebind),
    ("ladder_settings", j_ladder_settings),
    ("sounds_page", j_sounds_page),
    ("theme_change", j_theme_change),
    ("interface_fonts", j_interface_fonts),
    ("demo_reset", j_demo_reset),
    ("program_pages", j_program_pages),
    ("algos_run", j_algos_run),
    ("screener_run", j_screener_run),
    ("news_window", j_news_window),
    ("algos_page", j_algos_page),
    ("tg_token", j_tg_token),
    ("tg_notices", j_tg_notices),
    ("tg_dialogue", j_tg_dialogue),
    ("replay_open", j_replay_open),
    ("replay_window", j_replay_window),
]

# Journeys whose windows are not built yet, with what they wait for. They run
# like the others; a failure is reported and does not fail the run, and one
# that passes fails it, so the entry leaves this list when its part lands.
WAITING = {
}


def run_args():
    """The arguments of a run of the program under Wine, with its output folder
    made; None (after saying why) when a tool the run needs is missing."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--wine", default="wine")
    ap.add_argument("--only", default="")
    # K/N: every Nth journey of the table from the Kth (0-based), so that N
    # runs on lanes of their own share the table.
    ap.add_argument("--part", default="0/1")
    # A folder that runs on lanes of their own share instead: each takes the
    # next journey no run has taken yet (a file of its name made there), the
    # newest of the table first, as they are the longer ones.
    ap.add_argument("--queue", default="")
    a = ap.parse_args()
    for tool in ("xdotool", "import", "convert"):
        if not shutil.which(tool):
            print("FAILED: no %s" % tool)
            return None
    os.makedirs(a.out, exist_ok=True)
    return a


def run_journey(a, name, fn):
    """One journey from a fresh data folder: its problems and seconds."""
    j = Journey(a, name)
    t0 = time.time()
    try:
        fn(j)
    except Stop as e:
        j.problems.append(str(e))
        # The whole screen as the journey left it, to see why.
        wine_run.screenshot(os.path.join(a.out, "%s-stopped.png" % name), 0, 0, 0, 0)
        if j.prog and j.prog.exit is None:
            try:
                for w in j.prog.windows():
                    print("  window %s %s client %s %r" % (w["cls"], w["rect"], w["client"], w["title"]))
            except Stop:
                pass
    except (subprocess.SubprocessError, OSError) as e:
        j.problems.append("%s: %s" % (type(e).__name__, e))
    finally:
        if j.prog:
            j.prog.kill()
    for why in j.problems:
        print("  FAILED: %s" % why, flush=True)
    return j.problems, time.time() - t0


def take(queue_dir, name):
    """True when this run takes the journey: no other run took it before."""
    try:
        os.close(os.open(os.path.join(queue_dir, name), os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        return True
    except FileExistsError:
        return False


def main():
    a = run_args()
    if a is None:
        return 1
    only = [n for n in a.only.split(",") if n]
    part, parts = (int(v) for v in a.part.split("/"))
    results = []
    order = list(enumerate(JOURNEYS))
    if a.queue and not only:
        os.makedirs(a.queue, exist_ok=True)
        order.reverse()
    for i, (name, fn) in order:
        if only and name not in only:
            continue
        if not only and a.queue and not take(a.queue, name):
            continue
        if not only and not a.queue and i % parts != part:
            continue
        print("journey %s: %s" % (name, " ".join(fn.__doc__.split())), flush=True)
        problems, secs = run_journey(a, name, fn)
        results.append([name, fn, problems, secs, None])
    # A journey that failed runs once more, from a fresh start, after the
    # others: a machine loaded beyond what its waits allow can hold one step
    # back, which a second run tells from a fault that repeats. The verdict
    # names the first run's failure either way.
    for r in results:
        name, fn, problems = r[0], r[1], r[2]
        if not problems or name in WAITING:
            continue
        print("journey %s again (its first run failed: %s)" % (name, problems[0]), flush=True)
        again, secs = run_journey(a, name, fn)
        r[2], r[3], r[4] = again, r[3] + secs, problems[0]
    print()
    failed = False
    for name, _, problems, secs, first in results:
        waits = WAITING.get(name)
        if waits and problems:
            verdict = "WAITING for %s" % waits
        elif waits:
            verdict = "FAIL: passes although it waits for %s; take it off the waiting list" % waits
            failed = True
        else:
            verdict = "FAIL" if problems else "PASS"
            failed = failed or bool(problems)
        if problems:
            tail = ": " + problems[0]
        else:
            tail = "" if first is None else " on its second run; the first failed: %s" % first
        print("%-18s %s (%.0f s)%s" % (name, verdict, secs, tail))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
