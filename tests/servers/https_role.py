"""Scripted HTTPS server on loopback for the network tests.

start(ctx) serves HTTPS on 127.0.0.1 (port chosen at run time, certificate of
the test CA from ctx.cert()) and a plain-HTTP control endpoint on another
loopback port, and returns the environment variables
    VD_HTTPS_PORT     the HTTPS port
    VD_HTTPS_CONTROL  the control port

Control protocol (plain HTTP/1.0, one request per connection, JSON bodies in
UTF-8). Other roles follow the same style on control ports of their own:
    POST /script   {"rules": [RULE, ...]}  appends rules; replies {"ok": true}
    POST /reset    drops every rule and every recorded request
    GET  /requests[?prefix=/p]   {"requests": [REQ, ...]} in arrival order,
                   only those whose path starts with the prefix
RULE fields (all but "path" optional):
    "method"     "GET" (default), "POST", ... or "*" for any
    "path"       path without the query; matched exactly
    "status"     200 by default
    "headers"    [[name, value], ...] sent in this order
    "body"       reply body text (UTF-8)
    "body_bytes" reply body as a number of "x" bytes (in place of "body")
    "server_time_offset_ms"   body {"serverTime": now ms + offset} (in place of "body")
    "delay_ms"   wait before replying
    "drop_after" send Content-Length of the whole body, then only this many
                 body bytes, then close the connection
    "chunked"    send the body in chunks of at most 1 MiB (Transfer-Encoding:
                 chunked, no Content-Length); with "body_bytes" the body is
                 never held whole, so it may be larger than memory allows
    "silent_ms"  take the request and send nothing: hold the connection
                 this long or until the client closes it, then close it
    "times"      use the rule for this many requests, then drop it (0 = always)
    "query"      match only this query (the text after "?", "" for none)
    "query_prefix"  match only queries that start with this text
    "request_body"  match only requests with this body (a POST's JSON, say)
The first rule that matches method, path (and query and body where the rule
names them) and has uses left answers; a
request without a rule gets 404 "no rule". Rules can be scripted per test on
paths of the test's own, so tests never see each other's replies.
Under Wine, WinHTTP checks the server certificate by DNS name only (an IP
address fails with "certificate name invalid"), so clients reach this server
as localhost:PORT (hosts.txt lines "exchange.host localhost:PORT").
REQ fields: "method", "path" (with query), "headers" [[name, value], ...] as
received, "body" (UTF-8, undecodable bytes replaced), "client_port",
"at_ms" (wall-clock ms when the request was read whole) and, once a plain
reply went out whole, "answered_ms" (wall-clock ms after its last byte was
written).
"""
import http.server
import os
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse

_lock = threading.Lock()
_rules = []
_requests = []
_servers = []


def _matches(r, method, path, query, body):
    m = r.get("method", "GET")
    if not ((m == "*" or m == method) and r.get("path") == path):
        return False
    if "query" in r and r["query"] != query:
        return False
    if "query_prefix" in r and not query.startswith(r["query_prefix"]):
        return False
    return "request_body" not in r or r["request_body"] == body


def _find_rule(method, path, query="", body=""):
    with _lock:
        for r in _rules:
            if _matches(r, method, path, query, body):
                if r.get("times", 0):
                    r["times"] -= 1
                    if r["times"] == 0:
                        _rules.remove(r)
                return dict(r)
    return None


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        split = urllib.parse.urlsplit(self.path)
        path_only = split.path
        req = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "client_port": self.client_address[1],
            "at_ms": time.time() * 1000.0,
        }
        with _lock:
            _requests.append(req)
        rule = _find_rule(self.command, path_only, split.query, body.decode("utf-8", "replace"))
        if rule is None:
            rule = {"status": 404, "body": "no rule"}
        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        if rule.get("silent_ms"):
            self._hold_silent(rule["silent_ms"] / 1000.0)
            return
        if rule.get("chunked"):
            self._send_chunked(rule)
            return
        if "server_time_offset_ms" in rule:
            out = json.dumps({"serverTime": int(time.time() * 1000) + int(rule["server_time_offset_ms"])}).encode()
        elif "body_bytes" in rule:
            out = b"x" * int(rule["body_bytes"])
        else:
            out = rule.get("body", "").encode("utf-8")
        self.send_response_only(int(rule.get("status", 200)))
        names = set()
        for k, v in rule.get("headers", []):
            self.send_header(k, v)
            names.add(k.lower())
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(out)))
        if "drop_after" in rule:
            self.send_header("Connection", "keep-alive")
        self.end_headers()
        if "drop_after" in rule:
            self.wfile.write(out[: int(rule["drop_after"])])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if self.command != "HEAD":
            try:
                self.wfile.write(out)
            except OSError:  # the client gave up on a large body
                self.close_connection = True
                return
        try:
            self.wfile.flush()
        except OSError:
            return
        with _lock:
            req["answered_ms"] = time.time() * 1000.0

    def _hold_silent(self, seconds):
        self.close_connection = True
        end = time.monotonic() + seconds
        self.connection.settimeout(0.2)
        while time.monotonic() < end:
            try:
                if not self.connection.recv(1):
                    break
            except socket.timeout:
                continue
            except OSError:
                break

    def _send_chunked(self, rule):
        if "body_bytes" in rule:
            left, text = int(rule["body_bytes"]), None
        else:
            text = rule.get("body", "").encode("utf-8")
            left = len(text)
        self.send_response_only(int(rule.get("status", 200)))
        for k, v in rule.get("headers", []):
            self.send_header(k, v)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = 1 << 20
        try:
            sent = 0
            while sent < left:
                n = min(chunk, left - sent)
                data = text[sent:sent + n] if text is not None else b"x" * n
                self.wfile.write(b"%x\r\n" % n + data + b"\r\n")
                sent += n
            self.wfile.write(b"0\r\n\r\n")
        except OSError:  # the client gave up on a large body
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _serve


class _TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, addr, handler, context):
        self.context = context
        super().__init__(addr, handler)

    def finish_request(self, request, client_address):
        if os.environ.get("VD_SERVERS_DEBUG"):
            print(f"https_role: connection from {client_address}", file=sys.stderr)
        # The handshake runs on the connection's own thread, so a stalled client
        # never holds up the others.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            if os.environ.get("VD_SERVERS_DEBUG"):
                print(f"https_role: handshake from {client_address}: {e}", file=sys.stderr)
            return
        self.RequestHandlerClass(tls, client_address, self)


class _Control(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def _reply(self, obj, status=200):
        out = json.dumps(obj, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if u.path != "/requests":
            return self._reply({"error": "unknown"}, 404)
        prefix = urllib.parse.parse_qs(u.query).get("prefix", [""])[0]
        with _lock:
            reqs = [r for r in _requests if urllib.parse.urlsplit(r["path"]).path.startswith(prefix)]
        self._reply({"requests": reqs})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        if self.path == "/script":
            try:
                rules = json.loads(data.decode("utf-8"))["rules"]
            except (ValueError, KeyError, TypeError) as e:
                return self._reply({"error": str(e)}, 400)
            with _lock:
                _rules.extend(rules)
            return self._reply({"ok": True})
        if self.path == "/reset":
            with _lock:
                _rules.clear()
                _requests.clear()
            return self._reply({"ok": True})
        self._reply({"error": "unknown"}, 404)


def _serve_forever(srv):
    t = threading.Thread(target=srv.serve_forever, daemon=True)
    t.start()
    _servers.append(srv)


def start(ctx):
    crt, key = ctx.cert()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    https = _TlsServer(("127.0.0.1", 0), _Handler, context)
    control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Control)
    control.daemon_threads = True
    _serve_forever(https)
    _serve_forever(control)
    ctx.https_port = https.server_address[1]   # for roles that pass plain requests on
    return {"VD_HTTPS_PORT": str(https.server_address[1]), "VD_HTTPS_CONTROL": str(control.server_address[1])}


def stop():
    for s in _servers:
        s.shutdown()
        s.server_close()
    _servers.clear()
