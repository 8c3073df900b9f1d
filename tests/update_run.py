#!/usr/bin/env python3
"""Updates and support reports under Wine: the real program, copied to a
folder of its own (the installation swaps its file), and the scripted home
server (tests/servers/home_role.py) in both roles, reached through hosts.txt
lines that send the program's built-in addresses to it.

  update   the update role offers version 0.99.2: the same program file, so
           the restart runs it. The main menu's "Обновление" opens the offer
           window "Доступна версия 0.99.2 (у вас 0.99.1)" with the notes of
           0.99.2 (update-offer.png); "Обновить" fetches the gzip form in
           parts ("wexez" from up to four links, each with "dev", "inst" and
           "build"), the program keeps itself as
           versions\\VantrelDovarin_0.99.1.exe, swaps its file, closes and
           starts itself with "--updated"; at that start the replaced file
           (".old") moves to versions\\VantrelDovarin_prev.exe.
  badsig   the offer's signature does not hold: the check from the menu ends
           in "Обновление: подпись версии не подтверждена" and no ".new" is
           written. Then the support report: the main menu's "Техподдержка"
           opens the dialog (report-dialog.png), a description typed,
           "Отправить": the journal says "Техподдержка: обращение № 17
           отправлено. Спасибо — разберём и ответим." and the home role's
           record holds the day log, its planted "apikey=abc123" as
           "apikey=***".

Usage: harness.py -- update_run.py --probe PROBE.exe --program VantrelDovarin.exe
       --out DIR --home-host HOST --upd-host HOST [--wine wine] [--only update|badsig]
Writes DIR/update-offer.png, DIR/report-dialog.png and the runs' folders under DIR.
"""
import copy
import json
import os
import shutil
import subprocess
import sys
import time

import journeys as jr
import ladder_run as lr
from journeys import Stop, until

OFFER_TITLE = "Vantrel Dovarin — обновление"
REPORT_TITLE = "Техподдержка — Vantrel Dovarin"
MAIN_TITLE = "Vantrel Dovarin"
NOTES = "0.99.2\nСтаканы быстрее\nНовое окно сделок\n0.99.1\nИсправления прошлого выпуска"
SENT_LINE = "Техподдержка: обращение № 17 отправлено. Спасибо — разберём и ответим."


def take_arg(name):
    argv = sys.argv
    if name not in argv:
        raise SystemExit("update_run.py: %s HOST is required" % name)
    i = argv.index(name)
    value = argv[i + 1]
    del argv[i:i + 2]
    return value


HOME_HOST = take_arg("--home-host") if __name__ == "__main__" else ""
UPD_HOST = take_arg("--upd-host") if __name__ == "__main__" else ""


def home_ports():
    ports = {n: int(os.environ.get(n, "0") or 0) for n in ("VD_HOME_PORT", "VD_UPD_PORT", "VD_HOME_CONTROL")}
    if not all(ports.values()):
        raise Stop("the scripted home server is not running (run under tests/servers/harness.py; "
                   "its certificates come from tests/servers/make_ca.sh)")
    return ports


def own_program(args, name):
    """The run's own copy of the program and arguments that start it."""
    folder = os.path.join(args.out, name, "prog")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    exe = os.path.join(folder, "VantrelDovarin.exe")
    shutil.copyfile(args.program, exe)
    a = copy.copy(args)
    a.program = exe
    return a, exe


def files(home, planted=""):
    hosts = jr.HOSTS + "%s localhost:%d\n%s localhost:%d\n" % (HOME_HOST, home["VD_HOME_PORT"], UPD_HOST,
                                                               home["VD_UPD_PORT"])
    out = {"hosts.txt": hosts}
    if planted:
        out[os.path.join("logs", time.strftime("%Y-%m-%d") + ".log")] = planted
    return out


def menu_click(p, index):
    tl = jr.title_layout(p.client[2] - p.client[0], True, 1)
    x, y = jr.centre(tl["menu"][index])
    jr.click(p.client[0] + x, p.client[1] + y)


def upd_log(home):
    return json.loads(jr.control(home["VD_HOME_CONTROL"], "/log?role=upd") or '{"frames":[]}')["frames"]


def part_links(frames):
    """The connections that carried "wexez" calls, and the calls."""
    links, calls, conn = set(), [], -1
    for f in frames:
        if f == "<open>":
            conn += 1
            continue
        if '"fn":"wexez"' in f:
            links.add(conn)
            calls.append(json.loads(f))
    return links, calls


def updated_pids(exe):
    """The processes of that program file whose command line holds
    "--updated" (the restarted program)."""
    own = jr.windows_path(exe).lower()
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if own in cmd.lower() and "--updated" in cmd:
            found.append(int(pid))
    return found


def running(pid):
    """Whether the process still runs (an ended one not yet reaped by its
    parent does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def close_restarted(pids):
    """Alt+F4 to the restarted program's main window, then its processes end
    (killed when they do not)."""
    def main_windows():
        # The restarted program's own main window once it has drawn itself:
        # it is created as "Vantrel Dovarin 0.99.1" and takes its title at
        # its first frame (Wine gives its X windows the process id).
        found = []
        for pid in pids:
            found += subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                                     "^%s$" % MAIN_TITLE], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL).stdout.split()
        return found

    ids = until(main_windows, 60, 0.5) or []
    if not ids:
        print("  no window %r of the restarted program" % MAIN_TITLE, flush=True)
    gone = False
    # A program still starting on a loaded machine may miss the press that
    # gives it the focus: the press and Alt+F4 are tried again until it ends.
    for attempt in range(4):
        for wid in ids[:1]:
            # A press on the title bar's empty stretch after the new-tab
            # button gives it the focus (no window manager runs here).
            geo = dict(l.split("=", 1) for l in subprocess.run(
                ["xdotool", "getwindowgeometry", "--shell", wid.decode()], stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL).stdout.decode().split())
            if "WIDTH" not in geo:
                continue
            tl = jr.title_layout(int(geo["WIDTH"]), True, 1)
            plus = tl["plus"]
            jr.click(int(geo["X"]) + plus[2] + 40, int(geo["Y"]) + (plus[1] + plus[3]) // 2)
            jr.key("alt+F4")
        gone = until(lambda: not any(running(pid) for pid in pids), 20, 0.5)
        if gone or not ids:
            break
    if not gone:
        gone = until(lambda: not any(running(pid) for pid in pids), 30, 0.5)
    for pid in pids:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    return gone


def update(args, checks):
    """The offer window from the menu, "Обновить", the download in parts,
    the swap, the restart with "--updated" and the replaced file kept."""
    png = lr.fresh_picture(args, "update-offer.png")
    a, exe = own_program(args, "update_run")
    try:
        update_steps(a, exe, png, checks)
    finally:
        # A restarted program left by a step that stopped would cover the
        # next run's windows.
        for pid in updated_pids(exe):
            try:
                os.kill(pid, 9)
            except OSError:
                pass


def update_steps(a, exe, png, checks):
    original = open(exe, "rb").read()
    with lr.journey(a, checks, "update_run") as j:
        jr.servers()
        home = home_ports()
        hc = home["VD_HOME_CONTROL"]
        j.need(jr.control(hc, "/reset", {}), "the home role takes no reset")
        j.need(jr.control(hc, "/update", {"file": exe, "code": 9902, "name": "0.99.2", "notes": NOTES}),
               "the home role prepared no offer")
        p = j.start(files(home))
        # The first check runs 3 s after the start; the menu's ask waits for it.
        # (A loaded machine can hold the program's first ticks back for long.)
        j.need(until(lambda: any('"fn":"wupdate"' in f for f in upd_log(home)), 120),
               "the program asked the update role nothing")
        menu_click(p, 12)
        w = p.window(OFFER_TITLE, 40)
        j.need(w, "the menu's \"Обновление\" opened no offer window")
        texts = p.texts(OFFER_TITLE)
        checks.check("offer", "Доступна версия 0.99.2 (у вас 0.99.1)" in texts, "the window's texts: %s" % texts)
        notes = next((t for t in texts if t.startswith("Что нового:")), "")
        checks.check("offer", notes == "Что нового:\r\n0.99.2\r\nСтаканы быстрее\r\nНовое окно сделок",
                     "the notes shown: %r" % notes)
        checks.check("offer", "Обновить" in texts and "Позже" in texts, "the buttons: %s" % texts)
        shot = j.settled("offer", w["rect"])
        shutil.copyfile(shot.png, png)
        print("  picture %s" % png, flush=True)
        cl = w["client"]
        cw, ch = cl[2] - cl[0], cl[3] - cl[1]
        jr.click(cl[0] + cw - 12 - 140 - 8 - 70, cl[1] + ch - 42 + 15)   # "Обновить"
        # The download, the installation and the close: the probe tells of
        # the program's end when it is asked to wait for it.
        p.send("wait")
        ended = p.expect(lambda l: l.startswith(("EXIT ", "FAIL ")), 180)
        checks.check("install", ended is not None and ended.startswith("EXIT "),
                     "the program did not close for the update: %s" % p.seen[-4:])
        checks.check("install", p.exit == 0, "exit code %s after the close for the update" % p.exit)
        links, calls = part_links(upd_log(home))
        checks.check("parts", bool(calls) and 1 <= len(links) <= 4,
                     "%d \"wexez\" calls on %d links" % (len(calls), len(links)))
        checks.check("parts", all(c["a"].get("build") == "common" and c["a"].get("dev", "").startswith("win-") and
                                  len(c["a"].get("inst", "")) == 32 for c in calls),
                     "a part's call without its identity: %s" % calls[:1])
        versions = os.path.join(p.data, "versions")
        checks.check("install", os.path.exists(os.path.join(versions, "VantrelDovarin_0.99.1.exe")),
                     "no versions\\VantrelDovarin_0.99.1.exe: %s" % sorted(os.listdir(versions)) if os.path.isdir(versions) else "no versions folder")
        checks.check("install", os.path.exists(os.path.join(versions, "VantrelDovarin_0.99.2.sig")),
                     "the signed record of 0.99.2 is not kept")
        checks.check("install", not os.path.exists(exe + ".new"), "the \".new\" file is still there")
        pids = until(lambda: updated_pids(exe), 60, 0.5)
        checks.check("restart", bool(pids), "no program runs with \"--updated\"")
        # The restarted program's first tick moves the replaced file away.
        prev = os.path.join(versions, "VantrelDovarin_prev.exe")
        checks.check("restart", until(lambda: os.path.exists(prev) and not os.path.exists(exe + ".old"), 60),
                     "the \".old\" file did not move to versions\\VantrelDovarin_prev.exe")
        checks.check("restart", until(lambda: sum("=== Vantrel Dovarin 0.99.1 запущен ===" in l
                                                  for l in p.day_log()) >= 2, 30),
                     "the day log has no second start line")
        if os.path.exists(prev):
            checks.check("install", open(prev, "rb").read() == original, "the replaced file is not the old program")
        checks.check("install", open(exe, "rb").read() == original, "the program file is not the offered one")
        if pids:
            checks.check("restart", close_restarted(pids), "the restarted program did not close")
            # Both programs ended through the exit path: the one that
            # updated and the restarted one.
            closed = [l for l in p.day_log() if l.endswith("=== закрыто ===")]
            checks.check("restart", len(closed) >= 2 and p.day_log()[-1].endswith("=== закрыто ==="),
                         "the day log's close lines: %s, last line %r" % (closed, (p.day_log() or [None])[-1]))


def badsig(args, checks):
    """A wrong signature refuses the offer; then a support report from the
    menu's dialog reaches the data role with the log masked."""
    png = lr.fresh_picture(args, "report-dialog.png")
    a, exe = own_program(args, "update_badsig")
    with lr.journey(a, checks, "update_badsig") as j:
        jr.servers()
        home = home_ports()
        hc = home["VD_HOME_CONTROL"]
        j.need(jr.control(hc, "/reset", {}), "the home role takes no reset")
        j.need(jr.control(hc, "/update", {"file": exe, "code": 9902, "name": "0.99.2", "notes": NOTES,
                                          "faults": {"badSig": True}}), "the home role prepared no offer")
        planted = time.strftime("%H:%M:%S") + ".000 GET /api/v3/account?apikey=abc123&x=1\r\n"
        p = j.start(files(home, planted))
        menu_click(p, 12)
        line = "Обновление: подпись версии не подтверждена"
        checks.check("signature", until(lambda: jr.day_log_has(p, line), 120),
                     "no \"%s\" in the day log: %s" % (line, [l for l in p.day_log() if "Обновление" in l][-3:]))
        checks.check("signature", not os.path.exists(exe + ".new"), "a \".new\" file was written")
        checks.check("signature", p.window(OFFER_TITLE, 1) is None, "an offer window opened")

        menu_click(p, 13)
        d = p.window(REPORT_TITLE, 60)
        j.need(d, "the menu's \"Техподдержка\" opened no dialog")
        p.paste("Заявка не двигается после клика")
        shot = j.settled("report", d["rect"])
        shutil.copyfile(shot.png, png)
        print("  picture %s" % png, flush=True)
        dc = d["client"]
        jr.click(dc[0] + 368 + 52, dc[1] + 456 + 16)   # "Отправить"
        checks.check("report", p.gone(REPORT_TITLE, 20), "the dialog stayed open after \"Отправить\"")
        checks.check("report", until(lambda: jr.day_log_has(p, SENT_LINE), 60),
                     "no \"%s\" in the day log: %s" % (SENT_LINE, [l for l in p.day_log() if "Техподдержка" in l][-3:]))
        reports = json.loads(jr.control(hc, "/reports") or '{"reports":[]}')["reports"]
        checks.check("report", len(reports) == 1, "%d reports reached the data role" % len(reports))
        if reports:
            r = reports[0]
            checks.check("report", r["a"].get("text") == "Заявка не двигается после клика", "text %r" % r["a"].get("text"))
            logs = [t for n, t in r["files"].items() if n.endswith(".log.zst")]
            checks.check("report", logs and "apikey=***&x=1" in logs[0] and "abc123" not in logs[0],
                         "the sent log: %r" % [t[-300:] for t in logs])
        checks.check("run", p.close() == 0, "the program did not exit cleanly")


RUNS = [("update", update), ("badsig", badsig)]


if __name__ == "__main__":
    sys.exit(lr.run_all("update run", RUNS))
