#!/usr/bin/env python3
"""Origin for soak.sh: plain HTTP on one port and HTTPS on another, HTTP/1.1 with keep-alive.

    GET  /small/<anything>   a short JSON answer
    GET  /download/<MiB>     that many MiB of bytes
    POST /upload (or any)    reads the whole body, answers with how many bytes arrived
    GET  /slow/<seconds>     sends a little every 100 ms for that many seconds
    anything else            404 (the threat feeds the proxy asks for while the monitor is on)

    soak_origin.py HTTP_PORT HTTPS_PORT CERT_FILE KEY_FILE
"""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = b"x" * (1 << 20)


class SoakHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def drain_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        left = length
        while left > 0:
            read = self.rfile.read(min(left, 1 << 20))
            if not read:
                break
            left -= len(read)
        return length - left

    def do_GET(self):
        parts = self.path.split("/")
        kind = parts[1] if len(parts) > 1 else ""
        try:
            if kind == "small":
                self.answer(200, json.dumps({"path": self.path, "time": time.time()}).encode())
            elif kind == "download":
                mib = int(parts[2])
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(mib << 20))
                self.end_headers()
                for _ in range(mib):
                    self.wfile.write(CHUNK)
            elif kind == "slow":
                seconds = float(parts[2])
                steps = max(1, int(seconds * 10))
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(steps * 10))
                self.end_headers()
                for _ in range(steps):
                    self.wfile.write(b"tick tock\n")
                    self.wfile.flush()
                    time.sleep(0.1)
            else:
                self.answer(404, b"", "text/plain")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def do_POST(self):
        try:
            received = self.drain_body()
            self.answer(200, json.dumps({"received": received}).encode())
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


def main():
    http_port, https_port, cert, key = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    plain = ThreadingHTTPServer(("127.0.0.1", http_port), SoakHandler)
    secure = ThreadingHTTPServer(("127.0.0.1", https_port), SoakHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    main()
