"""Kraken's private REST dialect and its authenticated trading socket (v2) on
the private role's accounts.

private_role.py hands every request whose path starts with "/0/private/" to
serve(), and its control requests on "/kraken" to control(). The header
"API-Key" names the account; the account's "secret" (POST /account) is the
Base64 private key. As the exchange does, every call is a POST whose body is
a form (application/x-www-form-urlencoded; CancelOrderBatch a JSON object)
with a "nonce", signed in "API-Sign": the Base64 HMAC-SHA-512, keyed with the
secret decoded from Base64, of the path followed by SHA-256(nonce + body),
recomputed here with hmac and hashlib. Every answer is HTTP 200 with
{"error": [texts], "result": ...}; refusals take no effect:
    wrong or missing API-Sign            "EAPI:Invalid key"
    a nonce not above the key's last     "EAPI:Invalid nonce"
    the call counter would pass its top  "EAPI:Rate limit exceeded"
The call counter is the exchange's: every call but the order calls (AddOrder,
AmendOrder, CancelOrder, CancelOrderBatch) adds 1 (TradesHistory 2), it
falls by 0.33 a second, and its top is 15 (a call that would pass it is
refused).
Calls: Balance, BalanceEx, TradeBalance ("eb": the USD assets plus each coin at its
pair's last trade price), OpenOrders, AddOrder (limit, market, stop-loss;
"oflags" "post"; "cl_ord_id"), AmendOrder, CancelOrder ("txid" or
"cl_ord_id"), CancelOrderBatch ("orders": ids; refused whole with
"EOrder:Unknown order" when one of them is not open), GetWebSocketsToken,
TradesHistory ("start" in seconds, "ofs"; pages of 50, newest first).
Pairs: XBTUSD (assets XXBT and ZUSD, socket symbol BTC/USD) and ETHUSD
(XETH and ZUSD, ETH/USD). An account starts with its "balance" in ZUSD. Limit
orders rest (a buy holds price x volume of ZUSD, a sell its volume of the
coin); a market order fills at once at the pair's last trade price (POST
/trade on the control port) and is kept as a trade. Further refusals:
    "EOrder:Insufficient funds", "EOrder:Unknown order",
    "EQuery:Unknown asset pair", "EGeneral:Invalid arguments:<field>",
    "EOrder:Market in post_only mode"  (a pair set maker-only takes post-only
                                        limit orders only)
    "EOrder:Post only order"           (a post-only order through the last price)
The trading socket (ws_role.py hands it the path "/v2" unless a replay is
registered for that path): {"method": "add_order" | "amend_order" |
"cancel_order", "params": {..., "token"}, "req_id": n} with the REST checks,
answered {"method", "req_id", "result", "success": true, "time_in",
"time_out"} or {"error": text, "method", "req_id", "success": false, ...};
an unknown or expired token is refused with "EAPI:Invalid token";
{"method": "ping"} gets {"method": "pong"}. The same socket carries the
private stream (stream_replies, stream_pushes): subscriptions to
"executions" and "balances" with a token, their snapshots, and the account's
order changes, trades and asset changes as the exchange's updates.
Control (POST /kraken on the control port, JSON): {"account", "assets":
{asset: amount}, "post_only": [pairs], "counter": n (the call counter now),
"expire_tokens": true, "mute": n (the next n socket requests of the account
are carried out and never answered)}; GET /kraken?account=A gives
{"counter", "orders": [...], "assets": {...}, "trades": n}.
"""
import base64
import binascii
import hashlib
import hmac
import json
import secrets
import time
import urllib.parse
from decimal import Decimal, InvalidOperation

PREFIX = "/0/private/"
SOCKET_PATH = "/v2"
ROLE = None   # the private role's account model, set when it loads this module

# pair -> (coin asset, money asset, socket symbol)
PAIRS = {
    "XBTUSD": ("XXBT", "ZUSD", "BTC/USD"),
    "ETHUSD": ("XETH", "ZUSD", "ETH/USD"),
}
BY_SOCKET = {v[2]: k for k, v in PAIRS.items()}
ORDER_CALLS = ("AddOrder", "AmendOrder", "CancelOrder", "CancelOrderBatch")
HEAVY_CALLS = ("TradesHistory", "Ledgers", "QueryTrades", "QueryLedgers")
COUNTER_TOP = Decimal(15)
DECAY_PER_MS = Decimal("0.00033")
PAGE = 50

_tokens = {}   # token -> account


class _Error(Exception):
    pass


def owns(path):
    return path.startswith(PREFIX)


def owns_control(path):
    return urllib.parse.urlsplit(path).path == "/kraken"


def owns_socket(path):
    return path == SOCKET_PATH


def account_of(headers, default):
    return headers.get("API-Key") or default


def _state(a):
    if not hasattr(a, "kraken"):
        a.kraken = {"nonce": 0, "counter": Decimal(0), "counter_at": 0, "orders": [], "trades": [],
                    "assets": {"ZUSD": a.balance}, "post_only": set(), "mute": 0}
    return a.kraken


def _text(role, d):
    return role.text(Decimal(d))


def _dec(v, name, positive=True):
    try:
        d = Decimal(str(v))
    except (InvalidOperation, ValueError):
        raise _Error("EGeneral:Invalid arguments:" + name)
    if not d.is_finite() or (positive and d <= 0):
        raise _Error("EGeneral:Invalid arguments:" + name)
    return d


def _key(secret):
    text = "".join(c for c in secret if c.isalnum() or c in "+/-_").replace("-", "+").replace("_", "/")
    text += "=" * (-len(text) % 4)
    try:
        return base64.b64decode(text)
    except (binascii.Error, ValueError):
        return b""


def _check_sign(role, account, path, nonce, body, sign):
    key = _key(role.account(account).secret)
    want = base64.b64encode(hmac.new(key, path.encode() + hashlib.sha256((nonce + body).encode()).digest(),
                                     hashlib.sha512).digest()).decode()
    if not sign or not hmac.compare_digest(want, sign):
        raise _Error("EAPI:Invalid key")


def _charge(role, st, call):
    if call in ORDER_CALLS:
        return
    now = role.now_ms()
    if st["counter_at"]:
        st["counter"] = max(Decimal(0), st["counter"] - Decimal(now - st["counter_at"]) * DECAY_PER_MS)
    st["counter_at"] = now
    cost = 2 if call in HEAVY_CALLS else 1
    if st["counter"] + cost > COUNTER_TOP:
        raise _Error("EAPI:Rate limit exceeded")
    st["counter"] += cost


def _held(st):
    """asset -> amount held by resting orders."""
    held = {}
    for o in st["orders"]:
        if o["ordertype"] != "limit":
            continue
        coin, money, _ = PAIRS[o["pair"]]
        left = o["vol"] - o["vol_exec"]
        if o["type"] == "buy":
            held[money] = held.get(money, Decimal(0)) + o["price"] * left
        else:
            held[coin] = held.get(coin, Decimal(0)) + left
    return held


def _free(st, asset):
    return st["assets"].get(asset, Decimal(0)) - _held(st).get(asset, Decimal(0))


def _txid(role):
    n = int(role.new_id())
    return "O%05d-VDKRK-%06d" % (n % 100000, n)


def _find(st, txid="", cl_ord_id=""):
    for o in st["orders"]:
        if (txid and o["txid"] == txid) or (not txid and cl_ord_id and o["cl_ord_id"] == cl_ord_id):
            return o
    raise _Error("EOrder:Unknown order")


def _add(role, a, st, f):
    """One new order from its fields (REST names); its txid."""
    pair = f.get("pair", "")
    if pair not in PAIRS:
        raise _Error("EQuery:Unknown asset pair")
    kind = f.get("ordertype", "")
    if kind not in ("limit", "market", "stop-loss"):
        raise _Error("EGeneral:Invalid arguments:ordertype")
    side = f.get("type", "")
    if side not in ("buy", "sell"):
        raise _Error("EGeneral:Invalid arguments:type")
    vol = _dec(f.get("volume"), "volume")
    post = "post" in f.get("oflags", "").split(",")
    coin, money, _ = PAIRS[pair]
    last = a.marks.get(pair)
    if pair in st["post_only"] and (kind != "limit" or not post):
        raise _Error("EOrder:Market in post_only mode")
    price = _dec(f.get("price"), "price") if kind != "market" else None
    if kind == "limit" and post and last is not None and (price >= last if side == "buy" else price <= last):
        raise _Error("EOrder:Post only order")
    if kind == "market":
        if last is None:
            raise _Error("EOrder:Unknown market price")
        cost = last * vol
        if (side == "buy" and cost > _free(st, money)) or (side == "sell" and vol > _free(st, coin)):
            raise _Error("EOrder:Insufficient funds")
        sign = 1 if side == "buy" else -1
        st["assets"][coin] = st["assets"].get(coin, Decimal(0)) + sign * vol
        st["assets"][money] = st["assets"].get(money, Decimal(0)) - sign * cost
        txid = _txid(role)
        st["trades"].append({"id": "T" + txid[1:], "ordertxid": txid, "pair": pair, "time": role.now_ms() / 1000.0,
                             "type": side, "ordertype": "market", "price": last, "cost": cost, "fee": Decimal(0),
                             "vol": vol})
        return txid, f.get("cl_ord_id", "")
    if kind == "limit":
        if (side == "buy" and price * vol > _free(st, money)) or (side == "sell" and vol > _free(st, coin)):
            raise _Error("EOrder:Insufficient funds")
    cid = f.get("cl_ord_id", "")
    if cid and any(o["cl_ord_id"] == cid for o in st["orders"]):
        raise _Error("EOrder:Duplicate order")
    txid = _txid(role)
    st["orders"].append({"txid": txid, "cl_ord_id": cid, "pair": pair, "type": side, "ordertype": kind,
                         "price": price, "vol": vol, "vol_exec": Decimal(0), "oflags": "post" if post else "",
                         "opentm": role.now_ms() / 1000.0})
    return txid, cid


def _amend(st, txid, cid, qty, price):
    o = _find(st, txid, cid)
    if qty is not None:
        o["vol"] = _dec(qty, "order_qty")
    if price is not None:
        o["price"] = _dec(price, "limit_price")
    return o


def _cancel(st, txid, cid):
    st["orders"].remove(_find(st, txid, cid))


def _order_json(role, o):
    price = _text(role, o["price"]) if o["price"] is not None else "0"
    return {"refid": None, "userref": 0, "cl_ord_id": o["cl_ord_id"] or None, "status": "open",
            "opentm": o["opentm"], "starttm": 0, "expiretm": 0,
            "descr": {"pair": o["pair"], "type": o["type"], "ordertype": o["ordertype"], "price": price,
                      "price2": "0", "leverage": "none",
                      "order": "%s %s %s @ %s %s" % (o["type"], _text(role, o["vol"]), o["pair"], o["ordertype"],
                                                     price),
                      "close": ""},
            "vol": "%.8f" % o["vol"], "vol_exec": "%.8f" % o["vol_exec"], "cost": "0.00000", "fee": "0.00000",
            "price": "0.00000", "stopprice": "0.00000", "limitprice": "0.00000", "misc": "",
            "oflags": o["oflags"] or "fciq"}


def _trade_json(role, t):
    return {"ordertxid": t["ordertxid"], "postxid": "P" + t["ordertxid"][1:], "pair": t["pair"], "time": t["time"],
            "type": t["type"], "ordertype": t["ordertype"], "price": _text(role, t["price"]),
            "cost": _text(role, t["cost"]), "fee": _text(role, t["fee"]), "vol": _text(role, t["vol"]),
            "margin": "0.00000", "misc": ""}


def serve(role, method, path, body, headers, account):
    """(status, reply object, refused) of one request. Called under the role's lock."""
    try:
        return 200, {"error": [], "result": _serve(role, method, path, body, headers, account)}, False
    except _Error as e:
        return 200, {"error": [str(e)]}, True


def _serve(role, method, path, body, headers, account):
    if method != "POST":
        raise _Error("EGeneral:Invalid arguments")
    call = path[len(PREFIX):]
    a = role.account(account)
    st = _state(a)
    if "json" in headers.get("Content-Type", ""):
        try:
            f = json.loads(body)
        except ValueError:
            raise _Error("EGeneral:Invalid arguments")
        if not isinstance(f, dict):
            raise _Error("EGeneral:Invalid arguments")
    else:
        f = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
    nonce = str(f.get("nonce", ""))
    _check_sign(role, account, path, nonce, body, headers.get("API-Sign", ""))
    try:
        n = int(nonce)
    except ValueError:
        raise _Error("EAPI:Invalid nonce")
    if n <= st["nonce"]:
        raise _Error("EAPI:Invalid nonce")
    st["nonce"] = n
    _charge(role, st, call)
    if call == "Balance":
        return {k: "%.10f" % v for k, v in st["assets"].items()}
    if call == "BalanceEx":
        held = _held(st)
        return {k: {"balance": "%.10f" % v, "hold_trade": "%.10f" % held.get(k, Decimal(0))}
                for k, v in st["assets"].items()}
    if call == "TradeBalance":
        eb = Decimal(0)
        for asset, v in st["assets"].items():
            if asset in ("ZUSD", "USDT", "USDC"):
                eb += v
            else:
                pair = next((p for p, (coin, _, _) in PAIRS.items() if coin == asset), None)
                if pair and a.marks.get(pair) is not None:
                    eb += v * a.marks[pair]
        return {"eb": "%.4f" % eb, "tb": "%.4f" % eb, "m": "0.0000", "n": "0.0000", "c": "0.0000", "v": "0.0000",
                "e": "%.4f" % eb, "mf": "%.4f" % eb}
    if call == "OpenOrders":
        return {"open": {o["txid"]: _order_json(role, o) for o in st["orders"]}}
    if call == "AddOrder":
        txid, _ = _add(role, a, st, f)
        return {"descr": {"order": "%s %s %s @ %s" % (f.get("type"), f.get("volume"), f.get("pair"),
                                                     f.get("ordertype"))}, "txid": [txid]}
    if call == "AmendOrder":
        _amend(st, f.get("txid", ""), f.get("cl_ord_id", ""), f.get("order_qty"), f.get("limit_price"))
        return {"amend_id": "A" + role.new_id()}
    if call == "CancelOrder":
        _cancel(st, f.get("txid", ""), f.get("cl_ord_id", ""))
        return {"count": 1}
    if call == "CancelOrderBatch":
        ids = f.get("orders")
        if not isinstance(ids, list) or not ids:
            raise _Error("EGeneral:Invalid arguments:orders")
        for i in ids:
            _find(st, str(i))
        for i in ids:
            _cancel(st, str(i), "")
        return {"count": len(ids)}
    if call == "GetWebSocketsToken":
        token = secrets.token_urlsafe(24)
        _tokens[token] = account
        return {"token": token, "expires": 900}
    if call == "TradesHistory":
        try:
            start = float(f.get("start", "0") or 0)
            ofs = int(f.get("ofs", "0") or 0)
        except ValueError:
            raise _Error("EGeneral:Invalid arguments")
        trades = [t for t in reversed(st["trades"]) if t["time"] >= start]
        return {"trades": {t["id"]: _trade_json(role, t) for t in trades[ofs:ofs + PAGE]}, "count": len(trades)}
    raise _Error("EGeneral:Unknown method")


# ---- control ------------------------------------------------------------------

def control(role, method, path, body):
    """The reply object of a control request on "/kraken". Called under the role's lock."""
    if method == "GET":
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
        st = _state(role.account(q.get("account", ["main"])[0]))
        return {"counter": float(st["counter"]), "orders": [dict(o, price=str(o["price"]), vol=str(o["vol"]),
                                                                vol_exec=str(o["vol_exec"])) for o in st["orders"]],
                "assets": {k: str(v) for k, v in st["assets"].items()}, "trades": len(st["trades"])}
    st = _state(role.account(body["account"]))
    for asset, amount in body.get("assets", {}).items():
        st["assets"][asset] = Decimal(str(amount))
    if "post_only" in body:
        st["post_only"] = set(body["post_only"])
    if "counter" in body:
        st["counter"] = Decimal(str(body["counter"]))
        st["counter_at"] = role.now_ms()
    if body.get("expire_tokens"):
        for t in [t for t, acc in _tokens.items() if acc == body["account"]]:
            del _tokens[t]
    if "mute" in body:
        st["mute"] = int(body["mute"])
    return {"ok": True}


# ---- the trading socket ---------------------------------------------------------

def _stamp():
    return time.strftime("%Y-%m-%dT%H:%M:%S.000000Z", time.gmtime())


def socket_reply(path, text):
    """The reply text of one trading-socket message, or None for no reply."""
    role = ROLE
    try:
        m = json.loads(text)
    except ValueError:
        return json.dumps({"error": "EGeneral:Invalid arguments", "success": False})
    if not isinstance(m, dict):
        return None
    method = m.get("method")
    if method == "ping":
        return json.dumps({"method": "pong", "req_id": m.get("req_id"), "time_in": _stamp(), "time_out": _stamp()})
    out = {"method": method, "req_id": m.get("req_id")}
    p = m.get("params") if isinstance(m.get("params"), dict) else {}
    mute = False
    try:
        with role.lock:
            account = _tokens.get(str(p.get("token", "")))
            if account is None:
                raise _Error("EAPI:Invalid token")
            a = role.account(account)
            st = _state(a)
            if st["mute"] > 0:
                st["mute"] -= 1
                mute = True
            if method == "add_order":
                sym = p.get("symbol", "")
                f = {"pair": BY_SOCKET.get(sym, sym), "ordertype": str(p.get("order_type", "")),
                     "type": str(p.get("side", "")), "volume": str(p.get("order_qty", "")),
                     "oflags": "post" if p.get("post_only") is True else "",
                     "cl_ord_id": str(p.get("cl_ord_id", "") or "")}
                if "limit_price" in p:
                    f["price"] = str(p["limit_price"])
                txid, cid = _add(role, a, st, f)
                result = {"order_id": txid}
                if cid:
                    result["cl_ord_id"] = cid
            elif method == "amend_order":
                o = _amend(st, str(p.get("order_id", "")), str(p.get("cl_ord_id", "")),
                           p.get("order_qty"), p.get("limit_price"))
                result = {"amend_id": "A" + role.new_id(), "order_id": o["txid"]}
            elif method == "cancel_order":
                ids = p.get("order_id") or []
                cids = p.get("cl_ord_id") or []
                if not isinstance(ids, list) or not isinstance(cids, list) or not (ids or cids):
                    raise _Error("EGeneral:Invalid arguments")
                for i in ids:
                    _cancel(st, str(i), "")
                for c in cids:
                    _cancel(st, "", str(c))
                result = {"order_id": str(ids[0]) if ids else ""}
            else:
                raise _Error("EGeneral:Invalid arguments:method")
        out.update({"result": result, "success": True})
    except _Error as e:
        out.update({"error": str(e), "success": False})
    if mute:
        return None
    out.update({"time_in": _stamp(), "time_out": _stamp()})
    return json.dumps(out, separators=(",", ":"))


# ---- the private stream on the same socket ----------------------------------------

# asset of the dialect -> the socket's asset name
SOCKET_ASSETS = {"XXBT": "BTC", "ZUSD": "USD", "XETH": "ETH"}
SNAP_TRADES = 50


def new_stream():
    """The private-stream state of one connection of the authenticated socket."""
    return {"account": None, "orders": None, "trades": 0, "assets": None}


def _iso(seconds):
    whole = int(seconds)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole)) + ".%06dZ" % int((seconds - whole) * 1e6)


def _order_fields(o):
    return {"symbol": PAIRS[o["pair"]][2], "side": o["type"], "order_type": o["ordertype"],
            "order_qty": float(o["vol"]), "limit_price": float(o["price"]) if o["price"] is not None else 0.0}


def _open_element(o, exec_type, status):
    out = {"order_id": o["txid"], "exec_type": exec_type, "order_status": status,
           "cum_qty": float(o["vol_exec"]), "timestamp": _iso(o["opentm"])}
    out.update(_order_fields(o))
    return out


def _trade_element(t, order=None):
    out = {"order_id": t["ordertxid"], "exec_id": t["id"], "exec_type": "trade", "trade_id": int(t["ordertxid"][-6:]),
           "symbol": PAIRS[t["pair"]][2], "side": t["type"], "order_type": t["ordertype"],
           "last_qty": float(t["vol"]), "last_price": float(t["price"]), "cost": float(t["cost"]),
           "liquidity_ind": "t", "order_status": "filled", "order_qty": float(t["vol"]), "cum_qty": float(t["vol"]),
           "timestamp": _iso(t["time"]), "fees": [{"asset": "USD", "qty": float(t["fee"])}]}
    if order is not None:
        out["limit_price"] = float(order["price"] or 0)
    return out


def _socket_assets(st):
    out = {}
    for asset, v in st["assets"].items():
        name = SOCKET_ASSETS.get(asset, asset)
        out[name] = out.get(name, Decimal(0)) + v
    return out


def _push(channel, kind, data):
    return json.dumps({"channel": channel, "type": kind, "data": data}, separators=(",", ":"))


def stream_replies(conn, text):
    """The texts answering one message of the authenticated socket: a
    subscription to "executions" (open orders and the last 50 trades in its
    snapshot, as its "snap_orders" and "snap_trades" ask) or "balances"
    (a snapshot unless "snapshot" is false) with a token the exchange gave
    gets its acknowledgement and snapshot; an unknown token is refused with
    "EAPI:Invalid token"; anything else is the trading socket's."""
    try:
        m = json.loads(text)
    except ValueError:
        m = None
    if not isinstance(m, dict) or m.get("method") != "subscribe":
        reply = socket_reply(SOCKET_PATH, text)
        return [] if reply is None else [reply]
    p = m.get("params") if isinstance(m.get("params"), dict) else {}
    channel = p.get("channel")
    head = {"method": "subscribe", "time_in": _stamp(), "time_out": _stamp()}
    if "req_id" in m:
        head["req_id"] = m["req_id"]
    with ROLE.lock:
        account = _tokens.get(str(p.get("token", "")))
        if channel not in ("executions", "balances"):
            return [json.dumps(dict(head, error="EGeneral:Invalid arguments:channel", success=False))]
        if account is None or (conn["account"] not in (None, account)):
            return [json.dumps(dict(head, error="EAPI:Invalid token", success=False))]
        conn["account"] = account
        st = _state(ROLE.account(account))
        if channel == "executions":
            ack = dict(head, result={"channel": "executions", "maxratecount": 125,
                                     "snap_orders": p.get("snap_orders", True) is True,
                                     "snap_trades": p.get("snap_trades", False) is True}, success=True)
            data = []
            if p.get("snap_orders", True) is True:
                data += [_open_element(o, "new", "new") for o in st["orders"]]
            if p.get("snap_trades", False) is True:
                data += [_trade_element(t) for t in st["trades"][-SNAP_TRADES:]]
            conn["orders"] = {o["txid"]: dict(o) for o in st["orders"]}
            conn["trades"] = len(st["trades"])
            return [json.dumps(ack), _push("executions", "snapshot", data)]
        ack = dict(head, result={"channel": "balances", "snapshot": p.get("snapshot", True) is True}, success=True)
        assets = _socket_assets(st)
        conn["assets"] = assets
        out = [json.dumps(ack)]
        if p.get("snapshot", True) is True:
            out.append(_push("balances", "snapshot", [
                {"asset": a, "asset_class": "currency", "balance": float(v),
                 "wallets": [{"type": "spot", "id": "main", "balance": float(v)}]} for a, v in sorted(assets.items())]))
        return out


def stream_pushes(conn):
    """The account's changes since the last call, as the exchange pushes them:
    a new order as "pending_new" with all its fields, then "new" naming only
    the order; a trade as "trade" with its fill and fee ("filled"); an order
    gone without a trade as "canceled" naming only the order; changed assets
    as one "balances" update."""
    if conn["account"] is None:
        return []
    out = []
    with ROLE.lock:
        st = _state(ROLE.account(conn["account"]))
        if conn["orders"] is not None:
            now = {o["txid"]: o for o in st["orders"]}
            for txid, o in now.items():
                if txid not in conn["orders"]:
                    out.append(_push("executions", "update", [_open_element(o, "pending_new", "pending_new")]))
                    out.append(_push("executions", "update", [{"order_id": txid, "exec_type": "new",
                                                               "order_status": "new", "timestamp": _stamp()}]))
            trades = st["trades"][conn["trades"]:]
            conn["trades"] = len(st["trades"])
            for t in trades:
                out.append(_push("executions", "update", [_trade_element(t, conn["orders"].get(t["ordertxid"]))]))
            traded = {t["ordertxid"] for t in trades}
            for txid in conn["orders"]:
                if txid not in now and txid not in traded:
                    out.append(_push("executions", "update", [{"order_id": txid, "exec_type": "canceled",
                                                               "order_status": "canceled", "timestamp": _stamp()}]))
            conn["orders"] = {k: dict(v) for k, v in now.items()}
        if conn["assets"] is not None:
            assets = _socket_assets(st)
            changed = [a for a in sorted(assets) if conn["assets"].get(a) != assets[a]]
            if changed:
                out.append(_push("balances", "update", [
                    {"asset": a, "asset_class": "currency", "balance": float(assets[a]),
                     "amount": float(assets[a] - conn["assets"].get(a, Decimal(0))), "fee": 0.0,
                     "type": "trade", "category": "trade", "wallet_type": "spot", "wallet_id": "main",
                     "timestamp": _stamp()} for a in changed]))
            conn["assets"] = assets
    return out
