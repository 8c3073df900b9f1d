#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header of a higher layer.

Layers, lowest first: core; net; marketdata and settings; ui; venues,
homeserver and signer; accounts; ladder; features; app. A file may include its own
layer and the layers below it. Includes name the header by its folder
("core/json.h"); only a test (name_test.cpp) may include a header of the
shared test fixtures by its bare name. A new top-level folder must be given
its layer here before anything in it is accepted.

Usage: check_layers.py [source root]   (default: the folder above this script)
"""
import os
import re
import sys

LAYERS = {
    "core": 0,
    "net": 1,
    "marketdata": 2,
    "settings": 2,
    "ui": 3,
    "venues": 4,
    "homeserver": 4,
    "signer": 4,
    "accounts": 5,
    "ladder": 6,
    "features": 7,
    "app": 8,
}


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_ENDINGS = (".h", ".cpp", ".inc")


def check(root):
    src = os.path.join(root, "src")
    fixtures = os.path.join(root, "tests", "fixtures")
    problems = []
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            top = rel.split("/", 1)[0]
            if top not in LAYERS:
                problems.append(f"{rel}: folder {top}/ has no layer in scripts/check_layers.py")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    where = f"{rel}:{number}: #include \"{target}\""
                    if "/" not in target:
                        if name.endswith("_test.cpp") and os.path.isfile(os.path.join(fixtures, target)):
                            continue
                        problems.append(f"{where}: name the header by its folder (only tests include fixtures)")
                        continue
                    target_top = target.split("/", 1)[0]
                    if target_top not in LAYERS:
                        problems.append(f"{where}: folder {target_top}/ has no layer")
                    elif LAYERS[target_top] > LAYERS[top]:
                        problems.append(f"{where}: {target_top}/ is above {top}/")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layers")
        return 1
    print("layers: every include goes down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
