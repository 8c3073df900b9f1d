#!/usr/bin/env python3
"""Runs a test program with the local test servers around it.

Usage: harness.py -- COMMAND...

Every module tests/servers/*_role.py is loaded; its start(ctx) brings up the
servers of that role (on 127.0.0.1, ports chosen at run time) and returns the
environment variables that tell the test program where they are. stop() is
called, when present, after the program ends. The program's exit code is ours.
"""
import glob
import importlib.util
import os
import subprocess
import sys
import tempfile


class Context:
    def __init__(self):
        self.here = os.path.dirname(os.path.abspath(__file__))
        # Test CA and server certificate, made by make_ca.sh.
        self.ca_dir = os.environ.get("VD_TEST_CA", "")
        self.tmp = tempfile.mkdtemp(prefix="vd-servers-")

    def cert(self):
        return os.path.join(self.ca_dir, "server.crt"), os.path.join(self.ca_dir, "server.key")


def main():
    if "--" not in sys.argv:
        print("usage: harness.py -- COMMAND...", file=sys.stderr)
        return 2
    cmd = sys.argv[sys.argv.index("--") + 1:]
    ctx = Context()
    env = dict(os.environ)
    roles = []
    for path in sorted(glob.glob(os.path.join(ctx.here, "*_role.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        found = importlib.util.spec_from_file_location(name, path)
        mod = importlib.util.module_from_spec(found)
        found.loader.exec_module(mod)
        if hasattr(mod, "start"):
            env.update(mod.start(ctx) or {})
        roles.append(mod)
    try:
        rc = subprocess.call(cmd, env=env, stdin=subprocess.DEVNULL)
    finally:
        for mod in reversed(roles):
            if hasattr(mod, "stop"):
                try:
                    mod.stop()
                except Exception as e:  # a stuck role must not hide the result
                    print(f"harness: stopping {mod.__name__}: {e}", file=sys.stderr)
    return rc


if __name__ == "__main__":
    sys.exit(main())
