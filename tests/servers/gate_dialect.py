"""Gate's private REST dialect (API v4) and its order sockets on the private role's accounts.

private_role.py hands every request whose path starts with "/api/v4/" to
serve(). The API key (header "KEY") names the account; the account's
"secret" (set with POST /account) keys the signature. As the exchange does,
a signed request carries "KEY", "Timestamp" (seconds) and "SIGN", the
lower-case hex HMAC-SHA512 of
    method "\n" path "\n" query "\n" hex SHA-512 of the body "\n" Timestamp
(path with "/api/v4", query without "?"), recomputed here with hmac and
hashlib:
    wrong or missing signature   401 {"label": "INVALID_SIGNATURE", "message": "Signature mismatch"}
    Timestamp more than 60 s off the server clock
                                 400 {"label": "REQUEST_EXPIRED", "message":
                                      "gap between request Timestamp and server time exceeds 60"}
The server clock is the private role's (POST /skew). Unsigned:
    GET /spot/time                      {"server_time": ms}
    GET /futures/usdt/contracts/C       the contract: "quanto_multiplier",
                                        "leverage_max" (the account's, else 50),
                                        "order_price_deviate" "0.05"
    GET /spot/currency_pairs/P          the pair: "id", "base", "quote"
                                        (ETH_BTC also "trade_quotes" ["USDT","BTC"])
Spot (pairs "BTC_USDT"; the account model keeps them as "spot:" + pair, so
that they never meet the futures contract of the same name):
    GET    /spot/accounts[?currency=C]   USDT (available; locked: the rest of the
                                         equity) and the base coin of each long pair
    GET    /spot/orders?currency_pair=P&status=open    GET /spot/open_orders
    POST   /spot/orders (limit gtc; market ioc: a buy's "amount" is quote money)
    DELETE /spot/orders/ID?currency_pair=P   DELETE /spot/orders?currency_pair=P
    GET    /spot/price_orders?status=open&market=P   POST /spot/price_orders
    DELETE /spot/price_orders/ID   DELETE /spot/price_orders?market=P
    GET    /spot/my_trades?currency_pair=P[&from=s][&limit]   the account's fills, newest first
USDT futures (contracts "BTC_USDT" of 0.01 coin, "ETH_USDT" of 0.1, others of
1; sizes in whole signed contracts, the account model in coins):
    GET    /futures/usdt/accounts   /futures/usdt/positions[/C]
    POST   /futures/usdt/positions/C/leverage?leverage=0&cross_leverage_limit=N
    GET    /futures/usdt/orders?contract=C&status=open   POST /futures/usdt/orders
           ("price" "0" with "tif" "ioc": a market order)
    DELETE /futures/usdt/orders/ID   DELETE /futures/usdt/orders?contract=C
    GET    /futures/usdt/price_orders?status=open&contract=C   POST /futures/usdt/price_orders
           ("initial" with "close" true and "size" 0: closes the whole position)
    DELETE /futures/usdt/price_orders/ID   DELETE /futures/usdt/price_orders?contract=C
    GET    /futures/usdt/my_trades_timerange?contract=C[&from=s][&limit]   the fills, "size"
           signed in contracts, "create_time" in seconds with a fraction
("from" is whole seconds, so fills of the start's second come back too.)
Price-triggered orders rest in the dialect's own lists of the account and
never fire. Replies take the field names and shapes of the exchange's
documented replies; refusals answer {"label", "message"} with the model's
status (BALANCE_NOT_ENOUGH, ORDER_NOT_FOUND, REDUCE_ONLY_FAIL,
INVALID_PARAM_VALUE, ...).

The order sockets (ws_role.py hands them the paths "/ws/v4/" (spot) and
"/v4/ws/usdt" (futures) unless a replay is registered on the path; as the
spot socket shares the REST host, ws_role.py passes the signed REST requests
it gets on to the private role, see signed_head):
{"time", "channel", "event": "api", "payload": {...}} with the channels
    spot.login / futures.login   payload "api_key", "timestamp", "signature"
        (hex HMAC-SHA512 of "api\n" + channel + "\n\n" + timestamp), "req_id";
        answered {"request_id", "ack": false, "header": {"status": "200", ...},
        "data": {"result": {...}}} or status "401" with "data" "errs"
        {"label", "message"}. An account whose name starts with "nologin" is
        always refused ("INVALID_KEY").
    spot.order_place / futures.order_place   payload "req_id", "req_param" (the REST body)
    spot.order_cancel / futures.order_cancel   req_param "order_id" (and "currency_pair")
        Only after a login; each is answered first by an acknowledgement
        ("ack": true, the request echoed), then by the reply ("ack": false,
        "data" "result" the order, or "errs" with the REST refusal's status).
        An account whose name starts with "mute" gets the acknowledgement
        only: the request is carried out all the same and never answered.
    spot.ping / futures.ping   -> spot.pong / futures.pong
The same sockets serve the private streams: {"time", "channel", "event":
"subscribe", "payload", "auth": {"method": "api_key", "KEY", "SIGN"}} with
SIGN the hex HMAC-SHA512 of "channel=" + channel + "&event=subscribe&time="
+ time is answered {"time", "time_ms", "channel", "event": "subscribe",
"payload", "error": null, "result": {"status": "success"}}, or with "error"
{"code": 2, "message": "Invalid key"} and no subscription; while
"spot.orders" or "futures.orders" is subscribed, stream_pushes() gives the
account's order changes as "update" events ("put", "finish" with the order
of the REST replies in "result"); on spot each fill is followed by its
"spot.usertrades" update and the "spot.balances" update of the pair's base
coin and of USDT, when those channels are subscribed.
"""
import hashlib
import hmac
import json
import time
import urllib.parse

PREFIX = "/api/v4/"
SOCKET_PATHS = {"/ws/v4/": True, "/v4/ws/usdt": False}   # path -> spot
ROLE = None   # the private role's account model, set when it loads this module

_MULTIPLIERS = {"BTC_USDT": "0.01", "ETH_USDT": "0.1"}
_PAIRS = {"ETH_BTC": ["USDT", "BTC"]}
_CLOCK_GAP_S = 60

BAD_SIGNATURE = (401, "INVALID_SIGNATURE", "Signature mismatch")
BAD_TIME = (400, "REQUEST_EXPIRED", "gap between request Timestamp and server time exceeds 60")

# The exchange's own words for the account model's refusals.
_WORDS = {
    -2019: (400, "BALANCE_NOT_ENOUGH", "balance not enough"),
    -2011: (404, "ORDER_NOT_FOUND", "Order not found"),
    -2022: (400, "REDUCE_ONLY_FAIL", "reduce-only order would increase position"),
    -4028: (400, "INVALID_PARAM_VALUE", "leverage out of range"),
    -1013: (400, "INVALID_PARAM_VALUE", "no last price to fill a market order"),
    -1102: (400, "INVALID_PARAM_VALUE", "invalid argument"),
}


def owns(path):
    return path.startswith(PREFIX)


def owns_socket(path):
    return path in SOCKET_PATHS


def signed_head(head):
    """True for the request head (bytes) of a signed Gate REST request: a
    path under "/api/v4/" with the "KEY" and "SIGN" headers."""
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    target = urllib.parse.urlsplit(parts[1]).path if len(parts) > 1 else ""
    names = {ln.split(":", 1)[0].strip().lower() for ln in lines[1:] if ":" in ln}
    return owns(target) and "key" in names and "sign" in names


def _refusal(role, triple):
    return role.Refusal(*triple)


def _gate_words(role, e):
    """A refusal of the account model in Gate's words (label in e.code)."""
    if isinstance(e.code, int):
        status, label, msg = _WORDS.get(e.code, (e.status, "INVALID_PARAM_VALUE", e.msg))
        if e.code == -1102:
            msg = e.msg
        return status, label, msg
    return e.status, e.code, e.msg


def _mult(role, contract):
    return role.dec(_MULTIPLIERS.get(contract, "1"))


def _fills(role, account, symbol, q):
    """The model's fills of the symbol from the second "from" on (whole seconds, as the exchange takes it)."""
    since = int(q.get("from") or 0) * 1000
    return role.api("GET", "/api/fills", "symbol=" + urllib.parse.quote(symbol) + "&since=" + str(since), None,
                    account)["fills"]


def _spot(pair):
    return "spot:" + pair


def _check(role, method, path, query, body, headers):
    account = headers.get("KEY") or ""
    sig = headers.get("SIGN") or ""
    ts = headers.get("Timestamp") or ""
    secret = role.account(account).secret.encode()
    text = "\n".join([method, path, query, hashlib.sha512(body.encode()).hexdigest(), ts])
    want = hmac.new(secret, text.encode(), hashlib.sha512).hexdigest()
    if not account or not hmac.compare_digest(want, sig):
        raise _refusal(role, BAD_SIGNATURE)
    try:
        t = int(ts)
    except ValueError:
        raise _refusal(role, BAD_TIME)
    if abs(role.server_ms() // 1000 - t) > _CLOCK_GAP_S:
        raise _refusal(role, BAD_TIME)
    return account


def _secs(ms):
    return round(ms / 1000.0, 3)


def _price_lists(a):
    if not hasattr(a, "gate_price"):
        a.gate_price = []   # price-triggered orders, spot and futures
    return a.gate_price


def _spot_order(role, o):
    status = {"NEW": "open", "FILLED": "closed", "CANCELED": "cancelled"}.get(o["status"], "open")
    left = o["qty"] if status == "open" else "0"
    pair = o["symbol"][len("spot:"):] if o["symbol"].startswith("spot:") else o["symbol"]
    return {"id": o["id"], "text": "apiv4", "amend_text": "-", "create_time": str(o["time"] // 1000),
            "update_time": str(o["time"] // 1000), "create_time_ms": o["time"], "update_time_ms": o["time"],
            "status": status, "currency_pair": pair, "type": o["type"].lower(), "account": "spot",
            "side": o["side"].lower(), "amount": o["qty"], "price": o["price"] or "0",
            "time_in_force": "gtc" if o["type"] == "LIMIT" else "ioc", "iceberg": "0", "left": left,
            "filled_amount": o["qty"] if status == "closed" else "0",
            "fill_price": "0", "filled_total": "0", "fee": "0", "fee_currency": pair.split("_")[0],
            "point_fee": "0", "gt_fee": "0", "gt_discount": False, "rebated_fee": "0",
            "rebated_fee_currency": "USDT", "finish_as": {"open": "open", "closed": "filled"}.get(status, status)}


def _fut_order(role, o):
    mult = _mult(role, o["symbol"])
    n = int(role.dec(o["qty"]) / mult)
    size = n if o["side"] == "BUY" else -n
    open_ = o["status"] == "NEW"
    return {"id": int(o["id"]), "user": 100000, "contract": o["symbol"], "create_time": _secs(o["time"]),
            "size": size, "iceberg": 0, "left": size if open_ else 0, "price": o["price"] or "0",
            "fill_price": "0" if open_ else (o["price"] or "0"), "mkfr": "-0.00025", "tkfr": "0.00075",
            "tif": "gtc" if o["type"] == "LIMIT" else "ioc", "refu": 0, "is_reduce_only": o["reduceOnly"],
            "is_close": False, "is_liq": False, "text": "api", "status": "open" if open_ else "finished",
            "finish_time": None if open_ else _secs(o["time"]),
            "finish_as": None if open_ else ("filled" if o["status"] == "FILLED" else "cancelled"),
            "stp_id": 0, "stp_act": "-", "amend_text": "-"}


def _text(v):
    return v if isinstance(v, str) else str(v)


def spot_place(role, account, body):
    """A spot order of the REST body (or the socket's req_param), as the exchange answers it."""
    if not isinstance(body, dict):
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "invalid request body")
    pair, kind, side = body.get("currency_pair"), body.get("type", "limit"), body.get("side")
    if not isinstance(pair, str) or not pair or side not in ("buy", "sell"):
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "invalid currency_pair or side")
    a = role.account(account)
    amount = _text(body.get("amount", ""))
    if kind == "limit":
        if body.get("time_in_force", "gtc") != "gtc":
            raise role.Refusal(400, "INVALID_PARAM_VALUE", "time_in_force")
        model = {"symbol": _spot(pair), "side": side.upper(), "type": "LIMIT", "price": _text(body.get("price", "")),
                 "qty": amount}
    elif kind == "market":
        qty = amount
        if side == "buy":
            mark = a.marks.get(_spot(pair))
            if mark is None:
                raise role.Refusal(400, -1013, "no last price")
            try:
                qty = role.text(role.dec(amount) / mark)
            except Exception:
                raise role.Refusal(400, "INVALID_PARAM_VALUE", "invalid amount")
        model = {"symbol": _spot(pair), "side": side.upper(), "type": "MARKET", "qty": qty}
    else:
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "invalid order type")
    o = role.api("POST", "/api/order", "", model, account)
    out = _spot_order(role, o)
    if kind == "market":
        out["amount"] = amount
    return out


def spot_cancel(role, account, pair, oid):
    return _spot_order(role, role.api("POST", "/api/cancel", "", {"symbol": _spot(pair), "id": oid}, account))


def fut_place(role, account, body):
    if not isinstance(body, dict):
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "invalid request body")
    contract, size = body.get("contract"), body.get("size")
    if not isinstance(contract, str) or not contract or not isinstance(size, int) or isinstance(size, bool) or size == 0:
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "size must be a non-zero integer")
    qty = role.text(abs(size) * _mult(role, contract))
    market = _text(body.get("price", "")) in ("0", "") and body.get("tif") == "ioc"
    model = {"symbol": contract, "side": "BUY" if size > 0 else "SELL", "type": "MARKET" if market else "LIMIT",
             "qty": qty, "reduceOnly": body.get("reduce_only") is True}
    if not market:
        model["price"] = _text(body.get("price", ""))
    return _fut_order(role, role.api("POST", "/api/order", "", model, account))


def fut_cancel(role, account, oid):
    a = role.account(account)
    for o in a.orders:
        if o["id"] == oid and not o["symbol"].startswith("spot:"):
            return _fut_order(role, role.api("POST", "/api/cancel", "", {"symbol": o["symbol"], "id": oid}, account))
    raise role.Refusal(404, "ORDER_NOT_FOUND", "Order not found")


def _position(role, a, contract):
    p = a.position_of(contract)
    mult = _mult(role, contract)
    size = int(role.dec(p["qty"]) / mult)
    mark = a.marks.get(contract)
    qty, entry = a.pos.get(contract, [role.dec(0), None])
    upnl = role.text((mark - entry) * qty) if qty and mark is not None else "0"
    lev = a.leverage(contract)
    return {"user": 100000, "contract": contract, "size": size, "leverage": "0", "risk_limit": "1000000",
            "leverage_max": str(a.max_lev), "maintenance_rate": "0.005", "value": "0", "margin": "0",
            "entry_price": p["entry"] or "0", "liq_price": p["liquidation"] or "0",
            "mark_price": p["mark"] or "0", "unrealised_pnl": upnl, "realised_pnl": "0",
            "history_pnl": "0", "last_close_pnl": "0", "adl_ranking": 5, "pending_orders": 0,
            "mode": "single", "cross_leverage_limit": str(lev), "update_time": int(time.time())}


def _price_order_json(po):
    return dict(po["json"], id=po["id"], status="open")


def _new_spot_price(role, body):
    trig, put = body.get("trigger"), body.get("put")
    if not isinstance(trig, dict) or not isinstance(put, dict) or not body.get("market"):
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "trigger and put are required")
    try:
        ok = (trig.get("rule") in (">=", "<=") and role.dec(_text(trig.get("price"))) > 0 and
              role.dec(_text(put.get("amount"))) > 0 and role.dec(_text(put.get("price"))) > 0 and
              put.get("side") in ("buy", "sell"))
    except Exception:
        ok = False
    if not ok:
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "invalid trigger or put")
    return {"market": body["market"], "spot": True,
            "json": {"user": 100000, "market": body["market"], "trigger": trig, "put": put,
                     "ctime": int(time.time()), "ftime": 0, "fired_order_id": 0, "reason": ""}}


def _new_fut_price(role, a, body):
    init, trig = body.get("initial"), body.get("trigger")
    if not isinstance(init, dict) or not isinstance(trig, dict) or not init.get("contract"):
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "initial and trigger are required")
    size = init.get("size")
    if not isinstance(size, int) or isinstance(size, bool):
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "size must be an integer")
    if init.get("close") is True and size != 0:
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "size must be 0 when close is set")
    if init.get("close") is not True and size == 0:
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "size must not be 0")
    try:
        ok = trig.get("rule") in (1, 2) and role.dec(_text(trig.get("price"))) > 0
    except Exception:
        ok = False
    if not ok:
        raise role.Refusal(400, "INVALID_PARAM_VALUE", "invalid trigger")
    return {"market": init["contract"], "spot": False,
            "json": {"user": 100000, "initial": init, "trigger": trig, "create_time": int(time.time()),
                     "finish_time": 0, "trade_id": 0, "reason": "", "is_stop_order": False}}


def serve(role, method, path, query, body, headers, account):
    """(status, reply object) of one request. Called under the role's lock."""
    try:
        return _serve(role, method, path, query, body, headers)
    except role.Refusal as e:
        status, label, msg = _gate_words(role, e)
        return status, {"label": label, "message": msg}


def _serve(role, method, path, query, body, headers):
    rest = path[len("/api/v4"):]
    q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    if method == "GET" and rest == "/spot/time":
        return 200, {"server_time": role.server_ms()}
    if method == "GET" and rest.startswith("/futures/usdt/contracts/"):
        c = rest[len("/futures/usdt/contracts/"):]
        key = headers.get("KEY") or ""
        max_lev = role.account(key).max_lev if key else 50
        return 200, {"name": c, "type": "direct", "quanto_multiplier": _MULTIPLIERS.get(c, "1"),
                     "leverage_min": "1", "leverage_max": str(max_lev), "maintenance_rate": "0.005",
                     "mark_type": "index", "order_price_round": "0.1", "mark_price_round": "0.01",
                     "order_price_deviate": "0.05", "order_size_min": 1, "order_size_max": 1000000,
                     "in_delisting": False}
    if method == "GET" and rest.startswith("/spot/currency_pairs/"):
        pair = rest[len("/spot/currency_pairs/"):]
        base, _, quote = pair.partition("_")
        out = {"id": pair, "base": base, "quote": quote, "fee": "0.2", "min_base_amount": "0.0001",
               "amount_precision": 4, "precision": 1, "trade_status": "tradable", "sell_start": 0, "buy_start": 0}
        if pair in _PAIRS:
            out["trade_quotes"] = _PAIRS[pair]
        return 200, out
    account = _check(role, method, path, query, body, headers)
    a = role.account(account)
    try:
        data = json.loads(body) if body else None
    except ValueError:
        raise role.Refusal(400, "INVALID_REQUEST_BODY", "request body is not valid JSON")
    prices = _price_lists(a)

    def api(m, p, b=None, qs=""):
        return role.api(m, p, qs, b, account)

    # ---- spot
    if method == "GET" and rest == "/spot/accounts":
        bal = api("GET", "/api/balance")
        eq, free = role.dec(bal["equity"]), role.dec(bal["available"])
        out = [{"currency": "USDT", "available": role.text(free), "locked": role.text(eq - free),
                "update_id": 1}]
        for s in sorted(a.pos):
            qty = a.pos[s][0]
            if s.startswith("spot:") and qty > 0:
                out.append({"currency": s[len("spot:"):].split("_")[0], "available": role.text(qty), "locked": "0",
                            "update_id": 1})
        if q.get("currency"):
            out = [e for e in out if e["currency"] == q["currency"]]
        return 200, out
    if method == "GET" and rest == "/spot/orders":
        pair = q.get("currency_pair", "")
        if not pair:
            raise role.Refusal(400, "MISSING_REQUIRED_PARAM", "currency_pair is required")
        return 200, [_spot_order(role, role.order_json(o)) for o in a.orders if o["symbol"] == _spot(pair)]
    if method == "GET" and rest == "/spot/open_orders":
        groups = {}
        for o in a.orders:
            if o["symbol"].startswith("spot:"):
                groups.setdefault(o["symbol"][len("spot:"):], []).append(_spot_order(role, role.order_json(o)))
        return 200, [{"currency_pair": p, "total": len(os_), "orders": os_} for p, os_ in groups.items()]
    if method == "POST" and rest == "/spot/orders":
        return 201, spot_place(role, account, data)
    if method == "DELETE" and rest.startswith("/spot/orders/"):
        return 200, spot_cancel(role, account, q.get("currency_pair", ""), rest[len("/spot/orders/"):])
    if method == "DELETE" and rest == "/spot/orders":
        pair = q.get("currency_pair", "")
        gone = [o for o in a.orders if o["symbol"] == _spot(pair)]
        api("POST", "/api/cancelAll", {"symbol": _spot(pair)})
        return 200, [_spot_order(role, role.order_json(dict(o, status="CANCELED"))) for o in gone]
    if method == "GET" and rest == "/spot/my_trades":
        pair = q.get("currency_pair", "")
        out = []
        for f in reversed(_fills(role, account, _spot(pair), q)):
            out.append({"id": f["id"], "create_time": str(f["time"] // 1000),
                        "create_time_ms": "%d.000" % f["time"], "currency_pair": pair,
                        "side": f["side"].lower(), "role": "taker", "amount": f["qty"], "price": f["price"],
                        "order_id": f["orderId"], "fee": f["fee"], "fee_currency": pair.split("_")[-1],
                        "point_fee": "0", "gt_fee": "0", "text": "t-vd"})
        return 200, out[:int(q.get("limit") or 100)]
    if method == "GET" and rest == "/futures/usdt/my_trades_timerange":
        c = q.get("contract", "")
        mult = role.dec(_MULTIPLIERS.get(c, "1"))
        out = []
        for f in reversed(_fills(role, account, c, q)):
            size = role.dec(f["qty"]) / mult
            out.append({"trade_id": f["id"], "create_time": f["time"] / 1000.0, "contract": c,
                        "order_id": f["orderId"], "size": int(size if f["side"] == "BUY" else -size),
                        "price": f["price"], "fee": f["fee"], "point_fee": "0", "role": "taker", "text": "t-vd"})
        return 200, out[:int(q.get("limit") or 100)]
    # ---- futures
    if method == "GET" and rest == "/futures/usdt/accounts":
        bal = api("GET", "/api/balance")
        return 200, {"user": 100000, "currency": "USDT", "total": role.text(a.balance),
                     "unrealised_pnl": role.text(a.equity() - a.balance), "position_margin": "0",
                     "order_margin": "0", "available": bal["available"], "point": "0", "bonus": "0",
                     "in_dual_mode": False, "enable_credit": False}
    if method == "GET" and rest == "/futures/usdt/positions":
        return 200, [_position(role, a, c) for c in sorted(a.pos) if not c.startswith("spot:") and a.pos[c][0]]
    if rest.startswith("/futures/usdt/positions/"):
        tail = rest[len("/futures/usdt/positions/"):]
        if method == "POST" and tail.endswith("/leverage"):
            c = tail[:-len("/leverage")]
            if q.get("leverage", "0") != "0":
                raise role.Refusal(400, "INVALID_PARAM_VALUE", "isolated margin is not offered here")
            api("POST", "/api/leverage", {"symbol": c, "leverage": q.get("cross_leverage_limit")})
            return 200, _position(role, a, c)
        if method == "GET" and "/" not in tail:
            return 200, _position(role, a, tail)
    if method == "GET" and rest == "/futures/usdt/orders":
        c = q.get("contract", "")
        return 200, [_fut_order(role, role.order_json(o)) for o in a.orders if o["symbol"] == c]
    if method == "POST" and rest == "/futures/usdt/orders":
        return 201, fut_place(role, account, data)
    if method == "DELETE" and rest.startswith("/futures/usdt/orders/"):
        return 200, fut_cancel(role, account, rest[len("/futures/usdt/orders/"):])
    if method == "DELETE" and rest == "/futures/usdt/orders":
        c = q.get("contract", "")
        gone = [o for o in a.orders if o["symbol"] == c]
        api("POST", "/api/cancelAll", {"symbol": c})
        return 200, [_fut_order(role, role.order_json(dict(o, status="CANCELED"))) for o in gone]
    # ---- price-triggered orders
    for spot, base, key in ((True, "/spot/price_orders", "market"), (False, "/futures/usdt/price_orders", "contract")):
        if rest == base and method == "GET":
            m = q.get(key, "")
            return 200, [_price_order_json(po) for po in prices if po["spot"] == spot and po["market"] == m]
        if rest == base and method == "POST":
            po = _new_spot_price(role, data or {}) if spot else _new_fut_price(role, a, data or {})
            po["id"] = int(role.new_id())
            prices.append(po)
            return 201, {"id": po["id"]}
        if rest == base and method == "DELETE":
            m = q.get(key, "")
            gone = [po for po in prices if po["spot"] == spot and po["market"] == m]
            prices[:] = [po for po in prices if po not in gone]
            return 200, [dict(_price_order_json(po), status="cancelled") for po in gone]
        if rest.startswith(base + "/") and method == "DELETE":
            want = rest[len(base) + 1:]
            for po in prices:
                if po["spot"] == spot and str(po["id"]) == want:
                    prices.remove(po)
                    return 200, dict(_price_order_json(po), status="cancelled")
            raise role.Refusal(404, "AUTO_ORDER_NOT_FOUND", "Auto order not found")
    raise role.Refusal(404, "NOT_FOUND", "unknown request " + method + " " + path)


# ---- the order sockets ---------------------------------------------------------

def _header(channel, status):
    return {"response_time": str(int(time.time() * 1000)), "status": status, "channel": channel, "event": "api",
            "client_id": "127.0.0.1-0xc0000a"}


def _dump(obj):
    return json.dumps(obj, separators=(",", ":"))


def _error(rid, channel, status, label, message):
    return _dump({"request_id": rid, "ack": False, "header": _header(channel, str(status)),
                  "data": {"errs": {"label": label, "message": message}}})


def _subscribe(m, channel, conn):
    role = ROLE
    auth = m.get("auth") if isinstance(m.get("auth"), dict) else {}
    account = str(auth.get("KEY", ""))
    with role.lock:
        secret = role.account(account).secret.encode()
    text = "channel=" + channel + "&event=subscribe&time=" + str(m.get("time"))
    good = account and isinstance(m.get("time"), int) and hmac.compare_digest(
        hmac.new(secret, text.encode(), hashlib.sha512).hexdigest(), str(auth.get("SIGN", "")))
    now = int(time.time() * 1000)
    reply = {"time": now // 1000, "time_ms": now, "channel": channel, "event": "subscribe",
             "payload": m.get("payload"), "error": None, "result": {"status": "success"}}
    if good:
        conn["stream_account"] = account
        conn.setdefault("channels", set()).add(channel)
    else:
        reply.update(error={"code": 2, "message": "Invalid key"}, result=None)
    return _dump(reply)


def stream_pushes(path, conn):
    """The order "update" events due on a private-stream connection."""
    role = ROLE
    spot = SOCKET_PATHS[path]
    channel = "spot.orders" if spot else "futures.orders"
    account = conn.get("stream_account")
    if not account or channel not in conn.get("channels", ()):
        return []
    with role.lock:
        changes = role.order_changes(account, conn.setdefault("seen", {}))
        out = []
        for status, o, f in changes:
            if o["symbol"].startswith("spot:") != spot:
                continue
            shown = dict(o, status=status)
            item = _spot_order(role, shown) if spot else _fut_order(role, shown)
            if spot:
                item["event"] = "put" if status == "NEW" else "finish"
            now = int(time.time() * 1000)
            out.append(_dump({"time": now // 1000, "time_ms": now, "channel": channel, "event": "update",
                              "result": [item]}))
            if spot and f and "spot.usertrades" in conn["channels"]:
                out.append(_spot_trade(o, f, now))
            if spot and f and "spot.balances" in conn["channels"]:
                out.append(_spot_balances(role, account, o["symbol"], now))
    return out


def _spot_trade(o, f, now):
    """The "spot.usertrades" update of one fill (the fee in USDT, as the account model books it)."""
    pair = o["symbol"][len("spot:"):]
    return _dump({"time": now // 1000, "time_ms": now, "channel": "spot.usertrades", "event": "update",
                  "result": [{"id": int(f["id"]), "user_id": 100000, "order_id": o["id"], "currency_pair": pair,
                              "create_time": f["time"] // 1000, "create_time_ms": str(f["time"]) + ".000",
                              "side": o["side"].lower(), "amount": f["qty"], "role": "maker", "price": f["price"],
                              "fee": f["fee"], "fee_currency": "USDT", "point_fee": "0", "gt_fee": "0",
                              "text": "apiv4"}]})


def _spot_balances(role, account, symbol, now):
    """The "spot.balances" update of a pair's two coins after a fill, as GET /spot/accounts counts them."""
    a = role.account(account)
    pair = symbol[len("spot:"):]
    base = pair.split("_")[0]
    qty = a.pos.get(symbol, [role.dec(0)])[0]
    coins = [(base, qty if qty > 0 else role.dec(0)), ("USDT", role.dec(role.api("GET", "/api/balance", "", None,
                                                                               account)["equity"]))]
    return _dump({"time": now // 1000, "time_ms": now, "channel": "spot.balances", "event": "update",
                  "result": [{"timestamp": str(now // 1000), "timestamp_ms": str(now), "user": "100000",
                              "currency": c, "change": "0", "total": role.text(v), "available": role.text(v),
                              "freeze": "0", "freeze_change": "0", "change_type": "order-match"}
                             for c, v in coins]})


def socket_replies(path, text, conn):
    """The texts answering one message of an order socket; conn holds the connection's login."""
    role = ROLE
    spot = SOCKET_PATHS[path]
    kind = "spot" if spot else "futures"
    try:
        m = json.loads(text)
    except ValueError:
        return []
    if not isinstance(m, dict):
        return []
    channel = str(m.get("channel", ""))
    payload = m.get("payload") if isinstance(m.get("payload"), dict) else {}
    rid = payload.get("req_id")
    if channel == kind + ".ping":
        return [_dump({"time": int(time.time()), "time_ms": int(time.time() * 1000), "channel": kind + ".pong",
                       "event": "", "result": None})]
    if m.get("event") == "subscribe":
        return [_subscribe(m, channel, conn)]
    if channel == kind + ".login":
        account = str(payload.get("api_key", ""))
        ts = str(payload.get("timestamp", ""))
        with role.lock:
            secret = role.account(account).secret.encode()
            server_s = role.server_ms() // 1000
        want = hmac.new(secret, ("api\n" + channel + "\n\n" + ts).encode(), hashlib.sha512).hexdigest()
        if account.startswith("nologin"):
            return [_error(rid, channel, 401, "INVALID_KEY", "Invalid key provided")]
        if not account or not hmac.compare_digest(want, str(payload.get("signature", ""))):
            return [_error(rid, channel, 401, *BAD_SIGNATURE[1:])]
        try:
            if abs(server_s - int(ts)) > _CLOCK_GAP_S:
                return [_error(rid, channel, 400, *BAD_TIME[1:])]
        except ValueError:
            return [_error(rid, channel, 400, *BAD_TIME[1:])]
        conn["account"] = account
        return [_dump({"request_id": rid, "ack": False, "header": _header(channel, "200"),
                       "data": {"result": {"api_key": account, "uid": "100000"}}})]
    if channel not in (kind + ".order_place", kind + ".order_cancel"):
        return [_error(rid, channel, 400, "INVALID_CHANNEL", "unknown channel " + channel)]
    account = conn.get("account")
    if not account:
        return [_error(rid, channel, 401, "UNAUTHENTICATED", "login first")]
    param = payload.get("req_param")
    ack = _dump({"request_id": rid, "ack": True, "header": _header(channel, "200"),
                 "data": {"result": {"req_id": rid, "req_header": None, "req_param": param, "api_key": account}}})
    try:
        with role.lock:
            if channel.endswith(".order_place"):
                result = spot_place(role, account, param) if spot else fut_place(role, account, param)
            else:
                param = param if isinstance(param, dict) else {}
                oid = str(param.get("order_id", ""))
                if spot:
                    result = spot_cancel(role, account, str(param.get("currency_pair", "")), oid)
                else:
                    result = fut_cancel(role, account, oid)
        reply = _dump({"request_id": rid, "ack": False, "header": _header(channel, "200"),
                       "data": {"result": result}})
    except role.Refusal as e:
        status, label, msg = _gate_words(role, e)
        reply = _error(rid, channel, status, label, msg)
    if account.startswith("mute"):
        return [ack]
    return [ack, reply]
