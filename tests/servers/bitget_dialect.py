"""Bitget's version-2 private REST dialect on the private role's accounts.

private_role.py hands every request whose path starts with "/api/v2/" to
serve(). The header "ACCESS-KEY" names the account (unless "X-Account" does);
the account's "secret" (POST /account on the control port) keys the
signature and its "passphrase" (any non-empty one when the account has none)
must come in "ACCESS-PASSPHRASE". As the exchange does, every signed request
carries "ACCESS-SIGN", the Base64 HMAC-SHA256 of
    ACCESS-TIMESTAMP + method + path + ("?" + query when there is one) + body
recomputed here over the bytes received (hmac, hashlib, base64), and
"ACCESS-TIMESTAMP" within 30 s of the server clock (the machine's plus the
skew POST /skew sets). Refusals answer status 400 with the exchange's
envelope {"code": "<code>", "msg", "requestTime", "data": null}:
    40006  Invalid ACCESS_KEY                  (no key)
    40009  sign signature error                (wrong or missing signature)
    40008  Request timestamp expired           (timestamp outside the window)
    40012  apikey/password is incorrect        (wrong passphrase)
    40774  The order type for unilateral position must also be the unilateral
           position type.                      (a futures order without
                                                "tradeSide" on a hedge account)
    22002  No position to close                (a close or reduce-only order
                                                with nothing to reduce)
    40768  Order does not exist                (cancel of an unknown order)
    40762  The order amount exceeds the balance
    40019  Parameter <name> error              (a bad or missing field)
    40920  Position or order exists, the position mode cannot be changed
    40404  Request URL NOT FOUND
Successes answer {"code": "00000", "msg": "success", "requestTime", "data"}.

Accounts are one-way ("one_way_mode") unless the account's setup says
"bitget_mode": "hedge_mode" or POST /api/v2/mix/account/set-position-mode
switched it (refused while positions or orders exist). One-way futures
orders trade on the account model (net position, resting limit orders that
scripted trades fill; "tradeSide" is ignored there as on the exchange). A
hedge account keeps a long and a short side per symbol here: "tradeSide"
"open" adds to the side the order's "side" names ("buy": long), "close"
takes from that side (refused when it holds less); market orders fill at
the symbol's last trade price, limit orders rest and never fill.
Plan orders ("place-plan-order", futures and spot) and position stop-losses
("place-tpsl-order", planType "pos_loss", whole position; "holdSide" must be
"long"/"short" on a hedge account and "buy"/"sell" on a one-way one, and the
side must hold a position, else 40019) rest in the dialect's own lists and
never trigger. Cancels of plan orders and batch cancels ("orderIdList", at
most 50) answer {"successList": [...], "failureList": [{"orderId",
"clientOid", "errorMsg", "errorCode"}]} with code "00000" even when orders
failed, as the exchange does.
Own fills: GET /api/v2/spot/trade/fills?symbol&startTime and
/api/v2/mix/order/fills?symbol&productType&startTime give the account
model's fills of spot or futures orders, newest first, in the documented
fields (the fee negative in "feeDetail"."totalFee", a futures
"totalDeductionFee" of "0" as the exchange sends it beside a real fee).
Futures symbols are the account model's symbols; those ending in "PERP" or
"USDC" are USDC-FUTURES, the others USDT-FUTURES (USDC accounts hold no
money here). Spot orders share the account model; the dialect tells them
from futures orders by the ids it placed. The spot account shows USDT
(available, frozen: the rest of the equity) and each long position's base
coin. Unsigned: GET /api/v2/public/time, /api/v2/mix/market/contracts,
/api/v2/spot/public/symbols (BTCUSDT: maxLever 125, price band 5 %; other
symbols: no band).

The private stream (ws_role.py hands it the path "/v2/ws/private"): "ping"
gets "pong"; {"op": "login", "args": [{"apiKey", "passphrase",
"timestamp" (seconds), "sign" (Base64 HMAC-SHA256 of timestamp +
"GET/user/verify")}]} gets {"event": "login", "code": 0, "msg": ""} or
{"event": "error", "code": 30005, "msg": "Invalid sign"}; {"op":
"subscribe", "args": [...]} after a login gets one {"event": "subscribe",
"arg"} per argument (before it: the error 30004 "User needs to log in");
while "orders" is subscribed, stream_pushes() gives the account's order
changes as {"action": "snapshot", "arg": {"instType", "channel": "orders",
"instId": "default"}, "data": [ORDER], "ts"} ("status" live, filled or
cancelled).
"""
import base64
import hashlib
import hmac
import json
import urllib.parse

PREFIX = "/api/v2/"
STREAM_PATH = "/v2/ws/private"
ROLE = None   # the private role's account model, set when it loads this module
WINDOW_MS = 30000

_WORDS = {   # the account model's refusals in the exchange's words
    -2019: ("40762", "The order amount exceeds the balance"),
    -2011: ("40768", "Order does not exist"),
    -2022: ("22002", "No position to close"),
    -4028: ("40797", "Exceeded the maximum settable leverage"),
    -1102: ("40019", "Parameter verification failed"),
    -1013: ("40808", "No last price"),
    -1000: ("40404", "Request URL NOT FOUND"),
}
_UNILATERAL = "The order type for unilateral position must also be the unilateral position type."


def owns(path):
    return path.startswith(PREFIX)


def account_of(headers):
    """The account a request names: "X-Account", else its API key."""
    return headers.get("X-Account") or headers.get("ACCESS-KEY") or "main"


def _refuse(role, code, msg):
    raise role.Refusal(400, code, msg)


def _envelope(role, data):
    return 200, {"code": "00000", "msg": "success", "requestTime": role.now_ms(), "data": data}


def _state(a):
    """The dialect's own state of an account."""
    if not hasattr(a, "bg"):
        setup = getattr(a, "setup", {}) or {}
        a.bg = {"mode": setup.get("bitget_mode", "one_way_mode"), "hedge": {}, "orders": [], "plans": [],
                "tpsl": [], "spot_plans": [], "spot_ids": set()}
    return a.bg


def _product(symbol):
    return "USDC-FUTURES" if symbol.endswith(("PERP", "USDC")) else "USDT-FUTURES"


def _check(role, method, path, query, body, headers, account):
    a = role.account(account)
    if not headers.get("ACCESS-KEY"):
        _refuse(role, "40006", "Invalid ACCESS_KEY")
    want_pass = str((getattr(a, "setup", {}) or {}).get("passphrase", ""))
    got_pass = headers.get("ACCESS-PASSPHRASE") or ""
    if not got_pass or (want_pass and got_pass != want_pass):
        _refuse(role, "40012", "apikey/password is incorrect")
    ts = headers.get("ACCESS-TIMESTAMP") or ""
    text = ts + method + path + ("?" + query if query else "") + body
    want = base64.b64encode(hmac.new(a.secret.encode(), text.encode(), hashlib.sha256).digest()).decode()
    if not hmac.compare_digest(want, headers.get("ACCESS-SIGN") or ""):
        _refuse(role, "40009", "sign signature error")
    try:
        t = int(ts)
    except ValueError:
        _refuse(role, "40008", "Request timestamp expired")
    if abs(t - role.server_ms()) > WINDOW_MS:
        _refuse(role, "40008", "Request timestamp expired")
    return a


def serve(role, method, path, query, body, headers, account):
    """(status, reply object) of one request, or raises role.Refusal. Called under the role's lock."""
    try:
        return _serve(role, method, path, query, body, headers, account)
    except role.Refusal as e:
        if e.code in _WORDS:
            code, msg = _WORDS[e.code]
            raise role.Refusal(400, code, msg)
        raise


def _field(role, q, name, choices=None):
    v = q.get(name)
    if not isinstance(v, str) or not v or (choices and v not in choices):
        _refuse(role, "40019", "Parameter " + name + " error")
    return v


def _dec(role, q, name):
    try:
        d = role.dec(_field(role, q, name))
    except Exception:
        _refuse(role, "40019", "Parameter " + name + " error")
    if not d.is_finite() or d <= 0:
        _refuse(role, "40019", "Parameter " + name + " error")
    return d


def _mark(role, a, symbol):
    m = a.marks.get(symbol)
    if m is None:
        raise role.Refusal(400, -1013, "no last price")
    return m


def _side(hedge, symbol, name):
    return hedge.setdefault(symbol, {"long": [role_zero(), None], "short": [role_zero(), None]})[name]


def role_zero():
    from decimal import Decimal
    return Decimal(0)


def _hedge_fill(role, a, st, symbol, side, trade_side, size, price):
    """Moves a hedge account's side; raises when a close finds too little."""
    held = _side(st["hedge"], symbol, "long" if side == "buy" else "short")
    if trade_side == "close":
        if held[0] < size:
            _refuse(role, "22002", "No position to close")
        sign = 1 if side == "buy" else -1
        a.balance += (price - held[1]) * size * sign
        held[0] -= size
        if held[0] == 0:
            held[1] = None
    else:
        held[1] = price if held[0] == 0 else (held[1] * held[0] + price * size) / (held[0] + size)
        held[0] += size


def _hedge_upnl(a, st):
    total = role_zero()
    for symbol, sides in st["hedge"].items():
        mark = a.marks.get(symbol)
        if mark is None:
            continue
        for name, (qty, entry) in sides.items():
            if qty:
                total += (mark - entry) * qty * (1 if name == "long" else -1)
    return total


def _positions(role, a, st, symbol=None, product=None):
    """Position entries in the exchange's shape."""
    out = []

    def entry(sym, hold, qty, entry_price, liq, mark, upnl):
        out.append({"marginCoin": "USDC" if _product(sym) == "USDC-FUTURES" else "USDT", "symbol": sym,
                    "holdSide": hold, "openDelegateSize": "0", "marginSize": "0", "available": role.text(qty),
                    "locked": "0", "total": role.text(qty), "leverage": str(a.leverage(sym)),
                    "achievedProfits": "0", "openPriceAvg": role.text(entry_price), "marginMode": "crossed",
                    "posMode": st["mode"], "unrealizedPL": role.text(upnl),
                    "liquidationPrice": liq or "0", "markPrice": role.text(mark) if mark is not None else "",
                    "cTime": str(role.now_ms())})

    if st["mode"] == "hedge_mode":
        for sym in sorted(st["hedge"]):
            if (symbol and sym != symbol) or (product and _product(sym) != product):
                continue
            mark = a.marks.get(sym)
            for hold in ("long", "short"):
                qty, e = st["hedge"][sym][hold]
                if qty:
                    upnl = (mark - e) * qty * (1 if hold == "long" else -1) if mark is not None else 0
                    entry(sym, hold, qty, e, None, mark, upnl)
        return out
    for sym in ([symbol] if symbol else sorted(a.pos)):
        if product and _product(sym) != product:
            continue
        p = a.position_of(sym)
        qty, e = a.pos.get(sym, [role_zero(), None])
        if not qty:
            continue
        mark = a.marks.get(sym)
        upnl = (mark - e) * qty if mark is not None else 0
        entry(sym, "long" if qty > 0 else "short", abs(qty), e, p["liquidation"], mark, upnl)
    return out


def _order_json(o, st, trade_side=None, pos_side="net"):
    side = o["side"].lower()
    return {"symbol": o["symbol"], "size": role_text_of(o["qty"]), "orderId": o["id"], "clientOid": o["clientId"],
            "baseVolume": "0", "fee": "", "price": role_text_of(o["price"]), "priceAvg": "", "status": "live",
            "side": side, "force": "gtc", "totalProfits": "0", "posSide": pos_side,
            "marginCoin": "USDC" if _product(o["symbol"]) == "USDC-FUTURES" else "USDT", "quoteVolume": "0",
            "leverage": "10", "marginMode": "crossed", "enterPointSource": "api",
            "tradeSide": trade_side or (side + "_single"), "posMode": st["mode"],
            "orderType": o["type"].lower(), "orderSource": "normal", "cTime": str(o["time"]), "uTime": str(o["time"])}


def role_text_of(d):
    if d is None:
        return ""
    t = format(d.normalize(), "f")
    return "0" if t in ("-0", "") else t


def _plan_json(p, st):
    return {"planType": p["planType"], "symbol": p["symbol"], "size": p["size"], "orderId": p["id"],
            "clientOid": "", "price": "", "callbackRatio": "", "triggerPrice": p["triggerPrice"],
            "triggerType": "fill_price", "planStatus": "live", "side": p["side"], "posSide": p.get("posSide", "net"),
            "holdSide": p.get("holdSide", ""), "marginCoin": "USDT", "marginMode": "crossed",
            "enterPointSource": "api", "tradeSide": p.get("tradeSide", ""), "posMode": st["mode"],
            "orderType": "market", "orderSource": "normal", "cTime": str(p["time"]), "uTime": ""}


def _cancel_lists(ids, lists):
    """(cancelled ids, unknown ids): each id taken from the first list holding it."""
    success, failure = [], []
    for oid in ids:
        found = next(((lst, item) for lst in lists for item in lst if item["id"] == oid), None)
        if found:
            found[0].remove(found[1])
            success.append(oid)
        else:
            failure.append(oid)
    return success, failure


def _lists_reply(success, failure):
    return {"successList": [{"orderId": i, "clientOid": ""} for i in success],
            "failureList": [{"orderId": i, "clientOid": "", "errorMsg": "Order does not exist",
                             "errorCode": "40768"} for i in failure]}


def _id_list(role, q, limit=None):
    lst = q.get("orderIdList")
    if not isinstance(lst, list) or not lst or (limit and len(lst) > limit):
        _refuse(role, "40019", "Parameter orderIdList error")
    out = []
    for item in lst:
        if not isinstance(item, dict) or not isinstance(item.get("orderId"), str):
            _refuse(role, "40019", "Parameter orderIdList error")
        out.append(item["orderId"])
    return out


def _serve(role, method, path, query, body, headers, account):
    qs = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    if method == "GET" and path == "/api/v2/public/time":
        return _envelope(role, {"serverTime": str(role.server_ms())})
    if method == "GET" and path == "/api/v2/mix/market/contracts":
        sym = qs.get("symbol", "")
        band = "0.05" if sym == "BTCUSDT" else "0"
        return _envelope(role, [{"symbol": sym, "baseCoin": sym[:-4], "quoteCoin": sym[-4:], "maxLever": "125",
                                 "minLever": "1", "buyLimitPriceRatio": band, "sellLimitPriceRatio": band,
                                 "symbolStatus": "normal", "symbolType": "perpetual"}] if sym else [])
    if method == "GET" and path == "/api/v2/spot/public/symbols":
        sym = qs.get("symbol", "")
        band = "0.05" if sym == "BTCUSDT" else "0"
        return _envelope(role, [{"symbol": sym, "status": "online", "buyLimitPriceRatio": band,
                                 "sellLimitPriceRatio": band}] if sym else [])
    a = _check(role, method, path, query, body, headers, account)
    st = _state(a)
    q = {}
    if method == "POST":
        try:
            q = json.loads(body) if body else {}
        except ValueError:
            q = None
        if not isinstance(q, dict):
            _refuse(role, "40019", "Parameter body error")

    def api(m, p, b=None, query_text=""):
        return role.api(m, p, query_text, b, account)

    hedge = st["mode"] == "hedge_mode"
    spot_ids = st["spot_ids"]

    def fills(spot):
        """The model's fills of the query's symbol from "startTime" on, newest first, of one market kind."""
        sym = qs.get("symbol", "")
        rows = api("GET", "/api/fills", None, "symbol=" + urllib.parse.quote(sym) + "&since=" +
                   (qs.get("startTime") or "0"))["fills"]
        return [f for f in reversed(rows) if (f["orderId"] in spot_ids) == spot]

    if path == "/api/v2/spot/trade/fills" and method == "GET":
        return _envelope(role, [
            {"userId": account, "symbol": f["symbol"], "orderId": f["orderId"], "tradeId": f["id"],
             "orderType": "limit", "side": f["side"].lower(), "priceAvg": f["price"], "size": f["qty"],
             "amount": role.text(role.dec(f["price"]) * role.dec(f["qty"])),
             "feeDetail": {"deduction": "no", "feeCoin": "USDT", "totalDeductionFee": "",
                           "totalFee": role.text(-role.dec(f["fee"]))},
             "tradeScope": "taker", "cTime": str(f["time"]), "uTime": str(f["time"])} for f in fills(True)])
    if path == "/api/v2/mix/order/fills" and method == "GET":
        rows = [{"tradeId": f["id"], "symbol": f["symbol"].lower(), "orderId": f["orderId"], "price": f["price"],
                 "baseVolume": f["qty"], "feeDetail": [{"deduction": "no", "feeCoin": "USDT",
                                                        "totalDeductionFee": "0",
                                                        "totalFee": role.text(-role.dec(f["fee"]))}],
                 "side": f["side"].lower(), "quoteVolume": role.text(role.dec(f["price"]) * role.dec(f["qty"])),
                 "profit": "0", "enterPointSource": "api",
                 "tradeSide": "buy_single" if f["side"] == "BUY" else "sell_single",
                 "posMode": st["mode"], "tradeScope": "taker", "cTime": str(f["time"])} for f in fills(False)]
        return _envelope(role, {"fillList": rows or None, "endId": rows[-1]["tradeId"] if rows else ""})

    # ---- futures -------------------------------------------------------------
    if path == "/api/v2/mix/account/accounts" and method == "GET":
        if qs.get("productType") == "USDC-FUTURES":
            return _envelope(role, [])
        bal = api("GET", "/api/balance")
        eq = role.dec(bal["equity"]) + _hedge_upnl(a, st)
        avail = role.dec(bal["available"]) + _hedge_upnl(a, st)
        return _envelope(role, [{"marginCoin": "USDT", "locked": "0", "available": role.text(avail),
                                 "crossedMaxAvailable": role.text(avail), "isolatedMaxAvailable": role.text(avail),
                                 "maxTransferOut": role.text(avail), "accountEquity": role.text(eq),
                                 "usdtEquity": role.text(eq), "btcEquity": "0", "crossedRiskRate": "0",
                                 "unrealizedPL": "", "coupon": "0"}])
    if path == "/api/v2/mix/account/account" and method == "GET":
        sym = _field(role, qs, "symbol")
        lev = str(a.leverage(sym))
        return _envelope(role, {"marginCoin": qs.get("marginCoin", "USDT"), "marginMode": "crossed",
                                "crossedMarginLeverage": lev, "isolatedLongLever": lev, "isolatedShortLever": lev,
                                "posMode": st["mode"]})
    if path == "/api/v2/mix/account/set-leverage" and method == "POST":
        r = api("POST", "/api/leverage", {"symbol": _field(role, q, "symbol"), "leverage": q.get("leverage")})
        lev = str(r["leverage"])
        return _envelope(role, {"symbol": r["symbol"], "marginCoin": q.get("marginCoin"), "longLeverage": lev,
                                "shortLeverage": lev, "crossMarginLeverage": lev, "marginMode": "crossed"})
    if path == "/api/v2/mix/account/set-position-mode" and method == "POST":
        mode = _field(role, q, "posMode", ("one_way_mode", "hedge_mode"))
        busy = a.pos or [o for o in a.orders if o["id"] not in spot_ids] or st["orders"] or st["plans"] or \
            any(side[0] for sides in st["hedge"].values() for side in sides.values())
        if busy and mode != st["mode"]:
            _refuse(role, "40920", "Position or order exists, the position mode cannot be changed")
        st["mode"] = mode
        return _envelope(role, {"posMode": mode})
    if path == "/api/v2/mix/position/single-position" and method == "GET":
        return _envelope(role, _positions(role, a, st, symbol=_field(role, qs, "symbol")))
    if path == "/api/v2/mix/position/all-position" and method == "GET":
        return _envelope(role, _positions(role, a, st, product=_field(role, qs, "productType")))
    if path in ("/api/v2/mix/order/place-order", "/api/v2/mix/order/place-plan-order") and method == "POST":
        sym = _field(role, q, "symbol")
        side = _field(role, q, "side", ("buy", "sell"))
        size = _dec(role, q, "size")
        trade_side = q.get("tradeSide")
        if hedge and trade_side not in ("open", "close"):
            _refuse(role, "40774", _UNILATERAL)
        if path.endswith("place-plan-order"):
            _field(role, q, "planType", ("normal_plan",))
            trigger = _dec(role, q, "triggerPrice")
            if hedge and trade_side == "close":
                held = _side(st["hedge"], sym, "long" if side == "buy" else "short")
                if held[0] < size:
                    _refuse(role, "22002", "No position to close")
            plan = {"id": role.new_id(), "symbol": sym, "side": side, "size": role.text(size),
                    "triggerPrice": role.text(trigger), "planType": "normal_plan", "time": role.now_ms(),
                    "tradeSide": trade_side if hedge else side + "_single",
                    "reduceOnly": not hedge and q.get("reduceOnly") == "YES"}
            st["plans"].append(plan)
            return _envelope(role, {"orderId": plan["id"], "clientOid": ""})
        kind = _field(role, q, "orderType", ("limit", "market"))
        if not hedge:
            order = {"symbol": sym, "side": side.upper(), "type": kind.upper(), "qty": role.text(size),
                     "reduceOnly": q.get("reduceOnly") == "YES"}
            if kind == "limit":
                order["price"] = role.text(_dec(role, q, "price"))
            o = api("POST", "/api/order", order)
            return _envelope(role, {"orderId": o["id"], "clientOid": o["clientId"] or ("bg" + o["id"])})
        if kind == "market":
            _hedge_fill(role, a, st, sym, side, trade_side, size, _mark(role, a, sym))
            return _envelope(role, {"orderId": role.new_id(), "clientOid": ""})
        if trade_side == "close" and _side(st["hedge"], sym, "long" if side == "buy" else "short")[0] < size:
            _refuse(role, "22002", "No position to close")
        o = {"id": role.new_id(), "clientId": "", "symbol": sym, "side": side.upper(), "type": "LIMIT",
             "price": _dec(role, q, "price"), "qty": size, "reduceOnly": False, "status": "NEW",
             "time": role.now_ms(), "tradeSide": trade_side}
        st["orders"].append(o)
        return _envelope(role, {"orderId": o["id"], "clientOid": ""})
    if path == "/api/v2/mix/order/place-tpsl-order" and method == "POST":
        sym = _field(role, q, "symbol")
        _field(role, q, "planType", ("pos_loss",))
        trigger = _dec(role, q, "triggerPrice")
        hold = _field(role, q, "holdSide", ("long", "short") if hedge else ("buy", "sell"))
        if hedge:
            held = _side(st["hedge"], sym, hold)[0] > 0
        else:
            net = a.pos.get(sym, [role_zero(), None])[0]
            held = net > 0 if hold == "buy" else net < 0
        if not held:
            _refuse(role, "40019", "Parameter holdSide error")
        long_side = hold in ("long", "buy")
        # The listing names the position's side, as the exchange lists a stop-loss.
        stop = {"id": role.new_id(), "symbol": sym, "side": "buy" if long_side else "sell", "size": "",
                "triggerPrice": role.text(trigger), "planType": "pos_loss", "time": role.now_ms(),
                "holdSide": hold, "posSide": ("long" if long_side else "short") if hedge else "net"}
        st["tpsl"].append(stop)
        return _envelope(role, {"orderId": stop["id"], "clientOid": ""})
    if path == "/api/v2/mix/order/orders-pending" and method == "GET":
        sym, product = qs.get("symbol"), qs.get("productType")
        rows = []
        for o in a.orders:
            if o["id"] in spot_ids or (sym and o["symbol"] != sym) or (product and _product(o["symbol"]) != product):
                continue
            rows.append(_order_json(o, st))
        for o in st["orders"]:
            if (sym and o["symbol"] != sym) or (product and _product(o["symbol"]) != product):
                continue
            pos_side = ("long" if o["side"] == "BUY" else "short")
            rows.append(_order_json(o, st, o["tradeSide"], pos_side))
        return _envelope(role, {"entrustedList": rows or None, "endId": rows[-1]["orderId"] if rows else ""})
    if path == "/api/v2/mix/order/orders-plan-pending" and method == "GET":
        kind = _field(role, qs, "planType", ("normal_plan", "profit_loss"))
        sym, product = qs.get("symbol"), qs.get("productType")
        rows = [_plan_json(p, st) for p in (st["plans"] if kind == "normal_plan" else st["tpsl"])
                if (not sym or p["symbol"] == sym) and (not product or _product(p["symbol"]) == product)]
        return _envelope(role, {"entrustedList": rows or None, "endId": rows[-1]["orderId"] if rows else ""})
    if path == "/api/v2/mix/order/cancel-order" and method == "POST":
        oid = _field(role, q, "orderId")
        for o in st["orders"]:
            if o["id"] == oid:
                st["orders"].remove(o)
                return _envelope(role, {"orderId": oid, "clientOid": ""})
        if oid in spot_ids:
            _refuse(role, "40768", "Order does not exist")
        api("POST", "/api/cancel", {"symbol": _field(role, q, "symbol"), "id": oid})
        return _envelope(role, {"orderId": oid, "clientOid": ""})
    if path == "/api/v2/mix/order/cancel-plan-order" and method == "POST":
        ids = _id_list(role, q)
        lists = [st["tpsl"]] if q.get("planType") == "profit_loss" else [st["plans"]]
        success, failure = _cancel_lists(ids, lists)
        return _envelope(role, _lists_reply(success, failure))
    if path == "/api/v2/mix/order/batch-cancel-orders" and method == "POST":
        sym = _field(role, q, "symbol")
        success, failure = [], []
        for oid in _id_list(role, q, 50):
            hedged = [o for o in st["orders"] if o["id"] == oid]
            if hedged:
                st["orders"].remove(hedged[0])
                success.append(oid)
                continue
            try:
                if oid in spot_ids:
                    raise role.Refusal(400, -2011, "order not found")
                api("POST", "/api/cancel", {"symbol": sym, "id": oid})
                success.append(oid)
            except role.Refusal:
                failure.append(oid)
        return _envelope(role, _lists_reply(success, failure))

    # ---- spot ----------------------------------------------------------------
    if path == "/api/v2/spot/account/assets" and method == "GET":
        bal = api("GET", "/api/balance")
        eq, free = role.dec(bal["equity"]), role.dec(bal["available"])
        rows = [{"coin": "USDT", "available": role.text(free), "frozen": role.text(eq - free), "locked": "0",
                 "limitAvailable": "0", "uTime": str(role.now_ms())}]
        for sym in sorted(a.pos):
            qty = a.pos[sym][0]
            if qty > 0 and sym.endswith("USDT"):
                rows.append({"coin": sym[:-4], "available": role.text(qty), "frozen": "0", "locked": "0",
                             "limitAvailable": "0", "uTime": str(role.now_ms())})
        coin = qs.get("coin")
        return _envelope(role, [r for r in rows if not coin or r["coin"] == coin])
    if path == "/api/v2/spot/trade/place-order" and method == "POST":
        sym = _field(role, q, "symbol")
        side = _field(role, q, "side", ("buy", "sell"))
        kind = _field(role, q, "orderType", ("limit", "market"))
        size = _dec(role, q, "size")
        order = {"symbol": sym, "side": side.upper(), "type": kind.upper()}
        if kind == "limit":
            order["price"] = role.text(_dec(role, q, "price"))
            order["qty"] = role.text(size)
        elif side == "buy":   # a market buy names the quote money to spend
            order["qty"] = role.text(size / _mark(role, a, sym))
        else:
            order["qty"] = role.text(size)
        o = api("POST", "/api/order", order)
        spot_ids.add(o["id"])
        return _envelope(role, {"orderId": o["id"], "clientOid": "bg" + o["id"]})
    if path == "/api/v2/spot/trade/unfilled-orders" and method == "GET":
        sym = qs.get("symbol")
        return _envelope(role, [
            {"userId": account, "symbol": o["symbol"], "orderId": o["id"], "clientOid": "bg" + o["id"],
             "priceAvg": role.text(o["price"]), "size": role.text(o["qty"]), "orderType": "limit",
             "side": o["side"].lower(), "status": "live", "basePrice": "0", "baseVolume": "0", "quoteVolume": "0",
             "enterPointSource": "API", "cTime": str(o["time"]), "uTime": str(o["time"]), "orderSource": "normal"}
            for o in a.orders if o["id"] in spot_ids and (not sym or o["symbol"] == sym)])
    if path == "/api/v2/spot/trade/cancel-order" and method == "POST":
        oid = _field(role, q, "orderId")
        if oid not in spot_ids:
            _refuse(role, "40768", "Order does not exist")
        api("POST", "/api/cancel", {"symbol": _field(role, q, "symbol"), "id": oid})
        return _envelope(role, {"orderId": oid, "clientOid": "bg" + oid})
    if path == "/api/v2/spot/trade/cancel-symbol-order" and method == "POST":
        sym = _field(role, q, "symbol")
        for o in [o for o in a.orders if o["id"] in spot_ids and o["symbol"] == sym]:
            api("POST", "/api/cancel", {"symbol": sym, "id": o["id"]})
        return _envelope(role, {"symbol": sym})
    if path == "/api/v2/spot/trade/place-plan-order" and method == "POST":
        sym = _field(role, q, "symbol")
        side = _field(role, q, "side", ("buy", "sell"))
        trigger = _dec(role, q, "triggerPrice")
        _field(role, q, "planType", ("amount", "total"))
        size = _dec(role, q, "size")
        plan = {"id": role.new_id(), "symbol": sym, "side": side, "size": role.text(size),
                "triggerPrice": role.text(trigger), "executePrice": q.get("executePrice", ""), "planType": "amount",
                "time": role.now_ms()}
        st["spot_plans"].append(plan)
        return _envelope(role, {"orderId": plan["id"], "clientOid": ""})
    if path == "/api/v2/spot/trade/current-plan-order" and method == "GET":
        sym = qs.get("symbol")
        rows = [{"orderId": p["id"], "clientOid": "", "symbol": p["symbol"], "triggerPrice": p["triggerPrice"],
                 "orderType": "limit", "executePrice": p["executePrice"], "planType": p["planType"],
                 "size": p["size"], "status": "live", "side": p["side"], "triggerType": "fill_price",
                 "enterPointSource": "API", "cTime": str(p["time"]), "uTime": str(p["time"])}
                for p in st["spot_plans"] if not sym or p["symbol"] == sym]
        return _envelope(role, {"nextFlag": False, "idLessThan": "", "orderList": rows})
    if path == "/api/v2/spot/trade/cancel-plan-order" and method == "POST":
        oid = _field(role, q, "orderId")
        for p in st["spot_plans"]:
            if p["id"] == oid:
                st["spot_plans"].remove(p)
                return _envelope(role, {"result": "success"})
        _refuse(role, "40768", "Order does not exist")
    _refuse(role, "40404", "Request URL NOT FOUND")


# ---- the private stream -------------------------------------------------------

def owns_stream(path):
    return path == STREAM_PATH


def stream_reply(conn, text):
    """The reply texts of one private-stream message (a list, maybe empty)."""
    role = ROLE
    if text == "ping":
        return ["pong"]
    try:
        m = json.loads(text)
    except ValueError:
        return [json.dumps({"event": "error", "code": 30001, "msg": "Illegal request"})]
    if not isinstance(m, dict):
        return []
    args = [x for x in (m.get("args") if isinstance(m.get("args"), list) else []) if isinstance(x, dict)]
    if m.get("op") == "login":
        arg = args[0] if args else {}
        account = str(arg.get("apiKey", ""))
        ts = str(arg.get("timestamp", ""))
        with role.lock:
            a = role.account(account)
            want_pass = str((a.setup or {}).get("passphrase", ""))
            good = (ts.isdigit() and abs(int(ts) * 1000 - role.server_ms()) <= WINDOW_MS and
                    str(arg.get("passphrase", "")) == want_pass and hmac.compare_digest(
                        base64.b64encode(hmac.new(a.secret.encode(), (ts + "GET/user/verify").encode(),
                                                  hashlib.sha256).digest()).decode(), str(arg.get("sign", ""))))
        conn["account"] = account if good else None
        reply = {"event": "login", "code": 0, "msg": ""} if good else \
            {"event": "error", "code": 30005, "msg": "Invalid sign"}
        return [json.dumps(reply, separators=(",", ":"))]
    if m.get("op") == "subscribe":
        if not conn.get("account"):
            return [json.dumps({"event": "error", "code": 30004, "msg": "User needs to log in"})]
        conn.setdefault("subs", []).extend(args)
        return [json.dumps({"event": "subscribe", "arg": x}, separators=(",", ":")) for x in args]
    return []


def stream_pushes(conn):
    """The order pushes due on a logged-in private-stream connection."""
    role = ROLE
    account = conn.get("account")
    kinds = [x.get("instType") for x in conn.get("subs", []) if x.get("channel") == "orders"]
    if not account or not kinds:
        return []
    with role.lock:
        now = role.now_ms()
        changes = role.order_changes(account, conn.setdefault("seen", {}))
    out = []
    for status, o, f in changes:
        kind = "SPOT" if "SPOT" in kinds else _product(o["symbol"])   # a spot stream reports spot orders
        item = {"instId": o["symbol"], "orderId": str(o["id"]), "clientOid": o.get("clientId") or "",
                "size": o["qty"], "price": o["price"] or "0", "side": o["side"].lower(),
                "orderType": o["type"].lower(), "force": "gtc", "posSide": "net", "tradeSide": "open",
                "status": {"NEW": "live", "FILLED": "filled", "CANCELED": "cancelled"}[status],
                "accBaseVolume": f["qty"] if f else "0", "fillPrice": f["price"] if f else "0",
                "priceAvg": f["price"] if f else "0", "cTime": str(o.get("time", now)), "uTime": str(now)}
        out.append(json.dumps({"action": "snapshot", "arg": {"instType": kind, "channel": "orders",
                                                             "instId": "default"},
                               "data": [item], "ts": now}, separators=(",", ":")))
    return out
