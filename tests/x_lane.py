#!/usr/bin/env python3
"""Runs a test that opens windows on an X display on a lane of its own.

A test that opens windows, moves the mouse or sends keys needs an X display
to itself (a window of another test would cover its windows or take its
clicks and keys) and a Wine server to itself (the program lets one instance
run per user, and Wine keeps that guard, the focus and the foreground window
per server). scripts/wine_env.sh prepares lanes, each an X display with a
Wine prefix and server of its own, and lists them in the file VD_X_LANES
names; CMakeLists.txt gives every such test its lane, and ctest runs one
test of a lane at a time. This sets DISPLAY and WINEPREFIX to the lane's and
runs the command, holding a lock of the display meanwhile.

Without the lanes file (a ctest run by hand) or when it does not list the
lane, the test keeps the display and prefix it was given, and the lock makes
such tests run one at a time.

A lane beyond those a machine needs (a third on a small one) is not made;
a test on it given --extra then has nothing to do (the runs of the journeys
table on the other lanes take all of it) and passes without running.

Usage: x_lane.py --lane N [--extra] -- COMMAND...   (the command's exit code is ours)
"""
import fcntl
import os
import subprocess
import sys
import tempfile


def lanes(path):
    """{lane id: (display, prefix)} from the lanes file; {} when absent."""
    found = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3:
                    found[parts[0]] = (parts[1], parts[2])
    except OSError:
        pass
    return found


def main():
    args = sys.argv[1:]
    extra = len(args) > 2 and args[2] == "--extra"
    if extra:
        del args[2]
    if len(args) < 4 or args[0] != "--lane" or args[2] != "--":
        print("usage: x_lane.py --lane N [--extra] -- COMMAND...", file=sys.stderr)
        return 2
    lane, cmd = args[1], args[3:]
    env = dict(os.environ)
    known = lanes(env.get("VD_X_LANES", ""))
    if extra and lane not in known:
        print("lane %s is not made on this machine: the other lanes run its work" % lane)
        return 0
    if lane in known:
        env["DISPLAY"], env["WINEPREFIX"] = known[lane]
    name = "vd-x-display-%s.lock" % env.get("DISPLAY", "none").replace(":", "").replace("/", "_")
    with open(os.path.join(tempfile.gettempdir(), name), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return subprocess.call(cmd, env=env, stdin=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
