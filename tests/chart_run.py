#!/usr/bin/env python3
"""Charts under Wine: the real program on a market of the scripted exchange
(the data folder and the exchange of tests/ladder_run.py, plus the candles
over HTTPS and trades over the stream).

  chart   layout.txt holds a ladder over a linked 5-minute chart of
          BNF:BTCUSDT, drawings.txt a trend line, a Fibonacci retracement, a
          long-position box and a text. The chart shows the exchange's candles
          in their rising and falling colours and the drawings over them
          (chart.png). Wheel turns through the X server over the plot widen
          the candles; a double click on the plot gives them their width
          back. The trend line dragged with the mouse by its body is in
          drawings.txt, moved, after the release.

Usage: harness.py -- chart_run.py --probe PROBE.exe --program VantrelDovarin.exe
       --out DIR [--wine wine] [--only chart]
Exit code 0 when every check holds (a waiting check may fail).
"""
import json
import os
import shutil
import statistics
import sys
import time

import journeys as jr
import ladder_run as lr
from journeys import Journey, Stop, until

MAIN_RECT = jr.MAIN_RECT
UP = (0x26, 0xA6, 0x9A)       # the default theme's rising candle
DOWN = (0xEF, 0x53, 0x50)     # and falling one
BLUE = (0x29, 0x62, 0xFF)     # a drawing's default colour
TEXT = (0xE8, 0xEA, 0xED)     # a text drawing
PERIOD_MS = 5 * 60000
CANDLES = 300

WAITING = {}


def candles(now_ms):
    """300 five-minute candles up to the current period: a slow wave around
    100 with rising and falling candles."""
    last = now_ms - now_ms % PERIOD_MS
    out = []
    for i in range(CANDLES):
        t = last - (CANDLES - 1 - i) * PERIOD_MS
        o = 100 + 3 * ((i % 40) - 20) / 20.0
        c = o + (0.6 if (i // 3) % 2 == 0 else -0.6)
        h, l = max(o, c) + 0.3, min(o, c) - 0.3
        out.append([t, "%.1f" % o, "%.1f" % h, "%.1f" % l, "%.1f" % c, "12.5", t + PERIOD_MS - 1, "1250", 10,
                    "6", "600", "0"])
    return out, last


def drawings_txt(last):
    """A trend line, a Fibonacci retracement, a long box and a text over the
    newest candles."""
    def t(back):
        return "%d" % (last - back * PERIOD_MS)
    key = "BNF:BTCUSDT"
    return ("%s 1 %s 97.5 %s 101.5 0 0 2712319 3 -\r\n" % (key, t(60), t(20)) +
            "%s 8 %s 97 %s 102 0 0 16750592 1 -\r\n" % (key, t(110), t(80)) +
            "%s 9 %s 100 %s 102 %s 99 35225 2 -\r\n" % (key, t(15), t(2), t(2)) +
            "%s 15 %s 96.5 %s 96.5 0 0 15264493 2 =проверка\r\n" % (key, t(45), t(45)))


def script_chart_exchange(ports):
    """The exchange of ladder_run (instrument list, book, trades) plus the
    candles as one more HTTPS rule; the candles and the open time of the
    newest."""
    lr.script_exchange(ports)
    rows, last = candles(int(time.time() * 1000))
    if not jr.control(ports["VD_HTTPS_CONTROL"], "/script",
                      {"rules": [{"path": "/fapi/v1/klines", "body": json.dumps(rows)}]}):
        raise Stop("the HTTPS role takes no candle rule")
    return rows, last


def near(p, rgb, tol=14):
    return max(abs(p[k] - rgb[k]) for k in range(3)) <= tol


def candle_runs(shot, box):
    """Lengths of the horizontal runs of candle colours in the box, sampled
    every third row."""
    l, t, r, b = [int(v) for v in box]
    runs = []
    for y in range(t, b, 3):
        n = 0
        for x in range(l, r + 1):
            p = shot.px(x, y) if x < r else (0, 0, 0)
            if near(p, UP) or near(p, DOWN):
                n += 1
            elif n:
                runs.append(n)
                n = 0
    return runs


def body_width(shot, box):
    runs = [n for n in candle_runs(shot, box) if n >= 2]
    return statistics.median(runs) if runs else 0


def count(shot, box, rgb, tol=14):
    return sum(1 for p in shot.box(*[int(v) for v in box]) if near(p, rgb, tol))


def blue_point(shot, box):
    """The middle pixel of the trend line (3 px wide, the drawing blue), away
    from its handles: the place to grab it by its body."""
    l, t, r, b = [int(v) for v in box]
    points = [(x, y) for y in range(t + 20, b - 20, 2) for x in range(l + 40, r - 40, 2)
              if near(shot.px(x, y), BLUE, 24) and near(shot.px(x, y + 1), BLUE, 40)]
    if not points:
        return None
    points.sort()
    return points[len(points) // 2]


def raw_file(p, name):
    try:
        with open(os.path.join(p.data, name), "rb") as f:
            return f.read().decode("utf-8", errors="replace")
    except OSError:
        return ""


def chart(args, checks):
    """A ladder over a linked 5-minute chart on a demo market of the scripted
    exchange with four drawings from drawings.txt: candles in both colours
    and the drawings in the picture; wheel turns widen the candles, a double
    click restores their width; the trend line dragged by the mouse is
    saved moved."""
    j = Journey(args, "chart")
    png = lr.fresh_picture(args, "chart.png")
    try:
        ports = jr.servers()
        rows, last = script_chart_exchange(ports)
        hosts = lr.exchange_hosts(ports)
        lad = jr.panel_line(7, " ln 1").replace("panel 7 - 1 ", "panel 7 BNF:BTCUSDT 1 ")
        cht = jr.panel_line(8, " chart 5 ln 1").replace("panel 8 - 1 ", "panel 8 BNF:BTCUSDT 1 ")
        layout = "v 1\r\n" + lad + cht + jr.win_line(1, MAIN_RECT, ["S 1 0.400 T 0 1 7 T 0 1 8"])
        files = {"layout.txt": layout, "hosts.txt": hosts, "conns.txt": "BNF 1 16777215 11x Demo\n",
                 "drawings.txt": drawings_txt(last)}
        p = j.start(files)
        c = p.client
        cw, ch = c[2] - c[0], c[3] - c[1]
        j.need(until(lambda: lr.requested(ports, "/fapi/v1/klines"), 30), "the chart asked for no candles")
        # The chart's leaf: the lower 60 % of the client below the title bar;
        # its plot a little inside it, left of the price axis.
        top = int(ch * 0.45) + 40
        plot = (10, top, cw - 110, ch - 40)
        away = (c[0] + cw * 0.2, c[1] + ch * 0.25)   # over the ladder: no crosshair on the chart
        jr.move(*away)

        def candles_there(s):
            return count(s, plot, UP) > 300 and count(s, plot, DOWN) > 300

        j.shot_until("candles", c, candles_there, 30)
        s = j.settled("chart", c)   # the frame after the pointer left the chart
        shutil.copyfile(s.png, png)
        print("  picture %s" % png, flush=True)
        ups, downs = count(s, plot, UP), count(s, plot, DOWN)
        checks.check("candles", ups > 300 and downs > 300,
                     "candle colours in the chart's plot: %d rising and %d falling pixels" % (ups, downs))
        blues, texts = count(s, plot, BLUE, 24), count(s, plot, TEXT, 10)
        checks.check("drawings", blues > 150 and texts > 15,
                     "drawings in the plot: %d pixels of the trend line's blue, %d of the text's colour"
                     % (blues, texts))
        before = body_width(s, plot)
        checks.check("candles", 3 <= before <= 7, "candle bodies %.1f px wide at the width 7" % before)

        # Wheel turns away from the user over the plot widen the candles.
        mid = (c[0] + cw * 0.35, c[1] + (top + plot[3]) / 2)
        jr.move(*mid)
        for _ in range(3):
            jr.xdo("click", 4)
            time.sleep(0.15)
        jr.move(*away)
        wide = j.shot_until("wheel", c, lambda sh: body_width(sh, plot) >= before + 3, 10)
        after = body_width(wide, plot)
        checks.check("wheel", after >= before + 3, "candle bodies %.1f px wide after three wheel turns (%.1f before)"
                     % (after, before))

        # A double click on the plot gives the candles their width back.
        jr.double_click(*mid)
        jr.move(*away)
        back = j.shot_until("dblclick", c, lambda sh: abs(body_width(sh, plot) - before) <= 1, 10)
        width = body_width(back, plot)
        checks.check("double click", abs(width - before) <= 1,
                     "candle bodies %.1f px wide after the double click (%.1f at the start)" % (width, before))

        # The trend line dragged by its body, saved at the release.
        grab = blue_point(back, plot)
        j.need(grab is not None, "no pixel of the trend line to grab in the plot")
        saved = p.file_text("drawings.txt")
        jr.press_drag(c[0] + grab[0], c[1] + grab[1], c[0] + grab[0] + 60, c[1] + grab[1] + 40)
        jr.move(*away)

        def moved():
            """The trend line's both points moved by the same time: the body was dragged."""
            now = p.file_text("drawings.txt")
            lines = [l.split() for l in now.splitlines() if l.startswith("BNF:BTCUSDT 1 ")]
            was = [l.split() for l in saved.splitlines() if l.startswith("BNF:BTCUSDT 1 ")]
            if len(lines) != 1 or len(was) != 1:
                return False
            dt0, dt1 = float(lines[0][2]) - float(was[0][2]), float(lines[0][4]) - float(was[0][4])
            return dt0 > 0 and abs(dt0 - dt1) < 1

        j.check(until(moved, 10), "drawings.txt after the drag: %r (was %r)"
                % (p.file_text("drawings.txt")[:200], saved[:200]))
        j.settled("dragged", c)
        j.check(p.close() == 0, "the program did not exit cleanly")
        text = raw_file(p, "drawings.txt")
        checks.check("drawings", text.count("\r\n") == 4 and text.endswith("\r\n"),
                     "drawings.txt after the close: %r" % text[:400])
    except Stop as e:
        j.problems.append(str(e))
    finally:
        if j.prog:
            j.prog.kill()
    checks.add("run", j.problems)


RUNS = [("chart", chart)]


def main():
    return lr.run_all("chart run", RUNS, WAITING)


if __name__ == "__main__":
    sys.exit(main())
