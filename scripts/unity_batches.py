#!/usr/bin/env python3
"""Puts the sources of each program into batches for a unity build.

A batch is one compiler run over several sources of a program, so two
file-local names (unnamed namespace, static) of the same spelling in one
batch collide, and so does a file-local name with a name that a header of the
project declares. This packs the sources of each program, in path order, into
batches of at most SIZE whose members share no such name; a source with a
file-local name that a header declares stays alone. The scan reads top-level
lines only (the house style starts them in column 0), so it is cheap and errs
on the side of keeping sources apart.

Usage: unity_batches.py LIST OUT SIZE
  LIST: lines "<program><TAB><absolute source path>"
  OUT:  lines "<source path><TAB><batch name>" for every source in a batch
        of two or more; a source not named there is compiled alone.
  The headers are every *.h under the src/ and tests/ folders beside the
  sources' own src/ or tests/ folder.
"""
import os
import re
import sys

KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype",
    "static_assert", "operator", "namespace", "using", "template", "typename",
    "extern", "typedef", "friend", "public", "private", "protected", "new",
    "delete", "const", "constexpr", "inline", "static", "struct", "class",
    "enum", "union", "auto", "void", "main",
}
NAME = re.compile(r"(?:^|[^:\w])([A-Za-z_]\w*)\s*(?:\(|\[|=|;|\{)")
TYPE = re.compile(r"^(?:struct|class|union|enum(?:\s+class)?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)")


def top_names(line):
    """Names a top-level line defines or declares (empty for other lines)."""
    if not line or not (line[0].isalpha() or line[0] == "_"):
        return []
    if line.startswith(("namespace", "using", "template", "extern \"C\"", "public", "private",
                        "protected", "typedef")):
        return []
    m = TYPE.match(line)
    if m:
        return [m.group(1)]
    line = re.sub(r"^(?:static|inline|constexpr|const|thread_local|\[\[[^\]]*\]\])\s+", "", line)
    m = NAME.search(line)
    if not m:
        return []
    name = m.group(1)
    if name in KEYWORDS or name.isupper() or re.fullmatch(r"[A-Z_0-9]+", name):
        return []  # macros such as TEST_F, and keywords
    return [name]


def scan_source(path):
    """(file-local names, other top-level names) of one source."""
    local, other = set(), set()
    depth_anon = 0
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return local, other
    for line in text.splitlines():
        if line.startswith("namespace {") or line.startswith("namespace{"):
            depth_anon += 1
            continue
        if depth_anon and line.startswith("}") and "namespace" in line:
            depth_anon -= 1
            continue
        names = top_names(line)
        if not names:
            continue
        if depth_anon or line.startswith("static "):
            local.update(names)
        else:
            other.update(names)
    return local, other


def header_names(roots):
    names = set()
    for root in roots:
        for dirpath, _, files in os.walk(root):
            for f in files:
                if f.endswith(".h"):
                    try:
                        text = open(os.path.join(dirpath, f), encoding="utf-8", errors="replace").read()
                    except OSError:
                        continue
                    for line in text.splitlines():
                        names.update(top_names(line))
    return names


def main():
    list_file, out_file, batch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    programs = {}
    for row in open(list_file, encoding="utf-8"):
        row = row.rstrip("\n")
        if "\t" in row:
            prog, path = row.split("\t", 1)
            programs.setdefault(prog, []).append(path)
    roots = set()
    for paths in programs.values():
        for p in paths:
            for mark in ("/src/", "/tests/"):
                i = p.rfind(mark)
                if i >= 0:
                    roots.update({p[:i] + "/src", p[:i] + "/tests"})
                    break
    global_names = header_names(sorted(roots))
    rows = []
    for prog, paths in programs.items():
        batches = []   # [(members, local names, all names)]
        for p in sorted(paths):
            local, other = scan_source(p)
            if local & global_names:
                continue   # alone: a header that a batch mate includes declares it too
            names = local | other
            for members, b_local, b_all in batches:
                if len(members) < batch and not (local & b_all) and not (b_local & names):
                    break
            else:
                members, b_local, b_all = [], set(), set()
                batches.append((members, b_local, b_all))
            members.append(p)
            b_local |= local
            b_all |= names
        for n, (members, _, _) in enumerate(batches):
            if len(members) > 1:
                rows.extend(f"{p}\t{prog}_{n}" for p in members)
    with open(out_file, "w", encoding="utf-8") as out:
        out.write("".join(r + "\n" for r in rows))


if __name__ == "__main__":
    main()
