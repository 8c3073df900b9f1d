#!/usr/bin/env python3
"""Puts the sources of each program into batches for a unity build.

A batch is one compiler run over several sources of a program, so two
file-local names (unnamed namespace, static) of the same spelling in one
batch collide, and so does a file-local name with a name that a header of the
project declares when a batch mate includes that header (directly or through
other headers). This packs the sources of each program, in path order, into
batches of at most SIZE whose members share no such name. The scan reads
top-level lines only (the house style starts them in column 0), so it is
cheap and errs on the side of keeping sources apart.

Usage: unity_batches.py LIST OUT SIZE
  LIST: lines "<program><TAB><absolute source path>"
  OUT:  lines "<source path><TAB><batch name>" for every source in a batch
        of two or more; a source not named there is compiled alone.
  A quoted include is looked for beside the including file, then under the
  src/, tests/fixtures/ and tests/ folders beside the source's own src/ or
  tests/ folder; other includes are the system's and declare nothing here.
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


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


class Headers:
    """The project headers a file includes, directly or not, and the names
    they declare."""

    def __init__(self, roots):
        self.roots = roots
        self.text = {}
        self.closure = {}

    def _read(self, path):
        if path not in self.text:
            try:
                self.text[path] = open(path, encoding="utf-8", errors="replace").read()
            except OSError:
                self.text[path] = ""
        return self.text[path]

    def _resolve(self, name, where):
        for d in [os.path.dirname(where)] + self.roots:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return p
        return None

    def included(self, path):
        """Every project header path reaches through its includes."""
        seen = set()
        todo = [path]
        while todo:
            f = todo.pop()
            for name in INCLUDE.findall(self._read(f)):
                h = self._resolve(name, f)
                if h and h not in seen and h != path:
                    seen.add(h)
                    todo.append(h)
        return seen

    def names(self, header):
        if header not in self.closure:
            found = set()
            for line in self._read(header).splitlines():
                found.update(top_names(line))
            self.closure[header] = found
        return self.closure[header]

    def declared(self, path):
        """The names the headers that path includes declare."""
        found = set()
        for h in self.included(path):
            found |= self.names(h)
        return found


def main():
    list_file, out_file, batch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    programs = {}
    for row in open(list_file, encoding="utf-8"):
        row = row.rstrip("\n")
        if "\t" in row:
            prog, path = row.split("\t", 1)
            programs.setdefault(prog, []).append(path)
    roots = []
    for paths in programs.values():
        for p in paths:
            for mark in ("/src/", "/tests/"):
                i = p.rfind(mark)
                if i >= 0:
                    for r in (p[:i] + "/src", p[:i] + "/tests/fixtures", p[:i] + "/tests"):
                        if r not in roots:
                            roots.append(r)
                    break
    headers = Headers(roots)
    rows = []
    for prog, paths in programs.items():
        # [(members, local names, all names, names their headers declare)]
        batches = []
        for p in sorted(paths):
            local, other = scan_source(p)
            names = local | other
            declared = headers.declared(p)
            for members, b_local, b_all, b_declared in batches:
                if (len(members) < batch and not (local & b_all) and not (b_local & names)
                        and not (local & b_declared) and not (b_local & declared)):
                    break
            else:
                members, b_local, b_all, b_declared = [], set(), set(), set()
                batches.append((members, b_local, b_all, b_declared))
            members.append(p)
            b_local |= local
            b_all |= names
            b_declared |= declared
        for n, (members, *_) in enumerate(batches):
            if len(members) > 1:
                rows.extend(f"{p}\t{prog}_{n}" for p in members)
    with open(out_file, "w", encoding="utf-8") as out:
        out.write("".join(r + "\n" for r in rows))


if __name__ == "__main__":
    main()
