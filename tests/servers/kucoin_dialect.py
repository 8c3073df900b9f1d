"""KuCoin's signed spot ("hf") and futures REST dialect on the private role's accounts.

KuCoin's paths begin "/api/v1/" as Binance's spot ones do, so private_role.py
hands a request to serve() by its header: every request carrying
"KC-API-KEY", and the two unsigned reads "/api/v1/timestamp" and
"/api/v1/contracts/<symbol>" (paths Binance's dialect never uses). The spot
and futures hosts reach the same port; their paths tell them apart. The
header "KC-API-KEY" names the account; the account's "secret" and
"passphrase" (POST /account) are checked as the exchange does, recomputed
here:
    KC-API-SIGN        Base64 of HMAC-SHA256(secret, timestamp + METHOD +
                       path with query + body)
    KC-API-PASSPHRASE  Base64 of HMAC-SHA256(secret, passphrase) (key version 2)
    KC-API-KEY-VERSION "2"
Refusals of the signature answer HTTP 401 (400005 "Invalid KC-API-SIGN",
400004 "Invalid KC-API-PASSPHRASE", 400003 "Invalid KC-API-KEY-VERSION"); a
"KC-API-TIMESTAMP" more than 5000 ms from the server clock (the machine's
plus the role's skew) HTTP 400 400002 "KC-API-TIMESTAMP Invalid -- Time
differs from server time by more than 5 seconds". Every other answer is
HTTP 200 {"code", "data"} or {"code", "msg"}: "200000" for success; the
account model's refusals as 300003 "Balance insufficient!", 400100 "The
order does not exist.", 300009 "Reduce-only order rejected.", 330006
"Leverage not valid.", 300000 "No last price." or 400100 "Parameter error".

Futures (contracts of CONTRACTS, sizes in whole lots; the account model
holds coins = lots x multiplier):
    POST   /api/v1/orders        limit, market, stop ("stop", "stopPrice") and
                                 close-position ("closeOrder") orders; "clientOid"
                                 must be new for the account (300000 "clientOid
                                 duplicated"); "marginMode" must be the symbol's
                                 mode (CROSS unless the account's "margin_mode"
                                 says otherwise) else 330005 "The order's margin
                                 mode does not match the symbol's margin mode."
    GET    /api/v1/orders?status=active[&symbol]   /api/v1/stopOrders[?symbol]
    DELETE /api/v1/orders/<id> (plain or stop)   /api/v1/orders?symbol   /api/v1/stopOrders?symbol
    GET    /api/v1/position?symbol   /api/v1/positions   /api/v1/account-overview?currency=USDT
    POST   /api/v2/changeCrossUserLeverage {"symbol", "leverage": text}
    GET    /api/v2/getCrossUserLeverage?symbol   /api/v2/position/getMarginMode?symbol
    GET    /api/v1/contracts/<symbol> (unsigned)
    GET    /api/v1/fills?symbol[&startAt]   {"items": [...]} the account's fills,
                                 newest first, "size" in lots, "tradeTime" in ns
Spot (symbols with "-"):
    POST   /api/v1/hf/orders   GET /api/v1/hf/orders/active?symbol
    DELETE /api/v1/hf/orders/<id>?symbol   /api/v1/hf/orders?symbol
    POST   /api/v1/stop-order   GET /api/v1/stop-order[?symbol]
    DELETE /api/v1/stop-order/<id>   /api/v1/stop-order/cancel?symbol
    GET    /api/v1/accounts?type=trade[&currency]   USDT (balance: equity,
                                 available) and each long spot position's base coin
    GET    /api/v1/hf/fills?symbol[&startAt]   {"items": [...], "lastId"} the fills, ms times
Stop orders rest in the dialect's own lists of the account and never fill.
Private streams: POST /api/v1/bullet-private (signed, either host) ->
{"token", "instanceServers": [{"endpoint": ENDPOINT, "encrypt": true,
"protocol": "websocket", "pingInterval": the account's "kucoin_ping_ms" or
18000, "pingTimeout": 10000}]}. ws_role.py hands the request path "/" with
an issued "token" to stream_reply() and stream_pushes(): {"id": connectId,
"type": "welcome"} first; {"type": "subscribe", "topic", "privateChannel":
true} -> {"id", "type": "ack"} ("privateChannel" false on a private topic ->
{"id", "type": "error", "code": 401}); {"type": "ping"} -> {"type": "pong"};
while "/contractMarket/tradeOrders" (futures symbols) or
"/spotMarket/tradeOrdersV2" (spot symbols, with "-") is subscribed, the
account's order changes as "message" frames of those topics ("open", then a
"match" and "filled", or "canceled"; futures sizes in lots).
"""
import base64
import hashlib
import hmac
import json
import urllib.parse

CONTRACTS = {
    "XBTUSDTM": {"multiplier": "0.001", "maxLeverage": 125, "tickSize": 0.1, "baseCurrency": "XBT"},
    "ETHUSDTM": {"multiplier": "0.01", "maxLeverage": 100, "tickSize": 0.01, "baseCurrency": "ETH"},
}
UNSIGNED = ("/api/v1/timestamp",)
ENDPOINT = "wss://ws-api-spot.kucoin.com/"
ROLE = None   # the private role's account model, set when it loads this module
_tokens = {}   # stream token -> account
WINDOW_MS = 5000

_WORDS = {
    -2019: ("300003", "Balance insufficient!"),
    -2011: ("400100", "The order does not exist."),
    -2022: ("300009", "Reduce-only order rejected."),
    -4028: ("330006", "Leverage not valid."),
    -1013: ("300000", "No last price."),
    -1102: ("400100", "Parameter error"),
}


class _Answer(Exception):
    def __init__(self, status, code, msg):
        super().__init__(msg)
        self.status, self.code, self.msg = status, code, msg


def owns(path, headers):
    return bool(headers.get("KC-API-KEY")) or path in UNSIGNED or path.startswith("/api/v1/contracts/")


def account_of(headers):
    return headers.get("KC-API-KEY") or ""


def _b64mac(secret, text):
    return base64.b64encode(hmac.new(secret, text.encode(), hashlib.sha256).digest()).decode()


def _check(role, method, endpoint, body, headers, account):
    a = role.account(account)
    secret = a.secret.encode()
    if headers.get("KC-API-KEY-VERSION") != "2":
        raise _Answer(401, "400003", "Invalid KC-API-KEY-VERSION")
    if not hmac.compare_digest(_b64mac(secret, getattr(a, "passphrase", "")), headers.get("KC-API-PASSPHRASE") or ""):
        raise _Answer(401, "400004", "Invalid KC-API-PASSPHRASE")
    ts = headers.get("KC-API-TIMESTAMP") or ""
    if not hmac.compare_digest(_b64mac(secret, ts + method + endpoint + body), headers.get("KC-API-SIGN") or ""):
        raise _Answer(401, "400005", "Invalid KC-API-SIGN")
    try:
        t = int(ts)
    except ValueError:
        t = 0
    if abs(t - role.server_ms()) > WINDOW_MS:
        raise _Answer(400, "400002",
                      "KC-API-TIMESTAMP Invalid -- Time differs from server time by more than 5 seconds")


def _state(a):
    """The dialect's own lists of an account: stops, client ids, margin modes."""
    if not hasattr(a, "kc"):
        a.kc = {"fstops": [], "sstops": [], "oids": set(), "modes": {}}
    return a.kc


def _mult(role, symbol):
    c = CONTRACTS.get(symbol)
    if c is None:
        raise _Answer(200, "400100", "Contract does not exist: " + str(symbol))
    return role.dec(c["multiplier"])


def _lots(role, symbol, qty):
    return int((qty / _mult(role, symbol)).to_integral_value())


def _new_oid(a, body):
    oid = body.get("clientOid")
    if not isinstance(oid, str) or not oid:
        raise _Answer(200, "400100", "Parameter error: clientOid")
    st = _state(a)
    if oid in st["oids"]:
        raise _Answer(200, "300000", "clientOid duplicated")
    st["oids"].add(oid)
    return oid


def _side(body):
    side = body.get("side")
    if side not in ("buy", "sell"):
        raise _Answer(200, "400100", "Parameter error: side")
    return side.upper()


def _stop(role, body, size_text, oid):
    try:
        trigger = role.dec(str(body.get("stopPrice")))
    except Exception:
        raise _Answer(200, "400100", "Parameter error: stopPrice")
    if not trigger.is_finite() or trigger <= 0:
        raise _Answer(200, "400100", "Parameter error: stopPrice")
    return {"id": "vs" + role.new_id(), "symbol": body.get("symbol"), "side": body.get("side"), "type": "market",
            "stop": body.get("stop"), "stopPriceType": body.get("stopPriceType", ""), "stopPrice": role.text(trigger),
            "size": size_text, "closeOrder": bool(body.get("closeOrder")), "reduceOnly": bool(body.get("reduceOnly")),
            "clientOid": oid, "createdAt": role.now_ms()}


def _futures_order(role, o):
    lots = _lots(role, o["symbol"], o["qty"])
    return {"id": o["id"], "symbol": o["symbol"], "type": o["type"].lower(), "side": o["side"].lower(),
            "price": role.text(o["price"]), "size": lots, "value": "0", "filledSize": 0, "filledValue": "0",
            "stop": "", "status": "open", "clientOid": o["clientId"], "reduceOnly": o["reduceOnly"],
            "isActive": True, "createdAt": o["time"]}


def _spot_order(role, o):
    return {"id": o["id"], "clientOid": o["clientId"], "symbol": o["symbol"], "opType": "DEAL",
            "type": o["type"].lower(), "side": o["side"].lower(), "price": role.text(o["price"]),
            "size": role.text(o["qty"]), "funds": "0", "dealSize": "0", "dealFunds": "0", "fee": "0",
            "feeCurrency": "USDT", "timeInForce": "GTC", "active": True, "inOrderBook": True,
            "createdAt": o["time"]}


def serve(role, method, path, query, body_text, headers, account):
    """(status, reply object) of one request. Called under the role's lock."""
    try:
        data = _serve(role, method, path, query, body_text, headers, account)
        return 200, {"code": "200000", "data": data}
    except _Answer as e:
        return e.status, {"code": e.code, "msg": e.msg}
    except role.Refusal as e:
        code, msg = _WORDS.get(e.code, ("400100", e.msg))
        return 200, {"code": code, "msg": msg}


def _serve(role, method, path, query, body_text, headers, account):
    if method == "GET" and path == "/api/v1/timestamp":
        return role.server_ms()
    if method == "GET" and path.startswith("/api/v1/contracts/"):
        sym = path[len("/api/v1/contracts/"):]
        c = CONTRACTS.get(sym)
        if c is None:
            raise _Answer(200, "40010", "Contract does not exist")
        return dict(c, symbol=sym, multiplier=float(c["multiplier"]), quoteCurrency="USDT", isInverse=False)
    _check(role, method, path + ("?" + query if query else ""), body_text, headers, account)
    a = role.account(account)
    st = _state(a)
    q = dict(urllib.parse.parse_qsl(query))
    try:
        body = json.loads(body_text) if body_text else {}
    except ValueError:
        raise _Answer(200, "400100", "Parameter error: body")
    sym = q.get("symbol")

    def api(m, p, b=None, qs=""):
        return role.api(m, p, qs, b, account)

    if method == "GET" and path in ("/api/v1/fills", "/api/v1/hf/fills"):
        fills = api("GET", "/api/fills", qs="symbol=" + urllib.parse.quote(sym or "") + "&since=" +
                    (q.get("startAt") or "0"))["fills"]
        c = CONTRACTS.get(sym or "")
        items = []
        for f in reversed(fills):
            item = {"symbol": f["symbol"], "tradeId": f["id"], "orderId": f["orderId"], "side": f["side"].lower(),
                    "liquidity": "taker", "forceTaker": False, "price": f["price"], "fee": f["fee"],
                    "feeCurrency": "USDT", "stop": "", "createdAt": f["time"]}
            if path == "/api/v1/fills":
                item.update({"size": int(role.dec(f["qty"]) / role.dec(c["multiplier"])) if c else 0,
                             "tradeType": "trade", "tradeTime": f["time"] * 1000000, "settleCurrency": "USDT"})
            else:
                item.update({"id": int(f["id"]), "size": f["qty"], "tradeType": "TRADE", "type": "limit"})
            items.append(item)
        if path == "/api/v1/fills":
            return {"currentPage": 1, "pageSize": 50, "totalNum": len(items), "totalPage": 1, "items": items}
        return {"items": items, "lastId": items[-1]["id"] if items else 0}
    if method == "POST" and path == "/api/v1/bullet-private":
        token = "kc" + role.new_id() + account.encode().hex()
        _tokens[token] = account
        return {"token": token, "instanceServers": [{
            "endpoint": ENDPOINT, "encrypt": True, "protocol": "websocket",
            "pingInterval": int(a.setup.get("kucoin_ping_ms", 18000)), "pingTimeout": 10000}]}
    # ---- futures
    if method == "POST" and path == "/api/v1/orders":
        symbol = body.get("symbol")
        mult = _mult(role, symbol)
        mode = st["modes"].get(symbol, getattr(a, "margin_mode", "CROSS"))
        if body.get("marginMode", "ISOLATED") != mode:
            raise _Answer(200, "330005", "The order's margin mode does not match the symbol's margin mode.")
        oid = _new_oid(a, body)
        side = _side(body)
        if body.get("stop"):
            if body.get("closeOrder"):
                size = 0
            else:
                size = body.get("size")
                if not isinstance(size, int) or size < 1:
                    raise _Answer(200, "400100", "Parameter error: size")
            s = _stop(role, body, size, oid)
            st["fstops"].append(s)
            return {"orderId": s["id"], "clientOid": oid}
        size = body.get("size")
        if not isinstance(size, int) or isinstance(size, bool) or size < 1:
            raise _Answer(200, "400100", "Parameter error: size")
        kind = body.get("type")
        order = {"symbol": symbol, "side": side, "type": "LIMIT" if kind == "limit" else "MARKET",
                 "qty": role.text(size * mult), "reduceOnly": bool(body.get("reduceOnly")), "clientId": oid}
        if kind == "limit":
            order["price"] = body.get("price")
        elif kind != "market":
            raise _Answer(200, "400100", "Parameter error: type")
        o = api("POST", "/api/order", order)
        return {"orderId": o["id"], "clientOid": oid}
    if method == "GET" and path == "/api/v1/orders":
        if q.get("status") != "active":
            raise _Answer(200, "400100", "Parameter error: status")
        items = [_futures_order(role, o) for o in a.orders
                 if o["symbol"] in CONTRACTS and (not sym or o["symbol"] == sym)]
        return {"currentPage": 1, "pageSize": 50, "totalNum": len(items), "totalPage": 1, "items": items}
    if method == "GET" and path == "/api/v1/stopOrders":
        items = [dict(s) for s in st["fstops"] if not sym or s["symbol"] == sym]
        return {"currentPage": 1, "pageSize": 50, "totalNum": len(items), "totalPage": 1, "items": items}
    if method == "DELETE" and path.startswith("/api/v1/orders/"):
        oid = path[len("/api/v1/orders/"):]
        for s in st["fstops"]:
            if s["id"] == oid:
                st["fstops"].remove(s)
                return {"cancelledOrderIds": [oid]}
        for o in a.orders:
            if o["id"] == oid and o["symbol"] in CONTRACTS:
                api("POST", "/api/cancel", {"symbol": o["symbol"], "id": oid})
                return {"cancelledOrderIds": [oid]}
        raise _Answer(200, "100004", "The order cannot be canceled.")
    if method == "DELETE" and path == "/api/v1/orders":
        gone = [o["id"] for o in a.orders if o["symbol"] == sym and sym in CONTRACTS]
        api("POST", "/api/cancelAll", {"symbol": sym})
        return {"cancelledOrderIds": gone}
    if method == "DELETE" and path == "/api/v1/stopOrders":
        gone = [s["id"] for s in st["fstops"] if s["symbol"] == sym]
        st["fstops"][:] = [s for s in st["fstops"] if s["symbol"] != sym]
        return {"cancelledOrderIds": gone}
    if method == "GET" and path in ("/api/v1/position", "/api/v1/positions"):
        rows = []
        for s in ([sym] if path == "/api/v1/position" else sorted(x for x in a.pos if x in CONTRACTS)):
            mult = _mult(role, s)
            p = a.position_of(s)
            qty, entry = a.pos.get(s, [role.dec(0), None])
            mark = a.marks.get(s)
            upnl = (mark - entry) * qty if qty and mark is not None else role.dec(0)
            rows.append({"id": "p" + s, "symbol": s, "crossMode": True, "marginMode": st["modes"].get(s, "CROSS"),
                         "currentQty": int((qty / mult).to_integral_value()),
                         "avgEntryPrice": float(entry) if entry is not None else 0,
                         "liquidationPrice": float(p["liquidation"]) if p["liquidation"] else 0,
                         "markPrice": float(mark) if mark is not None else 0,
                         "unrealisedPnl": float(upnl), "leverage": a.leverage(s), "isOpen": bool(qty),
                         "settleCurrency": "USDT"})
        return rows[0] if path == "/api/v1/position" else rows
    if method == "GET" and path == "/api/v1/account-overview":
        return {"accountEquity": float(a.equity()), "unrealisedPNL": float(a.equity() - a.balance),
                "marginBalance": float(a.equity()), "availableBalance": float(a.available()),
                "currency": q.get("currency", "USDT")}
    if method == "POST" and path == "/api/v2/changeCrossUserLeverage":
        api("POST", "/api/leverage", {"symbol": body.get("symbol"), "leverage": body.get("leverage")})
        return True
    if method == "GET" and path == "/api/v2/getCrossUserLeverage":
        return {"symbol": sym, "leverage": str(a.leverage(sym))}
    if method == "GET" and path == "/api/v2/position/getMarginMode":
        _mult(role, sym)
        return {"symbol": sym, "marginMode": st["modes"].get(sym, getattr(a, "margin_mode", "CROSS"))}
    # ---- spot
    if method == "POST" and path == "/api/v1/hf/orders":
        oid = _new_oid(a, body)
        side = _side(body)
        kind = body.get("type")
        order = {"symbol": body.get("symbol"), "side": side, "type": "LIMIT" if kind == "limit" else "MARKET",
                 "qty": body.get("size"), "clientId": oid}
        if kind == "limit":
            order["price"] = body.get("price")
        elif kind != "market":
            raise _Answer(200, "400100", "Parameter error: type")
        o = api("POST", "/api/order", order)
        return {"orderId": o["id"], "clientOid": oid}
    if method == "GET" and path == "/api/v1/hf/orders/active":
        return [_spot_order(role, o) for o in a.orders if o["symbol"] == sym]
    if method == "DELETE" and path.startswith("/api/v1/hf/orders/"):
        oid = path[len("/api/v1/hf/orders/"):]
        api("POST", "/api/cancel", {"symbol": sym, "id": oid})
        return {"orderId": oid}
    if method == "DELETE" and path == "/api/v1/hf/orders":
        api("POST", "/api/cancelAll", {"symbol": sym})
        return "success"
    if method == "POST" and path == "/api/v1/stop-order":
        oid = _new_oid(a, body)
        _side(body)
        s = _stop(role, body, str(body.get("size")), oid)
        st["sstops"].append(s)
        return {"orderId": s["id"]}
    if method == "GET" and path == "/api/v1/stop-order":
        items = [dict(s) for s in st["sstops"] if not sym or s["symbol"] == sym]
        return {"currentPage": 1, "pageSize": 50, "totalNum": len(items), "totalPage": 1, "items": items}
    if method == "DELETE" and path == "/api/v1/stop-order/cancel":
        gone = [s["id"] for s in st["sstops"] if s["symbol"] == sym]
        st["sstops"][:] = [s for s in st["sstops"] if s["symbol"] != sym]
        return {"cancelledOrderIds": gone}
    if method == "DELETE" and path.startswith("/api/v1/stop-order/"):
        oid = path[len("/api/v1/stop-order/"):]
        for s in st["sstops"]:
            if s["id"] == oid:
                st["sstops"].remove(s)
                return {"cancelledOrderIds": [oid]}
        raise _Answer(200, "400100", "The order does not exist.")
    if method == "GET" and path == "/api/v1/accounts":
        eq, free = a.equity(), a.available()
        rows = [{"id": "u" + account, "currency": "USDT", "type": "trade", "balance": role.text(eq),
                 "available": role.text(free), "holds": role.text(eq - free)}]
        for s in sorted(a.pos):
            qty = a.pos[s][0]
            if qty > 0 and "-" in s:
                rows.append({"id": "c" + s, "currency": s.split("-")[0], "type": "trade", "balance": role.text(qty),
                             "available": role.text(qty), "holds": "0"})
        cur = q.get("currency")
        return [r for r in rows if not cur or r["currency"] == cur]
    raise _Answer(404, "404000", "Not Found: " + method + " " + path)


# ---- the private streams ------------------------------------------------------------

def stream_tag(path, query):
    """The record tag of a private stream request, or None when it is none."""
    token = query.get("token", [""])[0]
    if path == "/" and token in _tokens:
        return "/kucoin/private:" + _tokens[token]
    return None


def new_stream(path, query):
    return {"account": _tokens[query["token"][0]], "connect": query.get("connectId", [""])[0], "topics": set(),
            "welcomed": False}


def _json(obj):
    return json.dumps(obj, separators=(",", ":"))


def stream_reply(conn, text):
    m = ROLE.json_object(text)
    if m is None:
        return []
    mid = m.get("id", "")
    if m.get("type") == "ping":
        return [_json({"id": mid, "type": "pong", "timestamp": ROLE.now_ms() * 1000})]
    if m.get("type") == "subscribe":
        if m.get("privateChannel") is not True:
            return [_json({"id": mid, "type": "error", "code": 401, "data": "private channel required"})]
        conn["topics"].add(str(m.get("topic", "")))
        return [_json({"id": mid, "type": "ack"})] if m.get("response") else []
    return []


def _message(role, status, o, f, kind, now):
    spot = "-" in o["symbol"]
    size = (lambda q: role.text(role.dec(q))) if spot else (lambda q: str(_lots(role, o["symbol"], role.dec(q))))
    left = o["qty"] if status == "NEW" else "0"
    data = {"orderId": str(o["id"]), "symbol": o["symbol"], "orderType": o["type"].lower(), "side": o["side"].lower(),
            "type": kind, "status": "open" if kind in ("open", "match") else "done", "price": o["price"] or "0",
            "size": size(f["qty"] if f else o["qty"]), "remainSize": size(left) if kind != "match" else "0",
            "filledSize": size(f["qty"]) if f else "0", "clientOid": o.get("clientId") or "", "orderTime": now * 1000000,
            "ts": now * 1000000 + 123456}
    if kind == "match":
        data.update(matchPrice=f["price"], matchSize=size(f["qty"]), tradeId="t" + str(o["id"]))
    topic = "/spotMarket/tradeOrdersV2" if spot else "/contractMarket/tradeOrders:" + o["symbol"]
    return _json({"type": "message", "topic": topic, "subject": "orderChange" if spot else "symbolOrderChange",
                  "channelType": "private", "data": data})


def stream_pushes(conn):
    role = ROLE
    out = []
    if not conn["welcomed"]:
        conn["welcomed"] = True
        out.append(_json({"id": conn["connect"], "type": "welcome"}))
    futures, spot = "/contractMarket/tradeOrders" in conn["topics"], "/spotMarket/tradeOrdersV2" in conn["topics"]
    if not futures and not spot:
        return out
    with role.lock:
        now = role.now_ms()
        for status, o, f in role.order_changes(conn["account"], conn.setdefault("seen", {})):
            if ("-" in o["symbol"]) != spot:
                continue
            if status == "NEW":
                out.append(_message(role, status, o, f, "open", now))
            elif f:
                out.append(_message(role, status, o, f, "match", now))
                out.append(_message(role, status, o, f, "filled", now))
            else:
                out.append(_message(role, status, o, f, "canceled", now))
    return out
