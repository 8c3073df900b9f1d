"""Hyperliquid's /exchange and /info dialect, and its post channel, on the
private role's accounts.

private_role.py hands every request whose path is "/exchange" or "/info" to
serve() (no other dialect uses these paths), and ws_role.py hands the socket
path "/ws" to socket_reply() unless a replay is registered on it (the public
stream tests play that path). An account is named by its main wallet
address in lower case ("0x" and 40 hex digits); set it up on the private
role (POST /account) under that name.

/exchange, as the exchange checks it: the body {"action", "nonce",
"signature": {"r", "s", "v"}, "vaultAddress": null}. The digest is recomputed
here from the received JSON (key order kept): for an L1 action the Keccak-256
of the action's MessagePack bytes, the nonce (8 bytes big-endian) and 00, in
the EIP-712 "Exchange" domain (chain 1337) as Agent(source "a", connectionId);
for "approveAgent" the user-signed EIP-712 digest of
HyperliquidTransaction:ApproveAgent in the "HyperliquidSignTransaction"
domain (chain of "signatureChainId"). The signer is recovered from r, s, v.
    approveAgent   the signer is the wallet: it must be a set-up account,
                   else {"status": "err", "response": "Must deposit before
                   performing actions. User: <address>"}; the agent is then
                   acting for that wallet; {"status": "ok", "response":
                   {"type": "default"}}
    any other      the signer must be an approved agent (or a wallet acting
                   for itself), else {"status": "err", "response": "User or
                   API Wallet <address> does not exist."}; a nonce used
                   before by the signer, or more than a day from the server
                   clock, gives {"status": "err", "response": "Invalid nonce:
                   duplicate nonce"} / "Invalid nonce: too far from now"
Actions carried out on the account model (assets: the universe below by
index, spot pairs 10000 + index; spot pairs are listed but not traded):
    order {"orders": [wire], "grouping"}    per wire a status: {"resting":
                   {"oid"}}, {"filled": {"totalSz", "avgPx", "oid"}} or
                   {"error": text}; an Ioc that does not fill at once is
                   cancelled with the exchange's error; trigger orders are
                   refused ("Trigger orders are not played here.")
    modify, batchModify   cancel and place again: a status per entry
    cancel {"cancels": [{"a", "o"}]}, cancelByCloid {"cancels": [{"asset", "cloid"}]}
                   "success" or {"error": "Order was never placed, already
                   canceled, or filled. asset=N"} per entry
    updateLeverage {"asset", "isCross", "leverage"}
A refusal of the whole action is {"status": "err", "response": text}; a
model refusal of one order is its status {"error": text}.
/info {"type", ...} (unsigned; "user" names the account): meta, perpDexs,
spotMeta, clearinghouseState, frontendOpenOrders, spotClearinghouseState
(the account's balance as USDC), activeAssetData, userFillsByTime; another
type answers 422.
The account stream, on the same socket path as the post channel:
{"method": "subscribe", "subscription": {"type": "orderUpdates" | "userFills",
"user"}} -> {"channel": "subscriptionResponse", "data": the request}; for
"userFills" then {"channel": "userFills", "data": {"isSnapshot": true, "user",
"fills": [the account's fills]}}. While subscribed, the account's changes are
pushed as the exchange does: "orderUpdates" [{"order", "status" ("open",
"filled", "canceled"), "statusTimestamp"}] and "userFills" {"user", "fills"}
with each fill's "startPosition" (the position before it).
The post channel "/ws": {"method": "ping"} -> {"channel": "pong"};
{"method": "post", "id": n, "request": {"type": "info"|"action", "payload"}}
-> {"channel": "post", "data": {"id": n, "response": {"type": "info",
"payload": {"type", "data"}}}} or {"type": "action", "payload": the
/exchange reply}.
"""
import json
import threading
import urllib.parse
from decimal import Decimal
import eth_sign
import system_packages

PATHS = ("/exchange", "/info")
SOCKET_PATH = "/ws"
ROLE = None   # the private role's account model, set when it loads this module
DAY_MS = 86400000
UNIVERSE = [("BTC", 50), ("ETH", 25), ("SOL", 20)]
SPOT = [("PURR/USDC", 1)]
TOKENS = [("USDC", 0), ("PURR", 1)]

_lock = threading.Lock()
_agents = {}     # agent address -> wallet address
_nonces = {}     # signer -> set of nonces used


def _lib(name):
    """A module of the test dependencies, imported on first use so that the
    other dialects load without them."""
    return system_packages.module(name)


def owns(path):
    return path in PATHS


def owns_socket(path):
    return path == SOCKET_PATH


def rest_head(head):
    """Whether a request head (bytes) is one of /exchange and /info: REST and
    the sockets share one host, so ws_role.py passes these on to the private
    role."""
    line = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
    return len(line) > 1 and urllib.parse.urlsplit(line[1]).path in PATHS


def reset():
    with _lock:
        _agents.clear()
        _nonces.clear()
        _recovered.clear()


_keccak = eth_sign.keccak256


def _word(v):
    return int(v).to_bytes(32, "big")


def _domain(name, chain):
    t = _keccak(b"EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)")
    return _keccak(t + _keccak(name.encode()) + _keccak(b"1") + _word(chain) + bytes(32))


def _typed(domain, struct):
    return _keccak(b"\x19\x01" + domain + struct)


def l1_digest(action, nonce):
    cid = _keccak(_lib("msgpack").packb(action) + int(nonce).to_bytes(8, "big") + b"\x00")
    struct = _keccak(_keccak(b"Agent(string source,bytes32 connectionId)") + _keccak(b"a") + cid)
    return _typed(_domain("Exchange", 1337), struct)


def approve_digest(action):
    t = (b"HyperliquidTransaction:ApproveAgent(string hyperliquidChain,address agentAddress,string agentName,"
         b"uint64 nonce)")
    agent = bytes.fromhex(str(action.get("agentAddress", ""))[2:])
    struct = _keccak(_keccak(t) + _keccak(str(action.get("hyperliquidChain", "")).encode()) + bytes(12) + agent +
                     _keccak(str(action.get("agentName", "")).encode()) + _word(action.get("nonce", 0)))
    return _typed(_domain("HyperliquidSignTransaction", int(str(action.get("signatureChainId", "0")), 16)), struct)


_recovered = {}   # (digest, r, s, v) -> address: each request is recovered once for its record, once to serve


def recover(digest, sig):
    """The "0x" address that signed the digest, or None."""
    key = (digest, str(sig.get("r")), str(sig.get("s")), str(sig.get("v"))) if isinstance(sig, dict) else None
    with _lock:
        if key in _recovered:
            return _recovered[key]
    address = _recover(digest, sig) if key else None
    with _lock:
        if len(_recovered) > 256:
            _recovered.clear()
        _recovered[key] = address
    return address


def _recover(digest, sig):
    try:
        r, s, v = int(sig["r"], 16), int(sig["s"], 16), int(sig["v"])
    except (KeyError, TypeError, ValueError):
        return None
    return eth_sign.recover(digest, r, s, v)


def _err(text):
    return {"status": "err", "response": text}


def _coin(asset):
    try:
        a = int(asset)
    except (TypeError, ValueError):
        return None
    return UNIVERSE[a][0] if 0 <= a < len(UNIVERSE) else None


def _place(role, account, w):
    coin = _coin(w.get("a"))
    if coin is None:
        return {"error": "Asset " + str(w.get("a")) + " is out of range."}
    t = w.get("t") or {}
    if "trigger" in t:
        return {"error": "Trigger orders are not played here."}
    tif = (t.get("limit") or {}).get("tif")
    body = {"symbol": coin, "side": "BUY" if w.get("b") else "SELL", "type": "LIMIT", "price": w.get("p"),
            "qty": w.get("s"), "reduceOnly": bool(w.get("r")), "clientId": w.get("c") or ""}
    try:
        o = role.api("POST", "/api/order", "", body, account)
    except role.Refusal as e:
        words = {-2019: "Insufficient margin to place order. asset=" + str(w.get("a")),
                 -2022: "Reduce only order would increase position. asset=" + str(w.get("a"))}
        return {"error": words.get(e.code, e.msg)}
    if o["status"] == "FILLED":
        return {"filled": {"totalSz": w.get("s"), "avgPx": o["price"], "oid": int(o["id"])}}
    if tif == "Ioc":
        role.api("POST", "/api/cancel", "", {"symbol": coin, "id": o["id"]}, account)
        return {"error": "Order could not immediately match against any resting orders. asset=" + str(w.get("a"))}
    return {"resting": {"oid": int(o["id"])}}


def _cancel(role, account, asset, oid=None, cloid=None):
    coin = _coin(asset)
    body = {"symbol": coin, "id": str(oid) if oid is not None else "", "clientId": cloid or ""}
    try:
        role.api("POST", "/api/cancel", "", body, account)
        return "success"
    except role.Refusal:
        return {"error": "Order was never placed, already canceled, or filled. asset=" + str(asset)}


def _find(role, account, oid):
    for o in role.api("GET", "/api/openOrders", "", None, account)["orders"]:
        if str(oid) in (o["id"], o.get("clientId")):
            return o
    return None


def _modify(role, account, oid, wire):
    o = _find(role, account, oid)
    if o is None:
        return {"error": "Cannot modify canceled or filled order"}
    role.api("POST", "/api/cancel", "", {"symbol": o["symbol"], "id": o["id"]}, account)
    return _place(role, account, wire)


def _statuses(kind, statuses):
    return {"status": "ok", "response": {"type": kind, "data": {"statuses": statuses}}}


def _act(role, account, action):
    kind = action.get("type")
    if kind == "order":
        return _statuses("order", [_place(role, account, w) for w in action.get("orders") or []])
    if kind == "modify":
        st = _modify(role, account, action.get("oid"), action.get("order") or {})
        return _err(st["error"]) if "error" in st else {"status": "ok", "response": {"type": "default"}}
    if kind == "batchModify":
        return _statuses("order", [_modify(role, account, m.get("oid"), m.get("order") or {})
                                   for m in action.get("modifies") or []])
    if kind == "cancel":
        return _statuses("cancel", [_cancel(role, account, c.get("a"), oid=c.get("o"))
                                    for c in action.get("cancels") or []])
    if kind == "cancelByCloid":
        return _statuses("cancel", [_cancel(role, account, c.get("asset"), cloid=c.get("cloid"))
                                    for c in action.get("cancels") or []])
    if kind == "updateLeverage":
        coin = _coin(action.get("asset"))
        try:
            role.api("POST", "/api/leverage", "", {"symbol": coin, "leverage": action.get("leverage")}, account)
        except role.Refusal:
            return _err("Invalid leverage value")
        return {"status": "ok", "response": {"type": "default"}}
    return _err("Unknown action type " + str(kind))


def exchange(role, body):
    """The reply of one /exchange body (a parsed JSON object). Call under role.lock."""
    if not isinstance(body, dict) or not isinstance(body.get("action"), dict):
        return _err("Failed to deserialize the JSON body into the target type")
    action, nonce = body["action"], body.get("nonce")
    if not isinstance(nonce, int):
        return _err("Failed to deserialize the JSON body into the target type")
    if action.get("type") == "approveAgent":
        wallet = recover(approve_digest(action), body.get("signature") or {})
        if wallet is None or not role.has_account(wallet):
            return _err("Must deposit before performing actions. User: " + str(wallet))
        with _lock:
            _agents[str(action.get("agentAddress", "")).lower()] = wallet
        return {"status": "ok", "response": {"type": "default"}}
    signer = recover(l1_digest(action, nonce), body.get("signature") or {})
    with _lock:
        account = _agents.get(signer) or (signer if signer and role.has_account(signer) else None)
        if account is None:
            return _err("User or API Wallet " + str(signer) + " does not exist.")
        if abs(nonce - role.server_ms()) > DAY_MS:
            return _err("Invalid nonce: too far from now")
        used = _nonces.setdefault(signer, set())
        if nonce in used:
            return _err("Invalid nonce: duplicate nonce")
        used.add(nonce)
    return _act(role, account, action)


def _order_json(o):
    return {"coin": o["symbol"], "side": "B" if o["side"] == "BUY" else "A", "limitPx": o["price"], "sz": o["qty"],
            "oid": int(o["id"]), "timestamp": o["time"], "origSz": o["qty"], "cloid": o.get("clientId") or None,
            "isTrigger": False, "triggerPx": "0.0", "orderType": "Limit", "reduceOnly": bool(o.get("reduceOnly")),
            "tif": "Gtc"}


def info(role, body):
    """(status, reply) of one /info payload. Call under role.lock."""
    if not isinstance(body, dict):
        return 422, "Failed to deserialize the JSON body into the target type"
    kind = body.get("type")
    user = str(body.get("user", "")).lower()
    if kind == "meta":
        if body.get("dex"):
            return 200, {"universe": []}
        return 200, {"universe": [{"name": n, "szDecimals": 4, "maxLeverage": m} for n, m in UNIVERSE]}
    if kind == "perpDexs":
        return 200, [None]
    if kind == "spotMeta":
        return 200, {"tokens": [{"name": n, "index": i} for n, i in TOKENS],
                     "universe": [{"name": n, "tokens": [t, 0], "index": i} for i, (n, t) in enumerate(SPOT)]}
    if kind == "clearinghouseState":
        bal = role.api("GET", "/api/balance", "", None, user)
        rows = []
        for p in role.api("GET", "/api/positions", "", None, user)["positions"]:
            rows.append({"type": "oneWay", "position": {"coin": p["symbol"], "szi": p["qty"], "entryPx": p["entry"],
                                                        "liquidationPx": p["liquidation"], "unrealizedPnl": "0.0"}})
        return 200, {"marginSummary": {"accountValue": bal["equity"]}, "withdrawable": bal["available"],
                     "assetPositions": rows}
    if kind == "frontendOpenOrders":
        return 200, [_order_json(o) for o in role.api("GET", "/api/openOrders", "", None, user)["orders"]]
    if kind == "spotClearinghouseState":
        bal = role.api("GET", "/api/balance", "", None, user)
        return 200, {"balances": [{"coin": "USDC", "total": bal["equity"], "hold": "0.0", "entryNtl": "0.0"}]}
    if kind == "activeAssetData":
        lev = role.api("GET", "/api/leverage", "symbol=" + str(body.get("coin", "")), None, user)
        return 200, {"user": user, "coin": body.get("coin"), "leverage": {"type": "cross", "value": lev["leverage"]}}
    if kind == "userFillsByTime":
        since = int(body.get("startTime") or 0)
        fills = role.api("GET", "/api/fills", "since=" + str(since), None, user)["fills"]
        return 200, [{"coin": f["symbol"], "px": f["price"], "sz": f["qty"], "side": "B" if f["side"] == "BUY" else "A",
                      "time": f["time"], "fee": f["fee"], "feeToken": "USDC", "oid": int(f["orderId"]),
                      "tid": int(f["id"])} for f in fills]
    return 422, "Failed to deserialize the JSON body into the target type"


def account_of(path, text):
    """The account a request acts for, for the private role's record: the
    "user" of a read, the wallet behind the signer of an action."""
    try:
        body = json.loads(text)
    except ValueError:
        return None
    if not isinstance(body, dict):
        return None
    if path == "/info":
        return str(body.get("user", "")).lower() or None
    action = body.get("action")
    if not isinstance(action, dict) or not isinstance(body.get("nonce"), int):
        return None
    if action.get("type") == "approveAgent":
        return recover(approve_digest(action), body.get("signature") or {})
    signer = recover(l1_digest(action, body["nonce"]), body.get("signature") or {})
    with _lock:
        return _agents.get(signer, signer)


def serve(role, method, path, text):
    """(status, reply object) of one request. Call under role.lock."""
    try:
        body = json.loads(text)
    except ValueError:
        return 422, "Failed to deserialize the JSON body into the target type"
    if method != "POST":
        return 405, "Method Not Allowed"
    if path == "/exchange":
        return 200, exchange(role, body)
    return info(role, body)


def refused(obj):
    return isinstance(obj, dict) and obj.get("status") == "err"


def socket_reply(path, text):
    """The reply text of one text on the post channel; None for none."""
    role = ROLE
    try:
        m = json.loads(text)
    except ValueError:
        return json.dumps({"channel": "error", "data": "Error parsing JSON into valid websocket request: " + text[:100]})
    if not isinstance(m, dict):
        return None
    if m.get("method") == "ping":
        return json.dumps({"channel": "pong"})
    if m.get("method") != "post":
        return None
    req = m.get("request") if isinstance(m.get("request"), dict) else {}
    with role.lock:
        if req.get("type") == "action":
            response = {"type": "action", "payload": exchange(role, req.get("payload"))}
        elif req.get("type") == "info":
            status, data = info(role, req.get("payload"))
            response = ({"type": "info", "payload": {"type": (req.get("payload") or {}).get("type"), "data": data}}
                        if status == 200 else {"type": "error", "payload": data})
        else:
            response = {"type": "error", "payload": "Unknown request type"}
    return json.dumps({"channel": "post", "data": {"id": m.get("id"), "response": response}}, separators=(",", ":"))


# ---- the account stream ------------------------------------------------------------

def new_stream():
    """The state of one connection on "/ws": the subscribed user and types."""
    return {"user": None, "types": set(), "fills": 0}


def _dumps(obj):
    return json.dumps(obj, separators=(",", ":"))


def _fill_json(f, start):
    return {"coin": f["symbol"], "px": f["price"], "sz": f["qty"], "side": "B" if f["side"] == "BUY" else "A",
            "time": f["time"], "startPosition": ROLE.text(start), "dir": "Open Long" if f["side"] == "BUY" else "Open Short",
            "closedPnl": "0.0", "hash": "0x" + "0" * 64, "oid": int(f["orderId"]), "crossed": True, "fee": f["fee"],
            "tid": int(f["id"]), "feeToken": "USDC"}


def _fills_since(account, first):
    """The account's fills from index `first` on, each with the position
    before it (worked back from the position now). Call under ROLE.lock."""
    a = ROLE.account(account)
    new = a.fills[first:]
    start = {}
    for f in new:
        if f["symbol"] not in start:
            q = a.pos.get(f["symbol"], [Decimal(0), None])[0]
            for g in new:
                if g["symbol"] == f["symbol"]:
                    q -= Decimal(g["qty"]) if g["side"] == "BUY" else -Decimal(g["qty"])
            start[f["symbol"]] = q
    out = []
    for f in new:
        q = start[f["symbol"]]
        out.append(_fill_json(f, q))
        start[f["symbol"]] = q + (Decimal(f["qty"]) if f["side"] == "BUY" else -Decimal(f["qty"]))
    return out


def stream_replies(conn, text):
    """The texts answering one message on "/ws": a subscription of the
    account stream, else the post channel's reply."""
    m = ROLE.json_object(text)
    if m is None or m.get("method") != "subscribe":
        reply = socket_reply(SOCKET_PATH, text)
        return [] if reply is None else [reply]
    sub = m.get("subscription") if isinstance(m.get("subscription"), dict) else {}
    kind, user = sub.get("type"), str(sub.get("user", "")).lower()
    if kind not in ("orderUpdates", "userFills") or not user:
        return [_dumps({"channel": "error", "data": "Invalid subscription " + _dumps(sub)})]
    out = [_dumps({"channel": "subscriptionResponse", "data": m})]
    with ROLE.lock:
        known = user in ROLE.accounts()
        conn["user"] = user
        conn["types"].add(kind)
        if kind == "orderUpdates" and known:
            ROLE.order_changes(user, conn.setdefault("seen", {}))
        if kind == "userFills":
            fills = _fills_since(user, 0) if known else []
            conn["fills"] = len(fills)
            out.append(_dumps({"channel": "userFills", "data": {"isSnapshot": True, "user": user, "fills": fills}}))
    return out


def stream_pushes(conn):
    """The account's changes since the last call, as the exchange pushes them."""
    user = conn["user"]
    out = []
    with ROLE.lock:
        if user is None or user not in ROLE.accounts():
            return out
        now = ROLE.now_ms()
        if "orderUpdates" in conn["types"]:
            items = []
            for status, o, _ in ROLE.order_changes(user, conn.setdefault("seen", {})):
                order = _order_json(o)
                if status != "NEW":
                    order["sz"] = "0.0"
                items.append({"order": order, "status": {"NEW": "open", "FILLED": "filled"}.get(status, "canceled"),
                              "statusTimestamp": now})
            if items:
                out.append(_dumps({"channel": "orderUpdates", "data": items}))
        if "userFills" in conn["types"]:
            fills = _fills_since(user, conn["fills"])
            conn["fills"] += len(fills)
            if fills:
                out.append(_dumps({"channel": "userFills", "data": {"user": user, "fills": fills}}))
    return out
