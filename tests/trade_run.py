#!/usr/bin/env python3
"""Trading from a ladder under Wine: clicks through the X server on the real
program, a demo market of the scripted exchange (the data folder and the
exchange of tests/ladder_run.py).

  order   one ladder of BNF:BTCUSDT on demo, "slPct" 2 in ladcfg.txt. A left
          click on the best bid row places a demo buy limit there: its label
          left of the book (order.png) and its journal line in the day log.
          A trade through the bid fills it ("Исполнено BUY ..."): the position
          bar slides in under the ladder and the automatic stop-loss 2 % under
          the entry shows as an SL label on its row (filled.png).
  boxes   one ladder of BNF:BTCUSDT on demo. A right click on its third
          working-volume button opens the volume box over the ladder; "750"
          and a Backspace show in the box (box.png); Enter makes 75 the
          third volume, the active one, and markets.txt keeps it for the coin.
          A left click on the leverage button opens the leverage box; "7" and
          Enter set the demo leverage ("Плечо ... 7x" in the day log) and the
          button shows 7x.
  drag    one ladder of BNF:BTCUSDT on demo: the buy limit on the best
          bid row, its label dragged three rows down with the mouse (the
          label follows it: dragging.png) rests there after the release
          (dragged.png); the day log holds one move and no cancel. A click
          on the label then cancels the order.
  search  a tab of two ladders without a market: a click on the active tab
          opens a window (the search), a typed query shows in its field
          (query.png), and Enter gives that ladder
          the symbol; the ladder shows the book (search.png) and layout.txt
          holds the symbol.

Usage: harness.py -- trade_run.py --probe PROBE.exe --program VantrelDovarin.exe
       --out DIR [--wine wine] [--only order|boxes|search|drag]
Exit code 0 when every check holds (a waiting check may fail).
"""
import shutil
import sys
import time

import journeys as jr
import ladder_run as lr
from journeys import Stop, until

MAIN_RECT = jr.MAIN_RECT
LABEL = "BNF BTC/USDT"
SL_LABEL = (0x8E, 0x24, 0xAA)     # the whole-position stop-loss label
SL_PCT = 2
# The stop-loss of a long bought at the best bid, rounded down to the tick.
SL_PX = 97.9

# Checks waiting for the part of the program they need (see ladder_run.py).
WAITING = {}


def demo_files(ports, layout, extra=None):
    files = {"layout.txt": layout, "hosts.txt": lr.exchange_hosts(ports), "conns.txt": "BNF 1 16777215 11x Demo\n"}
    files.update(extra or {})
    return files


def book_there(j, ports):
    j.need(until(lambda: lr.requested(ports, "/fapi/v1/exchangeInfo"), 30), "no instrument list was asked")
    j.need(until(lambda: lr.requested(ports, "/fapi/v1/depth"), 30), "the ladder's feed asked no book snapshot")


def best_row(s, lad, rgb):
    """(top, bottom) of the price cell in that best colour, or None."""
    pl, pr = lad.price()
    found = [b for b in lr.bands(s, pl, pr, rgb, 0.3) if b[1] - b[0] >= 5]
    return found[0] if len(found) == 1 else None


def book_shown(lad):
    """The ladder shows the book: a best ask row above a best bid row (before
    the book, the last price's row alone takes a best colour)."""
    bid, ask = best_row(lad.shot, lad, lr.BEST_BID), best_row(lad.shot, lad, lr.BEST_ASK)
    return bid is not None and ask is not None and ask[1] <= bid[0]


def ladder_shot(j, c, step, pred=lambda lad: True, seconds=15):
    """Shots of the client area until its one ladder is there and pred holds;
    the last shot and its ladder (None when none was found)."""
    cw = c[2] - c[0]
    last = [None, None]

    def ready():
        s = j.shot(step, c)
        last[0] = s
        try:
            last[1] = lr.Ladder(s, 4, cw - 2)
        except Stop:
            last[1] = None
            return False
        return pred(last[1])

    until(ready, seconds, 0.5)
    return last[0], last[1]


def colour_box(s, box, rgb):
    """The bounds (left, top, right, bottom) of that colour's pixels in the
    box: a label's own rectangle. None when the box has none."""
    l, tp, r, b = (int(v) for v in box)
    xs, ys = [], []
    for y in range(max(tp, 0), min(b, s.h)):
        for x in range(max(l, 0), min(r, s.w)):
            if lr.near(s.px(x, y), rgb, 12):
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


def one_ladder(j, ports, extra=None):
    """Starts the program on one ladder of BNF:BTCUSDT on demo (more data
    files in extra) and waits for its book: the program, the shot showing
    the best bid and its ladder."""
    lr.script_exchange(ports)
    one = jr.panel_line(7).replace("panel 7 - 1 ", "panel 7 BNF:BTCUSDT 1 ")
    layout = "v 1\r\n" + one + jr.win_line(1, MAIN_RECT, ["T 0 1 7"])
    p = j.start(demo_files(ports, layout, extra))
    book_there(j, ports)
    s, lad = ladder_shot(j, p.client, "book", book_shown, 30)
    j.need(lad is not None, "no ladder in the main window")
    return p, s, lad


def keep(s, png):
    shutil.copyfile(s.png, png)
    print("  picture %s" % png, flush=True)


def buy_at_bid(j, p, s, lad):
    """A left click on the best bid row, once the ladder stands still on the
    book, until the demo buy limit is in the day log: the ladder and the
    best bid row (top, bottom) of the last shot."""
    c = p.client
    bid = best_row(s, lad, lr.BEST_BID)
    j.need(bid, "no best bid row in the price column")
    # The ladder centres itself on the book once it has it: the click
    # waits until two shots in a row show the best bid on the same row.
    for _ in range(20):
        time.sleep(0.7)
        s2, lad2 = ladder_shot(j, c, "book", book_shown, 10)
        bid2 = best_row(s2, lad2, lr.BEST_BID) if lad2 and book_shown(lad2) else None
        if bid2 == bid:
            break
        s, lad, bid = s2, lad2, bid2
    j.need(bid, "no best bid row in the price column")
    pl, pr = lad.price()
    x, y = c[0] + (pl + pr) / 2, c[1] + (bid[0] + bid[1]) / 2
    # The book may land a moment after the first paint: a click that
    # found no best prices places nothing and is sent again.
    placed = False
    for _ in range(5):
        jr.click(x, y)
        if until(lambda: jr.day_log_has(p, "BUY лимит %s" % LABEL), 3):
            placed = True
            break
    j.need(placed, "the click on the best bid row placed no demo buy limit (day log: %s)" % p.day_log()[-5:])
    return lad, bid


def order(args, checks):
    """One ladder on demo with "slPct" 2: a left click on the best bid row
    places a buy limit (label, day log line: order.png); a trade through the
    bid fills it, the position bar and the SL label 2 % under the entry show
    (filled.png)."""
    order_png = lr.fresh_picture(args, "order.png")
    filled_png = lr.fresh_picture(args, "filled.png")
    with lr.journey(args, checks, "order") as j:
        ports = jr.servers()
        p, s, lad = one_ladder(j, ports, {"ladcfg.txt": "* slPct %d\r\n" % SL_PCT})
        c = p.client
        lad, bid = buy_at_bid(j, p, s, lad)
        row = bid[1] - bid[0]
        lines = [l for l in p.day_log() if "лимит" in l]
        checks.check("order", len(lines) == 1 and "BUY лимит %s 0.5 @ 99.9" % LABEL in lines[0],
                     "the click's journal lines are %s, not one buy limit of 0.5 at 99.9" % lines)
        # The pointer off the ladder: no ruler or hover box in the picture.
        jr.move(c[0] + (c[2] - c[0]) / 2, c[1] + 10)
        labels = (lad.cluster_r + 2, bid[0] - 2, lad.tape_r, bid[1] + 2)
        # A frame can take seconds on a loaded machine: the label's frame is
        # waited for, then the picture lets the last frame in.
        j.shot_until("order", c, lambda s: lr.count(s, labels, lr.MY_BUY, 10) > 40, 20)
        s = j.settled("order", c)
        keep(s, order_png)
        buys = lr.count(s, labels, lr.MY_BUY, 10)
        checks.check("order", buys > 40, "no buy label on the best bid row left of the book: %d pixels" % buys)

        j.need(jr.control(ports["VD_WS_CONTROL"], "/release", {"tag": "ltrades", "name": "fill"}),
               "the trade replay took no release")
        checks.check("fill", until(lambda: jr.day_log_has(p, "Исполнено BUY %s" % LABEL), 20),
                     "the trade through the best bid filled no demo order (trade stream got %s)"
                     % jr.control(ports["VD_WS_CONTROL"], "/log?tag=ltrades"))
        # The stop-loss row lies that many rows under the entry's.
        sl_y = (bid[0] + bid[1]) / 2 + round((lr.BEST_BID_PX - SL_PX) / lr.TICK) * row
        sl_box = (lad.cluster_r + 2, sl_y - row * 1.5, lad.tape_r, sl_y + row * 1.5)

        def filled(lad2):
            sh = lad2.shot
            return (not lr.position_bar_problems("the ladder", lad2) and
                    lr.count(sh, sl_box, SL_LABEL, 12) > 40)

        s, lad2 = ladder_shot(j, c, "filled", filled, 20)
        s = j.settled("filled", c)
        keep(s, filled_png)
        try:
            lad2 = lr.Ladder(s, 4, c[2] - c[0] - 2)
        except Stop as e:
            raise Stop("after the fill: %s" % e)
        checks.add("position bar", lr.position_bar_problems("the ladder", lad2))
        sl = lr.count(s, sl_box, SL_LABEL, 12)
        checks.check("stop-loss", sl > 40 and sl_y + row < lad2.bottom,
                     "no SL label on the row of %.1f (y %d, %d pixels of its colour near it); %s" %
                     (SL_PX, sl_y, sl, [l for l in p.day_log() if "SL" in l][-3:]))
        box = colour_box(s, sl_box, SL_LABEL)
        checks.check("stop-loss", box and s.text_pixels(*box, brighter=60) > 10,
                     "the SL label shows no text (label at %s)" % (box,))
        j.check(p.close() == 0, "the program did not exit cleanly")


def button_centre(c, lad, from_bottom):
    """Screen point of a button of the button column, its centre that many
    pixels above the body's bottom (the volume buttons 21 px apart, the
    fifth lowest, then the averaging mode and the leverage above them)."""
    return c[0] + lad.cluster_r + 24, c[1] + lad.bottom - from_bottom


VOLUME_3 = 27 + 2 * 21
LEVERAGE = 153


def boxes(args, checks):
    """One ladder on demo: the third working volume typed into its box
    (box.png) becomes the active volume and the coin's in markets.txt; the
    leverage typed into its box reaches the demo account and the button."""
    png = lr.fresh_picture(args, "box.png")
    with lr.journey(args, checks, "boxes") as j:
        p, s0, lad = one_ladder(j, jr.servers())
        c = p.client
        bx, by = button_centre(c, lad, VOLUME_3)
        jr.click(bx, by, 3)
        # The box hangs under (or over) the button, 230 px wide.
        area = (bx - c[0] - 30, by - c[1] - 60, bx - c[0] + 240, by - c[1] + 60)
        empty = j.shot_until("box-open", c, lambda s: jr.changed_share(s0, s, *area, step=2) > 0.2, 10)
        share = jr.changed_share(s0, empty, *area, step=2)
        checks.check("volume box", share > 0.2, "no box drawn near the volume button (%.2f of the area changed)" % share)
        jr.type_text("750")
        jr.key("BackSpace")
        # What was typed replaces the placeholder in the box's field: the box
        # 46 px high under the button (or over it), the field 8 px in, up to
        # 70 px before its right edge.
        left, top, bottom = bx - c[0] - 22, by - c[1] - 9, by - c[1] + 9
        fields = [(left + 8, t + 8, left + 160, t + 34) for t in (bottom + 2, top - 48)]

        def typed(s):
            return max(jr.changed_share(empty, s, *f) for f in fields)

        j.shot_until("box", c, lambda s: typed(s) > 0.01, 10)
        s = j.settled("box", c, 5)   # the last key shown too
        keep(s, png)
        checks.check("volume box", typed(s) > 0.01,
                     "the box does not show what was typed (%.4f of its field changed)" % typed(s))
        jr.key("Return")

        def kept():
            line = [l for l in p.file_text("markets.txt").splitlines() if l.startswith("BNF:BTCUSDT ")]
            f = line[0].split() if line else []
            return len(f) == 8 and f[1] == "2" and f[5] == "75"

        checks.check("volume", until(kept, 10, 0.5),
                     "markets.txt does not keep 75 as the coin's active third volume: %r" % p.file_text("markets.txt"))
        j.shot_until("committed", c, lambda s: jr.changed_share(s0, s, *area, step=2) < 0.2, 10)
        s1 = j.settled("committed", c)
        checks.check("volume box", jr.changed_share(s0, s1, *area, step=2) < 0.2,
                     "the box is still drawn after Enter")

        lx, ly = button_centre(c, lad, LEVERAGE)
        before = j.settled("leverage", c)
        jr.click(lx, ly)
        jr.type_text("7")
        jr.key("Return")
        checks.check("leverage", until(lambda: jr.day_log_has(p, "Плечо %s: 7x" % LABEL), 10),
                     "the leverage box set no demo leverage (day log: %s)" % p.day_log()[-5:])
        jr.move(c[0] + (c[2] - c[0]) / 2, c[1] + 10)
        lever = (lx - c[0] - 22, ly - c[1] - 9, lx - c[0] + 22, ly - c[1] + 9)
        j.shot_until("leverage-set", c, lambda s: jr.changed_share(before, s, *lever) > 0.02, 10)
        after = j.settled("leverage-set", c)
        checks.check("leverage", jr.changed_share(before, after, *lever) > 0.02,
                     "the leverage button did not change after the commit")
        j.check(p.close() == 0, "the program did not exit cleanly")


def search(args, checks):
    """Two ladders without a market in one leaf: a click on the active tab
    opens the search window; "btcusdt" and Enter give the active ladder
    BNF:BTCUSDT, which then shows the book (search.png)."""
    png = lr.fresh_picture(args, "search.png")
    typed_png = lr.fresh_picture(args, "query.png")
    with lr.journey(args, checks, "search") as j:
        ports = jr.servers()
        lr.script_exchange(ports)
        layout = "v 1\r\n" + jr.panel_line(7) + jr.panel_line(8) + jr.win_line(1, MAIN_RECT, ["T 0 2 7 8"])
        p = j.start(demo_files(ports, layout))
        c = p.client
        j.need(until(lambda: lr.requested(ports, "/fapi/v1/exchangeInfo"), 30), "no instrument list was asked")
        bar = jr.title_layout(jr.MAIN_W, True, 1)["height"]
        tx, ty = jr.centre(jr.tab_rect((0, bar, jr.MAIN_W, jr.MAIN_H), 0, 2))
        j.settled("before", c)
        shown = {(w["cls"], w["title"]) for w in p.windows()}
        jr.click(c[0] + tx, c[1] + ty)
        opened = until(lambda: [w for w in p.windows() if (w["cls"], w["title"]) not in shown], 10, 0.5)
        checks.check("search window", opened, "a click on the active tab opened no window")
        if opened:
            print("  opened %s" % ["%s %r" % (w["cls"], w["title"]) for w in opened], flush=True)
        jr.type_text("btcusdt")
        if opened:
            # The query in the search field (x 392 to 120 px before the right
            # edge, y 40 to 68 of a box as wide as the window). The picture
            # waits a while for its blinking caret too (a light line 18 px
            # high, taller than any letter of the query), which the window's
            # repaints catch only now and then under Wine: not a check.
            def typed(s):
                return s.text_pixels(392, 40, s.w - 120, 68) > 20

            def caret(s):
                # Light grey like the text, not the field's blue outline.
                return any(sum(1 for y in range(42, 66) if min(s.px(x, y)) > 140) >= 15
                           for x in range(394, s.w - 126))

            s = j.tool_shot("typed", opened[0], lambda s: typed(s) and caret(s), 12)
            keep(s, typed_png)
            checks.check("search window", typed(s), "the search field does not show the typed query")
            print("  caret %s" % ("shown" if caret(s) else "not caught"), flush=True)
        jr.key("Return")

        def took():
            panels = p.layout()["panels"]
            return 7 in panels and panels[7][2] == "BNF:BTCUSDT"

        checks.check("search", until(took, 10, 0.5),
                     "the active ladder did not take BNF:BTCUSDT: panel 7 is %s" % (p.layout()["panels"].get(7),))
        jr.move(c[0] + jr.MAIN_W / 2, c[1] + 10)
        s, lad = ladder_shot(j, c, "search", lambda lad: best_row(lad.shot, lad, lr.BEST_BID) is not None, 15)
        keep(s, png)
        checks.check("search", lad is not None and best_row(s, lad, lr.BEST_BID) is not None,
                     "the ladder shows no book after the search")
        j.check(p.close() == 0, "the program did not exit cleanly")


DRAG_ROWS = 3


def drag(args, checks):
    """One ladder on demo: the buy limit placed on the best bid row, its
    label pressed and dragged three rows down with the mouse button held
    (the label follows the mouse: dragging.png) and released there. The
    order rests on its new row (its label there and none on the old row:
    dragged.png), moved once, never cancelled (the day log). A click on the
    moved label then cancels the order."""
    during_png = lr.fresh_picture(args, "dragging.png")
    after_png = lr.fresh_picture(args, "dragged.png")
    with lr.journey(args, checks, "drag") as j:
        p, s, lad = one_ladder(j, jr.servers())
        c = p.client
        lad, bid = buy_at_bid(j, p, s, lad)
        row = bid[1] - bid[0]
        jr.move(c[0] + (c[2] - c[0]) / 2, c[1] + 10)
        labels = (lad.cluster_r + 2, bid[0] - 2, lad.tape_r, bid[1] + 2)
        j.shot_until("placed", c, lambda s: lr.count(s, labels, lr.MY_BUY, 10) > 40, 20)
        s = j.settled("placed", c)
        box = colour_box(s, labels, lr.MY_BUY)
        j.need(box, "no buy label on the best bid row left of the book")
        to_y = (bid[0] + bid[1]) / 2 + DRAG_ROWS * row
        target = (lad.cluster_r + 2, to_y - row / 2 - 1, lad.tape_r, to_y + row / 2 + 1)
        x0, y0 = c[0] + (box[0] + box[2]) / 2, c[1] + (bid[0] + bid[1]) / 2
        shown = {}

        def during():
            # The frame of the last move may still be on its way.
            sh = j.shot_until("dragging", c, lambda sh: lr.count(sh, target, lr.MY_BUY, 10) > 40, 10)
            keep(sh, during_png)
            shown["buys"] = lr.count(sh, target, lr.MY_BUY, 10)

        jr.press_drag(x0, y0, x0, c[1] + to_y, steps=10, hold=during)
        checks.check("following", shown.get("buys", 0) > 40,
                     "while dragged no buy label on the row under the mouse (%s pixels of its colour)" %
                     shown.get("buys"))
        to_px = "%.1f" % (lr.BEST_BID_PX - DRAG_ROWS * lr.TICK)
        moved = "BUY лимит %s 0.5: %.1f → %s" % (LABEL, lr.BEST_BID_PX, to_px)
        checks.check("move", until(lambda: jr.day_log_has(p, moved), 10),
                     "the drag moved no demo order (day log: %s)" % p.day_log()[-5:])
        lines = p.day_log()
        checks.check("move", sum(1 for l in lines if "→" in l) == 1 and not any("Снято" in l for l in lines),
                     "not one move without a cancel: %s" % [l for l in lines if "лимит" in l or "Снято" in l])
        jr.move(c[0] + (c[2] - c[0]) / 2, c[1] + 10)

        def rests(lad2):
            sh = lad2.shot
            return lr.count(sh, target, lr.MY_BUY, 10) > 40 and lr.count(sh, labels, lr.MY_BUY, 10) < 10

        s, lad2 = ladder_shot(j, c, "dragged", rests, 15)
        s = j.settled("dragged", c)
        keep(s, after_png)
        checks.check("rests", lr.count(s, target, lr.MY_BUY, 10) > 40,
                     "no buy label on the row %d rows under the best bid after the release" % DRAG_ROWS)
        checks.check("rests", lr.count(s, labels, lr.MY_BUY, 10) < 10,
                     "a buy label is still on the best bid row after the release")
        # The order stays where it was dragged: a while later it is still there.
        time.sleep(2)
        s = j.settled("still", c)
        checks.check("rests", lr.count(s, target, lr.MY_BUY, 10) > 40,
                     "the moved order left its new row")
        # A click on the label, released where it was pressed, cancels it.
        moved_box = colour_box(s, target, lr.MY_BUY)
        if moved_box:
            jr.click(c[0] + (moved_box[0] + moved_box[2]) / 2, c[1] + (moved_box[1] + moved_box[3]) / 2)
            checks.check("cancel", until(lambda: jr.day_log_has(p, "Снято заявок: 1"), 10),
                         "a click on the moved label cancelled nothing (day log: %s)" % p.day_log()[-3:])
        j.check(p.close() == 0, "the program did not exit cleanly")


RUNS = [("order", order), ("boxes", boxes), ("search", search), ("drag", drag)]


def main():
    return lr.run_all("trade run", RUNS, WAITING)


if __name__ == "__main__":
    sys.exit(main())
