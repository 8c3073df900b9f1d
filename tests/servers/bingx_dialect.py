"""BingX's signed spot and swap REST dialect on the private role's accounts.

private_role.py hands every request whose path starts with "/openApi/" to
serve() (no other dialect uses that prefix). The header "X-BX-APIKEY" names
the account; the account's "secret" (POST /account) keys the signature,
recomputed here as the exchange does: the parameters travel in the query
(POST and DELETE too, with an empty body), the query ends in "&signature="
and the lower-case hex HMAC-SHA256 of the query text before it, exactly as
sent (values percent-encoded), and carries "timestamp" and "recvWindow".
Every answer has HTTP status 200 and {"code", "msg", "data"}; "code" 0 is
success. Refusals:
    wrong or missing signature     100001 "Signature verification failed"
    timestamp outside [server - recvWindow, server + 1000]
                                   100421 "Null timestamp or timestamp mismatch"
    a one-way ("BOTH" or no) position side on a hedge account
                                   109400 "In the Hedge mode, the 'PositionSide' field can only be set to LONG or
                                   SHORT."
    "LONG" or "SHORT" on a one-way account
                                   109400 "In the One-way mode, the 'PositionSide' field can only be set to BOTH."
    "reduceOnly" with a hedge position side
                                   109400 "In the Hedge mode, the 'ReduceOnly' field can not be filled."
    a hedge order that closes more than the side holds
                                   101205 "No position to close"
    leverage side "BOTH" on a hedge account, "LONG"/"SHORT" on a one-way one
                                   109400 "In the Hedge mode, the 'side' field can only be set to LONG or SHORT." /
                                   "... One-way mode ... BOTH."
The account model's own refusals keep their meaning in the exchange's codes
(101204 margin, 80018 unknown order, 101290 reduce-only, 80014 parameters).
An account set up with "bingx_hedge": true is in hedge (dual-side) position
mode: its long and short of a swap symbol are kept here (they start from the
account's "bingx_positions": [{"symbol", "side" ("LONG"/"SHORT"), "qty",
"entry"}, ...]), market orders fill
at once at the symbol's last trade price, limit orders rest and are listed
and cancelled (they never fill); "BUY"+"LONG" and "SELL"+"SHORT" open or add,
the other two close. One-way accounts trade on the role's account model
(netted positions, money, fills by POST /trade). Swap stop orders
("STOP_MARKET") and spot trigger orders ("TRIGGER_LIMIT") rest here and never
fire. A symbol trades on one side (spot or swap) within a test: the model
keys positions by symbol. Cancel-all of a symbol without open orders answers
code 0 with "msg" "No orders".
Paths:
    GET    /openApi/swap/v2/server/time                         unsigned
    PUT    /openApi/user/auth/userDataStream?listenKey=K        unsigned (API key header
                                                                 only): 200 {} for a key that
                                                                 POST of that path gave out,
                                                                 else 404 {"code": 80001, ...}
    POST   /openApi/user/auth/userDataStream                    {"listenKey"} (key header only)
    POST   /openApi/swap/v2/trade/order    DELETE .../trade/order    DELETE .../trade/allOpenOrders
    GET    /openApi/swap/v2/trade/openOrders[?symbol]   /openApi/swap/v2/user/positions[?symbol]
    GET    /openApi/swap/v2/user/balance   POST|GET /openApi/swap/v2/trade/leverage
    POST   /openApi/spot/v1/trade/order   /openApi/spot/v1/trade/cancel   /openApi/spot/v1/trade/cancelOpenOrders
    GET    /openApi/spot/v1/trade/openOrders[?symbol]   /openApi/spot/v1/account/balance
    GET    /openApi/spot/v1/trade/myTrades?symbol[&startTime]   {"fills": [...]} ms times
    GET    /openApi/swap/v2/trade/allFillOrders?symbol&startTs&endTs&tradingUnit=COIN
           {"fill_orders": [...]}, "filledTm" an ISO 8601 UTC text as the exchange sends it
Requests carrying a listen key are recorded with it, as every request is.

The user-data streams on an issued listen key (ws_role.py hands them
stream_reply() and stream_pushes()); every frame the exchange sends is a
gzip member in a binary frame:
    swap "/swap-market?listenKey=K": "Ping" at once and then every second
        (the client answers "Pong"); the account's order changes as
        "ORDER_TRADE_UPDATE" (status NEW, then FILLED or CANCELED).
    spot "/market?listenKey=K": {"id","reqType":"sub","dataType":
        "spot.executionReport"} -> {"id","code":0,"msg":"","dataType":"",
        "data":null}; {"ping":<hex>,"time":<text>} at once and every second
        (the client answers {"pong","time"} with the same two values); while
        subscribed, the order changes as {"code":0,"dataType":
        "spot.executionReport","data":{"e":"executionReport",...}} (status
        PENDING, then FILLED or CANCELED).
"""
import gzip
import hashlib
import hmac
import json
import secrets
import time
import types
import urllib.parse
from decimal import Decimal

PREFIX = "/openApi/"
KEY_HEADER = "X-BX-APIKEY"
STREAM_PATH = "/openApi/user/auth/userDataStream"

SIGN_ERROR = (100001, "Signature verification failed")
TIME_ERROR = (100421, "Null timestamp or timestamp mismatch")
HEDGE_SIDE = (109400, "In the Hedge mode, the 'PositionSide' field can only be set to LONG or SHORT.")
ONE_WAY_SIDE = (109400, "In the One-way mode, the 'PositionSide' field can only be set to BOTH.")
HEDGE_REDUCE = (109400, "In the Hedge mode, the 'ReduceOnly' field can not be filled.")
NOTHING_TO_CLOSE = (101205, "No position to close")
UNKNOWN_ORDER = (80018, "order not exist")

# The account model's refusal codes in the exchange's words.
_CODES = {
    -2019: (101204, "Insufficient margin"),
    -2011: UNKNOWN_ORDER,
    -2022: (101290, "Reduce Only order rejected"),
    -4028: (80014, "Invalid parameters, leverage"),
    -1013: (80014, "no last price"),
}

_listen_keys = {}   # listen key -> account
ROLE = None   # the private role's account model, set when it loads this module
STREAM_PATHS = {"/swap-market": False, "/market": True}   # path -> spot


class Bad(Exception):
    def __init__(self, code, msg):
        super().__init__(msg)
        self.code, self.msg = code, msg


def owns(path):
    return path.startswith(PREFIX)


def account_of(headers, account):
    """The account a request names: its API key header on BingX's paths."""
    return headers.get(KEY_HEADER) or account


def _state(a):
    """The dialect's own part of an account."""
    if not hasattr(a, "bingx"):
        a.bingx = types.SimpleNamespace(hedge=bool(a.setup.get("bingx_hedge")), hpos={}, horders=[], stops=[],
                                        spot=set())
        for p in a.setup.get("bingx_positions", []):
            a.bingx.hpos[(p["symbol"], p["side"])] = [Decimal(str(p["qty"])), Decimal(str(p["entry"]))]
    return a.bingx


def _check_signature(role, query, account):
    cut = query.rfind("&signature=")
    if cut < 0:
        raise Bad(*SIGN_ERROR)
    payload, sig = query[:cut], query[cut + len("&signature="):]
    secret = role.account(account).secret.encode()
    want = hmac.new(secret, payload.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, sig):
        raise Bad(*SIGN_ERROR)
    q = dict(urllib.parse.parse_qsl(payload, keep_blank_values=True))
    try:
        ts, window = int(q.pop("timestamp", "")), int(q.pop("recvWindow", "5000"))
    except ValueError:
        raise Bad(*TIME_ERROR)
    server = role.server_ms()
    if ts < server - window or ts > server + 1000:
        raise Bad(*TIME_ERROR)
    return q


def _model(role, method, path, body, account, qs=""):
    """The role's account model, its refusals in the exchange's codes."""
    try:
        return role.api(method, path, qs, body, account)
    except role.Refusal as e:
        raise Bad(*_CODES.get(e.code, (80014, "Invalid parameters, " + e.msg)))


def _dec(role, v, name):
    try:
        d = role.dec(str(v))
    except Exception:
        raise Bad(80014, "Invalid parameters, " + name)
    if not d.is_finite() or d <= 0:
        raise Bad(80014, "Invalid parameters, " + name)
    return d


# ---- swap -----------------------------------------------------------------------

def _swap_order(role, o, position_side="BOTH"):
    """An order in the exchange's shape; o holds texts or Decimals."""
    def text(v):
        return v if isinstance(v, str) else role.text(v)
    return {"symbol": o["symbol"], "orderId": int(o["id"]), "side": o["side"],
            "positionSide": o.get("positionSide", position_side), "type": o.get("type", "LIMIT"),
            "origQty": text(o["qty"]), "price": text(o["price"]) if o.get("price") is not None else "0",
            "executedQty": "0", "avgPrice": "0", "cumQuote": "0",
            "stopPrice": text(o["stopPrice"]) if o.get("stopPrice") is not None else "",
            "status": o.get("status", "PENDING"), "time": o.get("time", 0), "updateTime": o.get("time", 0),
            "clientOrderId": "", "leverage": "", "workingType": o.get("workingType", "MARK_PRICE")}


def _position_row(role, a, symbol, side, qty, entry):
    """qty positive; side "LONG" or "SHORT"."""
    mark = a.marks.get(symbol)
    sign = 1 if side == "LONG" else -1
    upnl = (mark - entry) * qty * sign if mark is not None else role.dec(0)
    lev = role.dec(a.leverage(symbol))
    liq = entry * (1 - 1 / lev) if side == "LONG" else entry * (1 + 1 / lev)
    return {"positionId": "p" + symbol + side, "symbol": symbol, "currency": "USDT", "positionAmt": role.text(qty),
            "availableAmt": role.text(qty), "positionSide": side, "isolated": False, "avgPrice": role.text(entry),
            "initialMargin": role.text(qty * entry / lev), "leverage": a.leverage(symbol),
            "unrealizedProfit": role.text(upnl), "realisedProfit": "0", "liquidationPrice": float(liq),
            "markPrice": role.text(mark) if mark is not None else ""}


def _positions(role, a, symbol):
    st = _state(a)
    rows = []
    if st.hedge:
        for (s, side), (q, entry) in sorted(st.hpos.items()):
            if q and (not symbol or s == symbol):
                rows.append(_position_row(role, a, s, side, q, entry))
        return rows
    for s in sorted(a.pos):
        q, entry = a.pos[s]
        if q and s not in st.spot and (not symbol or s == symbol):
            rows.append(_position_row(role, a, s, "LONG" if q > 0 else "SHORT", abs(q), entry))
    return rows


def _hedge_fill(role, a, symbol, side, opens, qty, price):
    st = _state(a)
    q, entry = st.hpos.get((symbol, side), [role.dec(0), None])
    if opens:
        nq = q + qty
        st.hpos[(symbol, side)] = [nq, price if not q else (entry * q + price * qty) / nq]
    else:
        a.balance += (price - entry) * qty * (1 if side == "LONG" else -1)
        if q - qty:
            st.hpos[(symbol, side)] = [q - qty, entry]
        else:
            st.hpos.pop((symbol, side), None)
    a.balance -= price * qty * a.fee_rate


def _place_swap(role, a, account, q):
    st = _state(a)
    sym, side = q.get("symbol"), q.get("side")
    if not sym or side not in ("BUY", "SELL"):
        raise Bad(80014, "Invalid parameters, symbol or side")
    kind = q.get("type")
    if kind not in ("LIMIT", "MARKET", "STOP_MARKET"):
        raise Bad(80014, "Invalid parameters, type")
    qty = _dec(role, q.get("quantity"), "quantity")
    pside = q.get("positionSide", "BOTH")
    reduce = q.get("reduceOnly") == "true"
    if st.hedge and pside not in ("LONG", "SHORT"):
        raise Bad(*HEDGE_SIDE)
    if not st.hedge and pside != "BOTH":
        raise Bad(*ONE_WAY_SIDE)
    if st.hedge and "reduceOnly" in q:
        raise Bad(*HEDGE_REDUCE)
    new_id = role.new_id()
    if kind == "STOP_MARKET":
        trigger = _dec(role, q.get("stopPrice"), "stopPrice")
        st.stops.append({"id": new_id, "symbol": sym, "side": side, "positionSide": pside, "type": kind,
                         "qty": role.text(qty), "price": None, "stopPrice": role.text(trigger),
                         "workingType": q.get("workingType", "MARK_PRICE"), "reduceOnly": reduce, "status": "NEW",
                         "time": role.now_ms(), "spot": False})
        return {"order": _swap_order(role, st.stops[-1])}
    if st.hedge:
        opens = (pside == "LONG") == (side == "BUY")
        if not opens and qty > st.hpos.get((sym, pside), [role.dec(0), None])[0]:
            raise Bad(*NOTHING_TO_CLOSE)
        o = {"id": new_id, "symbol": sym, "side": side, "positionSide": pside, "type": kind, "qty": role.text(qty),
             "price": None, "status": "NEW", "time": role.now_ms()}
        if kind == "MARKET":
            mark = a.marks.get(sym)
            if mark is None:
                raise Bad(80014, "no last price")
            _hedge_fill(role, a, sym, pside, opens, qty, mark)
            o.update(status="FILLED", price=role.text(mark))
        else:
            o["price"] = role.text(_dec(role, q.get("price"), "price"))
            st.horders.append(o)
        return {"order": _swap_order(role, o)}
    body = {"symbol": sym, "side": side, "type": kind, "qty": role.text(qty), "reduceOnly": reduce}
    if kind == "LIMIT":
        body["price"] = q.get("price")
    o = _model(role, "POST", "/api/order", body, account)
    return {"order": _swap_order(role, o)}


def _swap_open(role, a, account, sym):
    st = _state(a)
    plain = _model(role, "GET", "/api/openOrders", None, account)["orders"]
    out = [_swap_order(role, o) for o in plain if o["symbol"] not in st.spot and (not sym or o["symbol"] == sym)]
    out += [_swap_order(role, o) for o in st.horders + st.stops
            if not o.get("spot") and (not sym or o["symbol"] == sym)]
    return out


def _swap_cancel(role, a, account, sym, oid):
    st = _state(a)
    for pool in (st.horders, st.stops):
        for o in pool:
            if o["id"] == oid and o["symbol"] == sym and not o.get("spot"):
                pool.remove(o)
                return {"order": dict(_swap_order(role, o), status="CANCELLED")}
    o = _model(role, "POST", "/api/cancel", {"symbol": sym, "id": oid}, account)
    return {"order": dict(_swap_order(role, o), status="CANCELLED")}


def _swap_cancel_all(role, a, account, sym):
    st = _state(a)
    gone = [o for o in _swap_open(role, a, account, sym)]
    if not gone:
        return None
    _model(role, "POST", "/api/cancelAll", {"symbol": sym}, account)
    st.horders[:] = [o for o in st.horders if o["symbol"] != sym]
    st.stops[:] = [o for o in st.stops if o["symbol"] != sym or o.get("spot")]
    return {"success": [dict(o, status="CANCELLED") for o in gone], "failed": None}


def _swap_balance(role, a, account):
    bal = _model(role, "GET", "/api/balance", None, account)
    eq, free = role.dec(bal["equity"]), role.dec(bal["available"])
    st = _state(a)
    upnl = role.dec(0)
    for (s, side), (q, entry) in st.hpos.items():
        mark = a.marks.get(s)
        if mark is not None:
            upnl += (mark - entry) * q * (1 if side == "LONG" else -1)
    eq += upnl
    free += upnl
    return {"balance": {"userId": "u" + account, "asset": "USDT", "balance": role.text(a.balance),
                        "equity": role.text(eq), "unrealizedProfit": role.text(eq - a.balance),
                        "realisedProfit": "0", "availableMargin": role.text(free),
                        "usedMargin": role.text(eq - free), "freezedMargin": "0"}}


def _set_leverage(role, a, account, q):
    st = _state(a)
    side = q.get("side")
    if st.hedge and side not in ("LONG", "SHORT"):
        raise Bad(109400, "In the Hedge mode, the 'side' field can only be set to LONG or SHORT.")
    if not st.hedge and side != "BOTH":
        raise Bad(109400, "In the One-way mode, the 'side' field can only be set to BOTH.")
    _model(role, "POST", "/api/leverage", {"symbol": q.get("symbol"), "leverage": q.get("leverage")}, account)
    return {"leverage": int(q.get("leverage")), "symbol": q.get("symbol")}


# ---- spot -----------------------------------------------------------------------

def _spot_order(role, o):
    def text(v):
        return v if isinstance(v, str) else role.text(v)
    return {"symbol": o["symbol"], "orderId": int(o["id"]), "price": text(o["price"]) if o.get("price") else "0",
            "stopPrice": text(o["stopPrice"]) if o.get("stopPrice") else "0", "origQty": text(o["qty"]),
            "executedQty": "0", "cummulativeQuoteQty": "0", "status": o.get("status", "PENDING"),
            "type": o.get("type", "LIMIT"), "side": o["side"], "time": o.get("time", 0),
            "transactTime": o.get("time", 0)}


def _place_spot(role, a, account, q):
    st = _state(a)
    sym, side, kind = q.get("symbol"), q.get("side"), q.get("type")
    if not sym or side not in ("BUY", "SELL"):
        raise Bad(100400, "Invalid parameters, symbol or side")
    if kind not in ("LIMIT", "MARKET", "TRIGGER_LIMIT"):
        raise Bad(100400, "Invalid parameters, type")
    qty = _dec(role, q.get("quantity"), "quantity")
    st.spot.add(sym)
    if kind == "TRIGGER_LIMIT":
        o = {"id": role.new_id(), "symbol": sym, "side": side, "type": kind, "qty": role.text(qty),
             "price": role.text(_dec(role, q.get("price"), "price")),
             "stopPrice": role.text(_dec(role, q.get("stopPrice"), "stopPrice")), "status": "NEW",
             "time": role.now_ms(), "spot": True}
        st.stops.append(o)
        return _spot_order(role, o)
    body = {"symbol": sym, "side": side, "type": kind, "qty": role.text(qty)}
    if kind == "LIMIT":
        body["price"] = q.get("price")
    return _spot_order(role, _model(role, "POST", "/api/order", body, account))


def _spot_open(role, a, account, sym):
    st = _state(a)
    plain = _model(role, "GET", "/api/openOrders", None, account)["orders"]
    out = [_spot_order(role, o) for o in plain if o["symbol"] in st.spot and (not sym or o["symbol"] == sym)]
    out += [_spot_order(role, o) for o in st.stops if o.get("spot") and (not sym or o["symbol"] == sym)]
    return out


def _spot_balance(role, a, account):
    st = _state(a)
    bal = _model(role, "GET", "/api/balance", None, account)
    eq, free = role.dec(bal["equity"]), role.dec(bal["available"])
    rows = [{"asset": "USDT", "free": role.text(free), "locked": role.text(eq - free)}]
    for s in sorted(st.spot):
        qty = a.pos.get(s, [role.dec(0)])[0]
        if qty > 0:
            rows.append({"asset": s.split("-")[0], "free": role.text(qty), "locked": "0"})
    return {"balances": rows}


# ---- requests ---------------------------------------------------------------------

def _fills(role, account, sym, since):
    """The model's fills of the symbol from the start (ms) on, newest first."""
    qs = "symbol=" + urllib.parse.quote(sym or "") + "&since=" + (since or "0")
    return list(reversed(_model(role, "GET", "/api/fills", None, account, qs)["fills"]))


def _request(role, method, path, q, account):
    """The "data" of one signed request (None: no orders to cancel), or raises Bad."""
    a = role.account(account)
    st = _state(a)
    sym = q.get("symbol")
    if method == "POST" and path == "/openApi/swap/v2/trade/order":
        return _place_swap(role, a, account, q)
    if method == "DELETE" and path == "/openApi/swap/v2/trade/order":
        return _swap_cancel(role, a, account, sym, str(q.get("orderId") or ""))
    if method == "DELETE" and path == "/openApi/swap/v2/trade/allOpenOrders":
        return _swap_cancel_all(role, a, account, sym)
    if method == "GET" and path == "/openApi/swap/v2/trade/openOrders":
        return {"orders": _swap_open(role, a, account, sym)}
    if method == "GET" and path == "/openApi/swap/v2/user/positions":
        return _positions(role, a, sym)
    if method == "GET" and path == "/openApi/swap/v2/user/balance":
        return _swap_balance(role, a, account)
    if method == "POST" and path == "/openApi/swap/v2/trade/leverage":
        return _set_leverage(role, a, account, q)
    if method == "GET" and path == "/openApi/swap/v2/trade/leverage":
        lev = a.leverage(sym)
        return {"longLeverage": lev, "shortLeverage": lev, "maxLongLeverage": a.max_lev,
                "maxShortLeverage": a.max_lev}
    if method == "POST" and path == "/openApi/spot/v1/trade/order":
        return _place_spot(role, a, account, q)
    if method == "POST" and path == "/openApi/spot/v1/trade/cancel":
        oid = str(q.get("orderId") or "")
        for o in st.stops:
            if o["id"] == oid and o.get("spot") and o["symbol"] == sym:
                st.stops.remove(o)
                return dict(_spot_order(role, o), status="CANCELED")
        return dict(_spot_order(role, _model(role, "POST", "/api/cancel", {"symbol": sym, "id": oid}, account)),
                    status="CANCELED")
    if method == "POST" and path == "/openApi/spot/v1/trade/cancelOpenOrders":
        gone = _spot_open(role, a, account, sym)
        if not gone:
            return None
        _model(role, "POST", "/api/cancelAll", {"symbol": sym}, account)
        st.stops[:] = [o for o in st.stops if not (o.get("spot") and o["symbol"] == sym)]
        return {"orders": [dict(o, status="CANCELED") for o in gone]}
    if method == "GET" and path == "/openApi/spot/v1/trade/openOrders":
        return {"orders": _spot_open(role, a, account, sym)}
    if method == "GET" and path == "/openApi/spot/v1/account/balance":
        return _spot_balance(role, a, account)
    if method == "GET" and path == "/openApi/spot/v1/trade/myTrades":
        return {"fills": [{"symbol": f["symbol"], "id": int(f["id"]), "orderId": int(f["orderId"]),
                           "price": f["price"], "qty": f["qty"],
                           "quoteQty": role.text(role.dec(f["price"]) * role.dec(f["qty"])),
                           "commission": -float(f["fee"]), "commissionAsset": "USDT", "time": f["time"],
                           "isBuyer": f["side"] == "BUY", "isMaker": False}
                          for f in _fills(role, account, sym, q.get("startTime"))]}
    if method == "GET" and path == "/openApi/swap/v2/trade/allFillOrders":
        if q.get("tradingUnit") != "COIN":
            raise Bad(109400, "tradingUnit is invalid")
        end = int(q.get("endTs") or 0)
        return {"fill_orders": [
            {"filledTm": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(f["time"] // 1000)), "volume": f["qty"],
             "price": f["price"], "amount": role.text(role.dec(f["price"]) * role.dec(f["qty"])),
             "commission": role.text(-role.dec(f["fee"])), "currency": "USDT", "orderId": f["orderId"],
             "tradeId": f["id"], "side": f["side"], "liquidatedPrice": "", "liquidatedMarginRatio": "",
             "clientOrderID": "", "symbol": f["symbol"]}
            for f in _fills(role, account, sym, q.get("startTs")) if not end or f["time"] <= end]}
    raise Bad(100400, "this api is not exist: " + method + " " + path)


def serve(role, method, path, query, headers, account):
    """(status, reply object) of one request. Called under the role's lock."""
    if method == "GET" and path == "/openApi/swap/v2/server/time":
        return 200, {"code": 0, "msg": "", "data": {"serverTime": role.server_ms()}}
    if path == STREAM_PATH:
        if not headers.get(KEY_HEADER):
            return 200, {"code": 100001, "msg": "missing api key"}
        if method == "POST":
            key = secrets.token_hex(32)
            _listen_keys[key] = account
            return 200, {"listenKey": key}
        if method == "PUT":
            # The key is taken exactly as it stands in the query, never decoded.
            raw = query[len("listenKey="):] if query.startswith("listenKey=") else ""
            if _listen_keys.get(raw) != account:
                return 404, {"code": 80001, "msg": "listenKey not exist"}
            return 200, {}
        return 200, {"code": 100400, "msg": "this api is not exist"}
    try:
        q = _check_signature(role, query, account)
        data = _request(role, method, path, q, account)
        if data is None:
            return 200, {"code": 0, "msg": "No orders", "data": {}}
        return 200, {"code": 0, "msg": "", "data": data}
    except Bad as e:
        return 200, {"code": e.code, "msg": e.msg}


def refused(obj):
    return isinstance(obj, dict) and obj.get("code") not in (None, 0)


# ---- the user-data streams ---------------------------------------------------------

def stream_tag(path, query):
    """The record tag of a user-data stream request, or None when it is none."""
    key = query.get("listenKey", [""])[0]
    if path in STREAM_PATHS and key in _listen_keys:
        return path + "?listenKey:" + _listen_keys[key]
    return None


def new_stream(path, query):
    return {"spot": STREAM_PATHS[path], "account": _listen_keys[query["listenKey"][0]], "subscribed": False,
            "next_ping": 0, "pings": 0}


def _gz(obj):
    text = obj if isinstance(obj, str) else json.dumps(obj, separators=(",", ":"))
    return gzip.compress(text.encode(), mtime=0)


def stream_reply(conn, text):
    m = ROLE.json_object(text)
    if m is None:
        return []
    if conn["spot"] and m.get("reqType") == "sub":
        conn["subscribed"] = conn["subscribed"] or m.get("dataType") == "spot.executionReport"
        return [_gz({"id": m.get("id", ""), "code": 0, "msg": "", "dataType": "", "data": None})]
    return []


def _swap_update(role, status, o, f, now):
    return {"e": "ORDER_TRADE_UPDATE", "E": now, "o": {
        "s": o["symbol"], "c": o.get("clientId") or "", "i": int(o["id"]), "S": o["side"], "o": o["type"],
        "q": f["qty"] if f else o["qty"], "p": o["price"] or "0", "ap": f["price"] if f else "0",
        "x": "TRADE" if f else status, "X": status, "N": "USDT", "n": "0", "T": now, "wt": "MARK_PRICE",
        "ps": "BOTH", "rp": "0", "z": f["qty"] if f else "0", "l": f["qty"] if f else "0",
        "L": f["price"] if f else "0"}}


def _spot_report(role, status, o, f, now):
    return {"code": 0, "dataType": "spot.executionReport", "data": {
        "e": "executionReport", "E": now, "s": o["symbol"], "S": o["side"], "o": o["type"],
        "q": f["qty"] if f else o["qty"], "p": o["price"] or "0", "x": "TRADE" if f else "NEW" if status == "NEW"
        else status, "X": "PENDING" if status == "NEW" else status, "i": int(o["id"]), "l": f["qty"] if f else "0",
        "z": f["qty"] if f else "0", "L": f["price"] if f else "0", "n": 0, "N": "", "T": now, "t": 0, "O": o["time"],
        "Z": 0, "Y": 0, "Q": 0, "m": False}}


def stream_pushes(conn):
    """The gzip frames due on a user-data stream connection."""
    role = ROLE
    out = []
    with role.lock:
        now = role.now_ms()
        if now >= conn["next_ping"]:
            conn["next_ping"] = now + 1000
            conn["pings"] += 1
            out.append(_gz({"ping": secrets.token_hex(16), "time": "2024-07-13T21:11:18.%03d+0800" % conn["pings"]})
                       if conn["spot"] else _gz("Ping"))
        if conn["spot"] and not conn["subscribed"]:
            return out
        a = role.account(conn["account"])
        spot_symbols = _state(a).spot
        for status, o, f in role.order_changes(conn["account"], conn.setdefault("seen", {})):
            if conn["spot"] and o["symbol"] in spot_symbols:
                out.append(_gz(_spot_report(role, status, o, f, now)))
            elif not conn["spot"] and o["symbol"] not in spot_symbols:
                out.append(_gz(_swap_update(role, status, o, f, now)))
    return out
