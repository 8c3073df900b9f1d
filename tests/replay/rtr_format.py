#!/usr/bin/env python3
"""A second reader and writer of the recording files (".rtr"), written from
the format's description alone, to hold the program's own against.

    rtr_format.py dump FILE      every record of every block, one line each
    rtr_format.py make FILE      writes a file with every record kind, plain
                                 and group blocks
    rtr_format.py blocks FILE    the block heads: t0 t1 raw packed level

zstd frames go through python3-zstandard when it is installed, else through
the zstd command-line tool.
"""
import math
import struct
import subprocess
import sys

MAGIC = b"VTRT0001"

try:
    import zstandard  # type: ignore
except ImportError:  # the command-line tool instead
    zstandard = None


def unpack(data, raw_len):
    if zstandard is not None:
        return zstandard.ZstdDecompressor().decompress(data, max_output_size=raw_len)
    return subprocess.run(["zstd", "-q", "-d", "-c"], input=data, capture_output=True, check=True).stdout


def pack(data, level=3):
    if zstandard is not None:
        return zstandard.ZstdCompressor(level=level).compress(data)
    return subprocess.run(["zstd", "-q", "-c", "-%d" % level], input=data, capture_output=True, check=True).stdout


# --- varints -------------------------------------------------------------

def put_varint(out, v):
    v &= (1 << 64) - 1
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)


def zig(v):
    return ((v << 1) ^ (v >> 63)) & ((1 << 64) - 1)


def unzig(u):
    return (u >> 1) ^ -(u & 1)


def put_zig(out, v):
    put_varint(out, zig(v))


def put_str(out, s):
    b = s.encode("utf-8")
    put_varint(out, len(b))
    out += b


def put_f64(out, v):
    out += struct.pack("<d", v)


class Bytes:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def left(self):
        return len(self.data) - self.at

    def varint(self):
        v, shift = 0, 0
        while True:
            if self.at >= len(self.data) or shift > 63:
                raise ValueError("varint")
            c = self.data[self.at]
            self.at += 1
            v |= (c & 0x7F) << shift
            if not c & 0x80:
                if v >> 64:
                    raise ValueError("varint past 64 bits")
                return v
            shift += 7

    def zig(self):
        return unzig(self.varint())

    def f64(self):
        if self.left() < 8:
            raise ValueError("f64")
        v = struct.unpack_from("<d", self.data, self.at)[0]
        self.at += 8
        return v

    def byte(self):
        if self.at >= len(self.data):
            raise ValueError("byte")
        self.at += 1
        return self.data[self.at - 1]

    def take(self, n):
        if n > self.left():
            raise ValueError("bytes")
        self.at += n
        return self.data[self.at - n:self.at]


# --- the file ------------------------------------------------------------

def header(market, symbol, base, quote, pu, qu, tick, step, day_open):
    head = bytearray()
    for s in (market, symbol, base, quote):
        put_str(head, s)
    for v in (pu, qu, tick, step, day_open):
        put_f64(head, v)
    out = bytearray(MAGIC)
    put_varint(out, len(head))
    return out + head


def block_head(t0, t1, raw_len, packed_len, level):
    return b"B" + struct.pack("<qqIIB", t0, t1, raw_len, packed_len, level)


def read_file(path):
    data = open(path, "rb").read()
    if data[:8] != MAGIC:
        raise ValueError("magic")
    b = Bytes(data)
    b.at = 8
    n, at = 0, 0
    for i in range(7):
        if i == 6:
            raise ValueError("header length")
        c = b.byte()
        n |= (c & 0x7F) << (7 * i)
        if not c & 0x80:
            break
    if n > 4096:
        raise ValueError("header length")
    h = Bytes(b.take(n))
    strings = []
    for _ in range(4):
        strings.append(h.take(h.varint()).decode("utf-8"))
    if h.left() < 32:
        raise ValueError("header values")
    values = [h.f64() for _ in range(4)]
    if h.left() >= 8:
        values.append(h.f64())
    elif h.left() > 0:
        raise ValueError("stray header bytes")
    else:
        values.append(math.nan)
    if not (values[0] > 0 and values[1] > 0):
        raise ValueError("units")
    blocks = []
    at = b.at
    while len(data) - at >= 26 and data[at:at + 1] == b"B":
        t0, t1, raw_len, packed_len, level = struct.unpack_from("<qqIIB", data, at + 1)
        if at + 26 + packed_len > len(data) or raw_len > 0x4000000:
            break
        blocks.append((t0, t1, raw_len, level, data[at + 26:at + 26 + packed_len]))
        at += 26 + packed_len
    return strings, values, blocks


def num(v):
    return "nan" if math.isnan(v) else "%.10g" % v


def decode_raw(raw, t0, pu, qu, lines):
    b = Bytes(raw)
    try:
        base = b.zig()
    except ValueError:
        return True
    trade, time = base, t0
    while b.left() > 0:
        try:
            tag = b.byte()
            time += b.varint()
            line = "%d %d" % (time, tag)
            if tag in (1, 2):
                bids, asks = [], []
                prev = base
                if tag == 1:
                    for side in (bids, asks):
                        for _ in range(b.varint()):
                            prev += b.zig()
                            side.append((prev * pu, b.varint() * qu))
                else:
                    for _ in range(b.varint()):
                        u = b.varint()
                        prev += unzig(u >> 1)
                        (asks if u & 1 else bids).append((prev * pu, b.varint() * qu))
                line += " b" + "".join(" %sx%s" % (num(p), num(q)) for p, q in bids)
                line += " a" + "".join(" %sx%s" % (num(p), num(q)) for p, q in asks)
            elif tag == 3:
                u = b.varint()
                trade += unzig(u >> 1)
                q = b.varint()
                line += " %s %s %d %d" % (num(trade * pu), num(q * qu), u & 1, time + b.zig())
            elif tag == 4:
                flags = b.byte()
                line += " %s %s %d" % (num(b.f64()), num(b.f64()), flags & 1)
            elif tag in (5, 7):
                vals = [b.f64(), b.f64(), b.f64() if tag == 7 else math.nan]
                line += "".join(" " + num(v) for v in vals)
            elif tag == 6:
                n = b.varint()
                for i in range(n):
                    flags = b.byte()
                    price, qty = b.f64(), b.f64()
                    if i < 10000:
                        line += " %d%d%d:%sx%s" % (flags & 1, (flags >> 1) & 1, (flags >> 2) & 1, num(price), num(qty))
            else:
                return False
        except ValueError:
            return False
        lines.append(line)
    return True


def dump(path):
    strings, values, blocks = read_file(path)
    pu, qu = values[0], values[1]
    lines = []
    for i, (t0, t1, raw_len, level, packed) in enumerate(blocks):
        try:
            raw = unpack(packed, raw_len)
        except subprocess.CalledProcessError:
            raw = None
        ok = raw is not None and len(raw) == raw_len
        if ok and level & 0x80:
            g = Bytes(raw)
            while ok and g.left() > 0:
                try:
                    n = g.varint()
                    d = g.zig()
                    sub = g.take(n)
                except ValueError:
                    ok = False
                    break
                ok = decode_raw(sub, t0 + d, pu, qu, lines)
        elif ok:
            ok = decode_raw(raw, t0, pu, qu, lines)
        if not ok:
            lines.append("! block %d" % i)
    return "".join(l + "\n" for l in lines)


# --- a file made by hand ---------------------------------------------------

def make(path):
    pu, qu = 0.01, 0.001
    t0 = 1700042400000
    out = header("BNF", "BTCUSDT", "BTC", "USDT", pu, qu, 0.1, 0.1, 100.5)

    def raw_block(base, records):
        raw = bytearray()
        put_zig(raw, base)
        last = 0
        for time, tag, body in records:
            raw.append(tag)
            put_varint(raw, max(0, time - last))
            last = max(last, time)
            raw += body
        return bytes(raw)

    def levels(base, bids, asks):
        body = bytearray()
        prev = base
        for side in (bids, asks):
            put_varint(body, len(side))
            for p, q in side:
                put_zig(body, p - prev)
                put_varint(body, q)
                prev = p
        return body

    def changes(base, entries):
        body = bytearray()
        put_varint(body, len(entries))
        prev = base
        for p, side, q in entries:
            put_varint(body, (zig(p - prev) << 1) | side)
            put_varint(body, q)
            prev = p
        return body

    def trade(prev, p, side, q, dt):
        body = bytearray()
        put_varint(body, (zig(p - prev) << 1) | side)
        put_varint(body, q)
        put_zig(body, dt)
        return body

    def f64s(flags, *vals):
        body = bytearray() if flags is None else bytearray([flags])
        for v in vals:
            put_f64(body, v)
        return body

    orders = bytearray()
    put_varint(orders, 2)
    orders += f64s(5, 99.5, 0.25) + f64s(2, 98.0, 1.0)
    first = raw_block(10000, [
        (0, 1, levels(10000, [(10000, 5), (9990, 7)], [(10010, 3)])),
        (0, 7, f64s(None, 0.5, 99.75, math.nan)),
        (0, 6, orders),
        (150, 2, changes(10000, [(9980, 0, 2), (9990, 0, 0), (10020, 1, 4)])),
        (300, 3, trade(10000, 10010, 1, 250, -12)),
        (250, 3, trade(10010, 10000, 0, 125, 40)),   # before the last record: reads at 300
        (900, 4, f64s(1, 100.1, 0.5)),
        (950, 5, f64s(None, -1.5, 101.25)),
    ])
    packed = pack(first)
    out += block_head(t0, t0 + 950, len(first), len(packed), 3) + packed
    # A group block of two sub-blocks, the second 20 s after the first.
    subs = [raw_block(10000, [(0, 1, levels(10000, [], [(10010, 3)]))]),
            raw_block(10010, [(5, 3, trade(10010, 10011, 1, 1, 0))])]
    group = bytearray()
    for k, sub in enumerate(subs):
        put_varint(group, len(sub))
        put_zig(group, 20000 * k)
        group += sub
    group = bytes(group)
    packed = pack(group, 19)
    t = t0 + 20000
    out += block_head(t, t + 20005, len(group), len(packed), 0x93) + packed
    open(path, "wb").write(out)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("dump", "make", "blocks"):
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == "dump":
        sys.stdout.write(dump(argv[2]))
    elif argv[1] == "make":
        make(argv[2])
    else:
        for t0, t1, raw_len, level, packed in read_file(argv[2])[2]:
            sys.stdout.write("%d %d %d %d %d\n" % (t0, t1, raw_len, len(packed), level))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
