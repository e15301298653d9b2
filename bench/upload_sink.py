#!/usr/bin/env python3
"""Upload sink for relay_streaming.sh, behind nginx.

Reads the whole request body (Content-Length or chunked), drops it, and only then answers 200
with the number of body bytes it read, so that an upload is over when its last byte has arrived
and the script can check that all of it did.

    upload_sink.py PORT
"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

READ_SIZE = 1 << 20


class UploadSinkHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def drain(self, length, buffer):
        """Reads and drops `length` bytes; returns how many arrived before the peer closed."""
        view = memoryview(buffer)
        left = length
        while left > 0:
            read = self.rfile.readinto(view[: min(left, READ_SIZE)])
            if not read:
                break
            left -= read
        return length - left

    def drain_chunked(self, buffer):
        total = 0
        while True:
            size_line = self.rfile.readline(1024)
            if not size_line:
                return total
            size = int(size_line.split(b";", 1)[0].strip() or b"0", 16)
            if size == 0:
                while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                    pass  # trailer fields
                return total
            got = self.drain(size, buffer)
            total += got
            if got < size:
                return total
            self.rfile.readline(1024)

    def answer(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        buffer = bytearray(READ_SIZE)
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            received = self.drain_chunked(buffer)
        elif self.headers.get("Content-Length") is not None:
            received = self.drain(int(self.headers["Content-Length"]), buffer)
        else:
            self.answer(411, "length required\n")
            return
        self.answer(200, f"received {received}\n")

    do_PUT = do_POST

    def do_GET(self):
        self.answer(200, "received 0\n")

    def log_message(self, format, *args):  # noqa: A002 - the base class's signature
        pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), UploadSinkHandler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
