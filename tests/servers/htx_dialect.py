"""HTX's signed REST dialect (spot "/v1/..." and USDT linear swaps
"/linear-swap-api/...") on the private role's accounts.

private_role.py hands every request whose path starts with "/v1/" or
"/linear-swap-api/" to serve() (no other dialect uses these prefixes: the
role's own paths and Binance's, KuCoin's, OKX's, Bitget's and Gate's start
with "/api/", Bybit's with "/v5/", Kraken's with "/0/private/", Poloniex's
are "/timestamp", "/orders..." and "/accounts/balances"). The query's
"AccessKeyId" names the account; the account's "secret" (POST /account) keys
the signature. As the exchange does (signature version 2), every request but
the time read carries AccessKeyId, SignatureMethod "HmacSHA256",
SignatureVersion "2", Timestamp (UTC "%Y-%m-%dT%H:%M:%S") and Signature in
its query; the text signed is recomputed here:
    METHOD "\n" HOST "\n" PATH "\n" the query's pairs but Signature, sorted by
    name then value, as name=value (values percent-encoded, "-._~" kept)
    joined by "&"
with HOST the exchange's own lower-case host of the path (clients reach this
port through the host map, so the Host header names the loopback):
"api.huobi.pro" for "/v1/...", "api.hbdm.com" for "/linear-swap-api/...".
Bodies are JSON and not signed. Every answer is HTTP 200; refusals take no
effect and answer, on spot {"status": "error", "err-code", "err-msg",
"data": null}, on swaps {"status": "error", "err_code", "err_msg", "ts"}:
    wrong or missing signature    "api-signature-not-valid" / 403
                                  "Signature not valid: Verification failure"
    Timestamp more than 10 s from the server clock
                                  "api-signature-not-valid" / 1017
                                  "Signature not valid: Timestamp for this request is too old"
The server clock is the machine's plus the role's skew (POST /skew).
    GET  /v1/common/timestamp            {"status": "ok", "data": ms} (unsigned)
Spot (symbols in lower case without a dash, "btcusdt"; base coin "btc"):
    GET  /v1/account/accounts            the account's "spot" account (an id of
                                         its own) and an "otc" one
    GET  /v1/account/accounts/<id>/balance
                                         "list": "usdt" "trade" (available) and
                                         "frozen" (held) rows, a "trade" row of
                                         the base coin of each long spot position
    POST /v1/order/orders/place {"account-id", "symbol", "type" buy-limit |
         sell-limit | buy-market (amount: quote money, the quantity is amount /
         last price) | sell-market, "amount", "price"}     "data": order id
    GET  /v1/order/openOrders?account-id=&symbol=          resting orders
    POST /v1/order/orders/<id>/submitcancel                "data": id, or
         "order-orderstate-error" "Incorrect order state" for an order not resting
    POST /v1/order/orders/batchCancelOpenOrders {"account-id", "symbol"}
                                         {"success-count", "failed-count", "next-id"}
    a wrong "account-id" is refused "account-frozen-account-not-exist"; a
    sell above the coin held "account-frozen-balance-insufficient-error".
    Spot symbols trade at leverage 1 in the account model.
Linear swaps (cross margin, one-way: "offset" "both"; contract sizes:
BTC-USDT 0.001, ETH-USDT 0.01, any other 1):
    POST .../v1/swap_cross_order {"contract_code", "volume" (whole contracts),
         "direction", "offset", "reduce_only", "lever_rate", "order_price_type"
         "limit" (with "price") | "optimal_20_ioc" (at the last price), "price"}
                                         {"order_id", "order_id_str"}; a
         "lever_rate" other than the contract's while it has a position or
         orders is refused 1045, an offset other than "both" 1067
    POST .../v1/swap_cross_cancel {"order_id", "contract_code"}
                                         "ok" with {"errors": [], "successes": id};
         an order not resting is refused INSIDE the "ok" reply: "errors":
         [{"order_id", "err_code": 1061, "err_msg": "This order doesnt exist."}]
    POST .../v1/swap_cross_cancelall {"contract_code"}
                                         {"errors": [], "successes": "id,id"};
         without orders refused 1051 "No orders to cancel."
    POST .../v1/swap_cross_switch_lever_rate {"contract_code", "lever_rate"}
    POST .../v1/swap_cross_position_info [{"contract_code"}]
                                         positions in contracts (no "contract_size",
                                         as the exchange's list has none)
    POST .../v1/swap_cross_openorders {"contract_code", "page_size" (at most 50)}
    POST .../v1/swap_cross_account_info {"margin_account": "USDT"}
    POST .../v3/unified_account_info     {"code": 200, "data": [USDT row]} for an
         account set up with "htx_unified": true, else {"code": 4002, "msg":
         "Non-unified account"}
"""
import base64
import datetime
import hashlib
import hmac
import json
import urllib.parse
import zlib

SPOT = "/v1/"
SWAP = "/linear-swap-api/"
HOSTS = {SPOT: "api.huobi.pro", SWAP: "api.hbdm.com"}
WINDOW_MS = 10000
_CT = {"BTC-USDT": "0.001", "ETH-USDT": "0.01"}


class _Htx(Exception):
    def __init__(self, code, msg):
        super().__init__(msg)
        self.code, self.msg = code, msg


def owns(path):
    return path.startswith(SPOT) or path.startswith(SWAP)


def account_of(query, default):
    for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True):
        if k == "AccessKeyId" and v:
            return v
    return default


def _quote(v):
    return urllib.parse.quote(v, safe="-_.~")


def sign_text(method, host, path, pairs):
    q = "&".join(k + "=" + _quote(v) for k, v in sorted((k, v) for k, v in pairs if v != ""))
    return method + "\n" + host + "\n" + path + "\n" + q


def _parse_time(text):
    try:
        t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    except (TypeError, ValueError):
        return None
    return int(t.timestamp() * 1000)


def _check(role, method, path, query, account, swap):
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    got = dict(pairs)
    bad = _Htx("api-signature-not-valid" if not swap else 403, "Signature not valid: Verification failure")
    if got.get("SignatureMethod") != "HmacSHA256" or got.get("SignatureVersion") != "2" or \
            not got.get("AccessKeyId") or "Signature" not in got:
        raise bad
    secret = role.account(account).secret.encode()
    text = sign_text(method, HOSTS[SWAP if swap else SPOT], path, [(k, v) for k, v in pairs if k != "Signature"])
    want = base64.b64encode(hmac.new(secret, text.encode(), hashlib.sha256).digest()).decode()
    if not hmac.compare_digest(want, got["Signature"]):
        raise bad
    t = _parse_time(got.get("Timestamp"))
    if t is None or abs(t - role.server_ms()) > WINDOW_MS:
        raise _Htx("api-signature-not-valid" if not swap else 1017,
                   "Signature not valid: Timestamp for this request is too old")


def _spot_id(account):
    return 10000000 + zlib.crc32(account.encode()) % 89999999


def _ct(role, code):
    return role.dec(_CT.get(code, "1"))


def _swap_symbol(s):
    return "-" in s


def serve(role, method, path, query, body_text, headers, account):
    """(status, reply object, refused) of one request. Called under the role's lock."""
    swap = path.startswith(SWAP)
    try:
        return 200, _serve(role, method, path, query, body_text, account, swap)
    except _Htx as e:
        if swap:
            return 200, {"status": "error", "err_code": e.code, "err_msg": e.msg, "ts": role.now_ms()}
        return 200, {"status": "error", "err-code": e.code, "err-msg": e.msg, "data": None}


def refused(obj):
    if obj.get("status") == "error" or obj.get("code") not in (None, 200, 0):
        return True
    data = obj.get("data")
    return isinstance(data, dict) and bool(data.get("errors"))


def _ok(role, data, swap=False):
    out = {"status": "ok", "data": data}
    if swap:
        out["ts"] = role.now_ms()
    return out


def _model(role, account, path, body, words):
    """The account model's request; its refusals in HTX's words."""
    try:
        return role.api("POST", path, "", body, account)
    except role.Refusal as e:
        code, msg = words.get(e.code, words.get(None, (e.code, e.msg)))
        raise _Htx(code, msg)


_SPOT_WORDS = {
    -2019: ("account-frozen-balance-insufficient-error", "trade account balance is not enough"),
    -2011: ("order-orderstate-error", "Incorrect order state"),
    -1013: ("order-value-min-error", "no last price"),
    None: ("invalid-parameter", "invalid parameter"),
}
_SWAP_WORDS = {
    -2019: (1047, "Insufficient margin available."),
    -2022: (1481, "Reduce-only order failed."),
    -2011: (1061, "This order doesnt exist."),
    -1013: (1014, "No last price."),
    -4028: (1037, "The leverage is invalid."),
    None: (1014, "Invalid parameter."),
}


def _serve(role, method, path, query, body_text, account, swap):
    if method == "GET" and path == "/v1/common/timestamp":
        return {"status": "ok", "data": role.server_ms()}
    _check(role, method, path, query, account, swap)
    try:
        body = json.loads(body_text) if body_text else {}
    except ValueError:
        raise _Htx(1014 if swap else "invalid-parameter", "invalid JSON body")
    if not isinstance(body, dict):
        body = {}
    a = role.account(account)
    q = dict(urllib.parse.parse_qsl(query))
    if swap:
        if method != "POST":
            raise _Htx(1014, "Invalid request method.")
        return _swap(role, a, account, path[len("/linear-swap-api"):], body)
    return _spot(role, a, account, method, path[len("/v1"):], q, body)


# ---- spot ---------------------------------------------------------------------

def _spot_order(role, o):
    return {"symbol": o["symbol"], "source": "api", "price": role.text(o["price"]),
            "created-at": o["time"], "amount": role.text(o["qty"]), "account-id": 0,
            "filled-cash-amount": "0.0", "client-order-id": "", "filled-amount": "0.0", "filled-fees": "0.0",
            "id": int(o["id"]), "state": "submitted", "type": o["side"].lower() + "-limit"}


def _account_id(body_or_query, account):
    if str(body_or_query.get("account-id", "")) != str(_spot_id(account)):
        raise _Htx("account-frozen-account-not-exist",
                   "account for id `" + str(body_or_query.get("account-id", "")) + "` does not exist")


def _spot(role, a, account, method, call, q, body):
    spot_id = _spot_id(account)
    if method == "GET" and call == "/account/accounts":
        return _ok(role, [{"id": spot_id, "type": "spot", "subtype": "", "state": "working"},
                          {"id": spot_id + 1, "type": "otc", "subtype": "", "state": "working"}])
    if method == "GET" and call == "/account/accounts/" + str(spot_id) + "/balance":
        eq, free = a.equity(), a.available()
        rows = [{"currency": "usdt", "type": "trade", "balance": role.text(free)},
                {"currency": "usdt", "type": "frozen", "balance": role.text(eq - free)}]
        for s in sorted(a.pos):
            qty = a.pos[s][0]
            if qty > 0 and not _swap_symbol(s) and s.endswith("usdt"):
                rows.append({"currency": s[:-4], "type": "trade", "balance": role.text(qty)})
        return _ok(role, {"id": spot_id, "type": "spot", "state": "working", "list": rows})
    if method == "GET" and call.startswith("/account/accounts/"):
        raise _Htx("account-frozen-account-not-exist", "account for id does not exist")
    if method == "GET" and call == "/order/openOrders":
        _account_id(q, account)
        sym = q.get("symbol")
        return _ok(role, [_spot_order(role, o) for o in a.orders if o["symbol"] == sym])
    if method != "POST":
        raise _Htx("invalid-parameter", "unknown request " + method + " " + call)
    if call == "/order/orders/place":
        _account_id(body, account)
        sym, kind = body.get("symbol"), body.get("type")
        if not isinstance(sym, str) or not sym or _swap_symbol(sym):
            raise _Htx("invalid-parameter", "invalid symbol")
        try:
            amount = role.dec(str(body.get("amount")))
        except Exception:
            raise _Htx("invalid-amount", "Paramemter `amount` is invalid.")
        if not amount.is_finite() or amount <= 0:
            raise _Htx("invalid-amount", "Paramemter `amount` is invalid.")
        a.lev[sym] = 1
        order = {"symbol": sym}
        if kind in ("buy-limit", "sell-limit"):
            order.update(side=kind.split("-")[0].upper(), type="LIMIT", price=body.get("price"), qty=str(amount))
        elif kind == "buy-market":
            mark = a.marks.get(sym)
            if mark is None:
                raise _Htx("order-value-min-error", "no last price")
            order.update(side="BUY", type="MARKET", qty=role.text(amount / mark))
        elif kind == "sell-market":
            order.update(side="SELL", type="MARKET", qty=str(amount))
        else:
            raise _Htx("invalid-parameter", "invalid type")
        if order["side"] == "SELL":
            held = a.pos.get(sym, [role.dec(0), None])[0]
            resting = sum(o["qty"] for o in a.orders if o["symbol"] == sym and o["side"] == "SELL")
            if held - resting < amount:
                raise _Htx("account-frozen-balance-insufficient-error", "trade account balance is not enough")
        o = _model(role, account, "/api/order", order, _SPOT_WORDS)
        return _ok(role, o["id"])
    if call == "/order/orders/batchCancelOpenOrders":
        _account_id(body, account)
        gone = [o for o in a.orders if o["symbol"] == body.get("symbol")]
        for o in gone:
            role.api("POST", "/api/cancel", "", {"symbol": o["symbol"], "id": o["id"]}, account)
        return _ok(role, {"success-count": len(gone), "failed-count": 0, "next-id": -1})
    if call.startswith("/order/orders/") and call.endswith("/submitcancel"):
        oid = call[len("/order/orders/"):-len("/submitcancel")]
        for o in a.orders:
            if o["id"] == oid and not _swap_symbol(o["symbol"]):
                role.api("POST", "/api/cancel", "", {"symbol": o["symbol"], "id": oid}, account)
                return _ok(role, oid)
        raise _Htx("order-orderstate-error", "Incorrect order state")
    raise _Htx("invalid-parameter", "unknown request " + method + " " + call)


# ---- linear swaps -------------------------------------------------------------

def _swap_order(role, a, o):
    ct = _ct(role, o["symbol"])
    return {"symbol": o["symbol"].split("-")[0], "contract_code": o["symbol"], "pair": o["symbol"],
            "business_type": "swap", "contract_type": "swap", "volume": int(o["qty"] / ct),
            "price": float(o["price"]), "order_price_type": "limit", "order_type": 1,
            "direction": o["side"].lower(), "offset": "both", "lever_rate": a.leverage(o["symbol"]),
            "order_id": int(o["id"]), "order_id_str": o["id"], "client_order_id": None, "created_at": o["time"],
            "trade_volume": 0, "trade_turnover": 0, "fee": 0, "trade_avg_price": None, "margin_frozen": 0,
            "profit": 0, "status": 3, "order_source": "api", "fee_asset": "USDT", "margin_asset": "USDT",
            "margin_account": "USDT", "margin_mode": "cross", "is_tpsl": 0, "real_profit": 0,
            "reduce_only": 1 if o["reduceOnly"] else 0}


def _int(v, name):
    if isinstance(v, bool) or not isinstance(v, int):
        raise _Htx(1014, "Invalid parameter: " + name)
    return v


def _code(body):
    code = body.get("contract_code")
    if not isinstance(code, str) or not _swap_symbol(code):
        raise _Htx(1014, "Contract code error.")
    return code


def _account_row(role, a):
    return {"margin_mode": "cross", "margin_account": "USDT", "margin_asset": "USDT",
            "margin_balance": float(a.equity()), "margin_static": float(a.balance),
            "margin_position": 0, "margin_frozen": 0, "profit_unreal": float(a.equity() - a.balance),
            "withdraw_available": float(a.available()), "risk_rate": None, "position_mode": "single_side",
            "contract_detail": []}


def _swap(role, a, account, call, body):
    if call == "/v3/unified_account_info":
        if not a.setup.get("htx_unified"):
            return {"code": 4002, "msg": "Non-unified account", "data": None, "ts": role.now_ms()}
        row = _account_row(role, a)
        return {"code": 200, "msg": "", "data": [row], "ts": role.now_ms()}
    if call == "/v1/swap_cross_account_info":
        if body.get("margin_account") not in (None, "USDT"):
            return _ok(role, [], True)
        return _ok(role, [_account_row(role, a)], True)
    if call == "/v1/swap_cross_position_info":
        want = body.get("contract_code")
        rows = []
        for s in sorted(a.pos):
            if not _swap_symbol(s) or (want and s != want):
                continue
            p = a.position_of(s)
            qty = role.dec(p["qty"])
            if qty == 0:
                continue
            mark = a.marks.get(s)
            entry = role.dec(p["entry"])
            rows.append({"symbol": s.split("-")[0], "contract_code": s, "volume": float(abs(qty) / _ct(role, s)),
                         "available": float(abs(qty) / _ct(role, s)), "frozen": 0,
                         "cost_open": float(entry), "cost_hold": float(entry),
                         "profit_unreal": float((mark - entry) * qty) if mark is not None else 0,
                         "lever_rate": a.leverage(s), "direction": "buy" if qty > 0 else "sell",
                         "last_price": float(mark) if mark is not None else None, "margin_asset": "USDT",
                         "margin_mode": "cross", "margin_account": "USDT", "contract_type": "swap",
                         "pair": s, "business_type": "swap", "position_mode": "single_side"})
        return _ok(role, rows, True)
    if call == "/v1/swap_cross_openorders":
        code = _code(body)
        size = body.get("page_size", 20)
        size = size if isinstance(size, int) and 1 <= size <= 50 else 20
        orders = [_swap_order(role, a, o) for o in a.orders if o["symbol"] == code]
        return _ok(role, {"orders": orders[:size], "total_page": max(1, (len(orders) + size - 1) // size),
                          "current_page": 1, "total_size": len(orders)}, True)
    if call == "/v1/swap_cross_order":
        code = _code(body)
        volume = _int(body.get("volume"), "volume")
        if volume <= 0:
            raise _Htx(1014, "Invalid parameter: volume")
        if body.get("offset") != "both":
            raise _Htx(1067, "The offset is invalid in one-way mode.")
        direction = body.get("direction")
        if direction not in ("buy", "sell"):
            raise _Htx(1014, "Invalid parameter: direction")
        lever = _int(body.get("lever_rate"), "lever_rate")
        busy = code in a.pos or any(o["symbol"] == code for o in a.orders)
        if busy and lever != a.leverage(code):
            raise _Htx(1045, "Unable to switch leverage due to current holdings or open orders.")
        if not busy:
            _model(role, account, "/api/leverage", {"symbol": code, "leverage": lever}, _SWAP_WORDS)
        kind = body.get("order_price_type")
        order = {"symbol": code, "side": direction.upper(), "qty": role.text(volume * _ct(role, code)),
                 "reduceOnly": _int(body.get("reduce_only", 0), "reduce_only") == 1}
        if kind == "limit":
            if body.get("price") is None:
                raise _Htx(1014, "Invalid parameter: price")
            order.update(type="LIMIT", price=body["price"])
        elif kind == "optimal_20_ioc":
            order.update(type="MARKET")
        else:
            raise _Htx(1014, "Invalid parameter: order_price_type")
        o = _model(role, account, "/api/order", order, _SWAP_WORDS)
        return _ok(role, {"order_id": int(o["id"]), "order_id_str": o["id"]}, True)
    if call == "/v1/swap_cross_cancel":
        code = _code(body)
        oid = str(body.get("order_id", ""))
        for o in a.orders:
            if o["id"] == oid and o["symbol"] == code:
                role.api("POST", "/api/cancel", "", {"symbol": code, "id": oid}, account)
                return _ok(role, {"errors": [], "successes": oid}, True)
        return _ok(role, {"errors": [{"order_id": oid, "err_code": 1061, "err_msg": "This order doesnt exist."}],
                          "successes": ""}, True)
    if call == "/v1/swap_cross_cancelall":
        code = _code(body)
        gone = [o for o in a.orders if o["symbol"] == code]
        if not gone:
            raise _Htx(1051, "No orders to cancel.")
        for o in gone:
            role.api("POST", "/api/cancel", "", {"symbol": code, "id": o["id"]}, account)
        return _ok(role, {"errors": [], "successes": ",".join(o["id"] for o in gone)}, True)
    if call == "/v1/swap_cross_switch_lever_rate":
        code = _code(body)
        lever = _int(body.get("lever_rate"), "lever_rate")
        if any(o["symbol"] == code for o in a.orders):
            raise _Htx(1045, "Unable to switch leverage due to current holdings or open orders.")
        r = _model(role, account, "/api/leverage", {"symbol": code, "leverage": lever}, _SWAP_WORDS)
        return _ok(role, {"contract_code": code, "lever_rate": r["leverage"], "margin_mode": "cross"}, True)
    raise _Htx(1014, "unknown request POST /linear-swap-api" + call)
