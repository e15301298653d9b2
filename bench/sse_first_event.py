#!/usr/bin/env python3
"""Time from request start to the first complete server-sent event, for relay_streaming.sh.

Opens a fresh connection per try (to the origin, or to a proxy with an absolute-form target),
sends the GET and stops the clock when the body holds its first event (a blank line ends an
event). Prints one line:

    median_ms=0.84 min_ms=0.61 max_ms=1.90 tries=20
    timeout try=1 after_s=5.0       (no event in time: the series stops there)
    error try=1 <reason>

    sse_first_event.py URL TRIES TIMEOUT_S [PROXY_HOST:PROXY_PORT]
"""
import socket
import statistics
import sys
import time
from urllib.parse import urlsplit


class NoEvent(Exception):
    pass


def first_event_ms(url, timeout_s, proxy):
    parts = urlsplit(url)
    if proxy:
        host, port = proxy.rsplit(":", 1)
        target = url
    else:
        host, port = parts.hostname, parts.port or 80
        target = parts.path + (f"?{parts.query}" if parts.query else "")
    request = (
        f"GET {target} HTTP/1.1\r\nHost: {parts.netloc}\r\n"
        "Accept: text/event-stream\r\nCache-Control: no-cache\r\n\r\n"
    ).encode()
    start = time.perf_counter()
    deadline = start + timeout_s
    with socket.create_connection((host, int(port)), timeout=timeout_s) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(request)
        received = b""
        while True:
            head_end = received.find(b"\r\n\r\n")
            if head_end >= 0:
                status = received.split(b"\r\n", 1)[0]
                if b" 200 " not in status + b" ":
                    raise NoEvent(f"status line {status!r}")
                if b"\n\n" in received[head_end + 4:]:
                    return (time.perf_counter() - start) * 1000.0
            left = deadline - time.perf_counter()
            if left <= 0:
                raise TimeoutError
            sock.settimeout(left)
            chunk = sock.recv(65536)
            if not chunk:
                raise NoEvent("connection closed before the first event")
            received += chunk


def main():
    url, tries, timeout_s = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    proxy = sys.argv[4] if len(sys.argv) > 4 else ""
    samples = []
    for attempt in range(1, tries + 1):
        try:
            samples.append(first_event_ms(url, timeout_s, proxy))
        except (TimeoutError, socket.timeout):
            print(f"timeout try={attempt} after_s={timeout_s}")
            return 0
        except (OSError, NoEvent) as error:
            print(f"error try={attempt} {error}")
            return 0
    print(
        f"median_ms={statistics.median(samples):.2f} min_ms={min(samples):.2f} "
        f"max_ms={max(samples):.2f} tries={len(samples)}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
