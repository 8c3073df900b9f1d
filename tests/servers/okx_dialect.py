"""OKX's private REST dialect (API v5) and its private order socket, on the private role's accounts.

private_role.py hands every request whose path starts with "/api/v5/" to
serve(); ws_role.py hands it the socket path "/ws/v5/private". The API key
(header "OK-ACCESS-KEY") names the account; the account's "secret" keys the
signature and its "passphrase" (both set with POST /account) must come in
"OK-ACCESS-PASSPHRASE". As the exchange does, every signed request carries
"OK-ACCESS-SIGN", the Base64 HMAC-SHA256 of OK-ACCESS-TIMESTAMP
("2024-01-02T03:04:05.678Z") + method + request path with its query + body,
recomputed here with hmac and hashlib. Refusals, HTTP 401:
    no key                      {"code": "50103", "msg": "Request header OK-ACCESS-KEY can not be empty."}
    wrong passphrase            {"code": "50105", "msg": "Request header OK-ACCESS-PASSPHRASE incorrect."}
    timestamp more than 30 s off the server clock
                                {"code": "50102", "msg": "Timestamp request expired"}
    wrong or missing signature  {"code": "50113", "msg": "Invalid Sign"}
The server clock is the machine's plus the skew of POST /skew {"ms"}; the
public paths answer unsigned:
    GET  /api/v5/public/time              [{"ts"}]
    GET  /api/v5/public/instruments?instType=SWAP&instId=S   [{"instId", "ctVal", "lotSz", "lever": "100"}]
    GET  /api/v5/public/price-limit?instId=S                 [{"instId", "buyLmt": "105", "sellLmt": "95"}]
Signed (replies {"code": "0", "msg": "", "data": [...]}):
    GET  /api/v5/account/balance[?ccy=C]  "totalEq", "adjEq", "availEq" and "details" (USDT: the account's
                                          equity and available money; the base coin of each long spot position)
    GET  /api/v5/account/positions?instId=S   net positions, "pos" in contracts
    GET  /api/v5/account/leverage-info?instId=S&mgnMode=cross
    POST /api/v5/account/set-leverage {"instId", "lever", "mgnMode": "cross"}
    GET  /api/v5/trade/orders-pending?instId=S
    GET  /api/v5/trade/orders-algo-pending?ordType=conditional|trigger&instId=S
    POST /api/v5/trade/order {"instId", "tdMode", "side", "sz", "ordType": "limit"|"market", "px",
                              "reduceOnly", "tgtCcy"}
    POST /api/v5/trade/cancel-order {"instId", "ordId"}
    POST /api/v5/trade/order-algo {..., "ordType": "trigger" ("triggerPx") | "conditional" ("slTriggerPx",
                                  "closeFraction" "1" with "reduceOnly" true, or "sz")}
    POST /api/v5/trade/cancel-algos [{"algoId", "instId"}, ...]
    GET  /api/v5/trade/fills?instId=S[&begin=ms]   the account's fills, newest first, "fillSz" in
                                          contracts on swaps, the fee negative in USDT
Instruments: "X-USDT-SWAP" is a swap whose "sz" counts contracts of "ctVal"
coins (BTC 0.01, ETH 0.1, any other 0.01), whole contracts only; "X-USDT" is
spot, sizes in coins (a market buy counts quote money unless "tgtCcy" is
"base_ccy"). Each instrument id is its own symbol of the account model.
Algo orders rest in the dialect's own list of the account and never fire.
Position modes: an account set up with "pos_mode": "long_short" refuses a
swap order or algo order without "posSide" "long" or "short" (51000
"Parameter posSide error"), and one in the default net mode refuses any other
"posSide" than "net" the same way; in long/short mode the side and posSide
tell a close (a sell of the long, a buy of the short) from an open, which the
account model takes as reduce-only or not (it keeps one net position, shown
as "long" or "short" by its sign).
Refusals of single orders and cancels answer HTTP 200 {"code": "1", "msg": "",
"data": [{"sCode", "sMsg"}]} in OKX's codes (51008 margin, 51169 nothing to
reduce, 51121 lot size, 51400 no such order, 51000 a bad parameter).

The order socket ("/ws/v5/private"): "ping" gets "pong";
{"op": "login", "args": [{"apiKey", "passphrase", "timestamp" (seconds),
"sign" (Base64 HMAC-SHA256 of timestamp + "GET/users/self/verify")}]} gets
{"event": "login", "code": "0", "msg": "", "connId"}, or {"event": "error",
"code": "60009", "msg": "Login failed."} (also for every login of an account
set up with "socket_login": "refuse"); then {"id", "op": "order" |
"cancel-order", "args": [BODY]} is carried out as its REST request and
answered {"id", "op", "code", "msg", "data": [...]}. Lost replies: an account
set up with "socket_mute": N gets no reply to its next N order or cancel
requests, and one set up with "socket_drop": N has the connection dropped
after each of its next N (they are carried out all the same).
The same socket serves the private stream: {"op": "subscribe", "args":
[{"channel", ...}, ...]} after a login gets one {"event": "subscribe",
"arg", "connId"} per argument (before it: the error 60011 "Please log
in"), and while "orders" is subscribed stream_pushes() gives the account's
order changes as {"arg": {"channel": "orders", "instType": "ANY", "uid"},
"data": [ORDER]} in the exchange's documented fields ("state" live, filled
or canceled).
"""
import base64
import datetime
import hashlib
import hmac
import json
import urllib.parse

PREFIX = "/api/v5/"
SOCKET_PATH = "/ws/v5/private"
DROP = object()   # socket_reply's answer: drop the connection without a reply
ROLE = None   # the private role's account model, set when it loads this module

_CT_VAL = {"BTC-USDT-SWAP": "0.01", "ETH-USDT-SWAP": "0.1"}
_WINDOW_MS = 30000


class _Okx(Exception):
    """A refusal in OKX's words: HTTP status, top-level code, and the item's sCode when there is one."""

    def __init__(self, status, code, msg, s_code=None):
        super().__init__(msg)
        self.status, self.code, self.msg, self.s_code = status, code, msg, s_code

    def reply(self):
        if self.s_code is None:
            return {"code": self.code, "msg": self.msg, "data": []}
        return {"code": self.code, "msg": "", "data": [{"ordId": "", "clOrdId": "", "tag": "", "sCode": self.s_code,
                                                        "sMsg": self.msg}]}


def _item_refusal(s_code, msg):
    return _Okx(200, "1", msg, s_code)


# The account model's refusals in OKX's item codes.
_ITEM_WORDS = {
    -2019: ("51008", "Order failed. Insufficient USDT margin in account"),
    -2022: ("51169", "Order failed because you don't have any positions in this direction for this contract to "
                     "reduce or close."),
    -2011: ("51400", "Order cancellation failed as the order has been filled, canceled or does not exist."),
    -1013: ("51000", "Parameter px error"),
}


def owns(path):
    return path.startswith(PREFIX)


def owns_socket(path):
    return path == SOCKET_PATH


def _swap(inst):
    return inst.endswith("-SWAP")


def _ct(role, inst):
    return role.dec(_CT_VAL.get(inst, "0.01"))


def _ok(data):
    return 200, {"code": "0", "msg": "", "data": data}


def _parse_ts(text):
    try:
        t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    except (TypeError, ValueError):
        return None
    return int(round(t.timestamp() * 1000))


def _sign(secret, text):
    return base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode()


def _extra(role, account):
    a = role.account(account)
    return getattr(a, "setup", {}) or {}


def _check_rest(role, method, path, body, headers, account):
    key = headers.get("OK-ACCESS-KEY") or ""
    if not key:
        raise _Okx(401, "50103", "Request header OK-ACCESS-KEY can not be empty.")
    a = role.account(account)
    if (headers.get("OK-ACCESS-PASSPHRASE") or "") != str(_extra(role, account).get("passphrase", "")):
        raise _Okx(401, "50105", "Request header OK-ACCESS-PASSPHRASE incorrect.")
    ts_text = headers.get("OK-ACCESS-TIMESTAMP") or ""
    ts = _parse_ts(ts_text)
    if ts is None:
        raise _Okx(401, "50112", "Invalid OK-ACCESS-TIMESTAMP")
    if abs(ts - role.server_ms()) > _WINDOW_MS:
        raise _Okx(401, "50102", "Timestamp request expired")
    want = _sign(a.secret, ts_text + method + path + body)
    if not hmac.compare_digest(want, headers.get("OK-ACCESS-SIGN") or ""):
        raise _Okx(401, "50113", "Invalid Sign")


def _algos(a):
    if not hasattr(a, "okx_algos"):
        a.okx_algos = []
    return a.okx_algos


def _qty(role, inst, sz):
    """Coins of a wire size; raises for a size that is no positive number (or no whole contract)."""
    try:
        n = role.dec(str(sz))
    except Exception:
        raise _item_refusal("51000", "Parameter sz error")
    if not n.is_finite() or n <= 0:
        raise _item_refusal("51000", "Parameter sz error")
    if _swap(inst):
        if n != n.to_integral_value():
            raise _item_refusal("51121", "Order quantity must be a multiple of the lot size.")
        return n * _ct(role, inst)
    return n


def _sz(role, inst, qty):
    return role.text(role.dec(qty) / _ct(role, inst)) if _swap(inst) else role.text(role.dec(qty))


def _body_fields(body, mode_needed=True):
    if not isinstance(body, dict):
        raise _item_refusal("51000", "Parameter body error")
    inst = body.get("instId")
    if not isinstance(inst, str) or not inst:
        raise _item_refusal("51000", "Parameter instId error")
    side = body.get("side")
    if side not in ("buy", "sell"):
        raise _item_refusal("51000", "Parameter side error")
    if mode_needed and body.get("tdMode") != ("cross" if _swap(inst) else "cash"):
        raise _item_refusal("51000", "Parameter tdMode error")
    return inst, side


def _model(role, account, path, body):
    """The account model's request, its refusals in OKX's item codes."""
    try:
        return role.api("POST", path, "", body, account)
    except role.Refusal as e:
        s_code, msg = _ITEM_WORDS.get(e.code, ("51000", e.msg))
        raise _item_refusal(s_code, msg)


def _reduce(body):
    v = body.get("reduceOnly", False)
    return v is True or v == "true"


def _long_short(role, account):
    return str(_extra(role, account).get("pos_mode", "")) == "long_short"


def _closes(role, account, body, inst, side):
    """Whether an order only reduces: on a swap of a long/short account its posSide says so; a posSide the
    account's mode does not take is refused."""
    pos_side = body.get("posSide")
    if not _swap(inst):
        return _reduce(body)
    if _long_short(role, account):
        if pos_side not in ("long", "short"):
            raise _item_refusal("51000", "Parameter posSide error")
        return (side == "sell") == (pos_side == "long")
    if pos_side not in (None, "", "net"):
        raise _item_refusal("51000", "Parameter posSide error")
    return _reduce(body)


def _place(role, account, body):
    inst, side = _body_fields(body)
    closes = _closes(role, account, body, inst, side)
    kind = body.get("ordType")
    if kind not in ("limit", "market"):
        raise _item_refusal("51000", "Parameter ordType error")
    a = role.account(account)
    qty = _qty(role, inst, body.get("sz"))
    if kind == "market" and not _swap(inst) and side == "buy" and body.get("tgtCcy") != "base_ccy":
        mark = a.marks.get(inst)
        if mark is None:
            raise _item_refusal("51000", "Parameter px error")
        qty = qty / mark
    order = {"symbol": inst, "side": side.upper(), "type": kind.upper(), "qty": role.text(qty),
             "reduceOnly": closes and _swap(inst)}
    if kind == "limit":
        order["price"] = body.get("px")
    o = _model(role, account, "/api/order", order)
    return {"ordId": o["id"], "clOrdId": "", "tag": "", "ts": str(role.now_ms()), "sCode": "0", "sMsg": ""}


def _cancel(role, account, body):
    if not isinstance(body, dict) or not body.get("instId") or not body.get("ordId"):
        raise _item_refusal("51000", "Parameter ordId error")
    o = _model(role, account, "/api/cancel", {"symbol": body["instId"], "id": str(body["ordId"])})
    return {"ordId": o["id"], "clOrdId": "", "ts": str(role.now_ms()), "sCode": "0", "sMsg": ""}


def _price(role, text, name):
    try:
        d = role.dec(str(text))
    except Exception:
        raise _item_refusal("51000", "Parameter " + name + " error")
    if not d.is_finite() or d <= 0:
        raise _item_refusal("51000", "Parameter " + name + " error")
    return role.text(d)


def _place_algo(role, account, body):
    inst, side = _body_fields(body)
    closes = _closes(role, account, body, inst, side)
    a = role.account(account)
    kind = body.get("ordType")
    algo = {"algoId": role.new_id(), "instId": inst, "instType": "SWAP" if _swap(inst) else "SPOT",
            "ordType": kind, "side": side, "tdMode": body.get("tdMode"), "sz": "", "closeFraction": "",
            "triggerPx": "", "slTriggerPx": "", "tpTriggerPx": "", "orderPx": "", "slOrdPx": "",
            "reduceOnly": "true" if closes else "false", "posSide": body.get("posSide") or "net",
            "state": "live", "cTime": str(role.now_ms())}
    if kind == "trigger":
        algo["triggerPx"] = _price(role, body.get("triggerPx"), "triggerPx")
        algo["orderPx"] = str(body.get("orderPx", ""))
        algo["sz"] = _sz(role, inst, _qty(role, inst, body.get("sz")))
    elif kind == "conditional":
        if body.get("slTriggerPx") is None and body.get("tpTriggerPx") is None:
            raise _item_refusal("51000", "Parameter slTriggerPx error")
        for name in ("slTriggerPx", "tpTriggerPx"):
            if body.get(name) is not None:
                algo[name] = _price(role, body[name], name)
        algo["slOrdPx"] = str(body.get("slOrdPx", ""))
        if body.get("closeFraction") is not None:
            if str(body["closeFraction"]) != "1" or not _swap(inst) or not closes:
                raise _item_refusal("51000", "Parameter closeFraction error")
            algo["closeFraction"] = "1"
        else:
            algo["sz"] = _sz(role, inst, _qty(role, inst, body.get("sz")))
    else:
        raise _item_refusal("51000", "Parameter ordType error")
    _algos(a).append(algo)
    return {"algoId": algo["algoId"], "clOrdId": "", "algoClOrdId": "", "tag": "", "sCode": "0", "sMsg": ""}


def _cancel_algos(role, account, body):
    if not isinstance(body, list) or not body:
        raise _Okx(200, "51000", "Parameter algoId error")
    algos = _algos(role.account(account))
    out = []
    for item in body:
        found = [x for x in algos if isinstance(item, dict) and x["algoId"] == str(item.get("algoId"))
                 and x["instId"] == item.get("instId")]
        if not found:
            raise _item_refusal("51400", "Order cancellation failed as the order has been filled, canceled or "
                                         "does not exist.")
        algos.remove(found[0])
        out.append({"algoId": found[0]["algoId"], "clOrdId": "", "algoClOrdId": "", "tag": "", "sCode": "0",
                    "sMsg": ""})
    return out


def _order_json(role, o):
    return {"instId": o["symbol"], "instType": "SWAP" if _swap(o["symbol"]) else "SPOT", "ordId": o["id"],
            "clOrdId": o["clientId"], "side": o["side"].lower(), "ordType": o["type"].lower(),
            "px": o["price"] if o["price"] is not None else "",
            "sz": _sz(role, o["symbol"], o["qty"]), "accFillSz": "0", "state": "live",
            "reduceOnly": "true" if o["reduceOnly"] else "false",
            "tdMode": "cross" if _swap(o["symbol"]) else "cash", "cTime": str(o["time"]), "uTime": str(o["time"])}


def serve(role, method, path, body_text, headers, account):
    """(status, reply object) of one request; path with its query. Called under the role's lock."""
    try:
        return _serve(role, method, path, body_text, headers, account)
    except _Okx as e:
        return e.status, e.reply()


def refused(obj):
    return not isinstance(obj, dict) or obj.get("code") != "0"


def _serve(role, method, path, body_text, headers, account):
    split = urllib.parse.urlsplit(path)
    rest = split.path
    q = {k: v[0] for k, v in urllib.parse.parse_qs(split.query).items()}
    inst = q.get("instId", "")
    if method == "GET" and rest == "/api/v5/public/time":
        return _ok([{"ts": str(role.server_ms())}])
    if method == "GET" and rest == "/api/v5/public/instruments":
        if q.get("instType") != "SWAP":
            raise _Okx(400, "51000", "Parameter instType error")
        return _ok([{"instId": inst, "instType": "SWAP", "ctVal": _CT_VAL.get(inst, "0.01"), "lotSz": "1",
                     "tickSz": "0.1", "lever": "100", "state": "live"}] if _swap(inst) else [])
    if method == "GET" and rest == "/api/v5/public/price-limit":
        return _ok([{"instId": inst, "instType": "SWAP" if _swap(inst) else "SPOT", "buyLmt": "105",
                     "sellLmt": "95", "ts": str(role.now_ms()), "enabled": True}])
    _check_rest(role, method, path, body_text, headers, account)
    try:
        body = json.loads(body_text) if body_text else None
    except ValueError:
        raise _Okx(400, "50002", "JSON syntax error")
    a = role.account(account)
    if method == "GET" and rest == "/api/v5/account/balance":
        bal = role.api("GET", "/api/balance", "", None, account)
        details = [{"ccy": "USDT", "eq": bal["equity"], "availBal": bal["available"], "cashBal": role.text(a.balance),
                    "availEq": bal["available"], "frozenBal": role.text(role.dec(bal["equity"]) -
                                                                        role.dec(bal["available"]))}]
        for s in sorted(a.pos):
            qty = a.pos[s][0]
            if qty > 0 and not _swap(s) and s.endswith("-USDT"):
                details.append({"ccy": s[:-5], "eq": role.text(qty), "availBal": role.text(qty),
                                "cashBal": role.text(qty), "availEq": "", "frozenBal": "0"})
        if q.get("ccy"):
            details = [d for d in details if d["ccy"] == q["ccy"]]
        return _ok([{"totalEq": bal["equity"], "adjEq": bal["available"], "availEq": "", "isoEq": "0",
                     "uTime": str(role.now_ms()), "details": details}])
    if method == "GET" and rest == "/api/v5/account/positions":
        out = []
        for s in ([inst] if inst else sorted(a.pos)):
            if not _swap(s) or s not in a.pos:
                continue
            p = a.position_of(s)
            pos_side, qty = "net", role.dec(p["qty"])
            if _long_short(role, account):
                pos_side, qty = ("short" if qty < 0 else "long"), abs(qty)
            out.append({"instId": s, "instType": "SWAP", "mgnMode": "cross", "posSide": pos_side,
                        "pos": _sz(role, s, qty), "avgPx": p["entry"] or "", "liqPx": p["liquidation"] or "",
                        "markPx": p["mark"] or "", "lever": str(a.leverage(s)), "ccy": "USDT"})
        return _ok(out)
    if method == "GET" and rest == "/api/v5/account/leverage-info":
        if q.get("mgnMode") not in ("cross", "isolated") or not inst:
            raise _Okx(400, "51000", "Parameter mgnMode error")
        return _ok([{"instId": inst, "mgnMode": q["mgnMode"], "posSide": "net", "lever": str(a.leverage(inst))}])
    if method == "POST" and rest == "/api/v5/account/set-leverage":
        if not isinstance(body, dict) or body.get("mgnMode") != "cross" or not body.get("instId"):
            raise _Okx(200, "51000", "Parameter mgnMode error")
        try:
            r = role.api("POST", "/api/leverage", "", {"symbol": body["instId"], "leverage": body.get("lever")},
                         account)
        except role.Refusal:
            raise _Okx(200, "51000", "Parameter lever error")
        return _ok([{"instId": r["symbol"], "lever": str(r["leverage"]), "mgnMode": "cross", "posSide": ""}])
    if method == "GET" and rest == "/api/v5/trade/orders-pending":
        orders = role.api("GET", "/api/openOrders", ("symbol=" + urllib.parse.quote(inst)) if inst else "", None,
                          account)
        return _ok([_order_json(role, o) for o in orders["orders"]])
    if method == "GET" and rest == "/api/v5/trade/fills":
        qs = "symbol=" + urllib.parse.quote(inst) + "&since=" + (q.get("begin") or "0")
        fills = role.api("GET", "/api/fills", qs, None, account)["fills"]
        return _ok([{"instType": "SWAP" if _swap(f["symbol"]) else "SPOT", "instId": f["symbol"],
                     "tradeId": f["id"], "ordId": f["orderId"], "clOrdId": "", "billId": f["id"],
                     "side": f["side"].lower(), "fillPx": f["price"], "fillSz": _sz(role, f["symbol"], f["qty"]),
                     "fee": role.text(-role.dec(f["fee"])), "feeCcy": "USDT", "execType": "T",
                     "fillTime": str(f["time"]), "ts": str(f["time"])} for f in reversed(fills)])
    if method == "GET" and rest == "/api/v5/trade/orders-algo-pending":
        kind = q.get("ordType")
        if kind not in ("conditional", "oco", "trigger", "move_order_stop", "iceberg", "twap"):
            raise _Okx(400, "51000", "Parameter ordType error")
        return _ok([x for x in _algos(a) if x["ordType"] == kind and (not inst or x["instId"] == inst)])
    if method == "POST" and rest == "/api/v5/trade/order":
        return _ok([_place(role, account, body)])
    if method == "POST" and rest == "/api/v5/trade/cancel-order":
        return _ok([_cancel(role, account, body)])
    if method == "POST" and rest == "/api/v5/trade/order-algo":
        return _ok([_place_algo(role, account, body)])
    if method == "POST" and rest == "/api/v5/trade/cancel-algos":
        return _ok(_cancel_algos(role, account, body))
    raise _Okx(404, "50000", "unknown request " + method + " " + rest)


# ---- the private order socket -----------------------------------------------

def new_connection():
    return {"account": None}


def stream_pushes(conn):
    """The order pushes due on a logged-in private socket subscribed to "orders"."""
    role = ROLE
    account = conn.get("account")
    if account is None or "orders" not in conn.get("channels", ()):
        return []
    with role.lock:
        now = str(role.now_ms())
        changes = role.order_changes(account, conn.setdefault("seen", {}))
    out = []
    for status, o, f in changes:
        inst = o["symbol"]
        item = {"instType": "SWAP" if _swap(inst) else "SPOT", "instId": inst, "ordId": str(o["id"]),
                "clOrdId": o.get("clientId") or "", "px": o["price"] or "", "sz": o["qty"],
                "ordType": "limit" if o["type"] == "LIMIT" else "market", "side": o["side"].lower(),
                "posSide": "net", "tdMode": "cross",
                "state": {"NEW": "live", "FILLED": "filled", "CANCELED": "canceled"}[status],
                "accFillSz": f["qty"] if f else "0", "fillPx": f["price"] if f else "",
                "fillSz": f["qty"] if f else "0", "avgPx": f["price"] if f else "0",
                "fee": "0", "feeCcy": "USDT", "reduceOnly": "true" if o.get("reduceOnly") else "false",
                "uTime": now, "cTime": str(o.get("time", now))}
        out.append(json.dumps({"arg": {"channel": "orders", "instType": "ANY", "uid": account}, "data": [item]},
                              separators=(",", ":")))
    return out


def socket_reply(conn, text):
    """The reply text of one socket message, None for no reply, DROP to drop the connection."""
    role = ROLE
    if text == "ping":
        return "pong"
    try:
        m = json.loads(text)
    except ValueError:
        return json.dumps({"event": "error", "code": "60012", "msg": "Invalid request: " + text[:100]})
    if not isinstance(m, dict):
        return None
    op = m.get("op")
    if op == "login":
        arg = (m.get("args") or [{}])[0] if isinstance(m.get("args"), list) else {}
        arg = arg if isinstance(arg, dict) else {}
        account = str(arg.get("apiKey", ""))
        with role.lock:
            a = role.account(account)
            extra = _extra(role, account)
            ts = str(arg.get("timestamp", ""))
            good = (extra.get("socket_login") != "refuse" and
                    str(arg.get("passphrase", "")) == str(extra.get("passphrase", "")) and
                    ts.isdigit() and abs(int(ts) * 1000 - role.server_ms()) <= _WINDOW_MS and
                    hmac.compare_digest(_sign(a.secret, ts + "GET/users/self/verify"), str(arg.get("sign", ""))))
        if not good:
            conn["account"] = None
            return json.dumps({"event": "error", "code": "60009", "msg": "Login failed.", "connId": "vd"})
        conn["account"] = account
        return json.dumps({"event": "login", "code": "0", "msg": "", "connId": "vd"})
    if op == "subscribe":
        if conn.get("account") is None:
            return json.dumps({"event": "error", "code": "60011", "msg": "Please log in", "connId": "vd"})
        args = [a for a in (m.get("args") if isinstance(m.get("args"), list) else []) if isinstance(a, dict)]
        conn.setdefault("channels", set()).update(str(a.get("channel", "")) for a in args)
        return [json.dumps({"event": "subscribe", "arg": a, "connId": "vd"}, separators=(",", ":")) for a in args]
    rid = m.get("id")
    if op not in ("order", "cancel-order"):
        return json.dumps({"id": rid, "op": op, "code": "60013", "msg": "Invalid args", "data": []})
    account = conn.get("account")
    if account is None:
        return json.dumps({"event": "error", "code": "60011", "msg": "Please log in", "connId": "vd"})
    args = m.get("args") if isinstance(m.get("args"), list) else []
    with role.lock:
        try:
            if len(args) != 1:
                raise _item_refusal("51000", "Parameter args error")
            item = _place(role, account, args[0]) if op == "order" else _cancel(role, account, args[0])
            reply = {"id": rid, "op": op, "code": "0", "msg": "", "data": [item],
                     "inTime": str(role.now_ms() * 1000), "outTime": str(role.now_ms() * 1000)}
        except _Okx as e:
            reply = dict(e.reply(), id=rid, op=op)
        extra = _extra(role, account)
        for name, answer in (("socket_mute", None), ("socket_drop", DROP)):
            left = int(extra.get(name, 0) or 0)
            if left > 0:
                extra[name] = left - 1
                return answer
    return json.dumps(reply, separators=(",", ":"))
