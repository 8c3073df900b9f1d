"""Scripted home server over TLS on loopback: the data role's long-lived link
and the update role's one-shot calls, for the tests of the home-server link.

start(ctx) serves both roles on 127.0.0.1 (ports chosen at run time), each
with a certificate of its own made by make_ca.sh (home.crt for the data role,
upd.crt for the update role: the program pins their digests), and a plain
HTTP control endpoint, and returns
    VD_HOME_PORT      the data role's port
    VD_UPD_PORT       the update role's port
    VD_HOME_CONTROL   the control port
    VD_HOME_PIN, VD_UPD_PIN  the SHA-256 of each role's certificate (DER), hex
The program reaches them through hosts.txt lines that send its built-in
addresses here.

Every WebSocket connection of a role follows the script of that role for its
number (from 0; the last one for every later connection), a JSON object:
    "hello"    the reply to {"op":"hello"} as it is sent (default
               {"op":"hello","ok":true,"addrs":[],"rfrom":0}); null: no reply
    "after"    what the connection does once the hello is answered (or, with
               "hello" null, once it came): "" (serve), "bye" (send
               {"op":"bye","e":BYE}), "close" (a close frame 1000), "drop"
               (the TCP connection drops), "silent" (nothing more is read or
               answered, close frames included)
    "bye"      the text of the bye (default "сервер на обслуживании")
    "sub"      {"book":B,"trades":T}: what a "sub" gets (default what it asked)
    "replies"  per operation name ("fn"): {"r":R} or {"e":TEXT} as the reply
               text, {"bin":B64} as a binary reply (the request id as 4 bytes
               little-endian, then the bytes), {"never":1} for no reply; with
               "delayMs" the reply waits that long. An operation without one
               gets {"id":ID,"e":"нет такой операции"}.
"ping" is answered {"id":-1,"r":<server clock ms>}; "sub" with {"id":ID,
"r":{"book":B,"trades":T}} and then, for a key relayed, pushes: a full book
({"op":"b","k":K,"f":1,"b":[[p,q],...],"a":[...]}), the book's changes one
push every "everyMs" ms and the trades ({"op":"t","k":K,"t":[[time ms, price,
quantity, side],...]}, side 1 when the taker bought); "unsub" with
{"id":ID,"r":{}} and the pushes stop. The default relay of every key is the
recorded Binance futures SUSHIUSDT capture of tests/fixtures/books: its REST
snapshot, the 252 stream updates that follow it and 8 aggTrade events
(trade times moved to now).

Without a script's reply of their own, the operations of the one-shot links
are served: on the update role "wupdate" with the prepared offer (POST
/update), "wexez" with the Base64 of bytes [off, off + n) of the offered
file's gzip form and "wexe" with the Base64 of 1 MiB of the plain file from
"off"; on the data role "wreport", whose binary message (when "bin" is not 0)
follows the call: the role checks that the "zlen" of its "files" add up to
"bin" and to the message, decompresses each zstd frame, records the report
(GET /reports) and answers {"ok":true,"n":N} (N from "17" on), or {"ok":false,
"e":...} when the attachments do not add up.

Control endpoint (plain HTTP/1.0, JSON bodies):
    POST /script {"role":"data"|"upd","conns":[SCRIPT,...]}  the scripts of
                 the role's connections; its connection counter starts again
    POST /relay  {"k":K,"bids":[[p,q],...],"asks":[...],"changes":[{"b":...,
                 "a":...},...],"trades":[[t,p,q,side],...],"everyMs":N}  the
                 relay of key K (trade times 0 become now)
    POST /update {"file":PATH (or "data":BASE64),"code":C,"name":N,"notes":T,"compressed":B,
                 "faults":{...}}  the update role's offer of that file (its
                 SHA-256, size, gzip size when compressed, and the signature
                 of tests/servers/upd_sign.py); faults: "badSig" (a byte of
                 the signature changed), "failPart":{"I":K} (part I answers
                 an "e" K times), "emptyPart":I, "shortPart":I (one byte
                 less), "wrongSha" (another digest, signed), "noMZ" (the file
                 with its first byte changed, signed), "loose" (the parts'
                 Base64 in the URL alphabet, with line breaks)
    POST /recordings {"hours":{KEY:[[HOUR_MS,PATH],...]},"faults":{...}}  the
                 recorded hours the data role serves: "rlist" lists those
                 overlapping [from, to) as [hour, size] (with "detail" also
                 3600000, and the size again for a partial range), "rget"
                 answers bytes [off, off + n) of the hour's file as a binary
                 reply (a partial hour: the same file), "rfind" the keys
                 holding the text; faults: "failHour":I (hour I's "rget"
                 answers an "e"), "noReply":I (no answer), "emptyAfterFirst"
                 (an empty payload for every chunk after the first)
    GET  /reports  {"reports":[{"a":ARGS,"files":{NAME:TEXT}},...]}
    POST /reset  {}  every script, relay, offer and record forgotten
    GET  /log?role=R  {"frames":[...]}: every frame the role received, in
                 order, an "<open>" entry before each connection's; binary
                 frames as "<bin " + base64 + ">"
"""
import asyncio
import base64
import ctypes
import ctypes.util
import gzip
import hashlib
import http.server
import json
import os
import ssl
import struct
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_role import _Control as _WsControl  # noqa: E402  (its quiet log and JSON replies)
from ws_role import _close_frame, _frame, _read_frame  # noqa: E402  (the one RFC 6455 framing of the tests)
import upd_sign  # noqa: E402

_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC11B85"
_BOOKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "books")
_lock = threading.Lock()
_loop = None
_servers = []
_control = None
_scripts = {"data": [{}], "upd": [{}]}
_opens = {"data": 0, "upd": 0}
_log = {"data": [], "upd": []}
_relays = {}   # key -> relay
_update = None  # the update role's offer, file and faults
_reports = []   # the data role's reports as received
_tickets = [17]
_recordings = {}   # {"hours": {KEY: [[hour ms, path], ...]}, "faults": {...}}
PART = 524288
_zstd = None


def _unzstd(frame):
    """One zstd frame decompressed (libzstd through ctypes); None when it is no frame."""
    global _zstd
    if _zstd is None:
        _zstd = ctypes.CDLL(ctypes.util.find_library("zstd") or "libzstd.so.1")
        _zstd.ZSTD_getFrameContentSize.restype = ctypes.c_ulonglong
        _zstd.ZSTD_getFrameContentSize.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
        _zstd.ZSTD_decompress.restype = ctypes.c_size_t
        _zstd.ZSTD_decompress.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]
        _zstd.ZSTD_isError.restype = ctypes.c_uint
        _zstd.ZSTD_isError.argtypes = [ctypes.c_size_t]
    n = _zstd.ZSTD_getFrameContentSize(frame, len(frame))
    if n >= (1 << 63):
        return None
    out = ctypes.create_string_buffer(max(int(n), 1))
    got = _zstd.ZSTD_decompress(out, int(n), frame, len(frame))
    if _zstd.ZSTD_isError(got):
        return None
    return out.raw[:got]


def _prepare_update(body):
    """The offer of a file as the update role makes it, with its faults."""
    if "data" in body:
        data = base64.b64decode(body["data"])
    else:
        with open(body["file"], "rb") as f:
            data = f.read()
    faults = body.get("faults") or {}
    if faults.get("noMZ"):
        data = b"X" + data[1:]
    compressed = body.get("compressed", True)
    gz = gzip.compress(data, compresslevel=6, mtime=0) if compressed else b""
    sha = hashlib.sha256(data).hexdigest()
    if faults.get("wrongSha"):
        sha = hashlib.sha256(b"another file").hexdigest()
    code, name = int(body.get("code", 9902)), str(body.get("name", "0.99.2"))
    offer = {"code": code, "name": name, "notes": body.get("notes", ""), "sha256": sha, "size": len(data),
             "zsize": len(gz)}
    offer["sig"] = upd_sign.sign(code, name, sha, len(data), len(gz))
    if faults.get("badSig"):
        sig = bytearray(bytes.fromhex(offer["sig"]))
        sig[10] ^= 1
        offer["sig"] = sig.hex()
    return {"offer": offer, "data": data, "gz": gz, "faults": faults,
            "fails": {int(k): int(v) for k, v in (faults.get("failPart") or {}).items()}}


def _b64(data, loose):
    text = base64.b64encode(data).decode()
    if not loose:
        return text
    text = text.replace("+", "-").replace("/", "_")
    return "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))


def _update_reply(fn, a):
    """The update role's own answer to an operation: (key, value) of the reply."""
    with _lock:
        u = _update
        if u is None:
            return "e", "обновлений нет"
        if fn == "wupdate":
            return "r", u["offer"]
        faults = u["faults"]
        if fn == "wexez":
            off, n = int(a.get("off", 0)), int(a.get("n", 0))
            i = off // PART
            if u["fails"].get(i, 0) > 0:
                u["fails"][i] -= 1
                return "e", "часть не готова"
            part = u["gz"][off:off + n]
            if faults.get("emptyPart") == i:
                part = b""
            if faults.get("shortPart") == i:
                part = part[:-1]
            return "r", _b64(part, faults.get("loose"))
        off = int(a.get("off", 0))
        return "r", _b64(u["data"][off:off + (1 << 20)], faults.get("loose"))


def _take_report(args, blob):
    """A "wreport" checked and recorded; the reply's "r"."""
    files = args.get("files") if isinstance(args.get("files"), list) else []
    lens = [int(f.get("zlen", -1)) for f in files if isinstance(f, dict)]
    if len(lens) != len(files) or sum(lens) != int(args.get("bin", -1)) or sum(lens) != len(blob):
        return {"ok": False, "e": "вложения не сходятся с \"bin\""}
    texts, at = {}, 0
    for f, n in zip(files, lens):
        plain = _unzstd(blob[at:at + n])
        at += n
        if plain is None:
            return {"ok": False, "e": "вложение %s не zstd" % f.get("name")}
        texts[str(f.get("name"))] = plain.decode("utf-8", "replace")
    with _lock:
        _reports.append({"a": args, "files": texts})
        n = _tickets[0]
        _tickets[0] += 1
    return {"ok": True, "n": str(n)}


def _capture():
    """The SUSHIUSDT capture as a relay: snapshot levels, the updates after
    it and the trades."""
    with open(os.path.join(_BOOKS, "binance_fut_snapshot_sushiusdt.json")) as f:
        snap = json.load(f)
    changes = []
    with open(os.path.join(_BOOKS, "binance_fut_depth_sushiusdt.jsonl")) as f:
        for line in f:
            d = json.loads(line)["data"]
            if d["u"] > snap["lastUpdateId"]:
                changes.append({"b": d["b"], "a": d["a"]})
    trades = []
    with open(os.path.join(_BOOKS, "binance_fut_aggtrade_sushiusdt.jsonl")) as f:
        for line in f:
            d = json.loads(line)["data"]
            trades.append([0, d["p"], d["q"], 0 if d["m"] else 1])
    return {"bids": snap["bids"], "asks": snap["asks"], "changes": changes, "trades": trades, "everyMs": 20}


def _levels(side):
    # Numbers as the capture writes them, without quotes.
    return "[" + ",".join("[%s,%s]" % (p, q) for p, q in side) + "]"


def _book_text(key, bids, asks, full):
    head = '{"op":"b","k":%s' % json.dumps(key, ensure_ascii=False)
    return head + (',"f":1' if full else "") + ',"b":%s,"a":%s}' % (_levels(bids), _levels(asks))


def _trades_text(key, trades):
    now = int(time.time() * 1000)
    rows = ",".join("[%d,%s,%s,%d]" % (t or now, p, q, side) for t, p, q, side in trades)
    return '{"op":"t","k":%s,"t":[%s]}' % (json.dumps(key, ensure_ascii=False), rows)


def _recordings_reply(fn, a):
    """The recordings of the data role: ("r", result), ("e", text), ("bin",
    bytes) or (None, None) for no reply."""
    with _lock:
        rec = dict(_recordings)
    key = str(a.get("k", ""))
    hours = sorted((int(h), path) for h, path in (rec.get("hours") or {}).get(key, []))
    faults = rec.get("faults") or {}
    if fn == "rfind":
        q = str(a.get("q", "")).upper()
        return "r", [[k, k.split(":")[-1][:-4], "USDT"] for k in sorted((rec.get("hours") or {})) if q in k]
    if fn == "rlist":
        lo, hi = int(a.get("from", 0)), int(a.get("to", 0))
        out = []
        for h, path in hours:
            if h < hi and h + 3600000 > lo:
                size = os.path.getsize(path)
                e = [h, size]
                if a.get("detail"):
                    e.append(3600000)
                    if lo > h or hi < h + 3600000:
                        e.append(size)
                out.append(e)
        return "r", out
    h = int(a.get("h", 0))
    index = [x for x, _ in hours].index(h) if h in [x for x, _ in hours] else -1
    if index < 0:
        return "e", "нет такого часа"
    if faults.get("failHour") == index:
        return "e", "час недоступен"
    if faults.get("noReply") == index:
        return None, None
    off, n = int(a.get("off", 0)), int(a.get("n", 0))
    if faults.get("emptyAfterFirst") and off > 0:
        return "bin", b""
    with open(hours[index][1], "rb") as f:
        f.seek(off)
        return "bin", f.read(max(0, n))


def _record(role, text):
    with _lock:
        _log[role].append(text)


async def _relay(key, send):
    with _lock:
        r = _relays.get(key)
    if r is None:
        r = _capture()
    every = max(1, int(r.get("everyMs", 20))) / 1000.0
    await send(_book_text(key, r["bids"], r["asks"], True))
    trades = list(r.get("trades", []))
    for i, ch in enumerate(r.get("changes", [])):
        await asyncio.sleep(every)
        await send(_book_text(key, ch.get("b", []), ch.get("a", []), False))
        if trades and i % 20 == 10:
            await send(_trades_text(key, [trades.pop(0)]))
    if trades:
        await asyncio.sleep(every)
        await send(_trades_text(key, trades))


async def _serve(role, reader, writer):
    with _lock:
        n = _opens[role]
        _opens[role] += 1
        conns = _scripts[role] or [{}]
        script = dict(conns[min(n, len(conns) - 1)])
        _log[role].append("<open>")
    wlock = asyncio.Lock()
    relays = {}

    async def send(text, binary=False):
        async with wlock:
            writer.write(_frame(0x2, text) if binary else _frame(0x1, text.encode()))
            await writer.drain()

    async def after():
        what = script.get("after", "")
        if what == "bye":
            await send(json.dumps({"op": "bye", "e": script.get("bye", "сервер на обслуживании")},
                                  ensure_ascii=False))
        elif what == "close":
            async with wlock:
                writer.write(_close_frame(1000))
                await writer.drain()
        elif what == "drop":
            writer.transport.abort()
            return False
        elif what == "silent":
            while True:   # reads nothing more, answers nothing
                await asyncio.sleep(3600)
        return True

    async def reply(m):
        fn, rid = m.get("fn"), m.get("id")
        if fn == "ping":
            return await send(json.dumps({"id": -1, "r": int(time.time() * 1000)}))
        if fn == "sub":
            a = m.get("a") or {}
            key = str(a.get("k", ""))
            wish = script.get("sub") or {"book": bool(a.get("book")), "trades": bool(a.get("trades"))}
            await send(json.dumps({"id": rid, "r": wish}))
            old = relays.pop(key, None)
            if old:
                old.cancel()
            if wish.get("book") or wish.get("trades"):
                relays[key] = asyncio.ensure_future(_relay(key, send))
            return
        if fn == "unsub":
            key = str((m.get("a") or {}).get("k", ""))
            old = relays.pop(key, None)
            if old:
                old.cancel()
            return await send(json.dumps({"id": rid, "r": {}}))
        how = (script.get("replies") or {}).get(fn)
        if how is None and role == "upd" and fn in ("wupdate", "wexez", "wexe"):
            k, v = _update_reply(fn, m.get("a") or {})
            return await send(json.dumps({"id": rid, k: v}, ensure_ascii=False))
        if how is None and role == "data" and fn == "wreport":
            return await send(json.dumps({"id": rid, "r": _take_report(m.get("a") or {}, m.get("blob", b""))},
                                         ensure_ascii=False))
        if how is None and role == "data" and fn in ("rlist", "rget", "rfind"):
            k, v = _recordings_reply(fn, m.get("a") or {})
            if k is None:
                return
            if k == "bin":
                return await send(struct.pack("<i", int(rid)) + v, binary=True)
            return await send(json.dumps({"id": rid, k: v}, ensure_ascii=False))
        if how is None:
            return await send(json.dumps({"id": rid, "e": "нет такой операции"}, ensure_ascii=False))
        if how.get("never"):
            return
        if how.get("delayMs"):
            await asyncio.sleep(how["delayMs"] / 1000.0)
        if "bin" in how:
            return await send(struct.pack("<i", int(rid)) + base64.b64decode(how["bin"]), binary=True)
        body = {"id": rid}
        for k in ("r", "e"):
            if k in how:
                body[k] = how[k]
        await send(json.dumps(body, ensure_ascii=False))

    parts = []
    waiting = None   # a "wreport" call whose binary message is still to come
    try:
        while True:
            fin, opcode, data = await _read_frame(reader)
            if opcode == 0x8:
                async with wlock:
                    writer.write(_close_frame(1000))
                    await writer.drain()
                return
            if opcode == 0x9:
                async with wlock:
                    writer.write(_frame(0xA, data))
                continue
            if opcode not in (0x0, 0x1, 0x2):
                continue
            parts.append((opcode, data))
            if not fin:
                continue
            binary = parts[0][0] == 0x2
            whole = b"".join(d for _, d in parts)
            parts = []
            if binary:
                _record(role, "<bin %s>" % base64.b64encode(whole).decode())
                if waiting is not None:
                    waiting["blob"] = whole
                    asyncio.ensure_future(reply(waiting))
                    waiting = None
                continue
            text = whole.decode("utf-8", "replace")
            _record(role, text)
            try:
                m = json.loads(text)
            except ValueError:
                continue
            if not isinstance(m, dict):
                continue
            if m.get("op") == "hello":
                hello = script.get("hello", {"op": "hello", "ok": True, "addrs": [], "rfrom": 0})
                if hello is not None:
                    await send(hello if isinstance(hello, str) else json.dumps(hello, ensure_ascii=False))
                if not await after():
                    return
            elif m.get("op") == "call":
                # The link's own requests in the order they came (a "sub" and
                # the "unsub" after it); the others may wait on their own.
                if m.get("fn") == "wreport" and int((m.get("a") or {}).get("bin", 0) or 0) > 0:
                    waiting = m   # answered once its binary message is in
                elif m.get("fn") in ("ping", "sub", "unsub"):
                    await reply(m)
                else:
                    asyncio.ensure_future(reply(m))
    finally:
        for t in relays.values():
            t.cancel()


async def _client(role, reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        headers = {}
        for line in head.decode("latin-1").split("\r\n")[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        if headers.get("upgrade", "").lower() != "websocket":
            writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            await writer.drain()
            return
        accept = base64.b64encode(hashlib.sha1((headers.get("sec-websocket-key", "") + _GUID).encode()).digest())
        writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        await writer.drain()
        await _serve(role, reader, writer)
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, OSError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


class _Control(_WsControl):
    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path == "/reports":
            with _lock:
                return self._reply({"reports": list(_reports)})
        role = urllib.parse.parse_qs(parts.query).get("role", ["data"])[0]
        if parts.path != "/log" or role not in _log:
            return self._reply({"error": "unknown"}, 404)
        with _lock:
            frames = list(_log[role])
        self._reply({"frames": frames})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            body = json.loads(self.rfile.read(length).decode("utf-8") or "{}")
        except ValueError:
            return self._reply({"error": "bad json"}, 400)
        global _update
        if self.path == "/update":
            try:
                prepared = _prepare_update(body)
            except (OSError, KeyError, ValueError) as e:
                return self._reply({"error": str(e)}, 400)
            with _lock:
                _update = prepared
            return self._reply({"ok": True, "offer": prepared["offer"]})
        with _lock:
            if self.path == "/script" and body.get("role", "data") in _scripts:
                role = body.get("role", "data")
                _scripts[role] = list(body.get("conns") or [{}])
                _opens[role] = 0
            elif self.path == "/relay" and body.get("k"):
                _relays[str(body["k"])] = {"bids": body.get("bids", []), "asks": body.get("asks", []),
                                           "changes": body.get("changes", []), "trades": body.get("trades", []),
                                           "everyMs": body.get("everyMs", 20)}
            elif self.path == "/recordings":
                _recordings.clear()
                _recordings.update(body)
            elif self.path == "/reset":
                for role in _scripts:
                    _scripts[role] = [{}]
                    _opens[role] = 0
                    _log[role] = []
                _relays.clear()
                _update = None
                _reports.clear()
                _tickets[0] = 17
                _recordings.clear()
            else:
                return self._reply({"error": "unknown"}, 404)
        self._reply({"ok": True})


def start(ctx):
    global _loop, _control
    ca = ctx.ca_dir
    certs = {role: (os.path.join(ca, name + ".crt"), os.path.join(ca, name + ".key"))
             for role, name in (("data", "home"), ("upd", "upd"))}
    if not all(os.path.exists(c) and os.path.exists(k) for c, k in certs.values()):
        return {}
    _loop = asyncio.new_event_loop()
    ports = {}
    ready = threading.Event()

    async def boot():
        for role, (crt, key) in certs.items():
            sslctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            sslctx.load_cert_chain(crt, key)
            server = await asyncio.start_server(lambda r, w, role=role: _client(role, r, w), "127.0.0.1", 0,
                                                ssl=sslctx, limit=1 << 20)
            _servers.append(server)
            ports[role] = server.sockets[0].getsockname()[1]
        ready.set()

    def run():
        asyncio.set_event_loop(_loop)
        _loop.run_until_complete(boot())
        _loop.run_forever()

    threading.Thread(target=run, daemon=True).start()
    ready.wait(10)
    if len(ports) != 2:
        return {}
    _control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Control)
    _control.daemon_threads = True
    threading.Thread(target=_control.serve_forever, daemon=True).start()
    def pin(crt):
        with open(crt) as f:
            return hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()
    return {"VD_HOME_PORT": str(ports["data"]), "VD_UPD_PORT": str(ports["upd"]),
            "VD_HOME_CONTROL": str(_control.server_address[1]),
            "VD_HOME_PIN": pin(certs["data"][0]), "VD_UPD_PIN": pin(certs["upd"][0])}


def stop():
    if _control is not None:
        _control.shutdown()
    if _loop is not None:
        _loop.call_soon_threadsafe(_loop.stop)
