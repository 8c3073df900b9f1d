"""Scripted WebSocket (RFC 6455) server over TLS on loopback for the network tests.

start(ctx) serves on 127.0.0.1 (port chosen at run time, certificate of the
test CA) and a plain-HTTP control endpoint, and returns
    VD_WS_PORT      the port
    VD_WS_CONTROL   the control port
Clients under Wine reach it as localhost:PORT (WinHTTP checks the certificate
by DNS name).

Hand-written framing, so that tests get exactly the frames they need. The
request path names the behaviour of the connection (query keys in brackets):
    /echo                 echoes every text message
    /frag3                one message in three fragments, then "next", then echo
    /close[code,reason]   a close frame with that code and reason
    /refuse[status]       refuses the upgrade with that status (Retry-After: 30)
    /silent               upgrades, then sends nothing
    /drop                 upgrades, then drops the TCP connection
    /garbage              upgrades, then sends bytes that are no frame
    /oversize             one 80 MiB text message
    /midclose             the first fragment of a message, then close 1001
    /rpc[tag,login]       order channel: {"op":"login"} -> {"op":"auth","ok":...}
                          (login=refuse answers ok false with a msg); a message
                          with "id" -> {"id":ID,"result":"ok"} unless the id
                          starts with "mute"; {"op":"ping"} -> {"op":"pong"}.
                          Every text received is recorded under the tag.
    /log[tag]             one message: JSON array of the texts recorded under
                          the tag, then close 1000
    /exch[tag,start,every,faulty,drop,gap,silent,refuse,refusals]
                          a scripted exchange of numbered book diffs. Every
                          text received is recorded under the tag, after an
                          "<open>" entry per connection. Messages:
                            {"op":"sub","m":M}  -> {"op":"subbed","m":M}, then
                              every `every` ms (50) one diff of market M:
                              {"m":M,"U":i,"u":i,"b":[[P,i]],"a":[[Q,i]]}
                              with i from `start` (100) on, P = 1000 + i % 10,
                              Q = 2000 + i % 10 (each diff sets one level of
                              each side to quantity i); several markets may
                              share the socket
                            {"op":"unsub","m":M} ends that stream
                            "ping" -> "pong"
                          Faults, on the tag's first `faulty` (1) connections:
                            drop=N    the TCP connection drops after N diffs
                            gap=I     update I is never sent
                            silent=1  subscriptions are acknowledged, no diff
                          refuse=M, refusals=K (1): the tag's first K
                          subscriptions of market M are answered
                          {"op":"error","m":M,"msg":"refused"} and get no stream.
    /ws-fapi/v1 /ws-api/v3  Binance's order sockets on the private role's
                          accounts (binance_dialect.py), the spot one also
                          Binance spot's user-data stream after its signed
                          subscription; texts recorded under the path, after
                          an "<open>" entry per connection
    /ws/<key> /private/ws/<key>
                          Binance's and Aster's user-data stream of an issued
                          listen key (binance_dialect.py): the account's order
                          changes as "ORDER_TRADE_UPDATE" pushes; texts
                          recorded under "/ws/listenKey", after an "<open>"
                          entry per connection
    /ws/v5/private        OKX's private socket as its order channel on the
                          same accounts (okx_dialect.py), recorded the same way
    /ws/v4/ /v4/ws/usdt   Gate's order sockets (gate_dialect.py), recorded the
                          same way, unless a replay is registered on the path
                          (the same paths carry Gate's public streams)
    /v5/private           Bybit's private stream on the same accounts
                          (bybit_dialect.py): login, subscriptions and order
                          pushes; texts recorded under the path
    /v2/ws/private        Bitget's private stream on the same accounts
                          (bitget_dialect.py): login, subscriptions and order
                          pushes; texts recorded under the path
    /v5/trade             Bybit's trade channel, the same way (bybit_dialect.py)
    /edge                 MEXC futures' private stream on the private role's
                          accounts (mexc_dialect.py) unless a replay is
                          registered for the path: login, pings and order
                          pushes; texts recorded under the path
    /ws?listenKey=K       MEXC spot's private stream of an issued listen key
                          (mexc_dialect.py): protobuf pushes in binary frames;
                          texts recorded under "/ws?listenKey:" + the account
    /swap-market?listenKey=K /market?listenKey=K
                          BingX's user-data streams of an issued listen key
                          (bingx_dialect.py): gzip frames, pings; texts
                          recorded under the path + "?listenKey:" + the account
    /?token=T             KuCoin's private stream of an issued token
                          (kucoin_dialect.py); texts recorded under
                          "/kucoin/private:" + the account
    /v2                   Kraken's authenticated socket on the private role's
                          accounts (kraken_dialect.py): trading requests and
                          the private stream's subscriptions and pushes, unless
                          a replay is registered for the path (the public
                          stream tests play it); texts recorded under the
                          path, after an "<open>" entry per connection
    /ws/private           Poloniex's private stream on the same accounts
                          (poloniex_dialect.py): signed auth, subscriptions
                          and order pushes; texts recorded the same way
    /ws                   Hyperliquid's post channel and account stream on
                          the private role's accounts (hyperliquid_dialect.py)
                          unless a replay is registered for the path; texts
                          recorded under it
    /stream               Lighter's account stream on the same accounts
                          (lighter_dialect.py) unless a replay is registered
                          for the path; texts recorded under it
    /market/stream /stream  (once POST /tradefeed names them) the screener's
                          public trade streams of whole markets, Binance's
                          combined form (trade_feed.py), unless a replay is
                          registered for the path
    /play[tag]            the replay registered for the tag (below)
    any other path        the replay registered for that path, if any
A request that asks for no WebSocket upgrade is passed on to the HTTPS role,
one request per connection, and its rules answer it: exchanges whose REST and stream share
one host name reach both roles through one host-map line. Gate's signed
requests (gate_dialect.signed_head), MEXC's contract requests and the REST
requests of Hyperliquid and Lighter (their rest_head) go to the private role
instead.
Replays (control endpoint, plain HTTP/1.0 on VD_WS_CONTROL, JSON bodies):
    POST /play  {"tag":T,"path":P,"conns":[[STEP,...],...],"replies":{TEXT:REPLY}}
                registers (or replaces) the replay of tag T, also served on the
                request path P when given (protocols with fixed paths); its
                connection counter and record start again. Connection n
                (from 0) runs conns[n]; later ones only record. Every text
                received is recorded under T after an "<open>" entry per
                connection; a received text equal to a key of "replies" gets
                that reply at once. STEP:
                  {"text":S}            one text frame
                  {"bin":B64}           one binary frame (base64 of its bytes)
                  {"await":S,"count":N} wait (30 s at most) until N (1) texts
                                        containing S came on this connection
                  {"hold":NAME}         wait (60 s at most) for POST /release
                  {"drop":1}            drop the TCP connection (ends the steps)
                After the last step the connection stays open and records.
    POST /release {"tag":T,"name":NAME}   lets the holds of that name go on
    GET  /log?tag=T                       {"texts":[...]} recorded under T
    POST /tradefeed, /tradefeed/move, /tradefeed/reset, GET /tradefeed/state
                the trade streams of trade_feed.py (see there); the paths a
                POST /tradefeed names are no longer any replay's
    GET  /sent?tag=T                      {"sent":[{"conn":N,"step":I,"ms":MS},...]}:
                the replay's text and binary steps as they went out, MS the
                wall-clock ms after the frame was handed to the connection
The request line may carry an absolute URL (WinHTTP tunnelling through a proxy
sends "GET https://host:port/path HTTP/1.0"); only its path counts.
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
import binance_dialect  # noqa: E402  (shares the private role's accounts)
import okx_dialect  # noqa: E402
import gate_dialect  # noqa: E402  (shares the private role's accounts)
import bybit_dialect  # noqa: E402  (the same)
import kraken_dialect  # noqa: E402
import bitget_dialect  # noqa: E402  (the same)
import hyperliquid_dialect  # noqa: E402  (the same)
import mexc_dialect  # noqa: E402  (the same)
import bingx_dialect  # noqa: E402  (the same)
import kucoin_dialect  # noqa: E402  (the same)
import poloniex_dialect  # noqa: E402  (the same)
import lighter_dialect  # noqa: E402  (the same)
import trade_feed  # noqa: E402

_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC11B85"
_loop = None
_thread = None
_server = None
_https_port = 0     # the HTTPS role, for requests that are no upgrade
_private_port = 0   # the private role, for Gate's signed requests that are none
_ca_file = ""
_records = {}
_lock = threading.Lock()
_exch_opens = {}     # tag -> connections so far
_exch_refused = {}   # (tag, market) -> subscriptions refused so far
_plays = {}          # tag -> {"conns", "replies", "opens", "released", "sent"}
_play_paths = {}     # request path -> tag
_control = None


def _frame(opcode, payload, fin=True):
    head = bytearray([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head.append(n)
    elif n < 65536:
        head.append(126)
        head += struct.pack(">H", n)
    else:
        head.append(127)
        head += struct.pack(">Q", n)
    return bytes(head) + payload


def _close_frame(code, reason=b""):
    return _frame(0x8, struct.pack(">H", code) + reason)


async def _read_frame(reader):
    h = await reader.readexactly(2)
    fin, opcode = h[0] & 0x80, h[0] & 0x0F
    masked, n = h[1] & 0x80, h[1] & 0x7F
    if n == 126:
        n = struct.unpack(">H", await reader.readexactly(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", await reader.readexactly(8))[0]
    mask = await reader.readexactly(4) if masked else b"\0\0\0\0"
    data = bytearray(await reader.readexactly(n))
    for i in range(n):
        data[i] ^= mask[i % 4]
    return fin, opcode, bytes(data)


async def _messages(reader, writer):
    """Yields whole text messages; answers pings; ends at a close frame."""
    parts = []
    while True:
        fin, opcode, data = await _read_frame(reader)
        if opcode == 0x8:
            writer.write(_close_frame(1000))
            await writer.drain()
            return
        if opcode == 0x9:
            writer.write(_frame(0xA, data))
            continue
        if opcode in (0x0, 0x1, 0x2):
            parts.append(data)
            if fin:
                yield b"".join(parts).decode("utf-8", "replace")
                parts = []


async def _rpc(reader, writer, q):
    tag = q.get("tag", [""])[0]
    login = q.get("login", ["ok"])[0]
    async for text in _messages(reader, writer):
        with _lock:
            _records.setdefault(tag, []).append(text)
        try:
            m = json.loads(text)
        except ValueError:
            continue
        if not isinstance(m, dict):
            continue
        if m.get("op") == "login":
            if login == "refuse":
                reply = {"op": "auth", "ok": False, "msg": "invalid key"}
            else:
                reply = {"op": "auth", "ok": True}
        elif m.get("op") == "ping":
            reply = {"op": "pong"}
        elif "id" in m:
            if str(m["id"]).startswith("mute"):
                continue
            reply = {"id": m["id"], "result": "ok"}
        else:
            continue
        writer.write(_frame(0x1, json.dumps(reply, separators=(",", ":")).encode()))
        await writer.drain()


async def _dialect_orders(reader, writer, path, socket_reply, drop=None):
    """An exchange's order socket on the private role's accounts: socket_reply
    of its dialect module answers each text (None: no answer; the module's
    `drop` sentinel, when it has one: drop the connection unanswered)."""
    _record(path, "<open>")
    async for text in _messages(reader, writer):
        _record(path, text)
        reply = socket_reply(path, text)
        if drop is not None and reply is drop:
            writer.transport.abort()
            return
        if reply is not None:
            writer.write(_frame(0x1, reply.encode()))
            await writer.drain()


def _push_task(writer, due, drop=None):
    """Sends the texts that due() gives, every 50 ms, until cancelled; when
    due() gives the `drop` sentinel, drops the TCP connection instead."""
    async def run():
        while True:
            texts = due()
            if drop is not None and texts is drop:
                writer.transport.abort()
                return
            for text in texts:
                writer.write(_frame(0x2, text) if isinstance(text, bytes) else _frame(0x1, text.encode()))
                await writer.drain()
            await asyncio.sleep(0.05)
    return asyncio.ensure_future(run())


async def _binance_user_stream(reader, writer, key):
    """Pushes the account's order changes until the client closes."""
    _record("/ws/listenKey", "<open>")
    seen = {}
    task = _push_task(writer, lambda: binance_dialect.stream_pushes(key, seen), binance_dialect.DROP)
    try:
        async for text in _messages(reader, writer):
            _record("/ws/listenKey", text)
    finally:
        task.cancel()


async def _binance_orders(reader, writer, path):
    """Binance's order sockets (binance_dialect.py); on the spot one a
    user-data subscription starts the account's pushes."""
    _record(path, "<open>")
    conn = {}
    task = _push_task(writer, lambda: binance_dialect.spot_stream_pushes(conn))
    try:
        async for text in _messages(reader, writer):
            _record(path, text)
            reply = binance_dialect.socket_reply(path, text, conn)
            if reply is binance_dialect.DROP:
                writer.transport.abort()
                return
            if reply is not None:
                writer.write(_frame(0x1, reply.encode()))
                await writer.drain()
    finally:
        task.cancel()


async def _bybit_private(reader, writer, path):
    """Bybit's private stream: answers logins and subscriptions, pushes orders."""
    _record(path, "<open>")
    conn = {}
    task = _push_task(writer, lambda: bybit_dialect.stream_pushes(conn))
    try:
        async for text in _messages(reader, writer):
            _record(path, text)
            reply = bybit_dialect.stream_reply(text, conn)
            if reply is not None:
                writer.write(_frame(0x1, reply.encode()))
                await writer.drain()
    finally:
        task.cancel()


async def _bitget_private(reader, writer, path):
    """Bitget's private stream: answers logins and subscriptions, pushes orders."""
    _record(path, "<open>")
    conn = {}
    task = _push_task(writer, lambda: bitget_dialect.stream_pushes(conn))
    try:
        async for text in _messages(reader, writer):
            _record(path, text)
            for reply in bitget_dialect.stream_reply(conn, text):
                writer.write(_frame(0x1, reply.encode()))
                await writer.drain()
    finally:
        task.cancel()


async def _okx_orders(reader, writer, path):
    """OKX's private socket as its order channel and private stream (okx_dialect.py)."""
    _record(path, "<open>")
    conn = okx_dialect.new_connection()
    task = _push_task(writer, lambda: okx_dialect.stream_pushes(conn))
    try:
        async for text in _messages(reader, writer):
            _record(path, text)
            reply = okx_dialect.socket_reply(conn, text)
            if reply is okx_dialect.DROP:
                writer.transport.abort()
                return
            for one in reply if isinstance(reply, list) else [reply] if reply is not None else []:
                writer.write(_frame(0x1, one.encode()))
                await writer.drain()
    finally:
        task.cancel()


async def _bybit_trade(reader, writer, path):
    """Bybit's trade channel on the private role's accounts (bybit_dialect.py)."""
    _record(path, "<open>")
    conn = {}
    async for text in _messages(reader, writer):
        _record(path, text)
        reply = bybit_dialect.socket_reply(text, conn)
        if reply is not None:
            writer.write(_frame(0x1, reply.encode()))
            await writer.drain()


async def _gate_orders(reader, writer, path):
    """Gate's order sockets and private streams on the private role's accounts (gate_dialect.py)."""
    _record(path, "<open>")
    conn = {}
    task = _push_task(writer, lambda: gate_dialect.stream_pushes(path, conn))
    try:
        async for text in _messages(reader, writer):
            _record(path, text)
            for reply in gate_dialect.socket_replies(path, text, conn):
                writer.write(_frame(0x1, reply.encode()))
                await writer.drain()
    finally:
        task.cancel()


async def _stream_socket(reader, writer, tag, conn, replies, pushes):
    """A private stream of a dialect module: replies(conn, text) answers each
    text (a list), pushes(conn) gives what is due every 50 ms; a frame given
    as bytes goes out binary, a text as text."""
    _record(tag, "<open>")
    task = _push_task(writer, lambda: pushes(conn))
    try:
        async for text in _messages(reader, writer):
            _record(tag, text)
            for reply in replies(conn, text):
                writer.write(_frame(0x2, reply) if isinstance(reply, bytes) else _frame(0x1, reply.encode()))
                await writer.drain()
    finally:
        task.cancel()


def _played(path):
    with _lock:
        return path in _play_paths


def _record(tag, text):
    with _lock:
        _records.setdefault(tag, []).append(text)


async def _exch(reader, writer, q):
    def arg(name, default):
        return q.get(name, [default])[0]

    tag = arg("tag", "")
    start, every = int(arg("start", "100")), int(arg("every", "50")) / 1000.0
    with _lock:
        _exch_opens[tag] = _exch_opens.get(tag, 0) + 1
        faulty = _exch_opens[tag] <= int(arg("faulty", "1"))
    drop = int(arg("drop", "0")) if faulty else 0
    gap = int(arg("gap", "-1")) if faulty else -1
    silent = faulty and arg("silent", "") == "1"
    refuse, refusals = arg("refuse", ""), int(arg("refusals", "1"))
    _record(tag, "<open>")
    wlock = asyncio.Lock()
    sent = [0]
    streams = {}

    async def put(obj):
        async with wlock:
            writer.write(_frame(0x1, (obj if isinstance(obj, str) else
                                      json.dumps(obj, separators=(",", ":"))).encode()))
            await writer.drain()

    async def stream(market):
        i = start
        try:
            while True:
                await asyncio.sleep(every)
                if i != gap:
                    await put({"m": market, "U": i, "u": i, "b": [[1000 + i % 10, i]], "a": [[2000 + i % 10, i]]})
                    sent[0] += 1
                    if drop and sent[0] >= drop:
                        writer.transport.abort()
                        return
                i += 1
        except (ConnectionError, OSError):
            return

    try:
        async for text in _messages(reader, writer):
            _record(tag, text)
            if text == "ping":
                await put("pong")
                continue
            try:
                m = json.loads(text)
            except ValueError:
                continue
            if not isinstance(m, dict):
                continue
            market = str(m.get("m", ""))
            if m.get("op") == "sub":
                refused = False
                if market == refuse:
                    with _lock:
                        n = _exch_refused.get((tag, market), 0)
                        refused = n < refusals
                        if refused:
                            _exch_refused[(tag, market)] = n + 1
                if refused:
                    await put({"op": "error", "m": market, "msg": "refused"})
                    continue
                await put({"op": "subbed", "m": market})
                if not silent and market not in streams:
                    streams[market] = asyncio.ensure_future(stream(market))
            elif m.get("op") == "unsub" and market in streams:
                streams.pop(market).cancel()
    finally:
        for t in streams.values():
            t.cancel()


async def _play(reader, writer, tag):
    with _lock:
        play = _plays.get(tag)
        if play is None:
            return
        n = play["opens"]
        play["opens"] += 1
        steps = play["conns"][n] if n < len(play["conns"]) else []
        replies = dict(play["replies"])
    _record(tag, "<open>")
    got = []
    arrived = asyncio.Event()

    async def read_all():
        async for text in _messages(reader, writer):
            _record(tag, text)
            got.append(text)
            arrived.set()
            if text in replies:
                writer.write(_frame(0x1, replies[text].encode()))
                await writer.drain()

    async def wait_for(pred, seconds):
        end = asyncio.get_event_loop().time() + seconds
        while not pred():
            left = end - asyncio.get_event_loop().time()
            if left <= 0 or reading.done():
                return False
            arrived.clear()
            try:
                await asyncio.wait_for(arrived.wait(), min(left, 0.05))
            except asyncio.TimeoutError:
                pass
        return True

    def note_sent(i):
        with _lock:
            play["sent"].append({"conn": n, "step": i, "ms": time.time() * 1000.0})

    reading = asyncio.ensure_future(read_all())
    try:
        for i, st in enumerate(steps):
            if "text" in st:
                writer.write(_frame(0x1, st["text"].encode()))
                await writer.drain()
                note_sent(i)
            elif "bin" in st:
                writer.write(_frame(0x2, base64.b64decode(st["bin"])))
                await writer.drain()
                note_sent(i)
            elif "await" in st:
                key, count = st["await"], int(st.get("count", 1))
                if not await wait_for(lambda: sum(key in t for t in got) >= count, 30):
                    break
            elif "hold" in st:
                name = st["hold"]

                def released():
                    with _lock:
                        return name in _plays.get(tag, {}).get("released", set())
                if not await wait_for(released, 60):
                    break
            elif "drop" in st:
                writer.transport.abort()
                return
        await reading
    finally:
        reading.cancel()


class _Control(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):  # quiet
        pass

    def _reply(self, obj, status=200):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        tag = urllib.parse.parse_qs(parts.query).get("tag", [""])[0]
        feed = trade_feed.control_get(self.path)
        if feed is not None:
            return self._reply(feed)
        if parts.path == "/sent":
            with _lock:
                sent = list(_plays.get(tag, {}).get("sent", []))
            return self._reply({"sent": sent})
        if parts.path != "/log":
            return self._reply({"error": "unknown"}, 404)
        with _lock:
            texts = list(_records.get(tag, []))
        self._reply({"texts": texts})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            body = json.loads(self.rfile.read(length).decode("utf-8") or "{}")
        except ValueError:
            return self._reply({"error": "bad json"}, 400)
        tag = str(body.get("tag", ""))
        if self.path == "/tradefeed":
            # The trade streams take their paths over from a replay an earlier
            # test registered there.
            with _lock:
                for path in body.get("paths", []):
                    _play_paths.pop(path, None)
        feed = trade_feed.control_post(self.path, body)
        if feed is not None:
            return self._reply(feed)
        if self.path == "/play":
            with _lock:
                _plays[tag] = {"conns": body.get("conns", []), "replies": body.get("replies", {}),
                               "opens": 0, "released": set(), "sent": []}
                _records[tag] = []
                if body.get("path"):
                    _play_paths[body["path"]] = tag
            return self._reply({"ok": True})
        if self.path == "/release":
            with _lock:
                if tag in _plays:
                    _plays[tag]["released"].add(str(body.get("name", "")))
            return self._reply({"ok": True})
        self._reply({"error": "unknown"}, 404)


async def _behave(path, q, reader, writer):
    if path == "/echo":
        async for text in _messages(reader, writer):
            writer.write(_frame(0x1, text.encode()))
            await writer.drain()
    elif path == "/frag3":
        writer.write(_frame(0x1, b'{"part":', fin=False) + _frame(0x0, b'"one two', fin=False) +
                     _frame(0x0, b' three"}', fin=True) + _frame(0x1, b"next"))
        await writer.drain()
        async for text in _messages(reader, writer):
            writer.write(_frame(0x1, text.encode()))
            await writer.drain()
    elif path == "/close":
        code = int(q.get("code", ["1000"])[0])
        reason = q.get("reason", [""])[0].encode()
        writer.write(_close_frame(code, reason))
        await writer.drain()
        async for _ in _messages(reader, writer):
            pass
    elif path == "/silent":
        async for _ in _messages(reader, writer):
            pass
    elif path == "/drop":
        await asyncio.sleep(0.1)
        writer.transport.abort()
        return
    elif path == "/garbage":
        writer.write(b"\xff\xfeHTTP/1.1 200 OK this is no frame\r\n" * 8)
        await writer.drain()
        await asyncio.sleep(0.5)
    elif path == "/oversize":
        n = 80 << 20
        writer.write(bytes([0x81, 127]) + struct.pack(">Q", n))
        chunk = b"a" * (1 << 20)
        for _ in range(80):
            writer.write(chunk)
            await writer.drain()
    elif path == "/midclose":
        writer.write(_frame(0x1, b'{"half":', fin=False))
        await writer.drain()
        await asyncio.sleep(0.05)
        writer.write(_close_frame(1001, b"going away"))
        await writer.drain()
        async for _ in _messages(reader, writer):
            pass
    elif path == "/rpc":
        await _rpc(reader, writer, q)
    elif trade_feed.owns(path) and not _played(path):
        await trade_feed.serve(reader, writer, q, _messages, lambda text: _frame(0x1, text.encode()))
    elif any(m.stream_tag(path, q) for m in (mexc_dialect, bingx_dialect, kucoin_dialect)) and not _played(path):
        m = next(m for m in (mexc_dialect, bingx_dialect, kucoin_dialect) if m.stream_tag(path, q))
        await _stream_socket(reader, writer, m.stream_tag(path, q), m.new_stream(path, q), m.stream_reply, m.stream_pushes)
    elif binance_dialect.stream_key(path):
        await _binance_user_stream(reader, writer, binance_dialect.stream_key(path))
    elif bitget_dialect.owns_stream(path):
        await _bitget_private(reader, writer, path)
    elif bybit_dialect.owns_stream(path):
        await _bybit_private(reader, writer, path)
    elif binance_dialect.owns_socket(path):
        await _binance_orders(reader, writer, path)
    elif okx_dialect.owns_socket(path):
        await _okx_orders(reader, writer, path)
    elif gate_dialect.owns_socket(path) and not _played(path):
        await _gate_orders(reader, writer, path)
    elif bybit_dialect.owns_socket(path):
        await _bybit_trade(reader, writer, path)
    elif kraken_dialect.owns_socket(path) and not _played(path):
        await _stream_socket(reader, writer, path, kraken_dialect.new_stream(), kraken_dialect.stream_replies,
                             kraken_dialect.stream_pushes)
    elif hyperliquid_dialect.owns_socket(path) and not _played(path):
        await _stream_socket(reader, writer, path, hyperliquid_dialect.new_stream(),
                             hyperliquid_dialect.stream_replies, hyperliquid_dialect.stream_pushes)
    elif lighter_dialect.owns_stream(path) and not _played(path):
        await _stream_socket(reader, writer, path, lighter_dialect.new_stream(), lighter_dialect.stream_replies,
                             lighter_dialect.stream_pushes)
    elif poloniex_dialect.owns_socket(path) and not _played(path):
        await _stream_socket(reader, writer, path, poloniex_dialect.new_stream(), poloniex_dialect.stream_replies,
                             poloniex_dialect.stream_pushes)
    elif path == "/exch":
        await _exch(reader, writer, q)
    elif path == "/log":
        tag = q.get("tag", [""])[0]
        with _lock:
            texts = list(_records.get(tag, []))
        writer.write(_frame(0x1, json.dumps(texts, separators=(",", ":")).encode()))
        writer.write(_close_frame(1000))
        await writer.drain()
        async for _ in _messages(reader, writer):
            pass
    elif path == "/play":
        await _play(reader, writer, q.get("tag", [""])[0])
    else:
        with _lock:
            tag = _play_paths.get(path)
        if tag is not None:
            await _play(reader, writer, tag)


async def _pass_on(head, reader, writer):
    """Relays the connection, from its request head on, to the HTTPS role."""
    # Gate's spot REST and order socket share one host: its signed requests
    # go to the private role, its public ones to the HTTPS role's rules.
    # MEXC's contract REST and private stream share one host the same way.
    # So do the REST requests and sockets of Hyperliquid and of Lighter.
    private = (gate_dialect.signed_head(head) or mexc_dialect.rest_head(head) or hyperliquid_dialect.rest_head(head)
               or lighter_dialect.rest_head(head))
    port = _private_port if _private_port and private else _https_port
    if not port:
        return
    tls = ssl.create_default_context(cafile=_ca_file) if _ca_file else ssl.create_default_context()
    up_reader, up_writer = await asyncio.open_connection("127.0.0.1", port, ssl=tls,
                                                         server_hostname="localhost")

    async def pipe(src, dst):
        try:
            while True:
                data = await src.read(65536)
                if not data:
                    break
                dst.write(data)
                await dst.drain()
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            try:
                dst.close()
            except Exception:
                pass

    # One request per connection: a client that keeps connections alive must
    # not send its next WebSocket upgrade down this relay to the HTTPS role.
    lines = [ln for ln in head.decode("latin-1").split("\r\n")[:-2] if not ln.lower().startswith("connection:")]
    up_writer.write(("\r\n".join(lines) + "\r\nConnection: close\r\n\r\n").encode("latin-1"))
    await up_writer.drain()

    async def reply():
        try:
            answer = await up_reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ssl.SSLError, OSError):
            writer.close()
            return
        alines = [ln for ln in answer.decode("latin-1").split("\r\n")[:-2]
                  if not ln.lower().startswith("connection:")]
        writer.write(("\r\n".join(alines) + "\r\nConnection: close\r\n\r\n").encode("latin-1"))
        await pipe(up_reader, writer)

    await asyncio.gather(pipe(reader, up_writer), reply())


async def _client(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        target = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "/"
        parts = urllib.parse.urlsplit(target)
        path, q = parts.path or "/", urllib.parse.parse_qs(parts.query)
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        if path == "/refuse":
            status = int(q.get("status", ["429"])[0])
            writer.write(f"HTTP/1.1 {status} Refused\r\nRetry-After: 30\r\nContent-Length: 0\r\n"
                         f"Connection: close\r\n\r\n".encode())
            await writer.drain()
            return
        if headers.get("upgrade", "").lower() != "websocket":
            await _pass_on(head, reader, writer)
            return
        key = headers.get("sec-websocket-key", "")
        accept = base64.b64encode(hashlib.sha1((key + _GUID).encode()).digest()).decode()
        writer.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
        await writer.drain()
        await _behave(path, q, reader, writer)
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, OSError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


def start(ctx):
    global _loop, _thread, _server, _https_port, _ca_file, _private_port
    crt, key = ctx.cert()
    if not os.path.exists(crt):
        return {}
    _https_port = getattr(ctx, "https_port", 0)
    _private_port = getattr(ctx, "private_port", 0)
    ca = os.path.join(ctx.ca_dir, "ca.crt")
    _ca_file = ca if os.path.exists(ca) else ""
    sslctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    sslctx.load_cert_chain(crt, key)
    _loop = asyncio.new_event_loop()
    ready = threading.Event()
    port = []

    async def boot():
        global _server
        _server = await asyncio.start_server(_client, "127.0.0.1", 0, ssl=sslctx, limit=1 << 20)
        port.append(_server.sockets[0].getsockname()[1])
        ready.set()

    def run():
        asyncio.set_event_loop(_loop)
        _loop.run_until_complete(boot())
        _loop.run_forever()

    _thread = threading.Thread(target=run, daemon=True)
    _thread.start()
    ready.wait(10)
    if not port:
        return {}
    global _control
    _control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Control)
    _control.daemon_threads = True
    threading.Thread(target=_control.serve_forever, daemon=True).start()
    return {"VD_WS_PORT": str(port[0]), "VD_WS_CONTROL": str(_control.server_address[1])}


def stop():
    if _control is not None:
        _control.shutdown()
    if _loop is not None:
        _loop.call_soon_threadsafe(_loop.stop)
