#!/usr/bin/env python3
"""A small HTTP(S) server for the native tests, listening on 127.0.0.1.

Prints "port N" once it listens. Serves files from --root, and a few made-up paths:
  /status/CODE           answers with that status
  /slow/SECONDS          waits, then answers "late"
  /bytes/N               N bytes with a Content-Length
  /stream/N              N bytes without a length, ended by closing the connection
  /redirect?to=URL       a 302 to URL
Every request line is appended to --log.
"""
import argparse
import http.server
import os
import ssl
import sys
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *values):
            pass

        def answer(self, code, body, length=True, headers=()):
            self.send_response(code)
            for name, value in headers:
                self.send_header(name, value)
            if length:
                self.send_header("Content-Length", str(len(body)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            with open(args.log, "a") as log:
                log.write(self.path + "\n")
            url = urllib.parse.urlsplit(self.path)
            parts = url.path.strip("/").split("/")
            if parts[0] == "status":
                self.answer(int(parts[1]), b"status page")
            elif parts[0] == "slow":
                time.sleep(float(parts[1]))
                self.answer(200, b"late")
            elif parts[0] == "bytes":
                self.answer(200, b"x" * int(parts[1]))
            elif parts[0] == "stream":
                self.answer(200, b"x" * int(parts[1]), length=False)
            elif parts[0] == "redirect":
                to = urllib.parse.parse_qs(url.query)["to"][0]
                self.answer(302, b"", headers=[("Location", to)])
            else:
                path = os.path.join(args.root, url.path.lstrip("/"))
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        self.answer(200, f.read())
                else:
                    self.answer(404, b"not found")

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # clients that hang up early are what several tests are about

    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
