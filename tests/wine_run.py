"""Helpers of the end-to-end Wine tests (shell_run.py, shell_input.py,
title_run.py): paths as the Windows program sees them, a fresh data folder,
and a screenshot of part of the X display."""
import os
import shutil
import struct
import subprocess
import zlib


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


def grab(png, left, top, right, bottom):
    """That screen area's RGB pixels (three bytes each, rows top down), kept
    in a PNG as well: one ImageMagick process reads the pixels, and the PNG
    is written here with quick compression (a shot takes about half the time
    of import writing the PNG and convert reading it back, and the journeys
    take many). Raises OSError with why not."""
    if not shutil.which("import"):
        raise OSError("no screenshot tool (ImageMagick import)")
    w, h = right - left, bottom - top
    r = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, max(left, 0), max(top, 0)),
                        "+repage", "-depth", "8", "rgb:-"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if r.returncode != 0:
        raise OSError("import failed: " + r.stderr.decode(errors="replace"))
    raw = r.stdout
    if len(raw) != w * h * 3:
        # The area reaches past the screen's edge: import gave less.
        raise OSError("the screenshot has %d bytes, not %dx%d pixels" % (len(raw), w, h))
    write_png(png, w, h, raw)
    return raw


def write_png(path, w, h, raw):
    """An RGB PNG of those pixels (8 bits a channel, no filter)."""
    stride = w * 3
    rows = b"".join(b"\x00" + raw[y * stride:(y + 1) * stride] for y in range(h))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))
