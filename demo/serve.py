"""Serves the demo hub (demo/hub) over HTTPS on a loopback port: `serve.py PORT CERT KEY`."""

import functools
import http.server
import os
import ssl
import sys


def main(argv):
    port, cert, key = int(argv[1]), argv[2], argv[3]
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hub")
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    print(f"demo hub: https://127.0.0.1:{port}/", flush=True)
    httpd.serve_forever()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
