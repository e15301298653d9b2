"""HTTP/2 clients (and a gRPC origin) that reach their origin through the proxy.

grpc PROXY_PORT CERT KEY ROOT
    A gRPC origin over TLS (CERT, KEY) and a client trusting ROOT (the proxy's root) that goes
    through the proxy (https_proxy): a unary call, a server-streaming call and a call the origin
    fails. Prints one JSON line.
grpc-plain PROXY_PORT
    The same over plain HTTP/2 (http_proxy: CONNECT, then the HTTP/2 preface in the tunnel).
curl PROXY_PORT CERT KEY ROOT
    An HTTP/2 origin over TLS (ALPN h2 only) and curl --http2 through the proxy: a GET and a
    POST. Prints one JSON line: curl's HTTP version, its output, and what the origin saw.
curl-plain PROXY_PORT
    The same with a plain HTTP/2 origin and curl --http2-prior-knowledge through a CONNECT tunnel.
curl-each PROXY_PORT REQUEST...
    One curl --http2-prior-knowledge per REQUEST (PATH for a GET, PATH=BODY for a POST) to a
    plain HTTP/2 origin through a CONNECT tunnel. Prints one JSON line: each curl's output (the
    body, then the status and HTTP version) and what the origin saw.
h2-only PROXY_PORT ROOT HOST PORT PATH...
    A client offering only h2 by ALPN, through a CONNECT tunnel: a GET of each PATH and a POST
    of "posted-body" to the first, on streams of one connection. Prints one JSON line per stream.
resets PROXY_PORT
    Streams ended early, on one plain tunnel to a plain HTTP/2 origin: the origin resets one
    before answering (/reset) and one halfway (/half), the client cancels one (/cancel), the
    origin says GOAWAY before taking one (/goaway, taken on its next connection), and the client
    says GOAWAY and hangs up while one is open (/hang). Prints one JSON line: what the client got
    per path and the streams the origin saw reset.
"""
import json
import os
import socket
import ssl
import sys
from concurrent import futures


def loopback_listener():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    return listener, listener.getsockname()[1]


def serve_each(listener, handle):
    """Runs handle(sock) on a thread of its own for each connection, until the listener closes."""
    import threading

    def accept():
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(sock,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def identity(data):
    return data


def grpc_origin(credentials):
    import grpc

    def unary(request, context):
        return b"echo:" + request

    def stream(request, context):
        for i in range(3):
            yield b"part-%d:" % i + request

    def fail(request, context):
        context.abort(grpc.StatusCode.NOT_FOUND, "no such thing")

    handlers = {
        "Unary": grpc.unary_unary_rpc_method_handler(unary, identity, identity),
        "Stream": grpc.unary_stream_rpc_method_handler(stream, identity, identity),
        "Fail": grpc.unary_unary_rpc_method_handler(fail, identity, identity),
    }
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers((grpc.method_handlers_generic_handler("test.Echo", handlers),))
    port = (server.add_secure_port("localhost:0", credentials) if credentials
            else server.add_insecure_port("localhost:0"))
    server.start()
    return server, port


def grpc_calls(channel):
    import grpc
    unary = channel.unary_unary("/test.Echo/Unary", identity, identity)
    stream = channel.unary_stream("/test.Echo/Stream", identity, identity)
    fail = channel.unary_unary("/test.Echo/Fail", identity, identity)
    result = {"unary": unary(b"hello", timeout=10).decode(),
              "stream": [part.decode() for part in stream(b"s", timeout=10)]}
    try:
        fail(b"x", timeout=10)
        result["fail"] = "no error"
    except grpc.RpcError as error:
        result["fail"] = error.code().name + ":" + error.details()
    return result


def run_grpc(proxy_port, tls):
    import grpc
    if tls:
        cert, key, root = (open(path, "rb").read() for path in sys.argv[3:6])
        server, port = grpc_origin(grpc.ssl_server_credentials([(key, cert)]))
        os.environ["https_proxy"] = f"http://127.0.0.1:{proxy_port}"
        channel = grpc.secure_channel(f"localhost:{port}",
                                      grpc.ssl_channel_credentials(root_certificates=root))
    else:
        server, port = grpc_origin(None)
        os.environ["http_proxy"] = f"http://127.0.0.1:{proxy_port}"
        channel = grpc.insecure_channel(f"localhost:{port}")
    os.environ.pop("no_proxy", None)
    os.environ.pop("NO_PROXY", None)
    try:
        result = grpc_calls(channel)
        result["port"] = port
        print(json.dumps(result))
    finally:
        channel.close()
        server.stop(None)


def run_h2_only(proxy_port, root, host, port, paths):
    import h2.config
    import h2.connection
    import h2.events
    sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
    sock.sendall(f"CONNECT {host}:{port} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += sock.recv(4096)
    context = ssl.create_default_context(cafile=root)
    context.set_alpn_protocols(["h2"])
    tls = context.wrap_socket(sock, server_hostname=host)
    if tls.selected_alpn_protocol() != "h2":
        raise SystemExit("the proxy did not agree to h2: %r" % tls.selected_alpn_protocol())
    connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
    connection.initiate_connection()
    streams = {}
    for path in paths:
        stream_id = connection.get_next_available_stream_id()
        connection.send_headers(stream_id, [(":method", "GET"), (":scheme", "https"),
                                            (":authority", f"{host}:{port}"), (":path", path)],
                                end_stream=True)
        streams[stream_id] = {"path": path, "method": "GET", "body": b""}
    stream_id = connection.get_next_available_stream_id()
    connection.send_headers(stream_id, [(":method", "POST"), (":scheme", "https"),
                                        (":authority", f"{host}:{port}"), (":path", paths[0]),
                                        ("cookie", "a=1"), ("cookie", "b=2")])
    connection.send_data(stream_id, b"posted-body", end_stream=True)
    streams[stream_id] = {"path": paths[0], "method": "POST", "body": b""}
    tls.sendall(connection.data_to_send())
    open_streams = set(streams)
    while open_streams:
        data = tls.recv(65536)
        if not data:
            break
        for event in connection.receive_data(data):
            if isinstance(event, h2.events.ResponseReceived):
                streams[event.stream_id]["status"] = int(dict(event.headers)[b":status"])
            elif isinstance(event, h2.events.DataReceived):
                streams[event.stream_id]["body"] += event.data
                connection.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, (h2.events.StreamEnded, h2.events.StreamReset)):
                open_streams.discard(event.stream_id)
        tls.sendall(connection.data_to_send())
    for stream in streams.values():
        stream["body"] = stream["body"].decode(errors="replace")
        print(json.dumps(stream))


def serve_h2(listener, tls_context, seen):
    """Answers each stream with "METHOD PATH BODY" and a trailer, on one thread per connection."""
    import h2.config
    import h2.connection
    import h2.events

    def handle(sock):
        if tls_context:
            sock = tls_context.wrap_socket(sock, server_side=True)
        connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        connection.initiate_connection()
        sock.sendall(connection.data_to_send())
        requests = {}
        while True:
            data = sock.recv(65536)
            if not data:
                return
            for event in connection.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    requests[event.stream_id] = {"headers": dict(event.headers), "body": b""}
                elif isinstance(event, h2.events.DataReceived):
                    requests[event.stream_id]["body"] += event.data
                    connection.acknowledge_received_data(event.flow_controlled_length,
                                                         event.stream_id)
                elif isinstance(event, h2.events.StreamEnded):
                    request = requests.pop(event.stream_id)
                    headers = request["headers"]
                    seen.append({key.decode(): value.decode() for key, value in headers.items()})
                    body = headers[b":method"] + b" " + headers[b":path"] + b" " + request["body"]
                    connection.send_headers(event.stream_id, [(":status", "200"),
                                                              ("content-type", "text/plain")])
                    connection.send_data(event.stream_id, body)
                    connection.send_headers(event.stream_id, [("x-checksum", "done")],
                                            end_stream=True)
            sock.sendall(connection.data_to_send())

    serve_each(listener, handle)


def run_curl(proxy_port, tls):
    import subprocess
    seen = []
    listener, port = loopback_listener()
    if tls:
        cert, key, root = sys.argv[3:6]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(["h2"])
        serve_h2(listener, context, seen)
        url = f"https://localhost:{port}"
        options = ["--http2", "--cacert", root]
    else:
        serve_h2(listener, None, seen)
        url = f"http://localhost:{port}"
        options = ["--http2-prior-knowledge", "-p"]
    proxy = ["-x", f"http://127.0.0.1:{proxy_port}", *options, "-w", r"\n%{http_version}\n"]
    first = [f"{url}/first?q=1"]
    second = ["-d", "posted", f"{url}/second"]
    # Over TLS both go over one connection; curl cannot reuse a prior-knowledge one (its own
    # framing error, through a proxy or not), so plain runs them one after the other.
    runs = [first + ["--next", *proxy] + second] if tls else [first, second]
    exit_code, out, err = 0, "", ""
    for arguments in runs:
        curl = subprocess.run(["curl", "-sS", "--noproxy", "", *proxy, *arguments],
                              capture_output=True, text=True, timeout=20)
        exit_code = exit_code or curl.returncode
        out += curl.stdout
        err += curl.stderr
    listener.close()
    print(json.dumps({"exit": exit_code, "out": out, "err": err, "seen": seen, "port": port}))


def serve_resets(listener, seen):
    """The origin of run_resets; `seen` gets "connections" and the paths whose streams were reset."""
    import threading
    import h2.config
    import h2.connection
    import h2.errors
    import h2.events
    said_goaway = threading.Event()

    def handle(sock):
        seen["connections"] += 1
        connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        connection.initiate_connection()
        sock.sendall(connection.data_to_send())
        paths = {}
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            for event in connection.receive_data(data):
                if isinstance(event, h2.events.StreamReset):
                    seen["reset"].append(paths.get(event.stream_id, "?"))
                    seen["changed"].set()
                if not isinstance(event, h2.events.RequestReceived):
                    continue
                path = dict(event.headers)[b":path"].decode()
                paths[event.stream_id] = path
                if path == "/reset":
                    connection.reset_stream(event.stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)
                elif path == "/half":
                    connection.send_headers(event.stream_id, [(":status", "200")])
                    connection.send_data(event.stream_id, b"partial")
                    connection.reset_stream(event.stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)
                elif path in ("/cancel", "/hang"):
                    connection.send_headers(event.stream_id, [(":status", "200")])
                    connection.send_data(event.stream_id, b"more to come")
                elif path == "/goaway" and not said_goaway.is_set():
                    said_goaway.set()
                    connection.close_connection(last_stream_id=event.stream_id - 2)
                else:
                    connection.send_headers(event.stream_id, [(":status", "200")])
                    connection.send_data(event.stream_id, b"taken", end_stream=True)
            sock.sendall(connection.data_to_send())

    serve_each(listener, handle)


def run_resets(proxy_port):
    import threading
    import h2.config
    import h2.connection
    import h2.errors
    import h2.events
    seen = {"connections": 0, "reset": [], "changed": threading.Event()}
    listener, port = loopback_listener()
    serve_resets(listener, seen)

    sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
    sock.sendall(f"CONNECT 127.0.0.1:{port} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += sock.recv(4096)
    connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
    connection.initiate_connection()
    got = {}

    def request(path):
        stream_id = connection.get_next_available_stream_id()
        connection.send_headers(stream_id, [(":method", "GET"), (":scheme", "http"),
                                            (":authority", f"127.0.0.1:{port}"), (":path", path)],
                                end_stream=True)
        got[stream_id] = {"path": path, "body": ""}
        return stream_id

    def until(done):
        sock.sendall(connection.data_to_send())
        while not done():
            data = sock.recv(65536)
            if not data:
                raise SystemExit("the proxy closed the connection")
            for event in connection.receive_data(data):
                stream = got.get(getattr(event, "stream_id", None))
                if isinstance(event, h2.events.ResponseReceived):
                    stream["status"] = int(dict(event.headers)[b":status"])
                elif isinstance(event, h2.events.DataReceived):
                    stream["body"] += event.data.decode()
                    connection.acknowledge_received_data(event.flow_controlled_length,
                                                         event.stream_id)
                    if stream["path"] == "/cancel" and "end" not in stream:
                        connection.reset_stream(event.stream_id, h2.errors.ErrorCodes.CANCEL)
                        stream["end"] = "cancelled"
                elif isinstance(event, h2.events.StreamEnded):
                    stream["end"] = "ended"
                elif isinstance(event, h2.events.StreamReset):
                    stream.setdefault("end", "reset")
            sock.sendall(connection.data_to_send())

    first = [request(path) for path in ("/reset", "/half", "/cancel")]
    until(lambda: all("end" in got[stream_id] for stream_id in first))
    goaway = request("/goaway")
    until(lambda: "end" in got[goaway])
    hang = request("/hang")
    until(lambda: "status" in got[hang])
    connection.close_connection()
    sock.sendall(connection.data_to_send())
    sock.close()
    # The proxy passes both ends on to the origin: wait (bounded) until it has seen them.
    while not {"/cancel", "/hang"} <= set(seen["reset"]):
        if not seen["changed"].wait(10):
            break
        seen["changed"].clear()
    listener.close()
    print(json.dumps({"streams": {stream["path"]: stream for stream in got.values()},
                      "originSawReset": sorted(seen["reset"]),
                      "originConnections": seen["connections"], "port": port}))


def run_curl_each(proxy_port, requests):
    import subprocess
    seen = []
    listener, port = loopback_listener()
    serve_h2(listener, None, seen)
    results = []
    for request in requests:
        path, _, body = request.partition("=")
        data = ["-d", body] if body else []
        curl = subprocess.run(["curl", "-sS", "--noproxy", "", "-x", f"http://127.0.0.1:{proxy_port}",
                               "--http2-prior-knowledge", "-p", "-w", r"\n%{http_code} %{http_version}",
                               *data, f"http://localhost:{port}{path}"],
                              capture_output=True, text=True, timeout=20)
        results.append({"exit": curl.returncode, "out": curl.stdout, "err": curl.stderr})
    listener.close()
    print(json.dumps({"results": results, "seen": seen, "port": port}))


def main():
    mode, proxy_port = sys.argv[1], int(sys.argv[2])
    if mode == "grpc":
        run_grpc(proxy_port, True)
    elif mode == "grpc-plain":
        run_grpc(proxy_port, False)
    elif mode == "curl":
        run_curl(proxy_port, True)
    elif mode == "curl-plain":
        run_curl(proxy_port, False)
    elif mode == "curl-each":
        run_curl_each(proxy_port, sys.argv[3:])
    elif mode == "resets":
        run_resets(proxy_port)
    elif mode == "h2-only":
        run_h2_only(proxy_port, sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6:])


if __name__ == "__main__":
    main()
