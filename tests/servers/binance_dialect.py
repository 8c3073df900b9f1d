"""Binance's and Aster's private REST dialect on the private role's accounts.

private_role.py hands every request whose path starts with "/fapi/",
"/api/v3/" or "/api/v1/" to serve(). The API key (header "X-MBX-APIKEY")
names the account; the account's "secret" (set with POST /account) keys the
signature. As the exchange does, a signed request must end in
"&signature=<hex>", the lower-case HMAC-SHA256 of the query text before it,
recomputed here with hmac and hashlib:
    wrong or missing signature   400 {"code": -1022, "msg": "Signature for this request is not valid."}
    "timestamp" outside [server - recvWindow, server + 1000]
                                 400 {"code": -1021, "msg": "Timestamp for this request is outside of the recvWindow."}
The server clock is the machine's plus the skew that POST /skew {"ms"} sets
on the control port (0 after /reset); the time paths answer it unsigned.
Futures (on "/fapi"):
    GET    /v1/time /v2/balance /v2/positionRisk[?symbol] /v1/openOrders[?symbol]
           /v1/openAlgoOrders /v1/leverageBracket?symbol /v1/exchangeInfo (unsigned)
           /v1/userTrades?symbol[&startTime] (the account's fills of the symbol)
    POST   /v1/order (LIMIT, MARKET, STOP_MARKET) /v1/algoOrder (CONDITIONAL) /v1/leverage
    DELETE /v1/order /v1/algoOrder /v1/allOpenOrders /v1/algoOpenOrders
Stop orders (STOP_MARKET, STOP_LOSS: "stopPrice"; conditional orders:
"triggerPrice"; either with "quantity" or "closePosition" "true") rest in
the dialect's own lists of the account, never fill, and are listed with the
open orders (conditional ones by "/v1/openAlgoOrders").
Spot (on "/api/v3" for Binance, "/api/v1" for Aster): GET time, account,
openOrders, exchangeInfo?symbol, myTrades (Binance) or userTrades (Aster)
?symbol[&startTime]; POST order; DELETE order, openOrders
(Binance), allOpenOrders (Aster). The spot account shows the quote money as
USDT (free: available, locked: the rest of the equity) and each long
position's base coin. Replies take the field names and shapes of the
exchange's documented replies; refusals of the account model answer its own
codes in the exchange's {"code", "msg"} form.

The order WebSocket (ws_role.py hands it the paths "/ws-fapi/v1" and
"/ws-api/v3"): {"id", "method": "order.place" | "order.cancel", "params"}
with "apiKey" naming the account and "signature" the HMAC-SHA256 of the
other params sorted by name as name=value joined by "&"; the reply is
{"id", "status": 200, "result": ORDER} or {"id", "status": 4xx, "error":
{"code", "msg"}}, with the REST checks and refusals; a stop ("type"
STOP_MARKET or STOP_LOSS) rests with the REST stops and is cancelled by its
"orderId" as they are. On the spot socket "userDataStream.subscribe.signature"
(params "apiKey", "timestamp" and "signature", the HMAC-SHA256 of
"apiKey=K&timestamp=T") answers {"subscriptionId": 0} and starts the
connection's user-data pushes (spot_stream_pushes): {"subscriptionId": 0,
"event": E} with the account's order changes as "executionReport" events, a
fill followed by the "outboundAccountPosition" of the base coin and USDT. Lost replies: an id that starts with "mute" gets no
reply, an account set up with "socket_mute": N gets none to its next N
requests, and one set up with "socket_drop": N has the connection dropped
after each of its next N (each is carried out all the same).

The user-data stream of Binance futures and Aster: POST "/fapi/v1/listenKey"
(spot "/api/v1/listenKey"), unsigned, with the API key in "X-MBX-APIKEY",
answers {"listenKey"}; PUT on the same path with "?listenKey=" renews it
(-1125 "This listenKey does not exist." for an unknown one). ws_role.py
hands the paths "/ws/<key>" and "/private/ws/<key>" of an issued key to
stream_pushes(), which every 50 ms compares the account's orders and fills
with what the connection saw and pushes "ORDER_TRADE_UPDATE" frames (status
NEW, then FILLED or CANCELED, in the exchange's documented fields); a fill
is followed by an "ACCOUNT_UPDATE" with the symbol's position and the
account's USDT balance. The account's setup member "listen_key_life_ms" makes
each key expire that long after it was issued: its sockets then get one
"listenKeyExpired" event and stay open, as the exchange's do, and its
renewals are refused. "stream_drops": N drops the TCP connection of the
account's next N user-data sockets 300 ms after they opened (stream_pushes
answers DROP).
"""
import json
import hashlib
import hmac
import urllib.parse

PREFIXES = ("/fapi/", "/api/v3/", "/api/v1/")
SOCKET_PATHS = {"/ws-fapi/v1": True, "/ws-api/v3": False}   # path -> futures
ROLE = None   # the private role's account model, set when it loads this module
DROP = object()   # socket_reply's answer: drop the connection without a reply

BAD_SIGNATURE = (400, -1022, "Signature for this request is not valid.")
BAD_TIME = (400, -1021, "Timestamp for this request is outside of the recvWindow.")
UNSIGNED = ("/time", "/exchangeInfo")

# Price bands of the exchange information: BTCUSDT has one, ETHUSDT none.
_SYMBOLS = [
    {"symbol": "BTCUSDT", "status": "TRADING", "baseAsset": "BTC", "quoteAsset": "USDT",
     "filters": [{"filterType": "PRICE_FILTER", "minPrice": "0.10", "maxPrice": "1000000", "tickSize": "0.10"},
                 {"filterType": "PERCENT_PRICE", "multiplierUp": "1.0500", "multiplierDown": "0.9500",
                  "multiplierDecimal": "4"}]},
    {"symbol": "ETHUSDT", "status": "TRADING", "baseAsset": "ETH", "quoteAsset": "USDT",
     "filters": [{"filterType": "PRICE_FILTER", "minPrice": "0.01", "maxPrice": "100000", "tickSize": "0.01"}]},
]
_SPOT_SYMBOLS = [
    {"symbol": "BTCUSDT", "status": "TRADING", "baseAsset": "BTC", "quoteAsset": "USDT",
     "filters": [{"filterType": "PERCENT_PRICE_BY_SIDE", "bidMultiplierUp": "1.2", "bidMultiplierDown": "0.2",
                  "askMultiplierUp": "5", "askMultiplierDown": "0.8", "avgPriceMins": 5}]},
]


_LISTEN = {}   # listen key -> {"account", "issued", "spot"}


def owns(path):
    return path.startswith(PREFIXES)


def _listen_key(role, method, query, account, futures):
    if method == "POST":
        key = "lk" + role.new_id() + "x" * 52
        _LISTEN[key] = {"account": account, "issued": role.now_ms(), "spot": not futures}
        return 200, {"listenKey": key}
    key = dict(urllib.parse.parse_qsl(query)).get("listenKey", "")
    if method == "PUT" and key in _LISTEN and not _expired(role, key):
        return 200, {}
    raise role.Refusal(400, -1125, "This listenKey does not exist.")


def _expired(role, key):
    rec = _LISTEN[key]
    life = role.account(rec["account"]).setup.get("listen_key_life_ms")
    return life is not None and role.now_ms() - rec["issued"] > int(life)


def stream_key(path):
    """The listen key of a user-data stream path, or None."""
    for head in ("/private/ws/", "/ws/"):
        if path.startswith(head) and path[len(head):] in _LISTEN:
            return path[len(head):]
    return None


def _update(o, status, now, last_qty="0", last_price="0", at=None):
    """at: the transaction time (a fill's own), else now."""
    oid = int(o["id"]) if str(o["id"]).isdigit() else o["id"]
    at = now if at is None else at
    return json.dumps({"e": "ORDER_TRADE_UPDATE", "E": now, "T": at, "o": {
        "s": o["symbol"], "c": o.get("clientId") or "", "S": o["side"], "o": o["type"], "f": "GTC",
        "q": o["qty"], "p": o["price"] or "0", "ap": last_price, "sp": "0", "x": "TRADE" if status == "FILLED" else status,
        "X": status, "i": oid, "l": last_qty, "z": last_qty, "L": last_price, "n": "0", "N": "USDT",
        "T": at, "t": 0, "b": "0", "a": "0", "m": False, "R": bool(o.get("reduceOnly")), "ps": "BOTH",
        "rp": "0"}}, separators=(",", ":"))


def _account_update(role, a, symbol, now):
    q, entry = a.pos.get(symbol, [role.dec(0), None])
    balance = role.text(a.balance)
    return json.dumps({"e": "ACCOUNT_UPDATE", "E": now, "T": now, "a": {
        "m": "ORDER", "B": [{"a": "USDT", "wb": balance, "cw": balance, "bc": "0"}],
        "P": [{"s": symbol, "pa": role.text(q), "ep": role.text(entry) if entry is not None else "0", "bep": "0",
               "cr": "0", "up": "0", "mt": "cross", "iw": "0", "ps": "BOTH"}]}}, separators=(",", ":"))


def stream_pushes(key, seen):
    """The frames to push on a user-data socket of key since the last call;
    seen is the connection's own record (a dict, empty at first). DROP: drop
    the connection."""
    role = ROLE
    with role.lock:
        rec = _LISTEN[key]
        now = role.now_ms()
        a = role.account(rec["account"])
        opened = seen.setdefault("opened", now)
        drops = int(a.setup.get("stream_drops", 0) or 0)
        if drops > 0 and now - opened >= 300:
            a.setup["stream_drops"] = drops - 1
            return DROP
        out = []
        if _expired(role, key):
            if not seen.get("expired"):
                seen["expired"] = True
                out.append(json.dumps({"e": "listenKeyExpired", "E": now, "listenKey": key}, separators=(",", ":")))
            return out
        for status, o, f in role.order_changes(rec["account"], seen):
            out.append(_update(o, status, now, f["qty"] if f else "0", f["price"] if f else "0",
                               f["time"] if f else None))
            if f:
                out.append(_account_update(role, a, o["symbol"], now))
        return out


def _split(path):
    """(base, rest, futures): "/fapi/v1/order" -> ("/fapi", "/v1/order", True)."""
    if path.startswith("/fapi/"):
        return "/fapi", path[len("/fapi"):], True
    return path[:len("/api/v3")], path[len("/api/v3"):], False


def _check_signature(role, query, account):
    cut = query.rfind("&signature=")
    if cut < 0:
        raise role.Refusal(*BAD_SIGNATURE)
    payload, sig = query[:cut], query[cut + len("&signature="):]
    return _check_signed(role, payload, sig, dict(urllib.parse.parse_qsl(payload, keep_blank_values=True)), account)


def _check_signed(role, payload, sig, q, account):
    secret = role.account(account).secret.encode()
    want = hmac.new(secret, payload.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, sig):
        raise role.Refusal(*BAD_SIGNATURE)
    try:
        ts = int(q.get("timestamp", ""))
        window = int(q.get("recvWindow", "5000"))
    except ValueError:
        raise role.Refusal(400, -1102, "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed.")
    server = role.server_ms()
    if ts < server - window or ts > server + 1000:
        raise role.Refusal(*BAD_TIME)
    q.pop("recvWindow", None)
    q.pop("timestamp", None)
    return q


def _num(text):
    return text if text is not None else "0"


def _order(o, futures):
    """An order of the account model in the exchange's shape."""
    out = {"symbol": o["symbol"], "orderId": int(o["id"]), "clientOrderId": o["clientId"] or ("vd" + o["id"]),
           "price": _num(o["price"]), "origQty": o["qty"], "executedQty": "0", "status": o["status"],
           "timeInForce": "GTC", "type": o["type"], "side": o["side"], "stopPrice": "0", "time": o["time"],
           "updateTime": o["time"]}
    if futures:
        out.update({"avgPrice": "0", "cumQuote": "0", "reduceOnly": o["reduceOnly"], "closePosition": False,
                    "positionSide": "BOTH", "workingType": "CONTRACT_PRICE", "priceProtect": False,
                    "origType": o["type"]})
    else:
        out.update({"cummulativeQuoteQty": "0", "isWorking": True, "origQuoteOrderQty": "0"})
    return out


def _trades(role, q, account, futures):
    """The account's fills of the symbol from "startTime" on, in the documented fields."""
    qs = "symbol=" + urllib.parse.quote(q.get("symbol", "")) + "&since=" + q.get("startTime", "0")
    out = []
    for f in role.api("GET", "/api/fills", qs, None, account)["fills"]:
        price, qty = role.dec(f["price"]), role.dec(f["qty"])
        item = {"symbol": f["symbol"], "id": int(f["id"]), "orderId": int(f["orderId"]), "price": f["price"],
                "qty": f["qty"], "quoteQty": role.text(price * qty), "commission": f["fee"],
                "commissionAsset": "USDT", "time": f["time"]}
        if futures:
            item.update({"buyer": f["side"] == "BUY", "maker": False, "realizedPnl": "0", "side": f["side"],
                         "positionSide": "BOTH"})
        else:
            item.update({"orderListId": -1, "isBuyer": f["side"] == "BUY", "isMaker": False, "isBestMatch": True})
        out.append(item)
    return out


def _position(p, lev, upnl):
    return {"symbol": p["symbol"], "positionAmt": p["qty"], "entryPrice": p["entry"] or "0.0",
            "breakEvenPrice": p["entry"] or "0.0", "markPrice": p["mark"] or "0.00000000",
            "unRealizedProfit": upnl, "liquidationPrice": p["liquidation"] or "0", "leverage": str(lev),
            "maxNotionalValue": "20000000", "marginType": "cross", "isolatedMargin": "0.00000000",
            "isAutoAddMargin": "false", "positionSide": "BOTH", "notional": "0", "isolatedWallet": "0",
            "updateTime": 0}


def _stops(a):
    """The account's resting stops and conditional orders (dialect-side)."""
    if not hasattr(a, "stops"):
        a.stops, a.algos = [], []
    return a.stops, a.algos


def _new_stop(role, q, price_key, futures):
    side = q.get("side")
    if side not in ("BUY", "SELL") or not q.get("symbol"):
        raise role.Refusal(400, -1102, "Mandatory parameter 'side' was not sent, was empty/null, or malformed.")
    whole = q.get("closePosition") == "true"
    try:
        trigger = role.dec(q.get(price_key, ""))
        qty = role.dec(q.get("quantity", "0")) if not whole else role.dec(0)
    except Exception:
        raise role.Refusal(400, -1102, "Mandatory parameter '" + price_key + "' was not sent, was empty/null, or malformed.")
    if not trigger.is_finite() or trigger <= 0 or (not whole and not qty > 0):
        raise role.Refusal(400, -1102, "Mandatory parameter '" + price_key + "' was not sent, was empty/null, or malformed.")
    return {"id": role.new_id(), "symbol": q["symbol"], "side": side, "type": q.get("type", "STOP_MARKET"),
            "trigger": role.text(trigger), "qty": role.text(qty), "closePosition": whole,
            "reduceOnly": futures and q.get("reduceOnly") == "true", "time": role.now_ms()}


def _stop_json(st, futures):
    out = {"symbol": st["symbol"], "orderId": int(st["id"]), "clientOrderId": "vd" + st["id"], "price": "0",
           "origQty": st["qty"], "executedQty": "0", "status": "NEW", "timeInForce": "GTC", "type": st["type"],
           "side": st["side"], "stopPrice": st["trigger"], "time": st["time"], "updateTime": st["time"]}
    if futures:
        out.update({"avgPrice": "0", "cumQuote": "0", "reduceOnly": st["reduceOnly"],
                    "closePosition": st["closePosition"], "positionSide": "BOTH", "workingType": "CONTRACT_PRICE",
                    "priceProtect": False, "origType": st["type"]})
    return out


def _algo_json(st):
    return {"algoId": int(st["id"]), "clientAlgoId": "vd" + st["id"], "algoType": "CONDITIONAL",
            "orderType": st["type"], "symbol": st["symbol"], "side": st["side"], "positionSide": "BOTH",
            "timeInForce": "GTC", "quantity": st["qty"], "algoStatus": "NEW", "triggerPrice": st["trigger"],
            "price": "0", "icebergQuantity": None, "selfTradePreventionMode": "EXPIRE_MAKER",
            "workingType": "CONTRACT_PRICE", "priceMatch": "NONE", "closePosition": st["closePosition"],
            "priceProtect": False, "reduceOnly": st["reduceOnly"], "activatePrice": "", "callbackRate": "",
            "createTime": st["time"], "updateTime": st["time"], "triggerTime": 0, "goodTillDate": 0}


def _order_body(role, q, futures):
    body = {"symbol": q.get("symbol"), "side": q.get("side"), "type": q.get("type", ""),
            "qty": q.get("quantity"), "reduceOnly": futures and q.get("reduceOnly") == "true"}
    if "price" in q:
        body["price"] = q["price"]
    if body["type"] not in ("LIMIT", "MARKET"):
        raise role.Refusal(400, -1116, "Invalid orderType.")
    return body


# The exchange's own words for the account model's refusals.
_WORDS = {
    -2011: "Unknown order sent.",
    -2019: "Margin is insufficient.",
    -2022: "ReduceOnly Order is rejected.",
    -4028: "Leverage is not valid.",
}


def serve(role, method, path, query, account):
    """(status, reply object) of one request, or raises role.Refusal. Called under the role's lock."""
    try:
        return _serve(role, method, path, query, account)
    except role.Refusal as e:
        if e.code in _WORDS:
            raise role.Refusal(e.status, e.code, _WORDS[e.code])
        raise


def _serve(role, method, path, query, account):
    base, rest, futures = _split(path)
    if rest in ("/v1/listenKey", "/listenKey"):
        return _listen_key(role, method, query, account, futures)
    if method == "GET" and rest.endswith("/time"):
        return 200, {"serverTime": role.server_ms()}
    if method == "GET" and rest.startswith("/v1/exchangeInfo" if futures else "/exchangeInfo"):
        if futures:
            return 200, {"timezone": "UTC", "serverTime": role.server_ms(), "symbols": _SYMBOLS}
        sym = dict(urllib.parse.parse_qsl(query)).get("symbol")
        return 200, {"timezone": "UTC", "symbols": [s for s in _SPOT_SYMBOLS if s["symbol"] == sym]}
    q = _check_signature(role, query, account)
    a = role.account(account)
    sym = q.get("symbol")

    def api(m, p, body=None, qs=""):
        return role.api(m, p, qs, body, account)

    if futures:
        if method == "GET" and rest == "/v2/balance":
            bal = api("GET", "/api/balance")
            upnl = a.equity() - a.balance
            return 200, [{"accountAlias": "SgsR", "asset": "USDT", "balance": role.text(a.balance),
                          "crossWalletBalance": role.text(a.balance), "crossUnPnl": role.text(upnl),
                          "availableBalance": bal["available"], "maxWithdrawAmount": bal["available"],
                          "marginAvailable": True, "updateTime": role.now_ms()}]
        if method == "GET" and rest == "/v2/positionRisk":
            out = []
            syms = [sym] if sym else sorted(a.pos)
            for s in syms:
                p = a.position_of(s)
                mark = a.marks.get(s)
                qty, entry = a.pos.get(s, [0, None])
                upnl = role.text((mark - entry) * qty) if qty and mark is not None else "0.00000000"
                out.append(_position(p, a.leverage(s), upnl))
            return 200, out
        stops, algos = _stops(a)
        if method == "GET" and rest == "/v1/openOrders":
            orders = api("GET", "/api/openOrders", qs=("symbol=" + urllib.parse.quote(sym)) if sym else "")
            return 200, ([_order(o, True) for o in orders["orders"]] +
                         [_stop_json(st, True) for st in stops if not sym or st["symbol"] == sym])
        if method == "GET" and rest == "/v1/userTrades":
            return 200, _trades(role, q, account, True)
        if method == "GET" and rest == "/v1/openAlgoOrders":
            return 200, [_algo_json(st) for st in algos if not sym or st["symbol"] == sym]
        if method == "POST" and rest == "/v1/algoOrder":
            if q.get("algoType") != "CONDITIONAL" or q.get("type") != "STOP_MARKET":
                raise role.Refusal(400, -4120, "Order type not supported for this endpoint.")
            st = _new_stop(role, q, "triggerPrice", True)
            algos.append(st)
            return 200, _algo_json(st)
        if method == "DELETE" and rest == "/v1/algoOrder":
            for st in algos:
                if st["id"] == q.get("algoId"):
                    algos.remove(st)
                    return 200, {"algoId": int(st["id"]), "clientAlgoId": "vd" + st["id"], "code": "200",
                                 "msg": "success"}
            raise role.Refusal(400, -2011, "Unknown order sent.")
        if method == "GET" and rest == "/v1/leverageBracket":
            s = sym or "BTCUSDT"
            return 200, [{"symbol": s, "notionalCoef": 1.5,
                          "brackets": [{"bracket": 1, "initialLeverage": a.max_lev, "notionalCap": 50000,
                                        "notionalFloor": 0, "maintMarginRatio": 0.004, "cum": 0.0}]}]
        if method == "POST" and rest == "/v1/leverage":
            r = api("POST", "/api/leverage", {"symbol": sym, "leverage": q.get("leverage")})
            return 200, {"leverage": r["leverage"], "maxNotionalValue": "1000000", "symbol": r["symbol"]}
        if method == "POST" and rest == "/v1/order" and q.get("type") == "STOP_MARKET":
            st = _new_stop(role, q, "stopPrice", True)
            stops.append(st)
            return 200, _stop_json(st, True)
        if method == "POST" and rest == "/v1/order":
            return 200, _order(api("POST", "/api/order", _order_body(role, q, True)), True)
        if method == "DELETE" and rest == "/v1/order":
            for st in stops:
                if st["id"] == q.get("orderId"):
                    stops.remove(st)
                    return 200, dict(_stop_json(st, True), status="CANCELED")
            return 200, _order(api("POST", "/api/cancel", {"symbol": sym, "id": q.get("orderId")}), True)
        if method == "DELETE" and rest == "/v1/allOpenOrders":
            api("POST", "/api/cancelAll", {"symbol": sym})
            stops[:] = [st for st in stops if st["symbol"] != sym]
            return 200, {"code": 200, "msg": "The operation of cancel all open order is done."}
        if method == "DELETE" and rest == "/v1/algoOpenOrders":
            algos[:] = [st for st in algos if st["symbol"] != sym]
            return 200, {"code": 200, "msg": "The operation of cancel all open order is done."}
    else:
        if method == "GET" and rest == "/account":
            bal = api("GET", "/api/balance")
            eq, free = role.dec(bal["equity"]), role.dec(bal["available"])
            balances = [{"asset": "USDT", "free": role.text(free), "locked": role.text(eq - free)}]
            for s in sorted(a.pos):
                qty = a.pos[s][0]
                if qty > 0 and s.endswith("USDT"):
                    balances.append({"asset": s[:-4], "free": role.text(qty), "locked": "0.00000000"})
            return 200, {"makerCommission": 15, "takerCommission": 15, "canTrade": True, "canWithdraw": True,
                         "canDeposit": True, "updateTime": role.now_ms(), "accountType": "SPOT",
                         "balances": balances, "permissions": ["SPOT"]}
        if method == "GET" and rest == ("/userTrades" if base == "/api/v1" else "/myTrades"):
            return 200, _trades(role, q, account, False)
        stops, _ = _stops(a)
        if method == "GET" and rest == "/openOrders":
            orders = api("GET", "/api/openOrders", qs=("symbol=" + urllib.parse.quote(sym)) if sym else "")
            return 200, ([_order(o, False) for o in orders["orders"]] +
                         [_stop_json(st, False) for st in stops if not sym or st["symbol"] == sym])
        if method == "POST" and rest == "/order" and q.get("type") in ("STOP_LOSS", "STOP_MARKET"):
            st = _new_stop(role, q, "stopPrice", False)
            stops.append(st)
            return 200, _stop_json(st, False)
        if method == "POST" and rest == "/order":
            o = api("POST", "/api/order", _order_body(role, q, False))
            return 200, _order(o, False)
        if method == "DELETE" and rest == "/order":
            for st in stops:
                if st["id"] == q.get("orderId"):
                    stops.remove(st)
                    return 200, dict(_stop_json(st, False), status="CANCELED")
            return 200, _order(api("POST", "/api/cancel", {"symbol": sym, "id": q.get("orderId")}), False)
        if method == "DELETE" and rest == ("/allOpenOrders" if base == "/api/v1" else "/openOrders"):
            stops[:] = [st for st in stops if st["symbol"] != sym]
            gone = [o for o in a.orders if o["symbol"] == sym]
            api("POST", "/api/cancelAll", {"symbol": sym})
            return 200, [_order(role.order_json(dict(o, status="CANCELED")), False) for o in gone]
    raise role.Refusal(404, -1000, "unknown request " + method + " " + path)


def owns_socket(path):
    return path in SOCKET_PATHS


def socket_reply(path, text, conn=None):
    """The reply text of one order-socket message, or None for no reply;
    conn is the connection's own record (its user-data subscription)."""
    role = ROLE
    futures = SOCKET_PATHS[path]
    try:
        m = json.loads(text)
    except ValueError:
        return json.dumps({"id": None, "status": 400, "error": {"code": -1000, "msg": "Malformed request."}})
    if not isinstance(m, dict):
        return None
    rid = m.get("id")
    params = m.get("params") if isinstance(m.get("params"), dict) else {}
    try:
        sig = str(params.get("signature", ""))
        fields = {k: str(v) for k, v in params.items() if k != "signature"}
        payload = "&".join(k + "=" + fields[k] for k in sorted(fields))
        account = fields.get("apiKey", "")
        with role.lock:
            q = _check_signed(role, payload, sig, dict(fields), account)
            q.pop("apiKey", None)
            stops, _ = _stops(role.account(account))
            if m.get("method") == "order.place" and q.get("type") in ("STOP_LOSS", "STOP_MARKET"):
                st = _new_stop(role, q, "stopPrice", futures)
                stops.append(st)
                result = _stop_json(st, futures)
            elif m.get("method") == "order.place":
                result = _order(role.api("POST", "/api/order", "", _order_body(role, q, futures), account), futures)
            elif m.get("method") == "userDataStream.subscribe.signature" and not futures:
                if conn is not None:
                    conn["stream_account"] = account
                result = {"subscriptionId": 0}
            elif m.get("method") == "order.cancel":
                result = None
                for st in stops:
                    if st["id"] == str(q.get("orderId")):
                        stops.remove(st)
                        result = dict(_stop_json(st, futures), status="CANCELED")
                        break
                if result is None:
                    result = _order(role.api("POST", "/api/cancel", "", {"symbol": q.get("symbol"),
                                                                        "id": q.get("orderId")}, account), futures)
            else:
                raise role.Refusal(400, -1000, "Unknown method.")
        reply = {"id": rid, "status": 200, "result": result}
    except role.Refusal as e:
        reply = {"id": rid, "status": e.status,
                 "error": {"code": e.code, "msg": _WORDS.get(e.code, e.msg)}}
    if str(rid).startswith("mute"):
        return None
    with role.lock:
        setup = getattr(role.account(account), "setup", None) if account else None
        for name, answer in (("socket_mute", None), ("socket_drop", DROP)):
            left = int((setup or {}).get(name, 0) or 0)
            if left > 0:
                setup[name] = left - 1
                return answer
    return json.dumps(reply, separators=(",", ":"))


def _execution_report(o, status, now, f):
    oid = int(o["id"]) if str(o["id"]).isdigit() else o["id"]
    return {"e": "executionReport", "E": now, "s": o["symbol"], "c": o.get("clientId") or "", "S": o["side"],
            "o": o["type"], "f": "GTC", "q": o["qty"], "p": o["price"] or "0", "P": "0", "F": "0", "g": -1,
            "C": "", "x": "TRADE" if f else status, "X": status, "r": "NONE", "i": oid,
            "l": f["qty"] if f else "0", "z": f["qty"] if f else "0", "L": f["price"] if f else "0",
            "n": f["fee"] if f else "0", "N": "USDT" if f else None, "T": f["time"] if f else now, "t": -1,
            "w": status == "NEW", "m": False, "M": False, "O": o.get("time", now), "Z": "0", "Y": "0", "Q": "0"}


def spot_stream_pushes(conn):
    """The user-data pushes due on a spot order socket since the last call."""
    role = ROLE
    account = conn.get("stream_account")
    if not account:
        return []
    with role.lock:
        now = role.now_ms()
        changes = role.order_changes(account, conn.setdefault("seen", {}))
        out = []
        for status, o, f in changes:
            out.append({"subscriptionId": 0, "event": _execution_report(o, status, now, f)})
            if f and o["symbol"].endswith("USDT"):
                a = role.account(account)
                q = a.pos.get(o["symbol"], [role.dec(0)])[0]
                bal = role.api("GET", "/api/balance", "", None, account)
                eq, free = role.dec(bal["equity"]), role.dec(bal["available"])
                out.append({"subscriptionId": 0, "event": {"e": "outboundAccountPosition", "E": now, "u": now, "B": [
                    {"a": o["symbol"][:-4], "f": role.text(q if q > 0 else role.dec(0)), "l": "0"},
                    {"a": "USDT", "f": role.text(free), "l": role.text(eq - free)}]}})
    return [json.dumps(x, separators=(",", ":")) for x in out]
