#!/usr/bin/env python3
"""Server-sent-events origin for relay_streaming.sh.

GET /events answers 200 text/event-stream in chunked encoding: the head, then one event at once
and one every 100 ms after it, 100 events in all, or until the client goes away. Each event
leaves in its own write with TCP_NODELAY, so any delay a client sees is the relay's, not ours.

    sse_origin.py PORT
"""
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

EVENT_INTERVAL_S = 0.1
EVENT_COUNT = 100


class EventStreamHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        # A proxy may pass the absolute form on unchanged; servers accept it.
        if urlsplit(self.path).path != "/events":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        next_at = time.monotonic()
        try:
            for number in range(EVENT_COUNT):
                delay = next_at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                event = f"id: {number}\nevent: tick\ndata: {{\"n\": {number}}}\n\n".encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(event), event))
                next_at += EVENT_INTERVAL_S
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            # The client has what it came for (the first event) and closed: the normal end here.
            self.close_connection = True

    def log_message(self, format, *args):  # noqa: A002 - the base class's signature
        pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), EventStreamHandler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
