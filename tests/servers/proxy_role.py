"""Real proxies on loopback for the network tests.

start(ctx) runs, each with a generated configuration under ctx.tmp:
    tinyproxy   two HTTP proxies (CONNECT to any port), one with Basic login
    danted      a SOCKS5 proxy with username/password login (RFC 1929)
and a plain-HTTP control endpoint. It returns the environment variables
    VD_HTTP_PROXY_PORT   the port of the tinyproxy with login
    VD_HTTP_PROXY_OPEN_PORT  the port of the tinyproxy without login
    VD_SOCKS_PROXY_PORT  danted's port (0 when it could not start)
    VD_PROXY_USER        login of both proxies
    VD_PROXY_PASSWORD    password of both proxies
    VD_PROXY_CONTROL     control port: GET /logs -> {"http": text, "http_open": text, "socks": text}
                         (the proxies' own logs, so a test can see that its
                         traffic really went through them)
danted checks the login against the system's accounts, so the role creates
the account when it is missing and may (when run as root).
"""
import http.server
import json
import os
import shutil
import socket
import subprocess
import threading
import time

USER = "vdproxytest"
PASSWORD = "Pr0xy-test-pw"

_procs = []
_control = None
_logs = {}


def _free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def _wait_port(port, seconds=5.0):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def _start_tinyproxy(tmp, name, login):
    port = _free_port()
    conf = os.path.join(tmp, name + ".conf")
    lines = [
        "Port %d" % port,
        "Listen 127.0.0.1",
        "Timeout 60",
        "LogLevel Connect",
        "MaxClients 64",
        "Allow 127.0.0.1",
        "DisableViaHeader Yes",
    ]
    if login:
        lines.append("BasicAuth %s %s" % (USER, PASSWORD))
    if os.geteuid() == 0:
        lines += ["User nobody", "Group nogroup"]
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    # In the foreground tinyproxy writes its log to its standard streams.
    out = open(os.path.join(tmp, name + ".out"), "ab")
    p = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    out.close()
    _procs.append(p)
    _logs[name] = os.path.join(tmp, name + ".out")
    return port if _wait_port(port) else 0


def _ensure_account():
    try:
        subprocess.run(["id", USER], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.CalledProcessError:
        if os.geteuid() != 0:
            return False
        subprocess.run(["useradd", "-M", "-s", "/usr/sbin/nologin", USER], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if os.geteuid() == 0:
        subprocess.run(["chpasswd"], input=("%s:%s\n" % (USER, PASSWORD)).encode(), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return True


def _start_danted(tmp):
    danted = shutil.which("danted") or "/usr/sbin/danted"
    if not os.path.exists(danted) or not _ensure_account():
        return 0
    port = _free_port()
    log = os.path.join(tmp, "danted.log")
    conf = os.path.join(tmp, "danted.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "logoutput: %s" % log,
            "internal: 127.0.0.1 port = %d" % port,
            "external: lo",
            "socksmethod: username",
            "user.privileged: root",
            "user.unprivileged: nobody",
            "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect error\n}",
            "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n  log: connect error\n}",
        ]) + "\n")
    p = subprocess.Popen([danted, "-f", conf, "-p", os.path.join(tmp, "danted.pid")],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _procs.append(p)
    _logs["socks"] = log
    return port if _wait_port(port) else 0


class _Control(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        out = json.dumps({k: _read(v) for k, v in _logs.items()}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)


def start(ctx):
    global _control
    tmp = os.path.join(ctx.tmp, "proxies")
    os.makedirs(tmp, exist_ok=True)
    os.chmod(tmp, 0o777)
    http_port = _start_tinyproxy(tmp, "http", True)
    open_port = _start_tinyproxy(tmp, "http_open", False)
    socks_port = _start_danted(tmp)
    _control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Control)
    threading.Thread(target=_control.serve_forever, daemon=True).start()
    return {
        "VD_HTTP_PROXY_PORT": str(http_port),
        "VD_HTTP_PROXY_OPEN_PORT": str(open_port),
        "VD_SOCKS_PROXY_PORT": str(socks_port),
        "VD_PROXY_USER": USER,
        "VD_PROXY_PASSWORD": PASSWORD,
        "VD_PROXY_CONTROL": str(_control.server_address[1]),
    }


def stop():
    for p in _procs:
        p.terminate()
    for p in _procs:
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
    if _control:
        _control.shutdown()
