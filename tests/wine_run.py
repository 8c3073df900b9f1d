"""Helpers of the end-to-end Wine tests (shell_run.py, shell_input.py,
title_run.py): paths as the Windows program sees them, a fresh data folder,
and a screenshot of part of the X display."""
import os
import shutil
import subprocess


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fresh_data(out):
    """An empty data folder DIR/data, made anew."""
    data = os.path.join(out, "data")
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)
    return data


def screenshot(png, left, top, right, bottom):
    """That screen area from the X server into a PNG (ImageMagick's import);
    the whole screen when the area is empty. "" on success, else why not."""
    if not shutil.which("import"):
        return "no screenshot tool (ImageMagick import)"
    cmd = ["import", "-window", "root"]
    if right > left and bottom > top:
        cmd += ["-crop", "%dx%d+%d+%d" % (right - left, bottom - top, max(left, 0), max(top, 0)), "+repage"]
    r = subprocess.run(cmd + [png], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if r.returncode != 0:
        return "import failed: " + r.stdout.decode(errors="replace")
    with open(png, "rb") as f:
        if f.read(8) != b"\x89PNG\r\n\x1a\n":
            return "the screenshot is no PNG"
    return ""
