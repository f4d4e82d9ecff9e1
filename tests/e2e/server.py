"""Loopback test server for the end-to-end tests.

Serves the test pages over HTTPS on two fixed loopback ports: the "hub" origin that the test build
of the shell loads as its frontend, and a second, "remote" origin. Pages report what they observed
by POSTing JSON to /report on either origin; the harness waits on those reports instead of sleeping.
"""

import json
import os
import queue
import ssl
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")

# Extra routes: path -> function(handler, origin_name). Test modules register their own.
ROUTES = {}


def route(path):
    def register(fn):
        ROUTES[path] = fn
        return fn

    return register


CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css",
    ".json": "application/json",
    ".png": "image/png",
    ".txt": "text/plain; charset=utf-8",
}


class Server:
    def __init__(self, cert, key, ports, root_page):
        self.reports = queue.Queue()
        self.requests = []  # (origin name, method, path)
        self.requests_lock = threading.Lock()
        self.root_page = root_page
        self.headers_for = {}  # page path -> extra response headers
        self._servers = []
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        for name, port in ports.items():
            httpd = ThreadingHTTPServer(("127.0.0.1", port), self._handler(name))
            httpd.daemon_threads = True
            httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
            self._servers.append(httpd)
            threading.Thread(target=httpd.serve_forever, daemon=True).start()

    def close(self):
        for httpd in self._servers:
            httpd.shutdown()
            httpd.server_close()

    def request_log(self):
        with self.requests_lock:
            return list(self.requests)

    def _handler(self, origin_name):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self):
                with server.requests_lock:
                    server.requests.append((origin_name, self.command, self.path))

            def send_body(self, status, body, content_type, extra=None):
                if isinstance(body, str):
                    body = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                extra = dict(extra or {})
                # Pages are not stored unless a scenario says otherwise (a page that the
                # back-forward cache may keep must not be "no-store").
                self.send_header("Cache-Control", extra.pop("Cache-Control", "no-store"))
                self.send_header("Access-Control-Allow-Origin", "*")
                for k, v in extra.items():
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(body)

            def do_OPTIONS(self):
                self._record()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_POST(self):
                self._record()
                length = int(self.headers.get("Content-Length") or 0)
                data = self.rfile.read(length)
                path = urllib.parse.urlparse(self.path).path
                if path == "/report":
                    try:
                        report = json.loads(data.decode() or "null")
                    except ValueError:
                        report = {"unparsable": data.decode(errors="replace")}
                    server.reports.put((origin_name, report))
                    self.send_body(200, "ok", "text/plain")
                    return
                if path in ROUTES:
                    self.request_body = data
                    ROUTES[path](self, origin_name)
                    return
                self.send_body(404, "not found", "text/plain")

            def do_GET(self):
                self._record()
                parsed = urllib.parse.urlparse(self.path)
                path = parsed.path
                if path in ROUTES:
                    ROUTES[path](self, origin_name)
                    return
                rel = server.root_page if path == "/" else path.lstrip("/")
                full = os.path.normpath(os.path.join(PAGES, rel))
                if not full.startswith(PAGES + os.sep) or not os.path.isfile(full):
                    self.send_body(404, "not found", "text/plain")
                    return
                with open(full, "rb") as f:
                    body = f.read()
                ext = os.path.splitext(full)[1]
                extra = dict(server.headers_for.get(rel, {}))
                self.send_body(200, body, CONTENT_TYPES.get(ext, "application/octet-stream"), extra)

        return Handler
