#!/usr/bin/env python3
"""The home-server link under Wine: the real program, the scripted exchange
and the scripted home server (tests/servers/home_role.py).

Two runs of VantrelDovarin.exe through journey_probe.exe, each with four
ladders of four Binance futures symbols on a demo connection whose clusters
come from the home server (so that its card, once opened, starts the link),
and hosts.txt sending the exchange's hosts to the scripted exchange and the
program's built-in home-server address to the home role:
  relay    every stream connection of the exchange ends right after its
           upgrade (no replay is registered for the stream paths) and no book
           snapshot is served, so no book comes on-line. The settings window's
           connections tab, its Binance card opened, starts the link; the
           home role accepts the hello. Within about a minute the route check
           moves the market to the server ("[BNF] биржа ограничила: стаканов
           не на связи 4 из 4 — стакан и лента через сервер Вартена на 5 мин"
           in the connections log), the ladders show the relayed book (the
           recorded SUSHIUSDT capture: best bid 7.612, best ask 7.616;
           relay.png), servers.txt holds the good address and the told ones,
           and the home role's log holds the hello with "dev" "win-…" and
           "ver" "0.99.1".
  refused  the home role refuses the hello; the exchange serves a book and
           a diff of every symbol: the day log says "Сервер Вартена: сервер
           Вартена не пустил: …" and the ladders show their direct books.

Usage: harness.py -- home_run.py --probe PROBE.exe --program VantrelDovarin.exe
       --out DIR --home-host HOST [--wine wine] [--only relay|refused]
Writes DIR/relay.png, DIR/relay-log.png and the runs' data folders under DIR.
"""
import json
import os
import shutil
import sys

import journeys as jr
import ladder_run as lr
from journeys import Stop, until

SYMBOLS = ("SUSHIUSDT", "AKROUSDT", "ETHUSDT", "BTCUSDT")
TICK = 0.001
RELAY_BID, RELAY_ASK = 7.612, 7.616      # where the capture's updates leave the book
DIRECT_BID, DIRECT_ASK = 7.600, 7.603
REFUSAL = "версия устарела"
RELAY_LINE = "[BNF] биржа ограничила: стаканов не на связи 4 из 4 — стакан и лента через сервер Вартена на 5 мин"


def home_host():
    """The --home-host argument (the build's built-in address of the data role)."""
    argv = sys.argv
    if "--home-host" not in argv:
        raise SystemExit("home_run.py: --home-host HOST is required")
    i = argv.index("--home-host")
    host = argv[i + 1]
    del argv[i:i + 2]
    return host


HOME_HOST = home_host() if __name__ == "__main__" else ""


def home_ports():
    ports = {n: int(os.environ.get(n, "0") or 0) for n in ("VD_HOME_PORT", "VD_HOME_CONTROL")}
    if not all(ports.values()):
        raise Stop("the scripted home server is not running (run under tests/servers/harness.py; "
                   "its certificates come from tests/servers/make_ca.sh)")
    return ports


def market_list(ports):
    """The instrument list and tickers of the four symbols (tick 0.001)."""
    filters = [{"filterType": "PRICE_FILTER", "tickSize": "0.001", "minPrice": "0.001", "maxPrice": "10000"},
               {"filterType": "LOT_SIZE", "stepSize": "1", "minQty": "1", "maxQty": "100000"},
               {"filterType": "MIN_NOTIONAL", "notional": "5"}]
    info = {"timezone": "UTC", "serverTime": 1700000000000, "futuresType": "U_MARGINED", "rateLimits": [],
            "exchangeFilters": [], "assets": [],
            "symbols": [{"symbol": s, "pair": s, "contractType": "PERPETUAL", "status": "TRADING",
                         "baseAsset": s[:-4], "quoteAsset": "USDT", "marginAsset": "USDT", "pricePrecision": 3,
                         "quantityPrecision": 0, "filters": filters} for s in SYMBOLS]}
    tickers = [{"symbol": s, "lastPrice": "7.610", "openPrice": "7.500", "quoteVolume": "1000000"} for s in SYMBOLS]
    return [{"path": "/fapi/v1/exchangeInfo", "body": json.dumps(info)},
            {"path": "/fapi/v1/ticker/24hr", "body": json.dumps(tickers)}]


def direct_book(ports):
    """A book snapshot for every symbol and one diff of each on every stream
    connection (the symbols may share a socket or not)."""
    bids = [["%.3f" % (DIRECT_BID - TICK * i), str(30 + i)] for i in range(30)]
    asks = [["%.3f" % (DIRECT_ASK + TICK * i), str(20 + i)] for i in range(30)]
    snapshot = {"lastUpdateId": 1000, "E": 1700000000000, "T": 1700000000000, "bids": bids, "asks": asks}
    diffs = [lr.frame({"stream": "%s@depth@100ms" % s.lower(),
                       "data": {"e": "depthUpdate", "E": 1700000000001, "T": 1700000000001, "s": s, "U": 1001,
                                "u": 1001, "pu": 1000, "b": [["%.3f" % (DIRECT_BID - TICK * 5), "99"]],
                                "a": []}}) for s in SYMBOLS]
    if not jr.control(ports["VD_WS_CONTROL"], "/play", {"tag": "hdepth", "path": "/public/stream",
                                                        "conns": [[{"await": "SUBSCRIBE"}] + diffs] * 8}):
        raise Stop("the scripted exchange takes no book replay")
    return [{"path": "/fapi/v1/depth", "body": json.dumps(snapshot)}]


def prepare(j, ports, home, hello, books):
    """The scripted exchange and home server, and the data folder's files."""
    hc = ports["VD_HTTPS_CONTROL"]
    j.need(jr.control(hc, "/reset", {}) is not None, "the HTTPS role takes no reset")
    rules = market_list(ports) + (direct_book(ports) if books else [])
    j.need(jr.control(hc, "/script", {"rules": rules}), "the HTTPS role takes no rules")
    j.need(jr.control(home["VD_HOME_CONTROL"], "/reset", {}), "the home role takes no reset")
    j.need(jr.control(home["VD_HOME_CONTROL"], "/script", {"role": "data", "conns": [{"hello": hello}]}),
           "the home role takes no script")
    rest, stream = " localhost:%d\n" % ports["VD_HTTPS_PORT"], " localhost:%d\n" % ports["VD_WS_PORT"]
    hosts = (jr.HOSTS + "fapi.binance.com" + rest + "ws-fapi.binance.com" + rest + "fstream.binance.com" + stream +
             "%s localhost:%d\n" % (HOME_HOST, home["VD_HOME_PORT"]))
    panels = "".join(jr.panel_line(7 + i).replace("panel %d - 1 " % (7 + i), "panel %d BNF:%s 1 " % (7 + i, s))
                     for i, s in enumerate(SYMBOLS))
    tree = "S 0 0.500 S 0 0.500 T 0 1 7 T 0 1 8 S 0 0.500 T 0 1 9 T 0 1 10"
    return {"layout.txt": "v 1\r\n" + panels + jr.win_line(1, jr.MAIN_RECT, [tree]),
            "hosts.txt": hosts, "conns.txt": "BNF 1 16777215 11x Demo\n",
            # The clusters of Binance futures come from the home server: its
            # card then shows (and starts) the link.
            "proxies.txt": "D -2\r\nV BNF 1 0 0\r\n"}


def open_card(j, p):
    """The settings window on its connections tab with the Binance card's
    panel open (its route rows show the link's state, which starts the link);
    the window."""
    c = p.client
    tl = jr.title_layout(jr.MAIN_W, True, 1)
    jr.click(c[0] + jr.centre(tl["menu"][0])[0], c[1] + jr.centre(tl["menu"][0])[1])
    title = "Настройки — Vantrel Dovarin"
    s = p.window(title, 20)
    j.need(s, "the menu's \"Настройки\" opened no settings window")
    # Wider, for the card's route line; the default size shows the rest.
    s = jr.resize_window(p, title, 1320, 880, 1200) or p.window(title, 10)
    j.need(s, "the settings window went away")
    sc = s["client"]
    L, T = 200, 90
    j.tool_shot("settings", s)
    jr.click(sc[0] + L + 150, sc[1] + T + 19)   # the card's header opens its panel
    return s


def close_settings(p, s):
    """Esc closes the settings window once a press on its bottom margin,
    where its page has no control, gave it the focus."""
    sc = s["client"]
    jr.click((sc[0] + sc[2]) // 2, sc[3] - 6)
    jr.key("Escape")
    if not p.gone("Настройки — Vantrel Dovarin", 15):
        raise Stop("Esc left the settings window open")


def book_problems(shot, cw, bid, ask):
    """The best ask row above the best bid row, as many rows between them as
    the prices say, in the price column of each of the four ladders (its
    right-hand 24 px: a book of 1000 levels leaves no row of the bare body
    to find the columns by)."""
    problems = []
    rows_between = round((ask - bid) / TICK) - 1
    quarter = (cw + 2) / 4
    for i, sym in enumerate(SYMBOLS):
        r = (i + 1) * quarter - 6
        l = r - 24
        bids = [b for b in lr.bands(shot, l, r, lr.BEST_BID, 0.3) if b[1] - b[0] >= 5]
        asks = [b for b in lr.bands(shot, l, r, lr.BEST_ASK, 0.3) if b[1] - b[0] >= 5]
        if len(bids) != 1 or len(asks) != 1:
            problems.append("%s: best bid rows %s and best ask rows %s in the price column, not one of each"
                            % (sym, bids, asks))
            continue
        (bt, bb), (at, ab) = bids[0], asks[0]
        row = max(bb - bt, ab - at)
        gap = ((bt + bb) - (at + ab)) / 2 / max(row, 1) - 1
        if abs(gap - rows_between) > 0.35 or ab > bt:
            problems.append("%s: best ask row at y %d-%d, best bid row at %d-%d: %.1f rows between, not %d"
                            % (sym, at, ab, bt, bb, gap, rows_between))
        if lr.ink(shot, (l, 80, r, shot.h - 20), step=2) < 200:
            problems.append("%s: no prices in the price column" % sym)
    return problems


def main_shot(j, p, name, bid, ask, seconds):
    """Shots of the main window until its ladders show that book (or the
    time is up); the last one."""
    c = p.client
    cw = c[2] - c[0]
    jr.move(c[0] + cw / 2, c[1] + 15)   # the pointer off the ladders
    s = j.shot_until(name, c, lambda sh: not book_problems(sh, cw, bid, ask), seconds)
    return s, book_problems(s, cw, bid, ask)


def relay(args, checks):
    """Books the exchange keeps off-line move to the home server's relay; the
    ladders show the relayed book; servers.txt and the hello as the Parts say."""
    png = lr.fresh_picture(args, "relay.png")
    log_png = lr.fresh_picture(args, "relay-log.png")
    with lr.journey(args, checks, "home_relay") as j:
        ports, home = jr.servers(), home_ports()
        hello = {"op": "hello", "ok": True, "rfrom": 1690000000000,
                 "addrs": [["data", "%s:8443" % HOME_HOST], ["upd", "upd.home.test"], ["news", "n.home.test"]]}
        p = j.start(prepare(j, ports, home, hello, False))
        s = open_card(j, p)
        j.need(until(lambda: "hello" in (jr.control(home["VD_HOME_CONTROL"], "/log?role=data") or ""), 30),
               "the opened card started no link to the home server")
        j.need(until(lambda: jr.day_log_has(p, "Сервер Вартена: подключено · "), 30),
               "the link to the home server did not connect (day log: %s)" % p.day_log()[-5:])
        j.settled("linked-card", s["client"])
        checks.check("relay", until(lambda: jr.day_log_has(p, RELAY_LINE), 90),
                     "no relay line in the connections log (day log: %s)"
                     % [l for l in p.day_log() if "Подключения" in l or "Вартена" in l][-6:])
        shown = j.settled("settings-log", s["client"])
        shutil.copyfile(shown.png, log_png)
        print("  picture %s" % log_png, flush=True)
        sc = s["client"]
        W, H = sc[2] - sc[0], sc[3] - sc[1]
        checks.check("relay", shown.text_pixels(200, H - 12 - 150, W - 12, H - 12) > 60,
                     "the settings window's connections log shows no text")
        frames = json.loads(jr.control(home["VD_HOME_CONTROL"], "/log?role=data") or '{"frames":[]}')["frames"]
        subs = [f for f in frames if '"fn":"sub"' in f]
        checks.check("relay", len({json.loads(f)["a"]["k"] for f in subs}) == 4,
                     "the relayed feeds subscribed %s, not the four symbols" % subs)
        close_settings(p, s)
        shot, problems = main_shot(j, p, "relay", RELAY_BID, RELAY_ASK, 40)
        shutil.copyfile(shot.png, png)
        print("  picture %s" % png, flush=True)
        checks.add("relayed book", problems)

        hellos = [json.loads(f) for f in frames if f.startswith('{"op":"hello"')]
        checks.check("hello", bool(hellos), "the home role got no hello: %s" % frames[:4])
        if hellos:
            h = hellos[0]
            checks.check("hello", list(h) == ["op", "dev", "ver", "build"], "hello fields %s" % list(h))
            checks.check("hello", h.get("dev", "").startswith("win-") and h.get("dev") != "win-unknown",
                         "hello dev %r" % h.get("dev"))
            checks.check("hello", h.get("ver") == "0.99.1" and h.get("build") == "common", "hello %s" % h)
        servers = p.file_text("servers.txt")
        want = ["good data %s" % HOME_HOST, "told data %s:8443" % HOME_HOST, "told upd upd.home.test"]
        checks.check("servers.txt", servers.splitlines() == want, "servers.txt holds %r, not %r" % (servers, want))
        checks.check("run", p.close() == 0, "the program did not exit cleanly")


def refused(args, checks):
    """The home role refuses the hello: the day log says so and the ladders
    show their direct books."""
    with lr.journey(args, checks, "home_refused") as j:
        ports, home = jr.servers(), home_ports()
        p = j.start(prepare(j, ports, home, {"op": "hello", "ok": False, "e": REFUSAL}, True))
        s = open_card(j, p)
        line = "Сервер Вартена: сервер Вартена не пустил: " + REFUSAL
        checks.check("refusal", until(lambda: jr.day_log_has(p, line), 40),
                     "no refusal line in the day log: %s" % [l for l in p.day_log() if "Вартена" in l][-4:])
        j.settled("refused-card", s["client"])
        close_settings(p, s)
        _, problems = main_shot(j, p, "refused", DIRECT_BID, DIRECT_ASK, 40)
        checks.add("direct book", problems)
        checks.check("refusal", not jr.day_log_has(p, "биржа ограничила"), "a relay began with a refused link")
        checks.check("run", p.close() == 0, "the program did not exit cleanly")


RUNS = [("relay", relay), ("refused", refused)]


if __name__ == "__main__":
    sys.exit(lr.run_all("home run", RUNS))
