"""Public trade streams of whole markets in the Binance form, for the screener.

Configured through the WebSocket role's control port (ws_role.py hands the
requests here):
    POST /tradefeed  {"paths": ["/market/stream", "/stream"], "every_ms": 300,
                      "price": 100, "time_ms": null}
        serves the combined-stream connections of those paths (a replay
        registered on a path takes it instead): the streams named in the
        request's "streams" query ("btcusdt@aggTrade/ethusdt@aggTrade") and in
        {"method":"SUBSCRIBE","params":[...],"id":N} messages (answered with
        {"result":null,"id":N}) each get one aggTrade frame every every_ms at
        its symbol's price, quantity 1, stamped time_ms (null: now).
    POST /tradefeed/move  {"symbol": "C7USDT", "pct": 2, "time_ms": T}
        from now on that symbol trades pct % above (below for a negative pct)
        the base price; a time_ms given stamps the trades from now on
    POST /tradefeed/reset  stops serving new connections
    GET  /tradefeed/state  {"connections": N, "streams": [...]}: what the
        connections asked for
"""
import asyncio
import json
import threading
import time
import urllib.parse

_lock = threading.Lock()
_config = None        # the POST /tradefeed body, None when off
_moves = {}           # symbol -> pct
_streams = set()      # every stream name asked for
_connections = 0


def configure(body):
    global _config, _connections
    with _lock:
        _config = {"paths": list(body.get("paths", [])), "every_ms": int(body.get("every_ms", 300)),
                   "price": float(body.get("price", 100)), "time_ms": body.get("time_ms")}
        _moves.clear()
        _streams.clear()
        _connections = 0


def move(body):
    with _lock:
        if body.get("symbol"):
            _moves[str(body["symbol"]).upper()] = float(body.get("pct", 0))
        if "time_ms" in body and _config is not None:
            _config["time_ms"] = body["time_ms"]


def reset():
    global _config
    with _lock:
        _config = None
        _moves.clear()
        _streams.clear()


def state():
    with _lock:
        return {"connections": _connections, "streams": sorted(_streams)}


def owns(path):
    with _lock:
        return _config is not None and path in _config["paths"]


def _price_text(symbol, base):
    pct = _moves.get(symbol, 0.0)
    return "%.8g" % (base * (1 + pct / 100.0))


async def serve(reader, writer, q, messages, frame):
    """One connection: `messages` yields its texts, `frame` builds a text frame."""
    global _connections
    with _lock:
        cfg = dict(_config or {})
        _connections += 1
    if not cfg:
        return
    names = []
    for part in q.get("streams", []):
        names += [n for n in part.split("/") if n]
    with _lock:
        _streams.update(names)
    seq = [0]

    async def read_all():
        async for text in messages(reader, writer):
            try:
                msg = json.loads(text)
            except ValueError:
                continue
            if isinstance(msg, dict) and msg.get("method") == "SUBSCRIBE":
                fresh = [str(p) for p in msg.get("params", [])]
                names.extend(n for n in fresh if n not in names)
                with _lock:
                    _streams.update(fresh)
                writer.write(frame(json.dumps({"result": None, "id": msg.get("id")}, separators=(",", ":"))))
                await writer.drain()

    reading = asyncio.ensure_future(read_all())
    try:
        while not reading.done():
            with _lock:
                fixed = (_config or {}).get("time_ms")
                snapshot = {n: _price_text(n.split("@")[0].upper(), cfg["price"]) for n in names}
            at = int(fixed) if fixed else int(time.time() * 1000)
            out = []
            for name, price in snapshot.items():
                seq[0] += 1
                symbol = name.split("@")[0].upper()
                data = {"e": "aggTrade", "E": at, "a": seq[0], "s": symbol, "p": price, "q": "1", "f": seq[0],
                        "l": seq[0], "T": at, "m": False}
                out.append(frame(json.dumps({"stream": name, "data": data}, separators=(",", ":"))))
            if out:
                writer.write(b"".join(out))
                await writer.drain()
            await asyncio.sleep(cfg["every_ms"] / 1000.0)
    finally:
        reading.cancel()


def control_post(path, body):
    """The control request's reply, or None for a path of another role."""
    if path == "/tradefeed":
        configure(body)
        return {"ok": True}
    if path == "/tradefeed/move":
        move(body)
        return {"ok": True}
    if path == "/tradefeed/reset":
        reset()
        return {"ok": True}
    return None


def control_get(path):
    if urllib.parse.urlsplit(path).path == "/tradefeed/state":
        return state()
    return None
