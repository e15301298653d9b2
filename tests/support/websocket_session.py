"""A WebSocket echo origin and a client that reaches it through the proxy, in one process.

The client opens a CONNECT tunnel to the origin through the proxy (as browsers do for ws:// and
wss:// behind a proxy), sends one text and one binary message, reads each echo and closes with
code 1000. Prints one JSON line: what came back, and the extensions the 101 agreed to.

With --secret TEXT it then sends TEXT and waits for the connection to end instead of closing it;
the line also says which close code came back and whether the origin ever received TEXT.

Usage: websocket_session.py PROXY_PORT MARKER [--tls CERT KEY ROOT] [--no-compression]
                            [--secret TEXT]
"""
import asyncio
import json
import socket
import ssl
import sys

import websockets


RECEIVED = []


async def echo(websocket, *args):
    async for message in websocket:
        RECEIVED.append(message)
        await websocket.send(message)


def tunnel(proxy_port, port):
    sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
    sock.sendall(f"CONNECT localhost:{port} HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("the proxy closed the tunnel: " + answer.decode(errors="replace"))
        answer += chunk
    if b" 200" not in answer.split(b"\r\n", 1)[0]:
        raise RuntimeError("CONNECT refused: " + answer.decode(errors="replace"))
    sock.settimeout(None)
    return sock


async def main():
    proxy_port, marker = int(sys.argv[1]), sys.argv[2]
    options = sys.argv[3:]
    compression = None if "--no-compression" in options else "deflate"
    server_ssl = client_ssl = None
    if "--tls" in options:
        at = options.index("--tls")
        cert, key, root = options[at + 1:at + 4]
        server_ssl = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server_ssl.load_cert_chain(cert, key)
        client_ssl = ssl.create_default_context(cafile=root)
    async with websockets.serve(echo, "127.0.0.1", 0, ssl=server_ssl,
                                compression=compression) as server:
        port = server.sockets[0].getsockname()[1]
        scheme = "wss" if client_ssl else "ws"
        sock = await asyncio.get_running_loop().run_in_executor(None, tunnel, proxy_port, port)
        async with websockets.connect(f"{scheme}://localhost:{port}/chat", sock=sock,
                                      ssl=client_ssl,
                                      server_hostname="localhost" if client_ssl else None,
                                      compression=compression) as client:
            text = f"hello {marker} " + "words " * 20
            binary = bytes([0, 1, 2, 255]) + marker.encode()
            await client.send(text)
            text_echo = await client.recv()
            await client.send(binary)
            binary_echo = await client.recv()
            extensions = client.response_headers.get("Sec-WebSocket-Extensions", "")
            result = {"text": text_echo == text, "binary": binary_echo == binary,
                      "extensions": extensions}
            if "--secret" in options:
                secret = options[options.index("--secret") + 1]
                await client.send(secret)
                try:
                    await asyncio.wait_for(client.recv(), 10)
                except websockets.ConnectionClosed as closed:
                    result["closeCode"] = closed.rcvd.code if closed.rcvd else None
                result["originGotSecret"] = any(secret in m for m in RECEIVED if isinstance(m, str))
            else:
                await client.close(code=1000, reason="done")
    print(json.dumps(result), flush=True)


asyncio.run(main())
