"""Bybit's v5 private REST dialect and its trade channel on the private role's accounts.

private_role.py hands every request whose path starts with "/v5/" to serve()
(no other dialect uses that prefix; OKX's paths start with "/api/v5/"). The
header "X-BAPI-API-KEY" names the account; the account's "secret" (set with
POST /account) keys the signature. As the exchange does, a signed request
carries "X-BAPI-TIMESTAMP", "X-BAPI-RECV-WINDOW" and "X-BAPI-SIGN", the
lower-case hex HMAC-SHA256 of timestamp + key + window + (the query text as
sent for GET, the body text as sent for POST), recomputed here with hmac and
hashlib. Every answer has HTTP status 200 and the exchange's {"retCode",
"retMsg", "result", "retExtInfo", "time"}; refusals carry their code:
    wrong or missing signature   10004 "Error sign, please check your signature generation algorithm."
    timestamp outside [server - window, server + 1000)
                                 10002 "invalid request, please check your server timestamp or recv_window param"
    one-way index on a two-sided account, or a side index on a one-way one
                                 10001 "position idx not match position mode"
    "accountType" UNIFIED on a classic account (its name ends in "-classic"),
    or another type on a unified one
                                 10001 "accountType only support CONTRACT, SPOT" / "... UNIFIED"
    leverage already at that value
                                 110043 "leverage not modified"
The account model's own refusals keep their meaning in the exchange's codes
(110007 balance, 110001 / 170213 unknown order, 110017 reduce-only, 10001
parameters). The server clock is the private role's (POST /skew).
Paths (GET query, POST JSON body):
    GET  /v5/market/time /v5/market/instruments-info /v5/market/price-limit   unsigned
    GET  /v5/account/wallet-balance?accountType[&coin]
    GET  /v5/position/list?category=linear&(symbol|settleCoin)[&limit]
    POST /v5/position/set-leverage /v5/position/switch-mode (mode 0 one-way, 3 two-sided)
    POST /v5/position/trading-stop (stopLoss "0" removes it; needs a position on that side)
    GET  /v5/order/realtime?category[&symbol|&settleCoin][&orderFilter=StopOrder][&limit] (50 at most)
    GET  /v5/execution/list?category&symbol[&startTime][&limit] (the account's fills, newest first;
         "feeCurrency" empty on linear as the exchange leaves it, the quote coin on spot)
    POST /v5/order/create /v5/order/cancel /v5/order/cancel-all
One-way accounts trade on the role's account model (netted positions, money,
fills by POST /trade). A two-sided account (after switch-mode 3) keeps the
long (index 1) and the short (index 2) of a symbol here: market orders fill
at once at the symbol's last trade price, limit orders rest and are listed
and cancelled; a buy on index 1 or a sell on index 2 opens or adds, the other
side closes and must fit in the position ("reduceOnly" or not), a reduce-only
order that opens is refused. Conditional orders ("triggerPrice"; spot with
"orderFilter" "StopOrder") and position stop-losses rest here and never fire;
stop-losses are listed as "StopLoss" items with "qty" "0".

The trade channel (ws_role.py hands it the path "/v5/trade"): {"op":"auth",
"args":[key, expires, sign]} with sign the hex HMAC-SHA256 of "GET/realtime"
+ expires and expires in the future answers {"retCode":0,"op":"auth"} (else
10004); then {"reqId","header":{"X-BAPI-TIMESTAMP","X-BAPI-RECV-WINDOW"},
"op":"order.create"|"order.cancel","args":[BODY]} is carried out as the REST
request with BODY and answered {"reqId","retCode","retMsg","op","data"};
{"op":"ping"} gets a pong. The private role's rules reach the channel with
"path" "/v5/trade" and "method" the op: "refuse" on "auth" refuses the login,
"lost" on an order op takes the request and never answers (carried out
unless "effect" is false).

The private stream (ws_role.py hands it the path "/v5/private"): the same
"auth" answers {"success":true|false,"ret_msg","op":"auth","conn_id"} (a
rule "refuse" on "auth" with "path" "/v5/private" refuses it);
{"op":"subscribe","args":[topics]} after a good login answers
{"success":true,"op":"subscribe"} (before it: success false, "Please login
first"); {"op":"ping"} gets {"success":true,"ret_msg":"pong","op":"ping"}.
While "order" is subscribed, stream_pushes() gives the account's order
changes as {"topic":"order","creationTime","data":[ORDER]} pushes in the
exchange's documented fields ("orderStatus" New, Filled or Cancelled).
"""
import hashlib
import hmac
import json
import types
import urllib.parse

PREFIX = "/v5/"
SOCKET_PATH = "/v5/trade"
STREAM_PATH = "/v5/private"
ROLE = None   # the private role's account model, set when it loads this module

SIGN_ERROR = (10004, "Error sign, please check your signature generation algorithm.")
TIME_ERROR = (10002, "invalid request, please check your server timestamp or recv_window param")
IDX_ERROR = (10001, "position idx not match position mode")
UNSIGNED = ("/v5/market/time", "/v5/market/instruments-info", "/v5/market/price-limit")

# The account model's refusal codes in the exchange's words.
_CODES = {
    -2019: (110007, "ab not enough for new order"),
    -2011: (110001, "Order does not exist"),
    -2022: (110017, "Reduce-only rule not satisfied"),
    -4028: (10001, "leverage invalid"),
    -1013: (10001, "no last price"),
}


class Bad(Exception):
    def __init__(self, code, msg):
        super().__init__(msg)
        self.code, self.msg = code, msg


def owns(path):
    return path.startswith(PREFIX)


def owns_socket(path):
    return path == SOCKET_PATH


def account_of(headers, account):
    """The account a request names: its API key header on Bybit's paths."""
    return headers.get("X-BAPI-API-KEY") or account


def _ok(result, role):
    return {"retCode": 0, "retMsg": "OK", "result": result, "retExtInfo": {}, "time": role.server_ms()}


def _state(a):
    """The dialect's own part of an account."""
    if not hasattr(a, "bybit"):
        a.bybit = types.SimpleNamespace(hedge=False, hpos={}, horders=[], stops=[], sl={})
    return a.bybit


def _classic(account):
    return account.endswith("-classic")


def _check_time(role, ts, window):
    try:
        ts, window = int(ts), int(window or "5000")
    except (TypeError, ValueError):
        raise Bad(*TIME_ERROR)
    server = role.server_ms()
    if ts < server - window or ts >= server + 1000:
        raise Bad(*TIME_ERROR)


def _check_signature(role, method, query, body, headers, account):
    ts = headers.get("X-BAPI-TIMESTAMP", "")
    window = headers.get("X-BAPI-RECV-WINDOW", "")
    payload = query if method == "GET" else body
    secret = role.account(account).secret.encode()
    want = hmac.new(secret, (ts + account + window + payload).encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, headers.get("X-BAPI-SIGN", "")):
        raise Bad(*SIGN_ERROR)
    _check_time(role, ts, window)


def _model(role, method, path, body, account, qs=""):
    """The role's account model, its refusals in the exchange's codes."""
    try:
        return role.api(method, path, qs, body, account)
    except role.Refusal as e:
        code, msg = _CODES.get(e.code, (10001, e.msg))
        raise Bad(code, msg)


def _dec(role, v, name):
    try:
        d = role.dec(str(v))
    except Exception:
        raise Bad(10001, "params error: " + name)
    if not d.is_finite() or d <= 0:
        raise Bad(10001, "params error: " + name)
    return d


def _settled(symbol, coin):
    return symbol.endswith("USDC") or symbol.endswith("PERP") if coin == "USDC" else symbol.endswith("USDT")


# ---- positions ------------------------------------------------------------------

def _position_item(role, a, symbol, idx, qty, entry):
    """qty signed; idx 0 one-way, 1 long, 2 short."""
    mark = a.marks.get(symbol)
    st = _state(a)
    upnl = (mark - entry) * qty if qty and mark is not None else None
    lev = a.leverage(symbol)
    liq = ""
    if qty:
        d = role.dec(lev)
        liq = role.text(entry * (1 - 1 / d) if qty > 0 else entry * (1 + 1 / d))
    sl = st.sl.get((symbol, idx))
    return {"positionIdx": idx, "riskId": 1, "riskLimitValue": "2000000", "symbol": symbol,
            "side": ("Buy" if qty > 0 else "Sell") if qty else "", "size": role.text(abs(qty)) if qty else "0",
            "avgPrice": role.text(entry) if qty else "0", "positionValue": role.text(abs(qty) * entry) if qty else "",
            "tradeMode": 0, "positionStatus": "Normal", "autoAddMargin": 0, "adlRankIndicator": 2 if qty else 0,
            "leverage": str(lev), "positionBalance": "0", "markPrice": role.text(mark) if mark is not None else "",
            "liqPrice": liq, "bustPrice": "", "positionMM": "0", "positionIM": "0", "tpslMode": "Full",
            "takeProfit": "0", "stopLoss": sl["price"] if sl else "0", "trailingStop": "0",
            "unrealisedPnl": role.text(upnl) if upnl is not None else "0", "curRealisedPnl": "0",
            "cumRealisedPnl": "0", "seq": 1, "isReduceOnly": False, "createdTime": "0", "updatedTime": "0"}


def _positions(role, a, symbol=None, coin=None):
    st = _state(a)
    out = []
    if st.hedge:
        symbols = [symbol] if symbol else sorted({s for s, _ in st.hpos})
        for s in symbols:
            if coin and not _settled(s, coin):
                continue
            for idx in (1, 2):
                q, entry = st.hpos.get((s, idx), [role.dec(0), None])
                if q or symbol:
                    out.append(_position_item(role, a, s, idx, q if idx == 1 else -q, entry))
        return out
    symbols = [symbol] if symbol else sorted(a.pos)
    for s in symbols:
        if coin and not _settled(s, coin):
            continue
        q, entry = a.pos.get(s, [role.dec(0), None])
        out.append(_position_item(role, a, s, 0, q, entry))
    return out


def _held(role, a, symbol, idx):
    """Size (positive) on the side: idx 1 long, 2 short; one-way by sign."""
    st = _state(a)
    if st.hedge:
        return st.hpos.get((symbol, idx), [role.dec(0), None])[0]
    q = a.pos.get(symbol, [role.dec(0), None])[0]
    return q if (idx == 1 and q > 0) else (-q if (idx == 2 and q < 0) else role.dec(0))


def _hedge_fill(role, a, symbol, idx, opens, qty, price):
    st = _state(a)
    q, entry = st.hpos.get((symbol, idx), [role.dec(0), None])
    if opens:
        nq = q + qty
        st.hpos[(symbol, idx)] = [nq, price if not q else (entry * q + price * qty) / nq]
    else:
        a.balance += (price - entry) * qty * (1 if idx == 1 else -1)
        nq = q - qty
        if nq:
            st.hpos[(symbol, idx)] = [nq, entry]
        else:
            st.hpos.pop((symbol, idx), None)
            st.sl.pop((symbol, idx), None)
    a.balance -= price * qty * a.fee_rate


# ---- orders ---------------------------------------------------------------------

def _order_item(o):
    return {"orderId": o["id"], "orderLinkId": "", "blockTradeId": "", "symbol": o["symbol"],
            "price": o.get("price") or "0", "qty": o["qty"], "side": o["side"], "isLeverage": "",
            "positionIdx": o.get("idx", 0), "orderStatus": o.get("status", "New"), "cancelType": "UNKNOWN",
            "rejectReason": "EC_NoError", "avgPrice": "0", "leavesQty": o["qty"], "leavesValue": "0",
            "cumExecQty": "0", "cumExecValue": "0", "cumExecFee": "0", "timeInForce": "GTC",
            "orderType": o.get("type", "Limit"), "stopOrderType": o.get("stopType", ""),
            "orderIv": "", "triggerPrice": o.get("trigger", "0"), "takeProfit": "", "stopLoss": "",
            "tpTriggerBy": "", "slTriggerBy": "", "triggerDirection": o.get("direction", 0),
            "triggerBy": o.get("triggerBy", ""), "lastPriceOnCreated": "", "reduceOnly": o.get("reduceOnly", False),
            "closeOnTrigger": False, "smpType": "None", "smpGroup": 0, "smpOrderId": "", "tpslMode": "",
            "tpLimitPrice": "", "slLimitPrice": "", "placeType": "", "createdTime": str(o.get("time", 0)),
            "updatedTime": str(o.get("time", 0))}


def _model_order(o):
    return {"id": o["id"], "symbol": o["symbol"], "price": o["price"], "qty": o["qty"],
            "side": "Buy" if o["side"] == "BUY" else "Sell", "reduceOnly": o["reduceOnly"], "time": o["time"]}


def _listed(role, a, account, q):
    """The open-order items of /v5/order/realtime."""
    st = _state(a)
    category = q.get("category")
    sym, coin = q.get("symbol"), q.get("settleCoin")
    stop_filter = q.get("orderFilter") == "StopOrder"

    def wanted(s):
        return (not sym or s == sym) and (not coin or _settled(s, coin))

    items = []
    if category == "spot" and stop_filter:
        items = [_order_item(o) for o in st.stops if o["category"] == "spot" and wanted(o["symbol"])]
    else:
        plain = _model(role, "GET", "/api/openOrders", None, account)["orders"]
        items = [_order_item(_model_order(o)) for o in plain if wanted(o["symbol"])]
        if category == "linear":
            items += [_order_item(o) for o in st.horders if wanted(o["symbol"])]
            items += [_order_item(o) for o in st.stops if o["category"] == "linear" and wanted(o["symbol"])]
            for (s, idx), sl in sorted(st.sl.items()):
                if not wanted(s):
                    continue
                long_side = idx == 1 or (idx == 0 and a.pos.get(s, [role.dec(0)])[0] > 0)
                items.append(_order_item({"id": sl["id"], "symbol": s, "qty": "0", "side": "Sell" if long_side else "Buy",
                                          "idx": idx, "status": "Untriggered", "type": "Market",
                                          "stopType": "StopLoss", "trigger": sl["price"], "triggerBy": "LastPrice",
                                          "direction": 2 if long_side else 1, "reduceOnly": True,
                                          "time": sl["time"]}))
    try:
        limit = max(1, min(50, int(q.get("limit", "20"))))
    except ValueError:
        limit = 20
    return items[:limit]


def _create(role, a, account, b):
    st = _state(a)
    category, sym, side = b.get("category"), b.get("symbol"), b.get("side")
    if category not in ("linear", "spot") or not isinstance(sym, str) or not sym or side not in ("Buy", "Sell"):
        raise Bad(10001, "params error: category, symbol or side")
    kind = b.get("orderType")
    if kind not in ("Limit", "Market"):
        raise Bad(10001, "params error: orderType")
    qty = _dec(role, b.get("qty"), "qty")
    buy = side == "Buy"
    reduce = b.get("reduceOnly") is True
    idx = b.get("positionIdx", 0)
    if category == "linear":
        if idx not in (0, 1, 2) or (st.hedge and idx == 0) or (not st.hedge and idx != 0):
            raise Bad(*IDX_ERROR)
    new_id = role.new_id()
    trigger = b.get("triggerPrice")
    if trigger is not None or b.get("orderFilter") == "StopOrder":
        if category == "spot" and b.get("orderFilter") != "StopOrder":
            raise Bad(10001, "params error: orderFilter")
        trig = _dec(role, trigger, "triggerPrice")
        price = _dec(role, b.get("price"), "price") if kind == "Limit" else None
        st.stops.append({"id": new_id, "category": category, "symbol": sym, "side": side, "qty": role.text(qty),
                         "price": role.text(price) if price is not None else "0", "trigger": role.text(trig),
                         "idx": idx if category == "linear" else 0, "status": "Untriggered", "type": kind,
                         "stopType": "Stop", "reduceOnly": reduce, "triggerBy": b.get("triggerBy", "LastPrice"),
                         "direction": b.get("triggerDirection", 0), "time": role.now_ms(),
                         **({"orderFilter": "StopOrder"} if category == "spot" else {})})
        return {"orderId": new_id, "orderLinkId": ""}
    if category == "linear" and st.hedge:
        opens = (idx == 1) == buy
        if opens and reduce:
            raise Bad(110017, "Reduce-only rule not satisfied")
        if not opens and qty > _held(role, a, sym, idx):
            raise Bad(110017, "Reduce-only rule not satisfied")
        if kind == "Market":
            mark = a.marks.get(sym)
            if mark is None:
                raise Bad(10001, "no last price")
            _hedge_fill(role, a, sym, idx, opens, qty, mark)
        else:
            price = _dec(role, b.get("price"), "price")
            st.horders.append({"id": new_id, "symbol": sym, "side": side, "qty": role.text(qty),
                               "price": role.text(price), "idx": idx, "reduceOnly": not opens,
                               "time": role.now_ms()})
        return {"orderId": new_id, "orderLinkId": ""}
    body = {"symbol": sym, "side": "BUY" if buy else "SELL", "type": kind.upper(), "qty": role.text(qty),
            "reduceOnly": category == "linear" and reduce}
    if kind == "Limit":
        body["price"] = b.get("price")
    o = _model(role, "POST", "/api/order", body, account)
    return {"orderId": o["id"], "orderLinkId": ""}


def _cancel(role, a, account, b):
    st = _state(a)
    category, sym, oid = b.get("category"), b.get("symbol"), str(b.get("orderId") or "")
    unknown = (170213, "Order does not exist.") if category == "spot" else (110001, "Order does not exist")
    if category == "spot" and b.get("orderFilter") == "StopOrder":
        pool = [o for o in st.stops if o["category"] == "spot"]
    elif category == "spot":
        pool = []
    else:
        pool = [o for o in st.stops if o["category"] == "linear"] + st.horders
    for o in pool:
        if o["id"] == oid and o["symbol"] == sym:
            (st.stops if o in st.stops else st.horders).remove(o)
            return {"orderId": oid, "orderLinkId": ""}
    if category == "spot" and b.get("orderFilter") == "StopOrder":
        raise Bad(*unknown)
    try:
        _model(role, "POST", "/api/cancel", {"symbol": sym, "id": oid}, account)
    except Bad:
        raise Bad(*unknown)
    return {"orderId": oid, "orderLinkId": ""}


def _cancel_all(role, a, account, b):
    st = _state(a)
    category, sym = b.get("category"), b.get("symbol")
    gone = []
    if category == "spot" and b.get("orderFilter") == "StopOrder":
        gone = [o["id"] for o in st.stops if o["category"] == "spot" and o["symbol"] == sym]
        st.stops[:] = [o for o in st.stops if o["id"] not in gone]
    else:
        gone = _model(role, "POST", "/api/cancelAll", {"symbol": sym}, account)["canceled"]
        if category == "linear":
            mine = [o["id"] for o in st.stops + st.horders if o.get("category", "linear") == "linear"
                    and o["symbol"] == sym]
            st.stops[:] = [o for o in st.stops if o["id"] not in mine]
            st.horders[:] = [o for o in st.horders if o["id"] not in mine]
            gone += mine
    return {"list": [{"orderId": i, "orderLinkId": ""} for i in gone], "success": "1"}


def _trading_stop(role, a, b):
    st = _state(a)
    sym, idx = b.get("symbol"), b.get("positionIdx", 0)
    if b.get("category") != "linear" or not isinstance(sym, str):
        raise Bad(10001, "params error: category or symbol")
    if idx not in (0, 1, 2) or (st.hedge and idx == 0) or (not st.hedge and idx != 0):
        raise Bad(*IDX_ERROR)
    price = str(b.get("stopLoss", ""))
    if price == "0":
        if (sym, idx) not in st.sl:
            raise Bad(34040, "not modified")
        del st.sl[(sym, idx)]
        return {}
    held = _held(role, a, sym, 1) + _held(role, a, sym, 2) if idx == 0 else _held(role, a, sym, idx)
    if not held:
        raise Bad(10001, "can not set tp/sl/ts for zero position")
    st.sl[(sym, idx)] = {"id": role.new_id(), "price": role.text(_dec(role, price, "stopLoss")), "time": role.now_ms()}
    return {}


def _wallet(role, a, account, q):
    kind = q.get("accountType", "")
    if _classic(account):
        if kind not in ("CONTRACT", "SPOT"):
            raise Bad(10001, "accountType only support CONTRACT, SPOT")
    elif kind != "UNIFIED":
        raise Bad(10001, "accountType only support UNIFIED")
    bal = _model(role, "GET", "/api/balance", None, account)
    eq, free = role.dec(bal["equity"]), role.dec(bal["available"])
    st = _state(a)
    for (s, idx), (qty, entry) in st.hpos.items():
        mark = a.marks.get(s)
        if mark is not None:
            upnl = (mark - entry) * qty * (1 if idx == 1 else -1)
            eq += upnl
            free += upnl
    coins = [{"coin": "USDT", "equity": role.text(eq), "walletBalance": role.text(eq),
              "availableToWithdraw": role.text(free), "locked": role.text(eq - free), "usdValue": role.text(eq),
              "unrealisedPnl": "0", "cumRealisedPnl": "0", "bonus": "0", "borrowAmount": "0", "accruedInterest": "0",
              "totalOrderIM": "0", "totalPositionIM": "0", "totalPositionMM": "0", "marginCollateral": True,
              "collateralSwitch": True}]
    for s in sorted(a.pos):
        qty = a.pos[s][0]
        if qty > 0 and s.endswith("USDT"):
            coins.append({"coin": s[:-4], "equity": role.text(qty), "walletBalance": role.text(qty),
                          "availableToWithdraw": role.text(qty), "locked": "0", "usdValue": "0"})
    if q.get("coin"):
        coins = [c for c in coins if c["coin"] == q["coin"]]
    if kind == "UNIFIED":
        account_row = {"accountType": "UNIFIED", "totalEquity": role.text(eq), "totalWalletBalance": role.text(eq),
                       "totalMarginBalance": role.text(eq), "totalAvailableBalance": role.text(free),
                       "totalPerpUPL": "0", "totalInitialMargin": role.text(eq - free),
                       "totalMaintenanceMargin": "0", "accountIMRate": "0", "accountMMRate": "0",
                       "accountLTV": "0", "coin": coins}
    else:
        account_row = {"accountType": kind, "totalEquity": "", "totalWalletBalance": "", "totalMarginBalance": "",
                       "totalAvailableBalance": "", "totalPerpUPL": "", "totalInitialMargin": "",
                       "totalMaintenanceMargin": "", "accountIMRate": "", "accountMMRate": "", "accountLTV": "",
                       "coin": coins}
    return {"list": [account_row]}


def _executions(role, account, q):
    """The execution items of /v5/execution/list: the account model's fills."""
    if q.get("category") not in ("linear", "spot"):
        raise Bad(10001, "params error: category")
    sym = q.get("symbol", "")
    qs = "symbol=" + urllib.parse.quote(sym) + "&since=" + (q.get("startTime") or "0")
    fills = _model(role, "GET", "/api/fills", None, account, qs)["fills"]
    limit = int(q.get("limit") or 50)
    out = []
    for f in reversed(fills):
        out.append({"symbol": f["symbol"], "orderId": f["orderId"], "orderLinkId": "", "side":
                    "Buy" if f["side"] == "BUY" else "Sell", "execPrice": f["price"], "execQty": f["qty"],
                    "execFee": f["fee"], "feeCurrency": "" if q["category"] == "linear" else "USDT",
                    "execTime": str(f["time"]), "execId": f["id"], "execType": "Trade", "isMaker": False})
    return out[:limit]


def _request(role, method, path, q, b, account):
    """The "result" of one signed request, or raises Bad."""
    a = role.account(account)
    st = _state(a)
    if method == "GET" and path == "/v5/account/wallet-balance":
        return _wallet(role, a, account, q)
    if method == "GET" and path == "/v5/position/list":
        if q.get("category") != "linear":
            raise Bad(10001, "params error: category")
        if not q.get("symbol") and not q.get("settleCoin"):
            raise Bad(10001, "params error: symbol or settleCoin is required")
        return {"list": _positions(role, a, q.get("symbol"), q.get("settleCoin")), "nextPageCursor": "",
                "category": "linear"}
    if method == "GET" and path == "/v5/execution/list":
        return {"list": _executions(role, account, q), "nextPageCursor": "", "category": q.get("category", "")}
    if method == "GET" and path == "/v5/order/realtime":
        return {"list": _listed(role, a, account, q), "nextPageCursor": "", "category": q.get("category", "")}
    if method != "POST" or not isinstance(b, dict):
        raise Bad(10001, "params error: unknown request " + method + " " + path)
    if path == "/v5/order/create":
        return _create(role, a, account, b)
    if path == "/v5/order/cancel":
        return _cancel(role, a, account, b)
    if path == "/v5/order/cancel-all":
        return _cancel_all(role, a, account, b)
    if path == "/v5/position/trading-stop":
        return _trading_stop(role, a, b)
    if path == "/v5/position/set-leverage":
        sym, lev = b.get("symbol"), str(b.get("buyLeverage", ""))
        if lev != str(b.get("sellLeverage", "")):
            raise Bad(10001, "buy leverage must equal sell leverage")
        if str(a.leverage(sym)) == lev:
            raise Bad(110043, "leverage not modified")
        _model(role, "POST", "/api/leverage", {"symbol": sym, "leverage": lev}, account)
        return {}
    if path == "/v5/position/switch-mode":
        hedge = b.get("mode") == 3
        if b.get("mode") not in (0, 3):
            raise Bad(10001, "params error: mode")
        if hedge == st.hedge:
            raise Bad(110025, "Position mode is not modified")
        if st.hpos or any(p[0] for p in a.pos.values()):
            raise Bad(110024, "You have an existing position, so position mode cannot be switched")
        st.hedge = hedge
        return {}
    raise Bad(10001, "params error: unknown request " + method + " " + path)


def serve(role, method, path, query, body, headers, account):
    """(status, reply object) of one request. Called under the role's lock."""
    q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    if method == "GET" and path == "/v5/market/time":
        now = role.server_ms()
        return 200, {"retCode": 0, "retMsg": "OK", "result": {"timeSecond": str(now // 1000),
                                                               "timeNano": str(now * 1000000)},
                     "retExtInfo": {}, "time": now}
    if method == "GET" and path == "/v5/market/instruments-info":
        sym = q.get("symbol", "")
        rows = [{"symbol": sym, "contractType": "LinearPerpetual", "status": "Trading", "baseCoin": sym[:-4],
                 "quoteCoin": sym[-4:], "leverageFilter": {"minLeverage": "1", "maxLeverage": "100.00",
                                                           "leverageStep": "0.01"},
                 "priceFilter": {"minPrice": "0.10", "maxPrice": "1999999.80", "tickSize": "0.10"}}] if sym else []
        return 200, _ok({"category": q.get("category", ""), "list": rows, "nextPageCursor": ""}, role)
    if method == "GET" and path == "/v5/market/price-limit":
        return 200, _ok({"symbol": q.get("symbol", ""), "buyLmt": "105.00", "sellLmt": "95.00", "ts": str(role.now_ms())},
                        role)
    try:
        _check_signature(role, method, query, body, headers, account)
        try:
            b = json.loads(body) if body else None
        except ValueError:
            raise Bad(10001, "params error: body is no JSON")
        return 200, _ok(_request(role, method, path, q, b, account), role)
    except Bad as e:
        return 200, {"retCode": e.code, "retMsg": e.msg, "result": {}, "retExtInfo": {}, "time": role.server_ms()}


# ---- the trade channel ------------------------------------------------------------

def _auth(m, conn, path):
    """Checks an "auth" message and keeps its account in conn when good."""
    role = ROLE
    args = m.get("args") if isinstance(m.get("args"), list) else []
    key = str(args[0]) if len(args) > 0 else ""
    with role.lock:
        rule = role.find_rule("auth", path, key) or {}
        secret = role.account(key).secret.encode()
        server = role.server_ms()
    good = len(args) == 3 and isinstance(args[1], int) and args[1] > server and hmac.compare_digest(
        hmac.new(secret, ("GET/realtime" + str(args[1])).encode(), hashlib.sha256).hexdigest(), str(args[2]))
    if "refuse" in rule:
        good = False
    conn["account"] = key if good else None
    return good


def owns_stream(path):
    return path == STREAM_PATH


def stream_reply(text, conn):
    """The reply text of one private-stream message (None for none)."""
    try:
        m = json.loads(text)
    except ValueError:
        return None
    if not isinstance(m, dict):
        return None
    op = m.get("op")
    conn_id = "vd-" + str(id(conn))
    if op == "ping":
        reply = {"success": True, "ret_msg": "pong", "conn_id": conn_id, "op": "ping"}
    elif op == "auth":
        good = _auth(m, conn, STREAM_PATH)
        reply = {"success": good, "ret_msg": "" if good else "Invalid sign", "op": "auth", "conn_id": conn_id}
    elif op == "subscribe":
        topics = m.get("args") if isinstance(m.get("args"), list) else []
        good = bool(conn.get("account"))
        if good:
            conn.setdefault("topics", set()).update(str(t) for t in topics)
        reply = {"success": good, "ret_msg": "" if good else "Please login first", "conn_id": conn_id,
                 "req_id": str(m.get("req_id", "")), "op": "subscribe"}
    else:
        return None
    return json.dumps(reply, separators=(",", ":"))


def stream_pushes(conn):
    """The order pushes due on a private-stream connection."""
    role = ROLE
    if not conn.get("account") or "order" not in conn.get("topics", ()):
        return []
    with role.lock:
        now = role.now_ms()
        changes = role.order_changes(conn["account"], conn.setdefault("seen", {}))
    out = []
    for status, o, f in changes:
        item = _order_item(dict(o, side="Buy" if o["side"] == "BUY" else "Sell", type="Limit",
                                status={"NEW": "New", "FILLED": "Filled", "CANCELED": "Cancelled"}[status]))
        item["category"] = "linear"
        if f:
            item.update(cumExecQty=f["qty"], leavesQty="0", avgPrice=f["price"])
        out.append(json.dumps({"id": "vd" + str(now), "topic": "order", "creationTime": now, "data": [item]},
                              separators=(",", ":")))
    return out


def socket_reply(text, conn):
    """The reply text of one trade-channel message (None for none); conn holds
    the connection's login ("account")."""
    role = ROLE
    try:
        m = json.loads(text)
    except ValueError:
        return json.dumps({"retCode": 10001, "retMsg": "request not json", "op": ""})
    if not isinstance(m, dict):
        return None
    op = m.get("op")
    conn_id = "vd-" + str(id(conn))
    if op == "ping":
        return json.dumps({"retCode": 0, "retMsg": "OK", "op": "pong", "data": [str(role.now_ms())],
                           "connId": conn_id}, separators=(",", ":"))
    if op == "auth":
        good = _auth(m, conn, SOCKET_PATH)
        reply = {"retCode": 0, "retMsg": "OK", "op": "auth", "connId": conn_id} if good else \
            {"retCode": 10004, "retMsg": "Invalid sign", "op": "auth", "connId": conn_id}
        return json.dumps(reply, separators=(",", ":"))
    rid = m.get("reqId")
    reply = {"reqId": rid, "retCode": 0, "retMsg": "OK", "op": op, "data": {}, "retExtInfo": {},
             "header": {"Timenow": str(role.now_ms())}, "connId": conn_id}
    account = conn.get("account")
    rule = {}
    try:
        if not account:
            raise Bad(10003, "Please login first")
        if op not in ("order.create", "order.cancel"):
            raise Bad(10001, "unknown op")
        header = m.get("header") if isinstance(m.get("header"), dict) else {}
        args = m.get("args") if isinstance(m.get("args"), list) else []
        if len(args) != 1 or not isinstance(args[0], dict):
            raise Bad(10001, "params error: args")
        with role.lock:
            rule = role.find_rule(op, SOCKET_PATH, account) or {}
            if rule.get("lost") and not rule.get("effect", True):
                return None
            _check_time(role, header.get("X-BAPI-TIMESTAMP"), header.get("X-BAPI-RECV-WINDOW"))
            a = role.account(account)
            reply["data"] = (_create if op == "order.create" else _cancel)(role, a, account, args[0])
    except Bad as e:
        reply.update(retCode=e.code, retMsg=e.msg)
    if rule.get("lost"):
        return None
    return json.dumps(reply, separators=(",", ":"))
