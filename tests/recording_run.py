#!/usr/bin/env python3
"""Recording of ladders under Wine: the real program on a demo market of the
scripted exchange (the data folder and exchange of tests/ladder_run.py: book
snapshot and diff, trades held until the release "fill"), settings.txt with
recording on. The files it writes are read by tests/replay/rtr_format.py, the
format's second reader, not by the program.

  full    keep-around mode off: the trades are released once the ladder shows
          the book; retro\\<today>\\BNF_BTCUSDT_<hour>.rtr then holds two
          blocks at least, each opening with a book snapshot whose best bid
          and ask are the scripted book's (99.9 and 100.3), and the scripted
          trades as trade records (full.png: the ladder recorded); at the
          close the open block is written as well.
  around  keep-around mode on: while nothing of the user's own happens no
          file is written, also after the first block has closed; Q buys 0.5
          at the best bid on demo, the released trades fill it, W rests a
          sell at the best ask: the file then holds the own fill, the
          position of 0.5 and the resting order (around.png).

Usage: harness.py -- recording_run.py --probe PROBE.exe --program VantrelDovarin.exe
       --out DIR [--wine wine] [--only full|around]
Exit code 0 when every check holds.
"""
import glob
import os
import subprocess
import sys
import time

import journeys as jr
import ladder_run as lr
import trade_run as tr
from journeys import until

HERE = os.path.dirname(os.path.abspath(__file__))
FORMAT = os.path.join(HERE, "replay", "rtr_format.py")
LABEL = "BNF BTC/USDT"
BLOCK_S = 20   # the recorder's block length


def settings(keep_around):
    # recording on, keep-around, own state, compaction, 2 and 2 minutes,
    # 50 levels, 4 samples a second, 2 days, 20 GiB
    return "risk 1\r\nretro 1 %d 1 1 2 2 50 4 2 20\r\n" % (1 if keep_around else 0)


def hour_files(p):
    return sorted(glob.glob(os.path.join(p.data, "retro", "*", "BNF_BTCUSDT_*.rtr")))


def dump(path):
    r = subprocess.run([sys.executable, FORMAT, "dump", path], capture_output=True, text=True)
    return r.stdout.splitlines() if r.returncode == 0 else []


def blocks(path):
    r = subprocess.run([sys.executable, FORMAT, "blocks", path], capture_output=True, text=True)
    return r.stdout.splitlines() if r.returncode == 0 else []


def records(p):
    """Every record line of every hour file, the block starts marked."""
    out = []
    for f in hour_files(p):
        out += dump(f)
    return out


def block_heads(p):
    return [b for f in hour_files(p) for b in blocks(f)]


def first_records(p):
    """The first record of each block of every hour file (dump lines)."""
    firsts = []
    for f in hour_files(p):
        heads = [int(b.split()[0]) for b in blocks(f)]
        lines = dump(f)
        for t0 in heads:
            firsts.append(next((l for l in lines if int(l.split()[0]) >= t0), ""))
    return firsts


def best(line):
    """Best bid and ask of a snapshot's dump line: '<t> 1 b P1xQ1 ... a P1xQ1 ...'."""
    f = line.split()
    a = f.index("a")
    bid = float(f[3].split("x")[0]) if a > 3 else None
    ask = float(f[a + 1].split("x")[0]) if len(f) > a + 1 else None
    return bid, ask


def full(args, checks):
    """Keep-around mode off: two blocks at least, each opening with the
    scripted book's snapshot, and the scripted trades as trade records."""
    png = lr.fresh_picture(args, "full.png")
    with lr.journey(args, checks, "full") as j:
        ports = jr.servers()
        p, s, lad = tr.one_ladder(j, ports, {"settings.txt": settings(False)})
        j.need(jr.control(ports["VD_WS_CONTROL"], "/release", {"tag": "ltrades", "name": "fill"}),
               "the trade replay took no release")
        jr.move(p.client[0] + (p.client[2] - p.client[0]) / 2, p.client[1] + 10)
        tr.keep(j.settled("full", p.client), png)
        got = until(lambda: len(block_heads(p)) >= 2, 3 * BLOCK_S + 30, 1)
        checks.check("file", got, "after %d s the recording holds %d blocks (files: %s)"
                     % (3 * BLOCK_S + 30, len(block_heads(p)), hour_files(p)))
        firsts = first_records(p)
        snaps = [l for l in firsts if l.split()[1:2] == ["1"]]
        checks.check("snapshots", firsts and len(snaps) == len(firsts),
                     "not every block opens with a book snapshot: %s" % firsts)
        wrong = [l for l in snaps if best(l) != (lr.BEST_BID_PX, lr.BEST_ASK_PX)]
        checks.check("snapshots", not wrong, "snapshots whose best bid and ask are not 99.9 / 100.3: %s" % wrong[:2])
        lines = records(p)
        trades = [l.split()[2:6] for l in lines if l.split()[1:2] == ["3"]]
        checks.check("trades", ["100.3", "0.4", "1"] in [t[:3] for t in trades] and
                     ["99.8", "0.7", "0"] in [t[:3] for t in trades],
                     "the scripted trades are not trade records: %s" % trades)
        # At the close the open block reaches the file too: a block younger
        # than a block's length at the close (one that closed by its age
        # started a block's length before).
        before = set(block_heads(p))
        closed_ms = time.time() * 1000
        j.check(p.close() == 0, "the program did not exit cleanly")
        fresh = [int(b.split()[0]) for b in block_heads(p) if b not in before]
        checks.check("exit", fresh and max(fresh) > closed_ms - (BLOCK_S - 1) * 1000,
                     "the close wrote no open block: new blocks start at %s, the close at %d" % (fresh, closed_ms))


def around(args, checks):
    """Keep-around mode on: no file while nothing of the user's own happens;
    a demo buy filled by the scripted trades and a resting sell bring the
    file with the own fill, position and orders."""
    png = lr.fresh_picture(args, "around.png")
    with lr.journey(args, checks, "around") as j:
        ports = jr.servers()
        p, s, lad = tr.one_ladder(j, ports, {"settings.txt": settings(True)})
        # The recorder's first block closes within a block's length of the
        # book (a second for the upkeep to make the recorder): still no file.
        time.sleep(BLOCK_S + 3)
        checks.check("held", not hour_files(p), "a file was written with nothing of the user's own: %s"
                     % hour_files(p))
        jr.demo_buy_at_bid(j, p, LABEL)
        j.need(jr.control(ports["VD_WS_CONTROL"], "/release", {"tag": "ltrades", "name": "fill"}),
               "the trade replay took no release")
        j.need(until(lambda: jr.day_log_has(p, "Исполнено BUY %s" % LABEL), 20),
               "the released trades filled no demo buy (day log: %s)" % p.day_log()[-4:])
        c = p.client
        for _ in range(5):
            jr.hover(c[0] + jr.MAIN_W / 2, c[1] + jr.MAIN_H / 2)
            jr.key("w")
            if until(lambda: jr.day_log_has(p, "SELL лимит %s" % LABEL), 4):
                break
        j.need(jr.day_log_has(p, "SELL лимит %s" % LABEL), "W placed no demo sell at the best ask")
        jr.move(c[0] + (c[2] - c[0]) / 2, c[1] + 10)
        tr.keep(j.settled("around", c), png)

        def own():
            lines = records(p)
            fills = [l for l in lines if l.split()[1:2] == ["4"]]
            pos = [l for l in lines if l.split()[1:2] == ["7"] and l.split()[2] == "0.5"]
            orders = [l for l in lines if l.split()[1:2] == ["6"] and ":" in l]
            return fills and pos and orders and (fills, pos, orders)

        got = until(own, 2 * BLOCK_S + 20, 1)
        checks.check("own", got, "the file holds no own fill, position of 0.5 and resting order: %s"
                     % [l for l in records(p) if l.split()[1:2] in (["4"], ["6"], ["7"])][-6:])
        if got:
            fills, pos, orders = got
            checks.check("own", fills[0].split()[2:5] == ["99.9", "0.5", "1"],
                         "the own fill is not a buy of 0.5 at 99.9: %s" % fills[0])
            sells = [t for o in orders for t in o.split()[2:] if t.startswith("0") and ":" in t]
            checks.check("own", sells and float(sells[-1].split(":")[1].split("x")[0]) >= lr.BEST_ASK_PX,
                         "no resting sell at the best ask among the orders: %s" % orders[-1:])
        j.check(p.close() == 0, "the program did not exit cleanly")


RUNS = [("full", full), ("around", around)]


def main():
    return lr.run_all("recording run", RUNS)


if __name__ == "__main__":
    sys.exit(main())
