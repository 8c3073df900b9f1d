"""Scripted Telegram Bot API on loopback, for the tests of the Telegram bot.

start(ctx) serves HTTPS on 127.0.0.1 (port chosen at run time, certificate of
the test CA) and a plain-HTTP control endpoint, and returns
    VD_TG_PORT      the Bot API port
    VD_TG_CONTROL   the control port
    VD_TG_BOT       the user name of the bot getMe names
The program reaches it through a hosts.txt line "api.telegram.org
localhost:PORT" (WinHTTP under Wine checks the certificate by DNS name only).

Bot API: every request is /bot<TOKEN>/<METHOD>[?QUERY], GET or POST, the
parameters as JSON, as a query or as multipart/form-data. Without a rule:
    getMe          {"ok":true,"result":{"id":..,"is_bot":true,"username":BOT,..}}
    getUpdates     the pushed updates whose update_id is at least "offset"
                   (those below it count as confirmed and are forgotten), at
                   once when there are any, else when one is pushed or after
                   "timeout" seconds with none ([])
    sendMessage    {"ok":true,"result":{"message_id":N,"chat":{"id":..},"text":..}}
    sendPhoto, sendVideo   multipart: the form is parsed and the file part kept
    deleteWebhook, answerCallbackQuery, editMessageReplyMarkup, deleteMessage
                   {"ok":true,"result":true}
    any other      404 {"ok":false,"error_code":404,"description":"Not Found"}

Control protocol (plain HTTP/1.0, JSON bodies in UTF-8):
    POST /script {"rules":[RULE,...]}  appends rules
    POST /push   {"updates":[UPDATE,...]}  queues updates for getUpdates; one
                 without "update_id" gets the next number (from 1)
    POST /reset  rules, updates, the update counter and the record forgotten
    GET  /requests[?method=M]  {"requests":[REQ,...]} in arrival order
RULE fields (all optional): "method" (a Bot API method, "*" or absent for
any), "token" (only requests with this token), "status" (200), "body" (the
reply: a JSON value, or a text), "retry_after" (429 with Telegram's flood
reply naming that many seconds; null: 429 without "parameters"), "silent_ms"
(take the request and answer nothing for that long, then close), "drop"
(close the connection without an answer), "times" (uses, 0 = always). The
first rule that matches answers.
REQ fields: "verb", "path" (with query: it holds the token), "token",
"method", "query", "headers" [[name, value],...], "content_type", "body"
(UTF-8, undecodable bytes replaced), "body_b64" (the bytes, for bodies under
1 MiB), "body_size", "body_sha256", "json" (the parsed JSON body or null),
"form" (multipart: {"fields":[[name,value],...],"file":{"field","filename",
"type","size","sha256"},"order":[names in order]}), "client_port", "at_ms".
"""
import base64
import hashlib
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from https_role import _Control as _HttpsControl  # noqa: E402  (its quiet log and JSON replies)
from https_role import _TlsServer  # noqa: E402  (the handshake on the connection's own thread)

BOT = "vantrel_test_bot"
_lock = threading.Lock()
_arrived = threading.Condition(_lock)
_rules = []
_requests = []
_updates = []
_next_id = [1]
_message_id = [100]
_servers = []
_stopping = [False]


def _split(path):
    """(token, method, query) of a Bot API path; None when it is none."""
    u = urllib.parse.urlsplit(path)
    parts = u.path.split("/")
    if len(parts) != 3 or parts[0] != "" or not parts[1].startswith("bot"):
        return None
    return parts[1][3:], parts[2], u.query


def _multipart(content_type, body):
    """The parts of a multipart/form-data body in order."""
    boundary = None
    for piece in content_type.split(";"):
        piece = piece.strip()
        if piece.startswith("boundary="):
            boundary = piece[len("boundary="):].strip('"')
    if not boundary:
        return None
    out = {"fields": [], "file": None, "order": []}
    sep = b"--" + boundary.encode()
    for chunk in body.split(sep)[1:]:
        if chunk.startswith(b"--"):
            break
        if chunk.startswith(b"\r\n"):
            chunk = chunk[2:]
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        disp = headers.get("content-disposition", "")
        name = filename = None
        for item in disp.split(";"):
            item = item.strip()
            if item.startswith("name="):
                name = item[5:].strip('"')
            elif item.startswith("filename="):
                filename = item[9:].strip('"')
        out["order"].append(name)
        if filename is None:
            out["fields"].append([name, data.decode("utf-8", "replace")])
        else:
            out["file"] = {"field": name, "filename": filename, "type": headers.get("content-type", ""),
                           "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    return out


def _find_rule(token, method):
    with _lock:
        for r in _rules:
            if r.get("method", "*") not in ("*", method):
                continue
            if "token" in r and r["token"] != token:
                continue
            if r.get("times", 0):
                r["times"] -= 1
                if r["times"] == 0:
                    _rules.remove(r)
            return dict(r)
    return None


def _wait_updates(offset, seconds):
    end = time.monotonic() + seconds
    with _arrived:
        while True:
            _updates[:] = [u for u in _updates if u["update_id"] >= offset]
            if _updates or _stopping[0]:
                return list(_updates)
            left = end - time.monotonic()
            if left <= 0:
                return []
            _arrived.wait(min(left, 0.5))


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def _answer(self, status, obj):
        out = (obj if isinstance(obj, str) else json.dumps(obj, ensure_ascii=False)).encode("utf-8")
        self.send_response_only(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        try:
            self.wfile.write(out)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def _hold_silent(self, seconds):
        self.close_connection = True
        end = time.monotonic() + seconds
        self.connection.settimeout(0.2)
        while time.monotonic() < end and not _stopping[0]:
            try:
                if not self.connection.recv(1):
                    break
            except socket.timeout:
                continue
            except OSError:
                break

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        ctype = self.headers.get("Content-Type", "")
        parts = _split(self.path)
        token, method, query = parts if parts else ("", "", "")
        try:
            parsed = json.loads(body.decode("utf-8")) if body and ctype.startswith("application/json") else None
        except ValueError:
            parsed = None
        req = {"verb": self.command, "path": self.path, "token": token, "method": method, "query": query,
               "headers": [[k, v] for k, v in self.headers.items()], "content_type": ctype,
               "body": body.decode("utf-8", "replace") if len(body) < (1 << 20) else "",
               "body_b64": base64.b64encode(body).decode() if len(body) < (1 << 20) else "",
               "body_size": len(body), "body_sha256": hashlib.sha256(body).hexdigest(), "json": parsed,
               "form": _multipart(ctype, body) if ctype.startswith("multipart/form-data") else None,
               "client_port": self.client_address[1], "at_ms": time.time() * 1000.0}
        with _lock:
            _requests.append(req)
        if parts is None:
            return self._answer(404, {"ok": False, "error_code": 404, "description": "Not Found"})
        rule = _find_rule(token, method)
        if rule is not None:
            if rule.get("drop"):
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if rule.get("silent_ms"):
                return self._hold_silent(rule["silent_ms"] / 1000.0)
            if "retry_after" in rule:
                flood = {"ok": False, "error_code": 429, "description": "Too Many Requests"}
                if rule["retry_after"] is not None:
                    flood["description"] += ": retry after %s" % rule["retry_after"]
                    flood["parameters"] = {"retry_after": rule["retry_after"]}
                return self._answer(429, flood)
            if "status" in rule or "body" in rule:
                return self._answer(int(rule.get("status", 200)), rule.get("body", {"ok": True, "result": True}))
        q = urllib.parse.parse_qs(query)
        if method == "getMe":
            return self._answer(200, {"ok": True, "result": {"id": 777000111, "is_bot": True,
                                                              "first_name": "Vantrel test", "username": BOT}})
        if method == "getUpdates":
            args = dict(parsed or {})
            for k in ("offset", "timeout"):
                if k in q:
                    args[k] = q[k][0]
            try:
                offset, seconds = int(args.get("offset", 0)), float(args.get("timeout", 0))
            except (TypeError, ValueError):
                offset, seconds = 0, 0
            return self._answer(200, {"ok": True, "result": _wait_updates(offset, min(seconds, 50))})
        if method == "sendMessage":
            with _lock:
                _message_id[0] += 1
                mid = _message_id[0]
            chat = (parsed or {}).get("chat_id")
            return self._answer(200, {"ok": True, "result": {"message_id": mid, "chat": {"id": chat},
                                                              "date": int(time.time()),
                                                              "text": (parsed or {}).get("text", "")}})
        if method in ("sendPhoto", "sendVideo"):
            with _lock:
                _message_id[0] += 1
                mid = _message_id[0]
            return self._answer(200, {"ok": True, "result": {"message_id": mid}})
        if method in ("deleteWebhook", "answerCallbackQuery", "editMessageReplyMarkup", "deleteMessage"):
            return self._answer(200, {"ok": True, "result": True})
        self._answer(404, {"ok": False, "error_code": 404, "description": "Not Found"})

    do_GET = do_POST = _serve


class _Control(_HttpsControl):
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if u.path != "/requests":
            return self._reply({"error": "unknown"}, 404)
        method = urllib.parse.parse_qs(u.query).get("method", [""])[0]
        with _lock:
            reqs = [r for r in _requests if not method or r["method"] == method]
        self._reply({"requests": reqs})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            data = json.loads((self.rfile.read(length) if length else b"{}").decode("utf-8") or "{}")
        except ValueError as e:
            return self._reply({"error": str(e)}, 400)
        if self.path == "/script":
            with _lock:
                _rules.extend(data.get("rules") or [])
            return self._reply({"ok": True})
        if self.path == "/push":
            with _arrived:
                for u in data.get("updates") or []:
                    u = dict(u)
                    if "update_id" not in u:
                        u["update_id"] = _next_id[0]
                    _next_id[0] = max(_next_id[0], int(u["update_id"])) + 1
                    _updates.append(u)
                _arrived.notify_all()
            return self._reply({"ok": True})
        if self.path == "/reset":
            with _arrived:
                _rules.clear()
                _requests.clear()
                _updates.clear()
                _next_id[0] = 1
                _arrived.notify_all()
            return self._reply({"ok": True})
        self._reply({"error": "unknown"}, 404)


def start(ctx):
    crt, key = ctx.cert()
    if not (os.path.exists(crt) and os.path.exists(key)):
        return {}
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    api = _TlsServer(("127.0.0.1", 0), _Handler, context)
    control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Control)
    control.daemon_threads = True
    for s in (api, control):
        threading.Thread(target=s.serve_forever, daemon=True).start()
        _servers.append(s)
    return {"VD_TG_PORT": str(api.server_address[1]), "VD_TG_CONTROL": str(control.server_address[1]),
            "VD_TG_BOT": BOT}


def stop():
    with _arrived:
        _stopping[0] = True
        _arrived.notify_all()
    for s in _servers:
        s.shutdown()
        s.server_close()
    _servers.clear()
