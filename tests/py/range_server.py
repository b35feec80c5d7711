"""A loopback HTTP server for ranged-read tests.

It serves the files of one directory with HEAD, 206 partial answers and 416,
logs every request, and follows a fault plan: a list of rules, each matched
by path and method for a number of requests, that answer with a status,
ignore Range, cut or pad a part, answer with a valid part smaller than
asked, send a wrong Content-Range or Content-Length, redirect, stall or
trickle the body, or send an endless body. With tls=True it speaks
HTTPS with a self-signed certificate made by openssl.

Use it from pytest as RangeServer(root), or from another process:
python range_server.py ROOT [--tls] prints "port N" and then reads commands
on stdin, one a line: "plan <json list of rules>", "log" (one line a
request, then "end"), "clear", "quit". Each command but "log" answers "ok".

A log line has tab-separated fields: method, path, status, outcome
("complete", "aborted" when the client went away mid-body, "cut off" when a
trickle ran past its time bound, "none" for an answer without a body or one
still being sent), the Range
values joined by "|" ("-" when none), and the headers as name:value joined
by the unit separator (0x1f).
"""

import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

# No answer takes longer than this, however it is told to stall or trickle.
MAX_STALL_SECONDS = 30.0
PIECE = 64 * 1024
# An endless body stops after this many bytes or seconds, if the client has
# not gone away first.
ENDLESS_MAX_BYTES = 3 << 30
ENDLESS_MAX_SECONDS = 90.0


class Rule:
    def __init__(self, spec):
        self.spec = dict(spec)
        self.path = self.spec.pop("path", None)
        self.method = self.spec.pop("method", None)
        self.count = self.spec.pop("count", None)

    def matches(self, method, path):
        if self.count is not None and self.count <= 0:
            return False
        return (self.path is None or self.path == path) and (self.method is None or self.method == method)


class State:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.lock = threading.Lock()
        self.rules = []
        self.log = []
        self.files = {}
        self.stop = threading.Event()

    def take_rule(self, method, path):
        with self.lock:
            for rule in self.rules:
                if rule.matches(method, path):
                    if rule.count is not None:
                        rule.count -= 1
                    return rule.spec
        return {}

    def file(self, path):
        rel = path.split("?", 1)[0].lstrip("/")
        full = os.path.realpath(os.path.join(self.root, rel))
        if not full.startswith(self.root + os.sep) or not os.path.isfile(full):
            return None
        key = (full, os.path.getmtime(full), os.path.getsize(full))
        with self.lock:
            data = self.files.get(key)
        if data is None:
            with open(full, "rb") as f:
                data = f.read()
            with self.lock:
                self.files[key] = data
        return data


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 15  # an idle keep-alive connection closes after this
    # Headers and body go out in separate writes; without this, Nagle and
    # delayed ACKs hold each answer back for tens of milliseconds.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        state = self.server.state
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": list(self.headers.items()),
            "ranges": self.headers.get_all("Range") or [],
            "status": 0,
            "outcome": "none",
        }
        with state.lock:
            state.log.append(entry)
        rule = state.take_rule(self.command, self.path)
        if rule.get("stall"):
            state.stop.wait(MAX_STALL_SECONDS)
            self.close_connection = True
            return
        if rule.get("delay"):
            state.stop.wait(min(float(rule["delay"]), MAX_STALL_SECONDS))
        data = state.file(self.path)
        if "redirect" in rule:
            self.send_status(entry, rule.get("redirect_status", 302), {"Location": rule["redirect"]})
            return
        if "status" in rule:
            self.send_status(entry, rule["status"], {})
            return
        if data is None:
            self.send_status(entry, 404, {})
            return
        total = len(data)
        if head:
            headers = {"Accept-Ranges": "bytes"}
            length = rule.get("content_length", str(total))
            entry["status"] = rule.get("head_status", 200)
            self.send_response(entry["status"])
            for k, v in headers.items():
                self.send_header(k, v)
            if length is not None:
                self.send_header("Content-Length", length)
            self.end_headers()
            return

        if rule.get("endless"):
            self.send_endless(entry)
            return
        span = parse_range(entry["ranges"][0]) if entry["ranges"] else None
        if span is None or rule.get("ignore_range"):
            body = data[: rule["body_size"]] if "body_size" in rule else data
            self.send_body(entry, 200, {}, body, rule)
            return
        first, last = span
        if first >= total:
            self.send_status(entry, 416, {"Content-Range": "bytes */%d" % total})
            return
        last = min(last if last is not None else total - 1, total - 1)
        part = data[first : last + 1]
        claimed_last = last
        if rule.get("short"):
            part = part[: max(0, len(part) - int(rule["short"]))]
            claimed_last = first + len(part) - 1
        if "part_size" in rule:
            # A valid part, only smaller than the range asked.
            part = part[: int(rule["part_size"])]
            claimed_last = first + len(part) - 1
        if rule.get("long"):
            part = part + b"\0" * int(rule["long"])
        content_range = rule.get("content_range", "bytes %d-%d/%d" % (first, claimed_last, total))
        self.send_body(entry, 206, {"Content-Range": content_range}, part, rule)

    def send_status(self, entry, status, headers):
        entry["status"] = status
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_endless(self, entry):
        # A 200 without a length, ended by closing the connection.
        entry["status"] = 200
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        piece = bytes(16 * PIECE)
        sent = 0
        deadline = time.monotonic() + ENDLESS_MAX_SECONDS
        try:
            while sent < ENDLESS_MAX_BYTES and time.monotonic() < deadline and not self.server.state.stop.is_set():
                self.wfile.write(piece)
                sent += len(piece)
            self.wfile.flush()
            entry["outcome"] = "complete"
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, ssl.SSLError, OSError):
            entry["outcome"] = "aborted"

    def send_body(self, entry, status, headers, body, rule):
        entry["status"] = status
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            trickle = rule.get("trickle")
            if trickle:
                # One byte at a time, every `trickle` seconds, for a bounded time.
                deadline = time.monotonic() + MAX_STALL_SECONDS
                for i in range(len(body)):
                    if time.monotonic() > deadline or self.server.state.stop.is_set():
                        # The server's own limit, told apart from a client that left.
                        entry["outcome"] = "cut off"
                        self.close_connection = True
                        return
                    self.wfile.write(body[i : i + 1])
                    self.wfile.flush()
                    time.sleep(float(trickle))
            else:
                for at in range(0, len(body), PIECE):
                    self.wfile.write(body[at : at + PIECE])
                self.wfile.flush()
            entry["outcome"] = "complete"
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, ssl.SSLError, OSError):
            entry["outcome"] = "aborted"
            self.close_connection = True


def parse_range(value):
    """(first, last or None) of "bytes=first-last"; None for anything else."""
    if not value.startswith("bytes="):
        return None
    spec = value[len("bytes=") :]
    if "," in spec or "-" not in spec:
        return None
    a, b = spec.split("-", 1)
    if not a.isdigit() or (b and not b.isdigit()):
        return None
    return int(a), (int(b) if b else None)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # failed handshakes and dropped clients are what the tests make


def self_signed(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return cert, key


class RangeServer:
    def __init__(self, root, tls=False):
        self.state = State(root)
        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.httpd.state = self.state
        self.scheme = "http"
        self.tmp = None
        if tls:
            self.tmp = tempfile.mkdtemp(prefix="range-server-")
            cert, key = self_signed(self.tmp)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
            self.scheme = "https"
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def url(self, path):
        return "%s://127.0.0.1:%d/%s" % (self.scheme, self.port, path.lstrip("/"))

    def plan(self, rules):
        with self.state.lock:
            self.state.rules = [Rule(r) for r in rules]

    def log(self):
        with self.state.lock:
            return [dict(e) for e in self.state.log]

    def clear(self):
        with self.state.lock:
            self.state.log.clear()

    def close(self):
        self.state.stop.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def log_line(e):
    headers = "\x1f".join("%s:%s" % (k, v) for k, v in e["headers"])
    ranges = "|".join(e["ranges"]) or "-"
    return "\t".join([e["method"], e["path"], str(e["status"]), e["outcome"], ranges, headers])


def main(argv):
    root = argv[1]
    server = RangeServer(root, tls="--tls" in argv[2:])
    print("port %d" % server.port, flush=True)
    try:
        for line in sys.stdin:
            cmd, _, arg = line.rstrip("\n").partition(" ")
            if cmd == "plan":
                try:
                    server.plan(json.loads(arg))
                except ValueError as e:
                    print("error %s" % e, flush=True)
                    continue
            elif cmd == "log":
                for e in server.log():
                    print(log_line(e))
                print("end", flush=True)
                continue
            elif cmd == "clear":
                server.clear()
            elif cmd == "quit":
                break
            print("ok", flush=True)
    finally:
        server.close()


if __name__ == "__main__":
    main(sys.argv)
