"""Poloniex's signed spot REST dialect on the private role's accounts.

private_role.py hands every request whose path is "/timestamp", "/orders",
"/orders/<...>" or "/accounts/balances" to serve() (no other dialect uses
these paths: the role's own start with "/api/", Binance's with "/fapi/",
"/api/v3/" or "/api/v1/"). The header "key" names the account; the account's
"secret" (POST /account) keys the signature. As the exchange does, every
request but the time read carries "signTimestamp", "signature" (standard
Base64 of HMAC-SHA256 over three lines), "signatureMethod" "hmacSHA256" and
"signatureVersion" "2"; the text signed is recomputed here:
    METHOD "\n" PATH "\n" then
      GET:    the query's fields plus ("signTimestamp", ts), sorted by name
              and value, as name=value (values percent-encoded) joined by "&"
      others: "requestBody=" BODY "&" (only with a body) "signTimestamp=" ts
Refusals (HTTP status, {"code", "message"}):
    wrong or missing signature     401 {"code": 401, "message": "Unauthorized: signature does not match"}
    signTimestamp more than 5000 ms from the server clock
                                   400 {"code": 400, "message": "Request timestamp expired"}
    the account model's refusals   400 with Poloniex-like codes (21721
                                   insufficient balance, 21110 order not found,
                                   21350 bad parameter)
The server clock is the machine's plus the role's skew (POST /skew).
    GET    /timestamp                    {"serverTime": ms} (unsigned)
    POST   /orders {"symbol", "side", "type" "LIMIT"|"MARKET", "quantity",
                    "price" (LIMIT), "amount" (MARKET BUY: quote money, the
                    quantity is amount / last price), "timeInForce"}
                                         {"id", "clientOrderId": ""}
    DELETE /orders/<id>                  {"orderId", "clientOrderId", "state": "PENDING_CANCEL",
                                          "code": 200, "message": ""}
    DELETE /orders/cancelByIds {"orderIds": [id, ...]}
                                         one item per id: code 200, or 21359
                                         "Order was already canceled or filled."
                                         for an id not resting (HTTP 200 all the same)
    DELETE /orders {"symbols": [s, ...]} the cancelled orders as items (code 200)
    GET    /orders[?symbol=S][&limit=n]  resting orders in the exchange's shape
    GET    /accounts/balances?accountType=SPOT
                                         [{"accountId", "accountType": "SPOT", "balances":
                                           [{"currency": "USDT", "available", "hold"}, one per
                                            long position's base coin (symbol "BTC_USDT" -> "BTC")]}]
Spot accounts are the role's accounts set up with "leverage": 1, so an
order's margin is its value.
"""
import base64
import hashlib
import hmac
import json
import urllib.parse

PATHS = ("/timestamp", "/orders", "/accounts/balances")
WINDOW_MS = 5000

BAD_SIGNATURE = (401, 401, "Unauthorized: signature does not match")
BAD_TIME = (400, 400, "Request timestamp expired")
# The account model's codes in Poloniex's words.
_WORDS = {
    -2019: (21721, "Insufficient balance"),
    -2011: (21110, "Order not found"),
    -1013: (21350, "No last price"),
}


def owns(path):
    return path in PATHS or path.startswith("/orders/")


def account_of(headers):
    return headers.get("key") or ""


def _quote(v):
    return urllib.parse.quote(v, safe="-_.~")


def sign_text(method, path, query, body, ts):
    text = method + "\n" + path + "\n"
    if method == "GET":
        fields = urllib.parse.parse_qsl(query, keep_blank_values=True) + [("signTimestamp", ts)]
        fields = [(k, v) for k, v in fields if v != ""]
        return text + "&".join(k + "=" + _quote(v) for k, v in sorted(fields))
    if body:
        text += "requestBody=" + body + "&"
    return text + "signTimestamp=" + ts


def _check(role, method, path, query, body, headers, account):
    ts = headers.get("signTimestamp") or ""
    sig = headers.get("signature") or ""
    if headers.get("signatureMethod") != "hmacSHA256" or headers.get("signatureVersion") != "2":
        raise role.Refusal(*BAD_SIGNATURE)
    secret = role.account(account).secret.encode()
    want = base64.b64encode(hmac.new(secret, sign_text(method, path, query, body, ts).encode(),
                                     hashlib.sha256).digest()).decode()
    if not hmac.compare_digest(want, sig):
        raise role.Refusal(*BAD_SIGNATURE)
    try:
        t = int(ts)
    except ValueError:
        raise role.Refusal(*BAD_TIME)
    if abs(t - role.server_ms()) > WINDOW_MS:
        raise role.Refusal(*BAD_TIME)


def _order(role, o):
    return {"id": o["id"], "clientOrderId": o["clientId"], "symbol": o["symbol"], "state": "NEW",
            "accountType": "SPOT", "side": o["side"], "type": o["type"], "timeInForce": "GTC",
            "quantity": role.text(o["qty"]), "price": role.text(o["price"]), "avgPrice": "0", "amount": "0",
            "filledQuantity": "0", "filledAmount": "0", "createTime": o["time"], "updateTime": o["time"],
            "orderSource": "API", "loan": False}


def _cancel(role, a, account, oid):
    for o in a.orders:
        if o["id"] == oid:
            role.api("POST", "/api/cancel", "", {"symbol": o["symbol"], "id": oid}, account)
            return {"orderId": oid, "clientOrderId": o["clientId"], "state": "PENDING_CANCEL", "code": 200,
                    "message": ""}
    return None


def serve(role, method, path, query, body_text, headers, account):
    """(status, reply object) of one request. Called under the role's lock."""
    try:
        return _serve(role, method, path, query, body_text, headers, account)
    except role.Refusal as e:
        code, msg = _WORDS.get(e.code, (e.code, e.msg))
        return e.status, {"code": code, "message": msg}


def _serve(role, method, path, query, body_text, headers, account):
    if method == "GET" and path == "/timestamp":
        return 200, {"serverTime": role.server_ms()}
    _check(role, method, path, query, body_text, headers, account)
    a = role.account(account)
    q = dict(urllib.parse.parse_qsl(query))
    try:
        body = json.loads(body_text) if body_text else {}
    except ValueError:
        raise role.Refusal(400, 21350, "Invalid request body")
    if method == "GET" and path == "/orders":
        sym = q.get("symbol")
        rows = [_order(role, o) for o in a.orders if not sym or o["symbol"] == sym]
        return 200, rows[:int(q.get("limit", "100"))]
    if method == "GET" and path == "/accounts/balances":
        if q.get("accountType") != "SPOT":
            raise role.Refusal(400, 21350, "Param error: accountType")
        eq, free = a.equity(), a.available()
        rows = [{"currencyId": "214", "currency": "USDT", "available": role.text(free),
                 "hold": role.text(eq - free)}]
        for s in sorted(a.pos):
            qty = a.pos[s][0]
            if qty > 0 and "_" in s:
                rows.append({"currencyId": "28", "currency": s.split("_")[0], "available": role.text(qty),
                             "hold": "0"})
        return 200, [{"accountId": "2" + account, "accountType": "SPOT", "balances": rows}]
    if method == "POST" and path == "/orders":
        kind = body.get("type")
        order = {"symbol": body.get("symbol"), "side": body.get("side"), "type": kind}
        if kind == "LIMIT":
            order.update(price=body.get("price"), qty=body.get("quantity"))
        elif kind == "MARKET" and body.get("side") == "BUY":
            mark = a.marks.get(body.get("symbol"))
            if mark is None:
                raise role.Refusal(400, -1013, "no last price")
            try:
                amount = role.dec(str(body.get("amount")))
            except Exception:
                raise role.Refusal(400, 21350, "Param error: amount")
            if not amount > 0:
                raise role.Refusal(400, 21350, "Param error: amount")
            order["qty"] = role.text(amount / mark)
        elif kind == "MARKET":
            order["qty"] = body.get("quantity")
        else:
            raise role.Refusal(400, 21350, "Param error: type")
        o = role.api("POST", "/api/order", "", order, account)
        return 200, {"id": o["id"], "clientOrderId": ""}
    if method == "DELETE" and path == "/orders/cancelByIds":
        ids = body.get("orderIds")
        if not isinstance(ids, list) or not ids:
            raise role.Refusal(400, 21350, "Param error: orderIds")
        out = []
        for oid in ids:
            done = _cancel(role, a, account, str(oid))
            out.append(done or {"orderId": str(oid), "clientOrderId": "", "state": "UNKNOWN", "code": 21359,
                                "message": "Order was already canceled or filled."})
        return 200, out
    if method == "DELETE" and path == "/orders":
        syms = body.get("symbols") or []
        out = []
        for o in [o for o in a.orders if not syms or o["symbol"] in syms]:
            out.append(_cancel(role, a, account, o["id"]))
        return 200, out
    if method == "DELETE" and path.startswith("/orders/"):
        done = _cancel(role, a, account, path[len("/orders/"):])
        if done is None:
            raise role.Refusal(400, -2011, "order not found")
        return 200, done
    raise role.Refusal(404, 404, "Not found: " + method + " " + path)


# ---- the private stream ---------------------------------------------------------

SOCKET_PATH = "/ws/private"
ROLE = None   # the private role's account model, set when it loads this module
STREAM_SUBSCRIPTION = {"event": "subscribe", "channel": ["orders", "balances"], "symbols": ["all"]}


def owns_socket(path):
    return path == SOCKET_PATH


def new_stream():
    """The state of one connection of the private stream."""
    return {"account": None, "subscribed": False, "seen": {}, "usdt": None}


def _dump(obj):
    return json.dumps(obj, separators=(",", ":"))


def _auth(role, conn, p):
    key = str(p.get("key", ""))
    ts = str(p.get("signTimestamp", ""))
    ok = key and p.get("signatureMethod") == "HmacSHA256" and str(p.get("signatureVersion")) == "2"
    if ok:
        want = base64.b64encode(hmac.new(role.account(key).secret.encode(), ("GET\n/ws\nsignTimestamp=" + ts).encode(),
                                         hashlib.sha256).digest()).decode()
        ok = hmac.compare_digest(want, str(p.get("signature", "")))
    if ok:
        try:
            ok = abs(int(ts) - role.server_ms()) <= WINDOW_MS
        except ValueError:
            ok = False
    if not ok:
        return {"data": {"success": False, "message": "Authentication failed!", "ts": role.server_ms()},
                "channel": "auth"}
    conn["account"] = key
    return {"data": {"success": True, "ts": role.server_ms()}, "channel": "auth"}


def stream_replies(conn, text):
    """The texts answering one message of the private stream: {"event":"ping"}
    gets {"event":"pong"}; the "auth" subscription is checked as the REST
    signature is (key, "signTimestamp" within 5000 ms, Base64 HMAC-SHA256 of
    "GET\\n/ws\\nsignTimestamp=" + ts, "HmacSHA256", version "2") and
    answered on the "auth" channel; a subscription to "orders" and
    "balances" before a successful auth is an error event, after it each
    channel is acknowledged and the account's changes are pushed."""
    role = ROLE
    try:
        m = json.loads(text)
    except ValueError:
        return [_dump({"event": "error", "message": "Invalid JSON"})]
    if not isinstance(m, dict):
        return []
    if m.get("event") == "ping":
        return [_dump({"event": "pong"})]
    if m.get("event") != "subscribe":
        return [_dump({"event": "error", "message": "Unknown event"})]
    channels = m.get("channel")
    with role.lock:
        if channels == ["auth"]:
            p = m.get("params") if isinstance(m.get("params"), dict) else {}
            return [_dump(_auth(role, conn, p))]
        if conn["account"] is None:
            return [_dump({"event": "error", "message": "Please authenticate first"})]
        if not isinstance(channels, list) or not channels or any(c not in ("orders", "balances") for c in channels):
            return [_dump({"event": "error", "message": "Subscription failed"})]
        conn["subscribed"] = True
        role.order_changes(conn["account"], conn["seen"])
        conn["usdt"] = _usdt(role, conn["account"])
        return [_dump({"event": "subscribe", "channel": c, "symbols": m.get("symbols", ["all"])}) for c in channels]


def _usdt(role, account):
    a = role.account(account)
    eq, free = a.equity(), a.available()
    return role.text(free), role.text(eq - free)


def _order_push(role, status, o, fill):
    qty = fill["qty"] if fill else o["qty"]
    out = {"symbol": o["symbol"], "type": o["type"], "quantity": qty, "orderId": o["id"],
           "clientOrderId": o["clientId"], "accountType": "SPOT", "feeCurrency": "", "source": "API",
           "side": o["side"], "filledQuantity": "0", "filledAmount": "0", "matchRole": "MAKER",
           "state": "NEW", "eventType": "place", "tradeTime": 0, "tradeAmount": "0", "orderAmount": "0",
           "createTime": o["time"], "price": o["price"] or "0", "tradeQty": "0", "tradePrice": "0", "tradeId": "0",
           "tradeFee": "0", "ts": role.now_ms()}
    if status == "FILLED" and fill:
        amount = role.text(role.dec(fill["price"]) * role.dec(fill["qty"]))
        out.update(state="FILLED", eventType="trade", filledQuantity=fill["qty"], filledAmount=amount,
                   tradeQty=fill["qty"], tradePrice=fill["price"], tradeTime=fill["time"], tradeId=fill["id"],
                   tradeAmount=amount, tradeFee=fill["fee"], feeCurrency="USDT")
    elif status == "CANCELED":
        out.update(state="CANCELED", eventType="canceled")
    return out


def stream_pushes(conn):
    """The account's order changes since the last call as "orders" pushes
    (placed "NEW", filled by a trade "FILLED" with the trade's fields,
    cancelled "CANCELED"), and its USDT as a "balances" push when it moved."""
    if not conn["subscribed"]:
        return []
    role = ROLE
    out = []
    with role.lock:
        for status, o, fill in role.order_changes(conn["account"], conn["seen"]):
            out.append(_dump({"channel": "orders", "data": [_order_push(role, status, o, fill)]}))
        usdt = _usdt(role, conn["account"])
        if usdt != conn["usdt"]:
            conn["usdt"] = usdt
            out.append(_dump({"channel": "balances", "data": [
                {"changeTime": role.now_ms(), "accountId": "2" + conn["account"], "accountType": "SPOT",
                 "eventType": "PLACE_ORDER", "available": usdt[0], "currency": "USDT", "id": int(role.new_id()),
                 "userId": 1, "hold": usdt[1], "ts": role.now_ms()}]}))
    return out
