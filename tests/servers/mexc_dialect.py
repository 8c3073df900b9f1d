"""MEXC's contract (futures) and spot REST dialects on the private role's accounts.

private_role.py hands a request to serve() when its path starts with
"/api/v1/private/" or "/api/v1/contract/" (the contract API; Aster's spot
paths under "/api/v1/" never do), or when it carries "X-MEXC-APIKEY" (MEXC
spot, whose paths under "/api/v3/" are Binance's). The contract and spot
hosts reach the same port.

Contract requests name the account by the header "ApiKey"; "Request-Time"
and "Signature" are checked as the exchange does, recomputed here with hmac
and hashlib: Signature = lower-case hex HMAC-SHA256(secret, ApiKey +
Request-Time + the body when there is one, else the query parameters sorted
by name, then value, as name=value joined by "&"). Every answer is HTTP 200
{"success", "code", "data"} or {"success": false, "code", "message"}:
    602  "Signature verification failed!"
    513  "Invalid request(for open api serves time more or less than 10 seconds)"
         (Request-Time more than 10000 ms from the server clock: the
         machine's plus the role's skew)
    401  "Not logged in"  (no "ApiKey")
    600  "Parameter error"
and the account model's refusals as 2005 "Insufficient balance", 2040 "order
not exist", 2009 "Position does not exist" (a closing side without that
much position to close), 600 "Leverage out of range", 2001 "No last price".
Contracts of CONTRACTS count whole contracts ("vol"); the account model
holds coins = contracts x contractSize. The side says what an order does:
1 open long (buy), 2 close short (buy), 3 open short (sell), 4 close long
(sell); a closing side only reduces the account's position. Each order sets
the symbol's leverage from its "leverage".
    POST /api/v1/private/order/submit {"symbol", "price", "vol", "side",
         "type" (1 limit, 5 market), "openType", "leverage"} -> {"orderId", "ts"}
    POST /api/v1/private/order/cancel [id, ...] -> [{"orderId", "errorCode",
         "errorMsg"}, ...] (2040 "order not exist" inside a successful reply)
    POST /api/v1/private/order/cancel_all {"symbol"}
    GET  /api/v1/private/order/list/open_orders/<symbol>
    GET  /api/v1/private/order/list/open_orders[?page_size]
    POST /api/v1/private/planorder/place {"symbol", "vol", "side", "openType",
         "leverage", "triggerPrice", "triggerType", ...} -> the plan id as text
    GET  /api/v1/private/planorder/list/orders?symbol&states&page_size
    POST /api/v1/private/planorder/cancel [{"symbol", "orderId"}]
    POST /api/v1/private/planorder/cancel_all {"symbol"}
    GET  /api/v1/private/account/assets   /api/v1/private/position/open_positions[?symbol]
    GET  /api/v1/private/position/leverage?symbol  (a long and a short row)
    GET  /api/v1/private/order/list/order_deals?symbol[&start_time][&page_size]
         the account's fills, newest first: "vol" in contracts, "side" 1 for a
         buy and 3 for a sell, "timestamp" in ms
    GET  /api/v1/contract/detail?symbol  (unsigned: contract size, leverage
         limit, price-limit rates)
Plan orders rest in the dialect's own list of the account and never fill.

Spot requests are served by binance_dialect.py (the account named by
"X-MEXC-APIKEY", signed as Binance's query), its refusals in MEXC's words:
700002 "Signature for this request is not valid.", 700003 "Timestamp for
this request is outside of the recvWindow.", 30004 "Insufficient position",
-2011 "Unknown order sent.", 700004 "Mandatory parameter missing or malformed".
The private streams (ws_role.py hands them stream_reply() and stream_pushes()):
    futures "/edge": {"method":"login","param":{"apiKey","reqTime","signature"}}
        with signature = hex HMAC-SHA256(secret, apiKey + reqTime) and reqTime
        within 10000 ms of the server clock -> {"channel":"rs.login","data":
        "success"}; anything else (or a rule "refuse" on method "login" of
        the path) -> "data" naming the fault. {"method":"ping"} -> {"channel":
        "pong"}. After the login, the account's order changes as
        "push.personal.order" (state 2 new, 3 filled, 4 cancelled; "vol" in
        contracts; "side" 1-4 as the REST orders) and, for a fill,
        "push.personal.order.deal".
    spot "/ws?listenKey=K": K from the signed POST "/api/v3/userDataStream"
        (X-MEXC-APIKEY, Binance-style query signature; PUT with "listenKey"
        renews it). {"method":"SUBSCRIPTION","params":[...]} -> {"id":0,
        "code":0,"msg":the channels joined by ","}; {"method":"PING"} ->
        {"msg":"PONG"}. While "spot@private.orders.v3.api.pb" is subscribed,
        the order changes come as binary protobuf push wrappers (channel 1,
        symbol 3, send time 6, private orders 304: id 1, price 3, quantity 4,
        order type 7, trade type 8 (1 buy, 2 sell), remaining 11, status 15
        (1 new, 2 filled, 4 cancelled), create time 16); a fill adds a
        private deal 306 (price 1, quantity 2, trade type 4, order id 9, time
        12) while the deals channel is subscribed.
"""
import hashlib
import hmac
import json
import urllib.parse

import binance_dialect

PREFIXES = ("/api/v1/private/", "/api/v1/contract/")
FUT_STREAM_PATH = "/edge"
SPOT_STREAM_PATH = "/ws"
SPOT_ORDERS = "spot@private.orders.v3.api.pb"
SPOT_DEALS = "spot@private.deals.v3.api.pb"
ROLE = None   # the private role's account model, set when it loads this module
SPOT_KEY = "X-MEXC-APIKEY"
WINDOW_MS = 10000

CONTRACTS = {
    "BTC_USDT": {"contractSize": "0.0001", "maxLeverage": 200, "priceUnit": 0.1,
                 "bidLimitPriceRate": 0.1, "askLimitPriceRate": 0.1},
    "ETH_USDT": {"contractSize": "0.01", "maxLeverage": 100, "priceUnit": 0.01,
                 "bidLimitPriceRate": 0.05, "askLimitPriceRate": 0},
}

_WORDS = {
    -2019: (2005, "Insufficient balance"),
    -2011: (2040, "order not exist"),
    -2022: (2009, "Position does not exist"),
    -4028: (600, "Leverage out of range"),
    -1013: (2001, "No last price"),
    -1102: (600, "Parameter error"),
}
_SPOT_WORDS = {
    -1022: (700002, "Signature for this request is not valid."),
    -1021: (700003, "Timestamp for this request is outside of the recvWindow."),
    -2019: (30004, "Insufficient position"),
    -2011: (-2011, "Unknown order sent."),
    -1102: (700004, "Mandatory parameter missing or malformed"),
}


_spot_keys = {}   # spot listen key -> account


class _Answer(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code, self.message = code, message


def rest_head(head):
    """Whether a request head (bytes) is a signed contract request: the
    futures REST and private stream share one host, so ws_role.py passes
    these on to the private role (the public ones keep to the HTTPS role)."""
    line = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
    path = urllib.parse.urlsplit(line[1]).path if len(line) > 1 else ""
    return path.startswith("/api/v1/private/")


def owns(path, headers):
    return path.startswith(PREFIXES) or bool(headers.get(SPOT_KEY))


def account_of(headers):
    return headers.get("ApiKey") or headers.get(SPOT_KEY) or ""


def _fail(code, message):
    return {"success": False, "code": code, "message": message}


def _ok(data=None):
    out = {"success": True, "code": 0}
    if data is not None:
        out["data"] = data
    return out


def _sorted_query(query):
    """The parameters as the exchange signs them: sorted by name, then value."""
    items = [p for p in query.split("&") if p]
    key = [(urllib.parse.unquote(p.partition("=")[0]), urllib.parse.unquote(p.partition("=")[2])) for p in items]
    return "&".join(p for _, p in sorted(zip(key, items)))


def _check(role, query, text, headers, account):
    key = headers.get("ApiKey") or ""
    if not key:
        raise _Answer(401, "Not logged in")
    stamp = headers.get("Request-Time") or ""
    signed = key + stamp + (text if text else _sorted_query(query))
    want = hmac.new(role.account(account).secret.encode(), signed.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, headers.get("Signature") or ""):
        raise _Answer(602, "Signature verification failed!")
    try:
        t = int(stamp)
    except ValueError:
        raise _Answer(602, "Signature verification failed!")
    if abs(t - role.server_ms()) > WINDOW_MS:
        raise _Answer(513, "Invalid request(for open api serves time more or less than 10 seconds)")


def _size(role, symbol):
    c = CONTRACTS.get(symbol)
    return role.dec(c["contractSize"]) if c else role.dec(1)


def _num(role, d):
    """A decimal as a JSON number."""
    if d is None:
        return 0
    f = float(d)
    return int(f) if f == int(f) and abs(f) < 1e15 else f


def _plans(a):
    if not hasattr(a, "mexc_plans"):
        a.mexc_plans = []
    return a.mexc_plans


def _order_row(role, o):
    size = _size(role, o["symbol"])
    side = {("BUY", False): 1, ("BUY", True): 2, ("SELL", False): 3, ("SELL", True): 4}[(o["side"], o["reduceOnly"])]
    return {"orderId": int(o["id"]), "symbol": o["symbol"], "positionId": 0, "price": _num(role, o["price"]),
            "vol": _num(role, o["qty"] / size), "leverage": 0, "side": side, "category": 1,
            "orderType": 1 if o["type"] == "LIMIT" else 5, "dealAvgPrice": 0, "dealVol": 0, "orderMargin": 0,
            "takerFee": 0, "makerFee": 0, "profit": 0, "feeCurrency": "USDT", "openType": 2, "state": 2,
            "externalOid": "_m_" + o["id"], "errorCode": 0, "usedMargin": 0, "createTime": o["time"],
            "updateTime": o["time"]}


def _position_rows(role, a, symbol):
    rows = []
    for s in ([symbol] if symbol else sorted(a.pos)):
        if s not in a.pos:
            continue
        q, entry = a.pos[s]
        p = a.position_of(s)
        liq = role.dec(p["liquidation"]) if p["liquidation"] else None
        rows.append({"positionId": int(role.new_id()), "symbol": s, "positionType": 1 if q > 0 else 2, "openType": 2,
                     "state": 1, "holdVol": _num(role, abs(q) / _size(role, s)), "frozenVol": 0, "closeVol": 0,
                     "holdAvgPrice": _num(role, entry), "openAvgPrice": _num(role, entry), "closeAvgPrice": 0,
                     "liquidatePrice": _num(role, liq), "oim": 0, "im": 0, "holdFee": 0, "realised": 0,
                     "leverage": a.leverage(s), "createTime": role.now_ms(), "updateTime": role.now_ms(),
                     "autoAddIm": False})
    return rows


def _int(obj, name, low=None):
    try:
        v = int(obj.get(name))
    except (TypeError, ValueError):
        raise _Answer(600, "Parameter error")
    if low is not None and v < low:
        raise _Answer(600, "Parameter error")
    return v


def _set_leverage(a, symbol, lev):
    c = CONTRACTS.get(symbol, {"maxLeverage": a.max_lev})
    if lev < 1 or lev > c["maxLeverage"]:
        raise _Answer(600, "Leverage out of range")
    a.lev[symbol] = lev


def _spot_listen_key(role, method, query, account):
    binance_dialect._check_signature(role, query, account)
    if method == "POST":
        key = "mx" + role.new_id() + "k" * 40
        _spot_keys[key] = account
        return 200, {"listenKey": key}
    key = dict(urllib.parse.parse_qsl(query)).get("listenKey", "")
    if method == "PUT" and _spot_keys.get(key) == account:
        return 200, {"listenKey": key}
    raise role.Refusal(400, 730706, "Api key info invalid or listen key not found")


def serve(role, method, path, query, text, headers, account):
    """(status, reply object) of one request. Called under the role's lock."""
    if headers.get(SPOT_KEY) and path == "/api/v3/userDataStream":
        try:
            return _spot_listen_key(role, method, query, account)
        except role.Refusal as e:
            code, msg = _SPOT_WORDS.get(e.code, (e.code, e.msg))
            raise role.Refusal(e.status, code, msg)
    if headers.get(SPOT_KEY) and not path.startswith(PREFIXES):
        try:
            return binance_dialect.serve(role, method, path, query, account)
        except role.Refusal as e:
            code, msg = _SPOT_WORDS.get(e.code, (e.code, e.msg))
            raise role.Refusal(e.status, code, msg)
    try:
        return 200, _serve(role, method, path, query, text, headers, account)
    except _Answer as e:
        return 200, _fail(e.code, e.message)
    except role.Refusal as e:
        code, msg = _WORDS.get(e.code, (e.code, e.msg))
        return 200, _fail(code, msg)


def refused(obj):
    return isinstance(obj, dict) and obj.get("success") is False


def _serve(role, method, path, query, text, headers, account):
    q = dict(urllib.parse.parse_qsl(query))
    if path == "/api/v1/contract/detail":
        c = CONTRACTS.get(q.get("symbol", ""))
        if c is None:
            raise _Answer(1001, "Contract does not exist!")
        return _ok(dict(c, symbol=q["symbol"], contractSize=float(c["contractSize"])))
    if not path.startswith("/api/v1/private/"):
        raise _Answer(404, "Not found")
    _check(role, query, text, headers, account)
    rest = path[len("/api/v1/private"):]
    a = role.account(account)
    try:
        body = json.loads(text) if text else None
    except ValueError:
        raise _Answer(600, "Parameter error")

    def api(m, p, b=None, qs=""):
        return role.api(m, p, qs, b, account)

    if method == "GET" and rest == "/account/assets":
        bal = api("GET", "/api/balance")
        eq, avail = role.dec(bal["equity"]), role.dec(bal["available"])
        return _ok([{"currency": "USDT", "positionMargin": _num(role, eq - avail), "availableBalance": _num(role, avail),
                     "cashBalance": _num(role, a.balance), "frozenBalance": 0, "equity": _num(role, eq),
                     "unrealized": _num(role, eq - a.balance), "bonus": 0}])
    if method == "GET" and rest == "/position/open_positions":
        return _ok(_position_rows(role, a, q.get("symbol")))
    if method == "GET" and rest == "/position/leverage":
        sym = q.get("symbol") or ""
        lev = a.leverage(sym)
        return _ok([{"positionType": 1, "level": 1, "imr": 0.005, "mmr": 0.004, "leverage": lev},
                    {"positionType": 2, "level": 1, "imr": 0.005, "mmr": 0.004, "leverage": lev}])
    if method == "GET" and rest.startswith("/order/list/open_orders"):
        sym = rest[len("/order/list/open_orders/"):] if rest.startswith("/order/list/open_orders/") else None
        orders = [o for o in a.orders if sym is None or o["symbol"] == sym]
        limit = int(q.get("page_size", "20") or 20)
        return _ok([_order_row(role, o) for o in orders[:limit]])
    if method == "GET" and rest == "/order/list/order_deals":
        sym = q.get("symbol") or ""
        size = _size(role, sym)
        fills = api("GET", "/api/fills", qs="symbol=" + urllib.parse.quote(sym) + "&since=" +
                    (q.get("start_time") or "0"))["fills"]
        return _ok([{"id": f["id"], "symbol": f["symbol"], "side": 1 if f["side"] == "BUY" else 3,
                     "vol": _num(role, role.dec(f["qty"]) / size), "price": _num(role, role.dec(f["price"])),
                     "feeCurrency": "USDT", "fee": _num(role, role.dec(f["fee"])), "timestamp": f["time"],
                     "profit": 0, "category": 1, "orderId": f["orderId"], "taker": True}
                    for f in reversed(fills)][:int(q.get("page_size") or 20)])
    if method == "GET" and rest == "/planorder/list/orders":
        sym = q.get("symbol")
        return _ok([dict(p) for p in _plans(a) if not sym or p["symbol"] == sym][:int(q.get("page_size", "20"))])
    if method != "POST":
        raise _Answer(404, "Not found")
    if rest == "/order/submit":
        if not isinstance(body, dict) or body.get("symbol") not in CONTRACTS:
            raise _Answer(600, "Parameter error")
        sym = body["symbol"]
        side = _int(body, "side")
        kind = _int(body, "type")
        vol = _int(body, "vol", 1)
        if side not in (1, 2, 3, 4) or kind not in (1, 5):
            raise _Answer(600, "Parameter error")
        _set_leverage(a, sym, _int(body, "leverage", 1))
        order = {"symbol": sym, "side": "BUY" if side in (1, 2) else "SELL", "type": "LIMIT" if kind == 1 else "MARKET",
                 "qty": str(vol * _size(role, sym)), "reduceOnly": side in (2, 4)}
        if kind == 1:
            order["price"] = str(body.get("price"))
        o = api("POST", "/api/order", order)
        return _ok({"orderId": o["id"], "ts": role.now_ms()})
    if rest == "/order/cancel":
        if not isinstance(body, list):
            raise _Answer(600, "Parameter error")
        out = []
        for oid in body:
            try:
                sym = next((o["symbol"] for o in a.orders if o["id"] == str(oid)), None)
                if sym is None:
                    raise role.Refusal(400, -2011, "order not found")
                api("POST", "/api/cancel", {"symbol": sym, "id": str(oid)})
                out.append({"orderId": oid, "errorCode": 0, "errorMsg": "success"})
            except role.Refusal:
                out.append({"orderId": oid, "errorCode": 2040, "errorMsg": "order not exist"})
        return _ok(out)
    if rest == "/order/cancel_all":
        if not isinstance(body, dict):
            raise _Answer(600, "Parameter error")
        api("POST", "/api/cancelAll", {"symbol": body.get("symbol")})
        return _ok()
    if rest == "/planorder/place":
        if not isinstance(body, dict) or body.get("symbol") not in CONTRACTS:
            raise _Answer(600, "Parameter error")
        side = _int(body, "side")
        vol = _int(body, "vol", 1)
        try:
            trigger = float(body.get("triggerPrice"))
        except (TypeError, ValueError):
            raise _Answer(600, "Parameter error")
        if side not in (1, 2, 3, 4) or not trigger > 0:
            raise _Answer(600, "Parameter error")
        _set_leverage(a, body["symbol"], _int(body, "leverage", 1))
        pid = role.new_id()
        _plans(a).append({"id": int(pid), "symbol": body["symbol"], "leverage": body["leverage"], "side": side,
                          "triggerPrice": trigger, "price": 0, "vol": vol, "openType": 2,
                          "triggerType": body.get("triggerType"), "state": 1, "executeCycle": 1, "trend": 1,
                          "orderType": 5, "orderId": 0, "errorCode": 0, "createTime": role.now_ms(),
                          "updateTime": role.now_ms()})
        return _ok(pid)
    if rest == "/planorder/cancel":
        if not isinstance(body, list) or not body or not all(isinstance(x, dict) for x in body):
            raise _Answer(600, "Parameter error")
        plans = _plans(a)
        for want in body:
            hit = [p for p in plans if str(p["id"]) == str(want.get("orderId")) and p["symbol"] == want.get("symbol")]
            if not hit:
                raise _Answer(2040, "order not exist")
            plans.remove(hit[0])
        return _ok()
    if rest == "/planorder/cancel_all":
        if not isinstance(body, dict):
            raise _Answer(600, "Parameter error")
        plans = _plans(a)
        plans[:] = [p for p in plans if p["symbol"] != body.get("symbol")]
        return _ok()
    raise _Answer(404, "Not found")


# ---- the private streams ------------------------------------------------------------

def stream_tag(path, query):
    """The record tag of a private stream request, or None when it is none."""
    if path == FUT_STREAM_PATH:
        return FUT_STREAM_PATH
    key = query.get("listenKey", [""])[0]
    if path == SPOT_STREAM_PATH and key in _spot_keys:
        return "/ws?listenKey:" + _spot_keys[key]
    return None


def new_stream(path, query):
    return {"spot": path == SPOT_STREAM_PATH, "account": _spot_keys.get(query.get("listenKey", [""])[0]),
            "channels": set()}


def _json(obj):
    return json.dumps(obj, separators=(",", ":"))


def _login(conn, m):
    role = ROLE
    param = m.get("param") if isinstance(m.get("param"), dict) else {}
    key, stamp, sig = str(param.get("apiKey", "")), str(param.get("reqTime", "")), str(param.get("signature", ""))
    with role.lock:
        rule = role.find_rule("login", FUT_STREAM_PATH, key) or {}
        secret = role.account(key).secret.encode()
        server = role.server_ms()
    want = hmac.new(secret, (key + stamp).encode(), hashlib.sha256).hexdigest()
    if "refuse" in rule or not key or not hmac.compare_digest(want, sig):
        return "signature verification failed"
    try:
        if abs(int(stamp) - server) > WINDOW_MS:
            return "request time out"
    except ValueError:
        return "signature verification failed"
    conn["account"] = key
    return "success"


def stream_reply(conn, text):
    """The frames answering one text of a private-stream connection."""
    m = ROLE.json_object(text)
    if m is None:
        return []
    method = m.get("method")
    now = ROLE.now_ms()
    if conn["spot"]:
        if method == "PING":
            return [_json({"id": 0, "code": 0, "msg": "PONG"})]
        if method == "SUBSCRIPTION":
            params = m.get("params") if isinstance(m.get("params"), list) else []
            joined = [str(c) for c in params if str(c).startswith("spot@private.")]
            conn["channels"].update(joined)
            return [_json({"id": m.get("id", 0), "code": 0, "msg": ",".join(joined)})]
        return []
    if method == "ping":
        return [_json({"channel": "pong", "data": now})]
    if method == "login":
        return [_json({"channel": "rs.login", "data": _login(conn, m), "ts": now})]
    return []


def _contracts(role, o, qty):
    size = _size(role, o["symbol"])
    return _num(role, role.dec(qty) / size)


def _fut_push(role, status, o, f, now):
    side = {("BUY", False): 1, ("BUY", True): 2, ("SELL", False): 3, ("SELL", True): 4}[(o["side"],
                                                                                       bool(o.get("reduceOnly")))]
    vol = _contracts(role, o, f["qty"] if f else o["qty"])
    out = [_json({"channel": "push.personal.order", "data": {
        "orderId": str(o["id"]), "symbol": o["symbol"], "positionId": 0, "price": _num(role, role.dec(o["price"] or "0")),
        "vol": vol, "leverage": 0, "side": side, "category": 1, "orderType": 1 if o["type"] == "LIMIT" else 5,
        "dealAvgPrice": _num(role, role.dec(f["price"])) if f else 0, "dealVol": vol if f else 0, "orderMargin": 0,
        "usedMargin": 0, "takerFee": 0, "makerFee": 0, "profit": 0, "feeCurrency": "USDT", "openType": 2,
        "state": {"NEW": 2, "FILLED": 3, "CANCELED": 4}[status], "externalOid": "_m_" + str(o["id"]), "errorCode": 0,
        "remainVol": 0 if status != "NEW" else vol, "createTime": o["time"], "updateTime": now}, "ts": now})]
    if f:
        out.append(_json({"channel": "push.personal.order.deal", "data": {
            "id": int(role.new_id()), "symbol": o["symbol"], "side": side, "vol": vol,
            "price": _num(role, role.dec(f["price"])), "feeCurrency": "USDT", "fee": 0, "timestamp": now, "profit": 0,
            "isTaker": True, "category": 1, "orderId": str(o["id"])}, "ts": now}))
    return out


def _pb_varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def _pb_bytes(field, data):
    data = data.encode() if isinstance(data, str) else data
    return _pb_varint(field << 3 | 2) + _pb_varint(len(data)) + data


def _pb_int(field, v):
    return _pb_varint(field << 3) + _pb_varint(v)


def _spot_push(role, status, o, f, now, channels):
    out = []
    wrap = lambda channel, field, body: (_pb_bytes(1, channel) + _pb_bytes(3, o["symbol"]) + _pb_int(6, now) +
                                         _pb_bytes(field, body))
    side = 1 if o["side"] == "BUY" else 2
    if SPOT_ORDERS in channels:
        body = (_pb_bytes(1, "C02__" + str(o["id"])) + _pb_bytes(3, role.text(role.dec(o["price"] or "0"))) +
                _pb_bytes(4, o["qty"]) + _pb_int(7, 1) + _pb_int(8, side) +
                _pb_bytes(11, o["qty"] if status == "NEW" else "0") + _pb_int(15, {"NEW": 1, "FILLED": 2,
                                                                                   "CANCELED": 4}[status]) +
                _pb_int(16, int(o["time"])))
        out.append(wrap(SPOT_ORDERS, 304, body))
    if f and SPOT_DEALS in channels:
        body = (_pb_bytes(1, f["price"]) + _pb_bytes(2, f["qty"]) + _pb_int(4, side) +
                _pb_bytes(9, "C02__" + str(o["id"])) + _pb_int(12, now))
        out.append(wrap(SPOT_DEALS, 306, body))
    return out


def stream_pushes(conn):
    """The frames due on a private-stream connection: texts, or bytes for binary frames."""
    role = ROLE
    if not conn.get("account") or (conn["spot"] and not conn["channels"]):
        return []
    with role.lock:
        now = role.now_ms()
        changes = role.order_changes(conn["account"], conn.setdefault("seen", {}))
        out = []
        for status, o, f in changes:
            spot = "_" not in o["symbol"]
            if conn["spot"] and spot:
                out += _spot_push(role, status, o, f, now, conn["channels"])
            elif not conn["spot"] and not spot:
                out += _fut_push(role, status, o, f, now)
        return out
