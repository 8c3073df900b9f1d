#!/usr/bin/env python3
"""Replays under Wine: the real program, the scripted exchange and the
scripted home server (tests/servers/home_role.py) serving recordings.

  open     the steps of the journey replay_open (tests/journeys.py): a recording of
           BNF:BTCUSDT from this hour in the data folder; a right click on
           the ladder's ⏺ opens a topmost trading window, its tab
           "⏪ BTC <dd.mm>", whose ladder shows the recorded book (replay.png);
           its bar's "⏸" stops the clock text and the speed label steps up
           to x16 and stays there; a click on the clock opens its time box,
           and a time typed there with Enter moves the clock to it (the
           same typed time shows the same clock text again).
  server   the home role holds two hours of BNF:BTCUSDT, today 10:00 and
           11:00 (files of the format's second writer). The replay-from-server
           dialog opens through its opener's message (the journeys' probe
           posts it); the coin box gets "bnf:btcusdt extra", the day stays
           "сегодня, dd.mm", the hours 10:00 to 12:00 are chosen by keys,
           "Загрузить": two "-srv.rtr" hours appear in retro\\<today>\\, the
           day log holds "Ретроспектива с сервера: BTCUSDT — 2 ч загружено
           (окно «Ретроспектива»)", the home role's log holds the "rlist"
           without "detail" and one "rget" from offset 0 for each hour
           (retro-server.png).

Usage: harness.py -- replay_run.py --probe PROBE.exe --program VantrelDovarin.exe
       --out DIR --home-host HOST [--wine wine] [--only open|server]
"""
import json
import os
import shutil
import sys
import time

import home_run as hr
import journeys as jr
import ladder_run as lr
import update_run as ur
from journeys import until

DIALOG_TITLE = "Ретроспектива с сервера — Vantrel Dovarin"
LOADED_LINE = "Ретроспектива с сервера: BTCUSDT — 2 ч загружено (окно «Ретроспектива»)"


HOME_HOST = ur.take_arg("--home-host") if __name__ == "__main__" else ""


ACCENT = (26, 115, 232)   # the play button's fill while it plays


def play_button(s):
    """The box (l, t, r, b) of the replay bar's play button in a shot of the
    replay window's client area while it plays, None when it does not."""
    pts = [(x, y) for y in range(0, min(s.h, 160)) for x in range(0, min(s.w, 140)) if s.px(x, y) == ACCENT]
    if len(pts) < 100:
        return None
    xs, ys = [x for x, _ in pts], [y for _, y in pts]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def count_accent(s, box):
    """The pixels of the accent colour (a blue button's fill) in a box."""
    return sum(1 for px in s.box(*box) if px == ACCENT)


def crop(s, box):
    """The text pixels of a box (bright ones), whatever the button's fill
    (hover changes it)."""
    return bytes(1 if sum(px) > 660 else 0 for px in s.box(*box))


def open_run(args, checks):
    """A right click on ⏺ opens the recording in a replay window (the
    journey replay_open); "⏸" stops its clock, the speed label goes up to
    its last step x16, and typed times move the clock."""
    with lr.journey(args, checks, "replay_open") as j:
        p, w, t0 = jr.replay_opened(j)
        rc = w["client"]
        s = j.shot("bar", rc)
        play = play_button(s)
        j.need(play, "the replay bar shows no playing \"⏸\" button")
        l, t, r, b = play
        # The bar's buttons: ⏪ ▶/⏸ ⏩ and the speed (26, 26, 26 and 34 px,
        # 3 apart), then the clock.
        speed = (l + 58, t, l + 92, b)
        clock = (l + 96, t, l + 226, b)
        moving = until(lambda: crop(j.shot("clock", rc), clock) != crop(s, clock), 10, 0.5)
        j.check(moving, "the clock text did not move while playing")
        jr.click(rc[0] + (l + r) / 2, rc[1] + (t + b) / 2)   # ⏸

        def still():
            a = j.shot("paused", rc)
            time.sleep(1.5)
            c = j.shot("paused", rc)
            return play_button(c) is None and crop(a, clock) == crop(c, clock) and (a, c)
        # A loaded machine may hold the program back for a while before it
        # takes the press: the press is not repeated (a second one would play
        # again), the wait is long.
        paused = until(still, 60, 0.5)
        j.need(paused, "after \"⏸\" the clock text still moves (or the button stays on)")
        before = paused[1]

        away = (rc[0] + (rc[2] - rc[0]) / 2, rc[1] + (rc[3] - rc[1]) / 2)   # off the bar: no hover colour

        def label_after_click(last, step):
            jr.click(rc[0] + (speed[0] + speed[2]) / 2, rc[1] + (t + b) / 2)
            jr.move(*away)
            seen = [None]

            def changed():   # the label once two shots in a row agree, the hover colour gone
                shot = j.shot("speed-" + step, rc)
                # Unhovered, the speed button has the fill of the ⏩ beside it.
                c = crop(shot, speed) if shot.px(speed[0] + 2, t + 2) == shot.px(l + 31, t + 2) else None
                steady, seen[0] = c is not None and c == seen[0], c
                return c if steady and c != last else None
            return until(changed, 6, 0.5)
        label = crop(before, speed)
        for step in ("x2", "x4", "x8", "x16"):
            label = label_after_click(label, step)
            j.need(label, "the speed label did not change to %s" % step)
        j.check(label_after_click(label, "last") is None, "the speed label went on past its last step (x16)")

        # Typed seek: a click on the clock opens its inline box under it (its
        # blue OK button), a time typed there and Enter move the clock to it.
        # The clock shows the same text for the same typed time again.
        box = (clock[0], b, clock[0] + 240, b + 60)

        def box_open(shot):
            return count_accent(shot, box) > 150

        def seek_to(at, step):
            jr.click(rc[0] + (clock[0] + clock[2]) / 2, rc[1] + (t + b) / 2)
            jr.move(*away)
            j.need(until(lambda: box_open(j.shot(step + "-box", rc)), 20, 0.5),
                   "a click on the replay clock opened no time box (%s)" % step)
            jr.type_text(time.strftime("%H:%M:%S", time.localtime(at)))
            jr.key("Return")
            seen = [None]

            def shown():   # the box gone and the clock the same in two shots in a row
                shot = j.shot(step, rc)
                c = None if box_open(shot) else crop(shot, clock)
                steady, seen[0] = c is not None and c == seen[0], c
                return c if steady else None
            return until(shown, 20, 0.5)
        early = seek_to(t0 + 5, "seek-early")
        j.need(early, "Enter in the time box did not close it")
        late = seek_to(t0 + 50, "seek-late")
        j.need(late, "Enter in the time box did not close it")
        j.check(late != early, "the clock shows the same text for two typed times 45 s apart")
        j.check(seek_to(t0 + 5, "seek-again") == early,
                "the clock does not show the first typed time again when it is typed again")

        j.check(p.close() == 0, "the program did not exit cleanly")


def home_frames(home):
    return json.loads(jr.control(home["VD_HOME_CONTROL"], "/log?role=data") or '{"frames":[]}')["frames"]


def calls(frames, fn):
    out = []
    for f in frames:
        if f.startswith("{") and '"fn":"%s"' % fn in f.replace(" ", ""):
            try:
                out.append(json.loads(f))
            except ValueError:
                pass
    return out


def server_run(args, checks):
    """The replay-from-server dialog downloads two hours of a typed coin
    from the home server into the replay folder."""
    import trade_run as tr
    with lr.journey(args, checks, "replay_server") as j:
        ports = jr.servers()
        home = hr.home_ports()
        lr.script_exchange(ports)
        hc = home["VD_HOME_CONTROL"]
        j.need(jr.control(hc, "/reset", {}), "the home role takes no reset")
        j.need(jr.control(hc, "/script", {"role": "data", "conns": [{}]}), "the home role takes no script")
        served = os.path.join(args.out, "replay_server-hours")
        shutil.rmtree(served, ignore_errors=True)
        os.makedirs(served)
        now = time.localtime()
        midnight = int(time.mktime((now.tm_year, now.tm_mon, now.tm_mday, 0, 0, 0, 0, 0, -1)))
        hours = []
        for h in (10, 11):
            start = midnight + h * 3600
            path = os.path.join(served, "BNF_BTCUSDT_%02d.rtr" % h)
            jr.replay_fixture(path, start * 1000)
            hours.append([start * 1000, path])
        j.need(jr.control(hc, "/recordings", {"hours": {"BNF:BTCUSDT": hours}}), "the home role takes no recordings")

        one = jr.panel_line(7).replace("panel 7 - 1 ", "panel 7 BNF:BTCUSDT 1 ")
        layout = "v 1\r\n" + one + jr.win_line(1, jr.MAIN_RECT, ["T 0 1 7"])
        files = tr.demo_files(ports, layout)
        files["hosts.txt"] += "%s localhost:%d\n" % (HOME_HOST, home["VD_HOME_PORT"])
        p = j.start(files)
        # The first connect of a start can lag far behind on a loaded machine.
        until(lambda: lr.requested(ports, "/fapi/v1/exchangeInfo"), 120)
        tr.book_there(j, ports)   # the catalogue knows the coin

        p.send("retrosrv")
        j.need(p.expect(lambda l: l in ("POSTED", "NOPOST") or l.startswith("FAIL "), 30) == "POSTED",
               "the probe could not post the dialog's opener message")
        d = p.window(DIALOG_TITLE, 30)
        j.need(d, "no window \"%s\" opened" % DIALOG_TITLE)
        dc = d["client"]
        texts = p.texts(DIALOG_TITLE)
        today = "сегодня, " + time.strftime("%d.%m")
        for t in ("Монета:", "День:", "Загрузить", "Закрыть", "Замер 1 мин"):
            j.check(t in texts, "the dialog shows no %r: %s" % (t, texts))

        # The coin box's edit field: the typed coin in place of the chosen one.
        jr.click(dc[0] + 110 + 200, dc[1] + 60 + 11)
        jr.key("End")
        jr.key("shift+Home")
        p.paste("bnf:btcusdt extra")
        # Tab to the day (left at today), the from hour and the to hour.
        jr.key("Tab")
        jr.key("Tab")
        jr.key("Home")
        for _ in range(10):
            jr.key("Down")
        jr.key("Tab")
        jr.key("Home")
        for _ in range(11):
            jr.key("Down")
        j.need(p.idle(), "the program hangs")
        texts = p.texts(DIALOG_TITLE)
        for t in ("bnf:btcusdt extra", today, "10:00", "12:00"):
            j.check(t in texts, "the dialog does not show %r: %s" % (t, texts))
        shot = j.settled("retro-server", d["rect"])
        if shot is not None:
            png = os.path.join(args.out, "retro-server.png")
            shutil.copyfile(shot.png, png)
            print("  picture %s" % png, flush=True)

        jr.click(dc[0] + 328 + 52, dc[1] + 248 + 16)   # "Загрузить"
        day = os.path.join(p.data, "retro", time.strftime("%Y-%m-%d"))
        got = [os.path.join(day, "BNF_BTCUSDT_%02d-srv.rtr" % h) for h in (10, 11)]
        checks.check("download", until(lambda: jr.day_log_has(p, LOADED_LINE), 60),
                     "no \"%s\" in the day log: %s" % (LOADED_LINE, [l for l in p.day_log() if "Ретро" in l][-4:]))
        for path, (_, src) in zip(got, hours):
            ok = os.path.exists(path) and open(path, "rb").read() == open(src, "rb").read()
            checks.check("download", ok, "%s is not the served hour (folder: %s)"
                         % (os.path.basename(path), os.listdir(day) if os.path.isdir(day) else "none"))
        frames = home_frames(home)
        lists = calls(frames, "rlist")
        checks.check("download", len(lists) == 1 and "detail" not in lists[0].get("a", {}),
                     "the rlist calls: %s" % lists)
        gets = [(c.get("a", {}).get("h"), c.get("a", {}).get("off")) for c in calls(frames, "rget")]
        checks.check("download", gets == [(hours[0][0], 0), (hours[1][0], 0)], "the rget chunks (hour, offset): %s" % gets)
        texts = p.texts(DIALOG_TITLE)
        checks.check("download", any(t.startswith("Загрузка…") for t in texts), "the status after the click: %s" % texts)

        jr.click(dc[0] + 440 + 52, dc[1] + 248 + 16)   # "Закрыть"
        checks.check("download", p.gone(DIALOG_TITLE, 20), "\"Закрыть\" left the dialog open")
        checks.check("run", p.close() == 0, "the program did not exit cleanly")


RUNS = [("open", open_run), ("server", server_run)]


if __name__ == "__main__":
    sys.exit(lr.run_all("replay run", RUNS))
