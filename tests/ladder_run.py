#!/usr/bin/env python3
"""Ladders under Wine: the real program on a market of the scripted exchange.

Two runs of VantrelDovarin.exe through journey_probe.exe (the journeys'
helpers: tests/journeys.py):
  first start  a fresh data folder: the main window at 80,60-1500,940 shows
               one ladder without a market; first-start.png.
  ladders      a data folder whose hosts.txt sends the Binance futures hosts
               to the scripted exchange (instrument list and book snapshot
               from HTTPS rules, book diffs and trades from a WebSocket
               replay), conns.txt with that market on demo and layout.txt of
               two ladders of one symbol, the second at compression 5. Hot
               keys through the X server give the demo account a position and
               resting orders on the first ladder; ladders.png. Checked there:
               the best bid and ask rows where the book puts them, in both
               ladders, prices in the price column, the buttons, bubbles in
               the tape, the order labels and the position bar.

Usage: harness.py -- ladder_run.py --probe PROBE.exe --program VantrelDovarin.exe
       --out DIR [--wine wine] [--only first_start|ladders]
Writes DIR/first-start.png, DIR/ladders.png and the runs' data folders under
DIR. Exit code 0 when every check holds.
"""
import contextlib
import json
import os
import shutil
import sys
import time

import journeys as jr
from journeys import Journey, Stop, until

MAIN_RECT = jr.MAIN_RECT
MAIN_W = jr.MAIN_W

# The default theme's ladder colours.
LAD = (0xC8, 0xC8, 0xC8)          # body and price column
GRID = (0xB4, 0xB4, 0xB4)         # the column lines and the info strip
BEST_BID = (0x64, 0xC8, 0x8C)     # book cell; the price cell takes the same colour
BEST_ASK = (0xE6, 0x78, 0x78)
BUY_BUBBLE = (0x6E, 0xBE, 0x8C)
SELL_BUBBLE = (0xDC, 0x6E, 0x6E)
MY_BUY = (0x1E, 0x8E, 0x3E)       # order labels
MY_SELL = (0xC5, 0x22, 0x1F)
POS_WIN = (0x5B, 0xB9, 0x74)      # position bar: the long's size and a result of 0 or more
POS_LOSS = (0xE5, 0x73, 0x73)

TICK = 0.1
BEST_BID_PX, BEST_ASK_PX = 99.9, 100.3


def near(p, rgb, tol=8):
    return max(abs(p[k] - rgb[k]) for k in range(3)) <= tol


def count(shot, box, rgb, tol=8, step=1):
    return sum(1 for p in shot.box(*box, step=step) if near(p, rgb, tol))


def ink(shot, box, step=1):
    """Pixels of text drawn in the dark ladder ink (or any dark glyph)."""
    return sum(1 for p in shot.box(*box, step=step) if max(p) < 0x70)


def bands(shot, l, r, rgb, share=0.6):
    """Runs of rows [top, bottom) where that colour fills most of x l..r."""
    out, start = [], None
    w = max(1, int(r - l))
    for y in range(shot.h + 1):
        full = y < shot.h and sum(1 for x in range(int(l), int(r)) if near(shot.px(x, y), rgb)) >= w * share
        if full and start is None:
            start = y
        elif not full and start is not None:
            out.append((start, y))
            start = None
    return out


class Picture(jr.Shot):
    """A PNG taken before (by shell_run.py, say), read like a Shot."""

    def __init__(self, png, w, h, raw):
        self.png, self.rect, self.w, self.h, self.raw = png, (0, 0, w, h), w, h, raw


class Ladder:
    """Columns of one ladder in a shot, found by its pixels: the grid lines at
    the right edges of the cluster, tape and book columns run down the body;
    the price column lies right of the last one."""

    def __init__(self, shot, left, right):
        self.shot, self.left, self.right = shot, int(left), int(right)
        rows = [y for y in range(0, shot.h, 2) if near(shot.px(self.right - 3, y), LAD, 6)]
        if len(rows) < 50:
            raise Stop("no ladder body between x %d and %d" % (left, right))
        self.top, self.bottom = rows[0], rows[-1] + 2
        lines = []
        for x in range(self.left, self.right):
            ys = range(self.top + 30, self.bottom - 30, 4)
            grey = sum(1 for y in ys if (lambda p: max(p) - min(p) <= 4 and 0xA6 <= p[0] <= 0xC2)(shot.px(x, y)))
            if grey >= len(ys) * 0.6:
                if lines and x - lines[-1][1] <= 2:
                    lines[-1][1] = x
                else:
                    lines.append([x, x])
        self.lines = [(a + b) / 2 for a, b in lines]
        if len(self.lines) < 3:
            raise Stop("ladder at x %d-%d: %d column lines, not 3 (%s)" % (left, right, len(self.lines), self.lines))
        self.cluster_r, self.tape_r, self.book_r = self.lines[-3:]

    def book(self):
        return self.tape_r + 2, self.book_r - 1

    def price(self):
        return self.book_r + 2, self.right - 1


def row_problems(name, lad, rows_between):
    """The best ask row above the best bid row with that many rows between
    them, near the middle of the body (the first paint centres the ladder
    on the middle of the book), found by their price cells in the best
    colours (opaque under the price text; the book cells lie under the
    volume bars)."""
    s = lad.shot
    pl, pr = lad.price()
    bid = [b for b in bands(s, pl, pr, BEST_BID, 0.3) if b[1] - b[0] >= 5]
    ask = [b for b in bands(s, pl, pr, BEST_ASK, 0.3) if b[1] - b[0] >= 5]
    if len(bid) != 1 or len(ask) != 1:
        return ["%s: best bid rows %s and best ask rows %s in the price column, not one of each" % (name, bid, ask)]
    (bt, bb), (at, ab) = bid[0], ask[0]
    problems = []
    # A band may lose a pixel row or two where the price text covers the
    # cell: the gap runs from centre to centre, in the taller band's rows.
    row = max(bb - bt, ab - at)
    gap = ((bt + bb) - (at + ab)) / 2 / max(row, 1) - 1
    if abs(gap - rows_between) > 0.35 or ab > bt:
        problems.append("%s: best ask row at y %d-%d, best bid row at %d-%d: %.1f rows between, not %d"
                        % (name, at, ab, bt, bb, gap, rows_between))
    height = lad.bottom - lad.top
    if not (lad.top + height * 0.3 < (at + bb) / 2 < lad.top + height * 0.7):
        problems.append("%s: the best rows at y %d-%d lie far from the middle of the body (%d-%d)"
                        % (name, at, bb, lad.top, lad.bottom))
    return problems


def price_problems(name, lad):
    """Price texts down the price column, in the dark ladder ink."""
    s = lad.shot
    pl, pr = lad.price()
    inked = [y for y in range(lad.top, lad.bottom) if ink(s, (pl, y, pr, y + 1)) > 0]
    if len(inked) < (lad.bottom - lad.top) * 0.3:
        return ["%s: price texts in %d of %d rows of the price column" % (name, len(inked), lad.bottom - lad.top)]
    return []


def button_problems(name, lad):
    """The buttons at the top left of the tape column, with their glyphs."""
    s = lad.shot
    buttons = (lad.cluster_r + 2, lad.top + 2, lad.cluster_r + 50, lad.top + 110)
    unlike = sum(1 for p in s.box(*buttons) if not near(p, LAD, 12))
    if unlike < 40 * 80 * 0.3:
        return ["%s: no buttons at the top of the tape column (%d pixels unlike the body)" % (name, unlike)]
    if s.text_pixels(*buttons, brighter=60) < 20 and ink(s, buttons) < 20:
        return ["%s: the buttons show no glyphs or texts" % name]
    return []


def empty_ladder_problems(shot, left, right):
    """A ladder without a market between x left and right of the shot: its
    body and price column, the three column lines, the info strip under the
    cluster and tape columns and the buttons; no book rows, no prices."""
    try:
        lad = Ladder(shot, left, right)
    except Stop as e:
        return [str(e)]
    problems = button_problems("empty ladder", lad)
    bl, br = lad.book()
    for label, rgb in (("best bid", BEST_BID), ("best ask", BEST_ASK)):
        if [b for b in bands(shot, bl, br, rgb) if b[1] - b[0] >= 5]:
            problems.append("the ladder without a market shows a %s row" % label)
    strip = [b for b in bands(shot, lad.left + 2, lad.tape_r - 2, GRID, 0.8) if 8 <= b[1] - b[0] <= 20]
    if not strip:
        problems.append("no info strip under the cluster and tape columns")
    pl, pr = lad.price()
    if ink(shot, (pl, lad.top, pr, lad.bottom), step=2) > 10:
        problems.append("the ladder without a market shows prices")
    return problems


# Checks of what a painter draws, with the painter they wait for while it is
# not built yet. A waiting check that fails is reported and does not fail the
# run; one that passes fails it, so the entry leaves this list when its
# painter lands.
WAITING = {}


class Checks:
    """Named checks of one run: problems per name; "run" for the steps."""

    def __init__(self, waiting=None):
        self.by_name = {}
        self.waiting = WAITING if waiting is None else waiting

    def add(self, name, problems):
        self.by_name.setdefault(name, []).extend(problems)

    def check(self, name, ok, why):
        self.add(name, [] if ok else [why])
        return ok

    def verdicts(self):
        """(name, verdict, problems, failed) of every check."""
        out = []
        for name, problems in self.by_name.items():
            waits = self.waiting.get(name)
            if waits and problems:
                out.append((name, "WAITING for %s" % waits, problems, False))
            elif waits:
                out.append((name, "FAIL: passes although it waits for %s; take it off the waiting list" % waits,
                            problems, True))
            else:
                out.append((name, "FAIL" if problems else "PASS", problems, bool(problems)))
        return out


# ---- first start --------------------------------------------------------------

@contextlib.contextmanager
def journey(args, checks, name):
    """One journey of a run: a Stop inside ends it with its reason, the
    program is killed however it ends, and the problems go to the check
    "run"."""
    j = Journey(args, name)
    try:
        yield j
    except Stop as e:
        j.problems.append(str(e))
    finally:
        if j.prog:
            j.prog.kill()
        checks.add("run", j.problems)


def fresh_picture(args, name):
    """The path of a run's picture, an earlier run's taken away (a run that
    stops early leaves no old picture behind)."""
    png = os.path.join(args.out, name)
    if os.path.exists(png):
        os.remove(png)
    return png


def first_start(args, checks):
    """A fresh data folder: one main window at 80,60-1500,940 whose one leaf
    shows a ladder without a market (its body, price column, column lines,
    info strip and buttons; no book rows); layout.txt after the close holds
    that panel."""
    png = fresh_picture(args, "first-start.png")
    with journey(args, checks, "first_start") as j:
        p = j.start({})
        checks.check("run", "OPEN %d %d %d %d" % MAIN_RECT in p.seen,
                     "main window at %s, not %s" % ([l for l in p.seen if l.startswith("OPEN ")], MAIN_RECT))
        left = p.client[0] - MAIN_RECT[0]
        right = left + p.client[2] - p.client[0]
        # The first frames may still be on their way: a few shots until the
        # ladder is there.
        last = [None]

        def ladder_there():
            last[0] = jr.Shot(png, MAIN_RECT)
            return not empty_ladder_problems(last[0], left + 4, right - 2)

        until(ladder_there, 8, 1)
        print("  picture %s" % png, flush=True)
        checks.add("empty ladder", empty_ladder_problems(last[0], left + 4, right - 2))
        saved = j.closed_layout()
        panels = list(saved["panels"].values())
        leaves = jr.leaves(saved["wins"][0]["tabs"][saved["wins"][0]["active"]]) if saved["wins"] else []
        checks.check("run", len(panels) == 1 and panels[0][2] == "-" and
                     [l[2] for l in leaves] == [[int(panels[0][1])]],
                     "layout.txt after the first start: panels %s, leaves %s (wanted one ladder without a symbol)"
                     % ([" ".join(t[:3]) for t in panels], [l[2] for l in leaves]))


# ---- ladders on the scripted exchange -----------------------------------------

def frame(obj):
    # Without blanks, as the exchange writes them: the shared sockets route a
    # frame by the exact text of its stream name.
    return {"text": json.dumps(obj, separators=(",", ":"))}


def script_exchange(ports):
    """The instrument list and the book snapshot as HTTPS rules, the book diff
    and the trades as replays; the trades wait for the release "fill"."""
    now = int(time.time() * 1000)
    info = {"timezone": "UTC", "serverTime": now, "futuresType": "U_MARGINED", "rateLimits": [],
            "exchangeFilters": [], "assets": [],
            "symbols": [{"symbol": "BTCUSDT", "pair": "BTCUSDT", "contractType": "PERPETUAL", "status": "TRADING",
                         "baseAsset": "BTC", "quoteAsset": "USDT", "marginAsset": "USDT", "pricePrecision": 1,
                         "quantityPrecision": 3,
                         "filters": [{"minPrice": "0.1", "maxPrice": "1000000", "filterType": "PRICE_FILTER",
                                      "tickSize": "0.1"},
                                     {"stepSize": "0.001", "filterType": "LOT_SIZE", "maxQty": "1000",
                                      "minQty": "0.001"},
                                     {"notional": "5", "filterType": "MIN_NOTIONAL"}]}]}
    ticker = [{"symbol": "BTCUSDT", "lastPrice": "100.1", "openPrice": "99.0", "quoteVolume": "1000000"}]
    bids = [["%.1f" % (BEST_BID_PX - TICK * i), str(3 + i % 4)] for i in range(30)]
    asks = [["%.1f" % (BEST_ASK_PX + TICK * i), str(2 + i % 5)] for i in range(30)]
    snapshot = {"lastUpdateId": 1000, "E": now, "T": now, "bids": bids, "asks": asks}
    diff = {"stream": "btcusdt@depth@100ms",
            "data": {"e": "depthUpdate", "E": now + 1, "T": now + 1, "s": "BTCUSDT", "U": 1001, "u": 1001,
                     "pu": 1000, "b": [["99.7", "9"]], "a": []}}

    def trade(n, price, qty, maker_buys):
        return {"stream": "btcusdt@aggTrade",
                "data": {"e": "aggTrade", "E": now + 10 + n, "a": n, "s": "BTCUSDT", "p": price, "q": qty,
                         "f": n, "l": n, "T": now + 10 + n, "m": maker_buys}}

    hc, wsc = ports["VD_HTTPS_CONTROL"], ports["VD_WS_CONTROL"]
    if jr.control(hc, "/reset", {}) is None:
        raise Stop("the HTTPS role takes no reset")
    rules = [{"path": "/fapi/v1/exchangeInfo", "body": json.dumps(info)},
             {"path": "/fapi/v1/ticker/24hr", "body": json.dumps(ticker)},
             {"path": "/fapi/v1/depth", "body": json.dumps(snapshot)}]
    if not jr.control(hc, "/script", {"rules": rules}):
        raise Stop("the HTTPS role takes no rules")
    if not jr.control(wsc, "/play", {"tag": "ldepth", "path": "/public/stream",
                                     "conns": [[{"await": "SUBSCRIBE"}, frame(diff)]]}):
        raise Stop("the scripted exchange takes no book replay")
    # A buy at the best ask gives the tape a bubble of that side; then a sell
    # through the best bid fills the demo buy there. The newest bubble lies
    # at the tape's right end, where the order labels are: the sell's is
    # drawn there, the buy's left of it, clear of the labels.
    trades = [frame(trade(1, "100.3", "0.4", False)), frame(trade(2, "99.8", "0.7", True))]
    if not jr.control(wsc, "/play", {"tag": "ltrades", "path": "/market/stream",
                                     "conns": [[{"await": "SUBSCRIBE"}, {"hold": "fill"}] + trades]}):
        raise Stop("the scripted exchange takes no trade replay")


def exchange_hosts(ports):
    """hosts.txt sending the Binance futures hosts to the scripted exchange."""
    rest, stream = " localhost:%d\n" % ports["VD_HTTPS_PORT"], " localhost:%d\n" % ports["VD_WS_PORT"]
    return jr.HOSTS + "fapi.binance.com" + rest + "ws-fapi.binance.com" + rest + "fstream.binance.com" + stream


def requested(ports, path):
    """The scripted exchange was asked for that path."""
    text = jr.control(ports["VD_HTTPS_CONTROL"], "/requests?prefix=" + path)
    return bool(text) and bool(json.loads(text).get("requests"))


def ladder_checks(checks, s, cw):
    """What the two ladders of the picture show, added to checks; all their
    problems."""
    half = (cw - 2) / 2
    try:
        first = Ladder(s, 4, half - 2)
        second = Ladder(s, half + 6, cw - 2)
    except Stop as e:
        for name in ("best rows", "prices", "buttons", "order labels", "bubbles", "position bar"):
            checks.add(name, [str(e)])
        return [str(e)]
    checks.add("best rows", row_problems("ladder 1", first, round((BEST_ASK_PX - BEST_BID_PX) / TICK) - 1))
    # Compression 5: rows of 0.5, the bid falls in 99.5 and the ask in 100.5.
    checks.add("best rows", row_problems("ladder 2 (compression 5)", second, 1))
    for name, lad in (("ladder 1", first), ("ladder 2", second)):
        checks.add("prices", price_problems(name, lad))
        checks.add("buttons", button_problems(name, lad))
    tape = (first.cluster_r + 52, first.top, first.tape_r - 1, first.bottom - 16)
    sells, buys = count(s, tape, SELL_BUBBLE, 10), count(s, tape, BUY_BUBBLE, 10)
    checks.check("bubbles", sells > 20 and buys > 20, "bubbles in the tape: %d sell and %d buy pixels" % (sells, buys))
    labels = (first.cluster_r + 2, first.top, first.tape_r, first.bottom)
    buys, sells = count(s, labels, MY_BUY, 10), count(s, labels, MY_SELL, 10)
    checks.check("order labels", buys > 40 and sells > 40,
                 "order labels left of the book: %d buy and %d sell pixels" % (buys, sells))
    checks.add("position bar", position_bar_problems("the first ladder", first))
    return [p for problems in checks.by_name.values() for p in problems]


def position_bar_problems(name, lad):
    """The bar under a ladder in thirds: the entry, then the long's size and
    its result (0 at the best bid, where it was bought) in the long's colour."""
    s = lad.shot
    third = (lad.right - lad.left) / 3
    size = count(s, (lad.left + third + 2, lad.bottom, lad.left + 2 * third - 2, s.h - 1), POS_WIN, 10)
    result = count(s, (lad.left + 2 * third + 2, lad.bottom, lad.right - 2, s.h - 1), POS_WIN, 10)
    if size > 1000 and result > 1000:
        return []
    return ["no position bar under %s: %d and %d pixels of the long's colour in its size and result boxes"
            % (name, size, result)]


def ladders(args, checks):
    """Two ladders of one symbol side by side (the second at compression 5) on
    a demo market of the scripted exchange; Q over the first one places a buy
    at the best bid, a trade fills it; A, W and S add resting orders. Both
    ladders show the best rows where the book has them, prices and buttons;
    the first shows bubbles, the order labels and the position bar."""
    png = fresh_picture(args, "ladders.png")
    with journey(args, checks, "ladders") as j:
        ports = jr.servers()
        script_exchange(ports)
        hosts = exchange_hosts(ports)
        one = jr.panel_line(7).replace("panel 7 - 1 ", "panel 7 BNF:BTCUSDT 1 ")
        five = jr.panel_line(8).replace("panel 8 - 1 ", "panel 8 BNF:BTCUSDT 5 ")
        layout = "v 1\r\n" + one + five + jr.win_line(1, MAIN_RECT, ["S 0 0.500 T 0 1 7 T 0 1 8"])
        p = j.start({"layout.txt": layout, "hosts.txt": hosts, "conns.txt": "BNF 1 16777215 11x Demo\n"})
        c = p.client
        cw = c[2] - c[0]

        j.need(until(lambda: requested(ports, "/fapi/v1/exchangeInfo"), 30), "no instrument list was asked")
        j.need(until(lambda: requested(ports, "/fapi/v1/depth"), 30), "the ladders' feed asked no book snapshot")
        label = "BNF BTC/USDT"
        # The hot keys act on the ladder under the mouse.
        # The book may land a moment after its snapshot was asked: a key that
        # found no book places nothing and is pressed again.
        placed = False
        for _ in range(8):
            jr.hover(c[0] + cw * 0.25, c[1] + (c[3] - c[1]) * 0.6)
            jr.key("q")
            if until(lambda: jr.day_log_has(p, "BUY лимит %s" % label), 3):
                placed = True
                break
        j.need(placed, "Q placed no demo buy limit at the best bid (day log: %s; keyboard focus: %s)"
               % (p.day_log()[-5:], jr.focus_name()))
        j.check(jr.day_log_has(p, "BUY лимит %s 0.5 @ 99.9" % label),
                "the buy limit is not 0.5 at 99.9: %s" % [l for l in p.day_log() if "лимит" in l])
        j.need(jr.control(ports["VD_WS_CONTROL"], "/release", {"tag": "ltrades", "name": "fill"}),
               "the trade replay took no release")
        j.need(until(lambda: jr.day_log_has(p, "Исполнено BUY %s" % label), 20),
               "the trade through the best bid filled no demo order (trade stream got %s)"
               % jr.control(ports["VD_WS_CONTROL"], "/log?tag=ltrades"))
        for k in ("a", "w", "s"):
            jr.key(k)
        j.check(until(lambda: sum("лимит %s" % label in l for l in p.day_log()) >= 4, 10),
                "A, W and S did not place three more limits: %s" % [l for l in p.day_log() if "лимит" in l])
        # The pointer off the ladders: no ruler or hover box in the picture.
        jr.move(c[0] + cw / 2, c[1] + 15)
        # The day log has the fill and the limits; on a loaded machine the
        # frame showing them may come a while after a still picture.
        s = j.settled("settled", c)
        s = j.shot_until("settled", c, lambda shot: not ladder_checks(Checks({}), shot, cw), 20) or s
        shutil.copyfile(s.png, png)
        print("  picture %s" % png, flush=True)
        ladder_checks(checks, s, cw)
        j.check(p.close() == 0, "the program did not exit cleanly")


RUNS = [("first_start", first_start), ("ladders", ladders)]


def run_all(title, runs, waiting=None):
    """Runs each (name, function) of runs (one with --only) with its checks and
    prints their verdicts; the exit code of the whole run."""
    a = jr.run_args()
    if a is None:
        return 1
    failed = False
    for name, fn in runs:
        if a.only and name != a.only:
            continue
        t0 = time.time()
        print("%s: %s" % (name, " ".join(fn.__doc__.split())), flush=True)
        checks = Checks(waiting)
        fn(a, checks)
        failed = report(checks) or failed
        print("%s done (%.0f s)" % (name, time.time() - t0), flush=True)
    print("%s: %s" % (title, "FAIL" if failed else "PASS"))
    return 1 if failed else 0


def main():
    return run_all("ladder run", RUNS)


def report(checks):
    """Prints each check's verdict; true when one of them fails the run."""
    failed = False
    for check, verdict, problems, bad in checks.verdicts():
        failed = failed or bad
        print("  %-13s %s%s" % (check, verdict, "".join("\n      " + p for p in problems)), flush=True)
    return failed


if __name__ == "__main__":
    sys.exit(main())
