#!/usr/bin/env python3
"""Opens COUNT intercepted tunnels through an HTTP proxy and keeps them idle.

Each tunnel: CONNECT, a 200 answer, then a full TLS handshake verified against the proxy's
root. Prints "open N" once all are up, waits for a line on stdin, closes them all and prints
"alive N" (tunnels the proxy still held), then waits for end of stdin.

    hold_tunnels.py PROXY_PORT HOST PORT PROXY_ROOT_PEM COUNT
"""
import socket
import ssl
import sys


def open_tunnel(context, proxy_port, host, port):
    raw = socket.create_connection(("127.0.0.1", proxy_port), timeout=15)
    try:
        raw.sendall(f"CONNECT {host}:{port} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = raw.recv(4096)
            if not chunk:
                raise OSError("proxy closed the connection before answering CONNECT")
            head += chunk
        status_line, _, rest = head.partition(b"\r\n")
        if status_line.split(b" ")[1:2] != [b"200"]:
            raise OSError(f"CONNECT answered {status_line.decode('latin-1')!r}")
        if rest.partition(b"\r\n\r\n")[2]:
            raise OSError("unexpected bytes after the CONNECT answer")
        return context.wrap_socket(raw, server_hostname=host)
    except BaseException:
        raw.close()
        raise


def still_open(tunnel):
    # An idle tunnel has nothing to read; end of stream or an error means the proxy dropped it.
    tunnel.setblocking(False)
    try:
        return bool(tunnel.recv(1))
    except (ssl.SSLWantReadError, BlockingIOError):
        return True
    except OSError:
        return False


def main():
    proxy_port, host, port, root, count = sys.argv[1:6]
    context = ssl.create_default_context(cafile=root)
    tunnels = []
    try:
        for index in range(int(count)):
            try:
                tunnels.append(open_tunnel(context, int(proxy_port), host, int(port)))
            except (OSError, ssl.SSLError) as error:
                print(f"tunnel {index}: {error}", file=sys.stderr, flush=True)
                print(f"failed {index}", flush=True)
                return 1
        print(f"open {len(tunnels)}", flush=True)
        sys.stdin.readline()
        alive = sum(still_open(t) for t in tunnels)
        for tunnel in tunnels:
            tunnel.close()
        tunnels.clear()
        print(f"alive {alive}", flush=True)
        # Stay until the caller has read the answer and closes our stdin.
        sys.stdin.read()
        return 0
    finally:
        for tunnel in tunnels:
            tunnel.close()


if __name__ == "__main__":
    sys.exit(main())
