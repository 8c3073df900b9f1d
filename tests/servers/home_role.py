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

Control endpoint (plain HTTP/1.0, JSON bodies):
    POST /script {"role":"data"|"upd","conns":[SCRIPT,...]}  the scripts of
                 the role's connections; its connection counter starts again
    POST /relay  {"k":K,"bids":[[p,q],...],"asks":[...],"changes":[{"b":...,
                 "a":...},...],"trades":[[t,p,q,side],...],"everyMs":N}  the
                 relay of key K (trade times 0 become now)
    POST /reset  {}  every script, relay and record forgotten
    GET  /log?role=R  {"frames":[...]}: every frame the role received, in
                 order, an "<open>" entry before each connection's; binary
                 frames as "<bin " + base64 + ">"
"""
import asyncio
import base64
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
                if m.get("fn") in ("ping", "sub", "unsub"):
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
        with _lock:
            if self.path == "/script" and body.get("role", "data") in _scripts:
                role = body.get("role", "data")
                _scripts[role] = list(body.get("conns") or [{}])
                _opens[role] = 0
            elif self.path == "/relay" and body.get("k"):
                _relays[str(body["k"])] = {"bids": body.get("bids", []), "asks": body.get("asks", []),
                                           "changes": body.get("changes", []), "trades": body.get("trades", []),
                                           "everyMs": body.get("everyMs", 20)}
            elif self.path == "/reset":
                for role in _scripts:
                    _scripts[role] = [{}]
                    _opens[role] = 0
                    _log[role] = []
                _relays.clear()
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
