"""Scripted private exchange on loopback: accounts, orders and positions.

start(ctx) serves HTTPS on 127.0.0.1 (certificate of the test CA from
ctx.cert()) and a plain-HTTP control endpoint on another loopback port, and
returns the environment variables
    VD_PRIVATE_PORT     the HTTPS port
    VD_PRIVATE_CONTROL  the control port
Under Wine clients reach the HTTPS port as localhost:PORT (hosts.txt lines
"exchange.host localhost:PORT"), as for https_role.py.

The exchange speaks a small JSON REST dialect of its own, and on the same
accounts the dialects of real exchanges (binance_dialect.py: paths under
"/fapi/", "/api/v3/" and "/api/v1/", signed with the account's "secret" and
named by the API key header; okx_dialect.py: paths under "/api/v5/", also
checking the account's "passphrase"; bitget_dialect.py: paths under "/api/v2/",
signed and named by "ACCESS-KEY"; mexc_dialect.py: paths under
"/api/v1/private/" and "/api/v1/contract/", named by "ApiKey", and MEXC
spot's Binance-style requests named by "X-MEXC-APIKEY"; bybit_dialect.py: paths under "/v5/", named
by "X-BAPI-API-KEY"; kraken_dialect.py: paths under "/0/private/", named by
"API-Key", and its control requests on "/kraken"; bingx_dialect.py: paths
under "/openApi/", named by "X-BX-APIKEY"; htx_dialect.py: paths under "/v1/"
and "/linear-swap-api/", named by the query's "AccessKeyId"; hyperliquid_dialect.py:
"/exchange" and "/info", named by the wallet behind the signature or the
read's "user"; lighter_dialect.py: its paths under "/api/v1/", accounts named
by their index). Every request names
its account in the header "X-Account" (absent: the API key header
"X-MBX-APIKEY" or "OK-ACCESS-KEY", else "main"); an account that was
not set up starts with a balance of 0. Numbers in replies are decimal
strings; numbers in request bodies may be strings or JSON numbers. Errors
answer a JSON object {"code": int, "msg": text} with a 4xx status.
    GET  /api/time                        {"serverTime": ms}
    GET  /api/balance                     {"asset": "USDT", "equity", "available"}
    GET  /api/position?symbol=S           {"symbol", "qty" (signed), "entry",
                                           "liquidation", "mark"}; entry,
                                           liquidation and mark are null when flat
                                           or unknown
    GET  /api/positions                   {"positions": [POSITION, ...]} (open ones)
    GET  /api/openOrders[?symbol=S]       {"orders": [ORDER, ...]} in placing order
    POST /api/order {"symbol", "side" ("BUY"/"SELL"), "type" ("LIMIT"/"MARKET"),
                     "price" (LIMIT), "qty", "reduceOnly", "clientId"}
                                          ORDER of the new order; a market order
                                          fills at once at the symbol's last
                                          trade price ("status": "FILLED")
    POST /api/cancel {"symbol", "id"} or {"symbol", "clientId"}
                                          ORDER with "status": "CANCELED"
    POST /api/cancelAll {"symbol"}        {"canceled": [id, ...]}
    POST /api/leverage {"symbol", "leverage"}   {"symbol", "leverage"}
    GET  /api/leverage?symbol=S           {"symbol", "leverage", "maxLeverage"}
    GET  /api/fills?symbol=S[&since=ms]   {"fills": [FILL, ...]} oldest first,
                                          those at or after `since`
ORDER: {"id", "clientId", "symbol", "side", "type", "price", "qty" (left),
        "reduceOnly", "status" ("NEW", "FILLED", "CANCELED"), "time"}
FILL:  {"id", "orderId", "symbol", "side", "price", "qty", "fee", "time"}

Money model, a futures account in one quote coin: equity = balance plus the
unrealised profit at the last trade price; margin = |position| x entry /
leverage plus, for each resting order that is not reduce-only, price x qty /
leverage; available = equity - margin. An order whose own margin exceeds
available, and a reduce-only order that would not reduce the position, is
refused. Natural refusals:
    400 {"code": -2019, "msg": "insufficient balance"}
    400 {"code": -2011, "msg": "order not found"}       (cancel of an unknown id)
    400 {"code": -2022, "msg": "reduce only order rejected"}
    400 {"code": -4028, "msg": "leverage not valid"}    (outside 1..maxLeverage)
    400 {"code": -1102, "msg": "mandatory parameter missing or bad: <name>"}
    400 {"code": -1013, "msg": "no last price"}         (market order before any trade)
A resting order fills whole, at its own price, when a scripted trade crosses it
(a buy at or above the trade price, a sell at or below), and so does a new
limit order placed through the last trade price; the fill moves the
position (netting, average entry), books realised profit and the fee
(account "fee_rate" x price x qty) into the balance and is kept for the fill
read.

Control protocol (plain HTTP/1.0, one request per connection, JSON bodies):
    POST /reset     drops every account, rule and recorded request
    POST /skew {"ms"}   the dialects' server clock runs ms ahead (0 after /reset)
    POST /account {"account", "balance", "secret" (the dialects' HMAC key),
                   "leverage" (default 10),
                   "passphrase" (checked by the dialects that sign one),
                   "margin_mode" (KuCoin futures, default "CROSS"),
                   further members a dialect names (okx_dialect.py),
                   "max_leverage" (default 50), "fee_rate" (default 0),
                   "stream_miss" (N: the account's next N new orders never
                   show on its private streams, neither placed nor gone),
                   "positions": [{"symbol", "qty", "entry"}, ...],
                   "orders": [{"symbol", "side", "price", "qty", "reduceOnly",
                               "id", "clientId"}, ...]}
                    creates or replaces the account; replies {"ok": true}
    GET  /state?account=A   {"balance", "equity", "available", "leverage": {symbol: n},
                   "positions": [...], "orders": [...], "fills": [...], "marks": {...}}
    POST /trade {"symbol", "price"[, "account"]}
                    a trade at that price in every account (only in the named
                    one when given): it becomes the symbol's last price there
                    and the resting orders it crosses fill; replies
                    {"filled": [order id, ...]}
    POST /rule {"rules": [RULE, ...]}   appends rules; replies {"ok": true}
    GET  /requests[?prefix=/p]   {"requests": [REQ, ...]} in arrival order
RULE fields (all but "path" optional): a rule takes the next "times" requests
(default 1; 0 = always) that match "path" (without the query, exactly),
"method" ("*" default) and "account" (any when absent), in the order rules
were given:
    "refuse"    the request takes no effect and answers one of:
                "insufficient"  400 insufficient balance
                "not_found"     400 order not found
                "rate_limit"    429 {"code": -1003, "msg": "too many requests"}
                "teapot"        418 {"code": -1003, "msg": "way too many requests"}
                "permission"    401 {"code": -2015, "msg": "permission denied"}
                For "rate_limit" and "teapot", "ban_ms" (from now) or
                "until_ms" (ms since 1970) add "; banned until <ms>" to the text.
    "status", "body"   any other answer, taken as it stands (garbage, a cut
                object, a wrong shape); "body_bytes" sends that many "x"
    "delay_ms"  wait this long before the answer
    "close"     answer with "Connection: close" and close the connection, so
                the client's next request opens a new one
    "lost"      take the request and never answer: the connection is held
                until the client gives up (at most 120 s, or "hold_ms",
                after which the connection closes unanswered); with "effect"
                (default true) the request is carried out all the same, so an
                order placed this way rests on the exchange
REQ fields: "method", "path" (with query), "account", "body", "client_port"
(one per connection the client opened), "outcome" ("ok", "refused", "lost",
"scripted"), "time_ms".
"""
import decimal
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import types
import urllib.parse
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binance_dialect  # noqa: E402
import kucoin_dialect  # noqa: E402
import poloniex_dialect  # noqa: E402
import okx_dialect  # noqa: E402
import gate_dialect  # noqa: E402
import bitget_dialect  # noqa: E402
import bybit_dialect  # noqa: E402
import kraken_dialect  # noqa: E402
import bingx_dialect  # noqa: E402
import htx_dialect  # noqa: E402
import mexc_dialect  # noqa: E402
import hyperliquid_dialect  # noqa: E402
import lighter_dialect  # noqa: E402

_lock = threading.Lock()
_accounts = {}
_rules = []
_requests = []
_servers = []
_next_id = [1000]
_skew_ms = [0]   # the exchange dialects' server clock runs this far ahead

decimal.getcontext().prec = 34
_ZERO = Decimal(0)


def _now_ms():
    return int(time.time() * 1000)


def _server_ms():
    return _now_ms() + _skew_ms[0]


def _text(d):
    """Decimal as a plain decimal string ("100", "0.5", "-2.25")."""
    if d is None:
        return None
    d = d.normalize()
    t = format(d, "f")
    return "0" if t in ("-0", "") else t


class _Refusal(Exception):
    def __init__(self, status, code, msg):
        super().__init__(msg)
        self.status, self.code, self.msg = status, code, msg


def _bad(name):
    return _Refusal(400, -1102, "mandatory parameter missing or bad: " + name)


def _dec(obj, name, required=True, positive=False):
    v = obj.get(name)
    if v is None:
        if required:
            raise _bad(name)
        return None
    try:
        d = Decimal(str(v))
    except decimal.InvalidOperation:
        raise _bad(name)
    if not d.is_finite() or (positive and d <= 0):
        raise _bad(name)
    return d


def _new_id():
    _next_id[0] += 1
    return str(_next_id[0])


class _Account:
    def __init__(self, setup=None):
        setup = setup or {}
        self.balance = _dec(setup, "balance", False) or _ZERO
        self.default_lev = int(setup.get("leverage", 10))
        self.max_lev = int(setup.get("max_leverage", 50))
        self.fee_rate = _dec(setup, "fee_rate", False) or _ZERO
        self.secret = str(setup.get("secret", ""))   # HMAC key of the exchange dialects
        self.passphrase = str(setup.get("passphrase", ""))   # of the dialects that check one (KuCoin)
        self.margin_mode = str(setup.get("margin_mode", "CROSS"))   # KuCoin futures: the account's mode
        self.setup = dict(setup)   # members the dialects read (passphrase, socket behaviour, "bitget_mode")
        self.lev = {}
        self.pos = {}     # symbol -> [qty, entry]
        self.orders = []  # resting, in placing order
        self.fills = []
        self.marks = {}   # symbol -> last trade price
        self.hidden = set()   # ids of orders the private streams never show ("stream_miss")
        for p in setup.get("positions", []):
            self.pos[p["symbol"]] = [_dec(p, "qty"), _dec(p, "entry")]
        for o in setup.get("orders", []):
            order = self._order(o, "LIMIT")
            if o.get("id"):
                order["id"] = str(o["id"])
            self.orders.append(order)

    def leverage(self, symbol):
        return self.lev.get(symbol, self.default_lev)

    def _order(self, body, kind):
        side = body.get("side")
        if side not in ("BUY", "SELL"):
            raise _bad("side")
        symbol = body.get("symbol")
        if not isinstance(symbol, str) or not symbol:
            raise _bad("symbol")
        return {
            "id": _new_id(),
            "clientId": str(body.get("clientId") or ""),
            "symbol": symbol,
            "side": side,
            "type": kind,
            "price": _dec(body, "price", positive=True) if kind == "LIMIT" else None,
            "qty": _dec(body, "qty", positive=True),
            "reduceOnly": bool(body.get("reduceOnly", False)),
            "status": "NEW",
            "time": _now_ms(),
        }

    def equity(self):
        e = self.balance
        for sym, (q, entry) in self.pos.items():
            mark = self.marks.get(sym)
            if q and mark is not None:
                e += (mark - entry) * q
        return e

    def margin(self):
        m = _ZERO
        for sym, (q, entry) in self.pos.items():
            m += abs(q) * entry / self.leverage(sym)
        for o in self.orders:
            if not o["reduceOnly"]:
                m += o["price"] * o["qty"] / self.leverage(o["symbol"])
        return m

    def available(self):
        return self.equity() - self.margin()

    def position_of(self, symbol):
        q, entry = self.pos.get(symbol, [_ZERO, None])
        mark = self.marks.get(symbol)
        out = {"symbol": symbol, "qty": _text(q), "entry": None, "liquidation": None,
               "mark": _text(mark) if mark is not None else None}
        if q:
            lev = Decimal(self.leverage(symbol))
            out["entry"] = _text(entry)
            liq = entry * (1 - 1 / lev) if q > 0 else entry * (1 + 1 / lev)
            out["liquidation"] = _text(liq.quantize(Decimal("0.00000001")))
        return out

    def check_reduce(self, o):
        q = self.pos.get(o["symbol"], [_ZERO, None])[0]
        if not o["reduceOnly"]:
            return
        if q == 0 or (q > 0) == (o["side"] == "BUY") or o["qty"] > abs(q):
            raise _Refusal(400, -2022, "reduce only order rejected")

    def fill(self, o, price):
        qty = o["qty"]
        signed = qty if o["side"] == "BUY" else -qty
        q, entry = self.pos.get(o["symbol"], [_ZERO, None])
        if q == 0 or (q > 0) == (signed > 0):
            nq = q + signed
            entry = price if q == 0 else (entry * abs(q) + price * qty) / abs(nq)
            q = nq
        else:
            closed = min(abs(q), qty)
            self.balance += (price - entry) * closed * (1 if q > 0 else -1)
            q = q + signed
            if q == 0:
                entry = None
            elif (q > 0) == (signed > 0):   # flipped
                entry = price
        fee = price * qty * self.fee_rate
        self.balance -= fee
        if q == 0:
            self.pos.pop(o["symbol"], None)
        else:
            self.pos[o["symbol"]] = [q, entry]
        self.fills.append({"id": _new_id(), "orderId": o["id"], "symbol": o["symbol"], "side": o["side"],
                           "price": _text(price), "qty": _text(qty), "fee": _text(fee), "time": _now_ms()})
        o["status"] = "FILLED"


def _order_json(o):
    out = dict(o)
    out["price"] = _text(o["price"]) if o["price"] is not None else None
    out["qty"] = _text(o["qty"])
    return out


def _account(name):
    a = _accounts.get(name)
    if a is None:
        a = _accounts[name] = _Account()
    return a


def _cross(symbol, price, only=None):
    filled = []
    if only is not None:
        _account(only)
    for name, a in _accounts.items():
        if only is not None and name != only:
            continue
        a.marks[symbol] = price
        for o in list(a.orders):
            if o["symbol"] != symbol:
                continue
            if (o["side"] == "BUY" and o["price"] >= price) or (o["side"] == "SELL" and o["price"] <= price):
                a.orders.remove(o)
                a.fill(o, o["price"])
                filled.append(o["id"])
    return filled


# ---- the exchange's own requests --------------------------------------------

def _api(method, path, query, body, account):
    """The reply object of one request, or raises _Refusal. Called under _lock."""
    a = _account(account)
    q = {k: v[0] for k, v in urllib.parse.parse_qs(query).items()}
    if method == "GET" and path == "/api/time":
        return {"serverTime": _now_ms()}
    if method == "GET" and path == "/api/balance":
        return {"asset": "USDT", "equity": _text(a.equity()), "available": _text(a.available())}
    if method == "GET" and path == "/api/position":
        if not q.get("symbol"):
            raise _bad("symbol")
        return a.position_of(q["symbol"])
    if method == "GET" and path == "/api/positions":
        return {"positions": [a.position_of(s) for s in sorted(a.pos)]}
    if method == "GET" and path == "/api/openOrders":
        sym = q.get("symbol")
        return {"orders": [_order_json(o) for o in a.orders if sym is None or o["symbol"] == sym]}
    if method == "GET" and path == "/api/leverage":
        if not q.get("symbol"):
            raise _bad("symbol")
        return {"symbol": q["symbol"], "leverage": a.leverage(q["symbol"]), "maxLeverage": a.max_lev}
    if method == "GET" and path == "/api/fills":
        sym = q.get("symbol")
        try:
            since = int(q.get("since", "0"))
        except ValueError:
            raise _bad("since")
        return {"fills": [f for f in a.fills if (sym is None or f["symbol"] == sym) and f["time"] >= since]}
    if method != "POST":
        raise _Refusal(404, -1000, "unknown request " + method + " " + path)
    if not isinstance(body, dict):
        raise _bad("body")
    if path == "/api/order":
        kind = body.get("type", "LIMIT")
        if kind not in ("LIMIT", "MARKET"):
            raise _bad("type")
        o = a._order(body, kind)
        a.check_reduce(o)
        miss = int(a.setup.get("stream_miss", 0) or 0)
        if miss > 0:
            a.setup["stream_miss"] = miss - 1
            a.hidden.add(o["id"])
        if kind == "MARKET":
            mark = a.marks.get(o["symbol"])
            if mark is None:
                raise _Refusal(400, -1013, "no last price")
            if not o["reduceOnly"] and mark * o["qty"] / a.leverage(o["symbol"]) > a.available():
                raise _Refusal(400, -2019, "insufficient balance")
            o["price"] = mark
            a.fill(o, mark)
            return _order_json(o)
        if not o["reduceOnly"] and o["price"] * o["qty"] / a.leverage(o["symbol"]) > a.available():
            raise _Refusal(400, -2019, "insufficient balance")
        a.orders.append(o)
        # An order placed through the last price fills at once, as on an exchange.
        mark = a.marks.get(o["symbol"])
        if mark is not None and ((o["side"] == "BUY" and o["price"] >= mark) or
                                 (o["side"] == "SELL" and o["price"] <= mark)):
            a.orders.remove(o)
            a.fill(o, o["price"])
        return _order_json(o)
    if path == "/api/cancel":
        want_id = str(body.get("id") or "")
        want_cid = str(body.get("clientId") or "")
        for o in a.orders:
            if o["symbol"] == body.get("symbol") and ((want_id and o["id"] == want_id) or
                                                      (not want_id and want_cid and o["clientId"] == want_cid)):
                a.orders.remove(o)
                o["status"] = "CANCELED"
                return _order_json(o)
        raise _Refusal(400, -2011, "order not found")
    if path == "/api/cancelAll":
        gone = [o for o in a.orders if o["symbol"] == body.get("symbol")]
        for o in gone:
            a.orders.remove(o)
        return {"canceled": [o["id"] for o in gone]}
    if path == "/api/leverage":
        sym = body.get("symbol")
        if not isinstance(sym, str) or not sym:
            raise _bad("symbol")
        try:
            lev = int(body.get("leverage"))
        except (TypeError, ValueError):
            raise _bad("leverage")
        if lev < 1 or lev > a.max_lev:
            raise _Refusal(400, -4028, "leverage not valid")
        a.lev[sym] = lev
        return {"symbol": sym, "leverage": lev}
    raise _Refusal(404, -1000, "unknown request " + method + " " + path)


def _order_changes(account, seen):
    """What became of the account's orders since the last call on `seen` (a
    dict, empty at first: the first call only notes the orders): a list of
    (status, ORDER, FILL or None) with status "NEW", "FILLED" or "CANCELED".
    The private streams of the dialects push these; orders hidden by the
    account's "stream_miss" never show. Called under _lock."""
    a = _account(account)
    orders = {o["id"]: _order_json(o) for o in a.orders if o["id"] not in a.hidden}
    out = []
    if "orders" in seen:
        fills = {f["orderId"]: f for f in a.fills}
        out += [("NEW", o, None) for oid, o in orders.items() if oid not in seen["orders"]]
        for oid, o in seen["orders"].items():
            if oid not in orders:
                f = fills.get(oid)
                out.append(("FILLED" if f else "CANCELED", o, f))
    seen["orders"] = orders
    return out


def _json_object(text):
    """A message text read as a JSON object; None for any other text."""
    try:
        m = json.loads(text)
    except ValueError:
        return None
    return m if isinstance(m, dict) else None


# What the dialect modules see of the account model.
_ROLE = types.SimpleNamespace(api=_api, Refusal=_Refusal, account=_account, now_ms=_now_ms, server_ms=_server_ms,
                              text=_text, dec=Decimal, order_json=_order_json, lock=_lock, new_id=_new_id,
                              order_changes=_order_changes, accounts=lambda: _accounts,
                              json_object=_json_object)
binance_dialect.ROLE = _ROLE
okx_dialect.ROLE = _ROLE
gate_dialect.ROLE = _ROLE
bybit_dialect.ROLE = _ROLE
kraken_dialect.ROLE = _ROLE
poloniex_dialect.ROLE = _ROLE
bitget_dialect.ROLE = _ROLE
hyperliquid_dialect.ROLE = _ROLE
lighter_dialect.ROLE = _ROLE
_ROLE.has_account = lambda name: name in _accounts   # Hyperliquid approves agents of set-up wallets only
mexc_dialect.ROLE = _ROLE
bingx_dialect.ROLE = _ROLE
kucoin_dialect.ROLE = _ROLE

_REFUSALS = {
    "insufficient": (400, -2019, "insufficient balance"),
    "not_found": (400, -2011, "order not found"),
    "rate_limit": (429, -1003, "too many requests"),
    "teapot": (418, -1003, "way too many requests"),
    "permission": (401, -2015, "permission denied"),
}


def _find_rule(method, path, account):
    for r in _rules:
        m = r.get("method", "*")
        if (m == "*" or m == method) and r.get("path") == path and r.get("account", account) == account:
            times = int(r.get("times", 1))
            if times:
                r["times"] = times - 1
                if times == 1:
                    _rules.remove(r)
            return dict(r)
    return None


_ROLE.find_rule = _find_rule   # the dialects' order sockets take the rules too (call under _lock)


def _refusal_of(rule):
    status, code, msg = _REFUSALS[rule["refuse"]]
    until = rule.get("until_ms")
    if until is None and rule.get("ban_ms") is not None:
        until = _now_ms() + int(rule["ban_ms"])
    if until is not None and rule["refuse"] in ("rate_limit", "teapot"):
        msg += "; banned until " + str(int(until))
    return status, {"code": code, "msg": msg}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        split = urllib.parse.urlsplit(self.path)
        account = (self.headers.get("X-Account") or self.headers.get("X-MBX-APIKEY") or
                   self.headers.get("OK-ACCESS-KEY") or "main")
        if lighter_dialect.owns(split.path):
            account = lighter_dialect.account_of(split.query, raw.decode("utf-8", "replace")) or account
        elif mexc_dialect.owns(split.path, self.headers):
            account = mexc_dialect.account_of(self.headers) or account
        elif poloniex_dialect.owns(split.path):
            account = poloniex_dialect.account_of(self.headers) or account
        elif kucoin_dialect.owns(split.path, self.headers):
            account = kucoin_dialect.account_of(self.headers) or account
        elif gate_dialect.owns(split.path) and not self.headers.get("X-Account"):
            account = self.headers.get("KEY") or account   # Gate names the account by its key header
        elif bitget_dialect.owns(split.path):
            account = bitget_dialect.account_of(self.headers)
        elif bybit_dialect.owns(split.path):
            account = bybit_dialect.account_of(self.headers, account)
        elif kraken_dialect.owns(split.path):
            account = kraken_dialect.account_of(self.headers, account)
        elif bingx_dialect.owns(split.path):
            account = bingx_dialect.account_of(self.headers, account)
        elif htx_dialect.owns(split.path):
            account = htx_dialect.account_of(split.query, account)   # HTX names it in the query
        text = raw.decode("utf-8", "replace")
        if hyperliquid_dialect.owns(split.path):
            account = hyperliquid_dialect.account_of(split.path, text) or account   # the signer's wallet
        with _lock:
            rec = {"method": self.command, "path": self.path, "account": account, "body": text,
                   "client_port": self.client_address[1], "outcome": "ok", "time_ms": _now_ms()}
            _requests.append(rec)
            rule = _find_rule(self.command, split.path, account)
        rule = rule or {}
        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        status, out = 200, None
        if "refuse" in rule and rule["refuse"] in _REFUSALS:
            status, obj = _refusal_of(rule)
            out = json.dumps(obj).encode()
            rec["outcome"] = "refused"
        elif "body" in rule or "body_bytes" in rule:
            status = int(rule.get("status", 200))
            out = b"x" * int(rule["body_bytes"]) if "body_bytes" in rule else rule["body"].encode("utf-8")
            rec["outcome"] = "scripted"
        elif not rule.get("lost") or rule.get("effect", True):
            try:
                body = json.loads(text) if text else None
            except ValueError:
                body = None
            try:
                with _lock:
                    if lighter_dialect.owns(split.path):
                        status, obj = lighter_dialect.serve(_ROLE, self.command, split.path, split.query, text,
                                                            self.headers)
                        if obj.get("code") != 200:
                            rec["outcome"] = "refused"
                    elif mexc_dialect.owns(split.path, self.headers):
                        status, obj = mexc_dialect.serve(_ROLE, self.command, split.path, split.query, text,
                                                         self.headers, account)
                        if status >= 400 or mexc_dialect.refused(obj):
                            rec["outcome"] = "refused"
                    elif poloniex_dialect.owns(split.path):
                        status, obj = poloniex_dialect.serve(_ROLE, self.command, split.path, split.query, text,
                                                             self.headers, account)
                        if status >= 400:
                            rec["outcome"] = "refused"
                    elif kucoin_dialect.owns(split.path, self.headers):
                        status, obj = kucoin_dialect.serve(_ROLE, self.command, split.path, split.query, text,
                                                           self.headers, account)
                        if status >= 400 or obj.get("code") != "200000":
                            rec["outcome"] = "refused"
                    elif binance_dialect.owns(split.path):
                        status, obj = binance_dialect.serve(_ROLE, self.command, split.path, split.query, account)
                    elif okx_dialect.owns(split.path):
                        status, obj = okx_dialect.serve(_ROLE, self.command, self.path, text, self.headers, account)
                        if okx_dialect.refused(obj):
                            rec["outcome"] = "refused"
                    elif gate_dialect.owns(split.path):
                        status, obj = gate_dialect.serve(_ROLE, self.command, split.path, split.query, text,
                                                         self.headers, account)
                        if status >= 400:
                            rec["outcome"] = "refused"
                    elif bitget_dialect.owns(split.path):
                        status, obj = bitget_dialect.serve(_ROLE, self.command, split.path, split.query, text,
                                                           self.headers, account)
                    elif bybit_dialect.owns(split.path):
                        status, obj = bybit_dialect.serve(_ROLE, self.command, split.path, split.query, text,
                                                          self.headers, account)
                        if obj.get("retCode"):
                            rec["outcome"] = "refused"
                    elif kraken_dialect.owns(split.path):
                        status, obj, refused = kraken_dialect.serve(_ROLE, self.command, split.path, text,
                                                                    self.headers, account)
                        if refused:
                            rec["outcome"] = "refused"
                    elif bingx_dialect.owns(split.path):
                        status, obj = bingx_dialect.serve(_ROLE, self.command, split.path, split.query, self.headers,
                                                          account)
                        if status >= 400 or bingx_dialect.refused(obj):
                            rec["outcome"] = "refused"
                    elif htx_dialect.owns(split.path):
                        status, obj = htx_dialect.serve(_ROLE, self.command, split.path, split.query, text,
                                                        self.headers, account)
                        if htx_dialect.refused(obj):
                            rec["outcome"] = "refused"
                    elif hyperliquid_dialect.owns(split.path):
                        status, obj = hyperliquid_dialect.serve(_ROLE, self.command, split.path, text)
                        if status >= 400 or hyperliquid_dialect.refused(obj):
                            rec["outcome"] = "refused"
                    else:
                        obj = _api(self.command, split.path, split.query, body, account)
            except _Refusal as e:
                status, obj = e.status, {"code": e.code, "msg": e.msg}
                rec["outcome"] = "refused"
            out = json.dumps(obj).encode()
        if rule.get("lost"):
            rec["outcome"] = "lost"
            self._hold(float(rule.get("hold_ms", 120000)) / 1000.0)
            return
        self.send_response_only(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        if rule.get("close"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            self.wfile.write(out)
        except OSError:
            self.close_connection = True

    def _hold(self, seconds):
        self.close_connection = True
        end = time.monotonic() + seconds
        self.connection.settimeout(0.2)
        while time.monotonic() < end:
            try:
                if not self.connection.recv(1):
                    break
            except socket.timeout:
                continue
            except OSError:
                break

    do_GET = do_POST = do_PUT = do_DELETE = _serve


class _TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, addr, handler, context):
        self.context = context
        super().__init__(addr, handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread (see https_role.py).
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            if os.environ.get("VD_SERVERS_DEBUG"):
                print(f"private_role: handshake from {client_address}: {e}", file=sys.stderr)
            return
        self.RequestHandlerClass(tls, client_address, self)


# ---- control ------------------------------------------------------------------

def _state(name):
    a = _account(name)
    return {
        "balance": _text(a.balance), "equity": _text(a.equity()), "available": _text(a.available()),
        "leverage": dict(a.lev),
        "positions": [a.position_of(s) for s in sorted(a.pos)],
        "orders": [_order_json(o) for o in a.orders],
        "fills": list(a.fills),
        "marks": {s: _text(p) for s, p in a.marks.items()},
    }


class _Control(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def _reply(self, obj, status=200):
        out = json.dumps(obj, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        if u.path == "/requests":
            prefix = q.get("prefix", [""])[0]
            with _lock:
                reqs = [dict(r) for r in _requests if urllib.parse.urlsplit(r["path"]).path.startswith(prefix)]
            return self._reply({"requests": reqs})
        if u.path == "/state":
            with _lock:
                return self._reply(_state(q.get("account", ["main"])[0]))
        if kraken_dialect.owns_control(self.path):
            with _lock:
                return self._reply(kraken_dialect.control(_ROLE, "GET", self.path, None))
        self._reply({"error": "unknown"}, 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        try:
            body = json.loads(data.decode("utf-8")) if data else {}
        except ValueError as e:
            return self._reply({"error": str(e)}, 400)
        try:
            with _lock:
                if self.path == "/reset":
                    _accounts.clear()
                    lighter_dialect.reset()
                    _rules.clear()
                    _requests.clear()
                    _skew_ms[0] = 0
                    hyperliquid_dialect.reset()
                    return self._reply({"ok": True})
                if self.path == "/skew":
                    _skew_ms[0] = int(body["ms"])
                    return self._reply({"ok": True})
                if self.path == "/account":
                    _accounts[body["account"]] = _Account(body)
                    return self._reply({"ok": True})
                if self.path == "/trade":
                    price = _dec(body, "price", positive=True)
                    return self._reply({"filled": _cross(body["symbol"], price, body.get("account"))})
                if self.path == "/rule":
                    _rules.extend(body["rules"])
                    return self._reply({"ok": True})
                if kraken_dialect.owns_control(self.path):
                    return self._reply(kraken_dialect.control(_ROLE, "POST", self.path, body))
        except (KeyError, TypeError, ValueError, _Refusal) as e:
            return self._reply({"error": str(e)}, 400)
        self._reply({"error": "unknown"}, 404)


def _serve_forever(srv):
    t = threading.Thread(target=srv.serve_forever, daemon=True)
    t.start()
    _servers.append(srv)


def start(ctx):
    crt, key = ctx.cert()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    https = _TlsServer(("127.0.0.1", 0), _Handler, context)
    control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Control)
    control.daemon_threads = True
    _serve_forever(https)
    _serve_forever(control)
    ctx.private_port = https.server_address[1]   # for roles that pass signed requests on
    return {"VD_PRIVATE_PORT": str(https.server_address[1]), "VD_PRIVATE_CONTROL": str(control.server_address[1])}


def stop():
    for s in _servers:
        s.shutdown()
        s.server_close()
    _servers.clear()
