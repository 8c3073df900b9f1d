"""Lighter's REST dialect on the private role's accounts.

private_role.py hands every request whose path is one of PATHS to serve().
A Lighter account is the role's account named by its index in decimal
("5"), set up with these further members (POST /account):
    "l1_address"    the wallet address that owns it (lower-case hex, "0x...")
    "lighter_keys"  {"<API key index>": public key}: the keys registered so far
    "lighter_markets" {"<market id>": [size decimals, price decimals]}
                    (default {"1": [3, 1], "2048": [4, 2]})
    "margin_mode"   {"<market id>": mode}: an order on that market is refused
                    with "invalid margin mode" until a leverage transaction
                    sets that mode
Transactions are those of the tests' signer (tests/test_signer): "txInfo"
is a JSON object whose "Sig" is hex(SHA-256(public key + "|" + the object
without "Sig")), checked against the key registered in the transaction's
"ApiKeyIndex"; its "Nonce" must be the next of that key (GET /nextNonce
gives it; each accepted transaction counts one). The key change (type 8) is
signed by its new key and carries "L1Sig", the wallet's EIP-191 signature of
the registration text, recovered here to the account's "l1_address".
A registered key of 80 hex digits (the 40-byte encoding of a curve point, with
or without "0x") is a real key of the program's signer: that key's
transactions and tokens are verified as the exchange does, by
lighter_verify.py (the Schnorr signature over the digest of the transaction's
fields on the chain CHAIN_ID), and a real key change carries its new key as
the base64 "PubKey" of 40 bytes and its registration text in the signer's
form (0x and 16 hex digits for the nonce and the indices).
Refusals answer HTTP 200 with {"code", "message"} as the exchange does:
    21120 "invalid signature"   21104 "invalid nonce"
    21613 "invalid margin mode" 21109 "api key not found"
    21701 (the account model's refusals, their text)
    20001 "invalid auth token"  (account reads with a bad "authorization")
    GET  /api/v1/nextNonce?account_index=A&api_key_index=K   {"code":200,"nonce"}
    POST /api/v1/sendTx       tx_type=T&tx_info=TEXT
    POST /api/v1/sendTxBatch  tx_types=[T,...]&tx_infos=[TEXT,...]
    GET  /api/v1/account?by=index&value=A
    GET  /api/v1/accountsByL1Address?l1_address=W
    GET  /api/v1/accountActiveOrders?account_index=A&market_id=M (header "authorization")
    GET  /api/v1/orderBookDetails?market_id=M
The account stream "/stream" (without the public stream's query): a
subscription {"type": "subscribe", "channel": "account_all/A"} is answered
by the account's snapshot ("subscribed/account_all": positions, no trades);
"account_all_orders/A" needs "auth", a token of the account as the reads
take it (else {"error": {"code": 20001, "message": "invalid auth token"}}),
and is answered by its open orders ("subscribed/account_all_orders", by
market). While subscribed, order changes are pushed as
"update/account_all_orders" and fills as "update/account_all" (the trade,
stamped in ms, with the account on its side, and the market's position);
{"type": "ping"} -> {"type": "pong"}.
Orders (type 14) go to the account model as limit (type 0) or market
(type 1) orders; stops (type 2) rest here. Cancels (15) and changes (17)
name the order by its index, the role's order id.
"""
import base64
import binascii
import hashlib
import json
import time
import urllib.parse
from decimal import Decimal

import lighter_verify
import eth_sign

PATHS = ("/api/v1/nextNonce", "/api/v1/sendTx", "/api/v1/sendTxBatch", "/api/v1/account",
         "/api/v1/accountsByL1Address", "/api/v1/accountActiveOrders", "/api/v1/orderBookDetails")
DEFAULT_MARKETS = {"1": [3, 1], "2048": [4, 2]}
CHAIN_ID = 304   # the chain the connector signs for

_nonces = {}   # (account, key index) -> next nonce
_modes = {}    # (account, market) -> margin mode set by leverage transactions
_coi = {}      # (account, role order id) -> client order index
_stops = {}    # account -> [stop order rows]


ROLE = None   # the private role's account model, set when it loads this module
STREAM_PATH = "/stream"


def owns(path):
    return path in PATHS


def owns_stream(path):
    return path == STREAM_PATH


def rest_head(head):
    """Whether a request head (bytes) is one of PATHS: REST and the stream
    share one host, so ws_role.py passes these on to the private role."""
    line = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
    return len(line) > 1 and urllib.parse.urlsplit(line[1]).path in PATHS


def account_of(query, body):
    q = dict(urllib.parse.parse_qsl(query))
    for k in ("account_index", "value"):
        if q.get(k):
            return q[k]
    form = dict(urllib.parse.parse_qsl(body))
    try:
        info = json.loads(form.get("tx_info", "{}"))
        if "tx_infos" in form:   # a batch: its first transaction's account
            infos = json.loads(form["tx_infos"])
            info = json.loads(infos[0]) if isinstance(infos, list) and infos else {}
        return str(info.get("AccountIndex", "")) if isinstance(info, dict) else ""
    except (ValueError, TypeError):
        return ""


def _sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


keccak256 = eth_sign.keccak256


def recover_address(message, sig_hex):
    """The address whose key made the EIP-191 signature of message, or None."""
    try:
        sig = bytes.fromhex(sig_hex[2:] if sig_hex.startswith("0x") else "x")
    except ValueError:
        return None
    if len(sig) != 65:
        return None
    return eth_sign.recover(eth_sign.eip191_digest(message), int.from_bytes(sig[:32], "big"),
                            int.from_bytes(sig[32:64], "big"), sig[64])


def register_text(pub, nonce, account, key):
    return ("Register Lighter Account\n\npubkey: 0x" + pub + "\nnonce: " + str(nonce) + "\naccount index: " +
            str(account) + "\napi key index: " + str(key) + "\nOnly sign this message for a trusted client!")


def _real_key(pub):
    """True for the hex encoding of a real (40-byte) public key."""
    h = pub[2:] if isinstance(pub, str) and pub.startswith("0x") else pub
    if not isinstance(h, str) or len(h) != 80:
        return False
    try:
        bytes.fromhex(h)
    except ValueError:
        return False
    return True


def _real_new_key(info):
    """The hex of a real key change's new key (base64 of 40 bytes), or None."""
    try:
        raw = base64.b64decode(str(info.get("PubKey", "")), validate=True)
    except (ValueError, binascii.Error):
        return None
    return raw.hex() if len(raw) == 40 else None


def real_register_text(pub_hex, nonce, account, key):
    def h16(v):
        return "0x%016x" % int(v)
    return ("Register Lighter Account\n\npubkey: 0x" + pub_hex + "\nnonce: " + h16(nonce) + "\naccount index: " +
            h16(account) + "\napi key index: " + h16(key) + "\nOnly sign this message for a trusted client!")


class _Fail(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code, self.message = code, message


def _keys(a):
    return a.setup.setdefault("lighter_keys", {})


def _markets(a):
    return a.setup.get("lighter_markets") or DEFAULT_MARKETS


def _scale(a, market, v, price):
    dec = _markets(a).get(str(market))
    if dec is None:
        raise _Fail(21100, "unknown market " + str(market))
    return Decimal(int(v)).scaleb(-dec[1 if price else 0])


def _apply(role, tx_type, text):
    """One transaction: checked, then carried out. Raises _Fail."""
    try:
        info = json.loads(text)
    except ValueError:
        raise _Fail(21100, "invalid tx info")
    if not isinstance(info, dict) or "Sig" not in info:
        raise _Fail(21120, "invalid signature")
    account = str(info.get("AccountIndex"))
    key = str(info.get("ApiKeyIndex"))
    a = role.account(account)
    body = {k: v for k, v in info.items() if k not in ("Sig", "L1Sig")}
    new_real = _real_new_key(info) if tx_type == 8 else None
    signed_by = (new_real or info.get("PubKey")) if tx_type == 8 else _keys(a).get(key)
    if signed_by is None:
        raise _Fail(21109, "api key not found")
    if _real_key(signed_by):
        if not lighter_verify.verify_tx(tx_type, text, CHAIN_ID, signed_by):
            raise _Fail(21120, "invalid signature")
    elif info["Sig"] != _sha(signed_by + "|" + json.dumps(body, separators=(",", ":"))):
        raise _Fail(21120, "invalid signature")
    want = _nonces.get((account, key), 0)
    if info.get("Nonce") != want:
        raise _Fail(21104, "invalid nonce")
    if tx_type == 8:
        text_signed = (real_register_text(new_real, info["Nonce"], account, key) if new_real else
                       register_text(info["PubKey"], info["Nonce"], account, key))
        wallet = recover_address(text_signed, info.get("L1Sig", ""))
        if wallet is None or wallet != str(a.setup.get("l1_address", "")).lower():
            raise _Fail(21120, "invalid L1 signature")
        _keys(a)[key] = new_real or info["PubKey"]
    elif tx_type == 14:
        _order(role, a, account, info)
    elif tx_type == 15:
        _cancel(role, a, account, info)
    elif tx_type == 17:
        _modify(role, a, info)
    elif tx_type == 20:
        market = str(info["MarketIndex"])
        _modes[(account, market)] = info["MarginMode"]
        a.lev[market] = max(1, 10000 // max(1, int(info["InitialMarginFraction"])))
    else:
        raise _Fail(21100, "unknown tx type " + str(tx_type))
    _nonces[(account, key)] = want + 1


def _order(role, a, account, info):
    market = str(info["MarketIndex"])
    need = (a.setup.get("margin_mode") or {}).get(market)
    if need is not None and _modes.get((account, market), 0) != need:
        raise _Fail(21613, "invalid margin mode")
    qty = _scale(a, market, info["BaseAmount"], False)
    price = _scale(a, market, info["Price"], True)
    side = "SELL" if info["IsAsk"] else "BUY"
    if info["Type"] == 2:
        _stops.setdefault(account, []).append({
            "id": role.new_id(), "coi": info["ClientOrderIndex"], "market": market, "side": side, "price": price,
            "trigger": _scale(a, market, info["TriggerPrice"], True), "qty": qty})
        return
    kind = "MARKET" if info["Type"] == 1 else "LIMIT"
    try:
        o = role.api("POST", "/api/order", "", {"symbol": market, "side": side, "type": kind, "price": str(price),
                                                "qty": str(qty), "reduceOnly": bool(info["ReduceOnly"]),
                                                "clientId": str(info["ClientOrderIndex"])}, account)
    except role.Refusal as e:
        raise _Fail(21701, e.msg)
    _coi[(account, o["id"])] = info["ClientOrderIndex"]


def _cancel(role, a, account, info):
    oid = str(info["Index"])
    for s in _stops.get(account, []):
        if s["id"] == oid:
            _stops[account].remove(s)
            return
    try:
        role.api("POST", "/api/cancel", "", {"symbol": str(info["MarketIndex"]), "id": oid}, account)
    except role.Refusal as e:
        raise _Fail(21701, e.msg)


def _modify(role, a, info):
    oid = str(info["Index"])
    for o in a.orders:
        if o["id"] == oid:
            o["qty"] = _scale(a, o["symbol"], info["BaseAmount"], False)
            o["price"] = _scale(a, o["symbol"], info["Price"], True)
            return
    raise _Fail(21701, "order not found")


def _token_ok(a, account, token):
    parts = (token or "").split(":")
    if len(parts) != 4 or parts[1] != account:
        return False
    pub = _keys(a).get(parts[2])
    try:
        live = int(parts[0]) > time.time()
    except ValueError:
        return False
    if not live or pub is None:
        return False
    if _real_key(pub):
        return lighter_verify.verify_auth_token(token, pub)
    return parts[3] == _sha(pub + "|" + ":".join(parts[:3]))


def _account_row(role, a, account):
    positions = []
    markets = set(a.pos) | {o["symbol"] for o in a.orders} | {s["market"] for s in _stops.get(account, [])}
    for m in sorted(markets):
        q, entry = a.pos.get(m, [Decimal(0), None])
        lev = a.leverage(m)
        open_count = sum(1 for o in a.orders if o["symbol"] == m)
        open_count += sum(1 for s in _stops.get(account, []) if s["market"] == m)
        positions.append({"market_id": int(m), "symbol": m, "sign": -1 if q < 0 else 1,
                          "position": role.text(abs(q)), "avg_entry_price": role.text(entry or Decimal(0)),
                          "unrealized_pnl": "0", "liquidation_price": "0",
                          "initial_margin_fraction": role.text(Decimal(100) / lev),
                          "margin_mode": _modes.get((account, m), 0), "open_order_count": open_count,
                          "pending_order_count": 0})
    return {"index": int(account), "l1_address": a.setup.get("l1_address", ""),
            "collateral": role.text(a.balance), "total_asset_value": role.text(a.equity()),
            "available_balance": role.text(a.available()), "positions": positions, "assets": []}


def serve(role, method, path, query, body_text, headers):
    """(status, reply object) of one request. Called under the role's lock."""
    q = dict(urllib.parse.parse_qsl(query))
    try:
        return 200, _serve(role, method, path, q, body_text, headers)
    except _Fail as e:
        return 200, {"code": e.code, "message": e.message}


def _serve(role, method, path, q, body_text, headers):
    if method == "GET" and path == "/api/v1/nextNonce":
        return {"code": 200, "nonce": _nonces.get((q.get("account_index", ""), q.get("api_key_index", "")), 0)}
    if method == "POST" and path == "/api/v1/sendTx":
        f = dict(urllib.parse.parse_qsl(body_text))
        _apply(role, int(f.get("tx_type", "0")), f.get("tx_info", ""))
        return {"code": 200, "message": "{\"ratelimit\": \"didn't use volume quota\"}", "tx_hash": role.new_id()}
    if method == "POST" and path == "/api/v1/sendTxBatch":
        f = dict(urllib.parse.parse_qsl(body_text))
        types, infos = json.loads(f.get("tx_types", "[]")), json.loads(f.get("tx_infos", "[]"))
        if len(types) != len(infos):
            raise _Fail(21100, "invalid batch")
        for t, i in zip(types, infos):
            _apply(role, int(t), i)
        return {"code": 200, "message": "", "tx_hash": [role.new_id() for _ in types]}
    if method == "GET" and path == "/api/v1/account":
        if q.get("by") != "index":
            raise _Fail(21100, "invalid param")
        account = q.get("value", "")
        if "l1_address" not in role.account(account).setup:
            return {"code": 200, "total": 0, "accounts": []}
        return {"code": 200, "total": 1, "accounts": [_account_row(role, role.account(account), account)]}
    if method == "GET" and path == "/api/v1/accountsByL1Address":
        want = q.get("l1_address", "").lower()
        subs = [{"index": int(name)} for name, a in role.accounts().items()
                if str(a.setup.get("l1_address", "")).lower() == want and name.isdigit()]
        return {"code": 200, "l1_address": want, "sub_accounts": subs}
    if method == "GET" and path == "/api/v1/accountActiveOrders":
        account, market = q.get("account_index", ""), q.get("market_id", "")
        a = role.account(account)
        if not _token_ok(a, account, headers.get("authorization")):
            raise _Fail(20001, "invalid auth token")
        rows = [{"order_index": o["id"], "client_order_index": _coi.get((account, o["id"]), 0),
                 "market_index": int(market), "is_ask": o["side"] == "SELL", "type": "limit",
                 "price": role.text(o["price"]), "trigger_price": "0", "remaining_base_amount": role.text(o["qty"])}
                for o in a.orders if o["symbol"] == market]
        rows += [{"order_index": s["id"], "client_order_index": s["coi"], "market_index": int(market),
                  "is_ask": s["side"] == "SELL", "type": "stop-loss", "price": role.text(s["price"]),
                  "trigger_price": role.text(s["trigger"]), "remaining_base_amount": role.text(s["qty"])}
                 for s in _stops.get(account, []) if s["market"] == market]
        return {"code": 200, "orders": rows}
    if method == "GET" and path == "/api/v1/orderBookDetails":
        return {"code": 200, "order_book_details": [{"market_id": int(q.get("market_id", "0") or 0),
                                                     "min_initial_margin_fraction": 200}]}
    raise _Fail(21100, "unknown request " + method + " " + path)


def reset():
    _nonces.clear()
    _modes.clear()
    _coi.clear()
    _stops.clear()


# ---- the account stream ------------------------------------------------------------

def new_stream():
    """The state of one connection on "/stream"."""
    return {"account": None, "orders": False, "fills": 0}


def _dumps(obj):
    return json.dumps(obj, separators=(",", ":"))


def _order_row(role, account, o, status):
    return {"order_index": int(o["id"]), "client_order_index": _coi.get((account, o["id"]), 0),
            "market_index": int(o["symbol"]), "is_ask": o["side"] == "SELL", "type": "limit",
            "price": o["price"] or "0", "remaining_base_amount": o["qty"] if status == "open" else "0",
            "status": status}


def _position_row(role, a, market):
    q, entry = a.pos.get(market, [Decimal(0), None])
    return {"market_id": int(market), "sign": -1 if q < 0 else 1, "position": role.text(abs(q)),
            "avg_entry_price": role.text(entry or Decimal(0))}


def _trade_row(account, f):
    ours, other = int(account), 1
    buy = f["side"] == "BUY"
    return {"trade_id": int(f["id"]), "type": "trade", "market_id": int(f["symbol"]), "size": f["qty"],
            "price": f["price"], "usd_amount": str(Decimal(f["qty"]) * Decimal(f["price"])),
            "bid_account_id": ours if buy else other, "ask_account_id": other if buy else ours,
            "timestamp": f["time"]}


def stream_replies(conn, text):
    role = ROLE
    m = role.json_object(text)
    if m is None:
        return []
    if m.get("type") == "ping":
        return [_dumps({"type": "pong"})]
    if m.get("type") != "subscribe":
        return []
    channel = str(m.get("channel", ""))
    kind, _, account = channel.partition("/")
    with role.lock:
        if kind not in ("account_all", "account_all_orders") or account not in role.accounts():
            return [_dumps({"error": {"code": 30003, "message": "invalid channel " + channel}})]
        a = role.account(account)
        conn["account"] = account
        if kind == "account_all":
            conn["fills"] = len(a.fills)
            markets = sorted(a.pos)
            return [_dumps({"type": "subscribed/account_all", "channel": "account_all:" + account,
                            "account": int(account), "positions": {m: _position_row(role, a, m) for m in markets},
                            "assets": {}, "trades": {}, "funding_histories": {}, "shares": []})]
        if not _token_ok(a, account, m.get("auth")):
            return [_dumps({"error": {"code": 20001, "message": "invalid auth token"}})]
        conn["orders"] = True
        role.order_changes(account, conn.setdefault("seen", {}))
        orders = {}
        for o in a.orders:
            orders.setdefault(o["symbol"], []).append(_order_row(role, account, role.order_json(o), "open"))
        return [_dumps({"type": "subscribed/account_all_orders", "channel": "account_all_orders:" + account,
                        "orders": orders})]


def stream_pushes(conn):
    role = ROLE
    account = conn["account"]
    out = []
    if account is None:
        return out
    with role.lock:
        a = role.account(account)
        if conn["orders"]:
            orders = {}
            for status, o, _ in role.order_changes(account, conn.setdefault("seen", {})):
                word = {"NEW": "open", "FILLED": "filled"}.get(status, "canceled")
                orders.setdefault(o["symbol"], []).append(_order_row(role, account, o, word))
            if orders:
                out.append(_dumps({"type": "update/account_all_orders", "channel": "account_all_orders:" + account,
                                   "orders": orders}))
        fills = a.fills[conn["fills"]:]
        conn["fills"] += len(fills)
        if fills:
            trades = {}
            for f in fills:
                trades.setdefault(f["symbol"], []).append(_trade_row(account, f))
            out.append(_dumps({"type": "update/account_all", "channel": "account_all:" + account,
                               "account": int(account), "trades": trades,
                               "positions": {m: _position_row(role, a, m) for m in sorted(trades)}}))
    return out
