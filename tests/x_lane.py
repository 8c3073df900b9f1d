#!/usr/bin/env python3
"""Runs a test that opens windows on an X display on a lane of its own.

A test that opens windows, moves the mouse or sends keys needs an X display
to itself (a window of another test would cover its windows or take its
clicks and keys) and a Wine server to itself (the program lets one instance
run per user, and Wine keeps that guard, the focus and the foreground window
per server). scripts/wine_env.sh prepares lanes, each an X display with a
Wine prefix and server of its own, lists them in the file VD_X_LANES names
and writes the ctest resource file that offers them ("x_lanes"); ctest hands
one to each such test. This reads ctest's pick, sets DISPLAY and WINEPREFIX
and runs the command.

A ctest run without the resource file (a run by hand) hands out nothing:
then the test keeps the display and prefix it was given and waits for a lock
of that display, so such tests still run one at a time.

Usage: x_lane.py -- COMMAND...   (the command's exit code is ours)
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


def picked_lane(env):
    """The lane id ctest allocated to this test, or None."""
    try:
        groups = int(env.get("CTEST_RESOURCE_GROUP_COUNT", "0"))
    except ValueError:
        return None
    for g in range(groups):
        spec = env.get("CTEST_RESOURCE_GROUP_%d_X_LANES" % g, "")
        for item in spec.split(";"):
            fields = dict(kv.split(":", 1) for kv in item.split(",") if ":" in kv)
            if "id" in fields:
                return fields["id"]
    return None


def main():
    if "--" not in sys.argv:
        print("usage: x_lane.py -- COMMAND...", file=sys.stderr)
        return 2
    cmd = sys.argv[sys.argv.index("--") + 1:]
    env = dict(os.environ)
    lane = picked_lane(env)
    known = lanes(env.get("VD_X_LANES", ""))
    if lane is not None:
        if lane not in known:
            print("x_lane: ctest picked lane %s, which %s does not list" % (lane, env.get("VD_X_LANES", "")),
                  file=sys.stderr)
            return 2
        env["DISPLAY"], env["WINEPREFIX"] = known[lane]
        return subprocess.call(cmd, env=env, stdin=subprocess.DEVNULL)
    # No lane handed out: one such test at a time on the display we have.
    name = "vd-x-display-%s.lock" % env.get("DISPLAY", "none").replace(":", "").replace("/", "_")
    with open(os.path.join(tempfile.gettempdir(), name), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return subprocess.call(cmd, env=env, stdin=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
